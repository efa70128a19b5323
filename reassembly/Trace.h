// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A walker fed a file sector by sector, noting where its structure was
// checked. The walker contract says where the next check lies: a claim at a
// sector's start is either judged on the spot (the bytes there begin a
// header, or a transport stream's counters go on) or points ahead to the
// offset where the next header must stand. A check counts as passed once
// the walk went past that offset, still going; where the bytes did not fit,
// the walk broke there. Between checks the walker skips payload by length
// and says nothing of the bytes.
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
    // No more bytes come.
    TTraceStep Finish();

    uint64_t Walked() const { return walked_; }
    // Checks a candidate needs to count (a family whose single check is
    // weak needs two).
    int ChecksNeeded() const { return checksNeeded_; }
    TStructureWalker* Walker() const { return walker_.get(); }

private:
    TTraceStep Answer(const TWalkResult& r) const;
    // A transport stream: each PID's continuity counter and clock, checked
    // for the packets that begin in a sector. Returns Broken (at the packet)
    // or whether a known PID went on.
    TTraceStep Packets(const uint8_t* Bytes, size_t Size);
    // One packet's header (from its sync byte on) at walk offset At.
    TTraceStep Packet(const uint8_t* Header, uint64_t At);
    // A program stream: a pack header at a sector's start, whose clock must
    // not go back, nor jump further than a stream's clock does.
    TTraceStep Pack(const uint8_t* Bytes, size_t Size);

    struct TPid {
        uint16_t Pid;
        uint8_t Cc;
        bool HasPcr;
        uint64_t Pcr;
    };

    std::unique_ptr<TStructureWalker> walker_;
    uint64_t walked_ = 0;
    bool pending_ = false;   // a check point ahead, not yet passed
    uint64_t pendingAt_ = 0;
    bool ts_ = false;        // a transport stream
    bool ps_ = false;        // a program stream
    int checksNeeded_ = 1;
    // Transport stream: the packet grid and what each PID last had.
    unsigned packet_ = 0, prefix_ = 0;
    std::vector<TPid> pids_;
    // The first bytes of a packet whose header runs on into the next sector.
    uint8_t carry_[16] = {};
    size_t carried_ = 0;
    uint64_t carryAt_ = 0;
    // Program stream: the last pack header seen at a sector's start.
    bool haveScr_ = false;
    uint64_t scr_ = 0, scrAt_ = 0;
    // and the presentation time of the last video packet seen after one.
    bool havePts_ = false;
    uint64_t pts_ = 0;
};

// Bytes a header read at a check point takes at most: a check counts as
// passed once the walk got this far past it.
inline constexpr uint64_t CheckedHeaderBytes = 32;
