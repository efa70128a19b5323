// SPDX-License-Identifier: GPL-3.0-or-later
// The decode check in a run, on a card image made of real recordings
// (ffmpeg's, as the media tests make them) and files that are not media:
// the figures reach the rows, the report and the log; a hostile file costs
// only its own figures; Stop cancels the checks; a file that a later pass
// adds or changes is checked as it finally is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "MediaSupport.h"
#include "catalogue/DataStorage.h"
#include "media/MediaCheck.h"
#include "recovery/DecodeCheckPass.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace {

std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A RIFF AVI whose structure is whole but which holds no stream header and
// only noise as pictures: its walker calls it complete, no player opens it.
std::string AviOfNoise()
{
    auto chunk = [](const std::string& id, const std::string& data) {
        return id + Le32(uint32_t(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : std::string());
    };
    const std::string hdrl = chunk("LIST", "hdrl" + chunk("JUNK", RandomBytes(200, 3)));
    const std::string movi = chunk("LIST", "movi" + chunk("00dc", RandomBytes(3000, 4)) + chunk("00dc", RandomBytes(2001, 5)));
    const std::string body = "AVI " + hdrl + movi;
    return "RIFF" + Le32(uint32_t(body.size())) + body;
}

// A medium in memory.
class ImageSource : public TSectorSource {
public:
    std::string bytes;
    bool GetDriveGeometry(uint8_t, TDriveGeometry& g) override
    {
        g.TotalSectors = bytes.size() / 512;
        g.BytesPerSector = 512;
        return true;
    }
    bool ReadSectors(uint8_t, uint64_t first, uint16_t count, void* buffer) override
    {
        if ((first + count) * 512 > bytes.size())
            return false;
        std::copy_n(bytes.data() + first * 512, size_t(count) * 512, static_cast<char*>(buffer));
        return true;
    }
    // Appends a file on a sector boundary, then `gap` sectors of noise.
    void Add(const std::string& file, int gap = 3)
    {
        bytes += file;
        bytes += RandomBytes((512 - bytes.size() % 512) % 512 + size_t(gap) * 512, uint32_t(bytes.size()));
    }
};

class Log : public TRecoveryObserver {
public:
    std::vector<std::string> lines;
    std::string stopAtPass; // stop once the status line says this
    bool stop = false;
    bool StopRequested() override { return stop; }
    void LogLine(const std::string& line) override { lines.push_back(line); }
    void ShowPass(const std::string& pass) override
    {
        if (pass == stopAtPass)
            stop = true;
    }
};

class DecodeCheckRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MediaCheckAvailable());
        DataStorage = std::make_unique<TDataStorage>();
        ASSERT_TRUE(DataStorage->LoadFromIni(BinDir() + "/Corvalen.ini").Ok());
        for (int i = 0; i < DataStorage->Formats.Count(); ++i)
            DataStorage->Formats[i]->Search = true;
        RecoveryTargetFolder = out.Path();
        RecoverySectorsToRead = 64;
        RecoveryRetryCount = 0;
        whole = ReadFileText(Recording("whole.mp4"));
        photo = ReadFileText(Recording("photo.jpg"));
        ASSERT_FALSE(whole.empty());
        ASSERT_FALSE(photo.empty());
        ASSERT_TRUE(OverwriteMediaData(Recording("whole.mp4"), work.File("overwritten.mp4"), 0.4, 0.6));
        overwritten = ReadFileText(work.File("overwritten.mp4"));
        image.bytes = std::string(4 * 512, '\0');
    }
    void TearDown() override { DataStorage.reset(); }

    TRunRequest Request()
    {
        TRunRequest request = RequestFromSettings();
        EXPECT_TRUE(request.DecodeCheck); // on unless the user switched it off
        request.Source = &image;
        request.DriveLetter = 'E';
        request.DriveNumber = 5;
        request.CheckOptions.ThumbnailFolder = thumbs.Path();
        return request;
    }
    std::map<std::string, TRecoveredFile> Rows(const TRecoveryRun& run) const
    {
        std::map<std::string, TRecoveredFile> rows;
        for (const TRecoveredFile& f : run.Result().Files.All())
            rows[f.Name] = f;
        return rows;
    }

    TempDir out, work, thumbs;
    ImageSource image;
    Log log;
    std::string whole, photo, overwritten;
};

