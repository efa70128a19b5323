// SPDX-License-Identifier: GPL-3.0-or-later
// The worker: files checked beside the caller's work, in order, a hostile
// one among them reported and passed, Submit never waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "MediaSupport.h"
#include "media/DecodeWorker.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Five files go to a worker whose queue holds two: a whole video, a byte-for-byte copy that the
// Hang fault stops by its name, plain text, a photo and the video again, and the results must come
// back in submission order.
TEST(DecodeWorker, ChecksInOrderAndGoesOnPastAHangingFile)
{
    TempDir work, thumbs;
    const std::string whole = Recording("whole.mp4"), photo = Recording("photo.jpg");
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(photo.empty());
    const std::string hostile = work.File("hang.mp4"), text = work.File("notes.txt");
    std::filesystem::copy_file(whole, hostile);
    ASSERT_TRUE(WriteFileText(text, "not media"));

    TDecodeOptions options;
    options.ThumbnailFolder = thumbs.Path();
    options.TestFault = TTestFault::Hang;
    options.TestFaultName = "hang.mp4";
    // With no progress for 2 s, the hanging check is ended and reported as TimedOut, and the
    // worker goes on to the next file.
    options.StallLimit = 2000ms;
    // A queue of two: the rest goes to the later batch, and Submit returns
    // at once all the same.
    TDecodeWorker worker(options, 2);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> files{whole, hostile, text, photo, whole};
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(worker.Submit(files[i]), i);
    // Submit returns each file's index at once, and all five calls must take under 100 ms although
    // only two fit the queue.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(worker.Submitted(), 5u);

    std::vector<TCheckedFile> results;
    // Polls TakeReady every 5 ms until at least one result arrives, so the results come from both
    // TakeReady and Finish, and the order must hold across the two.
    while (results.size() < 1) {
        for (TCheckedFile& f : worker.TakeReady())
            results.push_back(std::move(f));
        std::this_thread::sleep_for(5ms);
    }
    for (TCheckedFile& f : worker.Finish())
        results.push_back(std::move(f));
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(worker.Checked(), 5u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Index, i);
        EXPECT_EQ(results[i].Path, files[i]);
    }
    EXPECT_TRUE(results[0].Result.Plays());
    EXPECT_TRUE(results[1].Result.TimedOut);
    EXPECT_FALSE(results[2].Result.Opened);
    EXPECT_EQ(results[3].Result.Kind, TMediaFileKind::Photo);
    EXPECT_TRUE(results[4].Result.Plays());
    // Nothing comes after Finish.
    EXPECT_EQ(worker.Submit(whole), 5u);
    const std::vector<TCheckedFile> late = worker.TakeReady();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].Result.Error, "cancelled");
}

TEST(DecodeWorker, CancelKillsTheCheckInProgressAndSkipsTheRest)
{
    TempDir work;
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string hostile = work.File("hang.mp4");
    std::filesystem::copy_file(whole, hostile);
    TDecodeOptions options;
    options.ThumbnailFolder = work.Path();
    options.TestFault = TTestFault::Hang;
    options.TestFaultName = "hang.mp4";
    TDecodeWorker worker(options);
    worker.Submit(hostile);
    worker.Submit(whole);
    // The pause lets the hanging check start before Cancel.
    std::this_thread::sleep_for(200ms);
    const auto started = std::chrono::steady_clock::now();
    worker.Cancel();
    const std::vector<TCheckedFile> results = worker.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_EQ(results.size(), 2u);
    // The killed check says cancelled, not timed out, and the queued whole.mp4 is skipped with the
    // same error, all within 2 s.
    EXPECT_EQ(results[0].Result.Error, "cancelled");
    EXPECT_FALSE(results[0].Result.TimedOut);
    EXPECT_EQ(results[1].Result.Error, "cancelled");
}

TEST(DecodeWorker, DestroyedWhileBusyEndsPromptly)
{
    TempDir work;
    const std::string whole = Recording("whole.mp4");
    ASSERT_FALSE(whole.empty());
    const auto started = std::chrono::steady_clock::now();
    {
        TDecodeOptions options;
        options.ThumbnailFolder = work.Path();
        TDecodeWorker worker(options);
        for (int i = 0; i < 20; ++i)
            worker.Submit(whole);
    }
    // Leaving scope with twenty files queued must end within 3 s, so destruction does not wait for
    // every check.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

} // namespace
