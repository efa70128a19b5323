// SPDX-License-Identifier: GPL-3.0-or-later
// EBML files (Matroska, WebM): the EBML header element, then the Segment.
// Inside the Segment the top-level elements (Info, Tracks, Cluster, Cues ...)
// are walked one by one, and inside each Cluster its blocks. A Segment or
// Cluster of unknown size (all size bits set, as a live recording writes)
// ends where an element appears that cannot stand inside it: a Cluster at
// the next element of the Segment's level, the Segment at anything that is no
// Segment element, which is the end of the file when tracks and a cluster
// were seen. Only a Segment of known size marks its own end; one of unknown
// size merely stops.
//
// What a file may do without is taken only as far as it holds: a Void
// element after a Segment of known size, and in a Segment of unknown size
// the index and metadata elements after the clusters (Cues, Tags, Chapters,
// Attachments, Void, CRC-32). Should the bytes break or stop inside one, the
// file ends before it.
#include <bit>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

constexpr uint32_t IdEbml = 0x1A45DFA3;
constexpr uint32_t IdSegment = 0x18538067;
constexpr uint32_t IdCluster = 0x1F43B675;
constexpr uint32_t IdTracks = 0x1654AE6B;
constexpr uint32_t IdVoid = 0xEC;
constexpr uint32_t IdCrc = 0xBF;

bool SegmentChild(uint32_t id)
{
    switch (id) {
    case 0x114D9B74: // SeekHead
    case 0x1549A966: // Info
    case IdTracks:
    case IdCluster:
    case 0x1C53BB6B: // Cues
    case 0x1941A469: // Attachments
    case 0x1043A770: // Chapters
    case 0x1254C367: // Tags
    case IdVoid:
    case IdCrc:
        return true;
    }
    return false;
}

bool ClusterChild(uint32_t id)
{
    switch (id) {
    case 0xE7:   // Timestamp
    case 0x5854: // SilentTracks
    case 0xA7:   // Position
    case 0xAB:   // PrevSize
    case 0xA3:   // SimpleBlock
    case 0xA0:   // BlockGroup
    case 0xAF:   // EncryptedBlock
    case IdVoid:
    case IdCrc:
        return true;
    }
    return false;
}

struct THeader {
    uint32_t Id = 0;
    uint64_t Size = 0;
    bool SizeUnknown = false;
    size_t Length = 0; // bytes of ID and size together
};

constexpr size_t NotAHeader = ~size_t(0);

// Reads an element header from b[0..n): 0 when whole (filled in), the number
// of bytes it needs when n is short of it, NotAHeader when no header starts
// so.
size_t ReadHeader(const uint8_t* b, size_t n, THeader& h)
{
    if (n < 1)
        return 1;
    const size_t idLength = 1 + static_cast<size_t>(std::countl_zero(b[0]));
    if (b[0] == 0 || idLength > 4)
        return NotAHeader;
    if (n < idLength + 1)
        return idLength + 1;
    const uint8_t first = b[idLength];
    const size_t sizeLength = 1 + static_cast<size_t>(std::countl_zero(first));
    if (first == 0)
        return NotAHeader;
    if (n < idLength + sizeLength)
        return idLength + sizeLength;
    h.Id = 0;
    for (size_t i = 0; i < idLength; ++i)
        h.Id = h.Id << 8 | b[i];
    const uint8_t mask = static_cast<uint8_t>(0xFF >> sizeLength);
    uint64_t size = first & mask;
    bool allOnes = (first & mask) == mask;
    for (size_t i = 1; i < sizeLength; ++i) {
        size = size << 8 | b[idLength + i];
        allOnes = allOnes && b[idLength + i] == 0xFF;
    }
    h.Size = size;
    h.SizeUnknown = allOnes;
    h.Length = idLength + sizeLength;
    return 0;
}

class TEbmlWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TEbmlWalker>(*this); }
    TEbmlWalker() : TPieceWalker(1) {}

    uint64_t DeclaredEnd() const override
    {
        return segment_ && stack_[0].Known ? stack_[0].End : TPieceWalker::DeclaredEnd();
    }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        THeader h;
        const size_t need = ReadHeader(b, n, h);
        if (need != 0 && need != NotAHeader)
            return Need(need);
        if (segment_ && OpenDepth(At) == 0) {
            // After the Segment: only padding may still follow.
            uint64_t end = 0;
            if (need == 0 && h.Id == IdVoid && !h.SizeUnknown && h.Size <= (uint64_t(1) << 32) &&
                Add(At, h.Length + h.Size, end)) {
                OptionalFrom(At);
                return GoTo(end, 1);
            }
            return End(At);
        }
        const TStep step = Decide(At, need == 0 ? &h : nullptr);
        switch (step.Kind) {
        case TStep::Finished:
            return MarkedAt(At) ? End(At) : EndUnmarked(At);
        case TStep::Bad:
            return Break(At);
        case TStep::Enter:
        case TStep::Skip:
            break;
        }
        depth_ = step.Depth;
        if (depth_ == 1 && !stack_[0].Known) {
            // In a Segment of unknown size, after the clusters.
            if (Whole() && h.Id != IdCluster && h.Id != IdTracks && h.Id != 0x1549A966 && h.Id != 0x114D9B74)
                OptionalFrom(At);
            else
                Required();
        }
        const uint64_t payload = At + h.Length;
        if (h.Id == IdEbml)
            header_ = true;
        else if (h.Id == IdTracks)
            tracks_ = true;
        else if (h.Id == IdCluster)
            cluster_ = true;
        if (step.Kind == TStep::Enter) {
            if (h.Id == IdSegment)
                segment_ = true;
            stack_[depth_++] = {h.Id == IdSegment ? Segment : Cluster, step.End, !h.SizeUnknown};
            return Expect(payload);
        }
        Expect(step.End);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        THeader h;
        if (OpenDepth(At) == 0 && segment_)
            return false;
        if (ReadHeader(b, n, h) != 0)
            return false;
        const TStep step = Decide(At, &h);
        return step.Kind == TStep::Enter || step.Kind == TStep::Skip;
    }

    bool CompleteAt(uint64_t At) const override
    {
        if (!segment_)
            return false;
        const size_t d = OpenDepth(At);
        return d == 0 || (!stack_[0].Known && Whole());
    }

    bool MarkedAt(uint64_t) const override { return segment_ && stack_[0].Known; }

private:
    enum TKind : uint8_t { Segment, Cluster };
    struct TLevel {
        TKind Kind;
        uint64_t End; // meaningful when Known
        bool Known;
    };
    struct TStep {
        enum Kinds { Enter, Skip, Finished, Bad } Kind;
        size_t Depth = 0; // the level the element stands in
        uint64_t End = 0; // the element's end (known size) or UINT64_MAX
    };

    bool Whole() const { return tracks_ && cluster_; }

    // Levels still open at At: a level of known size closes at its end, and
    // everything inside it with it.
    size_t OpenDepth(uint64_t At) const
    {
        for (size_t i = 0; i < depth_; ++i)
            if (stack_[i].Known && stack_[i].End <= At)
                return i;
        return depth_;
    }

    // Where the element h (nullptr: bytes that are no element header) at At
    // stands, or how the file ends there.
    TStep Decide(uint64_t At, const THeader* h) const
    {
        size_t d = OpenDepth(At);
        if (d == 0) {
            if (!h || segment_)
                return {segment_ ? TStep::Finished : TStep::Bad};
            const bool fits = header_ ? h->Id == IdSegment || h->Id == IdVoid : h->Id == IdEbml;
            if (!fits || (h->SizeUnknown && h->Id != IdSegment))
                return {TStep::Bad};
            return Place(At, *h, 0, h->Id == IdSegment);
        }
        for (;;) {
            const TLevel& level = stack_[d - 1];
            const bool belongs = h && (level.Kind == Segment ? SegmentChild(h->Id) : ClusterChild(h->Id));
            if (belongs)
                return Place(At, *h, d, level.Kind == Segment && h->Id == IdCluster);
            if (level.Known)
                return {TStep::Bad};
            // A level of unknown size ends at the first element that cannot stand in it.
            if (level.Kind == Cluster) {
                --d;
                continue;
            }
            return {Whole() ? TStep::Finished : TStep::Bad};
        }
    }

    // The element h at At inside the first d levels: entered (a Segment or
    // Cluster) or skipped whole, when it fits in them.
    TStep Place(uint64_t At, const THeader& h, size_t d, bool enter) const
    {
        if (h.SizeUnknown) {
            if (!enter)
                return {TStep::Bad};
            return {TStep::Enter, d, UINT64_MAX};
        }
        uint64_t end = 0;
        if (h.Size > SaneSize || !Add(At, h.Length + h.Size, end))
            return {TStep::Bad};
        // Inside levels of unknown size only the sizes real files use pass.
        if (d > 0 && !stack_[d - 1].Known && h.Id != IdCluster && h.Size > (uint64_t(1) << 32))
            return {TStep::Bad};
        for (size_t i = 0; i < d; ++i)
            if (stack_[i].Known && end > stack_[i].End)
                return {TStep::Bad};
        return {enter ? TStep::Enter : TStep::Skip, d, end};
    }

    void Expect(uint64_t Next) { GoTo(Next, 1); }

    TLevel stack_[2] = {};
    size_t depth_ = 0;
    bool header_ = false;
    bool segment_ = false;
    bool tracks_ = false;
    bool cluster_ = false;
};

} // namespace

std::unique_ptr<TStructureWalker> MakeEbmlWalker() { return std::make_unique<TEbmlWalker>(); }
