// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A walker fed a file sector by sector, noting where its structure was
// checked. The walker contract says where the next check lies: a claim at a
// sector's start is either judged on the spot (the bytes there begin a
// header) or points ahead to the offset where the next header must stand. A
// check counts as passed once the walk went past that offset, still going;
// where the bytes did not fit, the walk broke there. Between checks the
// walker skips payload by length and says nothing of the bytes.
//
// Some streams carry more than their walker reads, and the trace reads it
// too, since a piece of the same stream from elsewhere fits a walker that
// only counts lengths:
//   - a transport stream: each PID's continuity counter, and its clock (a
//     clock that jumps by more than 0.2 s is another part of the stream);
//     once the stream is under way, a PID it never had is another stream's;
//   - a program stream: the clock of a pack header at a sector's start
//     never goes back, the mux rate packs keep stays, and the first video
//     packet's presentation time moves on by little (another program
//     stream of the same time fits this as well: it only ever breaks a walk);
//   - Matroska: a block's track number is small, and its time moves little
//     from the block before in the same cluster;
//   - JPEG frames (Motion-JPEG in AVI, MOV or Matroska): inside the
//     entropy-coded data a byte 0xFF is followed only by 0x00, a restart
//     marker or the end of the image. This only ever breaks a walk: other
//     JPEG data fits it as well, so it tells no continuation by itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "structure/Walker.h"

struct TTraceStep {
    TWalkState State = TWalkState::Continues;
    uint64_t At = 0;          // Ended, Broken: the walk offset meant
    bool Marked = true;       // Ended: the format marks the end itself
    bool Checked = false;     // a check passed in the bytes walked so far
    uint64_t CheckedAt = 0;   // Checked: the walk offset of the latest one
};

class TTrace {
public:
    TTrace() = default;
    TTrace(std::unique_ptr<TStructureWalker> Walker, const std::string& Family);
    TTrace(TTrace&&) = default;
    TTrace& operator=(TTrace&&) = default;

    explicit operator bool() const { return walker_ != nullptr; }
    TTrace Clone() const;

    // The next sector of the file (Unreadable: zeros stand in for it, and
    // the walker is told to skip them).
    TTraceStep Sector(const uint8_t* Bytes, size_t Size, bool Unreadable);
    // Bytes that are not the medium's (an index put before the media data):
    // fed without looking for checks.
    TTraceStep Memory(const uint8_t* Bytes, size_t Size);

    uint64_t Walked() const { return s_.Walked; }
    // Checks a candidate needs to count (a family whose single check is
    // weak needs two).
    int ChecksNeeded() const { return s_.ChecksNeeded; }
    TStructureWalker* Walker() const { return walker_.get(); }
    int JpegState() const { return (int)s_.Jpeg; }

private:
    struct TPid {
        uint16_t Pid;
        uint8_t Cc;
        bool HasPcr;
        uint64_t Pcr;
    };
    enum class TJpeg : uint8_t { Off, Marker, Length, Segment, Entropy };
    // What the trace knows besides the walker; copied with it.
    struct TState {
        uint64_t Walked = 0;
        bool Pending = false;    // a check point ahead, not yet passed
        uint64_t PendingAt = 0;
        bool Ts = false, Ps = false;
        int ChecksNeeded = 1;
        // Transport stream: the packet grid and what each PID last had,
        // and the first bytes of a packet whose header runs on into the
        // next sector.
        unsigned Packet = 0, Prefix = 0;
        std::vector<TPid> Pids;
        uint64_t Packets = 0;    // packets read
        uint8_t Carry[16] = {};
        size_t Carried = 0;
        uint64_t CarryAt = 0;
        // Program stream: the last pack header seen at a sector's start, and
        // the presentation time of the first video packet after it.
        bool HaveScr = false;
        uint64_t Scr = 0, ScrAt = 0;
        uint32_t Rate = 0;       // the mux rate of the last packs
        uint32_t SameRate = 0;   // how many packs in a row had it
        bool HavePts = false;
        uint64_t Pts = 0;
        // The first bytes at the check point ahead, for the checks the
        // walker does not make (a Matroska block's track and time).
        uint8_t Head[24] = {};
        size_t HeadLen = 0;
        bool Ebml = false;
        bool HaveTime = false;
        int16_t Time = 0; // the last block's time in its cluster
        // A JPEG frame being read.
        TJpeg Jpeg = TJpeg::Off;
        bool JpegFF = false;     // the byte before was 0xFF
        uint32_t JpegLeft = 0;   // Length: bytes of the length read; Segment: bytes to skip
        uint16_t JpegLength = 0;
        bool JpegScan = false;   // the segment being skipped is a scan header
    };

    TTraceStep Answer(const TWalkResult& r) const;
    TTraceStep Packets(const uint8_t* Bytes, size_t Size);
    TTraceStep Packet(const uint8_t* Header, uint64_t At);
    TTraceStep Pack(const uint8_t* Bytes, size_t Size);
    // Keeps the first bytes at a check point in view (Offset into the
    // sector; more may follow in the next sector).
    void KeepHead(const uint8_t* Bytes, size_t Size, size_t Offset);
    // Whether the element whose first bytes were kept fits beyond what the
    // walker checks.
    bool HeadFits();
    // Reads JPEG bytes [From, To) of the sector; the offset in the sector
    // where they stop being a JPEG's, or To.
    size_t Jpeg(const uint8_t* Bytes, size_t From, size_t To);
    bool JpegStartsAt(const uint8_t* Bytes, size_t Size, size_t At, size_t* Soi) const;

    std::unique_ptr<TStructureWalker> walker_;
    TState s_;
};

// Bytes a header read at a check point takes at most: a check counts as
// passed once the walk got this far past it.
inline constexpr uint64_t CheckedHeaderBytes = 32;