// A whole recording decodes all its frames and gets a thumbnail; one whose
// media data was overwritten keeps its verdict (its structure is whole) and
// gets decode-errors with its figures; a file whose structure is whole but
// that no player opens is flagged and says so; data that is not media is
// not checked. The report carries the figures, and the log says what the
// check found before the run ends.
TEST_F(DecodeCheckRunTest, FiguresGoIntoTheRowsTheReportAndTheLog)
{
    image.Add(whole);
    image.Add(photo);
    image.Add(overwritten);
    image.Add(AviOfNoise());
    image.bytes += std::string(8 * 512, '\0');
    TRecoveryRun run(log);
    ASSERT_EQ(run.StartRecovery(Request()), TRecoveryOutcome::Finished);
    auto rows = Rows(run);
    ASSERT_EQ(rows.count("video1.mp4") + rows.count("photo2.jpg") + rows.count("video3.mp4") + rows.count("video4.avi"),
              4u);

    const TRecoveredFile& v1 = rows["video1.mp4"];
    EXPECT_EQ(v1.Verdict, TFileVerdict::Complete);
    EXPECT_EQ(v1.Flags, 0u);
    EXPECT_TRUE(v1.Check.Checked && v1.Check.Opened);
    EXPECT_EQ(v1.Check.Kind, uint8_t(TMediaFileKind::Video));
    EXPECT_EQ(v1.Check.Frames, 50);
    EXPECT_EQ(v1.Check.DecodeErrors, 0);
    EXPECT_NEAR(v1.Check.Duration, 2.0, 0.05);
    EXPECT_EQ(v1.Check.Codec, "h264");
    EXPECT_EQ(v1.Check.Thumbnail.rfind(thumbs.Path(), 0), 0u) << v1.Check.Thumbnail;
    EXPECT_EQ(PngSize(v1.Check.Thumbnail), std::make_pair(160, 120));

    const TRecoveredFile& p2 = rows["photo2.jpg"];
    EXPECT_EQ(p2.Check.Kind, uint8_t(TMediaFileKind::Photo));
    EXPECT_EQ(p2.Check.Frames, 1);
    EXPECT_EQ(std::make_pair(p2.Check.Width, p2.Check.Height), std::make_pair(640, 480));
    EXPECT_EQ(PngSize(p2.Check.Thumbnail), std::make_pair(160, 120));

    const TRecoveredFile& v3 = rows["video3.mp4"];
    EXPECT_EQ(v3.Verdict, TFileVerdict::Complete);
    EXPECT_EQ(v3.Flags, uint32_t(FlagDecodeErrors));
    EXPECT_GT(v3.Check.DecodeErrors, 0);
    EXPECT_GT(v3.Check.Frames, 0);
    EXPECT_LT(v3.Check.Frames, 50);

    const TRecoveredFile& v4 = rows["video4.avi"];
    EXPECT_EQ(v4.Verdict, TFileVerdict::Complete);
    EXPECT_TRUE(v4.Flags & FlagDecodeErrors);
    EXPECT_TRUE(v4.Check.Checked);
    EXPECT_FALSE(v4.Check.Opened);
    EXPECT_EQ(v4.Check.Thumbnail, "");
    EXPECT_NE(v4.Why.find("whole in structure, but it does not open as media"), std::string::npos) << v4.Why;

    // The noise between the files came back as data the check never looks at.
    size_t unidentified = 0;
    for (const auto& [name, row] : rows)
        if (row.Verdict == TFileVerdict::Unidentified) {
            ++unidentified;
            EXPECT_FALSE(row.Check.Checked) << name;
        }
    EXPECT_GT(unidentified, 0u);
    // Thumbnails only in the cache folder, never beside the files.
    for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();

    const std::string report = ReadFileText(run.Result().ReportFileName);
    EXPECT_NE(report.find("\tcomplete\t\t\t\t\t50\t0\t2.000\t\t\n"), std::string::npos) << report;
    EXPECT_NE(report.find("file\tvideo3.mp4\t"), std::string::npos);
    EXPECT_NE(report.find("decode-errors\t\t" + std::to_string(v3.Check.Frames) + "\t" +
                          std::to_string(v3.Check.DecodeErrors) + "\t2.000\t\t\n"),
              std::string::npos)
        << report;

    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines.back(), "Recovery finished.");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Decode check: 4 file(s) checked: 2 decode whole, 1 with decode errors, 1 does not open as media."),
              log.lines.end());
}

// A decoder that hangs on a file costs that file's figures only: its check
// is killed at the time limit, the file is flagged and says so, and the
// other files and the run go on.
TEST_F(DecodeCheckRunTest, AHangingFileHitsItsTimeLimitAndTheRunGoesOn)
{
    image.Add(whole);
    image.Add(whole);
    image.Add(photo);
    TRunRequest request = Request();
    request.CheckOptions.TestFault = TTestFault::Hang;
    request.CheckOptions.TestFaultName = "video1.mp4";
    request.CheckOptions.StallLimit = std::chrono::milliseconds(2000);
    TRecoveryRun run(log);
    ASSERT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
    auto rows = Rows(run);
    EXPECT_TRUE(rows["video1.mp4"].Check.Checked);
    EXPECT_TRUE(rows["video1.mp4"].Flags & FlagDecodeErrors);
    EXPECT_NE(rows["video1.mp4"].Why.find("decode check timed out: no progress for 2 s"), std::string::npos)
        << rows["video1.mp4"].Why;
    EXPECT_EQ(rows["video2.mp4"].Check.Frames, 50);
    EXPECT_EQ(rows["video2.mp4"].Flags, 0u);
    EXPECT_EQ(rows["photo3.jpg"].Check.Frames, 1);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Decode check: 3 file(s) checked: 2 decode whole, 1 stopped by the check's limits."),
              log.lines.end());
    EXPECT_EQ(log.lines.back(), "Recovery finished.");
}

