// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

#include "catalogue/CatalogueFiles.h"
#include "catalogue/DataStorage.h"
#include "cli/CliObserver.h"
#include "cli/CliOptions.h"
#include "cli/RangeSource.h"
#include "drive/IORoutines.h"
#include "media/MediaCheck.h"
#include "platform/AppPath.h"
#include "platform/DataFiles.h"
#include "platform/DriveTable.h"
#include "platform/Text.h"
#include "recovery/CatalogueCheck.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RepairPass.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"

namespace {

const char* const Usage =
    "Usage: corvalen-cli [options] SOURCE --out DIR\n"
    "\n"
    "Rescues files from SOURCE by reading it sector by sector and copying\n"
    "everything from each detected file start up to the next start into\n"
    "numbered files in DIR. The file system of SOURCE is not needed (folder\n"
    "entries left on it give the files their original names and times where\n"
    "they fit), and SOURCE is only ever read.\n"
    "\n"
    "SOURCE is a drive letter (E:), a block device (/dev/sdb1) or a disk\n"
    "image file (card.img). Scanning an image of a failing card is safest.\n"
    "\n"
    "Options (a value goes in the next argument or after \"=\": --out DIR,\n"
    "--out=DIR, -o DIR, -oDIR; \"--\" ends the options, for a SOURCE whose\n"
    "name starts with \"-\"):\n"
    "  -o, --out DIR         destination folder, created when missing; it must\n"
    "                        not lie on the scanned device. Files already in it\n"
    "                        are kept: the numbering goes on after them\n"
    "  -c, --catalogue FILE  format catalogue to use (default: Corvalen.ini\n"
    "                        beside the programs, the wizard's own catalogue)\n"
    "  -f, --formats LIST    search these formats instead of those ticked in the\n"
    "                        catalogue: comma-separated titles or file\n"
    "                        extensions, in any case (\"avi,mov\" takes every\n"
    "                        format saved as .avi or .mov)\n"
    "  -a, --all-formats     search every format of the catalogue\n"
    "  -l, --list-formats    list the catalogue's formats, [x] for those the\n"
    "                        search would take (after --formats), and exit\n"
    "  -s, --sectors N       sectors per read for this run (saved setting\n"
    "                        otherwise)\n"
    "  -r, --retries N       repeated attempts after a failed read, for this run\n"
    "                        (at most 100; a larger number is said and capped)\n"
    "      --from SECTOR     start the scan at this sector of SOURCE (default 0)\n"
    "      --to SECTOR       end the scan before this sector (exclusive; default\n"
    "                        the end of SOURCE). Sector numbers in the log and\n"
    "                        the run report are those of SOURCE\n"
    "      --no-second-look  only the scan from start to end: what no file claims\n"
    "                        is listed in the report, not looked at again nor\n"
    "                        written (quicker; see the report's unassigned rows)\n"
    "      --original-names  name each file that a folder left on SOURCE still\n"
    "                        lists by its original path inside DIR (for example\n"
    "                        DIR/DCIM/100MEDIA/MVI_0042.MOV) instead of its\n"
    "                        number (also a saved setting); names are made safe\n"
    "                        for DIR, and the report says where each came from\n"
    "      --check           check every recovered video and photo by decoding it\n"
    "                        as a player would, beside the scan: its frames,\n"
    "                        decode errors and duration go into the report, and\n"
    "                        one whose frames do not all decode is flagged\n"
    "                        decode-errors; the run ends after the last check\n"
    "                        (the default, unless switched off in the settings)\n"
    "      --no-check        no decode check, for a quicker run\n"
    "      --read-inline     read the medium on the run's own thread, each chunk\n"
    "                        when the scan needs it, instead of ahead of the scan\n"
    "                        on a thread of its own (slower; the same files, log\n"
    "                        and report)\n"
    "      --repair          write a repaired copy beside each recording whose\n"
    "                        index was never written (cut by a power loss or a\n"
    "                        card pulled while recording): NAME.repaired.EXT,\n"
    "                        verdict \"repaired\" in the report. The recovered\n"
    "                        file is kept as it is. On unless the saved setting\n"
    "                        RecoveryRepair is 0\n"
    "      --no-repair       no repaired copies for this run\n"
    "      --reference FILE  a healthy MP4, MOV or 3GP recording of the same\n"
    "                        camera and settings, for cut recordings that have\n"
    "                        none beside them on SOURCE (saved setting\n"
    "                        RecoveryRepairReference otherwise; \"\" for none)\n"
    "  -q, --quiet           no progress display\n"
    "  -h, --help            this text\n"
    "  -V, --version         the program's version\n"
    "\n"
    "Log lines go to standard output; progress and warnings to standard error\n"
    "(a bar with rate and time left on a terminal, a plain line every 10\n"
    "seconds otherwise). At the end, standard error names the files that are\n"
    "damaged or do not decode whole (20 at most), then the run report. Ctrl-C,\n"
    "SIGTERM or SIGHUP stops the run within one read of the medium: the sectors\n"
    "in hand are written, then the report of what was done. A second one only\n"
    "says so; a third ends the program at once, without the report.\n"
    "A stopped run names the --from SECTOR to go on with: the start of the\n"
    "file that was cut short by the stop (recovered again whole, under the\n"
    "next free number), or the sector where the scan stopped.\n"
    "\n"
    "Exit codes: 0 finished; 1 the run failed (a file could not be created or\n"
    "written, the medium went away); 2 bad usage or an unusable source,\n"
    "destination or catalogue (nothing was read); 3 destination on the scanned\n"
    "drive; 128+N stopped by signal N: 130 Ctrl-C, 129 SIGHUP, 143 SIGTERM,\n"
    "141 standard output closed.\n";

// Windows has no SIGHUP and no SIGPIPE; a closed standard output still
// exits with 128 + 13, as on Linux.
#ifdef SIGPIPE
constexpr int PipeSignal = SIGPIPE;
#else
constexpr int PipeSignal = 13;
#endif

// The first SIGINT, SIGTERM or SIGHUP stops the run within one read: the
// sectors in hand are written, then the report. A second one says that this
// is under way (the report of what was done is still written); only a third
// ends the program at once.
void OnInterrupt(int signal)
{
    if (InterruptRequested == 0) {
        InterruptRequested = signal;
#ifdef _WIN32
        std::signal(signal, OnInterrupt); // Windows resets the handler before it runs
#endif
        return;
    }
    static const char note[] = "\ncorvalen-cli: stopping: the files in hand and the report of what was done are being "
                               "written (once more ends the program at once, without the report)\n";
    const ssize_t written = write(STDERR_FILENO, note, sizeof note - 1);
    (void)written;
    std::signal(signal, SIG_DFL);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Ctrl-C (SIGINT)";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP (the terminal went away)";
#endif
    }
    return "a signal";
}

