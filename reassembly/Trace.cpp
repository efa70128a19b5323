// SPDX-License-Identifier: GPL-3.0-or-later
#include "reassembly/Trace.h"

#include <algorithm>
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

constexpr uint64_t PcrWrap = (uint64_t(1) << 33) * 300;
// Between two clock values of one PID a stream moves on at most this far
// (27 MHz: 0.2 s); a piece of the same stream from later on jumps further.
constexpr uint64_t PcrMaxStep = 27000000 / 5;
// Packets after which every PID of a stream has shown (its tables repeat
// every 0.1 s or so, each of its streams has packets in every second).
constexpr uint64_t NewPidPackets = 2048;
// Where a JPEG may begin after a boundary the walker checked: an AVI chunk
// header, a Matroska block header.
constexpr size_t JpegReach = 16;

} // namespace

TTrace::TTrace(std::unique_ptr<TStructureWalker> Walker, const std::string& Family) : walker_(std::move(Walker))
{
    s_.Ts = Same(Family, "mpeg-ts");
    s_.Ps = Same(Family, "mpeg-ps");
    s_.Ebml = Same(Family, "ebml");
    // An element header of a Matroska file is a one-byte ID and a size: a
    // chance fit is not rare enough for one check to tell a candidate.
    s_.ChecksNeeded = Same(Family, "ebml") ? 2 : 1;
}

TTrace TTrace::Clone() const
{
    TTrace t;
    t.walker_ = walker_ ? walker_->Clone() : nullptr;
    t.s_ = s_;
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

// Whether a JPEG (its start-of-image marker and a marker after it) begins
// within reach of At; Soi: where.
bool TTrace::JpegStartsAt(const uint8_t* b, size_t Size, size_t At, size_t* Soi) const
{
    for (size_t i = At; i < At + JpegReach && i + 3 < Size; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF && b[i + 3] >= 0xC0) {
            *Soi = i;
            return true;
        }
    return false;
}

size_t TTrace::Jpeg(const uint8_t* b, size_t i, size_t To)
{
    while (i < To && s_.Jpeg != TJpeg::Off) {
        switch (s_.Jpeg) {
        case TJpeg::Off:
            break;
        case TJpeg::Marker:
            // After a segment: 0xFF (fill bytes too), then the marker.
            if (!s_.JpegFF) {
                if (b[i] != 0xFF)
                    return i; // a JPEG's next marker is missing
                s_.JpegFF = true;
            } else if (b[i] == 0xD9) {
                s_.Jpeg = TJpeg::Off;
                s_.JpegFF = false;
            } else if (b[i] == 0xD8 || (b[i] >= 0xD0 && b[i] <= 0xD7) || b[i] == 0x01) {
                s_.JpegFF = false; // markers without a segment
            } else if (b[i] != 0xFF) {
                if (b[i] < 0xC0)
                    return i > 0 ? i - 1 : 0; // no marker
                s_.JpegScan = b[i] == 0xDA;
                s_.JpegFF = false;
                s_.Jpeg = TJpeg::Length;
                s_.JpegLeft = 0;
                s_.JpegLength = 0;
            }
            ++i;
            break;
        case TJpeg::Length:
            s_.JpegLength = static_cast<uint16_t>(s_.JpegLength << 8 | b[i]);
            ++i;
            if (++s_.JpegLeft == 2) {
                if (s_.JpegLength < 2)
                    return i >= 2 ? i - 2 : 0;
                s_.JpegLeft = s_.JpegLength - 2u;
                s_.Jpeg = TJpeg::Segment;
            }
            break;
        case TJpeg::Segment: {
            const size_t n = std::min<size_t>(s_.JpegLeft, To - i);
            i += n;
            s_.JpegLeft -= static_cast<uint32_t>(n);
            if (s_.JpegLeft == 0)
                s_.Jpeg = s_.JpegScan ? TJpeg::Entropy : TJpeg::Marker;
            break;
        }
        case TJpeg::Entropy:
            if (!s_.JpegFF) {
                const void* ff = std::memchr(b + i, 0xFF, To - i);
                if (!ff)
                    return To;
                i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - b) + 1;
                s_.JpegFF = true;
                break;
            }
            // 0xFF 0x00 is a stuffed byte, 0xFF 0xD0-0xD7 a restart marker,
            // 0xFF 0xFF fill, 0xFF 0xD9 the image's end. Anything else is no
            // JPEG of the single scan video frames have.
            if (b[i] == 0x00 || (b[i] >= 0xD0 && b[i] <= 0xD7)) {
                s_.JpegFF = false;
            } else if (b[i] == 0xD9) {
                s_.JpegFF = false;
                s_.Jpeg = TJpeg::Off;
            } else if (b[i] != 0xFF) {
                return i > 0 ? i - 1 : 0;
            }
            ++i;
            break;
        }
    }
    return To;
}

