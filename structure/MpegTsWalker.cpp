// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG transport stream walker: 188-byte packets, or 192-byte packets whose
// first 4 bytes are an arrival time stamp (AVCHD .m2ts/.mts). A transport
// stream has no end marker and no lengths: the file runs as long as a sync
// byte 0x47 stands where each packet must begin, and it ends at the end of
// the last whole packet before the first one without it.
//
// Only the first bytes of each packet are read (the header and, when an
// adaptation field is there, its PCR). Each PID's last continuity counter and
// the last PCR of a few PIDs are kept so that a file start detected inside the
// stream (a PAT packet looks like the start of a new stream) can be told apart
// from a new recording, which starts its counters and clock afresh.
//
// The end is never marked: the stream merely stops. Bytes that could not be
// read keep the packet grid: the walk goes on checking the sync byte at the
// next packet after them, and what the counters and clock were before them is
// forgotten (packets went by unseen).
#include <algorithm>
#include <cstring>

#include "structure/Families.h"

namespace {

constexpr uint8_t Sync = 0x47;
// The pattern must hold for this many packets before a stop counts as the
// end of a stream rather than a chance 0x47 followed by other bytes.
constexpr uint64_t MinPackets = 8;
// Header bytes read from each packet (after any time stamp prefix): 4 bytes
// of header, the adaptation field's length and flags, and a PCR.
constexpr size_t HeaderBytes = 12;
// Bytes looked at to choose the packet size: a sync byte at 0 and 188, or at
// 4 and 196.
constexpr size_t ProbeBytes = 197;
constexpr size_t PcrSlots = 4;
// A PCR is a 27 MHz clock that wraps at 2^33 * 300.
constexpr uint64_t PcrWrap = (uint64_t(1) << 33) * 300;
constexpr uint64_t PcrMaxStep = 27000000; // one second

struct TPacketInfo {
    bool Sync = false;
    uint16_t Pid = 0;
    uint8_t Cc = 0;
    bool Payload = false;
    bool Discontinuity = false;
    bool HasPcr = false;
    uint64_t Pcr = 0;
};

// h: HeaderBytes bytes starting at the sync byte.
TPacketInfo ParsePacket(const uint8_t* h)
{
    TPacketInfo p;
    p.Sync = h[0] == Sync;
    p.Pid = static_cast<uint16_t>((h[1] & 0x1F) << 8 | h[2]);
    p.Cc = h[3] & 0x0F;
    const unsigned afc = (h[3] >> 4) & 3;
    p.Payload = (afc & 1) != 0;
    if ((afc & 2) && h[4] > 0) {
        const uint8_t flags = h[5];
        p.Discontinuity = (flags & 0x80) != 0;
        if ((flags & 0x10) && h[4] >= 7) {
            const uint64_t base = uint64_t(h[6]) << 25 | uint64_t(h[7]) << 17 | uint64_t(h[8]) << 9 |
                uint64_t(h[9]) << 1 | uint64_t(h[10] >> 7);
            const uint64_t ext = uint64_t(h[10] & 1) << 8 | h[11];
            p.HasPcr = true;
            p.Pcr = base * 300 + ext;
        }
    }
    return p;
}

class TMpegTsWalker final : public TStructureWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TMpegTsWalker>(*this); }
    TWalkResult Skip(uint64_t Size) override
    {
        if (result_.State != TWalkState::Continues || Size == 0)
            return result_;
        if (packet_ == 0) {
            // The packet size is not known yet: the grid is not either.
            result_ = {TWalkState::Unknown, 0};
            return result_;
        }
        total_ += Size;
        fed_ += Size;
        const uint64_t at = inPacket_ + Size; // from the current packet's start
        packets_ += at / packet_;
        inPacket_ = static_cast<size_t>(at % packet_);
        // A packet whose header lies partly in the unread bytes is passed unchecked.
        lost_ = inPacket_ > 0 && inPacket_ < prefix_ + HeaderBytes;
        std::memset(cc_, 0, sizeof cc_);
        for (TPcrSlot& s : pcr_)
            s = TPcrSlot();
        return result_;
    }

    // The end of the packet in progress.
    uint64_t DeclaredEnd() const override { return packet_ != 0 && inPacket_ > 0 ? fed_ - inPacket_ + packet_ : 0; }
    TWalkResult Feed(const uint8_t* data, size_t size) override
    {
        if (result_.State != TWalkState::Continues)
            return result_;
        total_ += size;
        size_t i = 0;
        while (i < size && result_.State == TWalkState::Continues) {
            if (packet_ == 0) {
                const size_t n = std::min(size - i, ProbeBytes - probeLen_);
                std::memcpy(probe_ + probeLen_, data + i, n);
                probeLen_ += n;
                i += n;
                if (probeLen_ < ProbeBytes)
                    break;
                if (probe_[0] == Sync && probe_[188] == Sync) {
                    packet_ = 188;
                    prefix_ = 0;
                } else if (probe_[4] == Sync && probe_[196] == Sync) {
                    packet_ = 192;
                    prefix_ = 4;
                } else {
                    result_ = {TWalkState::Broken, 0};
                    break;
                }
                Walk(probe_, probeLen_);
                continue;
            }
            i += Walk(data + i, size - i);
        }
        return result_;
    }

    TWalkResult Finish() override
    {
        if (result_.State != TWalkState::Continues)
            return result_;
        if (packet_ == 0)
            return result_ = {TWalkState::Broken, total_};
        // The walk stops at once where a sync byte is missing, so here the
        // bytes fed are all packets: whole ones end the stream, a part of
        // one means it was cut short.
        if (inPacket_ == 0 && packets_ >= MinPackets && WholeUnits(fed_))
            return result_ = {TWalkState::Ended, fed_, false};
        return result_ = {TWalkState::Broken, fed_};
    }

    TClaim Claim(uint64_t offset, const uint8_t* bytes, size_t size) const override
    {
        TClaim no;
        if (result_.State != TWalkState::Continues || packet_ == 0 || offset != total_)
            return no;
        // The first packet of our grid that begins in the bytes given.
        const uint64_t into = offset % packet_;
        size_t at = into == 0 ? 0 : static_cast<size_t>(packet_ - into);
        // Counters as they would stand after the packets checked so far.
        struct TLocal {
            uint16_t Pid;
            uint8_t Cc;
        } local[9];
        size_t nLocal = 0;
        bool first = true;
        // Whether packet p goes on from the ones before.
        auto continues = [&](const TPacketInfo& p) {
            if (!p.Sync || p.Discontinuity)
                return false;
            if (p.Pid == 0x1FFF) // null packets carry no counter
                return !first;
            int lastCc = -1;
            for (size_t k = nLocal; k-- > 0;)
                if (local[k].Pid == p.Pid) {
                    lastCc = local[k].Cc;
                    break;
                }
            if (lastCc < 0 && (cc_[p.Pid] & 0x80))
                lastCc = cc_[p.Pid] & 0x0F;
            if (lastCc < 0) {
                // A PID never seen: the first packet must continue a known one.
                if (first)
                    return false;
            } else {
                const int want = p.Payload ? (lastCc + 1) & 0x0F : lastCc;
                if (p.Cc != want)
                    return false;
            }
            if (p.HasPcr)
                for (const TPcrSlot& s : pcr_)
                    if (s.Used && s.Pid == p.Pid) {
                        const uint64_t step = (p.Pcr + PcrWrap - s.Pcr) % PcrWrap;
                        if (step > PcrMaxStep)
                            return false;
                    }
            local[nLocal++] = {p.Pid, p.Cc};
            first = false;
            return true;
        };
        // A packet whose header began in the bytes before: judged whole.
        const size_t need = prefix_ + HeaderBytes;
        if (inPacket_ > 0 && inPacket_ < need && !lost_) {
            if (size < need - inPacket_)
                return no;
            uint8_t joined[4 + HeaderBytes];
            std::memcpy(joined, hdr_, inPacket_);
            std::memcpy(joined + inPacket_, bytes, need - inPacket_);
            const TPacketInfo p = ParsePacket(joined + prefix_);
            if (p.Pid != 0x1FFF && !continues(p))
                return no;
        }
        // The packets of our grid that begin in the bytes given.
        for (; at < size && size - at >= need && nLocal < 8; at += packet_) {
            const TPacketInfo p = ParsePacket(bytes + at + prefix_);
            if (p.Pid == 0x1FFF && p.Sync && !p.Discontinuity && !first)
                continue;
            if (!continues(p))
                return no;
        }
        if (first)
            return no;
        TClaim yes;
        yes.Kind = TClaim::Claimed;
        return yes;
    }

    bool ConfirmAt(uint64_t, const uint8_t*, size_t) const override { return false; }

