// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Feeding a walker the way a run does, and the answers it gives on the way.
#include <cstdint>
#include <string>

#include "structure/Walker.h"

struct TWalkOutcome {
    TWalkResult Fed;      // the answer of the last Feed
    TWalkResult Finished; // the answer of Finish after it
};

// Feeds Bytes to a new walker of Family in pieces of Piece bytes, then
// finishes. Fails the running test when the walker breaks its contract on
// the way (no walker, an answer that changes once final, an offset past the
// bytes fed).
TWalkOutcome Walk(const char* Family, const std::string& Bytes, size_t Piece);

std::string StateName(TWalkState State);

// Feeds Bytes[From, To) to the walker in sectors of 512 bytes; whether the
// walk still goes on after them.
bool FeedSectors(TStructureWalker& Walker, const std::string& Bytes, size_t From, size_t To);

// Bytes that stand after a file on a medium: zeros, or a fixed pseudo-random run.
std::string Zeros(size_t Size);
std::string Junk(size_t Size, uint32_t Seed);