int Fail(const std::string& message, int code = 2)
{
    std::cerr << "corvalen-cli: " << message << "\n";
    return code;
}

// Ticks the formats the search takes: every one with --all-formats, else
// those whose title or file extension is an item of List (a leading "." of
// an extension is allowed). False with Unknown set to the first item that
// matches no format.
bool SelectFormats(TFormatsList& formats, bool all, const std::string& list, std::string& unknown)
{
    const std::vector<std::string> items = ListItems(list);
    std::set<std::string> matched;
    for (int i = 0; i < formats.Count(); ++i) {
        const std::string title = ToLower(Trim(formats[i]->Title));
        const std::string extension = ToLower(Trim(formats[i]->FileExtension));
        bool wanted = false;
        for (const std::string& item : items) {
            const std::string asExtension = item[0] == '.' ? item.substr(1) : item;
            if (item == title || asExtension == extension) {
                wanted = true;
                matched.insert(item);
            }
        }
        formats[i]->Search = all || wanted;
    }
    for (const std::string& item : items)
        if (!matched.count(item)) {
            unknown = item;
            return false;
        }
    return true;
}

// The --from sector to go on with after a stop at StopSector (relative to
// the scanned stretch): the start of the file the stop cut short, so that it
// comes back whole, else the stop sector.
uint64_t ResumeSector(const TRecoveryRun& run, uint64_t first, std::string& cutFile)
{
    const uint64_t stop = run.CurrentSector();
    if (run.Result().Files.Count() > 0) {
        const TRecoveredFile last = run.Result().Files.Last();
        if (last.Pass == TRunPass::Linear && last.FirstSector + last.SectorCount == stop &&
            last.Verdict != TFileVerdict::Complete) {
            cutFile = last.Name;
            return first + last.FirstSector;
        }
    }
    return first + stop;
}

bool IsDriveLetter(const std::string& s)
{
    return (s.size() == 1 || (s.size() == 2 && s[1] == ':')) && DriveNumberOf(s[0]) != 0;
}

