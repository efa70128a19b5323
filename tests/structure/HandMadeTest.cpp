// SPDX-License-Identifier: GPL-3.0-or-later
// The walkers on small hand-made files that show one rule each: where a whole
// file ends, and where a damaged one breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WalkHelpers.h"

namespace {

// Little- and big-endian writers of fixed-width integers. Be24 keeps the low three bytes, so
// Be24(0x123456) gives 12 34 56. The 64-bit forms join two 32-bit halves in the order their
// endianness needs.
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Be64(uint64_t v) { return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v)); }
std::string Be24(uint32_t v) { return {char(v >> 16), char(v >> 8), char(v)}; }

// ---- RIFF
std::string Chunk(const std::string& id, const std::string& payload)
{
    // The size field counts the payload only. An odd payload gets one pad byte that the size
    // leaves out, so Chunk("data", "1") is 4 + 4 + 1 + 1 = 10 bytes.
    std::string c = id + Le32(uint32_t(payload.size())) + payload;
    if (payload.size() % 2)
        c += '\0';
    return c;
}
std::string List(const std::string& type, const std::string& children)
{
    // The size counts the four-byte type as well as the children, and Riff counts the same way.
    return "LIST" + Le32(uint32_t(4 + children.size())) + type + children;
}
std::string Riff(const std::string& form, const std::string& content)
{
    return "RIFF" + Le32(uint32_t(4 + content.size())) + form + content;
}
// The fmt chunk is 24 bytes and the data chunk 8 + 1001 + 1 pad = 1010, so the whole file is 12 +
// 1034 = 1046 bytes.
std::string Wave() { return Riff("WAVE", Chunk("fmt ", std::string(16, '\1')) + Chunk("data", std::string(1001, 'd'))); }
std::string Avi(const char* form = "AVI ")
{
    // The hdrl list is 76 bytes. The movi list is 12 + 3008 + 786 = 3806, because the 777-byte
    // audio chunk is padded. idx1 is 40. So Avi() is 12 + 3922 = 3934 bytes, and the video chunk
    // starts at offset 100.
    return Riff(form, List("hdrl", Chunk("avih", std::string(56, 'h'))) +
                          List("movi", Chunk("00dc", std::string(3000, 'v')) + Chunk("01wb", std::string(777, 'a'))) +
                          Chunk("idx1", std::string(32, 'i')));
}

// ---- ISO base media
std::string Box(const std::string& type, const std::string& payload)
{
    // The 32-bit size includes the 8-byte header, so an empty box is 8 bytes.
    return Be32(uint32_t(8 + payload.size())) + type + payload;
}
std::string LargeBox(const std::string& type, const std::string& payload)
{
    // A 32-bit size of 1 means a 64-bit size follows the type. That size counts the 16-byte
    // header.
    return Be32(1) + type + Be64(16 + payload.size()) + payload;
}
// 24 bytes: 8 of header and 16 of brands and version.
std::string Ftyp() { return Box("ftyp", "isom" + Be32(512) + "isommp41"); }
// ftyp is 24, mdat 5008, and moov, holding a 108-byte mvhd, 116: 5148 bytes with the movie box
// last.
std::string Mp4() { return Ftyp() + Box("mdat", std::string(5000, 'm')) + Box("moov", Box("mvhd", std::string(100, 'h'))); }

// ---- EBML: every size written in 8 bytes, as muxers that patch sizes later do
std::string Element(const std::string& id, const std::string& payload)
{
    // The byte 0x01 followed by Be64's low seven bytes makes an eight-byte size field. A one-byte
    // ID with a one-byte payload therefore gives 1 + 8 + 1 = 10 bytes.
    return id + '\x01' + Be64(payload.size()).substr(1) + payload;
}
std::string Unsized(const std::string& id, const std::string& payload)
{
    // All value bits of the eight-byte size are set, which EBML reads as an unknown size, so no
    // length bounds the element.
    return id + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + payload;
}
const std::string IdEbml = "\x1A\x45\xDF\xA3", IdSegment = "\x18\x53\x80\x67", IdInfo = "\x15\x49\xA9\x66",
                  IdTracks = "\x16\x54\xAE\x6B", IdCluster = "\x1F\x43\xB6\x75", IdBlock = "\xA3",
                  IdTimestamp = "\xE7", IdVoid = "\xEC";
