// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decode checks beside the caller's own work: files are handed over with
// Submit and checked one after another on a thread of its own (each in a
// process of its own, see TDecodeCheck); the caller picks the figures up, in
// the order it submitted the files, whenever it likes.
//
// The queue's policy: Submit never waits, so a scan never waits for a check.
// At most Capacity paths wait in the queue; a path submitted while it is
// full goes to a later batch, which moves into the queue as it drains, so
// every file is still checked, and in the order submitted. Only paths wait
// (never file contents), so a full queue costs a few bytes per file.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/MediaCheck.h"

struct TCheckedFile {
    size_t Index = 0; // Submit's number for it
    std::string Path;
    TDecodeResult Result;
};

class TDecodeWorker {
public:
    explicit TDecodeWorker(TDecodeOptions Options = {}, size_t Capacity = 64);
    // Cancels what is left (see Cancel) and joins the thread.
    ~TDecodeWorker();
    TDecodeWorker(const TDecodeWorker&) = delete;
    TDecodeWorker& operator=(const TDecodeWorker&) = delete;

    // Adds a file to be checked; returns its number (0, 1, 2, ... in the
    // order submitted). Never waits. After Cancel or Finish the file is not
    // checked: its figures say "cancelled".
    size_t Submit(const std::string& Path);

    // The figures done since the last call, in the order submitted: a file
    // is handed out only after every file submitted before it.
    std::vector<TCheckedFile> TakeReady();

    // Waits until every file submitted is checked, ends the thread, and
    // returns the figures not taken yet, in order.
    std::vector<TCheckedFile> Finish();

    // Stops at once: the check in progress is killed, files still waiting
    // are not checked; each of them is handed out with Error "cancelled".
    // Any thread may call it.
    void Cancel();

    // How many files were submitted, are checked, and wait in the later batch.
    size_t Submitted() const;
    size_t Checked() const;
    size_t Deferred() const;

private:
    void Work();
    TCheckedFile Cancelled(size_t index, const std::string& path) const;

    TDecodeCheck check_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<size_t, std::string>> queue_, later_;
    std::vector<TCheckedFile> done_; // by number; Result filled when checked
    std::vector<bool> ready_;
    size_t next_ = 0;    // the first number not handed out yet
    size_t checked_ = 0;
    bool finishing_ = false, cancelled_ = false;
    std::thread thread_;
};
