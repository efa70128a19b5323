// SPDX-License-Identifier: GPL-3.0-or-later
// FLV: the file header, then tags (audio, video, script data), each followed
// by a PreviousTagSize field that must repeat the tag's size. The chain has
// no stated end: it ends where the next bytes are no tag. When the first tag
// is the onMetaData script with a "filesize", the chain must reach exactly
// that size; stopping short of it is damage, not the end. Only that size
// marks the file's end; without it the chain merely stops.
#include <algorithm>
#include <cmath>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

constexpr size_t FileHeader = 9;
constexpr size_t TagHeader = 11;
constexpr size_t TagSizeField = 4;

bool PlausibleTag(const uint8_t* b)
{
    const uint8_t type = b[0] & 0x1F;
    return (b[0] & 0xC0) == 0 && (type == 8 || type == 9 || type == 18) && b[8] == 0 && b[9] == 0 && b[10] == 0;
}

// The "filesize" number of an onMetaData script, 0 when it has none.
uint64_t StatedSize(const uint8_t* b, size_t n)
{
    static const uint8_t Key[] = {0x00, 0x08, 'f', 'i', 'l', 'e', 's', 'i', 'z', 'e', 0x00};
    for (size_t i = 0; i + sizeof Key + 8 <= n; ++i) {
        if (std::memcmp(b + i, Key, sizeof Key) != 0)
            continue;
        const uint64_t bits = Be64(b + i + sizeof Key);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value) || value < 1 || value > static_cast<double>(SaneSize) || value != std::floor(value))
            return 0;
        return static_cast<uint64_t>(value);
    }
    return 0;
}

class TFlvWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TFlvWalker>(*this); }
    TFlvWalker() : TPieceWalker(FileHeader) {}

    uint64_t DeclaredEnd() const override { return std::max(stated_, TPieceWalker::DeclaredEnd()); }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        switch (next_) {
        case Header: {
            const uint32_t length = Be32(b + 5);
            if (b[0] != 'F' || b[1] != 'L' || b[2] != 'V' || length < FileHeader || length > BufCap)
                return Break(At);
            next_ = SizeField;
            tagSize_ = 0;
            return GoTo(length, TagSizeField);
        }
        case SizeField:
            if (Be32(b) != tagSize_)
                return Break(At);
            next_ = Tag;
            return GoTo(At + TagSizeField, stated_ != 0 && At + TagSizeField == stated_ ? 0 : TagHeader);
        case Tag:
            break;
        }
        if (n == 0) // the size stated in the metadata is reached
            return End(At);
        if (!PlausibleTag(b) || (stated_ != 0 && At > stated_)) {
            if (!CompleteAt(At))
                return Break(At);
            return MarkedAt(At) ? End(At) : EndUnmarked(At);
        }
        const uint32_t data = Be24(b + 1);
        if (tags_ == 0 && (b[0] & 0x1F) == 18 && n == TagHeader && data > 0 && TagHeader + data <= BufCap)
            return Need(TagHeader + data); // read the metadata whole
        if (tags_ == 0 && n > TagHeader)
            stated_ = StatedSize(b + TagHeader, n - TagHeader);
        if (stated_ != 0 && (stated_ <= At || stated_ - At < TagHeader + data + TagSizeField))
            stated_ = 0; // a size the file has already passed is not this file's
        ++tags_;
        tagSize_ = TagHeader + data;
        next_ = SizeField;
        GoTo(At + TagHeader + data, TagSizeField);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        if (next_ == SizeField)
            return n >= TagSizeField && Be32(b) == tagSize_;
        return next_ == Tag && n >= TagHeader && PlausibleTag(b) && (stated_ == 0 || At < stated_);
    }

    bool CompleteAt(uint64_t At) const override
    {
        return next_ == Tag && tags_ > 0 && (stated_ == 0 || At == stated_);
    }

    bool MarkedAt(uint64_t At) const override { return stated_ != 0 && At == stated_; }

private:
    enum TNext : uint8_t { Header, SizeField, Tag };

    TNext next_ = Header;
    uint64_t tags_ = 0;
    uint32_t tagSize_ = 0;
    uint64_t stated_ = 0; // the metadata's file size; 0 when not stated
};

} // namespace

std::unique_ptr<TStructureWalker> MakeFlvWalker() { return std::make_unique<TFlvWalker>(); }