TTraceStep TTrace::Sector(const uint8_t* Bytes, size_t Size, bool Unreadable)
{
    if (Unreadable) {
        s_.Pending = false;
        s_.Jpeg = TJpeg::Off;
        s_.Carried = 0;
        const TWalkResult r = walker_->Skip(Size);
        s_.Walked += Size;
        return Answer(r);
    }
    TTraceStep step;
    size_t boundary = Size; // a boundary the walker expects in this sector
    // The head of the element at the check point, begun in the sector before.
    if (s_.Pending && s_.HeadLen > 0 && s_.HeadLen < sizeof s_.Head && s_.PendingAt + s_.HeadLen == s_.Walked) {
        const size_t more = std::min(sizeof s_.Head - s_.HeadLen, Size);
        std::memcpy(s_.Head + s_.HeadLen, Bytes, more);
        s_.HeadLen += more;
    }
    const TClaim claim = walker_->Claim(s_.Walked, Bytes, Size);
    if (claim.Kind == TClaim::Claimed) {
        // The bytes here begin what the structure expects (or, for a
        // transport stream, its counters and clock go on).
        s_.Pending = false;
        boundary = 0;
        KeepHead(Bytes, Size, 0);
        if (!HeadFits()) {
            step.State = TWalkState::Broken;
            step.At = s_.Walked;
            return step;
        }
        step.Checked = true;
        step.CheckedAt = s_.Walked;
    } else if (claim.Kind == TClaim::CheckAhead) {
        if (!s_.Pending || claim.CheckAt != s_.PendingAt) {
            s_.Pending = true;
            s_.PendingAt = claim.CheckAt;
            s_.HeadLen = 0;
        }
        if (claim.CheckAt >= s_.Walked && claim.CheckAt - s_.Walked < Size) {
            boundary = static_cast<size_t>(claim.CheckAt - s_.Walked);
            KeepHead(Bytes, Size, boundary);
        }
    } else {
        s_.Pending = false;
    }
    if (s_.Ts || s_.Ps) {
        const TTraceStep own = s_.Ts ? Packets(Bytes, Size) : Pack(Bytes, Size);
        if (own.State == TWalkState::Broken)
            return own;
        if (own.Checked && (!step.Checked || own.CheckedAt > step.CheckedAt)) {
            step.Checked = true;
            step.CheckedAt = own.CheckedAt;
        }
    } else {
        // JPEG data: read on up to the boundary, and from a JPEG that begins there.
        size_t soi = 0;
        const bool starts = boundary < Size && JpegStartsAt(Bytes, Size, boundary, &soi);
        size_t bad = Jpeg(Bytes, 0, starts ? soi : Size);
        if (bad == (starts ? soi : Size) && starts) {
            s_.Jpeg = TJpeg::Marker;
            s_.JpegFF = false;
            bad = Jpeg(Bytes, soi + 2, Size);
        }
        if (bad < Size) {
            step.State = TWalkState::Broken;
            step.At = s_.Walked + bad;
            return step;
        }
    }
    const TWalkResult r = walker_->Feed(Bytes, Size);
    s_.Walked += Size;
    if (r.State != TWalkState::Continues) {
        TTraceStep end = Answer(r);
        end.Checked = step.Checked;
        end.CheckedAt = step.CheckedAt;
        return end;
    }
    if (s_.Pending && s_.Walked >= s_.PendingAt + CheckedHeaderBytes) {
        s_.Pending = false;
        if (!HeadFits()) {
            step.State = TWalkState::Broken;
            step.At = s_.PendingAt;
            return step;
        }
        if (!step.Checked || s_.PendingAt > step.CheckedAt) {
            step.Checked = true;
            step.CheckedAt = s_.PendingAt;
        }
    }
    return step;
}

