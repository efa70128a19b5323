// SPDX-License-Identifier: GPL-3.0-or-later
// Raw DV (a .dv file of DIF frames): frames of a fixed size, 120000 bytes for
// 525/60 and 144000 for 625/50 as the first frame's header block says. Each
// frame is 10 or 12 DIF sequences of 12000 bytes, and each sequence begins
// with a header block followed by a subcode block, both numbered with the
// sequence. The file ends where the next frame does not begin so: the frames
// merely stop, nothing marks the end. Unread bytes are passed over: the
// frames go on at the next sequence boundary after them.
#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

constexpr uint64_t Sequence = 12000; // 150 DIF blocks of 80 bytes
constexpr size_t Look = 83;          // the header block and the subcode block's ID

// Whether b begins DIF sequence number Seq: a header block, then a subcode block.
bool SequenceStart(const uint8_t* b, unsigned Seq)
{
    return (b[0] & 0xE0) == 0x00 && (b[1] >> 4) == Seq && b[2] == 0 && (b[80] & 0xE0) == 0x20 &&
        (b[81] >> 4) == Seq && b[82] == 0;
}

bool Pal(const uint8_t* b) { return (b[3] & 0x80) != 0; }

class TDvWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TDvWalker>(*this); }
    TDvWalker() : TPieceWalker(Look) {}

    // The end of the frame in progress.
    uint64_t DeclaredEnd() const override { return frames_ > 0 ? frameAt_ + sequences_ * Sequence : 0; }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t) override
    {
        if (seq_ == 0) {
            if (!FrameStart(b))
                return frames_ > 0 ? EndUnmarked(At) : Break(At);
            if (frames_ == 0)
                sequences_ = Pal(b) ? 12 : 10;
            ++frames_;
            frameAt_ = At;
        } else if (!SequenceStart(b, seq_)) {
            return Break(At);
        }
        seq_ = (seq_ + 1) % sequences_;
        uint64_t next = 0;
        if (!Add(At, Sequence, next))
            return Break(At);
        GoTo(next, Look);
    }

    bool FitsAt(uint64_t, const uint8_t* b, size_t n) const override
    {
        return n >= Look && (seq_ == 0 ? frames_ > 0 && FrameStart(b) : SequenceStart(b, seq_));
    }

    bool CompleteAt(uint64_t) const override { return frames_ > 0 && seq_ == 0; }
    bool MarkedAt(uint64_t) const override { return false; }

    void PassUnread(uint64_t Boundary, uint64_t GapEnd) override
    {
        if (frames_ == 0)
            return;
        // Sequences keep their size: the first boundary at or after the gap.
        const uint64_t skipped = (GapEnd - Boundary + Sequence - 1) / Sequence;
        uint64_t next = 0;
        if (!Add(Boundary, skipped * Sequence, next))
            return;
        const uint64_t passed = seq_ + skipped;
        // (At a frame's first sequence, that frame has not begun yet.)
        frameAt_ = (seq_ == 0 ? Boundary : frameAt_) + passed / sequences_ * sequences_ * Sequence;
        seq_ = static_cast<unsigned>(passed % sequences_);
        GoTo(next, Look);
    }

private:
    bool FrameStart(const uint8_t* b) const
    {
        if (!SequenceStart(b, 0) || (b[3] & 0x40) != 0)
            return false;
        return frames_ == 0 || (Pal(b) ? 12u : 10u) == sequences_;
    }

    uint64_t frames_ = 0;
    unsigned sequences_ = 10; // per frame: 10 for 525/60, 12 for 625/50
    unsigned seq_ = 0;        // the sequence whose start comes next
    uint64_t frameAt_ = 0;    // where the frame in progress began
};

} // namespace

std::unique_ptr<TStructureWalker> MakeDvWalker() { return std::make_unique<TDvWalker>(); }
