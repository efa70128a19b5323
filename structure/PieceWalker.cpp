// SPDX-License-Identifier: GPL-3.0-or-later
#include "structure/PieceWalker.h"

TWalkResult TPieceWalker::Feed(const uint8_t* Data, size_t Size)
{
    while (result_.State == TWalkState::Continues) {
        if (skip_ > 0) {
            if (Size == 0)
                break;
            const size_t k = skip_ < Size ? static_cast<size_t>(skip_) : Size;
            skip_ -= k;
            pos_ += k;
            Data += k;
            Size -= k;
            continue;
        }
        if (have_ < want_) {
            if (Size == 0)
                break;
            const size_t k = want_ - have_ < Size ? want_ - have_ : Size;
            std::memcpy(buf_ + have_, Data, k);
            have_ += k;
            pos_ += k;
            Data += k;
            Size -= k;
            continue;
        }
        acted_ = false;
        const uint64_t at = pos_ - have_;
        OnBytes(at, buf_, have_);
        if (!acted_) // a walker that does not say what comes next cannot go on
            Final(TWalkState::Broken, at);
    }
    return result_;
}

TWalkResult TPieceWalker::Finish()
{
    if (result_.State != TWalkState::Continues)
        return result_;
    if (OpenEnded()) {
        Final(TWalkState::Unknown, 0);
        return result_;
    }
    if (skip_ == 0 && CompleteAt(pos_ - have_))
        result_ = {TWalkState::Ended, pos_ - have_, MarkedAt(pos_ - have_)};
    else
        Final(TWalkState::Broken, pos_);
    return result_;
}

uint64_t TPieceWalker::CheckPoint() const
{
    const uint64_t outer = ClaimEnd();
    if (outer > pos_)
        return outer;
    return have_ == 0 ? pos_ + skip_ : 0;
}

TClaim TPieceWalker::Claim(uint64_t Offset, const uint8_t* Bytes, size_t Size) const
{
    if (result_.State != TWalkState::Continues || Offset != pos_)
        return {};
    // Inside an element that may be stale bytes: a start found there is
    // taken for what it is, and the file ends where it was last whole.
    if (optional_ && skip_ > 0)
        return {};
    if (skip_ > 0 && ClaimsInPayload(pos_, Bytes, Size))
        return {TClaim::Claimed, 0};
    const uint64_t outer = ClaimEnd();
    if (outer > pos_)
        return {TClaim::CheckAhead, outer};
    if (skip_ > 0)
        return {TClaim::CheckAhead, pos_ + skip_};
    if (have_ == 0)
        return FitsAt(pos_, Bytes, Size) ? TClaim{TClaim::Claimed, 0} : TClaim{};
    // A header begun in the bytes before: judge it whole.
    uint8_t joined[BufCap];
    std::memcpy(joined, buf_, have_);
    const size_t more = Size < BufCap - have_ ? Size : BufCap - have_;
    if (more > 0)
        std::memcpy(joined + have_, Bytes, more);
    return FitsAt(pos_ - have_, joined, have_ + more) ? TClaim{TClaim::Claimed, 0} : TClaim{};
}

bool TPieceWalker::ConfirmAt(uint64_t Offset, const uint8_t* Bytes, size_t Size) const
{
    if (result_.State != TWalkState::Continues || Offset == 0 || Offset != CheckPoint())
        return false;
    // Where the file's own structure says it may end, whatever follows is
    // no evidence against the claim: the file ends there, or goes on.
    if (CompleteAt(Offset))
        return Size == 0 || MarkedAt(Offset) || FitsAt(Offset, Bytes, Size);
    return Size > 0 && FitsAt(Offset, Bytes, Size);
}

TWalkResult TPieceWalker::Skip(uint64_t Size)
{
    if (result_.State != TWalkState::Continues || Size == 0)
        return result_;
    if (have_ == 0 && skip_ >= Size) {
        skip_ -= Size;
        pos_ += Size;
        // A boundary reached exactly: the walker decides there, with no
        // header bytes gathered, as it would after Feed.
        if (skip_ == 0 && want_ == 0)
            return Feed(nullptr, 0);
        return result_;
    }
    // The unread bytes cover the next boundary (or a header being gathered):
    // the family says where to go on, if it can.
    const uint64_t boundary = have_ == 0 ? pos_ + skip_ : pos_ - have_;
    pos_ += Size;
    skip_ = 0;
    have_ = 0;
    acted_ = false;
    PassUnread(boundary, pos_);
    if (!acted_)
        Final(TWalkState::Unknown, 0);
    else if (result_.State == TWalkState::Continues && skip_ == 0 && want_ == 0)
        return Feed(nullptr, 0);
    return result_;
}

void TPieceWalker::Need(size_t n)
{
    acted_ = true;
    if (n <= have_ || n > BufCap) {
        Final(TWalkState::Broken, pos_ - have_);
        return;
    }
    want_ = n;
}

void TPieceWalker::GoTo(uint64_t Target, size_t Want)
{
    acted_ = true;
    if (Target < pos_ || Want > BufCap) {
        Final(TWalkState::Broken, pos_ - have_);
        return;
    }
    skip_ = Target - pos_;
    if (Target > declared_)
        declared_ = Target;
    have_ = 0;
    want_ = Want;
}

void TPieceWalker::Final(TWalkState State, uint64_t At)
{
    acted_ = true;
    if (State == TWalkState::Broken && optional_) {
        // Broken inside an element the file may do without: the file ends
        // before it.
        result_ = {TWalkState::Ended, whole_, MarkedAt(whole_)};
        return;
    }
    if (State == TWalkState::Broken)
        At = PlaceBreak(At);
    result_ = {State, State == TWalkState::Unknown ? 0 : At};
}
