// SPDX-License-Identifier: GPL-3.0-or-later
// The walkers on real recordings made at test time by independent muxers
// (ffmpeg, GStreamer, mkvmerge, sox): each file ends exactly where the muxer
// stopped writing, whatever the piece size and whatever follows it; a file
// cut short, spliced with other bytes or with a damaged length field is never
// taken for whole past its end; and every sector of a file is claimed by its
// own structure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ContainerRecordings.h"
#include "WalkHelpers.h"

namespace {

TEST_F(WalkerRecordings, EndExactlyAtTheFileSizeWhateverThePiecesAndWhateverFollows)
{
    for (const auto& [r, data] : Made()) {
        for (size_t piece : {size_t(512), size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(std::string(r->File) + " in pieces of " + std::to_string(piece));
            const TWalkOutcome alone = Walk(r->Family, data, piece);
            EXPECT_EQ(StateName(alone.Finished.State), "Ended");
            EXPECT_EQ(alone.Finished.Offset, data.size());
            for (const std::string& tail : {Zeros(8192), Junk(8192, 7)}) {
                // What follows the file tells the walker that it has ended,
                // before the run is over.
                const TWalkOutcome o = Walk(r->Family, data + tail, piece);
                EXPECT_EQ(StateName(o.Fed.State), "Ended");
                EXPECT_EQ(o.Fed.Offset, data.size());
            }
        }
    }
}

TEST_F(WalkerRecordings, CutShortIsBrokenAtTheCut)
{
    for (const auto& [r, data] : Made()) {
        for (size_t cut : {size_t(700), data.size() / 2 + 99, data.size() - 100}) {
            SCOPED_TRACE(std::string(r->File) + " cut at " + std::to_string(cut));
            const TWalkOutcome o = Walk(r->Family, data.substr(0, cut), 512);
            EXPECT_EQ(StateName(o.Finished.State), "Broken");
            EXPECT_EQ(o.Finished.Offset, cut);
        }
    }
}

// The second half of the file lies elsewhere: in its place stand another
// recording's bytes. The walker stops where the structure first reaches into
// them, never before the splice and never past the file's true end.
TEST_F(WalkerRecordings, SplicedFileStopsBetweenTheSpliceAndTheTrueEnd)
{
    const auto made = Made();
    for (size_t i = 0; i < made.size(); ++i) {
        const auto& [r, data] = made[i];
        const std::string& other = made[(i + 3) % made.size()].second;
        const size_t splice = data.size() / 2 / 512 * 512;
        std::string spliced = data.substr(0, splice) + other.substr(std::min(other.size(), splice));
        spliced.resize(std::max(spliced.size(), data.size()) + 4096, '\0');
        SCOPED_TRACE(std::string(r->File) + " spliced at " + std::to_string(splice) + " with " +
                     made[(i + 3) % made.size()].first->File);
        const TWalkOutcome o = Walk(r->Family, spliced, 512);
        EXPECT_TRUE(o.Finished.State == TWalkState::Ended || o.Finished.State == TWalkState::Broken)
            << StateName(o.Finished.State);
        // A header begun just before the splice is judged where it begins.
        EXPECT_GE(o.Finished.Offset + 64, splice);
        EXPECT_LE(o.Finished.Offset, data.size());
    }
}

// The first length field of each family made larger (for DV, which has none,
// a DIF block number): the structure no longer closes where the file does.
TEST_F(WalkerRecordings, DamagedFirstHeaderIsBroken)
{
    struct TField {
        const char* Family;
        size_t Byte; // the byte of the length field to raise by one
    };
    const TField fields[] = {
        {"riff", 6},    // RIFF size, little-endian: +65536
        {"isobmff", 1}, // first box size, big-endian: +65536 * 256
        {"asf", 18},    // header object size, little-endian: +65536
        {"flv", 16},    // first tag's data size, big-endian: +1
        {"mxf", 16 + 3}, // header partition pack length, 4-byte BER: +1
        {"dv", 12002},  // the block number of the second DIF sequence's header
    };
    for (const auto& [r, data] : Made()) {
        for (const TField& f : fields) {
            if (std::string(f.Family) != r->Family)
                continue;
            SCOPED_TRACE(r->File);
            std::string bad = data;
            bad[f.Byte] = static_cast<char>(bad[f.Byte] + 1);
            const TWalkOutcome o = Walk(r->Family, bad + Junk(4096, 11), 512);
            EXPECT_EQ(StateName(o.Finished.State), "Broken");
            EXPECT_LE(o.Finished.Offset, data.size() + 4096);
        }
    }
}

// At every sector of a file the walker claims the sector for the file: as
// parsed up to there, or as covered by a length field whose end the true
// bytes confirm and bytes of no file do not, unless the file's structure
// marks an end there (then the file may end there whatever follows). At the
// file's end it claims nothing.
TEST_F(WalkerRecordings, ClaimsEverySectorOfItsOwnFileAndNothingAfter)
{
    const std::string junks[] = {Zeros(512), std::string(512, '\xFF'),
                                 ReplaceAll(std::string(512, '.'), "..........", "some text ")};
    const auto made = Made();
    for (size_t i = 0; i < made.size(); ++i) {
        const auto& [r, data] = made[i];
        SCOPED_TRACE(r->File);
        // Another family's file starts right after this one.
        const TRecording* next = nullptr;
        std::string medium = data;
        for (size_t k = 1; k < made.size() && !next; ++k)
            if (std::string(made[(i + k) % made.size()].first->Family) != r->Family) {
                next = made[(i + k) % made.size()].first;
                medium += made[(i + k) % made.size()].second.substr(0, 512);
            }
        ASSERT_NE(next, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(medium.data());
        auto walker = MakeStructureWalker(r->Family);
        ASSERT_TRUE(walker);
        int checked = 0;
        for (size_t pos = 0; pos < data.size(); pos += 512) {
            if (pos > 0) {
                const TClaim c = walker->Claim(pos, bytes + pos, 512);
                if (c.Kind == TClaim::NotClaimed) {
                    ADD_FAILURE() << "sector at " << pos << " not claimed";
                } else if (c.Kind == TClaim::CheckAhead) {
                    ++checked;
                    ASSERT_GT(c.CheckAt, pos);
                    ASSERT_LE(c.CheckAt, data.size()) << "at " << pos;
                    if (c.CheckAt < data.size())
                        EXPECT_TRUE(walker->ConfirmAt(c.CheckAt, bytes + c.CheckAt,
                                                      std::min<size_t>(512, medium.size() - c.CheckAt)))
                            << "true bytes at " << c.CheckAt << " refused, claim at " << pos;
                    else
                        EXPECT_TRUE(walker->ConfirmAt(c.CheckAt, nullptr, 0)) << "the medium's end refused";
                    // Where the file's own structure marks an end, whatever
                    // follows is no evidence against the claim; anywhere else
                    // junk is refused. A copy fed the true bytes up to there
                    // tells which.
                    auto copy = walker->Clone();
                    copy->Feed(bytes + pos, static_cast<size_t>(c.CheckAt - pos));
                    const TWalkResult there = copy->Finish();
                    const bool endsThere =
                        there.State == TWalkState::Ended && there.Offset == c.CheckAt && there.Marked;
                    for (const std::string& junk : junks)
                        EXPECT_EQ(walker->ConfirmAt(c.CheckAt, reinterpret_cast<const uint8_t*>(junk.data()),
                                                    junk.size()),
                                  endsThere)
                            << "junk at " << c.CheckAt << ", claim at " << pos;
                }
            }
            walker->Feed(bytes + pos, std::min<size_t>(512, data.size() - pos));
        }
        const TClaim after = walker->Claim(data.size(), bytes + data.size(), medium.size() - data.size());
        EXPECT_EQ(after.Kind, TClaim::NotClaimed) << "the start of " << next->File << " claimed";
        // Every file here has payload that spans a sector boundary.
        EXPECT_GT(checked, 0);
    }
}

} // namespace
