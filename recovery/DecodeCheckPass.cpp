// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/DecodeCheckPass.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Text.h"

namespace {

// Containers and pictures a player's libraries open. Raw camera formats
// (CR2, RAF, ...) and HEIF are left out: that they do not decode says
// nothing about the file.
const char* const MediaExtensions[] = {
    "avi", "mov", "mp4", "m4v", "3gp", "3g2", "mpg", "mpeg", "vob", "mts", "m2ts", "ts",  "wmv",
    "asf", "flv", "webm", "mkv", "mxf", "dv",  "jpg", "jpeg", "png", "tif", "tiff", "bmp", "gif", "webp",
};

// The check did look at the file: it was neither cancelled nor impossible.
bool CheckHappened(const TDecodeResult& r)
{
    // A cancelled check, or one that reports the unavailability text, looked at nothing: its
    // result must not overwrite figures or add notes.
    if (r.Error == "cancelled" || r.Error == MediaCheckUnavailableText)
        return false;
    // rfind at position 0 is a prefix test: errors that begin with either phrase come from
    // starting the check, not from the file, so they count as no check either.
    return r.Error.rfind("the check program ", 0) != 0 && r.Error.rfind("the check could not be started", 0) != 0;
}

// The verdicts after which a failure to decode is worded as a contradiction of the structure
// ("whole in structure, but ...").
bool WholeVerdict(TFileVerdict v)
{
    return v == TFileVerdict::Complete || v == TFileVerdict::Rebuilt || v == TFileVerdict::Repaired;
}

// A note the row holds already (a file checked again) is not repeated.
void AddNoteOnce(TRecoveredFile& row, const std::string& note)
{
    if (row.Why.find(note) == std::string::npos)
        AddNote(row, note);
}

// Only tests that a regular file is at the path, not whether it may be run. The bytes go through a
// u8string so the path is read as UTF-8. The error_code form turns a failing lookup into false
// instead of an exception.
bool Executable(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

} // namespace

bool IsCheckedMediaName(const std::string& Name)
{
    // The last dot decides, so "clip.backup.mp4" is judged by "mp4". A name without a dot, or
    // ending in one, is not checked.
    const size_t dot = Name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= Name.size())
        return false;
    // Case is folded, so "CLIP.MOV" matches "mov".
    const std::string extension = ToLower(Name.substr(dot + 1));
    return std::any_of(std::begin(MediaExtensions), std::end(MediaExtensions),
                       [&](const char* e) { return extension == e; });
}

// Returns false before touching Row, so a check that did not happen leaves its figures, flags and
// notes as they were.
bool ApplyDecodeResult(TRecoveredFile& Row, const TDecodeResult& R)
{
    if (!CheckHappened(R))
        return false;
    TFileCheck& c = Row.Check;
    c.Checked = true;
    c.Opened = R.Opened;
    c.Kind = static_cast<uint8_t>(R.Kind);
    c.Frames = R.Frames;
    c.DecodeErrors = R.DecodeErrors;
    c.Duration = R.Duration;
    c.Codec = R.Codec;
    c.Width = R.Width;
    c.Height = R.Height;
    c.Thumbnail = R.Thumbnail;
    // Its verdict stands: the structure was judged on its own. The flag
    // says that the pictures do not all decode.
    if (!R.Plays())
        Row.Flags |= FlagDecodeErrors;
    // Only the first matching case adds a note, in this order. A file that opens and decodes some
    // frames but not all gets the flag alone, with no note. AddNoteOnce keeps a second application
    // from doubling a note. Example: a Complete row that does not open, with Error "x", gets
    // "whole in structure, but it does not open as media (x)".
    if (R.TimedOut)
        AddNoteOnce(Row, "decode check " + R.Error);
    else if (R.Crashed)
        AddNoteOnce(Row, "decode check: " + R.Error);
    else if (!R.Opened)
        AddNoteOnce(Row, std::string(WholeVerdict(Row.Verdict) ? "whole in structure, but it " : "it ") +
                         "does not open as media (" + R.Error + ")");
    else if (R.Frames == 0)
        AddNoteOnce(Row, std::string(WholeVerdict(Row.Verdict) ? "whole in structure, but " : "") +
                         "none of its pictures decode (" + R.Error + ")");
    return true;
}

// Example: Checked 3, Whole 1, WithErrors 2 gives "Decode check: 3 file(s) checked: 1 decodes
// whole, 2 with decode errors."
std::string DecodeCheckSummary(const TDecodeCheckCounts& n)
{
    std::string text = "Decode check: " + std::to_string(n.Checked) + " file(s) checked";
    std::vector<std::string> parts;
    if (n.Whole > 0)
        parts.push_back(std::to_string(n.Whole) + (n.Whole == 1 ? " decodes" : " decode") + " whole");
    if (n.WithErrors > 0)
        parts.push_back(std::to_string(n.WithErrors) + " with decode errors");
    if (n.NotOpened > 0)
        parts.push_back(std::to_string(n.NotOpened) + (n.NotOpened == 1 ? " does" : " do") + " not open as media");
    if (n.TimedOut > 0)
        parts.push_back(std::to_string(n.TimedOut) + " stopped by the check's limits");
    // The first part follows a colon and the rest commas. With no parts the line is just "Decode
    // check: N file(s) checked.".
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? ": " : ", ") + parts[i];
    // NotChecked is appended after a semicolon, apart from the counts of files that were checked.
    if (n.NotChecked > 0)
        text += "; " + std::to_string(n.NotChecked) + " not checked (the run was stopped)";
    return text + ".";
}

