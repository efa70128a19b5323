// corvalen-cli: the recovery run on a terminal, for scripts, servers and
// benchmarks. Same engine, settings and catalogue as the wizard; the saved
// settings and the catalogue file are read, never written.
//
// Exit codes: 0 the run finished; 1 the run ended on a fatal error (a file
// could not be created or written, the medium went away); 2 bad usage, or
// the source, the destination or the catalogue cannot be used (nothing was
// scanned); 3 the destination is on the scanned drive (nothing was read);
// 128 + N stopped by signal N (SIGINT, SIGTERM, SIGHUP; SIGPIPE when standard
// output was closed).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/DataStorage.h"
#include "cli/CliObserver.h"
#include "drive/IORoutines.h"
#include "platform/AppPath.h"
#include "platform/DriveTable.h"
#include "platform/Text.h"
#include "recovery/CatalogueCheck.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"

namespace {

const char* const Usage =
    "Usage: corvalen-cli SOURCE --out DIR [options]\n"
    "\n"
    "Rescues files from SOURCE by reading it sector by sector and copying\n"
    "everything from each detected file start up to the next start into\n"
    "numbered files in DIR. The file system of SOURCE is ignored, and SOURCE\n"
    "is only ever read.\n"
    "\n"
    "SOURCE is a drive letter (E:), a block device (/dev/sdb1) or a disk\n"
    "image file (card.img). Scanning an image of a failing card is safest.\n"
    "\n"
    "Options:\n"
    "  --out DIR          destination folder, created when missing; it must\n"
    "                     not lie on the scanned device\n"
    "  --catalogue FILE   format catalogue to use (default: Corvalen.ini beside\n"
    "                     the programs, the wizard's own catalogue)\n"
    "  --formats LIST     search these formats (titles, comma separated)\n"
    "                     instead of those ticked in the catalogue\n"
    "  --all-formats      search every format of the catalogue\n"
    "  --list-formats     list the catalogue's formats and exit\n"
    "  --sectors N        sectors per read for this run (saved setting otherwise)\n"
    "  --retries N        repeated attempts after a failed read, for this run\n"
    "  --quiet            no progress display\n"
    "  --help             this text\n"
    "\n"
    "Log lines go to standard output; progress and warnings to standard error\n"
    "(a bar with rate and time left on a terminal, a plain line every 10\n"
    "seconds otherwise). Ctrl-C, SIGTERM or SIGHUP stops the run after the\n"
    "sectors in hand are written; a second one ends the program at once.\n"
    "\n"
    "Exit codes: 0 finished; 1 the run failed (a file could not be created or\n"
    "written, the medium went away); 2 bad usage or an unusable source,\n"
    "destination or catalogue (nothing was read); 3 destination on the scanned\n"
    "drive; 128+N stopped by signal N: 130 Ctrl-C, 129 SIGHUP, 143 SIGTERM,\n"
    "141 standard output closed.\n";

// The first SIGINT, SIGTERM or SIGHUP stops the run after the sectors in
// hand are written; a second one ends the program at once.
void OnInterrupt(int signal)
{
    InterruptRequested = signal;
    std::signal(signal, SIG_DFL);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Ctrl-C (SIGINT)";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP (the terminal went away)";
    }
    return "a signal";
}

int Fail(const std::string& message, int code = 2)
{
    std::cerr << "corvalen-cli: " << message << "\n";
    return code;
}

bool ParseCount(const std::string& text, int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX)
        return false;
    value = static_cast<int32_t>(n);
    return true;
}

