// SPDX-License-Identifier: GPL-3.0-or-later
// RIFF (AVI, WAVE and the other RIFF forms): a RIFF header, then chunks that
// each fit in their parent, lists entered down to a fixed depth. An AVI goes on
// in "RIFF....AVIX" continuations (OpenDML) standing directly after it.
//
// A recording cut by a power loss keeps the sizes its muxer wrote first:
// GStreamer's avimux writes a RIFF size that covers only the headers and a
// movie list of size 4, ffmpeg writes 0xFFFFFFFF for both. Then the media
// chunks stand after the declared end, or past a size nothing can fill, and
// the walk follows them one by one as a chain (chunk names two digits and
// two letters, index and padding chunks) for as far as it goes: the
// recording was cut where the chain stops.
//
// The same chain walk reads headerless AVI media data (the "riff-chunks"
// family): what remains of an AVI whose header lies elsewhere. It counts as
// such after a few chunks; it ends marked after an idx1 index or at the end
// of an AVIX continuation, unmarked where the chain simply stops.
#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

// Chunks a chain must hold before it counts as AVI media data.
constexpr uint64_t MinChainChunks = 3;
// A chain chunk larger than this (1 GiB) is taken for bytes of something else.
constexpr uint32_t MaxChainChunk = uint32_t(1) << 30;
// The size a muxer writes where the real one is filled in at the end.
constexpr uint32_t PlaceholderSize = 0xFFFFFFFF;

bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A chunk of the movie data: a stream number and a kind (compressed or raw
// video, audio, palette change, text), or a stream's index chunk.
bool MediaChunkName(const uint8_t* b)
{
    if (Digit(b[0]) && Digit(b[1]))
        return (b[2] == 'd' && (b[3] == 'c' || b[3] == 'b')) || (b[2] == 'w' && b[3] == 'b') ||
            (b[2] == 'p' && b[3] == 'c') || (b[2] == 't' && b[3] == 'x');
    return b[0] == 'i' && b[1] == 'x' && Digit(b[2]) && Digit(b[3]);
}

enum class TChainChunk : uint8_t { None, Media, Junk, Index, Group, Continuation };

// What the 12 bytes b[0..n) at a place of the chain are (n >= 8).
TChainChunk ChainChunk(const uint8_t* b, size_t n)
{
    const uint32_t size = Le32(b + 4);
    if (Is4(b, "RIFF"))
        return n >= 12 && Is4(b + 8, "AVIX") && size >= 4 ? TChainChunk::Continuation : TChainChunk::None;
    if (Is4(b, "LIST"))
        return n >= 12 && (Is4(b + 8, "rec ") || Is4(b + 8, "movi")) && size >= 4 ? TChainChunk::Group
                                                                                     : TChainChunk::None;
    if (size > MaxChainChunk)
        return TChainChunk::None;
    if (MediaChunkName(b))
        return TChainChunk::Media;
    if (Is4(b, "JUNK"))
        return TChainChunk::Junk;
    if (Is4(b, "idx1"))
        return TChainChunk::Index;
    return TChainChunk::None;
}

class TRiffWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TRiffWalker>(*this); }
    // Headerless: the bytes are AVI media data without the RIFF header.
    explicit TRiffWalker(bool Headerless) : TPieceWalker(12), headerless_(Headerless), chain_(Headerless)
    {
        avi_ = Headerless;
    }

    uint64_t DeclaredEnd() const override { return declared_; }
    uint32_t Flags() const override
    {
        return (cut_ ? uint32_t(WalkUnfinishedHeader) : 0u) | (headerless_ ? uint32_t(WalkHeaderless) : 0u);
    }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        if (chain_)
            return ChainStep(At, b, n);
        depth_ = OpenDepth(At);
        if (depth_ == 0) {
            if (riffs_ == 0) {
                if (!Is4(b, "RIFF") || !Printable4(b + 8))
                    return Break(At);
                avi_ = Is4(b + 8, "AVI ");
            } else if (!IsContinuation(b, n)) {
                // Headers that never got their final sizes: the media
                // chunks stand right after what they declare.
                if (moviEmpty_ && riffs_ == 1 && !headerless_ && ChainChunk(b, n) != TChainChunk::None)
                    return StartCut(At, b, n);
                return End(At);
            }
            // (A RIFF size never filled in is walked as written: the movie
            // list inside shows the cut.)
            uint64_t end = 0;
            if (!ChunkEnd(At, b, &end) || Le32(b + 4) < 4)
                return Break(At);
            ++riffs_;
            Declare(end);
            stack_[depth_++] = end;
            return Expect(At + 12);
        }
        if (!Printable4(b))
            return Break(At);
        if (Is4(b, "LIST") && n < 12)
            return Need(12);
        if (avi_ && Is4(b, "LIST") && Is4(b + 8, "movi")) {
            if (Le32(b + 4) == PlaceholderSize)
                return StartCut(At, b, n);
            if (Le32(b + 4) == 4)
                moviEmpty_ = true;
        }
        uint64_t end = 0;
        if (!ChunkEnd(At, b, &end))
            return Break(At);
        const uint64_t parentEnd = stack_[depth_ - 1];
        if (end > parentEnd) {
            // A missing pad byte at the very end of the parent is tolerated.
            if (end - 1 != parentEnd || (Le32(b + 4) & 1) == 0)
                return Break(At);
            end = parentEnd;
        }
        if (Is4(b, "LIST")) {
            if (Le32(b + 4) < 4 || !Printable4(b + 8))
                return Break(At);
            if (depth_ < MaxDepth) {
                stack_[depth_++] = end;
                return Expect(At + 12);
            }
        }
        Expect(end);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        if (n < 8)
            return false;
        if (chain_)
            return ChainChunk(b, n) != TChainChunk::None;
        const size_t d = OpenDepth(At);
        if (d == 0)
            return n >= 12 && IsContinuation(b, n) && Le32(b + 4) >= 4;
        if (!Printable4(b))
            return false;
        uint64_t end = 0;
        return ChunkEnd(At, b, &end) && end - (Le32(b + 4) & 1) <= stack_[d - 1];
    }

    bool CompleteAt(uint64_t At) const override
    {
        if (chain_)
            return !cut_ && chains_ >= MinChainChunks;
        return riffs_ > 0 && OpenDepth(At) == 0;
    }

    // A RIFF ends where its size says; a chain of chunks without a header
    // only where an idx1 index ends it.
    bool MarkedAt(uint64_t At) const override { return !chain_ || (indexEnd_ != 0 && At == indexEnd_); }