// Availability is settled once, here. If the media check is not built in, or the helper path holds
// no regular file, unavailable_ says why and worker_ stays null.
TDecodeCheckPass::TDecodeCheckPass(const TDecodeOptions& Options, TRunResult& Result, TRecoveryObserver& Observer)
    : result_(Result), observer_(Observer)
{
    if (!MediaCheckAvailable())
        unavailable_ = MediaCheckUnavailableText;
    else if (const std::string helper = CheckHelperPath(Options); !Executable(helper))
        unavailable_ = "its program " + helper + " is missing";
    else
        worker_ = std::make_unique<TDecodeWorker>(Options);
    // The watcher is installed even without a worker, so media rows seen then are counted for
    // Finish's log line. It captures this: the destructor and Finish remove it.
    result_.Files.SetWatcher([this](size_t index, const TRecoveredFile& row) { Watch(index, row); });
}

TDecodeCheckPass::~TDecodeCheckPass()
{
    // Removed before the members go, so no later row change calls into a destroyed pass.
    result_.Files.SetWatcher({});
}

void TDecodeCheckPass::Watch(size_t Index, const TRecoveredFile& Row)
{
    // Rows not saved, empty, or not named as video or photo are never submitted and never counted.
    if (Row.Verdict == TFileVerdict::NotSaved || Row.BytesWritten == 0 || !IsCheckedMediaName(Row.Name))
        return;
    // Bytes, piece count and name decide whether a row needs a new check. Example: row 5 first
    // seen at 1,048,576 bytes and later grown to 1,572,864 by an appended stretch is submitted
    // again, and only its last result counts.
    const TSubmitted now{Row.BytesWritten, Row.Pieces.size(), Row.Name};
    const auto it = submitted_.find(Index);
    if (it != submitted_.end() && it->second.Bytes == now.Bytes && it->second.Pieces == now.Pieces &&
        it->second.Name == now.Name)
        return; // a change of its note or verdict: the file checked is the same
    // This is recorded before the worker test, so without a worker notChecked_ grows only on a
    // row's first sighting, not on each change.
    submitted_[Index] = now;
    if (!worker_) {
        if (it == submitted_.end())
            ++notChecked_;
        return;
    }
    // Collect reads a result's Index as a position in submittedRow_, so entries are pushed in step
    // with Submit. One row may appear several times.
    submittedRow_.push_back(Index);
    worker_->Submit(result_.DestinationFolder + Row.Name);
    // Finished checks are drained on every submission, so figures_ stays current during the scan.
    Collect(worker_->TakeReady());
}

void TDecodeCheckPass::Collect(std::vector<TCheckedFile> Done)
{
    for (TCheckedFile& file : Done) {
        // Every answer counts, even one with an index it cannot place, so Finish's wait can end.
        ++collected_;
        if (file.Index >= submittedRow_.size())
            continue;
        const size_t row = submittedRow_[file.Index];
        // Handed out in the order submitted: a later check of a row replaces
        // the earlier one, and one that did not happen leaves no figures
        // (an earlier check was of older contents).
        if (CheckHappened(file.Result))
            figures_[row] = std::move(file.Result);
        else
            figures_.erase(row);
    }
}

void TDecodeCheckPass::Finish(const std::function<bool()>& Stop)
{
    // The watcher goes first: no row changed while waiting adds a submission, and total stays
    // fixed.
    result_.Files.SetWatcher({});
    if (!worker_) {
        if (notChecked_ > 0)
            observer_.LogLine("Decode check: not available (" + unavailable_ + "); " + std::to_string(notChecked_) +
                              " file(s) not checked.");
        return;
    }
    const size_t total = submittedRow_.size();
    // Stop is asked once before waiting, so a run that was already stopped cancels at once. Inside
    // the loop, Cancel is called at most once more.
    bool cancelled = Stop();
    if (cancelled)
        worker_->Cancel();
    Collect(worker_->TakeReady());
    // The status line counts the files checked while the run waits; the
    // log's summary follows once the last is.
    while (collected_ < total) {
        if (!cancelled && Stop()) {
            cancelled = true;
            worker_->Cancel();
        }
        observer_.ShowChecking(collected_, total);
        observer_.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Collect(worker_->TakeReady());
    }
    // The worker's Finish hands over whatever was still unreported. The worker is then released,
    // before the rows are written.
    Collect(worker_->Finish());
    worker_.reset();
    Apply();
}

void TDecodeCheckPass::Apply()
{
    TDecodeCheckCounts counts;
    std::vector<std::pair<size_t, TRecoveredFile>> changed;
    // Only rows that were submitted are visited. A row with no figures (never answered, or its
    // last check cancelled or impossible, which Collect erases) counts as not checked.
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        if (!submitted_.count(index))
            return;
        const auto it = figures_.find(index);
        if (it == figures_.end()) {
            ++counts.NotChecked;
            return;
        }
        TRecoveredFile updated = row;
        if (!ApplyDecodeResult(updated, it->second))
            return;
        const TDecodeResult& r = it->second;
        ++counts.Checked;
        // Each checked row counts in exactly one class. A timeout and a crash both count under
        // TimedOut, and Plays wins over everything else.
        if (r.Plays())
            ++counts.Whole;
        else if (r.TimedOut || r.Crashed)
            ++counts.TimedOut;
        else if (!r.Opened)
            ++counts.NotOpened;
        else
            ++counts.WithErrors;
        changed.emplace_back(index, std::move(updated));
    });
    // The updates are gathered during the walk over the rows and written back only after it.
    for (const auto& [index, row] : changed)
        result_.Files.Update(index, row);
    // Nothing is logged when no media row was submitted.
    if (counts.Checked > 0 || counts.NotChecked > 0)
        observer_.LogLine(DecodeCheckSummary(counts));
}
