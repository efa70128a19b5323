// SPDX-License-Identifier: GPL-3.0-or-later
// The decode check on real recordings: whole files decode every frame, an
// overwritten media data box shows its decode errors, a file that is not
// media gives no thumbnail and no crash, a photo is one frame of its size,
// and a check that hangs or crashes is reported and costs nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "MediaSupport.h"
#include "media/Decode.h"
#include "media/MediaCheck.h"
#include "media/ThumbnailCache.h"
#include "support/TempDir.h"

namespace {

class MediaCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MediaCheckAvailable());
        options_.ThumbnailFolder = thumbs_.Path();
    }
    TDecodeResult Check(const std::string& path)
    {
        TDecodeCheck check(options_);
        return check.Check(path);
    }
    TempDir thumbs_, work_;
    TDecodeOptions options_;
};

TEST_F(MediaCheckTest, WholeMp4DecodesEveryFrame)
{
    const std::string file = Recording("whole.mp4");
    ASSERT_FALSE(file.empty());
    const TDecodeResult r = Check(file);
    EXPECT_TRUE(r.Opened);
    EXPECT_EQ(r.Kind, TMediaFileKind::Video);
    EXPECT_EQ(r.Frames, 50);
    EXPECT_EQ(r.DecodeErrors, 0);
    EXPECT_NEAR(r.Duration, 2.0, 0.05);
    EXPECT_EQ(r.Codec, "h264");
    EXPECT_EQ(r.Width, 320);
    EXPECT_EQ(r.Height, 240);
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(r.Plays());
    EXPECT_FALSE(r.TimedOut || r.Crashed);
    // The thumbnail: the first keyframe, scaled to fit 160x120, in the cache.
    EXPECT_EQ(r.Thumbnail, ThumbnailPath(file, thumbs_.Path()));
    EXPECT_EQ(PngSize(r.Thumbnail), std::make_pair(160, 120));
}

TEST_F(MediaCheckTest, ASecondMuxerAndTheSound)
{
    // GStreamer's QuickTime muxer, MJPEG pictures.
    const std::string mov = Recording("gst.mov");
    ASSERT_FALSE(mov.empty());
    TDecodeResult r = Check(mov);
    EXPECT_TRUE(r.Plays()) << r.Error;
    EXPECT_EQ(r.Frames, 30);
    EXPECT_EQ(r.Codec, "mjpeg");
    EXPECT_NEAR(r.Duration, 2.0, 0.05);

    // Sound is counted only when asked.
    const std::string sound = Recording("sound.mp4");
    ASSERT_FALSE(sound.empty());
    r = Check(sound);
    EXPECT_EQ(r.Frames, 50);
    EXPECT_EQ(r.AudioFrames, 0);
    options_.CountAudio = true;
    r = Check(sound);
    EXPECT_EQ(r.Frames, 50);
    EXPECT_GT(r.AudioFrames, 90); // 2 s of 1024-sample AAC frames at 48 kHz: 94
    EXPECT_EQ(r.AudioErrors, 0);
}

TEST_F(MediaCheckTest, OverwrittenMediaDataGivesDecodeErrors)
{
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string damaged = work_.File("damaged.mp4");
    ASSERT_TRUE(OverwriteMediaData(whole, damaged, 0.4, 0.6));
    const TDecodeResult r = Check(damaged);
    EXPECT_TRUE(r.Opened);
    EXPECT_EQ(r.Kind, TMediaFileKind::Video);
    EXPECT_GT(r.DecodeErrors, 0);
    EXPECT_GT(r.Frames, 20);
    EXPECT_LE(r.Frames, 50);
    EXPECT_FALSE(r.Plays());
    // The decoder's last complaint, by its name, without its address.
    EXPECT_EQ(r.Error.rfind("h264: ", 0), 0u) << r.Error;
    EXPECT_EQ(r.Error.find(" @ 0x"), std::string::npos) << r.Error;
    EXPECT_FALSE(r.TimedOut || r.Crashed);
    // The start is whole: the thumbnail is made all the same.
    EXPECT_EQ(PngSize(r.Thumbnail), std::make_pair(160, 120));
}

