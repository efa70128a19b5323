// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly on hand-made files, on every platform: which candidates count,
// in what order they are looked for, and where a file stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardMaker.h"

namespace {

std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A RIFF AVI whose movie list holds chunks of the sizes given, each filled
// with bytes of its own (a chunk of video, then one of sound, by turns).
std::string Avi(const std::vector<uint32_t>& chunks)
{
    std::string movi = "movi";
    int n = 0;
    for (uint32_t size : chunks) {
        std::string payload(size, '\0');
        for (uint32_t i = 0; i < size; ++i)
            payload[i] = static_cast<char>((n * 131 + i * 7 + (i >> 8)) & 0xFF);
        movi += (n % 2 == 0 ? "00dc" : "01wb") + Le32(size) + payload;
        if (size & 1)
            movi += '\0';
        ++n;
    }
    const std::string list = "LIST" + Le32(uint32_t(movi.size())) + movi;
    return "RIFF" + Le32(uint32_t(4 + list.size())) + "AVI " + list;
}

// A transport stream of one PID: 188-byte packets whose continuity counter
// goes on from packet to packet.
std::string Ts(size_t Packets)
{
    std::string ts;
    for (size_t p = 0; p < Packets; ++p) {
        std::string packet(188, '\0');
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[2] = 0x00;
        packet[3] = static_cast<char>(0x10 | (p & 0x0F));
        for (size_t i = 4; i < 188; ++i)
            packet[i] = static_cast<char>((p * 31 + i) & 0xFF);
        ts += packet;
    }
    return ts;
}

constexpr uint32_t ClusterSectors = 4; // 2 KiB

std::vector<uint32_t> Chunks(size_t n, uint32_t video, uint32_t sound)
{
    std::vector<uint32_t> c;
    for (size_t i = 0; i < n; ++i)
        c.push_back(i % 2 == 0 ? video + uint32_t(i) * 3 : sound);
    return c;
}

// The pieces are found nearest first, in either direction: a piece that
// lies before the file's start (its first clusters written last) as well as
// those after it; the junk and the other file between are passed over.
TEST(ReassemblyHandMade, PiecesAreFoundNearestFirstInEitherDirection)
{
    const std::string avi = Avi(Chunks(40, 700, 300)); // about 20 KiB: 10 clusters
    const std::string other = Avi(Chunks(6, 500, 200));
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("riff", avi);
    const size_t g = card.File("riff", other, false);
    const uint64_t n = card.Clusters(avi);
    card.Junk(1);
    card.Put(f, 6, n - 6); // the last piece first
    card.Junk(2);
    card.Put(f, 0, 3);
    card.Put(g);
    card.Junk(1);
    card.Put(f, 3, 3);
    card.Junk(1);
    TReassemblyStats stats;
    const std::vector<TRebuild> r = Reassemble(card.Request(), card, &stats);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].End, TRebuildEnd::Whole) << r[0].Why;
    EXPECT_EQ(r[0].Added, 2u);
    EXPECT_TRUE(card.Bytes(r[0]) == avi);
    EXPECT_TRUE(card.OwnClusters(r[0], 0));
    ASSERT_EQ(r[0].Pieces.size(), 3u);
    EXPECT_EQ(r[0].Pieces[1].First, (1 + (n - 6) + 2 + 3 + card.Clusters(other) + 1) * ClusterSectors);
    EXPECT_GT(stats.Trials, 0u);
}

// Where no check falls near the break (one chunk spans the clusters around
// it) and junk lies on both sides, the piece may end a cluster earlier or
// later alike: the file stops there and says so, and nothing is added.
TEST(ReassemblyHandMade, TwoPlacesThatFitAlikeStopTheFile)
{
    const std::string avi = Avi({900, 300, 9000, 300, 900, 300, 900, 300, 900});
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("riff", avi);
    const uint64_t n = card.Clusters(avi);
    // The big chunk runs from about 1.3 KiB to 10.5 KiB: the break after the
    // third cluster falls in its middle.
    card.Put(f, 0, 3);
    card.Junk(2);
    card.Put(f, 3, n - 3);
    const std::vector<TRebuild> r = Reassemble(card.Request(), card);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].End, TRebuildEnd::Stopped);
    EXPECT_EQ(r[0].Added, 0u);
    EXPECT_TRUE(r[0].Pieces.empty());
    EXPECT_NE(r[0].Why.find("fit alike"), std::string::npos) << r[0].Why;
}

// Only so far around the break is looked: a piece further away is not
// found (and the file says how far was looked), with a wider reach it is.
TEST(ReassemblyHandMade, TheReachIsBounded)
{
    const std::string avi = Avi(Chunks(30, 700, 300));
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("riff", avi);
    const uint64_t n = card.Clusters(avi);
    card.Put(f, 0, 4);
    card.Junk(1200); // 2.4 MiB
    card.Put(f, 4, n - 4);
    const std::vector<TRebuild> near = Reassemble(card.Request(uint64_t(1) << 20), card);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].Added, 0u);
    EXPECT_NE(near[0].Why.find("no continuation after byte 8192 found within 1 MiB"), std::string::npos) << near[0].Why;
    const std::vector<TRebuild> far = Reassemble(card.Request(uint64_t(4) << 20), card);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0].End, TRebuildEnd::Whole) << far[0].Why;
    EXPECT_TRUE(card.Bytes(far[0]) == avi);
}

// A transport stream's later packets fit its packet grid as well as the
// right ones do; their continuity counters do not. A cluster copied from
// further on in the stream, nearest the break, is passed over.
TEST(ReassemblyHandMade, CountersTellAPieceOfTheSameStreamFromFurtherOn)
{
    const std::string ts = Ts(200); // 37,600 bytes: 19 clusters
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("mpeg-ts", ts);
    const uint64_t n = card.Clusters(ts);
    card.Put(f, 0, 6);
    card.Copy(ts, 11); // the same stream, 5 clusters on
    card.Junk(1);
    card.Put(f, 6, n - 6);
    card.Junk(1);
    const std::vector<TRebuild> r = Reassemble(card.Request(), card);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Added, 1u);
    EXPECT_TRUE(card.Bytes(r[0]) == ts);
    EXPECT_TRUE(card.OwnClusters(r[0], 0));
    // A stream marks no end of its own: the blank rest of its last cluster
    // confirms it.
    EXPECT_EQ(r[0].End, TRebuildEnd::Whole);
}

// Two broken files that want the same clusters: each takes only what its
// own structure checks, and the clusters one took are no candidates for the
// other.
TEST(ReassemblyHandMade, AClusterOneFileTookIsNoCandidateForAnother)
{
    const std::string a = Avi(Chunks(24, 600, 250));
    const std::string b = Avi(Chunks(24, 650, 280));
    TCardMaker card(ClusterSectors);
    const size_t fa = card.File("riff", a);
    const size_t fb = card.File("riff", b);
    const uint64_t na = card.Clusters(a), nb = card.Clusters(b);
    card.Put(fa, 0, 3);
    card.Put(fb, 0, 3);
    card.Junk(1);
    card.Put(fb, 3, nb - 3);
    card.Put(fa, 3, na - 3);
    const std::vector<TRebuild> r = Reassemble(card.Request(), card);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(card.Bytes(r[0]) == a);
    EXPECT_TRUE(card.Bytes(r[1]) == b);
    EXPECT_TRUE(card.OwnClusters(r[0], fa));
    EXPECT_TRUE(card.OwnClusters(r[1], fb));
}

} // namespace
