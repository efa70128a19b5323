// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RecoveryRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/AppPath.h"
#include "platform/DriveSystem.h"
#include "platform/SameDevice.h"
#include "platform/Text.h"
#include "reassembly/Movie.h"
#include "recovery/Blank.h"
#include "recovery/ReassemblyPass.h"
#include "recovery/RepairPass.h"
#include "recovery/RunReport.h"
#include "recovery/SecondLook.h"

const char* const TRecoveryRun::SameDriveWarning =
    "Destination folder is on the same drive as source.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to change destination location of recovered files.";
const char* const TRecoveryRun::NoDestinationWarning =
    "No destination folder is set for the recovered files.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to choose a destination folder.";


TRecoveryRun::TRecoveryRun(TRecoveryObserver& Observer) : observer_(Observer) {}

uint32_t TRecoveryRun::ChunkLimit() const
{
    uint64_t n = request_.SectorsPerRead <= 0 ? 1u : static_cast<uint64_t>(request_.SectorsPerRead);
    n = std::min<uint64_t>(n, 65535);
    n = std::min<uint64_t>(n, ScanBufferSize / result_.Geometry.BytesPerSector);
    return static_cast<uint32_t>(n);
}

TRecoveryOutcome TRecoveryRun::StartRecovery(const TRunRequest& Request)
{
    request_ = Request;
    source_ = request_.Source ? request_.Source : &DriveSectorSource();
    detector_ = request_.Detector ? request_.Detector : std::make_shared<TDetector>();
    // The query's result is not needed: a drive that cannot answer keeps a
    // geometry without sectors, and so has nothing to scan.
    TDriveGeometry geometry;
    source_->GetDriveGeometry(request_.DriveNumber, geometry);
    // A sector size of 0, or one larger than the buffer, leaves nothing that
    // could be scanned: such a drive is treated like one without sectors.
    if (geometry.TotalSectors == 0 || geometry.BytesPerSector == 0 || geometry.BytesPerSector > ScanBufferSize)
        return TRecoveryOutcome::NothingToScan;
    if (request_.DestinationFolder.empty()) {
        observer_.ShowWarning(NoDestinationWarning);
        return TRecoveryOutcome::NoDestination;
    }
    std::string folder = request_.DestinationFolder;
    if (folder.back() != PathSeparator)
        folder += PathSeparator;

    result_.Clear();
    result_.Geometry = geometry;
    result_.SectorNumberBase = request_.SectorNumberBase;
    result_.DestinationFolder = folder;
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
    observer_.ScanSetUp(result_.Geometry.TotalSectors);
    running_ = true;
    stopRequested_ = false;
    destinationOnSource_ = false;
    destinationUnusable_ = false;
    fatalError_ = false;
    scanning_ = false;
    currentSector_ = 0;
    judging_ = false;
    bootClusters_ = {};
    starts_ = {};
    remains_.Start(result_.Geometry.BytesPerSector);
    originalNames_.Start();
    outputFileName_.clear();
    destination_.reset();
    observer_.CheckState();

    observer_.ProcessMessages();
    const char letter = request_.DriveLetter;
    observer_.LogLine(std::string("Recovery started. Current disk ") + letter + ":\\");
    if (!request_.SourcePath.empty()) {
        // Which device or image the letter stands for, so that the log tells.
        std::string what = request_.SourcePath;
        TDriveDescription description;
        if (DriveSystem().DescribeDrive(std::string(1, letter) + ":\\", description)) {
            const std::string name = description.Vendor + (description.Vendor.empty() || description.Model.empty() ? "" : " ") +
                                     description.Model;
            if (!name.empty())
                what += " (" + name + ")";
        }
        observer_.LogLine(std::string("Drive ") + letter + ": is " + what);
    }

    // The destination is checked before anything is created: a folder made
    // on the scanned drive would change the medium being rescued. Then it
    // is opened once, and checked again through that handle: from here on
    // the folder is the one the handle holds, whatever its path leads to
    // later (a folder renamed, or swapped for a link to another place).
    const std::string& folder = result_.DestinationFolder;
    const std::string driveRoot = ToUpper(std::string(1, letter) + ":" + PathSeparator);
    auto onDrive = [&](const std::string& path) {
        return letter != 0 && ToUpper(path).find(driveRoot) != std::string::npos;
    };
    auto refuse = [&] {
        observer_.ShowWarning(SameDriveWarning);
        stopRequested_ = true;
        destinationOnSource_ = true;
        return false;
    };
    if (onDrive(folder) || FolderOnSourceDevice(folder, request_.SourcePath))
        return refuse();
    std::string why;
    ForceFolders(folder);
    auto destination = std::make_shared<TOutputFolder>();
    if (!FolderUsable(folder, why) || !destination->Open(folder, why) || !destination->Usable(why)) {
        destinationUnusable_ = true;
        Fail("Error: Cannot use destination folder: " + folder + ". " + why + ".");
        return false;
    }
    if (onDrive(destination->CurrentPath()) || destination->OnSourceDevice(request_.SourcePath))
        return refuse();
    destination_ = destination;
    // A file past the destination's size limit goes on in a next part
    // instead of the signal ending the program.
    IgnoreFileSizeSignal();
    // The destination is accepted: the run is under way (a front end may
    // hold the lines above until it hears this).
    try {
        observer_.ShowBusy();
    } catch (...) {
        // The animation is decoration; the run goes on without it.
    }

    result_.SetSpillFolder(destination_);
    std::vector<std::string> prefixes{UnidentifiedPrefix};
    for (const TDetectedFormat& f : detector_->Formats())
        prefixes.push_back(f.Prefix);
    if (request_.SecondChance)
        for (const TDetectedFormat& f : request_.SecondChance->Formats())
            prefixes.push_back(f.Prefix);
    namer_.Start(destination_, prefixes);
    result_.CollisionCount = namer_.Collisions();
    if (const std::vector<std::string>& left = namer_.LeftPartial(); !left.empty()) {
        // A run that was killed (or lost its power) while writing a file
        // leaves it under its partial name: it holds what had been written.
        std::string names;
        for (size_t i = 0; i < left.size() && i < 10; ++i)
            names += (i ? ", " : "") + left[i];
        if (left.size() > 10)
            names += " and " + std::to_string(left.size() - 10) + " more";
        observer_.LogLine("Partial file(s) that an earlier run was writing when it was cut off: " + names);
    }
    scanned_ = true;
    lookahead_.reset(new uint8_t[2 * static_cast<size_t>(result_.Geometry.BytesPerSector)]);
    reader_ = std::make_unique<TSectorReader>(*source_, request_.DriveNumber, result_.Geometry, request_.RetryCount,
                                              observer_, result_, [this] { return ShouldStop(); });
    checks_.reset();
    if (request_.DecodeCheck)
        checks_ = std::make_unique<TDecodeCheckPass>(request_.CheckOptions, result_, observer_);
    scanning_ = true;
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
    if (result_.FailureReason.empty())
        result_.FailureReason = Reason;
    observer_.LogLine(Reason);
}

