// SPDX-License-Identifier: GPL-3.0-or-later
// The decode check's figures in a run's rows and report: which files it
// looks at, what a check's outcome does to a row (flag, note, verdict kept),
// and the report's frames, decode_errors and duration columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "media/MediaCheck.h"
#include "recovery/DecodeCheckPass.h"
#include "recovery/RunFakes.h"
#include "recovery/RunReport.h"
#include "recovery/RunResult.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace {

TEST(DecodeCheckPass, LooksAtVideosAndPhotosAPlayerOpens)
{
    for (const char* name : {"video1.mp4", "video2.MOV", "clip.m2ts", "photo3.jpg", "photo4.JPEG", "still.png",
                             "file9.avi", "scan.tif"})
        EXPECT_TRUE(IsCheckedMediaName(name)) << name;
    // Raw camera pictures, sound, data and names without an extension are
    // not checked: that they do not decode would say nothing.
    for (const char* name : {"photo5.cr2", "photo6.heic", "sound7.wav", "file8.bin", "mp4", "video.", "report.tsv",
                             "folder.avi/file"})
        EXPECT_FALSE(IsCheckedMediaName(name)) << name;
}

struct TOutcome {
    const char* What;
    TFileVerdict Verdict;
    TDecodeResult Result;
    bool Changes;
    bool Flagged;
    const char* Note; // the row's note afterwards
};

TDecodeResult Figures(bool opened, int64_t frames, int64_t errors, const std::string& error = {})
{
    TDecodeResult r;
    r.Opened = opened;
    r.Kind = opened ? TMediaFileKind::Video : TMediaFileKind::Other;
    r.Frames = frames;
    r.DecodeErrors = errors;
    r.Duration = opened ? 2.0 : 0;
    r.Codec = opened ? "h264" : "";
    r.Width = opened ? 320 : 0;
    r.Height = opened ? 240 : 0;
    r.Error = error;
    return r;
}

TDecodeResult Killed(bool timedOut, const std::string& error)
{
    TDecodeResult r = Figures(false, 0, 0, error);
    r.TimedOut = timedOut;
    r.Crashed = !timedOut;
    return r;
}

// A check's outcome on a row: the verdict always stays; frames that do not
// all decode flag the file; a file that does not open, or none of whose
// pictures decode, or that stopped the check, says so in its note; a check
// that did not happen leaves the row as it was.
TEST(DecodeCheckPass, AnOutcomeFlagsAndNotesTheRowAndKeepsItsVerdict)
{
    const std::vector<TOutcome> cases = {
        {"whole", TFileVerdict::Complete, Figures(true, 50, 0), true, false, "earlier"},
        {"decode errors", TFileVerdict::Complete, Figures(true, 26, 15, "h264: error"), true, true, "earlier"},
        {"damaged with errors", TFileVerdict::Damaged, Figures(true, 12, 3, "x"), true, true, "earlier"},
        {"complete, not media", TFileVerdict::Complete, Figures(false, 0, 0, "no picture in it"), true, true,
         "earlier; whole in structure, but it does not open as media (no picture in it)"},
        {"next-start, not media", TFileVerdict::NextStart, Figures(false, 0, 0, "not a media file: Invalid data"), true,
         true, "earlier; it does not open as media (not a media file: Invalid data)"},
        {"complete, no picture decodes", TFileVerdict::Complete,
         Figures(true, 0, 50, "h264: Error splitting the input into NAL units."), true, true,
         "earlier; whole in structure, but none of its pictures decode (h264: Error splitting the input into NAL units.)"},
        {"hung", TFileVerdict::Complete, Killed(true, "timed out: no progress for 15 s"), true, true,
         "earlier; decode check timed out: no progress for 15 s"},
        {"crashed", TFileVerdict::Repaired, Killed(false, "the check crashed (signal 11, Segmentation fault)"), true,
         true, "earlier; decode check: the check crashed (signal 11, Segmentation fault)"},
        {"cancelled", TFileVerdict::Complete, Figures(false, 0, 0, "cancelled"), false, false, "earlier"},
        {"not available", TFileVerdict::Complete, Figures(false, 0, 0, MediaCheckUnavailableText), false, false,
         "earlier"},
        {"no helper", TFileVerdict::Complete,
         Figures(false, 0, 0, "the check program /x/corvalen-check could not be started: No such file or directory"),
         false, false, "earlier"},
    };
    for (const TOutcome& c : cases) {
        SCOPED_TRACE(c.What);
        TRecoveredFile row;
        row.Name = "video1.mp4";
        row.Verdict = c.Verdict;
        row.Flags = FlagUnreadableSectors;
        row.Why = "earlier";
        EXPECT_EQ(ApplyDecodeResult(row, c.Result), c.Changes);
        EXPECT_EQ(row.Verdict, c.Verdict);
        EXPECT_EQ(row.Why, c.Note);
        EXPECT_EQ((row.Flags & FlagDecodeErrors) != 0, c.Flagged);
        EXPECT_TRUE(row.Flags & FlagUnreadableSectors);
        EXPECT_EQ(row.Check.Checked, c.Changes);
        if (c.Changes) {
            EXPECT_EQ(row.Check.Frames, c.Result.Frames);
            EXPECT_EQ(row.Check.DecodeErrors, c.Result.DecodeErrors);
            EXPECT_EQ(row.Check.Opened, c.Result.Opened);
            EXPECT_EQ(row.Check.Kind, static_cast<uint8_t>(c.Result.Kind));
        }
    }
}