private:
    static constexpr size_t MaxDepth = 16;

    // The end of the chunk whose header is at At, padded to an even size.
    static bool ChunkEnd(uint64_t At, const uint8_t* b, uint64_t* End)
    {
        const uint32_t size = Le32(b + 4);
        return Add(At, uint64_t(8) + size + (size & 1), *End);
    }

    bool IsContinuation(const uint8_t* b, size_t n) const
    {
        return avi_ && riffs_ > 0 && n >= 12 && Is4(b, "RIFF") && Is4(b + 8, "AVIX");
    }

    // How many levels are still open at At: the lists ending at or before it are closed.
    size_t OpenDepth(uint64_t At) const
    {
        size_t d = depth_;
        while (d > 0 && stack_[d - 1] <= At)
            --d;
        return d;
    }

    void Expect(uint64_t Next) { GoTo(Next, OpenDepth(Next) == 0 ? 12 : 8); }

    void Declare(uint64_t End)
    {
        if (End > declared_)
            declared_ = End;
    }

    // The headers kept their first sizes: from At on the chunks are
    // followed as a chain, and what was declared so far no longer counts.
    void StartCut(uint64_t At, const uint8_t* b, size_t n)
    {
        cut_ = true;
        chain_ = true;
        depth_ = 0;
        declared_ = At;
        ChainStep(At, b, n);
    }

    // One place of a chain of chunks: b[0..n) are its first 12 bytes.
    void ChainStep(uint64_t At, const uint8_t* b, size_t n)
    {
        const TChainChunk k = ChainChunk(b, n);
        const bool placeholder = Le32(b + 4) == PlaceholderSize;
        if (k == TChainChunk::Continuation && !placeholder && !cut_) {
            // A continuation with its size: walked as a RIFF, after which
            // only further continuations may follow.
            uint64_t end = 0;
            if (!ChunkEnd(At, b, &end))
                return StopChain(At);
            chain_ = false;
            ++riffs_;
            Declare(end);
            depth_ = 0;
            stack_[depth_++] = end;
            return Expect(At + 12);
        }
        // After an index, only a continuation may follow: the file ends there.
        if (indexEnd_ != 0 && At == indexEnd_ && !cut_ && k != TChainChunk::Continuation)
            return chains_ >= MinChainChunks ? End(At) : Break(0);
        if (k == TChainChunk::None)
            return StopChain(At);
        uint64_t next = 0;
        if (k == TChainChunk::Group || k == TChainChunk::Continuation)
            next = At + 12; // a list or continuation's chunks follow its header
        else if (!ChunkEnd(At, b, &next))
            return StopChain(At);
        ++chains_;
        if (k == TChainChunk::Index)
            indexEnd_ = next;
        Declare(next);
        GoTo(next, 12);
    }

    // The chain stops at At: a cut recording was cut there; headerless media
    // data ends there when it held enough chunks to be such.
    void StopChain(uint64_t At)
    {
        if (cut_)
            return Break(At);
        if (chains_ < MinChainChunks)
            return Break(0);
        EndUnmarked(At);
    }

    uint64_t stack_[MaxDepth] = {}; // end of each open RIFF or list
    size_t depth_ = 0;
    uint32_t riffs_ = 0; // RIFF headers walked (the first and its continuations)
    bool avi_ = false;
    bool headerless_;       // no RIFF header: the walk begins as a chain
    bool chain_;            // chunks are followed as a chain, without parents
    bool cut_ = false;      // the headers kept their first sizes
    bool moviEmpty_ = false; // the movie list was declared empty
    uint64_t chains_ = 0;   // chunks followed as a chain
    uint64_t indexEnd_ = 0; // the end of the idx1 index of a chain; 0: none
    uint64_t declared_ = 0;
};

} // namespace

std::unique_ptr<TStructureWalker> MakeRiffWalker() { return std::make_unique<TRiffWalker>(false); }
std::unique_ptr<TStructureWalker> MakeRiffChunksWalker() { return std::make_unique<TRiffWalker>(true); }