namespace {

// Thrown out of the scan loop when the destination has failed for good, and
// caught where the scan is started: the run ends at once, without another
// file made or another sector taken.
struct TDestinationFailure {};

} // namespace

// The destination failed (a file could not be created, written or
// finished): logged once, and the scan ends here.
void TRecoveryRun::DestinationFailed(const std::string& Reason)
{
    Fail(Reason);
    if (scanning_)
        throw TDestinationFailure{};
}

void TRecoveryRun::Scan()
{
    const uint64_t total = result_.Geometry.TotalSectors;
    // However the scan ends, nothing more is read ahead.
    struct TEndPass {
        TSectorReader& Reader;
        ~TEndPass() { Reader.EndPass(); }
    } endPass{*reader_};
    // File starts are detected where each chunk is read (on the reading
    // thread when reading ahead): the detector only reads the sector. Where
    // the reassembly will run, the chunks are searched for movie boxes there
    // too, so that it need not read the medium again to find them.
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    movieBoxes_.clear();
    movieBoxReadBytes_ = request_.ReassemblyGapBytes > 0 ? uint64_t(ChunkLimit()) * bytesPerSector : 0;
    TSectorReader::TSearch search;
    if (movieBoxReadBytes_ > 0)
        search = [bytesPerSector](const uint8_t* Data, uint32_t Count, uint64_t First, std::vector<uint64_t>& Found) {
            FindMovieBoxes(Data, size_t(Count) * bytesPerSector, First * bytesPerSector, Found);
        };
    reader_->StartPass(
        ChunkLimit(), request_.ReadAhead,
        [detector = detector_, bytesPerSector](const uint8_t* Sector) { return detector->Detect(Sector, bytesPerSector); },
        std::move(search));
    while (currentSector_ < total && !ShouldStop() && !fatalError_) {
        const TSectorReader::TChunk chunk = reader_->NextChunk();
        if (movieBoxReadBytes_ > 0) {
            reader_->TakeFound(movieBoxes_);
            // A medium full of movie box headers is searched again by the
            // reassembly instead of being listed here without bound.
            if (movieBoxes_.size() > MaxListedMovieBoxes) {
                movieBoxReadBytes_ = 0;
                std::vector<uint64_t>().swap(movieBoxes_);
            }
        }
        chunk_ = chunk.Data;
        ProcessChunk(chunk.Count);
        // The open file's bytes lie in the chunk's buffer: they are written
        // before the buffer goes back to the reader.
        FlushOpenFile();
        reader_->ReleaseChunk();
        chunk_ = nullptr;
        if (chunk.Count == 0 && !reader_->MediumGone())
            break; // nothing more comes (stopped while the chunk was read)
        if (reader_->MediumGone()) {
            // The failures that told the medium was gone were never sectors
            // of it: the open file (or the unassigned list) gives them back,
            // and the scan ends where the last sector was read.
            const uint32_t back = static_cast<uint32_t>(std::min<uint64_t>(reader_->Retracted(), currentSector_));
            if (back > 0) {
                if (open_.IsOpen())
                    open_.GiveBack(back);
                else {
                    // Unread sectors are zeros: noted as blank as well.
                    result_.Unassigned.DropLast(back);
                    result_.Blank.DropLast(back);
                }
                currentSector_ -= back;
                result_.SectorsScanned = currentSector_;
            }
            Fail("Error: The scanned medium cannot be read any more: " + reader_->GoneReason() + ".");
        }
    }
}

