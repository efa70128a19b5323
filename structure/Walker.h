// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Container walkers: where a recovered file really ends, and whether it is
// whole. A walker is fed the bytes of one open file in order, from its first
// byte on, one piece (usually a sector) at a time. It reads headers and length
// fields and skips payload by length, so it holds a bounded amount of state
// whatever the file's size, and it never reads outside the bytes it is given.
//
// Offsets are file offsets: bytes from the file's first byte (the start of the
// sector in which the file was detected).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TWalkState : uint8_t {
    Continues, // nothing decided yet: the structure goes on past the bytes fed
    Ended,     // the structure is complete at Offset: the file ends there
    Broken,    // at Offset the bytes are not what the format allows there
               // (damaged, overwritten, or the rest of the file lies elsewhere)
    Unknown,   // this family cannot tell where this file ends
};

struct TWalkResult {
    constexpr TWalkResult(TWalkState State_ = TWalkState::Continues, uint64_t Offset_ = 0, bool Marked_ = true)
        : State(State_), Marked(Marked_), Offset(Offset_)
    {
    }

    TWalkState State;
    // Ended: the format itself marks the end there (a length its headers
    // declare was reached, an end code, an index or trailer). False for a
    // stream that merely stops (a transport stream, a program stream without
    // end code, a chain of frames): such an end is only as good as what
    // follows it on the medium, which the caller judges. (Kept before
    // Offset, so that the answer fits in two registers.)
    bool Marked;
    uint64_t Offset; // Ended, Broken: the file offset meant; otherwise 0
};

// What qualifies a walk beyond its state (TStructureWalker::Flags).
enum TWalkFlag : uint32_t {
    // The headers still hold the sizes written when recording began (a
    // recording cut by a power loss): the walk followed the chunks instead.
    WalkUnfinishedHeader = 1u << 0,
    // The walk began inside a file (media data without its header): the
    // file's beginning lies elsewhere, so it is never whole on its own.
    WalkHeaderless = 1u << 1,
};

// Whether a file start detected inside the open file belongs to that file.
struct TClaim {
    enum Kinds : uint8_t {
        NotClaimed, // the structure does not cover these bytes: the start ends the file
        Claimed,    // the parsed structure covers them (a chunk chain parsed up to
                    // them, a stream whose counters go on without a break)
        CheckAhead, // covered only by a length field: trusted when ConfirmAt
                    // accepts the bytes found at CheckAt on the medium
    };
    Kinds Kind = NotClaimed;
    uint64_t CheckAt = 0; // CheckAhead: the file offset where the next header must be
};

// The bytes of the file fed so far, read back from where they were kept.
class TReadBack {
public:
    virtual ~TReadBack() = default;
    // Copies up to Size bytes from file offset Offset into Buffer; returns how
    // many (fewer past the end of what was kept, 0 when they cannot be read).
    virtual size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const = 0;
};

class TStructureWalker {
public:
    virtual ~TStructureWalker() = default;

    // The file's next bytes, directly after those fed before. Any size,
    // including 0. Once the answer is no longer Continues it stays the same,
    // and later calls change nothing.
    virtual TWalkResult Feed(const uint8_t* Data, size_t Size) = 0;

    // No more bytes will come (the medium or the run ended). Ended when the
    // bytes fed hold a complete file (ending at Offset), Broken at the number
    // of bytes fed when the file was cut short, Unknown when the family cannot
    // tell. After an earlier final answer, that answer again.
    virtual TWalkResult Finish() = 0;

    // A start of another file was detected in the bytes at file offset
    // Offset, which is exactly the number of bytes fed so far; Bytes are the
    // first Size bytes there (the sector). Does this file's structure claim
    // them? Never changes the walker's state.
    virtual TClaim Claim(uint64_t Offset, const uint8_t* Bytes, size_t Size) const = 0;

    // Reading ahead for a CheckAhead claim: Bytes are what the medium holds
    // from file offset Offset (the claim's CheckAt) on, as many as could be
    // read (possibly 0). True when they are what the structure says must
    // follow there. Never changes the walker's state.
    virtual bool ConfirmAt(uint64_t Offset, const uint8_t* Bytes, size_t Size) const = 0;

    // A copy in the same state: fed the same bytes, both answer the same.
    // Candidate continuations of a file are tried on a copy, so the walker
    // they are offered to stays as it was.
    virtual std::unique_ptr<TStructureWalker> Clone() const = 0;

    // The next Size bytes of the file could not be read (zeros stand in for
    // them). The walker does not judge them as structure: where it can go on
    // past them (payload skipped by a length, packets of a fixed size that
    // keep their phase) it does; where they hide a header it needs, it
    // answers Unknown. Same rules as Feed otherwise.
    virtual TWalkResult Skip(uint64_t Size) = 0;

    // The furthest file offset that the headers read so far declare to be
    // part of the file (the end of the outermost element whose size is
    // known); 0 when none is declared. A damaged file is not kept beyond it.
    virtual uint64_t DeclaredEnd() const { return 0; }

    // TWalkFlag bits that qualify the walk so far.
    virtual uint32_t Flags() const { return 0; }

    // Where the walker may read bytes it was fed before, for checks that
    // become possible only later (an index found after the data it
    // describes). Null: nowhere; such checks are then left out. The source
    // outlives the walker's use of it; a clone shares it.
    virtual void SetReadBack(const TReadBack* Source) { (void)Source; }
};

// A new walker for the family named (the catalogue's Structure key, matched
// without regard to case); nullptr for a name no walker has.
std::unique_ptr<TStructureWalker> MakeStructureWalker(std::string_view Name);

// The names MakeStructureWalker knows, in lower case.
std::vector<std::string> StructureWalkerNames();