TEST_F(MediaCheckTest, NotMediaGivesNoThumbnailAndNoCrash)
{
    for (const std::string& contents : {std::string("Just some text, not a video.\n"), RandomBytes(200000, 3),
                                        std::string()}) {
        const std::string file = work_.File("notmedia.mp4");
        ASSERT_TRUE(WriteFileText(file, contents));
        const TDecodeResult r = Check(file);
        EXPECT_FALSE(r.Opened);
        EXPECT_EQ(r.Kind, TMediaFileKind::Other);
        EXPECT_EQ(r.Frames, 0);
        EXPECT_EQ(r.Thumbnail, "");
        EXPECT_FALSE(r.Error.empty());
        EXPECT_FALSE(r.Crashed || r.TimedOut) << r.Error;
        EXPECT_FALSE(r.Plays());
    }
    EXPECT_TRUE(std::filesystem::is_empty(thumbs_.Path()));
    // A file that is not there.
    const TDecodeResult missing = Check(work_.File("missing.mp4"));
    EXPECT_FALSE(missing.Opened);
    EXPECT_FALSE(missing.Error.empty());
}

TEST_F(MediaCheckTest, APlaylistDoesNotMakeTheCheckOpenOtherFiles)
{
    // A recovered file that names other files (an HLS playlist, an ffmpeg
    // concat list): the check reads the file itself only.
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string playlist = work_.File("video1.m3u8"), concat = work_.File("video2.txt");
    ASSERT_TRUE(WriteFileText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + whole + "\n#EXT-X-ENDLIST\n"));
    ASSERT_TRUE(WriteFileText(concat, "ffconcat version 1.0\nfile '" + whole + "'\n"));
    for (const std::string& file : {playlist, concat}) {
        const TDecodeResult r = Check(file);
        EXPECT_FALSE(r.Opened) << file;
        EXPECT_EQ(r.Frames, 0);
        EXPECT_FALSE(r.Crashed || r.TimedOut) << r.Error;
    }
}

TEST_F(MediaCheckTest, APhotoIsOneFrameOfItsSize)
{
    struct Case {
        const char* Name;
        int Width, Height;
        std::pair<int, int> Thumb;
        const char* Codec;
    };
    for (const Case& c : {Case{"photo.jpg", 640, 480, {160, 120}, "mjpeg"}, Case{"photo.png", 200, 400, {60, 120}, "png"},
                          Case{"photo.tif", 64, 48, {64, 48}, "tiff"}}) {
        SCOPED_TRACE(c.Name);
        const std::string file = Recording(c.Name);
        ASSERT_FALSE(file.empty());
        const TDecodeResult r = Check(file);
        EXPECT_TRUE(r.Plays()) << r.Error;
        EXPECT_EQ(r.Kind, TMediaFileKind::Photo);
        EXPECT_EQ(r.Frames, 1);
        EXPECT_EQ(r.Width, c.Width);
        EXPECT_EQ(r.Height, c.Height);
        EXPECT_EQ(r.Duration, 0);
        EXPECT_EQ(r.Codec, c.Codec);
        // Scaled down to fit, never up.
        EXPECT_EQ(PngSize(r.Thumbnail), c.Thumb);
    }
}

TEST_F(MediaCheckTest, AHangingCheckHitsItsTimeLimitAndTheNextFileIsChecked)
{
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string hostile = work_.File("hostile.mp4");
    std::filesystem::copy_file(whole, hostile);
    options_.TestFault = TTestFault::Hang;
    options_.TestFaultName = "hostile.mp4";
    const TDecodeOptions plain = options_;
    options_.StallLimit = std::chrono::milliseconds(2000);
    TDecodeCheck check(options_);
    const auto started = std::chrono::steady_clock::now();
    TDecodeResult r = check.Check(hostile);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r.TimedOut);
    EXPECT_FALSE(r.Crashed);
    EXPECT_FALSE(r.Plays());
    EXPECT_EQ(r.Error, "timed out: no progress for 2 s");
    EXPECT_LT(took, std::chrono::seconds(10));
    // The whole limit, when the check works on and on (a decoder in a loop).
    options_.TestFault = TTestFault::Spin;
    options_.StallLimit = std::chrono::seconds(30);
    options_.TimeLimitBase = std::chrono::milliseconds(1000);
    options_.TimeLimitBytesPerSecond = 1ull << 40;
    r = TDecodeCheck(options_).Check(hostile);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Error, "timed out after 1 s");
    // A decoder in a loop that makes no progress meets the stall limit in
    // its own processor time.
    options_.StallLimit = std::chrono::milliseconds(1000);
    options_.TimeLimitBase = std::chrono::seconds(60);
    r = TDecodeCheck(options_).Check(hostile);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.Error, "timed out: no progress for 1 s");
    // The next file is checked as usual.
    r = TDecodeCheck(plain).Check(whole);
    EXPECT_TRUE(r.Plays()) << r.Error;
    EXPECT_EQ(r.Frames, 50);
}

