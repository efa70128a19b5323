// SPDX-License-Identifier: GPL-3.0-or-later
#include "WalkerChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Copies at most Size bytes, cut off at the end of the kept bytes. With 1000 bytes kept, Offset
// 900 and Size 512 give 100. An Offset at or past the end gives 0.
size_t TBytesReadBack::ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const
{
    if (Offset >= bytes_.size())
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(Size, bytes_.size() - Offset));
    std::memcpy(Buffer, bytes_.data() + Offset, n);
    return n;
}

namespace {

// Everything a walker answers over the bytes from At on, in sectors.
struct TTrace {
    // One entry per sector offered, including the sector whose Feed gave the final answer.
    std::vector<std::pair<int, uint64_t>> Claims; // kind and where to check, per sector
    TWalkResult Final;
    // Stays 0 when every Feed answered Continues.
    uint64_t AnsweredAt = 0; // bytes fed when the final answer came (0: Finish gave it)
    uint64_t Declared = 0;
    uint32_t Flags = 0;
};

// Each sector is offered to Claim before Feed gets the same bytes. Feeding stops at the first
// final answer, and DeclaredEnd and Flags are read after Finish.
TTrace Rest(TStructureWalker& w, const std::string& all, size_t at)
{
    TTrace t;
    const auto* b = reinterpret_cast<const uint8_t*>(all.data());
    for (size_t pos = at; pos < all.size(); pos += 512) {
        const size_t n = std::min<size_t>(512, all.size() - pos);
        const TClaim c = w.Claim(pos, b + pos, n);
        t.Claims.emplace_back(c.Kind, c.CheckAt);
        const TWalkResult r = w.Feed(b + pos, n);
        if (r.State != TWalkState::Continues) {
            t.AnsweredAt = pos + n;
            break;
        }
    }
    t.Final = w.Finish();
    t.Declared = w.DeclaredEnd();
    t.Flags = w.Flags();
    return t;
}

// Each field is checked on its own with EXPECT, so every difference is reported and not just the
// first.
void ExpectSame(const TTrace& a, const TTrace& b, const char* what)
{
    EXPECT_EQ(a.Claims, b.Claims) << what << ": claims differ";
    EXPECT_EQ(int(a.Final.State), int(b.Final.State)) << what;
    EXPECT_EQ(a.Final.Offset, b.Final.Offset) << what;
    EXPECT_EQ(a.Final.Marked, b.Final.Marked) << what;
    EXPECT_EQ(a.AnsweredAt, b.AnsweredAt) << what;
    EXPECT_EQ(a.Declared, b.Declared) << what;
    EXPECT_EQ(a.Flags, b.Flags) << what;
}

} // namespace

void ExpectCopyWalksAsTheOriginal(const std::string& Family, const std::string& Bytes, size_t Before,
                                  const std::string& Tail)
{
    const std::string all = Bytes + Tail;
    // source holds a reference to all, which is declared before it and outlives both walkers that
    // read through it.
    const TBytesReadBack source(all);
    auto original = MakeStructureWalker(Family);
    auto fresh = MakeStructureWalker(Family);
    ASSERT_TRUE(original && fresh) << Family;
    original->SetReadBack(&source);
    fresh->SetReadBack(&source);
    // Clipped to the file and rounded down to a whole sector, so every Feed below gets a full 512
    // bytes. For example, Before 1300 becomes 1024, and Before 1000 on 700 bytes becomes 512.
    Before = std::min(Before, Bytes.size()) / 512 * 512;
    const auto* b = reinterpret_cast<const uint8_t*>(all.data());
    for (size_t pos = 0; pos < Before; pos += 512) {
        original->Feed(b + pos, 512);
        fresh->Feed(b + pos, 512);
    }
    // The copy is walked before the original. Any state the two share would then show as a
    // difference between the original's trace and the trace of the walker never copied.
    auto copy = original->Clone();
    ASSERT_TRUE(copy);
    const TTrace byCopy = Rest(*copy, all, Before);
    const TTrace byOriginal = Rest(*original, all, Before);
    const TTrace byFresh = Rest(*fresh, all, Before);
    ExpectSame(byCopy, byOriginal, "the copy and the original");
    ExpectSame(byOriginal, byFresh, "the original after its copy was fed, and a walker never copied");
}

bool ClaimsContinuation(const std::string& Family, const std::string& Own, size_t At, const std::string& Next)
{
    auto w = MakeStructureWalker(Family);
    // Offsets from At on in medium address Next, and read-back sees the same bytes.
    const std::string medium = Own.substr(0, At) + Next;
    const TBytesReadBack source(medium);
    w->SetReadBack(&source);
    const auto* b = reinterpret_cast<const uint8_t*>(medium.data());
    for (size_t pos = 0; pos < At; pos += 512)
        if (w->Feed(b + pos, std::min<size_t>(512, At - pos)).State != TWalkState::Continues) {
            ADD_FAILURE() << Family << ": the walk ended before " << At;
            return false;
        }
    const TClaim c = w->Claim(At, b + At, std::min<size_t>(512, medium.size() - At));
    // Only Claimed counts as taken. Any kind other than CheckAhead and Claimed counts as refused.
    if (c.Kind != TClaim::CheckAhead)
        return c.Kind == TClaim::Claimed;
    // The point to check must lie past the claimed sector.
    if (c.CheckAt <= At) {
        ADD_FAILURE() << Family << ": a check behind the claim";
        return false;
    }
    // A point at or past the end of the medium is confirmed with no bytes at all.
    if (c.CheckAt >= medium.size())
        return w->ConfirmAt(c.CheckAt, nullptr, 0);
    // Otherwise up to 1024 bytes from the check point are offered, fewer near the end of the
    // medium.
    return w->ConfirmAt(c.CheckAt, b + c.CheckAt, std::min<size_t>(1024, medium.size() - c.CheckAt));
}