private:
    struct TPcrSlot {
        bool Used = false;
        uint16_t Pid = 0;
        uint64_t Pcr = 0;
    };

    TWalkResult Stop(uint64_t at) const
    {
        // Where the pattern stops after enough packets, the stream ended at
        // the last whole packet; before that, these were not packets at all.
        if (packets_ >= MinPackets && WholeUnits(at))
            return {TWalkState::Ended, at, false};
        return {TWalkState::Broken, at};
    }

    // 192-byte packets (BDAV, AVCHD) are written in aligned units of 32
    // packets (6144 bytes), so a stream of them ends on a unit's end; one
    // that stops inside a unit was cut. 188-byte streams have no such unit.
    bool WholeUnits(uint64_t at) const { return packet_ != 192 || at % 6144 == 0; }

    // Walks packets over the bytes given; returns how many it used.
    size_t Walk(const uint8_t* data, size_t size)
    {
        const size_t need = prefix_ + HeaderBytes;
        size_t i = 0;
        while (i < size) {
            if (inPacket_ < need) {
                const size_t n = std::min(size - i, need - inPacket_);
                std::memcpy(hdr_ + inPacket_, data + i, n);
                inPacket_ += n;
                fed_ += n;
                i += n;
                if (!lost_ && inPacket_ > prefix_ && hdr_[prefix_] != Sync) {
                    result_ = Stop(fed_ - inPacket_);
                    return i;
                }
                if (inPacket_ == need && !lost_)
                    Note(ParsePacket(hdr_ + prefix_));
            } else {
                const size_t n = std::min<size_t>(size - i, packet_ - inPacket_);
                inPacket_ += n;
                fed_ += n;
                i += n;
            }
            if (inPacket_ == packet_) {
                inPacket_ = 0;
                lost_ = false;
                ++packets_;
            }
        }
        return i;
    }

    void Note(const TPacketInfo& p)
    {
        if (p.Pid == 0x1FFF)
            return;
        cc_[p.Pid] = static_cast<uint8_t>(0x80 | p.Cc);
        if (!p.HasPcr)
            return;
        TPcrSlot* slot = nullptr;
        for (TPcrSlot& s : pcr_)
            if (s.Used && s.Pid == p.Pid)
                slot = &s;
        for (TPcrSlot& s : pcr_)
            if (!slot && !s.Used)
                slot = &s;
        if (!slot)
            slot = &pcr_[PcrSlots - 1];
        slot->Used = true;
        slot->Pid = p.Pid;
        slot->Pcr = p.Pcr;
    }

    TWalkResult result_;
    uint64_t total_ = 0;    // bytes fed
    uint64_t fed_ = 0;      // bytes walked as packets (the probe counts once walked)
    uint64_t packets_ = 0;  // whole packets with a sync byte
    unsigned packet_ = 0;   // 188 or 192; 0 until the probe chose
    unsigned prefix_ = 0;   // time stamp bytes before the sync byte
    size_t inPacket_ = 0;   // bytes of the current packet walked
    bool lost_ = false;     // the current packet's header was not read
    uint8_t probe_[ProbeBytes] = {};
    size_t probeLen_ = 0;
    uint8_t hdr_[4 + HeaderBytes] = {};
    uint8_t cc_[8192] = {}; // per PID: 0x80 once seen, low bits the last counter
    TPcrSlot pcr_[PcrSlots];
};

} // namespace

std::unique_ptr<TStructureWalker> MakeMpegTsWalker()
{
    return std::make_unique<TMpegTsWalker>();
}