bool IsDriveLetter(const std::string& s)
{
    return (s.size() == 1 || (s.size() == 2 && s[1] == ':')) && DriveNumberOf(s[0]) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string source, out, catalogue, formats;
    bool allFormats = false, listFormats = false, quiet = false, haveOut = false;
    bool haveSectors = false, haveRetries = false;
    int32_t sectors = 0, retries = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--out") {
            if (!value(out))
                return Fail("--out needs a folder");
            haveOut = true;
        } else if (arg == "--catalogue") {
            if (!value(catalogue))
                return Fail("--catalogue needs a file");
        } else if (arg == "--formats") {
            if (!value(formats))
                return Fail("--formats needs a list of titles");
        } else if (arg == "--all-formats") {
            allFormats = true;
        } else if (arg == "--list-formats") {
            listFormats = true;
        } else if (arg == "--sectors") {
            if (!value(text) || !ParseCount(text, sectors) || sectors < 1)
                return Fail("--sectors needs a whole number of 1 or more");
            haveSectors = true;
        } else if (arg == "--retries") {
            if (!value(text) || !ParseCount(text, retries) || retries < 0)
                return Fail("--retries needs a whole number of 0 or more");
            haveRetries = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + arg + " (see --help)");
        } else if (source.empty()) {
            source = arg;
        } else {
            return Fail("more than one source given: " + source + " and " + arg);
        }
    }

    if (catalogue.empty())
        catalogue = FileInFolder(GetAppPath(), "corvalen.ini");
    struct stat st {};
    if (::stat(catalogue.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("cannot read the catalogue " + catalogue);
    DataStorage = std::make_unique<TDataStorage>();
    const TCatalogueLoad load = DataStorage->LoadFromIni(catalogue);
    if (!load.Ok())
        return Fail(load.Message);
    TFormatsList& list = DataStorage->Formats;
    for (const std::string& message : UnknownStructureMessages(list))
        std::cerr << "corvalen-cli: warning: " << message << "\n";

    if (listFormats) {
        for (int i = 0; i < list.Count(); ++i)
            std::cout << (list[i]->Search ? "[x] " : "[ ] ") << list[i]->Title << "  (" << list[i]->Category << ", *."
                      << list[i]->FileExtension << ")\n";
        return 0;
    }
    if (source.empty())
        return Fail("no source given (see --help)");
    if (!haveOut || out.empty())
        return Fail("no destination folder given: name one with --out DIR");

    if (allFormats || !formats.empty()) {
        std::set<std::string> wanted;
        size_t start = 0;
        while (start <= formats.size()) {
            const size_t comma = formats.find(',', start);
            const std::string title = ToLower(Trim(formats.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (!title.empty())
                wanted.insert(title);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        std::set<std::string> known;
        for (int i = 0; i < list.Count(); ++i) {
            known.insert(ToLower(Trim(list[i]->Title)));
            list[i]->Search = allFormats || wanted.count(ToLower(Trim(list[i]->Title))) > 0;
        }
        for (const std::string& w : wanted)
            if (!known.count(w))
                return Fail("the catalogue has no format titled \"" + w + "\" (see --list-formats)");
    }
    bool anySearched = false;
    for (int i = 0; i < list.Count(); ++i)
        anySearched = anySearched || list[i]->Search;
    if (!anySearched)
        return Fail("no format is chosen for the search: tick some in the catalogue, or use --formats or --all-formats");

    // The saved settings give the defaults; what this run changes stays in
    // memory, since the settings are never saved from here.
    LoadSettings();
    RecoveryTargetFolder = out;
    if (haveSectors)
        RecoverySectorsToRead = sectors;
    if (haveRetries)
        RecoveryRetryCount = retries;

    uint8_t drive = 0;
    std::string sourcePath;
    if (IsDriveLetter(source)) {
        drive = DriveNumberOf(source[0]);
        for (const TDriveEntry& e : CurrentDriveTable())
            if (DriveNumberOf(e.Letter) == drive)
                sourcePath = e.Path;
        if (sourcePath.empty())
            return Fail("no drive " + std::string(1, DriveLetterOf(drive)) + ": is known (see the drive-map file " +
                        DriveMapFilePath() + ")");
    } else {
        drive = AttachDrivePath(source);
        if (drive == 0)
            return Fail("cannot use " + source + ": " + DriveSystem().LastFailure().Text);
        sourcePath = source;
    }
    TDriveGeometry geometry;
    if (!GetDriveGeometry(drive, geometry)) {
        const TDriveFailure failure = DriveSystem().LastFailure();
        std::string why = failure.Text.empty() ? "it cannot be opened" : failure.Text;
        if (failure.Kind == TDriveFailureKind::AccessDenied)
            why += ". Reading a device needs an administrator's consent: run as root, or image it first "
                   "(for example with dd or ddrescue) and scan the image";
        return Fail("cannot read " + source + ": " + why);
    }

    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, OnInterrupt);
    // A closed standard output shows as a failed write, which stops the run
    // like a signal, instead of killing the program mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    TCliObserver observer(geometry.BytesPerSector, isatty(STDERR_FILENO) != 0, quiet);
    TRecoveryRun run(observer);
    run.DriveNumber = drive;
    run.DriveLetter = DriveLetterOf(drive);
    run.SourcePath = sourcePath;

    const TRecoveryOutcome outcome = run.StartRecovery();
    const std::string summary = std::to_string(run.FilesWritten()) + " file(s) recovered (" + VerdictCounts(run) +
                                "), " + std::to_string(run.ReadErrorCount()) + " read error(s)" +
                                (run.ReportFileName().empty() ? std::string() : "; report: " + run.ReportFileName());
    switch (outcome) {
    case TRecoveryOutcome::Finished:
        std::cerr << summary << "; files in " << RecoveryTargetFolder << "\n";
        return 0;
    case TRecoveryOutcome::Fatal:
        std::cerr << summary << "\n";
        return Fail("the run ended on an error: " + run.FailureReason(), 1);
    case TRecoveryOutcome::Cancelled: {
        std::cerr << summary << "\n";
        const int signal = InterruptRequested != 0 ? static_cast<int>(InterruptRequested) : SIGPIPE;
        const std::string why = InterruptRequested != 0 ? "stopped by " + std::string(SignalName(signal))
                                                        : std::string("stopped because standard output was closed");
        return Fail(why + " at sector " + std::to_string(run.CurrentSector()) + "; " +
                        std::to_string(run.FilesWritten()) + " file(s) recovered so far", 128 + signal);
    }
    case TRecoveryOutcome::DestinationOnSource:
        return Fail("the destination folder " + RecoveryTargetFolder +
                        " is on the scanned drive; choose another with --out", 3);
    case TRecoveryOutcome::DestinationUnusable:
        return Fail(run.FailureReason());
    case TRecoveryOutcome::NothingToScan:
        return Fail(source + " has no sectors to scan");
    case TRecoveryOutcome::NoDestination:
        return Fail("no destination folder given: name one with --out DIR");
    }
    return 2;
}