TTraceStep TTrace::Memory(const uint8_t* Bytes, size_t Size)
{
    s_.Pending = false;
    const TWalkResult r = walker_->Feed(Bytes, Size);
    s_.Walked += Size;
    return Answer(r);
}

TTraceStep TTrace::Packets(const uint8_t* b, size_t Size)
{
    TTraceStep step;
    if (s_.Packet == 0) {
        // The grid, from the file's first bytes.
        if (s_.Walked != 0 || Size < 197)
            return step;
        if (b[0] == 0x47 && b[188] == 0x47)
            s_.Packet = 188;
        else if (b[4] == 0x47 && b[196] == 0x47) {
            s_.Packet = 192;
            s_.Prefix = 4;
        } else
            return step;
    }
    const size_t need = s_.Prefix + 12;
    auto merge = [&](const TTraceStep& one) {
        if (one.State == TWalkState::Broken)
            step = one;
        else if (one.Checked) {
            step.Checked = true;
            step.CheckedAt = one.CheckedAt;
        }
    };
    // A header begun in the sector before.
    if (s_.Carried > 0) {
        const size_t more = need - s_.Carried;
        if (more <= Size && s_.CarryAt + s_.Carried == s_.Walked) {
            uint8_t h[16];
            std::memcpy(h, s_.Carry, s_.Carried);
            std::memcpy(h + s_.Carried, b, more);
            merge(Packet(h + s_.Prefix, s_.CarryAt));
            if (step.State == TWalkState::Broken)
                return step;
        }
        s_.Carried = 0;
    }
    const uint64_t into = s_.Walked % s_.Packet;
    size_t at = into == 0 ? 0 : static_cast<size_t>(s_.Packet - into);
    for (; at + need <= Size; at += s_.Packet) {
        merge(Packet(b + at + s_.Prefix, s_.Walked + at));
        if (step.State == TWalkState::Broken)
            return step;
    }
    if (at < Size) {
        s_.Carried = Size - at;
        s_.CarryAt = s_.Walked + at;
        std::memcpy(s_.Carry, b + at, s_.Carried);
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
    for (TPid& p : s_.Pids)
        if (p.Pid == pid)
            known = &p;
    ++s_.Packets;
    if (!known) {
        // A stream's tables and streams all show within its first packets.
        if (s_.Packets > NewPidPackets) {
            step.State = TWalkState::Broken;
            step.At = At;
            return step;
        }
        if (s_.Pids.size() < 64)
            s_.Pids.push_back({pid, cc, hasPcr, pcr});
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
    uint32_t rate = 0;
    if ((b[4] & 0xC0) == 0x40) {
        scr = uint64_t((b[4] >> 3) & 7) << 30 | uint64_t(b[4] & 3) << 28 | uint64_t(b[5]) << 20 |
            uint64_t((b[6] >> 3) & 0x1F) << 15 | uint64_t(b[6] & 3) << 13 | uint64_t(b[7]) << 5 |
            uint64_t((b[8] >> 3) & 0x1F);
        rate = uint32_t(b[10]) << 14 | uint32_t(b[11]) << 6 | uint32_t(b[12]) >> 2;
    } else if ((b[4] & 0xF0) == 0x20) {
        scr = uint64_t((b[4] >> 1) & 7) << 30 | uint64_t(b[5]) << 22 | uint64_t(b[6] >> 1) << 15 | uint64_t(b[7]) << 7 |
            uint64_t(b[8] >> 1);
        rate = uint32_t(b[9] & 0x7F) << 15 | uint32_t(b[10]) << 7 | uint32_t(b[11]) >> 1;
    } else {
        return step;
    }
    // A stream whose packs kept one mux rate keeps it.
    if (s_.SameRate >= 3 && rate != s_.Rate) {
        step.State = TWalkState::Broken;
        step.At = s_.Walked;
        return step;
    }
    s_.SameRate = rate == s_.Rate ? s_.SameRate + 1 : 1;
    s_.Rate = rate;
    if (s_.HaveScr) {
        // 90 kHz: the 2 s the walker allows between packs, and the time the
        // bytes between take at 500 kbit/s.
        const uint64_t allowed = 180000 + (s_.Walked - s_.ScrAt) * 144 / 100;
        if (scr < s_.Scr || scr - s_.Scr > allowed) {
            step.State = TWalkState::Broken;
            step.At = s_.Walked;
            return step;
        }
    }
    s_.HaveScr = true;
    s_.Scr = scr;
    s_.ScrAt = s_.Walked;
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
            if (s_.HavePts) {
                // 90 kHz: back by 0.3 s at most (frames shown out of order),
                // on by 0.5 s.
                const uint64_t wrap = uint64_t(1) << 33;
                const uint64_t ahead = (pts + wrap - s_.Pts) % wrap;
                if (ahead > 45000 && wrap - ahead > 27000) {
                    step.State = TWalkState::Broken;
                    step.At = s_.Walked;
                    return step;
                }
            }
            s_.HavePts = true;
            s_.Pts = pts;
            break;
        }
        at += 6 + length;
    }
    return step;
}

