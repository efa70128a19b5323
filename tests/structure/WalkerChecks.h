// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks that hold for every walker family, shared by the test programs.
#include <cstdint>
#include <string>

#include "structure/Walker.h"

// The bytes fed, as the run keeps them: what a walker reads back.
class TBytesReadBack : public TReadBack {
public:
    explicit TBytesReadBack(const std::string& Bytes) : bytes_(Bytes) {}
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const override;

private:
    const std::string& bytes_;
};

// A copy taken after Before bytes (fed in sectors) and the walker it was
// taken from, each fed the same remaining bytes (then Tail), answer the same
// in every respect (claims on the way, the final answer and when it came,
// the declared end, the flags), and both answer as a new walker fed all the
// bytes does: feeding the copy changed nothing in the original. Walkers read
// back from Bytes + Tail.
void ExpectCopyWalksAsTheOriginal(const std::string& Family, const std::string& Bytes, size_t Before,
                                  const std::string& Tail);

// Whether the walker of Family, fed Own up to sector offset At, takes the
// bytes Next (the medium from At on) for its own, as a run asks: a claim on
// the first sector there, and for a claim to check ahead, ConfirmAt on the
// bytes of Next where it points (inside Next, or the end of the medium).
bool ClaimsContinuation(const std::string& Family, const std::string& Own, size_t At, const std::string& Next);
