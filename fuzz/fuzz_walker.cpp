// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to one container walker (CORVALEN_WALKER names the
// family) in pieces of varying size, asking for claims and read-ahead checks
// on the way. The walker must never read outside what it is given, and its
// answers must keep the contract: an offset never past the bytes fed, a final
// answer that never changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "structure/Walker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the piece sizes; the rest is the file.
    const size_t step = 1 + (static_cast<size_t>(data[0]) << 2 | (data[1] & 3));
    data += 2;
    size -= 2;
    auto walker = MakeStructureWalker(CORVALEN_WALKER);
    if (!walker)
        std::abort();
    size_t fed = 0;
    TWalkResult first;
    bool final = false;
    while (fed < size) {
        const size_t n = step < size - fed ? step : size - fed;
        // Each piece is a copy of its own, so reading past it is caught.
        uint8_t* piece = new uint8_t[n];
        for (size_t i = 0; i < n; ++i)
            piece[i] = data[fed + i];
        const TClaim claim = walker->Claim(fed, piece, n);
        if (claim.Kind == TClaim::CheckAhead) {
            if (claim.CheckAt <= fed)
                std::abort();
            walker->ConfirmAt(claim.CheckAt, piece, n);
        }
        const TWalkResult r = walker->Feed(piece, n);
        delete[] piece;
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