void TRecoveryRun::ProcessChunk(uint32_t Count)
{
    const uint64_t total = result_.Geometry.TotalSectors;
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    std::string prefix, extension;
    // Boot sectors (the cluster size) and directory entries (the names).
    LookForRemains(Count);
    for (uint32_t k = 0; k < Count; ++k) {
        const uint8_t* sector = chunk_ + static_cast<size_t>(k) * bytesPerSector;
        observer_.ShowCurrentSector(currentSector_);
        observer_.ProcessMessages();
        observer_.ShowProgress(static_cast<int>(
            std::nearbyint(static_cast<double>(currentSector_) / static_cast<double>(total) * 100.0)));
        const TDetectedFormat* start = reader_->Looked(k, sector);
        DetectFileEnd(sector, bytesPerSector, prefix, extension);
        if (judging_)
            JudgeUnmarkedEnd(start != nullptr || IsBlank(sector, bytesPerSector));
        // A start inside the open file's structure (a frame inside a video)
        // belongs to that file when the claim checks out.
        if (start && open_.IsOpen() && ClaimedByOpenFile(sector))
            start = nullptr;
        if (start && open_.IsOpen())
            EndOpenFileAtStart();
        if (start) {
            ++result_.FilesFound;
            starts_.Add(currentSector_);
            OpenNextOutput(*start);
            observer_.LogLine("Recovering file: " + FilePart(outputFileName_) + "...");
        }
        if (open_.IsOpen()) {
            const TTakeResult taken = open_.Take(sector, reader_->Unreadable(k), bootClusters_);
            if (taken != TTakeResult::Open)
                FileEnded(taken);
            // A sector the file ended in whose rest holds data is that
            // data's too: the second look keeps it.
            if (!open_.Taken() || open_.RestHoldsData())
                NoteUnassigned(sector);
        } else {
            NoteUnassigned(sector);
        }
        observer_.ShowFilesFound(result_.FilesFound);
        ++currentSector_;
        result_.SectorsScanned = currentSector_;
    }
}