// Stop while the run waits for its checks: the check in progress is killed
// and those waiting are not made; their rows keep no figures, and the run
// ends as cancelled with its report.
TEST_F(DecodeCheckRunTest, StopCancelsTheChecksTheRunWaitsFor)
{
    image.Add(photo);
    image.Add(whole);
    image.Add(whole);
    TRunRequest request = Request();
    request.CheckOptions.TestFault = TTestFault::Hang;
    request.CheckOptions.TestFaultName = "video2.mp4";
    // Far longer than any test runs: only the stop can end this check.
    request.CheckOptions.StallLimit = std::chrono::minutes(10);
    request.CheckOptions.TimeLimitBase = std::chrono::minutes(10);
    // Stopped while the run waits, once the photo is checked.
    log.stopAtPass = "Checking files: 1 of 3";
    TRecoveryRun run(log);
    ASSERT_EQ(run.StartRecovery(request), TRecoveryOutcome::Cancelled);
    auto rows = Rows(run);
    EXPECT_FALSE(rows["video2.mp4"].Check.Checked);
    EXPECT_FALSE(rows["video3.mp4"].Check.Checked);
    EXPECT_EQ(rows["video2.mp4"].Flags, 0u);
    // Checked before the stop: kept.
    EXPECT_EQ(rows["photo1.jpg"].Check.Frames, 1);
    EXPECT_FALSE(run.Result().ReportFileName.empty());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Decode check: 1 file(s) checked: 1 decodes whole; 2 not checked (the run was stopped)."),
              log.lines.end());
    EXPECT_EQ(log.lines.back(), "Recovery cancelled.");
}

// Any pass may add a file (a rebuilt or repaired copy) or change one (a
// stretch appended to it): the check takes every file added, checks a
// changed one again, and the figures are those of the file as it finally
// is. A change of the note alone needs no new check.
TEST_F(DecodeCheckRunTest, AFileALaterPassAddsOrChangesIsCheckedAsItFinallyIs)
{
    TRunResult result;
    result.DestinationFolder = out.Path() + "/";
    TDecodeOptions options;
    options.ThumbnailFolder = thumbs.Path();
    TDecodeCheckPass pass(options, result, log);

    // The scan wrote the first half of a recording.
    ASSERT_TRUE(WriteFileText(out.File("video1.mp4"), whole.substr(0, whole.size() / 2)));
    TRecoveredFile row;
    row.Name = "video1.mp4";
    row.Verdict = TFileVerdict::Damaged;
    row.BytesWritten = whole.size() / 2;
    const size_t first = result.Files.Add(row);
    // A later pass appends the rest: the file is replaced whole, as a
    // writer that appends leaves it.
    ASSERT_TRUE(WriteFileText(out.File("next.mp4"), whole));
    std::filesystem::rename(out.File("next.mp4"), out.File("video1.mp4"));
    row.Verdict = TFileVerdict::Complete;
    row.BytesWritten = whole.size();
    row.Pieces = {{0, 10}, {20, 22}};
    result.Files.Update(first, row);
    // Its note changes once more; its bytes do not.
    row.Why = "joined";
    result.Files.Update(first, row);
    // Another pass adds a repaired copy of an overwritten recording.
    ASSERT_TRUE(WriteFileText(out.File("video2.repaired.mp4"), overwritten));
    TRecoveredFile repaired;
    repaired.Name = "video2.repaired.mp4";
    repaired.Verdict = TFileVerdict::Repaired;
    repaired.BytesWritten = overwritten.size();
    result.Files.Add(repaired);

    pass.Finish([] { return false; });
    const std::vector<TRecoveredFile> rows = result.Files.All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Check.Frames, 50);
    EXPECT_EQ(rows[0].Check.DecodeErrors, 0);
    EXPECT_EQ(rows[0].Flags, 0u);
    EXPECT_EQ(rows[0].Why, "joined");
    EXPECT_EQ(rows[1].Verdict, TFileVerdict::Repaired);
    EXPECT_TRUE(rows[1].Flags & FlagDecodeErrors);
    EXPECT_GT(rows[1].Check.DecodeErrors, 0);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "Decode check: 2 file(s) checked: 1 decodes whole, 1 with decode errors.");
}

} // namespace
