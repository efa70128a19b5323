// SPDX-License-Identifier: GPL-3.0-or-later
// RIFF (AVI, WAVE and the other RIFF forms): a RIFF header, then chunks that
// each fit in their parent, lists entered down to a fixed depth. An AVI goes on
// in "RIFF....AVIX" continuations (OpenDML) standing directly after it.
#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

class TRiffWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TRiffWalker>(*this); }
    TRiffWalker() : TPieceWalker(12) {}

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        depth_ = OpenDepth(At);
        if (depth_ == 0) {
            if (riffs_ == 0) {
                if (!Is4(b, "RIFF") || !Printable4(b + 8))
                    return Break(At);
                avi_ = Is4(b + 8, "AVI ");
            } else if (!IsContinuation(b, n)) {
                return End(At);
            }
            uint64_t end = 0;
            if (!ChunkEnd(At, b, &end) || Le32(b + 4) < 4)
                return Break(At);
            ++riffs_;
            stack_[depth_++] = end;
            return Expect(At + 12);
        }
        if (!Printable4(b))
            return Break(At);
        if (Is4(b, "LIST") && n < 12)
            return Need(12);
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
        const size_t d = OpenDepth(At);
        if (d == 0)
            return n >= 12 && IsContinuation(b, n) && Le32(b + 4) >= 4;
        if (n < 8 || !Printable4(b))
            return false;
        uint64_t end = 0;
        return ChunkEnd(At, b, &end) && end - (Le32(b + 4) & 1) <= stack_[d - 1];
    }

    bool CompleteAt(uint64_t At) const override { return riffs_ > 0 && OpenDepth(At) == 0; }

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

    uint64_t stack_[MaxDepth] = {}; // end of each open RIFF or list
    size_t depth_ = 0;
    uint32_t riffs_ = 0; // RIFF headers walked (the first and its continuations)
    bool avi_ = false;
};

} // namespace

std::unique_ptr<TStructureWalker> MakeRiffWalker() { return std::make_unique<TRiffWalker>(); }
