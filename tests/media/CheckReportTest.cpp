// SPDX-License-Identifier: GPL-3.0-or-later
// What the helper tells its caller survives the pipe whatever the texts hold.
#include <gtest/gtest.h>

#include "media/CheckReport.h"

// The report follows two progress lines, as it would in the helper's output, so ParseReport must
// pass over them and still restore every field.
TEST(CheckReport, FiguresSurviveTheRoundTrip)
{
    TDecodeResult r;
    r.Opened = true;
    r.Kind = TMediaFileKind::Photo;
    // A count past 32 bits shows that frames are not narrowed on the way through.
    r.Frames = 1234567890123;
    r.DecodeErrors = 18;
    r.AudioFrames = 94;
    r.AudioErrors = 2;
    r.Duration = 5.005;
    r.Codec = "h264";
    r.Width = 1920;
    r.Height = 1080;
    // Newlines, a tab, a backslash, a carriage return and a line shaped like its own error= entry
    // must all come back as one unchanged text.
    r.Error = "line one\nend\nerror=forged\ttab \\ backslash\r";
    r.Thumbnail = "/home/u/.cache/Corvalen/thumbnails/0123456789abcdef.png";
    TDecodeResult back;
    ASSERT_TRUE(ParseReport(ProgressText(12) + ProgressText(40) + ReportText(r), back));
    EXPECT_EQ(back.Opened, r.Opened);
    EXPECT_EQ(back.Kind, r.Kind);
    EXPECT_EQ(back.Frames, r.Frames);
    EXPECT_EQ(back.DecodeErrors, r.DecodeErrors);
    EXPECT_EQ(back.AudioFrames, r.AudioFrames);
    EXPECT_EQ(back.AudioErrors, r.AudioErrors);
    EXPECT_DOUBLE_EQ(back.Duration, r.Duration);
    EXPECT_EQ(back.Codec, r.Codec);
    EXPECT_EQ(back.Width, r.Width);
    EXPECT_EQ(back.Height, r.Height);
    EXPECT_EQ(back.Error, r.Error);
    EXPECT_EQ(back.Thumbnail, r.Thumbnail);
}

TEST(CheckReport, ACutReportIsNotTakenAsWhole)
{
    TDecodeResult r;
    r.Opened = true;
    r.Frames = 5;
    const std::string text = ReportText(r);
    TDecodeResult back;
    // Four characters short, empty, or progress followed by an unfinished line: each must fail
    // rather than give part of a result.
    EXPECT_FALSE(ParseReport(text.substr(0, text.size() - 4), back));
    EXPECT_FALSE(ParseReport("", back));
    EXPECT_FALSE(ParseReport("progress 3\nframes=9", back));
}

TEST(CheckReport, KindNames)
{
    EXPECT_STREQ(MediaKindName(TMediaFileKind::Video), "video");
    EXPECT_STREQ(MediaKindName(TMediaFileKind::Photo), "photo");
    EXPECT_STREQ(MediaKindName(TMediaFileKind::Other), "other");
}