// The Count sectors read from currentSector_ on may hold boot sectors or
// directory entries. A surviving boot sector tells the cluster size: the
// first one found, before the files of the chunk are taken.
void TRecoveryRun::LookForRemains(uint32_t Count)
{
    if (!remains_.LookAt(chunk_, currentSector_, Count) || bootClusters_.Known() ||
        remains_.BootSectors().empty())
        return;
    bootClusters_ = ClusterGeometryOf(remains_.BootSectors().front());
    observer_.LogLine("Cluster size " +
                      std::to_string(uint64_t(bootClusters_.SectorsPerCluster) * result_.Geometry.BytesPerSector) +
                      " bytes, cluster 2 at sector " + std::to_string(result_.SectorNumberBase + bootClusters_.Origin) +
                      " (from " + bootClusters_.Source + ")");
}

// The sector at currentSector_ went to no file; a blank one is noted as
// such, so the second look need not read it again.
void TRecoveryRun::NoteUnassigned(const uint8_t* Sector)
{
    result_.Unassigned.Add(currentSector_);
    if (IsBlank(Sector, result_.Geometry.BytesPerSector))
        result_.Blank.Add(currentSector_);
}

// The open file's structure ended (or the file reached the most it may
// keep) at the sector just taken.
void TRecoveryRun::FileEnded(TTakeResult How)
{
    switch (How) {
    case TTakeResult::Open:
        break;
    case TTakeResult::EndedMarked:
        CloseOpenFile(TFileVerdict::Complete);
        break;
    case TTakeResult::EndedUnmarked:
        // Complete when what follows is a start or blank: the next sector tells.
        FlushOpenFile();
        judged_ = open_.Close();
        judging_ = true;
        break;
    case TTakeResult::EndedUnmarkedDirty:
        CloseOpenFile(TFileVerdict::EndUnconfirmed);
        break;
    case TTakeResult::LimitReached:
        CloseOpenFile(TFileVerdict::Damaged);
        break;
    }
}

void TRecoveryRun::JudgeUnmarkedEnd(bool StartOrBlank)
{
    judging_ = false;
    SettleVerdict(judged_, StartOrBlank ? TFileVerdict::Complete : TFileVerdict::EndUnconfirmed);
    AddRow(judged_);
}

void TRecoveryRun::AddRow(const TRecoveredFile& Row)
{
    result_.Files.Add(Row);
}

// Another file starts here and the open file's structure does not claim it.
// A structure that is complete where the new file starts (a stream without
// an end code that ends right there) makes a whole file; one that is not is
// damaged where it was cut.
void TRecoveryRun::EndOpenFileAtStart()
{
    const bool followed = open_.Walker() != nullptr;
    const TWalkResult r = open_.Finish();
    if (r.State == TWalkState::Ended) {
        // A start follows: even an end the format does not mark is confirmed.
        if (!r.Marked)
            open_.Row().Continuable = true;
        CloseOpenFile(TFileVerdict::Complete);
        return;
    }
    TRecoveredFile& row = open_.Row();
    if (followed && r.State == TWalkState::Broken) {
        row.Verdict = TFileVerdict::Damaged;
        row.DamagedAt = r.Offset;
        row.Continuable = true;
    }
    CloseOpenFile(row.Verdict);
}

