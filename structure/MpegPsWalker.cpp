// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG program stream walker (MPEG-1 system streams, MPEG-2 program streams,
// DVD VOBs). The stream is a chain of start codes 00 00 01 xx, one directly
// after the other:
//   BA  pack header: MPEG-1 12 bytes; MPEG-2 14 bytes plus 0-7 stuffing bytes
//   BB  system header: 6 bytes plus its 16-bit length
//   BC-FF  PES packet: 6 bytes plus its 16-bit length
//   B9  program end code: the stream ends after its 4 bytes
// The chain must begin with a pack header.
//
// Where the stream ends without an end code: when the bytes where the next
// start code must be are no start code at all (zeros, other data), the chain
// has stopped. After at least MinPacks packs this is the end of the file,
// provided the stop falls where the next pack would begin: for a stream whose
// packs all had one size (DVD and most muxers write 2048-byte packs) that is
// one pack size after the last pack header; for packs of varying sizes any
// stop after a whole packet counts. Any other stop, or a start code prefix
// followed by an invalid code or a pack header with broken marker bits, is
// damage: Broken there. Such a stop is no mark of the file's own: only the end
// code marks the end.
//
// mplex writes Video CD packs of 2324 bytes whose last 20 bytes are zeros:
// up to MaxPadding zero bytes before a pack header (or the end code) are
// part of the stream. A
// pack of the other MPEG kind (an MPEG-1 pack after MPEG-2 packs, or the
// reverse) begins another stream: the stream stops there.
//
// Bytes that could not be read: inside a PES packet they are passed over;
// where they hide a header, the walk looks for the next pack header after
// them (where packs of one size put it, or within MaxResync bytes) and goes
// on there.
#include <algorithm>
#include <cstring>

#include "structure/Families.h"

namespace {

constexpr uint64_t MinPacks = 3;
// A pack's SCR (90 kHz) may move on at most this far for a pack detected as
// a new file to count as the same stream.
constexpr uint64_t ScrMaxStep = 2 * 90000;
// Zero bytes that may stand between packs (mplex's Video CD packs end with 20).
constexpr uint64_t MaxPadding = 20;
// How far after unread bytes a pack header is looked for in a stream whose
// packs vary in size: two of the largest PES packets.
constexpr uint64_t MaxResync = 2 * 65542;

enum class TPack : uint8_t { Invalid, Mpeg1, Mpeg2 };

// b: at least 5 bytes from the start code on.
TPack PackKind(const uint8_t* b)
{
    if ((b[4] & 0xC0) == 0x40)
        return TPack::Mpeg2;
    if ((b[4] & 0xF0) == 0x20)
        return TPack::Mpeg1;
    return TPack::Invalid;
}

size_t PackHeaderBytes(TPack k)
{
    return k == TPack::Mpeg2 ? 14 : 12;
}

// b: PackHeaderBytes bytes. The marker bits must be set.
bool PackMarkersValid(TPack k, const uint8_t* b)
{
    if (k == TPack::Mpeg2)
        return (b[4] & 0x04) && (b[6] & 0x04) && (b[8] & 0x04) && (b[9] & 0x01) && (b[12] & 0x03) == 0x03;
    if (k == TPack::Mpeg1)
        return (b[4] & 0x01) && (b[6] & 0x01) && (b[8] & 0x01) && (b[9] & 0x80) && (b[11] & 0x01);
    return false;
}

uint64_t PackScr(TPack k, const uint8_t* b)
{
    if (k == TPack::Mpeg2)
        return uint64_t((b[4] >> 3) & 7) << 30 | uint64_t(b[4] & 3) << 28 | uint64_t(b[5]) << 20 |
            uint64_t((b[6] >> 3) & 0x1F) << 15 | uint64_t(b[6] & 3) << 13 | uint64_t(b[7]) << 5 |
            uint64_t((b[8] >> 3) & 0x1F);
    return uint64_t((b[4] >> 1) & 7) << 30 | uint64_t(b[5]) << 22 | uint64_t(b[6] >> 1) << 15 |
        uint64_t(b[7]) << 7 | uint64_t(b[8] >> 1);
}

bool IsPacketCode(uint8_t code)
{
    return code == 0xBB || code >= 0xBC;
}

// Whether bytes hold a valid header start: a pack header with its markers, a
// system header, a PES packet or the end code.
bool ValidStart(const uint8_t* b, size_t size)
{
    if (size < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1)
        return false;
    if (b[3] == 0xB9 || IsPacketCode(b[3]))
        return true;
    if (b[3] != 0xBA || size < 5)
        return false;
    const TPack k = PackKind(b);
    return k != TPack::Invalid && size >= PackHeaderBytes(k) && PackMarkersValid(k, b);
}

class TMpegPsWalker final : public TStructureWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TMpegPsWalker>(*this); }

    TWalkResult Skip(uint64_t Size) override
    {
        if (result_.State != TWalkState::Continues || Size == 0)
            return result_;
        if (!resync_ && hdrLen_ == 0 && zeros_ == 0 && skip_ >= Size) {
            // Inside a packet of known length.
            skip_ -= Size;
            fed_ += Size;
            return result_;
        }
        if (packs_ == 0) {
            result_ = {TWalkState::Unknown, 0};
            return result_;
        }
        // A header lies in the unread bytes: the next pack header after them
        // takes the stream up again.
        fed_ += Size;
        skip_ = 0;
        hdrLen_ = 0;
        zeros_ = 0;
        resync_ = true;
        resyncFrom_ = fed_;
        return result_;
    }

    TWalkResult Feed(const uint8_t* data, size_t size) override
    {
        size_t i = 0;
        while (i < size && result_.State == TWalkState::Continues) {
            if (skip_ > 0) {
                const uint64_t n = std::min<uint64_t>(skip_, size - i);
                skip_ -= n;
                fed_ += n;
                i += static_cast<size_t>(n);
                continue;
            }
            hdr_[hdrLen_++] = data[i++];
            ++fed_;
            if (resync_)
                Resync();
            else
                Header();
        }
        return result_;
    }

    TWalkResult Finish() override
    {
        if (result_.State != TWalkState::Continues)
            return result_;
        if (resync_)
            return result_ = {TWalkState::Broken, resyncFrom_};
        if (skip_ == 0 && (hdrLen_ == 0 || zeros_ > 0))
            return result_ = Stop(zeros_ > 0 ? fed_ - hdrLen_ - zeros_ : fed_);
        return result_ = {TWalkState::Broken, fed_};
    }

    TClaim Claim(uint64_t offset, const uint8_t* bytes, size_t size) const override
    {
        TClaim c;
        if (result_.State != TWalkState::Continues || offset != fed_ || resync_)
            return c;
        if (skip_ > 0) {
            // Inside a packet whose length is known: the next start code
            // must stand where it ends.
            c.Kind = TClaim::CheckAhead;
            c.CheckAt = offset + skip_;
            return c;
        }
        if (hdrLen_ != 0 || zeros_ != 0 || packs_ == 0 || !NextStart(bytes, size))
            return c;
        if (bytes[3] == 0xB9)
            return c;
        c.Kind = TClaim::Claimed;
        return c;
    }

    bool ConfirmAt(uint64_t offset, const uint8_t* bytes, size_t size) const override
    {
        return result_.State == TWalkState::Continues && !resync_ && skip_ > 0 && offset == fed_ + skip_ &&
            NextStart(bytes, size);
    }

    // The end of the packet in progress.
    uint64_t DeclaredEnd() const override { return skip_ > 0 ? fed_ + skip_ : 0; }

