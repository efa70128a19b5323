// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/DecodeWorker.h"

// Capacity 0 is raised to 1. thread_ is declared last, so every other member is built before Work
// starts.
TDecodeWorker::TDecodeWorker(TDecodeOptions Options, size_t Capacity)
    : check_(std::move(Options)), capacity_(Capacity ? Capacity : 1), thread_([this] { Work(); })
{
}

// Cancel comes first, so waiting files are marked and the running check is stopped before the
// join.
TDecodeWorker::~TDecodeWorker()
{
    Cancel();
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

TCheckedFile TDecodeWorker::Cancelled(size_t index, const std::string& path) const
{
    TCheckedFile file{index, path, {}};
    file.Result.Error = "cancelled";
    return file;
}

// The slot in done_ is reserved at once, so the number is final. A path goes straight to queue_
// only while later_ is empty, so it can never overtake a deferred one.
size_t TDecodeWorker::Submit(const std::string& Path)
{
    std::lock_guard lock(mutex_);
    const size_t index = done_.size();
    done_.push_back({index, Path, {}});
    ready_.push_back(false);
    if (cancelled_ || finishing_) {
        done_[index] = Cancelled(index, Path);
        ready_[index] = true;
        return index;
    }
    if (queue_.size() < capacity_ && later_.empty())
        queue_.emplace_back(index, Path);
    else
        later_.emplace_back(index, Path);
    wake_.notify_all();
    return index;
}

void TDecodeWorker::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || finishing_ || cancelled_; });
        // A path lands in later_ only while queue_ holds at least one entry, and every pop refills
        // queue_ from later_, so an empty queue_ means later_ is empty too.
        if (queue_.empty() || cancelled_)
            break;
        auto [index, path] = std::move(queue_.front());
        queue_.pop_front();
        while (queue_.size() < capacity_ && !later_.empty()) {
            queue_.push_back(std::move(later_.front()));
            later_.pop_front();
        }
        // The mutex is released during Check, so Submit, TakeReady and Cancel do not wait on a
        // decode.
        lock.unlock();
        TDecodeResult result = check_.Check(path);
        lock.lock();
        done_[index].Result = std::move(result);
        ready_[index] = true;
        ++checked_;
        wake_.notify_all();
    }
}

// Stops at the first file not yet ready, so a slow file holds back the ones after it. With ready_
// = {1,1,0,1} and next_ = 0, files 0 and 1 are returned and next_ becomes 2. Moved-from entries
// stay in done_, so numbers remain indexes.
std::vector<TCheckedFile> TDecodeWorker::TakeReady()
{
    std::lock_guard lock(mutex_);
    std::vector<TCheckedFile> out;
    while (next_ < done_.size() && ready_[next_])
        out.push_back(std::move(done_[next_++]));
    return out;
}

std::vector<TCheckedFile> TDecodeWorker::Finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    {
        // Files the thread left (after a Cancel) are handed out as cancelled.
        std::lock_guard lock(mutex_);
        for (size_t i = next_; i < done_.size(); ++i)
            if (!ready_[i]) {
                done_[i] = Cancelled(i, done_[i].Path);
                ready_[i] = true;
            }
        queue_.clear();
        later_.clear();
    }
    return TakeReady();
}

// check_.Cancel needs no mutex, so the running check is stopped even while Work is inside Check.
void TDecodeWorker::Cancel()
{
    check_.Cancel();
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        for (auto* waiting : {&queue_, &later_}) {
            for (const auto& [index, path] : *waiting) {
                done_[index] = Cancelled(index, path);
                ready_[index] = true;
            }
            waiting->clear();
        }
    }
    wake_.notify_all();
}

size_t TDecodeWorker::Submitted() const
{
    std::lock_guard lock(mutex_);
    return done_.size();
}

size_t TDecodeWorker::Checked() const
{
    std::lock_guard lock(mutex_);
    return checked_;
}

size_t TDecodeWorker::Deferred() const
{
    std::lock_guard lock(mutex_);
    return later_.size();
}