bool TRecoveryRun::ClaimedByOpenFile(const uint8_t* Sector)
{
    const TClaim claim = open_.Claim(Sector);
    if (claim.Kind == TClaim::Claimed)
        return true;
    const uint64_t fileBytes = open_.Bytes();
    if (claim.Kind != TClaim::CheckAhead || claim.CheckAt <= fileBytes)
        return false;
    // The file is taken to lie in one piece: the claimed end is looked for
    // that far after its first sector.
    const uint32_t bytesPerSector = result_.Geometry.BytesPerSector;
    const uint64_t total = result_.Geometry.TotalSectors;
    const uint64_t first = open_.Row().FirstSector;
    const uint64_t sectorOffset = claim.CheckAt / bytesPerSector;
    if (sectorOffset >= total - first)
        return false;
    const uint64_t at = first + sectorOffset;
    uint16_t count = at + 1 < total ? 2 : 1;
    // Both sectors at once (from the chunks read ahead, where they lie
    // there); when that fails, each on its own, so that a bad one is known
    // and counted and no claim reads it again.
    if (!reader_->ReadAside(at, count, lookahead_.get())) {
        if (!reader_->ReadAside(at, 1, lookahead_.get()))
            return false;
        if (count == 2 && !reader_->ReadAside(at + 1, 1, lookahead_.get() + bytesPerSector))
            count = 1;
    }
    const size_t within = static_cast<size_t>(claim.CheckAt % bytesPerSector);
    return open_.Walker()->ConfirmAt(claim.CheckAt, lookahead_.get() + within,
                                     static_cast<size_t>(count) * bytesPerSector - within);
}

void TRecoveryRun::OpenNextOutput(const TDetectedFormat& Format)
{
    CheckClosedFile(); // a file closed since that could not be finished
    bool exists = false;
    outputFileName_ = namer_.Next(result_.FilesFound, Format.Prefix, Format.Extension, exists);
    result_.CollisionCount = namer_.Collisions();
    TRecoveredFile file;
    file.Name = FilePart(outputFileName_);
    file.Title = Format.Title;
    file.Structure = Format.Structure;
    file.FirstSector = currentSector_;
    file.Verdict = TFileVerdict::NextStart;
    open_.Begin(file, Format.Structure.empty() ? nullptr : MakeStructureWalker(Format.Structure),
                result_.Geometry.BytesPerSector);

    if (exists) {
        // The question's wording, "shure" included, is the program's own text.
        std::string question = "File %s already exists. Are you shure you want to overwrite it?";
        question.replace(question.find("%s"), 2, outputFileName_);
        if (!observer_.Confirm(question)) {
            open_.MarkNotSaved("an existing file of that name was kept");
            observer_.LogLine("Skipped: " + outputFileName_ + " exists and was kept; this file was not saved.");
            return;
        }
    }
    open_.SetWriting(open_.Writer().Create(namer_.Folder(), file.Name, exists));
    if (!open_.Writing()) {
        // Not a recovered file: its row says so, and the run ends here (the
        // next run goes on from this start).
        const std::string why = open_.Writer().LastError();
        open_.MarkNotSaved("not created: " + why);
        DestinationFailed("Error: Cannot create destination file: " + outputFileName_ + ". " + why + ".");
    }
}

void TRecoveryRun::FlushOpenFile()
{
    CheckClosedFile();
    if (!open_.IsOpen())
        return;
    if (!open_.Flush())
        DestinationFailed("Error: Cannot write to destination file: " + outputFileName_ + "! " + open_.Row().Why + ".");
    if (open_.SizeCut())
        EndCutFile();
}

// The open file reached the destination's file-size limit and could not go
// on in a next part: it ends at what was written, with its reason, and the
// run goes on. The sectors it took past that end go to no file.
void TRecoveryRun::EndCutFile()
{
    const TRecoveredFile& row = open_.Row();
    const uint64_t end = row.FirstSector + row.SectorCount;
    const uint64_t back = open_.EndAtWritten();
    if (back == 0)
        return;
    // The sector the file ended in, when the rest of it holds data, is noted
    // by the scan itself right after.
    const uint64_t count = open_.RestHoldsData() ? back - 1 : back;
    result_.Unassigned.Add(end - back, count);
    observer_.LogLine("File " + FilePart(outputFileName_) + " ends at byte " + std::to_string(row.BytesWritten) +
                      ", as large as the destination takes; sectors " +
                      std::to_string(result_.SectorNumberBase + end - back) + " to " +
                      std::to_string(result_.SectorNumberBase + end - 1) + " go to no file.");
}

