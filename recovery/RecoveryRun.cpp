// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RecoveryRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/FileDetection.h"
#include "recovery/RunReport.h"
#include "platform/AppPath.h"
#include "platform/DriveSystem.h"
#include "platform/Text.h"
#include "platform/SameDevice.h"
#include "settings/Settings.h"

const char* const TRecoveryRun::SameDriveWarning =
    "Destination folder is on the same drive as source.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to change destination location of recovered files.";
const char* const TRecoveryRun::NoDestinationWarning =
    "No destination folder is set for the recovered files.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to choose a destination folder.";

namespace {

std::string FilePart(const std::string& fileName)
{
    const size_t sep = fileName.rfind(PathSeparator);
    return sep == std::string::npos ? fileName : fileName.substr(sep + 1);
}

} // namespace

std::string PlainNamePart(const std::string& Part)
{
    std::string out = Part;
    for (char& c : out)
        if (c == '/' || c == '\\' || c == PathSeparator || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

TRecoveryRun::TRecoveryRun(TRecoveryObserver& Observer, TSectorSource& Source) : observer_(Observer), source_(Source) {}

uint32_t TRecoveryRun::ChunkLimit() const
{
    uint64_t n = RecoverySectorsToRead <= 0 ? 1u : static_cast<uint64_t>(RecoverySectorsToRead);
    n = std::min<uint64_t>(n, 65535);
    n = std::min<uint64_t>(n, ScanBufferSize / driveGeometry_.BytesPerSector);
    return static_cast<uint32_t>(n);
}

TRecoveryOutcome TRecoveryRun::StartRecovery()
{
    // The query's result is not needed: a drive that cannot answer keeps a
    // geometry without sectors, and so has nothing to scan.
    driveGeometry_ = TDriveGeometry{};
    source_.GetDriveGeometry(DriveNumber, driveGeometry_);
    // A sector size of 0, or one larger than the buffer, leaves nothing that
    // could be scanned: such a drive is treated like one without sectors.
    if (driveGeometry_.TotalSectors == 0 || driveGeometry_.BytesPerSector == 0 ||
        driveGeometry_.BytesPerSector > ScanBufferSize)
        return TRecoveryOutcome::NothingToScan;
    if (RecoveryTargetFolder.empty()) {
        observer_.ShowWarning(NoDestinationWarning);
        return TRecoveryOutcome::NoDestination;
    }
    if (RecoveryTargetFolder.back() != PathSeparator)
        RecoveryTargetFolder += PathSeparator;

    try {
        if (!SetUp())
            return Ending();
    } catch (...) {
        // The set-up could not complete (no memory for the buffer, a failing
        // window): the run ends as failed, without reading.
        fatalError_ = true;
        return Ending();
    }
    try {
        Scan();
    } catch (...) {
        // Ends the scan; the closing line follows the flags as they are.
    }
    return Ending();
}

// false: the run ends before reading (destination refused or unusable).
bool TRecoveryRun::SetUp()
{
    observer_.ScanSetUp(driveGeometry_.TotalSectors);
    running_ = true;
    stopRequested_ = false;
    destinationOnSource_ = false;
    destinationUnusable_ = false;
    failureReason_.clear();
    filesFound_ = 0;
    readErrorCount_ = 0;
    collisionCount_ = 0;
    currentSector_ = 0;
    pendingBytes_ = 0;
    fileOpen_ = writing_ = false;
    walker_.reset();
    files_.clear();
    unreadable_.clear();
    unassigned_.clear();
    haveGoodSector_ = mediumGone_ = stretchOpen_ = false;
    failuresInARow_ = 0;
    reportFileName_.clear();
    observer_.CheckState();
    try {
        observer_.ShowBusy();
    } catch (...) {
        // The animation is decoration; the run goes on without it.
    }
    observer_.ProcessMessages();
    output_.Close();
    fatalError_ = false;
    observer_.LogLine(std::string("Recovery started. Current disk ") + DriveLetter + ":\\");
    if (!SourcePath.empty()) {
        // Which device or image the letter stands for, so that the log tells.
        std::string what = SourcePath;
        TDriveDescription description;
        if (DriveSystem().DescribeDrive(std::string(1, DriveLetter) + ":\\", description)) {
            const std::string name = description.Vendor + (description.Vendor.empty() || description.Model.empty() ? "" : " ") +
                                     description.Model;
            if (!name.empty())
                what += " (" + name + ")";
        }
        observer_.LogLine(std::string("Drive ") + DriveLetter + ": is " + what);
    }

    // The destination is checked before anything is created: a folder made
    // on the scanned drive would change the medium being rescued.
    const std::string driveRoot = ToUpper(std::string(1, DriveLetter) + ":" + PathSeparator);
    if ((DriveLetter != 0 && ToUpper(RecoveryTargetFolder).find(driveRoot) != std::string::npos) ||
        FolderOnSourceDevice(RecoveryTargetFolder, SourcePath)) {
        observer_.ShowWarning(SameDriveWarning);
        stopRequested_ = true;
        destinationOnSource_ = true;
        return false;
    }
    std::string why;
    ForceFolders(RecoveryTargetFolder);
    if (!FolderUsable(RecoveryTargetFolder, why)) {
        destinationUnusable_ = true;
        Fail("Error: Cannot use destination folder: " + RecoveryTargetFolder + ". " + why + ".");
        return false;
    }
    PrepareDetection();
    scanBuffer_.reset(new uint8_t[ScanBufferSize]);
    lookahead_.reset(new uint8_t[2 * static_cast<size_t>(driveGeometry_.BytesPerSector)]);
    return true;
}

// The observer's answer is kept: once asked to stop, the run stays stopped.
bool TRecoveryRun::ShouldStop()
{
    if (!stopRequested_ && observer_.StopRequested())
        stopRequested_ = true;
    return stopRequested_;
}

// A failure of the run: logged once with its reason, and the run ends as
// fatal after the sectors in hand.
void TRecoveryRun::Fail(const std::string& Reason)
{
    fatalError_ = true;
    if (failureReason_.empty())
        failureReason_ = Reason;
    observer_.LogLine(Reason);
}

void TRecoveryRun::Scan()
{
    const uint64_t total = driveGeometry_.TotalSectors;
    while (currentSector_ < total && !ShouldStop() && !fatalError_) {
        uint32_t n = ChunkLimit();
        if (n > total - currentSector_)
            n = static_cast<uint32_t>(total - currentSector_);
        if (source_.ReadSectors(DriveNumber, currentSector_, static_cast<uint16_t>(n), scanBuffer_.get())) {
            NoteReadable(currentSector_ + n - 1);
        } else {
            // One bad sector fails the whole read: the stretch is read again
            // sector by sector, so each good sector is read once more and
            // each bad one gets exactly the retries allowed.
            n = ReadStretchSectorBySector(n);
        }
        ProcessChunk(n);
        FlushPending();
    }
}

// Reads the Count sectors from currentSector_ one at a time into ScanBuffer;
// unreadable ones are zeros. Returns how many may be processed: fewer when
// the run was stopped between attempts or the medium went away.
uint32_t TRecoveryRun::ReadStretchSectorBySector(uint32_t Count)
{
    const size_t bytesPerSector = driveGeometry_.BytesPerSector;
    for (uint32_t k = 0; k < Count; ++k) {
        if (k > 0 && ShouldStop())
            return k;
        if (!ReadOneSector(currentSector_ + k, scanBuffer_.get() + k * bytesPerSector))
            return k;
    }
    return Count;
}

// false: the run must not go on (stopped, or the medium is gone).
bool TRecoveryRun::ReadOneSector(uint64_t Sector, uint8_t* Buffer)
{
    const int32_t retries = std::clamp<int32_t>(RecoveryRetryCount, 0, MaxReadRetries);
    for (int32_t attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && ShouldStop())
            return false;
        if (source_.ReadSectors(DriveNumber, Sector, 1, Buffer)) {
            NoteReadable(Sector);
            return true;
        }
        ++readErrorCount_;
        observer_.ProcessMessages();
        observer_.ShowReadErrors(readErrorCount_);
    }
    std::memset(Buffer, 0, driveGeometry_.BytesPerSector);
    NoteUnreadable(Sector);
    // A run of failures may mean the card was pulled or the image cut short:
    // look at 8, 16, 32 … failures in a row, so a long bad stretch costs
    // only a few extra reads.
    ++failuresInARow_;
    if (failuresInARow_ >= 8 && (failuresInARow_ & (failuresInARow_ - 1)) == 0 && !MediumStillThere())
        return false;
    return true;
}

bool TRecoveryRun::MediumStillThere()
{
    std::string change = source_.MediumChange(DriveNumber, driveGeometry_.TotalSectors);
    if (change.empty() && haveGoodSector_ && !source_.ReadSectors(DriveNumber, lastGoodSector_, 1, lookahead_.get()))
        change = "sector " + std::to_string(lastGoodSector_) + ", read before, cannot be read any more";
    if (change.empty())
        return true;
    mediumGone_ = true;
    Fail("Error: The scanned medium cannot be read any more: " + change + ".");
    return false;
}

namespace {

// Adds the sector to the last range when it follows it, else starts a range.
void AddToRanges(std::vector<TSectorRange>& Ranges, uint64_t Sector)
{
    if (!Ranges.empty() && Ranges.back().First + Ranges.back().Count == Sector)
        ++Ranges.back().Count;
    else
        Ranges.push_back({Sector, 1});
}

} // namespace

// Sectors up to LastSector were read: a stretch of unreadable ones before
// them has ended, and the medium answered.
void TRecoveryRun::NoteReadable(uint64_t LastSector)
{
    lastGoodSector_ = LastSector;
    haveGoodSector_ = true;
    failuresInARow_ = 0;
    EndUnreadableStretch();
}

void TRecoveryRun::NoteUnreadable(uint64_t Sector)
{
    if (!(stretchOpen_ && unreadable_.back().First + unreadable_.back().Count == Sector))
        EndUnreadableStretch(); // names the stretch before, which this one does not continue
    AddToRanges(unreadable_, Sector);
    stretchOpen_ = true;
}

// Names the stretch of unreadable sectors just passed, once.
void TRecoveryRun::EndUnreadableStretch()
{
    if (!stretchOpen_)
        return;
    stretchOpen_ = false;
    const TSectorRange& r = unreadable_.back();
    observer_.LogLine("Unreadable sectors: " + std::to_string(SectorNumberBase + r.First) + " to " +
                      std::to_string(SectorNumberBase + r.First + r.Count - 1) +
                      " (" + std::to_string(r.Count) + ")");
}

void TRecoveryRun::NoteUnassigned(uint64_t Sector)
{
    AddToRanges(unassigned_, Sector);
}

void TRecoveryRun::ProcessChunk(uint32_t Count)
{
    const uint64_t total = driveGeometry_.TotalSectors;
    const uint32_t bytesPerSector = driveGeometry_.BytesPerSector;
    std::string prefix, extension;
    for (uint32_t k = 0; k < Count; ++k) {
        const uint8_t* sector = scanBuffer_.get() + static_cast<size_t>(k) * bytesPerSector;
        observer_.ShowCurrentSector(currentSector_);
        observer_.ProcessMessages();
        observer_.ShowProgress(static_cast<int>(
            std::nearbyint(static_cast<double>(currentSector_) / static_cast<double>(total) * 100.0)));
        const TDetectedFormat* start = DetectFileStartFormat(sector, bytesPerSector);
        DetectFileEnd(sector, bytesPerSector, prefix, extension);
        // A start inside the open file's structure (a frame inside a video)
        // belongs to that file when the claim checks out.
        if (start && fileOpen_ && ClaimedByOpenFile(sector))
            start = nullptr;
        if (start && fileOpen_)
            EndOpenFileAtStart();
        if (start) {
            ++filesFound_;
            OpenNextOutput(*start);
            observer_.LogLine("Recovering file: " + FilePart(outputFileName_) + "...");
        }
        if (fileOpen_)
            AppendSector(sector);
        else
            NoteUnassigned(currentSector_);
        observer_.ShowFilesFound(filesFound_);
        ++currentSector_;
    }
}

// Another file starts here and the open file's structure does not claim it.
// A structure that is complete where the new file starts (a stream without
// an end code that ends right there) makes a whole file; one that is not is
// damaged where it was cut.
void TRecoveryRun::EndOpenFileAtStart()
{
    const bool followed = walker_ != nullptr;
    const TWalkResult r = FinishWalker();
    if (r.State == TWalkState::Ended) {
        CloseOpenFile(TFileVerdict::Complete);
        return;
    }
    if (followed) {
        files_[fileIndex_].Verdict = TFileVerdict::Damaged;
        files_[fileIndex_].DamagedAt = r.State == TWalkState::Broken ? r.Offset : fileBytes_;
    }
    CloseOpenFile(files_[fileIndex_].Verdict);
}

// No more bytes come for the open file: its walker, if it still follows the
// file, gives its last answer, and a structure complete by then cuts the
// file at its end. Unknown when no walker follows the file.
TWalkResult TRecoveryRun::FinishWalker()
{
    if (!walker_)
        return {TWalkState::Unknown, 0};
    const TWalkResult r = walker_->Finish();
    walker_.reset();
    if (r.State == TWalkState::Ended)
        CutOpenFile(r.Offset);
    return r;
}

bool TRecoveryRun::ClaimedByOpenFile(const uint8_t* Sector)
{
    if (!walker_)
        return false;
    const uint32_t bytesPerSector = driveGeometry_.BytesPerSector;
    const TClaim claim = walker_->Claim(fileBytes_, Sector, bytesPerSector);
    if (claim.Kind == TClaim::Claimed)
        return true;
    if (claim.Kind != TClaim::CheckAhead || claim.CheckAt <= fileBytes_)
        return false;
    // The file is taken to lie in one piece: the claimed end is looked for
    // that far after its first sector.
    const uint64_t first = files_[fileIndex_].FirstSector;
    const uint64_t sectorOffset = claim.CheckAt / bytesPerSector;
    if (sectorOffset >= driveGeometry_.TotalSectors - first)
        return false;
    const uint64_t at = first + sectorOffset;
    const uint16_t count = at + 1 < driveGeometry_.TotalSectors ? 2 : 1;
    if (!source_.ReadSectors(DriveNumber, at, count, lookahead_.get()) &&
        !(count == 2 && source_.ReadSectors(DriveNumber, at, 1, lookahead_.get())))
        return false;
    const size_t within = static_cast<size_t>(claim.CheckAt % bytesPerSector);
    return walker_->ConfirmAt(claim.CheckAt, lookahead_.get() + within,
                              static_cast<size_t>(count) * bytesPerSector - within);
}

void TRecoveryRun::OpenNextOutput(const TDetectedFormat& Format)
{
    const std::string prefix = PlainNamePart(Format.Prefix);
    const std::string extension = PlainNamePart(Format.Extension);
    bool exists = false;
    for (;;) {
        outputFileName_ = RecoveryTargetFolder + prefix +
                          std::to_string(static_cast<int64_t>(filesFound_) + collisionCount_) + "." + extension;
        exists = OutputFileExists(outputFileName_);
        if (!exists)
            break;
        ++collisionCount_;
        if (collisionCount_ > MaxCollisions)
            break;
    }
    TRecoveredFile file;
    file.Name = FilePart(outputFileName_);
    file.Title = Format.Title;
    file.FirstSector = currentSector_;
    file.Verdict = TFileVerdict::NextStart;
    files_.push_back(file);
    fileIndex_ = files_.size() - 1;
    fileOpen_ = true;
    writing_ = false;
    fileBytes_ = 0;
    walker_.reset();
    if (!Format.Structure.empty())
        walker_ = MakeStructureWalker(Format.Structure);

    if (exists) {
        // The question's wording, "shure" included, is the program's own text.
        std::string question = "File %s already exists. Are you shure you want to overwrite it?";
        question.replace(question.find("%s"), 2, outputFileName_);
        if (!observer_.Confirm(question)) {
            files_[fileIndex_].Verdict = TFileVerdict::NotSaved;
            files_[fileIndex_].Why = "an existing file of that name was kept";
            observer_.LogLine("Skipped: " + outputFileName_ + " exists and was kept; this file was not saved.");
            return;
        }
    }
    writing_ = output_.Create(outputFileName_);
    if (!writing_) {
        files_[fileIndex_].Verdict = TFileVerdict::NotSaved;
        files_[fileIndex_].Why = output_.LastError();
        // A file that could not be created is a failure of the run, even when
        // later files of the same chunk can be.
        Fail("Error: Cannot create destination file: " + outputFileName_ + ". " + output_.LastError() + ".");
    }
}

// Takes the sector into the open file, as far as its structure reaches.
void TRecoveryRun::AppendSector(const uint8_t* Sector)
{
    const uint32_t bytesPerSector = driveGeometry_.BytesPerSector;
    size_t take = bytesPerSector;
    bool ended = false;
    if (walker_) {
        const TWalkResult r = walker_->Feed(Sector, bytesPerSector);
        switch (r.State) {
        case TWalkState::Continues:
            break;
        case TWalkState::Ended:
            ended = true;
            // Known only now, the end may lie in bytes already taken: then
            // none of this sector belongs to the file.
            if (r.Offset <= fileBytes_) {
                CutOpenFile(r.Offset);
                take = 0;
            } else
                take = static_cast<size_t>(std::min<uint64_t>(r.Offset - fileBytes_, bytesPerSector));
            break;
        case TWalkState::Broken:
            files_[fileIndex_].Verdict = TFileVerdict::Damaged;
            files_[fileIndex_].DamagedAt = r.Offset;
            walker_.reset();
            break;
        case TWalkState::Unknown:
            walker_.reset();
            break;
        }
    }
    if (writing_ && take > 0) {
        if (pendingBytes_ == 0)
            pending_ = Sector;
        pendingBytes_ += take;
    }
    fileBytes_ += bytesPerSector;
    if (take > 0 || !ended)
        ++files_[fileIndex_].SectorCount;
    else
        NoteUnassigned(currentSector_);
    if (ended) {
        walker_.reset();
        CloseOpenFile(TFileVerdict::Complete);
    }
}

// The structure ended before bytes already taken: the file is cut there.
void TRecoveryRun::CutOpenFile(uint64_t Size)
{
    if (!writing_) { // nothing of it was written (not created, or a write failed)
        pendingBytes_ = 0;
        return;
    }
    TRecoveredFile& file = files_[fileIndex_];
    const uint64_t inFile = file.BytesWritten;
    if (Size >= inFile) {
        pendingBytes_ = static_cast<size_t>(Size - inFile);
        return;
    }
    pendingBytes_ = 0;
    if (!output_.Truncate(Size)) {
        writing_ = false;
        file.Verdict = TFileVerdict::WriteFailed;
        file.Why = output_.LastError();
        Fail("Error: Cannot write to destination file: " + outputFileName_ + "! " + output_.LastError() + ".");
        return;
    }
    file.BytesWritten = Size;
}

void TRecoveryRun::CloseOpenFile(TFileVerdict Verdict)
{
    FlushPending();
    output_.Close();
    // A verdict set on the way (not saved, write failed, damaged) stands.
    TRecoveredFile& file = files_[fileIndex_];
    if (file.Verdict == TFileVerdict::NextStart)
        file.Verdict = Verdict;
    fileOpen_ = writing_ = false;
    walker_.reset();
}

// Writes the bytes gathered for the open file in one go. A write that fails
// is tried again at the same place; a destination that keeps failing ends
// the file (and the run) with one line, never with bytes skipped or shifted.
void TRecoveryRun::FlushPending()
{
    if (pendingBytes_ == 0)
        return;
    const size_t bytes = pendingBytes_;
    pendingBytes_ = 0;
    if (!writing_)
        return;
    TRecoveredFile& file = files_[fileIndex_];
    size_t done = 0;
    int failures = 0;
    while (done < bytes) {
        const size_t n = output_.Write(pending_ + done, bytes - done);
        done += n;
        file.BytesWritten += n;
        if (done == bytes)
            break;
        if (n > 0)
            failures = 0;
        if (++failures >= WriteAttempts) {
            writing_ = false;
            file.Verdict = TFileVerdict::WriteFailed;
            file.Why = output_.LastError();
            output_.Close();
            Fail("Error: Cannot write to destination file: " + outputFileName_ + "! " + output_.LastError() + ".");
            return;
        }
    }
}

int32_t TRecoveryRun::FilesWritten() const
{
    int32_t n = 0;
    for (const TRecoveredFile& f : files_)
        if (f.Verdict != TFileVerdict::NotSaved)
            ++n;
    return n;
}

TRecoveryOutcome TRecoveryRun::Ending()
{
    TRecoveryOutcome outcome = TRecoveryOutcome::Finished;
    try {
        if (fileOpen_) {
            // Stopped, unless the medium ended (or went away) under the file;
            // at the medium's end its structure may be complete.
            TFileVerdict verdict = TFileVerdict::Stopped;
            if (mediumGone_)
                verdict = TFileVerdict::MediumEnd;
            else if (currentSector_ >= driveGeometry_.TotalSectors)
                verdict = FinishWalker().State == TWalkState::Ended ? TFileVerdict::Complete : TFileVerdict::MediumEnd;
            CloseOpenFile(verdict);
        }
    } catch (...) {
        // A window failing while the last sectors are written must not keep
        // the run from ending; the write errors were logged as they happened.
    }
    output_.Close();
    walker_.reset();
    try {
        EndUnreadableStretch();
    } catch (...) {
        // The stretch is in the report all the same.
    }
    if (destinationOnSource_)
        outcome = TRecoveryOutcome::DestinationOnSource;
    else if (destinationUnusable_)
        outcome = TRecoveryOutcome::DestinationUnusable;
    else if (fatalError_)
        outcome = TRecoveryOutcome::Fatal;
    else if (stopRequested_)
        outcome = TRecoveryOutcome::Cancelled;
    // The report goes beside the files whenever the run got to read.
    if (scanBuffer_) {
        std::string error;
        reportFileName_ = WriteRunReport(RecoveryTargetFolder, *this, error);
        if (reportFileName_.empty()) {
            try {
                observer_.LogLine("Error: Cannot write the run report: " + error + ".");
            } catch (...) {
            }
        }
    }
    try {
        // "an fatal error" is the log's own wording; scripts may match on it.
        observer_.LogLine(outcome == TRecoveryOutcome::Fatal || outcome == TRecoveryOutcome::DestinationUnusable
                              ? "Recovery encountered an fatal error."
                          : outcome == TRecoveryOutcome::Finished ? "Recovery finished."
                                                                  : "Recovery cancelled.");
        observer_.ScanEnded();
    } catch (...) {
        // The window failed while closing the run; the run ends all the same.
    }
    scanBuffer_.reset();
    lookahead_.reset();
    pendingBytes_ = 0;
    running_ = false;
    recoveryDone_ = true;
    return outcome;
}

const char* VerdictName(TFileVerdict Verdict)
{
    switch (Verdict) {
    case TFileVerdict::Complete:
        return "complete";
    case TFileVerdict::NextStart:
        return "next-start";
    case TFileVerdict::Damaged:
        return "damaged";
    case TFileVerdict::MediumEnd:
        return "medium-end";
    case TFileVerdict::Stopped:
        return "stopped";
    case TFileVerdict::NotSaved:
        return "not-saved";
    case TFileVerdict::WriteFailed:
        return "write-failed";
    }
    return "unknown";
}
