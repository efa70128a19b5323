// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The common engine of the walkers that read headers and skip payload by
// length. The engine gathers the few header bytes a walker asks for in a small
// fixed buffer (so a header split between two pieces reads as one), skips the
// bytes between headers by arithmetic, and hands each gathered header to the
// family's walker, which says what comes next.
#include <cstdint>
#include <cstring>

#include "structure/Walker.h"

namespace walk {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p + 4)) << 32 | Le32(p); }

// a + b into Out; false when the sum does not fit in 64 bits.
inline bool Add(uint64_t a, uint64_t b, uint64_t& Out)
{
    Out = a + b;
    return Out >= a;
}

// Four characters of printable ASCII: what a chunk or box name is made of.
inline bool Printable4(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

inline bool Is4(const uint8_t* p, const char* Name) { return std::memcmp(p, Name, 4) == 0; }

// A JPEG marker that begins a frame header (SOFn): C0-CF less DHT, JPG and DAC.
inline bool IsJpegFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Element sizes beyond this (64 TiB) are taken for damage, not for data.
constexpr uint64_t SaneSize = uint64_t(1) << 46;

} // namespace walk

class TPieceWalker : public TStructureWalker {
public:
    TWalkResult Feed(const uint8_t* Data, size_t Size) final;
    TWalkResult Finish() final;
    TClaim Claim(uint64_t Offset, const uint8_t* Bytes, size_t Size) const final;
    // Where the file may end by a mark of its own (CompleteAt and MarkedAt),
    // whatever follows is accepted: the file ends there, or goes on.
    bool ConfirmAt(uint64_t Offset, const uint8_t* Bytes, size_t Size) const final;
    // Unread bytes inside payload being skipped are passed over; where they
    // cover a boundary the family says where to go on (PassUnread), or the
    // walk becomes Unknown.
    TWalkResult Skip(uint64_t Size) final;
    // The furthest boundary the walk was sent to.
    uint64_t DeclaredEnd() const override { return declared_; }

protected:
    // The most header bytes a walker may ask for at once.
    static constexpr size_t BufCap = 1024;

    explicit TPieceWalker(size_t FirstWant) : want_(FirstWant) {}

    // The bytes asked for are gathered: n bytes at file offset At (n may be 0
    // when the walker asked for none, to decide at a boundary). The walker
    // answers with exactly one of Need, GoTo, End, Break, GiveUp.
    virtual void OnBytes(uint64_t At, const uint8_t* b, size_t n) = 0;
    // Whether b[0..n) are what may stand at At, the next boundary the walker
    // expects (where the element being skipped ends, or where gathering
    // began). n may be short of a whole header.
    virtual bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const = 0;
    // Whether the file is whole if it ends at At, the next boundary.
    virtual bool CompleteAt(uint64_t At) const = 0;
    // Whether such an end at At is marked by the format itself (see
    // TWalkResult::Marked).
    virtual bool MarkedAt(uint64_t At) const
    {
        (void)At;
        return true;
    }
    // Where a claim made now is checked: the end of the element the walk is
    // reading inside, when the boundaries it stops at within it (entries of
    // a table, say) hold nothing that could be told from other bytes. 0: at
    // the next boundary, as usual.
    virtual uint64_t ClaimEnd() const { return 0; }
    // A break found at At, as reported: a family may place it earlier where
    // it can tell that the bytes stopped being the file's before At.
    virtual uint64_t PlaceBreak(uint64_t At) const { return At; }
    // Bytes that could not be read (Skip) cover Boundary, where the walker
    // meant to read, up to GapEnd, which is now the number of bytes fed. A
    // family that can tell where the structure goes on after them (units of
    // a fixed size, a table of where each sample lies) calls GoTo with a
    // target at or after GapEnd; one that does nothing makes the walk
    // Unknown.
    virtual void PassUnread(uint64_t Boundary, uint64_t GapEnd)
    {
        (void)Boundary;
        (void)GapEnd;
    }
    // Whether a start detected at At, inside payload being skipped, belongs
    // to the file by what it holds (a frame of the same kind as the first in
    // that payload), whatever lies where the payload ends.
    virtual bool ClaimsInPayload(uint64_t At, const uint8_t* b, size_t n) const
    {
        (void)At;
        (void)b;
        (void)n;
        return false;
    }
    // Whether the walk is inside an element that runs to the end of the file
    // (its size was never written): where the bytes stop, the family cannot
    // tell whether the file ended there.
    virtual bool OpenEnded() const { return false; }

    // Gather n bytes from the same offset instead (n larger than gathered).
    void Need(size_t n);
    // The next boundary is at file offset Target (at or after the end of the
    // gathered bytes): skip to it, then gather Want bytes there.
    void GoTo(uint64_t Target, size_t Want);
    void End(uint64_t At) { Final(TWalkState::Ended, At); }
    // The structure stops at At without a mark of its own (a chain of tags
    // or frames that simply ends): the caller judges what follows.
    void EndUnmarked(uint64_t At)
    {
        Final(TWalkState::Ended, At);
        result_.Marked = false;
    }
    void Break(uint64_t At) { Final(TWalkState::Broken, At); }
    void GiveUp() { Final(TWalkState::Unknown, 0); }

    // The file is whole if it ends at At (the boundary where an element
    // begins that the file may do without: a trailing index, a box of a kind
    // not known here). Should the walk break, or the bytes stop, before the
    // family calls Required, the file ends at At instead: bytes that merely
    // look like such an element (stale data after the file) never make a
    // whole file damaged. A claim inside that element is not made.
    void OptionalFrom(uint64_t At)
    {
        whole_ = At;
        optional_ = true;
    }
    // What follows is needed again for the file to be whole.
    void Required() { optional_ = false; }

    // Whether the walk still goes on (no final answer yet).
    bool Going() const { return result_.State == TWalkState::Continues; }

private:
    void Final(TWalkState State, uint64_t At);
    // The offset where a claim made now is checked; 0 when none.
    uint64_t CheckPoint() const;

    TWalkResult result_;
    uint64_t pos_ = 0;  // bytes fed
    uint64_t skip_ = 0; // bytes still to skip before the next boundary
    uint64_t declared_ = 0; // the furthest GoTo target
    uint64_t whole_ = 0;    // OptionalFrom: where the file is whole
    bool optional_ = false; // the walk is inside an element the file may do without
    size_t have_ = 0;   // bytes gathered at the boundary pos_ - have_
    size_t want_;       // bytes to gather there
    bool acted_ = false;
    uint8_t buf_[BufCap];
};