// A file closed since the last look whose closing failed (its bytes could
// not be put on the disk, or it could not be given its name).
void TRecoveryRun::CheckClosedFile()
{
    const std::string why = open_.TakeCloseFailure();
    if (!why.empty())
        DestinationFailed("Error: Cannot finish destination file: " + outputFileName_ + ". " + why + ".");
}

void TRecoveryRun::CloseOpenFile(TFileVerdict Verdict)
{
    const bool flushed = open_.Flush();
    if (open_.SizeCut())
        EndCutFile();
    TRecoveredFile row = open_.Close();
    SettleVerdict(row, Verdict);
    AddRow(row);
    if (!flushed)
        DestinationFailed("Error: Cannot write to destination file: " + outputFileName_ + "! " +
                          open_.Writer().LastError() + ".");
    CheckClosedFile();
}

// The end of the run in its destination: the report, written whole and on
// the disk, and the folder's entries (the files' names, the report's) put on
// the disk too. A folder moved away during the run still holds its files:
// the log says where it is now.
void TRecoveryRun::FinishDestination()
{
    std::string error;
    result_.ReportFileName = WriteRunReport(*destination_, result_, error);
    if (result_.ReportFileName.empty())
        observer_.LogLine("Error: Cannot write the run report: " + error + ".");
    if (!destination_->Sync(error))
        observer_.LogLine("Error: Cannot put the destination folder's entries on the disk: " + error + ".");
    if (!destination_->StillAtPath()) {
        const std::string now = destination_->CurrentPath();
        if (now.empty()) {
            observer_.LogLine("The destination folder " + result_.DestinationFolder +
                              " was moved or removed during the run, and where it is now cannot be told.");
            return;
        }
        observer_.LogLine("The destination folder " + result_.DestinationFolder +
                          " was moved or replaced during the run; its files are in " + now + ".");
        result_.DestinationFolder = now + (now.back() == PathSeparator ? "" : std::string(1, PathSeparator));
        if (!result_.ReportFileName.empty())
            result_.ReportFileName = result_.DestinationFolder + FilePart(result_.ReportFileName);
    }
}

// The passes after the linear scan, in order: each takes the result and the
// medium and adds to the result. The second look comes first; later passes
// (reassembly, repair, the decode check) go after it, here.
void TRecoveryRun::LaterPasses()
{
    result_.Clusters = ChooseClusterGeometry(bootClusters_, starts_, result_.Geometry.BytesPerSector);
    if (result_.Clusters.Known() && result_.Clusters.Source != bootClusters_.Source)
        observer_.LogLine("Cluster size " +
                          std::to_string(uint64_t(result_.Clusters.SectorsPerCluster) * result_.Geometry.BytesPerSector) +
                          " bytes (from " + result_.Clusters.Source + ")");
    // The names the medium's directory entries give the files of the scan,
    // for the passes below to see.
    originalNames_.Match();
    if (request_.SecondLook && !fatalError_ && !stopRequested_) {
        TSecondLook look(*reader_, observer_, result_, namer_, request_.SecondChance.get());
        look.Run([this] { return ShouldStop(); });
        if (!look.FailureReason().empty())
            Fail(look.FailureReason());
        result_.CollisionCount = namer_.Collisions();
        if (!fatalError_ && !stopRequested_) {
            TReassemblyPass reassembly(*reader_, observer_, result_, namer_, detector_.get(),
                                       request_.ReassemblyGapBytes);
            // Listed only when the scan read the whole medium in its chunks.
            if (movieBoxReadBytes_ > 0 && result_.SectorsScanned == result_.Geometry.TotalSectors)
                reassembly.SetMovieBoxes(std::move(movieBoxes_), movieBoxReadBytes_);
            reassembly.Run([this] { return ShouldStop(); });
            if (!reassembly.FailureReason().empty())
                Fail(reassembly.FailureReason());
            result_.CollisionCount = namer_.Collisions();
        }
    }
    // The repair after the reassembly (a recording put back together may
    // still lack its index), before the decode check's end (its copies are
    // checked too). It reads only the destination.
    if (request_.Repair && !fatalError_ && !stopRequested_) {
        TRepairPass repair(observer_, result_, request_.RepairReference);
        repair.Run([this] { return ShouldStop(); });
    }
    // The decode check of the files every pass added ends the run: the
    // checks still running are waited for (Stop cancels them).
    if (checks_)
        checks_->Finish([this] { return ShouldStop(); });
}