// The inner element is 2 + 8 + 4 = 14 bytes, and the header is 4 + 8 + 14 = 26.
std::string EbmlHeader() { return Element(IdEbml, Element("\x42\x82", "webm")); }
// A Timestamp element of 10 bytes plus a block of 1 + 8 + 901 = 910 gives 920 bytes per cluster
// body.
std::string ClusterBody() { return Element(IdTimestamp, "\x01") + Element(IdBlock, "\x81" + std::string(900, 'b')); }
std::string Mkv()
{
    return EbmlHeader() + Element(IdSegment, Element(IdInfo, std::string(20, 'i')) +
                                                 Element(IdTracks, std::string(30, 't')) +
                                                 Element(IdCluster, ClusterBody()) + Element(IdCluster, ClusterBody()));
}
// Same content as Mkv, but the Segment and both Clusters have unknown size: the shape a muxer
// writes to a pipe.
std::string LiveMkv()
{
    return EbmlHeader() + Unsized(IdSegment, Element(IdInfo, std::string(20, 'i')) +
                                                 Element(IdTracks, std::string(30, 't')) +
                                                 Unsized(IdCluster, ClusterBody()) + Unsized(IdCluster, ClusterBody()));
}

// ---- ASF
const std::string GuidHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string GuidData("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string GuidProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
const std::string GuidSimpleIndex("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16);
// The 64-bit size includes the 24 bytes of GUID and size.
std::string Object(const std::string& guid, const std::string& payload) { return guid + Le64(24 + payload.size()) + payload; }
// Header (with the stated file size), Data, Simple Index; Stated 0: the true size.
std::string Asf(int64_t StatedMore, bool Broadcast)
{
    // The data object has 16 + 8 + 2 + 900 payload bytes, 950 in all. The index object below is 24
    // + 40 = 64.
    const std::string data = Object(GuidData, std::string(16, 'f') + Le64(3) + "\x01\x01" + std::string(900, 'p'));
    const std::string index = Object(GuidSimpleIndex, std::string(40, 'x'));
    // 30 bytes of header-object fields, a properties object of 24 + 80 = 104, and a 24 + 10 object
    // of another GUID: 168.
    const size_t headerSize = 30 + 104 + 24 + 10;
    // The stated size is 168 + 950 + 64 = 1182 plus StatedMore. -64 puts the stated end at the
    // index's start; +1 puts it one byte past the last object.
    const uint64_t size = headerSize + data.size() + index.size() + StatedMore;
    // The file-size field follows the first 16 bytes of the properties payload. Broadcast files
    // state 0 there and carry a different flags word.
    std::string props = std::string(16, 'F') + Le64(Broadcast ? 0 : size) + std::string(40, '\0') +
        Le32(Broadcast ? 1 : 2) + std::string(12, '\0');
    // The header counts two objects, matching the properties object and the one appended after it.
    std::string header = GuidHeader + Le64(headerSize) + Le32(2) + "\x01\x02" + Object(GuidProperties, props) +
        Object(std::string(16, '\x55'), std::string(10, 'o'));
    return header + data + index;
}

// ---- FLV
std::string FlvTag(uint8_t type, const std::string& data)
{
    // An 11-byte tag header (type, 24-bit data size, seven zero bytes), then the data and a 32-bit
    // size of header plus data. The first video tag is 11 + 700 + 4 = 715 bytes.
    return std::string(1, char(type)) + Be24(uint32_t(data.size())) + std::string(7, '\0') + data +
        Be32(uint32_t(11 + data.size()));
}
// 13 bytes: signature, version and flags, a header length of 9, and a zero previous-tag size.
std::string FlvHeader() { return std::string("FLV\x01\x05", 5) + Be32(9) + Be32(0); }
// 13 + 715 + 75 + 17 = 820 bytes.
std::string Flv() { return FlvHeader() + FlvTag(9, std::string(700, 'v')) + FlvTag(8, std::string(60, 'a')) + FlvTag(9, "vv"); }
std::string MetaData(double size)
{
    // The double's bits are copied out and written big-endian as an 8-byte number. The block is 29
    // + 8 + 3 = 40 bytes whatever the value.
    uint64_t bits = 0;
    std::memcpy(&bits, &size, 8);
    return std::string("\x02\x00\x0AonMetaData\x08\x00\x00\x00\x01\x00\x08" "filesize\x00", 29) + Be64(bits) +
        std::string("\x00\x00\x09", 3);
}

// ---- MXF
const std::string PackKey("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01", 13);
std::string Klv(const std::string& key, const std::string& value)
{
    // The value's length follows the key as a marker byte and three big-endian bytes, so every KLV
    // header here is the key plus 4 bytes.
    return key + '\x83' + Be24(uint32_t(value.size())).substr(0) + value;
}
std::string Partition(uint8_t kind, uint64_t self, uint64_t previous, uint64_t footer)
{
    // A 16-byte key with kind as its fourteenth byte, and an 88-byte value holding its own,
    // previous and footer offsets at value offsets 8, 16 and 24. That makes 108 bytes per
    // partition.
    return Klv(PackKey + char(kind) + '\x04' + '\0',
               std::string(4, '\0') + Be32(512) + Be64(self) + Be64(previous) + Be64(footer) + std::string(56, '\0'));
}
const std::string Essence("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x15\x01\x05\x00", 16);
// Header, body with essence, footer, random index pack; BadSelf puts a wrong own offset in the body.
std::string Mxf(bool BadSelf, bool Footer)
{
    // The header sits at 0 and the body at 108 (stated as 109 when BadSelf). The essence is 16 + 4
    // + 3000 = 3020 bytes, so the footer lands at 3236.
    std::string f = Partition(2, 0, 0, 0);
    const uint64_t body = f.size();
    f += Partition(3, BadSelf ? body + 1 : body, 0, 0) + Klv(Essence, std::string(3000, 'e'));
    if (!Footer)
        return f;
    const uint64_t footer = f.size();
    f += Partition(4, footer, body, footer);
    // The random index pack lists three pairs of a 32-bit number and a 64-bit partition offset,
    // then a trailing 32-bit length.
    return f + Klv(PackKey + "\x11\x01" + '\0', Be32(0) + Be64(0) + Be32(3) + Be64(body) + Be32(0) + Be64(footer) +
                                                Be32(uint32_t(20 + 40 + 4)));
}

// ---- DV
std::string DvFrame(bool Pal, int BadSequence = -1)
{
    // A frame is a run of 12000-byte sequences: 12 for 625/50 (144000 bytes) and 10 for 525/60
    // (120000). Only the header bytes at each sequence's start and at the block 80 bytes in are
    // written; the rest is filler.
    const int sequences = Pal ? 12 : 10;
    std::string f(size_t(sequences) * 12000, '\x77');
    for (int s = 0; s < sequences; ++s) {
        const size_t at = size_t(s) * 12000;
        // The sequence number goes in the high nibble. BadSequence gets the next number, so
        // sequence 4 reads as 5, and in the second 525/60 frame the walk breaks at 120000 + 4 *
        // 12000 = 168000.
        const uint8_t seq = uint8_t((s == BadSequence ? s + 1 : s) << 4);
        f[at] = '\x1F';
        f[at + 1] = char(seq | 0x07);
        f[at + 2] = 0;
        f[at + 3] = Pal ? '\xBF' : '\x3F';
        f[at + 80] = '\x3F';
        f[at + 81] = char(seq | 0x07);
        f[at + 82] = 0;
    }
    return f;
}

// The metadata tag is 11 + 40 + 4 = 55 bytes, so the file is 13 + 55 + 17 = 85 whatever size it
// states. FlvWithMetaDataSize builds one just to learn that length.
std::string FlvWithMetaData(double Stated) { return FlvHeader() + FlvTag(18, MetaData(Stated)) + FlvTag(9, "vv"); }
size_t FlvWithMetaDataSize() { return FlvWithMetaData(0).size(); }

std::string Times(const std::string& s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// One hand-made file, the family walker that reads it, and the result that walker must give after
// Finish.
struct TCase {
    const char* Name;
    const char* Family;
    std::function<std::string()> Make;
    // The state expected from every way of splitting the feed.
    TWalkState State;
    // Offset receives the made bytes, so a case can count from the end, such as the size less its
    // 600 trailing bytes.
    std::function<uint64_t(const std::string&)> Offset; // of the made bytes; unused for Unknown
    // Left at -1, Marked is not compared.
    int Marked = -1; // Ended: 1 when the format marks the end there, 0 when the structure merely stops
};

uint64_t Size(const std::string& s) { return s.size(); }
// Adapts an offset that does not depend on the made bytes to the Offset signature.
std::function<uint64_t(const std::string&)> At(std::function<uint64_t()> f)
{
    return [f](const std::string&) { return f(); };
}

// In "chunk past its list" the list states 72 bytes but its last chunk claims 100, so the break is
// at that chunk's header, 12 + 12 + 10 = 34. A non-text chunk name breaks at 24, just after the
// 12-byte fmt chunk. A RIFF size of 2, smaller than its form type, breaks at 0. A million 8-byte
// empty chunks end at 12 + 8000000. An AVIX after a WAVE is no continuation, so the wave ends at
// 1046.
const std::vector<TCase>& Cases()
{
    using S = TWalkState;
    // Expected offsets are derived from the builders, so changing a builder moves them too. In ISO
    // media, the 208-byte box after the movie belongs to the file, but a box stating 5000 that
    // breaks off does not. A 64-bit mdat ends at 24 + 3016, with moov adding 8. A wrapping 64-bit
    // size, or a size under 8, breaks at that box, offset 24. Size 0 leaves the end Unknown. In
    // EBML, a 39-byte Void after the Segment is kept, and the block with no room breaks four bytes
    // before the end.
    static const std::vector<TCase> c = {
        // RIFF
        {"wave, zeros after", "riff", [] { return Wave() + Zeros(600); }, S::Ended, At([] { return Wave().size(); }), 1},
        {"avi, AVIX continuation after", "riff", [] { return Avi() + Avi("AVIX") + Junk(600, 1); }, S::Ended,
         At([] { return 2 * Avi().size(); })},
        {"avi, a wave after", "riff", [] { return Avi() + Wave(); }, S::Ended, At([] { return Avi().size(); })},
        {"wave followed by AVIX is no continuation", "riff", [] { return Wave() + Avi("AVIX"); }, S::Ended,
         At([] { return Wave().size(); })},
        {"riff size past anything", "riff", [] { return "RIFF" + Le32(0xFFFFFFF0) + "AVI " + Chunk("JUNK", "12"); },
         S::Broken, Size},
        {"riff size below its form", "riff", [] { return "RIFF" + Le32(2) + "WAVE" + Zeros(600); }, S::Broken,
         At([] { return 0; })},
        {"chunk past its list", "riff",
         [] {
             // The list holds 50 bytes of a chunk that says it has 100.
             return Riff("AVI ", "LIST" + Le32(4 + 10 + 8 + 50) + "movi" + Chunk("00dc", "xx") + "01wb" + Le32(100) +
                                     std::string(100, 'a'));
         },
         S::Broken, At([] { return 12 + 12 + 10; })},
        {"chunk name not text", "riff", [] { return Riff("WAVE", Chunk("fmt ", "1234") + Chunk("d\1ta", "12")); },
         S::Broken, At([] { return 12 + 12; })},
        {"million empty chunks", "riff", [] { return Riff("WAVE", Times(Chunk("abcd", ""), 1000000)) + Zeros(600); },
         S::Ended, At([] { return 12 + 8000000; })},
        {"lists nested 40 deep", "riff",
         [] {
             // Lists wrap a 10-byte chunk 40 times, each adding 12 bytes. The walk ends where the
             // 100 zero bytes begin.
             std::string l = Chunk("data", "1");
             for (int i = 0; i < 40; ++i)
                 l = List("deep", l);
             return Riff("WAVE", l) + Zeros(100);
         },
         S::Ended, [](const std::string& s) { return s.size() - 100; }},
        // ISO base media
        {"ftyp mdat moov, zeros after", "isobmff", [] { return Mp4() + Zeros(600); }, S::Ended,
         At([] { return Mp4().size(); }), 1},
        {"a maker's box after the movie", "isobmff", [] { return Mp4() + Box("sefd", Junk(200, 13)) + Zeros(600); },
         S::Ended, At([] { return Mp4().size() + 208; }), 1},
        {"bytes after the movie that begin a box and break off", "isobmff",
         [] { return Mp4() + Box("sefd", Junk(200, 13)) + Be32(5000) + "abcd" + Zeros(600); }, S::Ended,
         At([] { return Mp4().size() + 208; }), 1},
        {"a box begun after the movie, cut short", "isobmff",
         [] { return Mp4() + Be32(5000) + "sefd" + Junk(300, 13); }, S::Ended, At([] { return Mp4().size(); }), 1},
        {"an unknown box before the movie is part of the file", "isobmff",
         [] { return Ftyp() + Box("mdat", std::string(900, 'm')) + Box("sefd", "") + Box("moov", "") + Zeros(600); },
         S::Ended, [](const std::string& s) { return s.size() - 600; }},
        {"64-bit mdat size", "isobmff",
         [] { return Ftyp() + LargeBox("mdat", std::string(3000, 'm')) + Box("moov", "") + Junk(600, 2); }, S::Ended,
         At([] { return Ftyp().size() + 16 + 3000 + 8; })},
        {"64-bit size that wraps", "isobmff",
         [] { return Ftyp() + Be32(1) + "mdat" + Be64(~uint64_t(0) - 8) + Zeros(600); }, S::Broken,
         At([] { return Ftyp().size(); })},
        {"size smaller than its header", "isobmff", [] { return Ftyp() + Be32(4) + "moov" + Zeros(600); }, S::Broken,
         At([] { return Ftyp().size(); })},
        {"size 0: the last box runs to the end", "isobmff",
         [] { return Ftyp() + Box("moov", "") + Be32(0) + "mdat" + Junk(2000, 3); }, S::Unknown, nullptr},
        {"no movie box", "isobmff", [] { return Ftyp() + Box("mdat", std::string(900, 'm')) + Zeros(600); }, S::Broken,
         At([] { return Ftyp().size() + 908; })},
        {"heic: ftyp meta mdat", "isobmff",
         [] { return Box("ftyp", "heic" + Be32(0) + "mif1heic") + Box("meta", std::string(200, 'x')) +
                  Box("mdat", std::string(2000, 'm')) + Junk(600, 4); },
         S::Ended, [](const std::string& s) { return s.size() - 600; }},
        {"another file's ftyp after", "isobmff", [] { return Mp4() + Mp4(); }, S::Ended, At([] { return Mp4().size(); })},
        {"first box unknown", "isobmff", [] { return Box("abcd", "") + Mp4(); }, S::Broken, At([] { return 0; })},
        {"million free boxes", "isobmff", [] { return Ftyp() + Times(Box("free", ""), 1000000) + Box("moov", "") +
                                                    Box("mdat", "") + Zeros(600); },
         S::Ended, [](const std::string& s) { return s.size() - 600; }},
        // EBML
        {"segment of known size, junk after", "ebml", [] { return Mkv() + Junk(600, 5); }, S::Ended,
         At([] { return Mkv().size(); })},
        {"segment and clusters of unknown size, zeros after", "ebml", [] { return LiveMkv() + Zeros(600); }, S::Ended,
         At([] { return LiveMkv().size(); }), 0},
        {"void after the segment", "ebml", [] { return Mkv() + Element(IdVoid, std::string(30, '\0')) + Junk(600, 5); },
         S::Ended, At([] { return Mkv().size() + 9 + 30; }), 1},
        {"void begun after the segment, cut short", "ebml",
         [] { return Mkv() + IdVoid + '\x01' + Be64(5000).substr(1) + std::string(100, '\0'); }, S::Ended,
         At([] { return Mkv().size(); }), 1},
        {"cues after the clusters of an unknown-size segment, cut short", "ebml",
         [] { return LiveMkv() + Element("\x1C\x53\xBB\x6B", std::string(3000, 'c')).substr(0, 900); }, S::Ended,
         At([] { return LiveMkv().size(); }), 0},
        {"a cluster of an unknown-size segment cut short", "ebml",
         [] { return LiveMkv() + Element(IdCluster, ClusterBody()).substr(0, 500); }, S::Broken,
         [](const std::string& s) { return s.size(); }},
        {"unknown-size segment, another file after", "ebml", [] { return LiveMkv() + Mkv(); }, S::Ended,
         At([] { return LiveMkv().size(); })},
        {"block past its cluster", "ebml",
         [] { return EbmlHeader() + Element(IdSegment, Element(IdTracks, "t") +
                                                          Element(IdCluster, Element(IdBlock, "b")) + "\xA3\x85" + "12"); },
         S::Broken, [](const std::string& s) { return s.size() - 4; }},
        {"size with no length marker", "ebml", [] { return EbmlHeader() + IdSegment + '\0' + Zeros(600); }, S::Broken,
         At([] { return EbmlHeader().size(); })},
        {"unknown-size segment without tracks", "ebml",
         [] { return EbmlHeader() + Unsized(IdSegment, Element(IdInfo, "i")) + Zeros(600); }, S::Broken,
         [](const std::string& s) { return s.size() - 600; }},
        {"size beyond any medium", "ebml",
         [] { return EbmlHeader() + IdSegment + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8) + Zeros(600); },
         S::Broken, At([] { return EbmlHeader().size(); })},
        {"million void elements", "ebml",
         [] { return EbmlHeader() + Element(IdSegment, Times(IdVoid + "\x80", 1000000)) + Junk(600, 6); }, S::Ended,
         [](const std::string& s) { return s.size() - 600; }},
        // ASF
        {"header, data, index to the stated size", "asf", [] { return Asf(0, false) + Junk(600, 7); }, S::Ended,
         At([] { return Asf(0, false).size(); }), 1},
        {"an index after the stated size (VLC)", "asf", [] { return Asf(-64, false) + Junk(600, 7); }, S::Ended,
         At([] { return Asf(0, false).size(); }), 1},
        {"bytes after the stated size that begin an index and break off", "asf",
         [] { return Asf(0, false) + GuidSimpleIndex + Le64(5000) + Zeros(600); }, S::Ended,
         At([] { return Asf(0, false).size(); }), 1},
        {"stated size past the objects", "asf", [] { return Asf(1, false) + Zeros(600); }, S::Broken,
         At([] { return Asf(0, false).size(); })},
        {"broadcast: no stated size", "asf", [] { return Asf(0, true) + Zeros(600); }, S::Ended,
         At([] { return Asf(0, true).size(); })},
        // FLV
        {"tags, zeros after", "flv", [] { return Flv() + Zeros(600); }, S::Ended, At([] { return Flv().size(); }), 0},
        {"previous tag size wrong", "flv",
         [] {
             // In Flv() the 13-byte header is followed by the first video tag's 11-byte header and
             // 700 data bytes, so offset 724 is the first byte of that tag's trailing size.
             std::string f = Flv();
             // Flipping a bit there makes the trailing size disagree with the 711 bytes the tag
             // holds, and the walk breaks at 724.
             f[13 + 11 + 700] ^= 1;
             return f;
         },
         S::Broken, At([] { return 13 + 11 + 700; })},
        {"metadata size reached", "flv",
         [] { return FlvWithMetaData(double(FlvWithMetaDataSize())) + Junk(600, 8); }, S::Ended,
         At(FlvWithMetaDataSize), 1},
        {"chain stops short of the metadata size", "flv",
         [] { return FlvWithMetaData(5000) + Zeros(6000); }, S::Broken, At(FlvWithMetaDataSize)},
        // MXF
        {"partitions to the random index pack", "mxf", [] { return Mxf(false, true) + Junk(600, 9); }, S::Ended,
         At([] { return Mxf(false, true).size(); }), 1},
        {"partition with a wrong own offset", "mxf", [] { return Mxf(true, true); }, S::Broken,
         At([] { return Partition(2, 0, 0, 0).size(); })},
        {"no footer partition", "mxf", [] { return Mxf(false, false) + Junk(600, 10); }, S::Broken,
         At([] { return Mxf(false, false).size(); })},
        // DV
        {"625/50 frames, zeros after", "dv", [] { return Times(DvFrame(true), 3) + Zeros(600); }, S::Ended,
         At([] { return 3 * 144000; }), 0},
        {"525/60 frame with a misnumbered sequence", "dv",
         [] { return DvFrame(false) + DvFrame(false, 4) + DvFrame(false); }, S::Broken,
         At([] { return 120000 + 4 * 12000; })},
        {"525/60 frames, then a 625/50 frame", "dv", [] { return Times(DvFrame(false), 2) + DvFrame(true); }, S::Ended,
         At([] { return 2 * 120000; })},
    };
    return c;
}

// Each case is fed in pieces of 512, 1, 13 and 65536 bytes, so a result must not depend on where
// the feed is split, including splits inside a header.
TEST(HandMadeFiles, EndOrBreakWhereTheirStructureSays)
{
    for (const TCase& c : Cases()) {
        const std::string bytes = c.Make();
        for (size_t piece : {size_t(512), size_t(1), size_t(13), size_t(65536)}) {
            // Byte-at-a-time feeding is skipped for the million-element cases, which run to
            // megabytes (8 MB for the million RIFF chunks).
            if (piece == 1 && bytes.size() > 1000000)
                continue;
            SCOPED_TRACE(std::string(c.Family) + ": " + c.Name + " in pieces of " + std::to_string(piece));
            const TWalkOutcome o = Walk(c.Family, bytes, piece);
            EXPECT_EQ(StateName(o.Finished.State), StateName(c.State));
            // Offset is null for Unknown cases, so it must not be called.
            if (c.State != TWalkState::Unknown) {
                EXPECT_EQ(o.Finished.Offset, c.Offset(bytes));
            }
            // Marked is compared only for Ended cases that set it.
            if (c.State == TWalkState::Ended && c.Marked >= 0) {
                EXPECT_EQ(o.Finished.Marked, c.Marked == 1);
            }
        }
    }
}

// A file start found inside a chunk of a movie list, or inside a media data
// box, is trusted only when the bytes at the chunk's or box's end are what
// must follow there.
TEST(HandMadeFiles, ClaimInsidePayloadIsCheckedAtItsEnd)
{
    struct TClaimCase {
        const char* Family;
        std::string Bytes;
        size_t Inside;  // an offset inside the payload
        size_t PayloadEnd;
    };
    const std::string avi = Avi(), mp4 = Mp4();
    // The RIFF header is 12, the hdrl list header 12, the avih chunk 8 + 56, and the movi list
    // header 12. The chunk therefore starts at 100, and its 3000-byte payload ends at 3108.
    const size_t movieChunk = 12 + 12 + 8 + 56 + 12; // the "00dc" chunk in "movi"
    // For the MP4 the claim sits 1000 bytes into the mdat payload, which ends at 24 + 5008 = 5032,
    // where moov begins.
    const TClaimCase cases[] = {
        {"riff", avi, movieChunk + 1000, movieChunk + 8 + 3000},
        {"isobmff", mp4, Ftyp().size() + 1000, Ftyp().size() + 5008},
    };
    for (const TClaimCase& c : cases) {
        SCOPED_TRACE(c.Family);
        auto walker = MakeStructureWalker(c.Family);
        const auto* b = reinterpret_cast<const uint8_t*>(c.Bytes.data());
        // The walker is fed only up to the claimed offset, so it is inside the payload when asked.
        walker->Feed(b, c.Inside);
        const TClaim claim = walker->Claim(c.Inside, b + c.Inside, 512);
        ASSERT_EQ(claim.Kind, TClaim::CheckAhead);
        EXPECT_EQ(claim.CheckAt, c.PayloadEnd);
        // Confirmation needs the bytes that truly follow the payload. 512 junk bytes are refused,
        // and so are the right bytes offered two past the end.
        EXPECT_TRUE(walker->ConfirmAt(c.PayloadEnd, b + c.PayloadEnd, c.Bytes.size() - c.PayloadEnd));
        const std::string junk = Junk(512, 12);
        EXPECT_FALSE(walker->ConfirmAt(c.PayloadEnd, reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
        EXPECT_FALSE(walker->ConfirmAt(c.PayloadEnd + 2, b + c.PayloadEnd + 2, 64)) << "not where the end is";
        // The walker is not changed by the questions.
        walker->Feed(b + c.Inside, c.Bytes.size() - c.Inside);
        const TWalkResult r = walker->Finish();
        EXPECT_EQ(StateName(r.State), "Ended");
        // Neither sample has trailing bytes, so the end is the whole length.
        EXPECT_EQ(r.Offset, c.Bytes.size());
    }
}

// At an expected header an AVIX continuation is claimed as part of the AVI.
TEST(HandMadeFiles, AvixContinuationIsClaimed)
{
    const std::string avi = Avi(), avix = Avi("AVIX"), wave = Wave();
    auto walker = MakeStructureWalker("riff");
    // After the whole AVI the walker expects a next header at 3934. An AVIX form there is claimed;
    // a WAVE form is not.
    walker->Feed(reinterpret_cast<const uint8_t*>(avi.data()), avi.size());
    EXPECT_EQ(walker->Claim(avi.size(), reinterpret_cast<const uint8_t*>(avix.data()), 512).Kind, TClaim::Claimed);
    EXPECT_EQ(walker->Claim(avi.size(), reinterpret_cast<const uint8_t*>(wave.data()), 512).Kind,
              TClaim::NotClaimed);
}

TEST(HandMadeFiles, EveryFamilyIsNamed)
{
    const std::vector<std::string> names = StructureWalkerNames();
    // Each family must both be listed by StructureWalkerNames and be constructible by that name.
    for (const char* family : {"riff", "riff-chunks", "isobmff", "ebml", "asf", "flv", "mxf", "dv", "mpeg-ps", "mpeg-ts", "jpeg", "png", "tiff"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family;
        EXPECT_TRUE(MakeStructureWalker(family));
    }
    EXPECT_TRUE(MakeStructureWalker("RIFF")) << "names match without regard to case";
}

} // namespace