TEST_F(MediaCheckTest, ACrashingCheckIsReported)
{
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string hostile = work_.File("crash.mp4");
    std::filesystem::copy_file(whole, hostile);
    options_.TestFault = TTestFault::Abort;
    options_.TestFaultName = "crash.mp4";
    TDecodeCheck check(options_);
    TDecodeResult r = check.Check(hostile);
    EXPECT_TRUE(r.Crashed);
    EXPECT_FALSE(r.Opened);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_FALSE(r.Plays());
    EXPECT_EQ(r.Error.rfind("the check crashed (signal 6, ", 0), 0u) << r.Error;
    r = check.Check(whole);
    EXPECT_TRUE(r.Plays()) << r.Error;
}

TEST_F(MediaCheckTest, AMissingHelperIsSaid)
{
    options_.HelperProgram = work_.File("no-such-helper");
    const TDecodeResult r = Check(Recording("whole.mp4"));
    EXPECT_FALSE(r.Opened);
    EXPECT_NE(r.Error.find("could not be started"), std::string::npos) << r.Error;
}

TEST_F(MediaCheckTest, ThumbnailsLiveInTheUsersCacheFolderNamedByPathSizeAndTime)
{
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_CACHE_HOME", work_.File("cache").c_str(), 1);
    EXPECT_EQ(ThumbnailCacheFolder(), work_.File("cache") + "/Corvalen/thumbnails");
    // The destination folder gets nothing.
    const std::string destination = work_.File("Recovered");
    std::filesystem::create_directories(destination);
    const std::string copy = destination + "/video1.mp4";
    std::filesystem::copy_file(whole, copy);
    options_.ThumbnailFolder.clear();
    const TDecodeResult r = Check(copy);
    EXPECT_EQ(r.Thumbnail, ThumbnailCacheFolder() + "/" + ThumbnailName(copy));
    EXPECT_TRUE(std::filesystem::exists(r.Thumbnail));
    size_t inDestination = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(destination))
        ++inDestination;
    EXPECT_EQ(inDestination, 1u);
    // Another time, or another size, is another name.
    const std::string name = ThumbnailName(copy);
    EXPECT_EQ(name.size(), 20u);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) - std::chrono::hours(1));
    EXPECT_NE(ThumbnailName(copy), name);
    EXPECT_EQ(ThumbnailName(work_.File("missing")), "");

    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    setenv("HOME", work_.Path().c_str(), 1);
    EXPECT_EQ(ThumbnailCacheFolder(), work_.Path() + "/.cache/Corvalen/thumbnails");
    if (before)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

TEST(MediaCheckInProcess, DecodeBufferTakesBytesInMemory)
{
    const std::string bytes = ReadFileText(Recording("whole.mp4"));
    ASSERT_FALSE(bytes.empty());
    TDecodeResult r = DecodeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {});
    EXPECT_TRUE(r.Plays()) << r.Error;
    EXPECT_EQ(r.Frames, 50);
    EXPECT_EQ(r.Thumbnail, "");
    // Cut in half: the index is at the end, so nothing opens.
    r = DecodeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() / 2, {});
    EXPECT_FALSE(r.Opened);
    r = DecodeBuffer(nullptr, 0, {});
    EXPECT_FALSE(r.Opened);
}

} // namespace
