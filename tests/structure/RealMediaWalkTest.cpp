// SPDX-License-Identifier: GPL-3.0-or-later
// The stream and image walkers on real files from several producers: whole
// files end exactly at their size whatever follows them and however the
// bytes are cut into pieces; files cut short, or whose rest was replaced by
// other bytes, are never taken for whole.
#include <gtest/gtest.h>

#include "MediaSamples.h"

namespace {

class RealMedia : public ::testing::TestWithParam<TMediaSample> {
protected:
    void SetUp() override
    {
        bytes_ = SampleBytes(GetParam());
        if (bytes_.empty())
            GTEST_SKIP() << GetParam().Tool << " is missing or could not make " << GetParam().File;
    }

    const std::string& Family() const { return family_ = GetParam().Family; }

    // Bytes after a break that a walker reading lengths may still pass over
    // before it can see the break: a transport stream packet; a program
    // stream's pack (every producer here writes packs of at most 2048 bytes
    // or one pack with PES packets of at most 64 KiB).
    uint64_t Reach() const
    {
        const std::string f = GetParam().Family;
        if (f == "mpeg-ts")
            return 192;
        if (f == "mpeg-ps")
            return 65541;
        return 0;
    }

    std::string bytes_;
    mutable std::string family_;
};

TEST_P(RealMedia, EndsExactlyAtItsSizeWhateverFollows)
{
    const struct {
        const char* what;
        std::string bytes;
    } tails[] = {
        {"nothing", ""},
        {"random bytes", Junk(4096, 7)},
        {"zeros", std::string(4096, '\0')},
    };
    for (const size_t piece : {size_t(512), size_t(1), size_t(188), size_t(4096), size_t(1000)})
        for (const auto& tail : tails) {
            SCOPED_TRACE(std::string("pieces of ") + std::to_string(piece) + ", then " + tail.what);
            const TWalkRun run = WalkBytes(Family(), bytes_ + tail.bytes, piece);
            EXPECT_EQ(run.Result.State, TWalkState::Ended) << StateName(run.Result.State);
            EXPECT_EQ(run.Result.Offset, bytes_.size());
            if (!tail.bytes.empty()) {
                // Feed itself knows, once it has seen the next piece (or
                // the first bytes of the next header).
                EXPECT_TRUE(run.ByFeed);
                EXPECT_LE(run.FedAtAnswer, bytes_.size() + std::max<size_t>(2 * piece, 16));
            }
        }
}

TEST_P(RealMedia, CutShortIsBrokenWhereTheBytesStop)
{
    const size_t size = bytes_.size();
    // Cuts off the sector grid: a stream cut where a packet or pack ends
    // looks whole.
    for (size_t cut : {size - 1, size * 2 / 3 + 5, size / 3 + 7}) {
        if (Family() == "mpeg-ts" && (cut % 188 == 0 || cut % 192 == 0))
            ++cut;
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
        for (const size_t piece : {size_t(512), size_t(1)}) {
            const TWalkRun run = WalkBytes(Family(), bytes_.substr(0, cut), piece);
            EXPECT_EQ(run.Result.State, TWalkState::Broken) << StateName(run.Result.State);
            EXPECT_EQ(run.Result.Offset, cut);
        }
    }
}

TEST_P(RealMedia, RestReplacedByAnotherFileIsNeverTakenForWhole)
{
    // Another file's bytes from half way on, as when the rest of the file
    // lies elsewhere on the medium.
    const TMediaSample* other = FindSample(Family() == "png" ? "ffmpeg_ts" : "ffmpeg_png");
    std::string foreign = other ? SampleBytes(*other) : std::string();
    foreign += Junk(8192, 11);
    for (const size_t at : {bytes_.size() / 2, bytes_.size() / 2 & ~size_t(511), bytes_.size() - 3}) {
        SCOPED_TRACE("foreign bytes from " + std::to_string(at));
        const TWalkRun run = WalkBytes(Family(), bytes_.substr(0, at) + foreign, 512);
        if (Family() == "jpeg" || Family() == "png") {
            EXPECT_EQ(run.Result.State, TWalkState::Broken) << StateName(run.Result.State);
        } else if (Family() == "tiff") {
            // Strips carry no structure: when every pointer lies before the
            // replaced bytes the file ends where they say, never further.
            if (run.Result.State == TWalkState::Ended) {
                EXPECT_LE(run.Result.Offset, bytes_.size());
            }
        } else if (run.Result.State == TWalkState::Ended) {
            EXPECT_LE(run.Result.Offset, at + Reach());
        }
        EXPECT_NE(run.Result.State, TWalkState::Continues);
    }
}

TEST_P(RealMedia, DetectedStartsInsideAreClaimedOnlyWithWhatMustFollow)
{
    // For every sector, a claim to check ahead must name a later offset
    // inside the file, where the real bytes pass the check and other bytes
    // do not.
    auto w = MakeStructureWalker(Family());
    ASSERT_NE(w, nullptr);
    const std::string junk = Junk(512, 5);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes_.data());
    size_t fed = 0;
    for (size_t at = 512; at < bytes_.size(); at += 512) {
        ASSERT_TRUE(FeedPrefix(*w, bytes_.substr(fed), at - fed)) << "ended early at " << at;
        fed = at;
        const size_t n = std::min<size_t>(512, bytes_.size() - at);
        const TClaim c = w->Claim(at, data + at, n);
        if (c.Kind != TClaim::CheckAhead)
            continue;
        SCOPED_TRACE("claim at " + std::to_string(at) + " checks at " + std::to_string(c.CheckAt));
        EXPECT_GT(c.CheckAt, at);
        ASSERT_LE(c.CheckAt, bytes_.size());
        // A packet may end the file without an end code: nothing follows.
        if (c.CheckAt < bytes_.size()) {
            EXPECT_TRUE(w->ConfirmAt(c.CheckAt, data + c.CheckAt, bytes_.size() - c.CheckAt));
        }
        EXPECT_FALSE(w->ConfirmAt(c.CheckAt, reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
        EXPECT_FALSE(w->ConfirmAt(c.CheckAt, data + c.CheckAt, 0));
    }
}

std::string SampleName(const ::testing::TestParamInfo<TMediaSample>& info)
{
    return info.param.File;
}

INSTANTIATE_TEST_SUITE_P(Samples, RealMedia, ::testing::ValuesIn(MediaSamples()), SampleName);

} // namespace
