// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG transport and program stream walkers: claims on file starts detected
// inside a stream, and hand-made damage.
#include <gtest/gtest.h>

#include <utility>

#include "MediaSamples.h"

namespace {

// Byte pointer into s at offset at. It stays valid only while s lives unchanged.
const uint8_t* U8(const std::string& s, size_t at = 0)
{
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

// A plain transport stream starts with sync byte 0x47 and has 188-byte packets. Anything else is
// taken as M2TS, whose packets carry a 4-byte prefix before that byte, 192 bytes in all. A string
// of 4 bytes or fewer also gives 192.
unsigned PacketSize(const std::string& ts)
{
    return ts.size() > 4 && static_cast<uint8_t>(ts[0]) == 0x47 ? 188 : 192;
}

// Skips the 4-byte prefix of a 192-byte packet, then joins the low 5 bits of header byte 1 with
// byte 2 into the 13-bit PID. PID 0 carries the PAT.
unsigned Pid(const std::string& ts, size_t packetStart, unsigned packet)
{
    const size_t h = packetStart + (packet == 192 ? 4 : 0);
    return (static_cast<uint8_t>(ts[h + 1]) & 0x1F) << 8 | static_cast<uint8_t>(ts[h + 2]);
}

// One instance per mpeg-ts sample. A sample whose tool is missing or failed is skipped, not
// failed.
class TransportStreams : public ::testing::TestWithParam<TMediaSample> {
protected:
    void SetUp() override
    {
        bytes_ = SampleBytes(GetParam());
        if (bytes_.empty())
            GTEST_SKIP() << GetParam().Tool << " is missing or could not make " << GetParam().File;
    }
    std::string bytes_;
};

// Feeds the recording up to each PAT after the first and asks the same walker to claim that packet
// as a detected file start. Having read the stream so far, the walker must see the packet as its
// continuation.
TEST_P(TransportStreams, PatInsideTheRecordingIsClaimed)
{
    const unsigned packet = PacketSize(bytes_);
    auto w = MakeStructureWalker("mpeg-ts");
    size_t fed = 0, pats = 0;
    bool seen = false; // a PAT came before: the counter has a predecessor
    // Steps along the packet grid; a trailing partial packet is never looked at.
    for (size_t at = 0; at + packet <= bytes_.size(); at += packet) {
        if (Pid(bytes_, at, packet) != 0)
            continue;
        // std::exchange sets seen and returns its old value, so only the first PAT is skipped: no
        // earlier PAT precedes it for its counter to continue.
        if (!std::exchange(seen, true))
            continue;
        // Feeds only the bytes since the previous claim, so the one walker's input stays
        // contiguous.
        ASSERT_TRUE(FeedPrefix(*w, bytes_.substr(fed), at - fed));
        fed = at;
        const size_t n = std::min<size_t>(512, bytes_.size() - at);
        EXPECT_EQ(w->Claim(at, U8(bytes_, at), n).Kind, TClaim::Claimed) << "PAT at " << at;
        ++pats;
    }
    EXPECT_GE(pats, 2u) << "the recording holds too few PATs to test";
}

TEST_P(TransportStreams, NewRecordingAfterTheEndIsNotClaimed)
{
    // The same recording twice over, and a recording twice as long after
    // it: the second starts its counters and its clock afresh.
    const unsigned packet = PacketSize(bytes_);
    // A second recording twice as long, so the case also covers one whose length differs from the
    // first.
    const std::string longer = bytes_ + bytes_;
    // std::as_const yields a const pointer of the same type as &longer, so both fit one
    // initializer list.
    for (const std::string* second : {&std::as_const(bytes_), &longer}) {
        const std::string both = bytes_ + *second;
        // The second recording's first PAT.
        size_t pat = bytes_.size();
        // Scans packet by packet from the join for PID 0.
        while (pat + packet <= both.size() && Pid(both, pat, packet) != 0)
            pat += packet;
        // Fails when the second recording holds no PAT within whole packets.
        ASSERT_LT(pat, both.size());
        auto w = MakeStructureWalker("mpeg-ts");
        ASSERT_TRUE(FeedPrefix(*w, both, pat));
        EXPECT_EQ(w->Claim(pat, U8(both, pat), 512).Kind, TClaim::NotClaimed);
        // Nor at the very first packet of the second recording.
        auto v = MakeStructureWalker("mpeg-ts");
        ASSERT_TRUE(FeedPrefix(*v, both, bytes_.size()));
        EXPECT_EQ(v->Claim(bytes_.size(), U8(both, bytes_.size()), 512).Kind, TClaim::NotClaimed);
    }
}

TEST_P(TransportStreams, StartOffThePacketGridIsNotClaimed)
{
    const unsigned packet = PacketSize(bytes_);
    // The first multiple of 512 that is off the packet grid. That is 512 itself for both sizes,
    // since 512 = 2*188 + 136 = 2*192 + 128; the loop moves on only when at lands on the grid.
    size_t at = 512;
    while (at % packet == 0)
        at += 512;
    // Another stream whose packets begin at a sector start off our grid.
    auto w = MakeStructureWalker("mpeg-ts");
    ASSERT_TRUE(FeedPrefix(*w, bytes_, at));
    // The bytes claimed are the recording's own first bytes, a well-formed stream start, so only
    // their position off the grid can make the walker refuse.
    EXPECT_EQ(w->Claim(at, U8(bytes_), 512).Kind, TClaim::NotClaimed);
}

std::string SampleName(const ::testing::TestParamInfo<TMediaSample>& info)
{
    return info.param.File;
}

// The sample File names become the test names through SampleName.
INSTANTIATE_TEST_SUITE_P(Samples, TransportStreams, ::testing::ValuesIn(SamplesOf("mpeg-ts")), SampleName);

TEST(ProgramStreams, PackInsideTheRecordingIsClaimedAndANewRecordingIsNot)
{
    const TMediaSample* s = FindSample("ffmpeg_vob");
    ASSERT_NE(s, nullptr);
    const std::string vob = SampleBytes(*s);
    if (vob.empty())
        GTEST_SKIP() << "ffmpeg is missing";
    // More than three packs are needed for the claims at 2048 and at 2048 + 512.
    ASSERT_GT(vob.size(), 3 * 2048u);
    // ffmpeg writes 2048-byte packs: each begins a sector.
    auto w = MakeStructureWalker("mpeg-ps");
    ASSERT_TRUE(FeedPrefix(*w, vob, 2048));
    // After the first pack has been read, the pack at 2048 continues the stream.
    EXPECT_EQ(w->Claim(2048, U8(vob, 2048), 512).Kind, TClaim::Claimed);
    // The recording once more right after it: its clock starts again.
    const std::string both = vob + vob;
    auto v = MakeStructureWalker("mpeg-ps");
    ASSERT_TRUE(FeedPrefix(*v, both, vob.size()));
    // The second copy joined at vob.size() starts its clock again, so it is no continuation.
    EXPECT_EQ(v->Claim(vob.size(), U8(both, vob.size()), 512).Kind, TClaim::NotClaimed);
    // Inside a pack's PES packet: the next start code decides.
    auto u = MakeStructureWalker("mpeg-ps");
    ASSERT_TRUE(FeedPrefix(*u, vob, 2048 + 512));
    // 2048 + 512 lies inside the second pack's PES packet, so the walker can only answer by naming
    // where that packet ends.
    const TClaim c = u->Claim(2048 + 512, U8(vob, 2048 + 512), 512);
    ASSERT_EQ(c.Kind, TClaim::CheckAhead);
    EXPECT_EQ(c.CheckAt % 2048, 0u) << "the PES packet ends where the next pack starts";
    EXPECT_TRUE(u->ConfirmAt(c.CheckAt, U8(vob, c.CheckAt), 512));
    // The same bytes shifted by one put no start code at CheckAt, so the check must fail.
    EXPECT_FALSE(u->ConfirmAt(c.CheckAt, U8(vob, c.CheckAt + 1), 511));
}

// ---------------------------------------------------------------------------
// Hand-made streams

std::string TsPacket(unsigned pid, unsigned cc, char fill = 0)
{
    // 188 bytes of fill behind a 4-byte header; the PID is masked to 13 bits.
    std::string p(188, fill);
    p[0] = 0x47;
    p[1] = static_cast<char>(pid >> 8 & 0x1F);
    p[2] = static_cast<char>(pid & 0xFF);
    // 0x10 marks a packet with payload and no adaptation field. The continuity counter keeps only
    // its low 4 bits, so 16 wraps to 0.
    p[3] = static_cast<char>(0x10 | (cc & 15));
    return p;
}

// n packets on PID 0x100 whose counters run 0, 1, …, 15, 0, … as a continuing stream's should.
std::string TsPackets(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += TsPacket(0x100, static_cast<unsigned>(i));
    return out;
}

// An MPEG-2 pack header with `stuffing` stuffing bytes and SCR base `scr`.
std::string Pack2(unsigned stuffing, uint64_t scr = 0)
{
    // A 4-byte start code, 6 bytes carrying the SCR, 3 fixed bytes and one stuffing-length byte:
    // 14 bytes plus stuffing. So Pack2(0) is 14 bytes, Pack2(3) 17 and Pack2(7) 21, as the offsets
    // below count them.
    std::string p = {0, 0, 1, static_cast<char>(0xBA)};
    // The 0x04 bits ORed into these bytes (0x44 here) are marker bits; the marker case clears one
    // by writing 0x40 at byte 4.
    p += static_cast<char>(0x44 | (scr >> 27 & 0x38) | (scr >> 28 & 3));
    p += static_cast<char>(scr >> 20);
    p += static_cast<char>(0x04 | (scr >> 12 & 0xF8) | (scr >> 13 & 3));
    p += static_cast<char>(scr >> 5);
    p += static_cast<char>(0x04 | (scr << 3 & 0xF8));
    p += static_cast<char>(0x01);
    p += std::string("\x01\x89\xC3", 3);
    // The stuffing count sits in the low 3 bits, so only 0 to 7 fit.
    p += static_cast<char>(0xF8 | stuffing);
    p += std::string(stuffing, '\xFF');
    return p;
}

// An MPEG-1 pack header.
std::string Pack1()
{
    // A fixed 12-byte header, as the offsets below count it.
    return std::string("\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x00\x01", 12);
}

std::string Pes(unsigned id, unsigned length)
{
    // A 6-byte header with a big-endian length, then that many payload bytes: 6 + length in all.
    // So Pes(0xE0, 10) is 16 bytes and Pes(0xE0, 65535) is 65541.
    std::string p = {0, 0, 1, static_cast<char>(id), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    return p + std::string(length, '\x55');
}

// The program end code; a stream that ends on it ends after these 4 bytes, with Marked set.
const std::string EndCode("\x00\x00\x01\xB9", 4);

// One hand-made stream with the State and Offset its walker must answer.
struct THandMade {
    const char* what;
    const char* family;
    std::string bytes;
    TWalkState state;
    uint64_t offset;
    // -1 leaves Marked unchecked.
    int marked = -1; // Ended: 1 when the format marks the end there, 0 when the stream merely stops
};

std::vector<THandMade> HandMadeStreams()
{
    // Three 2048-byte packs of one PES packet each.
    std::string packs;
    // 17 + 6 + (2048 - 23) = 2048 bytes per pack, with the SCR rising 0, 1000, 2000.
    for (int i = 0; i < 3; ++i)
        packs += Pack2(3, 1000 * i) + Pes(0xE0, 2048 - 17 - 6);
    const std::string big = Pes(0xE0, 65535);
    // Video CD packs as mplex writes them: 2324 bytes, the last 20 zeros.
    std::string vcd;
    // 12 + 6 + 2286 + 20 = 2324 bytes per pack.
    for (int i = 0; i < 4; ++i)
        vcd += Pack1() + Pes(0xE0, 2324 - 12 - 6 - 20) + std::string(20, '\0');
    std::string mpeg1;
    // 12 + 6 + 2030 = 2048 bytes per pack.
    for (int i = 0; i < 3; ++i)
        mpeg1 += Pack1() + Pes(0xE0, 2048 - 12 - 6);
    // For Ended, Offset is the stream's end, counting the end code when there is one, e.g. 14 + 16
    // + 4 = 34. For Broken, it is where the structure fails, e.g. 2304 = 2324 - 20, where 21 zeros
    // exceed the 20 bytes of padding.
    return {
        {"TS: sync stops after many packets", "mpeg-ts", TsPackets(20) + Junk(600, 1), TWalkState::Ended, 20 * 188, 0},
        {"TS: sync stops after three packets", "mpeg-ts", TsPackets(3) + std::string(600, '\0'), TWalkState::Broken, 3 * 188},
        {"TS: no sync byte at all", "mpeg-ts", std::string(1000, '\0'), TWalkState::Broken, 0},
        {"TS: sync bytes that run to the end", "mpeg-ts", TsPackets(20), TWalkState::Ended, 20 * 188, 0},
        {"TS: half a packet at the end", "mpeg-ts", TsPackets(20) + TsPacket(0x100, 4).substr(0, 90),
            TWalkState::Broken, 20 * 188 + 90},
        {"PS: end code", "mpeg-ps", Pack2(0) + Pes(0xE0, 10) + EndCode + Junk(100, 2), TWalkState::Ended, 14 + 16 + 4, 1},
        {"PS: MPEG-1 packs and end code", "mpeg-ps", Pack1() + Pes(0xC0, 3) + Pack1() + EndCode, TWalkState::Ended,
            12 + 9 + 12 + 4},
        {"PS: stuffing is passed over", "mpeg-ps", Pack2(7) + Pes(0xBE, 0) + EndCode, TWalkState::Ended, 21 + 6 + 4},
        {"PS: uniform packs then zeros", "mpeg-ps", packs + std::string(600, '\0'), TWalkState::Ended, 3 * 2048, 0},
        {"PS: packs ending with padding zeros, then the end code", "mpeg-ps", vcd + EndCode + Junk(100, 3),
            TWalkState::Ended, 4 * 2324 + 4, 1},
        {"PS: packs ending with padding zeros, then zeros", "mpeg-ps", vcd + std::string(600, '\0'),
            TWalkState::Ended, 4 * 2324, 0},
        {"PS: packs ending with padding zeros, then other bytes", "mpeg-ps", vcd + Junk(600, 3), TWalkState::Ended,
            4 * 2324, 0},
        {"PS: more zeros than padding before a pack", "mpeg-ps",
            vcd.substr(0, 2304) + std::string(21, '\0') + vcd.substr(2324), TWalkState::Broken, 2304},
        {"PS: padding zeros before a packet that is no pack", "mpeg-ps",
            Pack1() + Pes(0xE0, 100) + std::string(20, '\0') + Pes(0xE0, 100) + EndCode, TWalkState::Broken, 12 + 106},
        {"PS: MPEG-2 packs after MPEG-1 packs begin another stream", "mpeg-ps", mpeg1 + packs, TWalkState::Ended,
            3 * 2048, 0},
        {"PS: uniform packs then zeros inside a pack", "mpeg-ps",
            packs + Pack2(3, 3000) + Pes(0xE0, 100) + std::string(600, '\0'), TWalkState::Broken, 3 * 2048 + 17 + 106},
        {"PS: a code that is no packet where a packet must start", "mpeg-ps", packs + std::string("\x00\x00\x01\xB3", 4),
            TWalkState::Broken, 3 * 2048},
        {"PS: pack header with a marker bit clear", "mpeg-ps", Pack2(0) + Pes(0xE0, 4) + Pack2(0).replace(4, 1, "\x40"),
            TWalkState::Broken, 14 + 10},
        {"PS: MPEG-1 pack after MPEG-2 packs", "mpeg-ps", Pack2(0) + Pes(0xE0, 4) + Pack1(), TWalkState::Broken, 14 + 10},
        {"PS: no pack header first", "mpeg-ps", Pes(0xE0, 4) + EndCode, TWalkState::Broken, 0},
        {"PS: largest PES length cut short", "mpeg-ps", Pack2(0) + big.substr(0, 1000), TWalkState::Broken, 14 + 1000},
        {"PS: largest PES length whole", "mpeg-ps", Pack2(0) + big + EndCode, TWalkState::Ended, 14 + 65541 + 4},
    };
}

// Runs each case in pieces of 1, 7 and 512, so no answer may depend on where a piece boundary
// falls. Marked is compared only for Ended cases that set it.
TEST(HandMadeStreams, AnswerWhereTheFormatSays)
{
    for (const THandMade& c : HandMadeStreams())
        for (const size_t piece : {size_t(1), size_t(7), size_t(512)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const TWalkRun run = WalkBytes(c.family, c.bytes, piece);
            EXPECT_EQ(run.Result.State, c.state) << StateName(run.Result.State);
            EXPECT_EQ(run.Result.Offset, c.offset);
            if (c.state == TWalkState::Ended && c.marked >= 0) {
                EXPECT_EQ(run.Result.Marked, c.marked == 1);
            }
        }
}

TEST(HandMadeStreams, ManyTinyPacketsStayBounded)
{
    // A million PES packets with no payload, then the end code.
    std::string s = Pack2(0);
    // Each packet is 6 bytes, so the stream is 14 + 6,000,000 + 4 bytes and must end exactly at
    // that size.
    const std::string tiny = Pes(0xBD, 0);
    // Reserving once avoids repeated reallocation while six million bytes are appended.
    s.reserve(s.size() + tiny.size() * 1000000 + 4);
    for (int i = 0; i < 1000000; ++i)
        s += tiny;
    s += EndCode;
    const TWalkRun run = WalkBytes("mpeg-ps", s, 4096);
    EXPECT_EQ(run.Result.State, TWalkState::Ended);
    EXPECT_EQ(run.Result.Offset, s.size());
}

} // namespace