void TTrace::KeepHead(const uint8_t* Bytes, size_t Size, size_t Offset)
{
    s_.HeadLen = std::min(sizeof s_.Head, Size - Offset);
    std::memcpy(s_.Head, Bytes + Offset, s_.HeadLen);
}

namespace {

// An EBML number at b (n bytes there): its value and length; 0 length when
// it is none.
size_t Vint(const uint8_t* b, size_t n, uint64_t& Value, bool KeepMarker)
{
    if (n == 0 || b[0] == 0)
        return 0;
    size_t length = 1;
    while (!(b[0] & (0x80 >> (length - 1))))
        ++length;
    if (length > n)
        return 0;
    Value = KeepMarker ? b[0] : b[0] & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        Value = Value << 8 | b[i];
    return length;
}

} // namespace

bool TTrace::HeadFits()
{
    if (!s_.Ebml || s_.HeadLen == 0)
        return true;
    const uint8_t* b = s_.Head;
    size_t n = s_.HeadLen;
    uint64_t id = 0, size = 0;
    size_t k = Vint(b, n, id, true);
    if (k == 0)
        return true; // the walker judges what is no element
    if (id == 0x1F43B675) {
        s_.HaveTime = false; // a new cluster: times count from its own
        return true;
    }
    if (id == 0xA0) {
        // A block group: its block first.
        const size_t s = Vint(b + k, n - k, size, false);
        if (s == 0)
            return true;
        b += k + s;
        n -= k + s;
        k = Vint(b, n, id, true);
        if (k == 0 || id != 0xA1)
            return true;
    } else if (id != 0xA3) {
        return true;
    }
    const size_t s = Vint(b + k, n - k, size, false);
    if (s == 0 || k + s + 3 > n)
        return true;
    const uint8_t* block = b + k + s;
    // The track: a small number, in one byte.
    if (block[0] < 0x81 || block[0] > 0x9F)
        return false;
    const int16_t time = static_cast<int16_t>(block[1] << 8 | block[2]);
    // Times in one cluster move on by the length of a frame or a few, and
    // go back little (frames stored out of order): 8 s either way at most.
    if (s_.HaveTime && (time - s_.Time > 8000 || s_.Time - time > 8000))
        return false;
    s_.HaveTime = true;
    s_.Time = time;
    return true;
}
