// SPDX-License-Identifier: GPL-3.0-or-later
#include "reassembly/Trace.h"

#include <cstring>

namespace {

bool Same(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return i == a.size() && !b[i];
}

} // namespace

TTrace::TTrace(std::unique_ptr<TStructureWalker> Walker, const std::string& Family) : walker_(std::move(Walker))
{
    ts_ = Same(Family, "mpeg-ts");
    ps_ = Same(Family, "mpeg-ps");
    // An element header of a Matroska file is a one-byte ID and a size: a
    // chance fit is not rare enough for one check to tell a candidate.
    checksNeeded_ = Same(Family, "ebml") ? 2 : 1;
}

TTrace TTrace::Clone() const
{
    TTrace t;
    t.walker_ = walker_ ? walker_->Clone() : nullptr;
    t.walked_ = walked_;
    t.pending_ = pending_;
    t.pendingAt_ = pendingAt_;
    t.ts_ = ts_;
    t.ps_ = ps_;
    t.checksNeeded_ = checksNeeded_;
    t.packet_ = packet_;
    t.prefix_ = prefix_;
    t.pids_ = pids_;
    std::memcpy(t.carry_, carry_, sizeof carry_);
    t.carried_ = carried_;
    t.carryAt_ = carryAt_;
    t.haveScr_ = haveScr_;
    t.scr_ = scr_;
    t.scrAt_ = scrAt_;
    t.havePts_ = havePts_;
    t.pts_ = pts_;
    return t;
}

TTraceStep TTrace::Answer(const TWalkResult& r) const
{
    TTraceStep s;
    s.State = r.State;
    s.At = r.Offset;
    s.Marked = r.Marked;
    return s;
}

TTraceStep TTrace::Sector(const uint8_t* Bytes, size_t Size, bool Unreadable)
{
    if (Unreadable) {
        pending_ = false;
        const TWalkResult r = walker_->Skip(Size);
        walked_ += Size;
        return Answer(r);
    }
    TTraceStep step;
    const TClaim claim = walker_->Claim(walked_, Bytes, Size);
    if (claim.Kind == TClaim::Claimed) {
        // The bytes here begin what the structure expects (or, for a
        // transport stream, its counters and clock go on).
        pending_ = false;
        step.Checked = true;
        step.CheckedAt = walked_;
    } else if (claim.Kind == TClaim::CheckAhead) {
        if (!pending_ || claim.CheckAt != pendingAt_) {
            pending_ = true;
            pendingAt_ = claim.CheckAt;
        }
    } else {
        pending_ = false;
    }
    if (ts_ || ps_) {
        const TTraceStep own = ts_ ? Packets(Bytes, Size) : Pack(Bytes, Size);
        if (own.State == TWalkState::Broken)
            return own;
        if (own.Checked && (!step.Checked || own.CheckedAt > step.CheckedAt)) {
            step.Checked = true;
            step.CheckedAt = own.CheckedAt;
        }
    }
    const TWalkResult r = walker_->Feed(Bytes, Size);
    walked_ += Size;
    if (r.State != TWalkState::Continues) {
        TTraceStep end = Answer(r);
        end.Checked = step.Checked;
        end.CheckedAt = step.CheckedAt;
        return end;
    }
    if (pending_ && walked_ >= pendingAt_ + CheckedHeaderBytes) {
        pending_ = false;
        if (!step.Checked || pendingAt_ > step.CheckedAt) {
            step.Checked = true;
            step.CheckedAt = pendingAt_;
        }
    }
    return step;
}

TTraceStep TTrace::Memory(const uint8_t* Bytes, size_t Size)
{
    pending_ = false;
    const TWalkResult r = walker_->Feed(Bytes, Size);
    walked_ += Size;
    return Answer(r);
}

TTraceStep TTrace::Finish()
{
    return Answer(walker_->Finish());
}

namespace {

constexpr uint64_t PcrWrap = (uint64_t(1) << 33) * 300;
// Between two clock values of one PID a stream moves on at most this far
// (27 MHz: 0.2 s); a piece of the same stream from later on jumps further.
constexpr uint64_t PcrMaxStep = 27000000 / 5;

} // namespace

TTraceStep TTrace::Packets(const uint8_t* b, size_t Size)
{
    TTraceStep step;
    const size_t need = prefix_ + 12;
    if (packet_ == 0) {
        // The grid, from the file's first bytes.
        if (walked_ != 0 || Size < 197)
            return step;
        if (b[0] == 0x47 && b[188] == 0x47)
            packet_ = 188;
        else if (b[4] == 0x47 && b[196] == 0x47) {
            packet_ = 192;
            prefix_ = 4;
        } else
            return step;
    }
    auto merge = [&](const TTraceStep& one) {
        if (one.State == TWalkState::Broken)
            step = one;
        else if (one.Checked) {
            step.Checked = true;
            step.CheckedAt = one.CheckedAt;
        }
    };
    // A header begun in the sector before.
    if (carried_ > 0) {
        const size_t more = prefix_ + 12 - carried_;
        if (more <= Size && carryAt_ + carried_ == walked_) {
            uint8_t h[16];
            std::memcpy(h, carry_, carried_);
            std::memcpy(h + carried_, b, more);
            merge(Packet(h + prefix_, carryAt_));
            if (step.State == TWalkState::Broken)
                return step;
        }
        carried_ = 0;
    }
    const uint64_t into = walked_ % packet_;
    size_t at = into == 0 ? 0 : static_cast<size_t>(packet_ - into);
    for (; at + need <= Size; at += packet_) {
        merge(Packet(b + at + prefix_, walked_ + at));
        if (step.State == TWalkState::Broken)
            return step;
    }
    if (at < Size) {
        carried_ = Size - at;
        carryAt_ = walked_ + at;
        std::memcpy(carry_, b + at, carried_);
    }
    return step;
}

