// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly on hand-made files, on every platform: which candidates count,
// in what order they are looked for, and where a file stops.
#include <gtest/gtest.h>

#include <random>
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

// Bytes of no structure, the same for the same seed.
std::string Noise(size_t Size, uint64_t Seed)
{
    std::mt19937_64 gen(Seed);
    std::string out(Size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

// Where chunk k of Avi(chunks) begins.
size_t ChunkAt(const std::vector<uint32_t>& chunks, size_t k)
{
    size_t at = 24; // RIFF header, LIST header, "movi"
    for (size_t i = 0; i < k; ++i)
        at += 8 + chunks[i] + (chunks[i] & 1);
    return at;
}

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

// A piece that ends inside a chunk a few clusters long, kept by the run with
// one cluster of stale bytes after it (its walker skips the chunk by its
// length and cannot tell), and the rest of the file more than the follow's
// reach long, a few clusters further on. The piece may end before the stale
// cluster or after it: the two ways join the same bytes from there on, and
// followed as far as the follow goes, the one begun a cluster later must not
// win for that alone. The file comes back exact, or stops and says why.
TEST(ReassemblyHandMade, AJoinAClusterLaterDoesNotWinByTheFollowsReach)
{
    const std::vector<uint32_t> chunks = Chunks(1400, 6000, 300); // about 6 MiB
    const std::string avi = Avi(chunks);
    const uint64_t cluster = uint64_t(ClusterSectors) * 512;
    const size_t chunk = ChunkAt(chunks, 10);
    const uint64_t piece = chunk / cluster + 1; // the piece ends inside chunk 10...
    ASSERT_GT(chunk + 8 + chunks[10], (piece + 1) * cluster); // ...which runs past the stale cluster
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("riff", avi);
    const uint64_t n = card.Clusters(avi);
    card.Junk(1);
    card.Put(f, 0, piece);
    card.Junk(6);
    card.Put(f, piece, n - piece);
    card.Junk(1);
    TReassemblyRequest request = card.Request();
    ASSERT_EQ(request.Files.size(), 1u);
    request.Files[0].Pieces[0].Count += ClusterSectors; // the stale cluster the run kept
    request.Files[0].Bytes += cluster;
    const TRebuild r = Reassemble(request, card)[0];
    if (r.Added > 0) {
        EXPECT_TRUE(card.OwnClusters(r, f)) << "a stale cluster in the rebuilt file";
        EXPECT_TRUE(card.Bytes(r) == avi);
    } else {
        EXPECT_NE(r.Why.find("fit alike"), std::string::npos) << r.Why;
    }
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

// ---- The size the medium's directory entry gives

// A transport stream marks no end of its own. In pieces, with stale data
// after its last packet (its end not confirmed), or with an older, longer
// take of the same stream after it (which the walk runs on into), it ends
// whole at exactly the size its entry gives; without the size it does not.
TEST(ReassemblyEntrySize, AStreamEndsWholeAtTheSizeItsEntryGives)
{
    const std::string ts = Ts(200); // 37,600 bytes: 18.4 clusters
    const struct {
        const char* What;
        std::string OnCard; // the stream and what follows it in its clusters
    } cases[] = {
        {"stale data after its end", ts + Noise(4096, 7)},
        {"an older, longer take after its end", Ts(260)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCardMaker card(ClusterSectors);
        const size_t f = card.File("mpeg-ts", c.OnCard);
        const uint64_t n = card.Clusters(c.OnCard);
        card.Junk(1);
        card.Put(f, 0, 6);
        card.Junk(2);
        card.Put(f, 6, n - 6);
        TReassemblyRequest request = card.Request();
        const TRebuild without = Reassemble(request, card)[0];
        EXPECT_FALSE(without.End == TRebuildEnd::Whole && card.Bytes(without) == ts)
            << "the case does not need the size";
        EXPECT_TRUE(without.EntryNote.empty());
        request.Files[0].EntrySize = ts.size();
        const std::vector<TRebuild> r = Reassemble(request, card);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].End, TRebuildEnd::Whole) << r[0].Why;
        EXPECT_EQ(r[0].Bytes, ts.size());
        EXPECT_TRUE(card.Bytes(r[0]) == ts);
        EXPECT_TRUE(card.OwnClusters(r[0], f));
        EXPECT_NE(r[0].EntryNote.find("length from the card's directory entry (37600 bytes)"), std::string::npos)
            << r[0].EntryNote;
    }
}

// The last piece of a stream and, as far from where it broke the other
// way, a copy of that piece that stops sooner: both continue the stream
// alike and both end where the format marks no end, so without the size
// the file stops there; with it, the one that ends at the size is taken.
TEST(ReassemblyEntrySize, TheSizeTellsApartTwoContinuationsThatFitAlike)
{
    const std::string ts = Ts(200);
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("mpeg-ts", ts);
    const uint64_t n = card.Clusters(ts);
    card.Junk(1);
    for (uint64_t k = 6; k < 12; ++k) // the copy, then a blank cluster
        card.Copy(ts, k);
    card.Copy(std::string(card.ClusterBytes(), '\0'), 0);
    card.Put(f, 0, 6);
    card.Junk(13); // the rest as far after the break as the copy's start is before it
    card.Put(f, 6, n - 6);
    card.Junk(1);
    TReassemblyRequest request = card.Request();
    const TRebuild without = Reassemble(request, card)[0];
    EXPECT_EQ(without.Added, 0u);
    EXPECT_NE(without.Why.find("fit alike"), std::string::npos) << without.Why;
    request.Files[0].EntrySize = ts.size();
    const TRebuild r = Reassemble(request, card)[0];
    EXPECT_EQ(r.End, TRebuildEnd::Whole) << r.Why;
    EXPECT_TRUE(card.Bytes(r) == ts);
    EXPECT_TRUE(card.OwnClusters(r, f));
    EXPECT_NE(r.EntryNote.find("told two continuations apart"), std::string::npos) << r.EntryNote;
}

// A file its entry says lies in one piece, cut short by the run: by a start
// found inside it off the cluster grid (its first piece ends inside a
// cluster, whose rest no cluster search can take), or by a chunk its
// walker cannot read (the camera's, the file goes on). Its extent is taken
// as its one piece: whole where it checks to the end, else damaged where
// it stops, its bytes up to the entry's size kept all the same. Without
// the flag neither comes back.
TEST(ReassemblyEntrySize, AFileInOnePieceComesBackAsItsWholeExtent)
{
    const std::vector<uint32_t> chunks = Chunks(30, 700, 300);
    const std::string avi = Avi(chunks); // about 15 KiB
    std::string unreadable = avi;
    const size_t bad = ChunkAt(chunks, 20);
    unreadable.replace(bad, 4, "\x01\x02\x03\x04");
    const struct {
        const char* What;
        std::string File;
        uint64_t CutSectors; // sectors into cluster 4 where its first piece ends
        TRebuildEnd End;
        uint64_t StopsAt;
    } cases[] = {
        {"a start inside it off the grid", avi, 2, TRebuildEnd::Whole, 0},
        {"a chunk its walker cannot read", unreadable, 0, TRebuildEnd::Stopped, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCardMaker card(ClusterSectors);
        const size_t f = card.File("riff", c.File);
        const uint64_t n = card.Clusters(c.File);
        card.Junk(1);
        card.Put(f, 0, 4);
        card.Put(f, 4, n - 4);
        card.Junk(1);
        TReassemblyRequest request = card.Request();
        ASSERT_EQ(request.Files.size(), 1u);
        request.Files[0].Pieces[0].Count += c.CutSectors;
        for (TSpan& free : request.Free)
            if (free.First == request.Files[0].Pieces[0].First + 4 * ClusterSectors) {
                free.First += c.CutSectors;
                free.Count -= c.CutSectors;
            }
        request.Files[0].EntrySize = c.File.size();
        const TRebuild pieces = Reassemble(request, card)[0];
        EXPECT_FALSE(card.Bytes(pieces) == c.File) << "the case does not need the flag";
        request.Files[0].EntryInOnePiece = true;
        const TRebuild r = Reassemble(request, card)[0];
        EXPECT_EQ(r.End, c.End) << r.Why;
        EXPECT_EQ(r.StopsAt, c.StopsAt);
        EXPECT_EQ(r.Added, 1u);
        EXPECT_TRUE(card.Bytes(r) == c.File) << card.Bytes(r).size() << " bytes of " << c.File.size();
        ASSERT_EQ(r.Pieces.size(), 1u);
        EXPECT_EQ(r.Pieces[0], (TSpan{ClusterSectors, (c.File.size() + 511) / 512}));
        EXPECT_NE(r.EntryNote.find("in one piece, as the card's directory entry gives them"), std::string::npos)
            << r.EntryNote;
    }
}

// Where a whole file holds some of the extent the entry gives (the entry is
// older than what was written there), the extent is not taken: the file is
// looked for in pieces as without the flag, and the note says why.
TEST(ReassemblyEntrySize, AnExtentAWholeFileHoldsPartOfIsNotTaken)
{
    const std::string avi = Avi(Chunks(30, 700, 300));
    const std::string other = Avi(Chunks(6, 500, 200));
    TCardMaker card(ClusterSectors);
    const size_t f = card.File("riff", avi);
    card.File("riff", other, false);
    const uint64_t n = card.Clusters(avi);
    card.Junk(1);
    card.Put(f, 0, 4);
    card.Put(1);
    card.Put(f, 4, n - 4);
    card.Junk(1);
    TReassemblyRequest request = card.Request();
    request.Files[0].EntrySize = avi.size();
    request.Files[0].EntryInOnePiece = true;
    const TRebuild r = Reassemble(request, card)[0];
    EXPECT_EQ(r.End, TRebuildEnd::Whole) << r.Why;
    EXPECT_TRUE(card.Bytes(r) == avi);
    EXPECT_TRUE(card.OwnClusters(r, f));
    EXPECT_EQ(r.Pieces.size(), 2u);
    EXPECT_NE(r.EntryNote.find("gives one piece of " + std::to_string(avi.size()) + " bytes, but sector " +
                               std::to_string(5 * ClusterSectors) + " of it is another file's"),
              std::string::npos)
        << r.EntryNote;
}

// The entry never ends a file alone where its structure says otherwise:
// a structure that ends before the entry's size is whole there, in pieces
// or in one piece; one that goes on past it is not called whole, and is
// kept no further than the size. The note says the sizes differ.
TEST(ReassemblyEntrySize, TheStructureIsBelievedOverASizeThatDiffers)
{
    const std::string avi = Avi(Chunks(30, 700, 300));
    const struct {
        const char* What;
        int64_t Off; // the entry's size less the file's
        bool OnePiece;
        TRebuildEnd End;
        uint64_t Bytes;
        std::string Note; // in the why or the note
    } cases[] = {
        {"longer, in pieces", 4096, false, TRebuildEnd::Whole, avi.size(),
         "its structure ends at byte " + std::to_string(avi.size()) + "; the card's directory entry gives " +
             std::to_string(avi.size() + 4096) + " bytes"},
        {"longer, in one piece", 4096, true, TRebuildEnd::Whole, avi.size(),
         "its structure ends at byte " + std::to_string(avi.size()) + " of the one piece of " +
             std::to_string(avi.size() + 4096) + " bytes"},
        {"shorter, in pieces", -1000, false, TRebuildEnd::Stopped, 0,
         "its structure goes on past the " + std::to_string(avi.size() - 1000) +
             " bytes the card's directory entry gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TCardMaker card(ClusterSectors);
        const size_t f = card.File("riff", avi);
        const uint64_t n = card.Clusters(avi);
        card.Junk(1);
        card.Put(f, 0, 4);
        if (!c.OnePiece)
            card.Junk(2);
        card.Put(f, 4, n - 4);
        card.Junk(3);
        TReassemblyRequest request = card.Request();
        request.Files[0].EntrySize = static_cast<uint64_t>(static_cast<int64_t>(avi.size()) + c.Off);
        request.Files[0].EntryInOnePiece = c.OnePiece;
        const TRebuild r = Reassemble(request, card)[0];
        EXPECT_EQ(r.End, c.End) << r.Why;
        if (c.End == TRebuildEnd::Whole) {
            EXPECT_EQ(r.Bytes, c.Bytes);
            EXPECT_TRUE(card.Bytes(r) == avi);
        } else {
            EXPECT_LE(r.Bytes, request.Files[0].EntrySize);
            EXPECT_TRUE(card.Bytes(r) == avi.substr(0, static_cast<size_t>(r.Bytes)));
        }
        EXPECT_NE((r.Why + "; " + r.EntryNote).find(c.Note), std::string::npos) << r.Why << " / " << r.EntryNote;
    }
}

} // namespace
