#include "recovery/RecoveryRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/FileDetection.h"
#include "platform/AppPath.h"
#include "platform/SameDevice.h"
#include "settings/Settings.h"

const char* const TRecoveryRun::SameDriveWarning =
    "Destination folder is on the same drive as source.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to change destination location of recovered files.";
const char* const TRecoveryRun::NoDestinationWarning =
    "No destination folder is set for the recovered files.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to choose a destination folder.";

namespace {

std::string UpperCase(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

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
    n = std::min<uint64_t>(n, ScanBufferSize / DriveGeometry.BytesPerSector);
    return static_cast<uint32_t>(n);
}

TRecoveryOutcome TRecoveryRun::StartRecovery()
{
    source_.GetDriveGeometry(DriveNumber, DriveGeometry);
    // A sector size of 0, or one larger than the buffer, leaves nothing that
    // could be scanned: such a drive is treated like one without sectors.
    if (DriveGeometry.TotalSectors == 0 || DriveGeometry.BytesPerSector == 0 ||
        DriveGeometry.BytesPerSector > ScanBufferSize)
        return TRecoveryOutcome::NothingToScan;
    if (RecoveryTargetFolder.empty()) {
        observer_.ShowWarning(NoDestinationWarning);
        return TRecoveryOutcome::NoDestination;
    }
    if (RecoveryTargetFolder.back() != PathSeparator)
        RecoveryTargetFolder += PathSeparator;

    try {
        SetUp();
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

void TRecoveryRun::SetUp()
{
    observer_.ScanSetUp(DriveGeometry.TotalSectors);
    Running = true;
    StopRequested = false;
    FilesFound = 0;
    readErrorCount_ = 0;
    collisionCount_ = 0;
    currentSector_ = 0;
    pendingCount_ = 0;
    observer_.CheckState();
    try {
        observer_.ShowBusy();
    } catch (...) {
        // The animation is decoration; the run goes on without it.
    }
    observer_.ProcessMessages();
    output_.Close();
    fatalError_ = false;
    ForceFolders(RecoveryTargetFolder); // a folder that cannot be made shows up as failed creations
    observer_.LogLine(std::string("Recovery started. Current disk ") + DriveLetter + ":\\");

    const std::string driveRoot = UpperCase(std::string(1, DriveLetter) + ":" + PathSeparator);
    if ((DriveLetter != 0 && UpperCase(RecoveryTargetFolder).find(driveRoot) != std::string::npos) ||
        FolderOnSourceDevice(RecoveryTargetFolder, SourcePath)) {
        observer_.ShowWarning(SameDriveWarning);
        StopRequested = true;
    }
    PrepareDetection();
    scanBuffer_.reset(new uint8_t[ScanBufferSize]);
}

void TRecoveryRun::Scan()
{
    const uint64_t total = DriveGeometry.TotalSectors;
    const uint32_t bytesPerSector = DriveGeometry.BytesPerSector;
    while (currentSector_ < total && !StopRequested && !fatalError_) {
        uint32_t n = ChunkLimit();
        if (n > total - currentSector_)
            n = static_cast<uint32_t>(total - currentSector_);
        // Zeroing the chunk's first sector is enough: a successful first
        // attempt overwrites all n sectors, and after a failed one only the
        // first sector is processed (retries read it alone). So the sector
        // processed is exactly what zeroing the whole chunk would leave.
        std::memset(scanBuffer_.get(), 0, bytesPerSector);
        int32_t retries = 0;
        bool ok = false;
        do {
            ok = source_.ReadSectors(DriveNumber, currentSector_, static_cast<uint16_t>(n), scanBuffer_.get());
            if (!ok) {
                n = 1;
                ++retries;
                ++readErrorCount_;
                observer_.ProcessMessages();
                observer_.ShowReadErrors(readErrorCount_);
            }
        } while (!ok && retries <= RecoveryRetryCount);
        ProcessChunk(n);
        FlushPending();
    }
}

void TRecoveryRun::ProcessChunk(uint32_t Count)
{
    const uint64_t total = DriveGeometry.TotalSectors;
    const uint32_t bytesPerSector = DriveGeometry.BytesPerSector;
    std::string prefix, extension;
    for (uint32_t k = 0; k < Count; ++k) {
        const uint8_t* sector = scanBuffer_.get() + static_cast<size_t>(k) * bytesPerSector;
        observer_.ShowCurrentSector(currentSector_);
        observer_.ProcessMessages();
        observer_.ShowProgress(static_cast<int>(
            std::nearbyint(static_cast<double>(currentSector_) / static_cast<double>(total) * 100.0)));
        const bool start = DetectFileStart(sector, bytesPerSector, prefix, extension);
        DetectFileEnd(sector, bytesPerSector, prefix, extension);
        if (start && output_.IsOpen()) {
            FlushPending();
            output_.Close();
        }
        if (start) {
            ++FilesFound;
            OpenNextOutput(prefix, extension);
            observer_.LogLine("Recovering file: " + FilePart(outputFileName_) + "...");
        }
        if (output_.IsOpen()) {
            if (pendingCount_ == 0)
                pending_ = sector;
            ++pendingCount_;
        }
        observer_.ShowFilesFound(FilesFound);
        ++currentSector_;
    }
}

void TRecoveryRun::OpenNextOutput(const std::string& Prefix, const std::string& Extension)
{
    const std::string prefix = PlainNamePart(Prefix);
    const std::string extension = PlainNamePart(Extension);
    bool exists = false;
    for (;;) {
        outputFileName_ = RecoveryTargetFolder + prefix +
                          std::to_string(static_cast<int64_t>(FilesFound) + collisionCount_) + "." + extension;
        exists = OutputFileExists(outputFileName_);
        if (!exists)
            break;
        ++collisionCount_;
        if (collisionCount_ > MaxCollisions)
            break;
    }
    if (exists) {
        std::string question = "File %s already exists. Are you shure you want to overwrite it?";
        question.replace(question.find("%s"), 2, outputFileName_);
        if (!observer_.Confirm(question))
            return;
    }
    const bool created = output_.Create(outputFileName_);
    fatalError_ = !created;
    if (!created)
        observer_.LogLine("Error: Cannot create destination file: " + outputFileName_ + ".");
}

// Writes the sectors gathered for the open file in one go. The outcome is
// the one of writing them one by one: FatalError follows the last sector,
// and every sector that could not be written logs its line.
void TRecoveryRun::FlushPending()
{
    if (pendingCount_ == 0)
        return;
    const uint32_t count = pendingCount_;
    pendingCount_ = 0;
    const size_t bytes = static_cast<size_t>(count) * DriveGeometry.BytesPerSector;
    const size_t written = output_.Write(pending_, bytes);
    if (written == bytes)
        fatalError_ = false;
    else
        WriteSectorsOneByOne(pending_, count, written);
}

void TRecoveryRun::WriteSectorsOneByOne(const uint8_t* Data, uint32_t Count, size_t AlreadyWritten)
{
    const size_t bytesPerSector = DriveGeometry.BytesPerSector;
    size_t partial = AlreadyWritten % bytesPerSector;
    for (uint32_t k = static_cast<uint32_t>(AlreadyWritten / bytesPerSector); k < Count; ++k) {
        // A sector cut short by the failure is completed, not written again.
        const size_t length = bytesPerSector - partial;
        const bool ok = output_.Write(Data + k * bytesPerSector + partial, length) == length;
        partial = 0;
        fatalError_ = !ok;
        if (!ok)
            observer_.LogLine("Error: Cannot write to destination file: " + outputFileName_ + "!");
    }
}

TRecoveryOutcome TRecoveryRun::Ending()
{
    TRecoveryOutcome outcome = TRecoveryOutcome::Finished;
    try {
        FlushPending();
    } catch (...) {
    }
    output_.Close();
    if (fatalError_)
        outcome = TRecoveryOutcome::Fatal;
    else if (StopRequested)
        outcome = TRecoveryOutcome::Cancelled;
    try {
        observer_.LogLine(outcome == TRecoveryOutcome::Fatal       ? "Recovery encountered an fatal error."
                          : outcome == TRecoveryOutcome::Cancelled ? "Recovery cancelled."
                                                                   : "Recovery finished.");
        observer_.ScanEnded();
    } catch (...) {
        // The window failed while closing the run; the run ends all the same.
    }
    scanBuffer_.reset();
    pendingCount_ = 0;
    Running = false;
    RecoveryDone = true;
    return outcome;
}
