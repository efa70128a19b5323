// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The decode check of a run: every video and photo file that any pass adds
// to the result (the scan's, the second look's, a rebuilt or repaired copy)
// is handed to a TDecodeWorker the moment its row is added, so the checks
// run beside the scan and the scan never waits for them. A file a later
// pass changes (a stretch appended to it, a new name) is checked again; the
// last check of it counts. After the last pass the run waits for the checks still
// running, then writes their figures into the rows: frames, decode errors,
// duration, codec, picture size and thumbnail. A file whose frames do not
// all decode keeps its verdict and gets the decode-errors flag; one that
// does not open as media at all says so in its note as well.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "media/DecodeWorker.h"
#include "media/MediaCheck.h"
#include "recovery/RecoveryObserver.h"
#include "recovery/RunResult.h"

// Whether the check looks at a file of this name: a video or photo
// extension that a player's libraries open (not raw camera formats).
bool IsCheckedMediaName(const std::string& Name);

// Gives Row the figures of its check: the TFileCheck fields, the
// decode-errors flag when its frames do not all decode, and a note when it
// did not open, timed out or crashed the check. A check that did not happen
// (cancelled, not available, the helper could not be started) changes
// nothing. Returns whether the row was changed.
bool ApplyDecodeResult(TRecoveredFile& Row, const TDecodeResult& Result);

// The words of the log line that ends the check: "Decode check: 3 file(s)
// checked: 2 decode whole, 1 with decode errors."
struct TDecodeCheckCounts {
    int64_t Checked = 0, Whole = 0, WithErrors = 0, NotOpened = 0, TimedOut = 0, NotChecked = 0;
};
std::string DecodeCheckSummary(const TDecodeCheckCounts& Counts);

class TDecodeCheckPass {
public:
    // Starts watching Result's rows. Without a usable check (a build
    // without FFmpeg, a missing helper program) nothing is submitted, and
    // Finish says so when there were files to check.
    TDecodeCheckPass(const TDecodeOptions& Options, TRunResult& Result, TRecoveryObserver& Observer);
    // Stops watching; checks still running are cancelled.
    ~TDecodeCheckPass();
    TDecodeCheckPass(const TDecodeCheckPass&) = delete;
    TDecodeCheckPass& operator=(const TDecodeCheckPass&) = delete;

    // After the last pass: waits for the checks still running, handling
    // the observer's events and showing how many are done; Stop (asked
    // between rounds, and already true when the run was stopped) cancels
    // what is left. Then puts the figures into the rows and logs a summary.
    void Finish(const std::function<bool()>& Stop);

    // Why the check does not run; empty when it does.
    const std::string& Unavailable() const { return unavailable_; }

private:
    void Watch(size_t Index, const TRecoveredFile& Row);
    void Collect(std::vector<TCheckedFile> Done);
    void Apply();

    TRunResult& result_;
    TRecoveryObserver& observer_;
    std::string unavailable_;
    std::unique_ptr<TDecodeWorker> worker_;
    // Per submission: the row it was for. Per row: what was submitted last
    // (its size, pieces and name, to tell a change that needs a new check).
    std::vector<size_t> submittedRow_;
    struct TSubmitted {
        uint64_t Bytes = 0;
        size_t Pieces = 0;
        std::string Name;
    };
    std::unordered_map<size_t, TSubmitted> submitted_;
    // The last figures of each row checked.
    std::unordered_map<size_t, TDecodeResult> figures_;
    size_t collected_ = 0;
    int64_t notChecked_ = 0; // media files seen while the check is not available
};