TRecoveryOutcome TRecoveryRun::Ending()
{
    TRecoveryOutcome outcome = TRecoveryOutcome::Finished;
    const bool scanned = scanned_;
    scanning_ = false;
    try {
        if (judging_)
            JudgeUnmarkedEnd(true); // the medium ends after it: nothing else follows
        if (open_.IsOpen()) {
            // Stopped, unless the medium ended (or went away) under the file;
            // at the medium's end its structure may be complete.
            TFileVerdict verdict = TFileVerdict::Stopped;
            if (reader_ && reader_->MediumGone()) {
                verdict = TFileVerdict::MediumEnd;
            } else if (currentSector_ >= result_.Geometry.TotalSectors) {
                const TWalkResult r = open_.Finish();
                verdict = r.State == TWalkState::Ended ? TFileVerdict::Complete : TFileVerdict::MediumEnd;
                if (r.State == TWalkState::Ended && !r.Marked)
                    open_.Row().Continuable = true;
            }
            CloseOpenFile(verdict);
        }
    } catch (...) {
        // A window failing while the last sectors are written must not keep
        // the run from ending; the write errors were logged as they happened.
        open_.Close();
    }
    try {
        if (reader_)
            reader_->EndUnreadableStretch();
    } catch (...) {
        // The stretch is in the report all the same.
    }
    // The passes after the scan read the medium alone. A run that stopped or
    // failed reads nothing more: its reader is waited for after the report,
    // so that a read that hangs does not keep the report from being written.
    if (reader_ && !stopRequested_ && !fatalError_)
        reader_->Join();
    if (scanned) {
        try {
            LaterPasses();
        } catch (...) {
            // What the second look did not get to stays unassigned.
        }
        try {
            // Last, once no pass writes to the files: their times, and their
            // original names where asked.
            originalNames_.Apply(request_.OriginalNames);
        } catch (...) {
            // The files keep the names and times they have.
        }
    }
    if (destinationOnSource_)
        outcome = TRecoveryOutcome::DestinationOnSource;
    else if (destinationUnusable_)
        outcome = TRecoveryOutcome::DestinationUnusable;
    else if (fatalError_)
        outcome = TRecoveryOutcome::Fatal;
    else if (stopRequested_)
        outcome = TRecoveryOutcome::Cancelled;
    result_.Outcome = outcome;
    // The report goes beside the files whenever the run got to read.
    if (scanned && destination_) {
        try {
            FinishDestination();
        } catch (...) {
            // The window failed while the report was told; it is written.
        }
    }
    result_.SetSpillFolder(nullptr);
    namer_.Start(nullptr, {});
    destination_.reset();
    try {
        const uint64_t unidentified = result_.Count(TFileVerdict::Unidentified);
        if (unidentified > 0)
            observer_.LogLine(std::to_string(unidentified) + " unidentified file(s), " +
                              std::to_string(result_.UnidentifiedBytes()) + " bytes: data no file claimed.");
        // "an fatal error" is the log's own wording; scripts may match on it.
        observer_.LogLine(outcome == TRecoveryOutcome::Fatal || outcome == TRecoveryOutcome::DestinationUnusable
                              ? "Recovery encountered an fatal error."
                          : outcome == TRecoveryOutcome::Finished ? "Recovery finished."
                                                                  : "Recovery cancelled.");
        observer_.ScanEnded();
    } catch (...) {
        // The window failed while closing the run; the run ends all the same.
    }
    scanned_ = false;
    lookahead_.reset();
    reader_.reset(); // ends and waits for the reading thread
    running_ = false;
    recoveryDone_ = true;
    return outcome;
}