// Why the catalogue file cannot be used, empty when it can; `found` tells
// whether there is an entry of that name at all. The name is UTF-8.
std::string CheckCatalogueFile(const std::string& name, bool& found)
{
#ifdef _WIN32
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(std::u8string(name.begin(), name.end())), ec);
    found = !ec && status.type() != std::filesystem::file_type::not_found;
    if (!found)
        return ec ? ec.message() : std::strerror(ENOENT);
    return status.type() == std::filesystem::file_type::regular ? std::string() : "it is not a file";
#else
    struct stat st {};
    found = ::stat(name.c_str(), &st) == 0;
    if (!found)
        return std::strerror(errno);
    return S_ISREG(st.st_mode) ? std::string() : "it is not a file";
#endif
}

// The arguments as UTF-8. On Windows the narrow argv is in the ANSI code page,
// which cannot hold every file name, so the wide command line is read instead.
std::vector<std::string> Arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(n > 0 ? n : 1), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        arg.pop_back(); // the terminating NUL
        args.push_back(arg);
    }
    LocalFree(wide);
    // What the program prints is UTF-8 too.
    SetConsoleOutputCP(CP_UTF8);
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    TCliOptions opts;
    std::string error;
    switch (ParseCliOptions(Arguments(argc, argv), opts, error)) {
    case TCliAction::Help:
        std::cout << Usage;
        return 0;
    case TCliAction::Version:
        std::cout << "corvalen-cli " << CORVALEN_VERSION << "\n";
        return 0;
    case TCliAction::Error:
        return Fail(error);
    case TCliAction::Run:
        break;
    }
    if (opts.HaveTo && opts.To <= opts.From)
        return Fail("--to " + std::to_string(opts.To) + " must be greater than --from " + std::to_string(opts.From) +
                    " (--to is the first sector not scanned)");

    std::string catalogue = opts.Catalogue;
    const bool defaultCatalogue = catalogue.empty();
    // The default catalogue is the one the wizard uses: the user's own copy
    // when the installed one is read-only and the user has saved ticks. It
    // is loaded below from the file chosen here, like a named one.
    if (defaultCatalogue) {
        TDataStorage chosen;
        TCatalogueFiles files;
        std::string warning;
        LoadCatalogue(chosen, "Corvalen.ini", files, warning);
        if (!warning.empty())
            std::cerr << "corvalen-cli: warning: " << warning << "\n";
        catalogue = files.Loaded;
    }
    bool found = false;
    const std::string why = CheckCatalogueFile(catalogue, found);
    if (!found)
        return Fail("cannot read the catalogue " + catalogue + ": " + why +
                    (defaultCatalogue ? " (looked for Corvalen.ini in " + DataFolders() + ")" : std::string()));
    if (!why.empty())
        return Fail("cannot read the catalogue " + catalogue + ": " + why);
    DataStorage = std::make_unique<TDataStorage>();
    const TCatalogueLoad load = DataStorage->LoadFromIni(catalogue);
    if (!load.Ok())
        return Fail("cannot use the catalogue " + catalogue + ": " + load.Message);
    if (!load.Message.empty())
        std::cerr << "corvalen-cli: warning: " << load.Message << "\n";
    TFormatsList& list = DataStorage->Formats;
    for (const std::string& message : UnknownStructureMessages(list))
        std::cerr << "corvalen-cli: warning: " << message << "\n";

    if (opts.AllFormats || !opts.Formats.empty()) {
        std::string unknown;
        if (!SelectFormats(list, opts.AllFormats, opts.Formats, unknown))
            return Fail("--formats: the catalogue has no format titled \"" + unknown +
                        "\" nor one saved with that extension (see --list-formats)");
    }
    if (opts.ListFormats) {
        for (int i = 0; i < list.Count(); ++i)
            std::cout << (list[i]->Search ? "[x] " : "[ ] ") << list[i]->Title << "  (" << list[i]->Category << ", *."
                      << list[i]->FileExtension << ")\n";
        return 0;
    }
    if (opts.Source.empty())
        return Fail("no source given (see --help)");
    if (!opts.HaveOut || opts.Out.empty())
        return Fail("no destination folder given: name one with --out DIR");
    bool anySearched = false;
    for (int i = 0; i < list.Count(); ++i)
        anySearched = anySearched || list[i]->Search;
    if (!anySearched)
        return Fail("no format is chosen for the search: tick some in the catalogue, or use --formats or --all-formats");

    // The saved settings give the defaults; what this run changes goes into
    // its request only, since the settings are never saved from here.
    LoadSettings();
    TRunRequest request = RequestFromSettings();
    request.DestinationFolder = opts.Out;
    if (opts.HaveSectors)
        request.SectorsPerRead = opts.Sectors;
    if (opts.HaveRetries)
        request.RetryCount = opts.Retries;
    if (request.RetryCount > MaxReadRetries)
        std::cerr << "corvalen-cli: warning: " << (opts.HaveRetries ? "--retries " : "the saved retry count ")
                  << request.RetryCount << " is more than a sector is ever tried again: each unreadable sector is "
                  << "tried " << MaxReadRetries << " more times, no more\n";
    request.SecondLook = !opts.NoSecondLook;
    if (opts.OriginalNames)
        request.OriginalNames = true;
    if (opts.HaveCheck)
        request.DecodeCheck = opts.Check;
    // A terminal shows no pictures: the check makes no thumbnails.
    request.CheckOptions.MakeThumbnail = false;
    if (opts.HaveCheck && opts.Check && !MediaCheckAvailable())
        std::cerr << "corvalen-cli: warning: " << MediaCheckUnavailableText << "; the run goes on without it\n";
    request.ReadAhead = !opts.ReadInline;
    if (opts.HaveRepair)
        request.Repair = opts.Repair;
    if (opts.HaveReference)
        request.RepairReference = opts.Reference;
    // A reference named on the command line is checked before anything is
    // read; a saved one that cannot serve is named in the log and left out.
    if (request.Repair && opts.HaveReference && !opts.Reference.empty()) {
        const std::string problem = ReferenceProblem(opts.Reference);
        if (!problem.empty())
            return Fail("--reference " + opts.Reference + " cannot serve as the reference of a repair: " + problem);
    }

    const std::string& source = opts.Source;
    uint8_t drive = 0;
    std::string sourcePath;
    if (IsDriveLetter(source)) {
        drive = DriveNumberOf(source[0]);
        for (const TDriveEntry& e : CurrentDriveTable())
            if (DriveNumberOf(e.Letter) == drive)
                sourcePath = e.Path;
        if (sourcePath.empty())
#ifdef _WIN32
            return Fail("no drive " + std::string(1, DriveLetterOf(drive)) + ": is known");
#else
            return Fail("no drive " + std::string(1, DriveLetterOf(drive)) + ": is known (see the drive-map file " +
                        DriveMapFilePath() + ")");
#endif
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
        // A refusal of udisks2 already says what went wrong and what to do.
        if (failure.Kind == TDriveFailureKind::AccessDenied && failure.Text.find("udisks2") == std::string::npos)
            why += ". Reading a device needs an administrator's consent: run as root, or image it first "
                   "(for example with dd or ddrescue) and scan the image";
        return Fail("cannot read " + source + ": " + why);
    }
    const uint64_t total = geometry.TotalSectors;
    if (opts.HaveFrom && opts.From >= total)
        return Fail("--from " + std::to_string(opts.From) + " lies at or past the end of " + source + ", which has " +
                    std::to_string(total) + " sectors");
    if (opts.HaveTo && opts.To > total)
        return Fail("--to " + std::to_string(opts.To) + " lies past the end of " + source + ", which has " +
                    std::to_string(total) + " sectors");
    const uint64_t first = opts.From;
    const uint64_t end = opts.HaveTo ? opts.To : total;
    // The run scans [first, end) as a medium of its own.
    TRangeSectorSource range(DriveSectorSource(), first, end - first);

    for (int signal : {SIGINT, SIGTERM})
        std::signal(signal, OnInterrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, OnInterrupt);
