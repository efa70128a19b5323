// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to one container walker (CORVALEN_WALKER names the
// family) in pieces of varying size, asking for claims and read-ahead checks
// on the way; some pieces are passed as unreadable (Skip) instead, and at one
// point the walk goes on in a copy of the walker. The walker reads back the
// bytes fed before from a copy of its own. It must never read outside what it
// is given, and its answers must keep the contract: an offset never past the
// bytes fed, a final answer that never changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "structure/Walker.h"

namespace {

// The bytes fed so far, as a run keeps them.
class TKept : public TReadBack {
public:
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const override
    {
        if (Offset >= bytes.size())
            return 0;
        const size_t n = Size < bytes.size() - Offset ? Size : static_cast<size_t>(bytes.size() - Offset);
        std::memcpy(Buffer, bytes.data() + Offset, n);
        return n;
    }
    std::vector<uint8_t> bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // The first bytes choose the piece sizes, which pieces are unreadable
    // (none when 0) and after which piece the walk goes on in a copy.
    const size_t step = 1 + (static_cast<size_t>(data[0]) << 2 | (data[1] & 3));
    const unsigned skipEvery = data[2];
    const unsigned copyAfter = data[3];
    data += 4;
    size -= 4;
    auto walker = MakeStructureWalker(CORVALEN_WALKER);
    if (!walker)
        std::abort();
    TKept kept;
    walker->SetReadBack(&kept);
    size_t fed = 0;
    unsigned piece = 0;
    TWalkResult first;
    bool final = false;
    while (fed < size) {
        const size_t n = step < size - fed ? step : size - fed;
        ++piece;
        if (piece == copyAfter) {
            auto copy = walker->Clone();
            if (!copy)
                std::abort();
            walker = std::move(copy);
        }
        TWalkResult r;
        if (skipEvery != 0 && piece % skipEvery == 0) {
            // Unreadable: zeros stand in for the bytes kept.
            kept.bytes.insert(kept.bytes.end(), n, 0);
            r = walker->Skip(n);
        } else {
            // Each piece is a copy of its own, so reading past it is caught.
            uint8_t* bytes = new uint8_t[n];
            for (size_t i = 0; i < n; ++i)
                bytes[i] = data[fed + i];
            const TClaim claim = walker->Claim(fed, bytes, n);
            if (claim.Kind == TClaim::CheckAhead) {
                if (claim.CheckAt <= fed)
                    std::abort();
                walker->ConfirmAt(claim.CheckAt, bytes, n);
            }
            kept.bytes.insert(kept.bytes.end(), bytes, bytes + n);
            r = walker->Feed(bytes, n);
            delete[] bytes;
        }
        fed += n;
        if ((r.State == TWalkState::Ended || r.State == TWalkState::Broken) && r.Offset > fed)
            std::abort();
        if (final && (r.State != first.State || r.Offset != first.Offset))
            std::abort();
        if (r.State != TWalkState::Continues && !final) {
            final = true;
            first = r;
        }
    }
    const TWalkResult end = walker->Finish();
    if (end.State == TWalkState::Continues)
        std::abort();
    if ((end.State == TWalkState::Ended || end.State == TWalkState::Broken) && end.Offset > fed)
        std::abort();
    if (final && (end.State != first.State || end.Offset != first.Offset))
        std::abort();
    return 0;
}