private:
    // Whether bytes begin a header that may come next in this stream: a
    // system header, PES packet or end code, or a pack of this stream's kind
    // whose clock moved on a little (a new recording restarts its clock),
    // the pack possibly after padding zeros.
    bool NextStart(const uint8_t* bytes, size_t size) const
    {
        size_t zeros = 0;
        while (zeros < size && zeros < MaxPadding + 2 && bytes[zeros] == 0)
            ++zeros;
        if (zeros > 2 && zeros < size && bytes[zeros] == 1) {
            bytes += zeros - 2;
            size -= zeros - 2;
            if (size < 4 || (bytes[3] != 0xBA && bytes[3] != 0xB9))
                return false;
        }
        if (!ValidStart(bytes, size))
            return false;
        if (bytes[3] != 0xBA)
            return true;
        const TPack k = PackKind(bytes);
        const uint64_t scr = PackScr(k, bytes);
        return k == kind_ && scr >= lastScr_ && scr - lastScr_ <= ScrMaxStep;
    }

    // The chain stopped at `at` (no start code there).
    TWalkResult Stop(uint64_t at) const
    {
        if (packs_ >= MinPacks && (!uniform_ || at - lastPack_ == packSize_))
            return {TWalkState::Ended, at, false};
        // The padding zeros of the last pack, and more zeros after them.
        if (packs_ >= MinPacks && padding_ > 0 && at + padding_ == lastPack_ + packSize_ &&
            fed_ >= lastPack_ + packSize_)
            return {TWalkState::Ended, lastPack_ + packSize_, false};
        return {TWalkState::Broken, at};
    }

    // One more header byte arrived in hdr_.
    void Header()
    {
        const uint64_t start = fed_ - hdrLen_;
        if (hdrLen_ <= 3) {
            static const uint8_t prefix[3] = {0, 0, 1};
            if (hdrLen_ == 3 && hdr_[2] == 0 && packs_ > 0) {
                // A third zero. Where the stream may end, zeros end it;
                // elsewhere the first is padding before a start code.
                if (zeros_ == 0) {
                    const TWalkResult end = Stop(start);
                    if (end.State == TWalkState::Ended) {
                        result_ = end;
                        return;
                    }
                }
                if (++zeros_ > MaxPadding) {
                    result_ = Stop(start - zeros_ + 1);
                    return;
                }
                hdrLen_ = 2;
                return;
            }
            if (hdr_[hdrLen_ - 1] != prefix[hdrLen_ - 1]) {
                // Not a start code at all: the chain stopped here, unless
                // it never began.
                result_ = packs_ == 0 ? TWalkResult{TWalkState::Broken, start} : Stop(start - zeros_);
            }
            return;
        }
        const uint8_t code = hdr_[3];
        if (packs_ == 0 && code != 0xBA) {
            result_ = {TWalkState::Broken, start};
            return;
        }
        if (zeros_ > 0 && code != 0xBA && code != 0xB9) {
            // Zeros stand only between packs (or before the end code).
            result_ = Stop(start - zeros_);
            return;
        }
        if (code == 0xB9) {
            result_ = {TWalkState::Ended, fed_};
            return;
        }
        if (code == 0xBA) {
            if (hdrLen_ < 5)
                return;
            const TPack k = PackKind(hdr_);
            if (k == TPack::Invalid) {
                result_ = zeros_ > 0 ? Stop(start - zeros_) : TWalkResult{TWalkState::Broken, start};
                return;
            }
            if (kind_ != TPack::Invalid && k != kind_) {
                // A pack of the other kind: another stream begins here.
                result_ = Stop(start - zeros_);
                return;
            }
            if (hdrLen_ < PackHeaderBytes(k))
                return;
            if (!PackMarkersValid(k, hdr_)) {
                result_ = zeros_ > 0 ? Stop(start - zeros_) : TWalkResult{TWalkState::Broken, start};
                return;
            }
            Pack(start, k);
            return;
        }
        if (!IsPacketCode(code)) {
            result_ = {TWalkState::Broken, start};
            return;
        }
        if (hdrLen_ < 6)
            return;
        skip_ = uint64_t(hdr_[4]) << 8 | hdr_[5];
        hdrLen_ = 0;
    }

    // A valid pack header of kind k at start, whole in hdr_.
    void Pack(uint64_t start, TPack k)
    {
        if (packs_ > 0) {
            const uint64_t size = start - lastPack_;
            if (packs_ == 1)
                packSize_ = size;
            else if (size != packSize_)
                uniform_ = false;
            if (zeros_ > 0 && (padding_ == 0 || padding_ == zeros_))
                padding_ = zeros_;
            else if (zeros_ != padding_)
                padding_ = 0;
        }
        kind_ = k;
        lastPack_ = start;
        lastScr_ = PackScr(k, hdr_);
        ++packs_;
        skip_ = k == TPack::Mpeg2 ? (hdr_[13] & 7) : 0;
        hdrLen_ = 0;
        zeros_ = 0;
    }

    // One more byte arrived in hdr_ while a pack header is looked for after
    // unread bytes.
    void Resync()
    {
        for (;;) {
            const uint64_t start = fed_ - hdrLen_;
            // Where packs of one size put the next pack header: the first
            // place on their grid after the unread bytes.
            const uint64_t grid = uniform_ && packs_ >= MinPacks
                ? lastPack_ + (resyncFrom_ - lastPack_ + packSize_ - 1) / packSize_ * packSize_
                : 0;
            if ((grid != 0 && start > grid) || (grid == 0 && start > resyncFrom_ + MaxResync)) {
                result_ = {TWalkState::Broken, resyncFrom_};
                return;
            }
            static const uint8_t code[4] = {0, 0, 1, 0xBA};
            bool fits = (grid == 0 || start == grid);
            for (size_t k = 0; fits && k < hdrLen_ && k < 4; ++k)
                fits = hdr_[k] == code[k];
            if (fits && hdrLen_ >= 5) {
                const TPack kind = PackKind(hdr_);
                fits = kind == kind_ && (hdrLen_ < PackHeaderBytes(kind) || PackMarkersValid(kind, hdr_));
                if (fits && hdrLen_ == PackHeaderBytes(kind)) {
                    resync_ = false;
                    if (grid != 0)
                        lastPack_ = start - packSize_; // the packs in between were not seen
                    else
                        uniform_ = false;
                    Pack(start, kind);
                    return;
                }
            }
            if (fits)
                return;
            // Not a pack header from here: drop the first byte.
            std::memmove(hdr_, hdr_ + 1, --hdrLen_);
            if (hdrLen_ == 0)
                return;
        }
    }

    TWalkResult result_;
    uint64_t fed_ = 0;
    uint64_t skip_ = 0;      // payload bytes still to pass
    uint8_t hdr_[16] = {};   // the header being read
    size_t hdrLen_ = 0;
    uint64_t zeros_ = 0;     // padding zeros before the header being read
    TPack kind_ = TPack::Invalid;
    uint64_t packs_ = 0;
    uint64_t lastPack_ = 0;  // offset of the last pack header
    uint64_t packSize_ = 0;  // size of the first pack
    bool uniform_ = true;    // every pack so far had packSize_
    uint64_t padding_ = 0;   // the zeros each pack so far ended with
    uint64_t lastScr_ = 0;
    bool resync_ = false;    // looking for a pack header after unread bytes
    uint64_t resyncFrom_ = 0; // where the unread bytes ended
};

} // namespace

std::unique_ptr<TStructureWalker> MakeMpegPsWalker()
{
    return std::make_unique<TMpegPsWalker>();
}
