// SPDX-License-Identifier: GPL-3.0-or-later
#include "WalkHelpers.h"

#include <gtest/gtest.h>

// Feeds in order, so Piece must be nonzero: with Piece 0 the loop never advances on non-empty
// Bytes. The first answer other than Continues becomes the final one, and each later Feed and both
// Finish calls must repeat its state and offset.
TWalkOutcome Walk(const char* Family, const std::string& Bytes, size_t Piece)
{
    TWalkOutcome out;
    auto walker = MakeStructureWalker(Family);
    if (!walker) {
        ADD_FAILURE() << "no walker for " << Family;
        // Both results stay default-constructed, so the caller gets no answer from any walker.
        return out;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(Bytes.data());
    bool final = false;
    TWalkResult first;
    for (size_t fed = 0; fed < Bytes.size(); fed += Piece) {
        // The last piece takes whatever is left. For example, 1300 bytes in pieces of 512 go as
        // 512, 512 and 276.
        const size_t n = std::min(Piece, Bytes.size() - fed);
        out.Fed = walker->Feed(data + fed, n);
        // An end or a break cannot lie beyond the bytes fed so far, which is fed + n counting this
        // piece.
        if ((out.Fed.State == TWalkState::Ended || out.Fed.State == TWalkState::Broken) && out.Fed.Offset > fed + n)
            ADD_FAILURE() << Family << ": offset " << out.Fed.Offset << " past the " << fed + n << " bytes fed";
        // The loop stops at the first change, so one broken walk reports a single failure.
        if (final && (out.Fed.State != first.State || out.Fed.Offset != first.Offset)) {
            ADD_FAILURE() << Family << ": a final answer changed";
            break;
        }
        // Continues is the only open state, so Unknown also counts as final here.
        if (!final && out.Fed.State != TWalkState::Continues) {
            final = true;
            first = out.Fed;
        }
    }
    // On empty Bytes no Feed runs, Fed keeps its default, and only the checks on Finish apply.
    out.Finished = walker->Finish();
    if (final && (out.Finished.State != first.State || out.Finished.Offset != first.Offset))
        ADD_FAILURE() << Family << ": Finish changed the final answer of Feed";
    if (out.Finished.State == TWalkState::Continues)
        ADD_FAILURE() << Family << ": Finish left the answer open";
    // Finish must be repeatable: a second call gives the same state and offset.
    const TWalkResult again = walker->Finish();
    if (again.State != out.Finished.State || again.Offset != out.Finished.Offset)
        ADD_FAILURE() << Family << ": a second Finish answered differently";
    return out;
}

std::string StateName(TWalkState State)
{
    switch (State) {
    case TWalkState::Continues:
        return "Continues";
    case TWalkState::Ended:
        return "Ended";
    case TWalkState::Broken:
        return "Broken";
    case TWalkState::Unknown:
        return "Unknown";
    }
    // Reached only for a value outside the four named states.
    return "?";
}

bool FeedSectors(TStructureWalker& Walker, const std::string& Bytes, size_t From, size_t To)
{
    const auto* b = reinterpret_cast<const uint8_t*>(Bytes.data());
    TWalkResult r;
    // Feeding goes on after a final answer, and only the last Feed decides the result.
    for (size_t pos = From; pos < To; pos += 512)
        r = Walker.Feed(b + pos, std::min<size_t>(512, To - pos));
    return r.State == TWalkState::Continues;
}

std::string Zeros(size_t Size) { return std::string(Size, '\0'); }

std::string Junk(size_t Size, uint32_t Seed)
{
    std::string s(Size, '\0');
    // The multiplier is odd and 1 is added, so Seed 0 starts from 1 and not from zero, where the
    // xorshift steps would stay at zero. The same Seed always gives the same bytes.
    uint32_t x = Seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}