TTraceStep TTrace::Packet(const uint8_t* h, uint64_t At)
{
    TTraceStep step;
    if (h[0] != 0x47)
        return step; // the walker tells where the packets stop
    const uint16_t pid = static_cast<uint16_t>((h[1] & 0x1F) << 8 | h[2]);
    if (pid == 0x1FFF)
        return step;
    const uint8_t cc = h[3] & 0x0F;
    const unsigned afc = (h[3] >> 4) & 3;
    const bool payload = (afc & 1) != 0;
    bool discontinuity = false, hasPcr = false;
    uint64_t pcr = 0;
    if ((afc & 2) && h[4] > 0) {
        discontinuity = (h[5] & 0x80) != 0;
        if ((h[5] & 0x10) && h[4] >= 7) {
            hasPcr = true;
            pcr = (uint64_t(h[6]) << 25 | uint64_t(h[7]) << 17 | uint64_t(h[8]) << 9 | uint64_t(h[9]) << 1 |
                   uint64_t(h[10] >> 7)) * 300 + (uint64_t(h[10] & 1) << 8 | h[11]);
        }
    }
    TPid* known = nullptr;
    for (TPid& p : pids_)
        if (p.Pid == pid)
            known = &p;
    if (!known) {
        if (pids_.size() < 64)
            pids_.push_back({pid, cc, hasPcr, pcr});
        return step;
    }
    if (!discontinuity) {
        const uint8_t next = static_cast<uint8_t>((known->Cc + (payload ? 1 : 0)) & 0x0F);
        const bool repeated = payload && cc == known->Cc;
        const bool clockJumps = hasPcr && known->HasPcr && (pcr + PcrWrap - known->Pcr) % PcrWrap > PcrMaxStep;
        if ((cc != next && !repeated) || clockJumps) {
            step.State = TWalkState::Broken;
            step.At = At;
            return step;
        }
        step.Checked = true;
        step.CheckedAt = At;
    }
    known->Cc = cc;
    if (hasPcr) {
        known->HasPcr = true;
        known->Pcr = pcr;
    }
    return step;
}

TTraceStep TTrace::Pack(const uint8_t* b, size_t Size)
{
    TTraceStep step;
    if (Size < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA)
        return step;
    uint64_t scr = 0;
    if ((b[4] & 0xC0) == 0x40)
        scr = uint64_t((b[4] >> 3) & 7) << 30 | uint64_t(b[4] & 3) << 28 | uint64_t(b[5]) << 20 |
            uint64_t((b[6] >> 3) & 0x1F) << 15 | uint64_t(b[6] & 3) << 13 | uint64_t(b[7]) << 5 |
            uint64_t((b[8] >> 3) & 0x1F);
    else if ((b[4] & 0xF0) == 0x20)
        scr = uint64_t((b[4] >> 1) & 7) << 30 | uint64_t(b[5]) << 22 | uint64_t(b[6] >> 1) << 15 | uint64_t(b[7]) << 7 |
            uint64_t(b[8] >> 1);
    else
        return step;
    if (haveScr_) {
        // 90 kHz: the 2 s the walker allows between packs, and the time the
        // bytes between take at 500 kbit/s.
        const uint64_t allowed = 180000 + (walked_ - scrAt_) * 144 / 100;
        if (scr < scr_ || scr - scr_ > allowed) {
            step.State = TWalkState::Broken;
            step.At = walked_;
            return step;
        }
        step.Checked = true;
        step.CheckedAt = walked_;
    }
    haveScr_ = true;
    scr_ = scr;
    scrAt_ = walked_;
    // The first video packet in the pack (after a system header) gives its
    // presentation time: a stream shows its frames in order, so a piece of
    // the stream from further on, or from before, jumps.
    size_t at = (b[4] & 0xC0) == 0x40 ? 14 + (b[13] & 7) : 12;
    for (int packets = 0; packets < 4 && at + 14 <= Size; ++packets) {
        const uint8_t* p = b + at;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xBB)
            break;
        const size_t length = size_t(p[4]) << 8 | p[5];
        if (p[3] >= 0xE0 && p[3] <= 0xEF && (p[6] & 0xC0) == 0x80 && (p[7] & 0x80) && (p[9] & 0x01)) {
            const uint64_t pts = uint64_t((p[9] >> 1) & 7) << 30 | uint64_t(p[10]) << 22 | uint64_t(p[11] >> 1) << 15 |
                uint64_t(p[12]) << 7 | uint64_t(p[13] >> 1);
            if (havePts_) {
                // 90 kHz: back by 0.3 s at most (frames shown out of order),
                // on by 0.5 s.
                const uint64_t wrap = uint64_t(1) << 33;
                const uint64_t ahead = (pts + wrap - pts_) % wrap;
                if (ahead > 45000 && wrap - ahead > 27000) {
                    step.State = TWalkState::Broken;
                    step.At = walked_;
                    return step;
                }
                step.Checked = true;
                step.CheckedAt = walked_;
            }
            havePts_ = true;
            pts_ = pts;
            break;
        }
        at += 6 + length;
    }
    return step;
}
