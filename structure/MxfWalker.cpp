// SPDX-License-Identifier: GPL-3.0-or-later
// MXF: a chain of KLV triplets (16-byte key, BER length, value) from the
// header partition through body partitions to the footer partition, usually
// closed by a random index pack. Each partition pack states its own offset
// and the previous partition's, which must match where they were found. The
// file ends after the random index pack, or, without one, at the first bytes
// after the footer partition that are no KLV triplet.
#include <algorithm>

#include "structure/Families.h"
#include "structure/PieceWalker.h"

namespace {

using namespace walk;

constexpr size_t Key = 16;
constexpr size_t ShortHeader = Key + 1;
constexpr size_t PartitionFields = 32; // versions, KAG size, this, previous, footer

const uint8_t KeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
const uint8_t PackPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};

// The partition kind of a partition pack key: 2 header, 3 body, 4 footer; 0 for any other key.
unsigned PartitionKind(const uint8_t* k)
{
    if (std::memcmp(k, PackPrefix, sizeof PackPrefix) != 0 || k[13] < 2 || k[13] > 4 || k[14] < 1 || k[14] > 4 ||
        k[15] != 0)
        return 0;
    return k[13];
}

bool RandomIndexPack(const uint8_t* k)
{
    return std::memcmp(k, PackPrefix, sizeof PackPrefix) == 0 && k[13] == 0x11 && k[14] == 0x01 && k[15] == 0;
}

struct TKlv {
    size_t HeaderLength = 0; // key and length field
    uint64_t Length = 0;
};

// Reads a KLV header from b[0..n): 0 when whole, the bytes it needs when n is
// short, NotKlv when these bytes are no KLV header.
constexpr size_t NotKlv = ~size_t(0);
size_t ReadKlv(const uint8_t* b, size_t n, TKlv& klv)
{
    if (n < ShortHeader)
        return ShortHeader;
    if (std::memcmp(b, KeyPrefix, sizeof KeyPrefix) != 0)
        return NotKlv;
    const uint8_t first = b[Key];
    if (first < 0x80) {
        klv = {ShortHeader, first};
        return 0;
    }
    const size_t count = first & 0x7F;
    if (count == 0 || count > 8)
        return NotKlv;
    if (n < ShortHeader + count)
        return ShortHeader + count;
    uint64_t length = 0;
    for (size_t i = 0; i < count; ++i)
        length = length << 8 | b[ShortHeader + i];
    if (length > SaneSize)
        return NotKlv;
    klv = {ShortHeader + count, length};
    return 0;
}

class TMxfWalker final : public TPieceWalker {
public:
    std::unique_ptr<TStructureWalker> Clone() const override { return std::make_unique<TMxfWalker>(*this); }
    TMxfWalker() : TPieceWalker(ShortHeader) {}

    // The end of the triplet in progress, or the footer partition's offset
    // as a partition pack states it when that lies further.
    uint64_t DeclaredEnd() const override { return std::max(footerAt_, TPieceWalker::DeclaredEnd()); }

protected:
    void OnBytes(uint64_t At, const uint8_t* b, size_t n) override
    {
        if (n == 0) // after the random index pack
            return End(At);
        TKlv klv;
        const size_t need = ReadKlv(b, n, klv);
        uint64_t end = 0;
        if (need == NotKlv || (need == 0 && !Add(At, klv.HeaderLength + klv.Length, end)))
            return footer_ ? End(At) : Break(At);
        if (need != 0)
            return Need(need);
        const unsigned kind = PartitionKind(b);
        if (partitions_ == 0 && kind != 2)
            return Break(At);
        if (kind != 0) {
            if (footer_)
                return End(At); // a partition after the footer begins another file
            if (klv.Length < PartitionFields)
                return Break(At);
            if (n < klv.HeaderLength + PartitionFields)
                return Need(klv.HeaderLength + PartitionFields);
            const uint8_t* p = b + klv.HeaderLength;
            const uint64_t self = Be64(p + 8), previous = Be64(p + 16), footer = Be64(p + 24);
            if (self != At || previous != lastPartition_ || (footerAt_ != 0 && At > footerAt_))
                return Break(At);
            if (kind == 4) {
                if (footerAt_ != 0 && footerAt_ != At)
                    return Break(At);
                footer_ = true;
            } else if (footer != 0 && footerAt_ == 0) {
                if (footer <= At)
                    return Break(At);
                footerAt_ = footer;
            }
            ++partitions_;
            lastPartition_ = At;
        } else if (RandomIndexPack(b)) {
            if (!footer_)
                return Break(At);
            index_ = true;
            return GoTo(end, 0);
        }
        GoTo(end, ShortHeader);
    }

    bool FitsAt(uint64_t At, const uint8_t* b, size_t n) const override
    {
        TKlv klv;
        if (index_ || ReadKlv(b, n, klv) != 0)
            return false;
        if (PartitionKind(b) != 0)
            return !footer_ && (footerAt_ == 0 || At <= footerAt_);
        return !RandomIndexPack(b) || footer_;
    }

    bool CompleteAt(uint64_t) const override { return footer_; }

private:
    uint64_t partitions_ = 0;
    uint64_t lastPartition_ = 0; // offset of the last partition pack
    uint64_t footerAt_ = 0;      // the footer's offset as the header states it; 0 when not stated
    bool footer_ = false;        // the footer partition was walked
    bool index_ = false;         // the random index pack was walked: nothing follows
};

} // namespace

std::unique_ptr<TStructureWalker> MakeMxfWalker() { return std::make_unique<TMxfWalker>(); }