#endif
#ifdef SIGPIPE
    // A closed standard output shows as a failed write, which stops the run
    // like a signal, instead of killing the program mid-write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    TCliObserver observer(geometry.BytesPerSector, isatty(STDERR_FILENO) != 0, opts.Quiet);
    TRecoveryRun run(observer);
    request.Source = &range;
    request.DriveNumber = drive;
    request.DriveLetter = DriveLetterOf(drive);
    request.SourcePath = sourcePath;
    request.SectorNumberBase = first;

    const TRecoveryOutcome outcome = run.StartRecovery(request);
    // A destination the run refused is told below in this program's words,
    // once; what the run said about it (in the wizard's words) is dropped.
    if (outcome == TRecoveryOutcome::DestinationOnSource || outcome == TRecoveryOutcome::DestinationUnusable ||
        outcome == TRecoveryOutcome::NoDestination)
        observer.DropHeld();
    else
        observer.ShowHeld();
    const TRunResult& result = run.Result();
    std::string summary = std::to_string(result.FilesWritten()) + " file(s) recovered (" +
                          VerdictCounts(result, false) + "), ";
    if (const int32_t notSaved = result.Count(TFileVerdict::NotSaved); notSaved > 0)
        summary += std::to_string(notSaved) + " not saved, ";
    summary += std::to_string(result.ReadErrorCount) + " read error(s)";
    if (const int32_t unidentified = result.Count(TFileVerdict::Unidentified); unidentified > 0)
        summary += "; " + std::to_string(unidentified) + " unidentified file(s) hold " +
                   std::to_string(result.UnidentifiedBytes()) + " bytes no file claimed";
    // The stretch the scan got through: to the end asked for, or to where
    // it stopped.
    const uint64_t reached = first + std::min<uint64_t>(result.SectorsScanned, end - first);
    if (reached < end) {
        summary += reached == first ? "; no sector of " + source + " was scanned"
                                    : "; scanned sectors " + std::to_string(first) + " to " + std::to_string(reached - 1) +
                                          " of " + source;
        summary += " (the run stopped before sector " + std::to_string(reached) + "; sectors " +
                   std::to_string(first) + " to " + std::to_string(end - 1) + " were asked for)";
    } else if (opts.HaveFrom || opts.HaveTo) {
        summary += "; scanned sectors " + std::to_string(first) + " to " + std::to_string(end - 1) + " of " + source;
    }
    // The run's last words: the files to look at, then where the report is.
    auto ending = [&result] {
        std::cerr << ProblemFilesText(result, 20);
        if (!result.ReportFileName.empty())
            std::cerr << "Report: " << result.ReportFileName << "\n";
    };
    switch (outcome) {
    case TRecoveryOutcome::Finished:
        std::cerr << summary << "; files in " << result.DestinationFolder << "\n";
        ending();
        return 0;
    case TRecoveryOutcome::Fatal: {
        std::cerr << summary << "\n";
        std::string message = "the run ended on an error: " + result.FailureReason;
        if (reached < end) {
            std::string cutFile;
            const uint64_t resume = ResumeSector(run, first, cutFile);
            message += "; once that is put right, go on with the same command and --from " + std::to_string(resume);
            if (!cutFile.empty())
                message += " (the first sector of " + cutFile + ", which was not saved whole)";
        }
        Fail(message);
        ending();
        return 1;
    }
    case TRecoveryOutcome::Cancelled: {
        std::cerr << summary << "\n";
        const int signal = InterruptRequested != 0 ? static_cast<int>(InterruptRequested) : PipeSignal;
        const std::string why = InterruptRequested != 0 ? "stopped by " + std::string(SignalName(signal))
                                                        : std::string("stopped because standard output was closed");
        if (run.CurrentSector() >= end - first) {
            // Every sector was read: the stop came in a pass after the scan
            // (the second look, the decode check); no --from goes on.
            Fail(why + " after every sector of " + source + " was scanned; " + std::to_string(result.FilesWritten()) +
                 " file(s) recovered; files not yet checked by decoding have empty decode columns in the report");
            ending();
            return 128 + signal;
        }
        std::string cutFile;
        const uint64_t resume = ResumeSector(run, first, cutFile);
        std::string goOn = "to go on, run the same command with --from " + std::to_string(resume);
        if (!cutFile.empty())
            goOn += " (the first sector of " + cutFile + ", which the stop cut short; it is recovered again whole)";
        Fail(why + " at sector " + std::to_string(first + run.CurrentSector()) + " of " + source + "; " +
             std::to_string(result.FilesWritten()) + " file(s) recovered so far; " + goOn);
        ending();
        return 128 + signal;
    }
    case TRecoveryOutcome::DestinationOnSource:
        return Fail("the destination folder " + request.DestinationFolder +
                        " is on the scanned drive; choose another with --out", 3);
    case TRecoveryOutcome::DestinationUnusable:
        // The run's reason names the folder and the system's words.
        return Fail(result.FailureReason.rfind("Error: ", 0) == 0 ? result.FailureReason.substr(7)
                                                                    : result.FailureReason);
    case TRecoveryOutcome::NothingToScan:
        return Fail(source + " has no sectors to scan");
    case TRecoveryOutcome::NoDestination:
        return Fail("no destination folder given: name one with --out DIR");
    }
    return 2;
}