// The report's columns after pieces: frames, decode_errors, duration (with
// a point and three decimals), then the two columns of later checks; all
// empty for a file the check did not look at, and the duration for a photo.
TEST(DecodeCheckPass, TheReportHoldsTheFiguresOfCheckedFilesOnly)
{
    TRunResult result;
    result.Geometry.BytesPerSector = 512;
    TRecoveredFile video;
    video.Name = "video1.mp4";
    video.Title = "MPEG-4 Video";
    video.Verdict = TFileVerdict::Complete;
    video.Flags = FlagDecodeErrors;
    video.Check.Checked = true;
    video.Check.Opened = true;
    video.Check.Frames = 122;
    video.Check.DecodeErrors = 18;
    video.Check.Duration = 125.0 / 30;
    result.Files.Add(video);
    TRecoveredFile photo = video;
    photo.Name = "photo2.jpg";
    photo.Flags = 0;
    photo.Check.Frames = 1;
    photo.Check.DecodeErrors = 0;
    photo.Check.Duration = 0;
    result.Files.Add(photo);
    TRecoveredFile data;
    data.Name = "file3.bin";
    data.Verdict = TFileVerdict::Unidentified;
    result.Files.Add(data);

    const std::string text = RunReportText(result);
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::vector<std::string> fields;
        size_t from = at;
        for (;;) {
            const size_t tab = text.find('\t', from);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(from, end - from));
                break;
            }
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        rows.push_back(fields);
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows)
        ASSERT_EQ(row.size(), 16u);
    EXPECT_EQ(rows[0][11] + "," + rows[0][12] + "," + rows[0][13], "frames,decode_errors,duration");
    EXPECT_EQ(rows[1][9], "decode-errors");
    EXPECT_EQ((std::vector<std::string>(rows[1].begin() + 11, rows[1].end())),
              (std::vector<std::string>{"122", "18", "4.167", "", ""}));
    EXPECT_EQ((std::vector<std::string>(rows[2].begin() + 11, rows[2].end())),
              (std::vector<std::string>{"1", "0", "", "", ""}));
    EXPECT_EQ((std::vector<std::string>(rows[3].begin() + 11, rows[3].end())),
              (std::vector<std::string>{"", "", "", "", ""}));
}

// A check that cannot run (a build without FFmpeg, as the Windows one; a
// missing helper program) does not stop the run: the run says once that
// the check is not available and how many files it did not check, and the
// report's figures stay empty.
TEST(DecodeCheckPass, WithoutTheCheckTheRunSaysSoAndGoesOn)
{
    TempDir dir;
    DataStorage = std::make_unique<TDataStorage>();
    runfakes::AddFormat("Clip", "clip", "mp4", "0=#$54,1=#$53");
    RecoveryTargetFolder = dir.Path();
    RecoverySectorsToRead = 5;
    runfakes::FakeDrive drive;
    drive.starts = {2, 9};
    runfakes::Recorder seen;
    TRecoveryRun run(seen);
    TRunRequest request = runfakes::Request(drive);
    request.DecodeCheck = true;
    const std::string helper = dir.File("no-such-folder/corvalen-check");
    request.CheckOptions.HelperProgram = helper;
    EXPECT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
    DataStorage.reset();

    const std::string why = MediaCheckAvailable() ? "its program " + helper + " is missing" : MediaCheckUnavailableText;
    ASSERT_GE(seen.log.size(), 2u);
    EXPECT_EQ(seen.log[seen.log.size() - 2], "Decode check: not available (" + why + "); 2 file(s) not checked.");
    EXPECT_EQ(seen.log.back(), "Recovery finished.");
    for (const TRecoveredFile& f : run.Result().Files.All()) {
        EXPECT_FALSE(f.Check.Checked) << f.Name;
        EXPECT_EQ(f.Flags & FlagDecodeErrors, 0u) << f.Name;
    }
    const std::string report = ReadFileText(run.Result().ReportFileName);
    EXPECT_NE(report.find("file\tclip1.mp4\tClip\t2\t7\t3584\tnext-start\t\t\t\t\t\t\t\t\t\n"), std::string::npos)
        << report;
}

} // namespace
