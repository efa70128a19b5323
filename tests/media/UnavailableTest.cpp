// SPDX-License-Identifier: GPL-3.0-or-later
// A build without FFmpeg: every check says that it is not available, and the
// worker hands the files back all the same.
#include <gtest/gtest.h>

#include "media/DecodeWorker.h"
#include "media/MediaCheck.h"

TEST(MediaCheckUnavailable, EveryCheckSaysSo)
{
    EXPECT_FALSE(MediaCheckAvailable());
    const TDecodeResult r = TDecodeCheck().Check("video1.mp4");
    EXPECT_FALSE(r.Opened);
    EXPECT_FALSE(r.Plays());
    EXPECT_EQ(r.Error, MediaCheckUnavailableText);
    TDecodeWorker worker;
    worker.Submit("video1.mp4");
    const std::vector<TCheckedFile> results = worker.Finish();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Result.Error, MediaCheckUnavailableText);
}
