// SPDX-License-Identifier: GPL-3.0-or-later
// The delivered catalogue: every entry is well formed, and its signatures
// find real recordings of two producers where they start, and nowhere inside
// (transport streams: only where their walker claims the match); and the
// looser signatures of the second look at unassigned data find the units of
// program streams, transport streams and AVI media data wherever one begins on
// a sector boundary, and nothing in files of other formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "catalogue/ScriptSyntax.h"
#include "detection/FileDetection.h"
#include "structure/Walker.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t SectorSize = 512;

std::string CatalogueFile() { return BinDir() + "/Corvalen.ini"; }

void LoadDeliveredCatalogue()
{
    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(CatalogueFile());
}

// Detection that names the format: each format's prefix is replaced by its
// title, so a start found by a neighbouring format with the same extension
// does not pass for the right one.
struct Detected {
    std::string title;
    std::string extension;
};

void PrepareNamedDetection(const std::set<std::string>& alsoSearch = {})
{
    LoadDeliveredCatalogue();
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        TFormat* f = DataStorage->Formats[i];
        f->FilePrefix = f->Title;
        if (alsoSearch.count(f->Title))
            f->Search = true;
    }
    PrepareDetection();
}

Detected Detect(const std::string& data, size_t offset)
{
    Detected d;
    const auto size = static_cast<uint32_t>(std::min<size_t>(SectorSize, data.size() - offset));
    DetectFileStart(reinterpret_cast<const uint8_t*>(data.data() + offset), size, d.title, d.extension);
    return d;
}

// ---------------------------------------------------------------------------
// The catalogue file itself

TEST(DeliveredCatalogue, EveryFormatIsCompleteAndNamedUniquely)
{
    LoadDeliveredCatalogue();
    ASSERT_GT(DataStorage->Formats.Count(), 20) << "catalogue missing or nearly empty: " << CatalogueFile();

    std::set<std::string> categories;
    std::map<int32_t, std::string> orders;
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* f = DataStorage->Formats[i];
        SCOPED_TRACE(f->Title);
        // No empty title, "]" or control character, no title equal to another without regard to case.
        EXPECT_EQ(DataStorage->CheckTitle(f->Title, f), "");
        EXPECT_FALSE(f->FileExtension.empty());
        for (char c : f->FileExtension)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << "extension " << f->FileExtension;
        EXPECT_FALSE(f->FilePrefix.empty());
        EXPECT_FALSE(f->TypeDescription.empty());
        categories.insert(f->Category);
        // Formats of equal Order swap places at every sort, so their priority
        // would flip from scan to scan.
        const auto [it, added] = orders.emplace(f->Order, f->Title);
        EXPECT_TRUE(added) << "Order " << f->Order << " also used by " << it->second;
        if (f->Category != "Video") {
            EXPECT_FALSE(f->Search) << "only video is searched by default";
        }
    }
    EXPECT_EQ(categories, (std::set<std::string>{"Audio", "Photo", "Video"}));
}

TEST(DeliveredCatalogue, EverySignatureLineParsesAndCanMatch)
{
    LoadDeliveredCatalogue();
    std::set<std::string> secondChance;
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* f = DataStorage->Formats[i];
        SCOPED_TRACE(f->Title);
        ASSERT_GT(f->GetLineCount(), 0);
        // The start signature, then the second-look one where the format has it.
        std::vector<std::vector<std::string>> lines;
        for (int32_t l = 0; l < f->GetLineCount(); ++l)
            lines.push_back(f->GetLineTests(l));
        const size_t startLines = lines.size();
        for (const std::string_view line : TFormat::SplitScript(f->SecondChance)) {
            std::vector<std::string> tests;
            for (const std::string_view test : TFormat::SplitLineTests(line))
                tests.emplace_back(test);
            lines.push_back(tests);
        }
        if (lines.size() > startLines)
            secondChance.insert(f->Title);
        for (size_t l = 0; l < lines.size(); ++l) {
            SCOPED_TRACE(l < startLines ? "line " + std::to_string(l + 1)
                                        : "second-chance line " + std::to_string(l - startLines + 1));
            const std::vector<std::string>& tests = lines[l];
            // Three bytes at least, so random data matches once in 16 million sectors or less.
            EXPECT_GE(tests.size(), 3u);
            std::set<int32_t> offsets;
            for (const std::string& test : tests) {
                SCOPED_TRACE(test);
                const auto eq = test.find('=');
                const auto hash = test.find('#', eq == std::string::npos ? 0 : eq);
                ASSERT_NE(eq, std::string::npos);
                ASSERT_NE(hash, std::string::npos) << "a test without '#' is skipped";
                int32_t offset = -1, value = -1;
                ASSERT_TRUE(TryParseScriptNumber(TrimControl(std::string_view(test).substr(0, eq)), offset));
                ASSERT_TRUE(TryParseScriptNumber(TrimControl(std::string_view(test).substr(hash + 1)), value));
                EXPECT_GE(offset, 0);
                EXPECT_LT(offset, 512);
                EXPECT_GE(value, 0);
                EXPECT_LT(value, 256);
                EXPECT_TRUE(offsets.insert(offset).second) << "offset tested twice";
            }
        }
    }
    EXPECT_EQ(secondChance, (std::set<std::string>{"AVI", "DVD Video Object", "MPEG-2 Program Stream",
                                                   "MPEG-1 System Stream", "AVCHD Video", "MPEG Transport Stream"}));
}

// The program writes the catalogue back at exit; what it writes must read
// back as the same formats.
TEST(DeliveredCatalogue, SurvivesBeingWrittenBack)
{
    LoadDeliveredCatalogue();
    const TempDir dir;
    DataStorage->Modified = true;
    ASSERT_TRUE(DataStorage->SaveToIni(dir.File("Corvalen.ini")));
    TDataStorage again;
    again.LoadFromIni(dir.File("Corvalen.ini"));
    ASSERT_EQ(again.Formats.Count(), DataStorage->Formats.Count());
    for (int i = 0; i < again.Formats.Count(); ++i) {
        const TFormat* a = DataStorage->Formats[i];
        const TFormat* b = again.Formats[i];
        SCOPED_TRACE(a->Title);
        EXPECT_EQ(b->Title, a->Title);
        EXPECT_EQ(b->Category, a->Category);
        EXPECT_EQ(b->Order, a->Order);
        EXPECT_EQ(b->FileExtension, a->FileExtension);
        EXPECT_EQ(b->TypeDescription, a->TypeDescription);
        EXPECT_EQ(b->FilePrefix, a->FilePrefix);
        EXPECT_EQ(b->Search, a->Search);
        EXPECT_EQ(b->ScanBytes, a->ScanBytes);
        EXPECT_EQ(b->Structure, a->Structure);
        EXPECT_EQ(b->SecondChance, a->SecondChance);
        EXPECT_EQ(b->SecondChanceStructure, a->SecondChanceStructure);
    }
}

// Where signatures overlap, the narrower one must be tried first.
TEST(DeliveredCatalogue, NarrowSignaturesWinOverBroadOnes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        const char* title;
    };
    auto bytes = [](std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); };
    const std::vector<Case> cases = {
        {"Canon CR2 (a TIFF header)", bytes({'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0}), "Canon CR2"},
        {"Nikon NEF (plain TIFF)", bytes({'M', 'M', 0, 0x2A, 0, 0, 0, 8}), "TIFF and TIFF-based RAW"},
        {"Exif JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x1F, 0xFE, 'E', 'x', 'i', 'f', 0, 0}), "JPEG Exif"},
        {"JPEG with a quantisation table first", bytes({0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43}), "JPEG (other)"},
        {"Canon CR3", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '}), "Canon CR3"},
        {"HEIC", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}), "HEIF Image"},
        {"MP4 of an unknown brand", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'a', 'b', 'c', 'd'}), "ISO Media (other brand)"},
        {"Sony XAVC S", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'X', 'A', 'V', 'C'}), "MPEG-4 Video"},
        {"Canon EOS movie", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'C', 'A', 'E', 'P'}), "QuickTime MOV"},
        {"WAVE", bytes({'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}), "WAVE Audio"},
    };
    std::set<std::string> all;
    LoadDeliveredCatalogue();
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        all.insert(DataStorage->Formats[i]->Title);
    PrepareNamedDetection(all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sector(SectorSize, '\0');
        std::copy(c.head.begin(), c.head.end(), sector.begin());
        EXPECT_EQ(Detect(sector, 0).title, c.title);
    }
}

// An EBML header may list its elements in any order and write every size
// with 1 to 8 bytes; muxers differ in both (ffmpeg and mkvmerge: EBMLVersion
// first, 1-byte sizes; GStreamer: DocType first, an 8-byte header size, the
// DocType padded with a zero). Each header here is built from its elements.
TEST(DeliveredCatalogue, EbmlHeadersOfEveryOrderAndSizeWidthAreFound)
{
    // An EBML size of `width` bytes holding `value`.
    auto size = [](int width, uint8_t value) {
        std::string out(static_cast<size_t>(width), '\0');
        out[0] = static_cast<char>(width == 1 ? 0x80 : 0x01);
        out.back() = static_cast<char>(out.back() | value);
        return out;
    };
    auto element = [&](const std::string& id, const std::string& data, int width) {
        return id + size(width, static_cast<uint8_t>(data.size())) + data;
    };
    const std::vector<std::string> others = {
        element("\x42\x86", "\x01", 1), element("\x42\xF7", "\x01", 1), element("\x42\xF2", "\x04", 1),
        element("\x42\xF3", "\x08", 1), element("\x42\x87", "\x04", 1), element(std::string("\x42\x85", 2), "\x02", 1)};
    struct Doc {
        std::string docType;
        const char* title;
    };
    const std::vector<Doc> docs = {{"matroska", "Matroska Video"}, {"webm", "WebM Video"},
                                   {std::string("matroska\0", 9), "Matroska Video"}, {std::string("webm\0", 5), "WebM Video"},
                                   {"mkv", ""}, {"webp", ""}};
    PrepareNamedDetection();
    int checked = 0;
    for (const Doc& doc : docs)
        for (int headerWidth : {1, 8})
            for (int childWidth : {1, 8})
                for (size_t before = 0; before <= others.size(); ++before) {
                    std::string body;
                    for (size_t i = 0; i < others.size(); ++i) {
                        if (i == before)
                            body += element("\x42\x82", doc.docType, childWidth);
                        // The other elements again, with the children's size width.
                        const std::string& o = others[i];
                        body += o.substr(0, 2) + size(childWidth, 1) + o.substr(3);
                    }
                    if (before == others.size())
                        body += element("\x42\x82", doc.docType, childWidth);
                    std::string sector = "\x1A\x45\xDF\xA3" + size(headerWidth, static_cast<uint8_t>(body.size())) + body +
                        "\x18\x53\x80\x67\x01";
                    sector.resize(SectorSize, '\0');
                    SCOPED_TRACE(doc.docType + " after " + std::to_string(before) + " elements, header size width " +
                                 std::to_string(headerWidth) + ", element size width " + std::to_string(childWidth));
                    EXPECT_EQ(Detect(sector, 0).title, doc.title);
                    ++checked;
                }
    EXPECT_EQ(checked, 6 * 2 * 2 * 7);
}

// A transport stream begins with a PAT (PID 0, payload unit start) whose
// continuity counter can have any value and which may carry an adaptation
// field (GStreamer writes one, with counter 1). Packets of other PIDs, or
// without the payload unit start, are no start.
TEST(DeliveredCatalogue, FirstPatOfAnyCounterAndAdaptationIsFound)
{
    struct Kind {
        size_t packet, prefix;
        const char* title;
    };
    const std::vector<Kind> kinds = {{188, 0, "MPEG Transport Stream"}, {192, 4, "AVCHD Video"}};
    struct Head {
        uint8_t b1, b2;
        bool start;
    };
    const std::vector<Head> heads = {{0x40, 0x00, true},   // PAT, payload unit start
                                     {0x00, 0x00, false},  // PAT continued
                                     {0x41, 0x00, false},  // PID 0x100 with payload start
                                     {0x5F, 0xFF, false}}; // null packet
    PrepareNamedDetection();
    for (const Kind& k : kinds)
        for (const Head& h : heads)
            for (int afc : {1, 3})
                for (int cc = 0; cc < 16; ++cc) {
                    std::string sector(SectorSize, '\xFF');
                    for (size_t at = k.prefix; at + 4 <= SectorSize; at += k.packet) {
                        sector[at] = 0x47;
                        sector[at + 1] = 0x01; // PID 0x100, video
                        sector[at + 2] = 0x00;
                        sector[at + 3] = 0x10;
                    }
                    sector[k.prefix + 1] = static_cast<char>(h.b1);
                    sector[k.prefix + 2] = static_cast<char>(h.b2);
                    sector[k.prefix + 3] = static_cast<char>(afc << 4 | cc);
                    sector[k.prefix + 4] = afc == 3 ? '\x07' : '\x00';
                    SCOPED_TRACE(std::string(k.title) + ", header " + std::to_string(h.b1) + " " + std::to_string(h.b2) +
                                 ", adaptation control " + std::to_string(afc) + ", counter " + std::to_string(cc));
                    EXPECT_EQ(Detect(sector, 0).title, h.start ? k.title : "");
                }
}

// The second look at unassigned data: the delivered catalogue's
// second-chance signatures, compiled as a run compiles them.
TDetector SecondLook()
{
    LoadDeliveredCatalogue();
    DataStorage->Formats.SortByOrder();
    TDetector detector;
    detector.Prepare(DataStorage->Formats, TDetector::TScripts::SecondChance);
    return detector;
}

std::string Title(const TDetectedFormat* format) { return format ? format->Title : ""; }

// Each second-chance format names a walker for what it finds; AVI media data
// without its header is followed chunk by chunk ("riff-chunks"), a walker
// that may not be built yet.
TEST(DeliveredCatalogue, SecondChanceFormatsNameTheirWalkers)
{
    LoadDeliveredCatalogue();
    std::vector<std::string> missing;
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* f = DataStorage->Formats[i];
        if (f->SecondChance.empty())
            continue;
        SCOPED_TRACE(f->Title);
        EXPECT_TRUE(f->Search) << "a format that is not searched takes no part in the second look";
        const std::string walker = f->SecondChanceStructure.empty() ? f->Structure : f->SecondChanceStructure;
        ASSERT_FALSE(walker.empty());
        if (!MakeStructureWalker(walker))
            missing.push_back(walker);
    }
    if (missing == std::vector<std::string>{"riff-chunks"})
        GTEST_SKIP() << "the riff-chunks walker is not built yet";
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// Units built from the published layouts, each in a sector of its own. The
// second look finds a pack with any clock, a transport packet of any PID and
// an AVI media chunk; the linear scan finds none of them (a pack whose clock
// is not 0, a packet that is no PAT, a chunk without its RIFF header).
TEST(DeliveredCatalogue, SecondLookFindsUnitsOfAnyClockAndPid)
{
    struct Case {
        std::string what;
        std::vector<std::pair<size_t, std::string>> bytes; // at offset, these bytes
        const char* secondLook;                            // format, "" for none
    };
    auto bytes = [](std::initializer_list<int> v) { return std::string(v.begin(), v.end()); };
    const std::string pack = bytes({0, 0, 1, 0xBA});
    // An MPEG-2 pack header with a clock of about 5 minutes, `stuffing` bytes
    // of stuffing, then `next` (a start code).
    auto mpeg2Pack = [&](int stuffing, const std::string& next) {
        return pack + bytes({0x44, 0xB6, 0x35, 0x2C, 0x74, 0x01, 0x01, 0x89, 0xC3, 0xF8 | stuffing}) +
            std::string(static_cast<size_t>(stuffing), '\xFF') + next;
    };
    // An MPEG-1 pack header whose clock has bits 32-30 `high`.
    auto mpeg1Pack = [&](int high, const std::string& next) {
        return pack + bytes({0x21 | high << 1, 0x00, 0x4F, 0x12, 0x35, 0x80, 0x1B, 0x91}) + next;
    };
    const std::string systemHeader = bytes({0, 0, 1, 0xBB, 0, 0x12});
    const std::string video = bytes({0, 0, 1, 0xE0, 0x07, 0xEC});
    std::vector<Case> cases;
    for (int stuffing = 0; stuffing < 8; ++stuffing)
        cases.push_back({"MPEG-2 pack, stuffing " + std::to_string(stuffing), {{0, mpeg2Pack(stuffing, video)}},
                         "MPEG-2 Program Stream"});
    cases.push_back({"MPEG-2 pack and system header", {{0, mpeg2Pack(0, systemHeader)}}, "MPEG-2 Program Stream"});
    cases.push_back({"DVD navigation pack", {{0, mpeg2Pack(0, systemHeader)}, {38, bytes({0, 0, 1, 0xBF})}},
                     "DVD Video Object"});
    cases.push_back({"MPEG-2 pack, nothing after it", {{0, mpeg2Pack(0, bytes({0xAB, 0xCD, 0xEF}))}}, ""});
    cases.push_back({"MPEG-2 pack, stuffing longer than said", {{0, mpeg2Pack(1, bytes({0xFF}) + video)}}, ""});
    for (int high = 0; high < 8; ++high)
        cases.push_back({"MPEG-1 pack, clock bits 32-30 = " + std::to_string(high), {{0, mpeg1Pack(high, systemHeader)}},
                         "MPEG-1 System Stream"});
    cases.push_back({"MPEG-1 pack, nothing after it", {{0, mpeg1Pack(0, bytes({0xAB, 0xCD, 0xEF}))}}, ""});
    cases.push_back({"pack start code at 1", {{1, mpeg2Pack(0, video)}}, ""});
    // Video, a PAT continued, a null packet, and a payload start without
    // the PAT's PID: none of them starts a recording.
    for (const int pid : {0x0100, 0x0000, 0x1FFF, 0x4011}) {
        const std::string time = bytes({0x12, 0x34, 0x56, 0x78});
        std::string ts188, ts192 = time;
        for (int i = 0; i < 3; ++i) {
            const std::string head = bytes({0x47, pid >> 8, pid & 0xFF, 0x15}) + std::string(184, '\x5A');
            ts188 += head;
            ts192 += head + time;
        }
        cases.push_back({"188-byte packets, PID bytes " + std::to_string(pid), {{0, ts188}}, "MPEG Transport Stream"});
        cases.push_back({"192-byte packets, PID bytes " + std::to_string(pid), {{0, ts192}}, "AVCHD Video"});
    }
    cases.push_back({"188-byte packets, third sync missing", {{0, "G"}, {188, "G"}, {376, "F"}}, ""});
    cases.push_back({"192-byte packets seen from the packet start", {{0, "G"}, {192, "G"}, {384, "G"}}, ""});
    for (const char* id : {"00dc", "01dc", "09dc", "00db", "03db", "00wb", "01wb", "07wb"})
        cases.push_back({std::string("chunk ") + id, {{0, id + bytes({0x10, 0x3A, 0x02, 0x00})}}, "AVI"});
    cases.push_back({"chunk of 16 MiB or more", {{0, "00dc" + bytes({0x10, 0x3A, 0x02, 0x01})}}, ""});
    for (const char* id : {"10dc", "0Adc", "00DC", "00wc", "ix00", "JUNK", "LIST", "idx1", "RIFF"})
        cases.push_back({std::string("chunk ") + id, {{0, id + bytes({0x10, 0, 0, 0})}}, ""});

    const TDetector second = SecondLook();
    PrepareNamedDetection();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sector(SectorSize, '\xA5');
        for (const auto& [at, bytes] : c.bytes)
            sector.replace(at, bytes.size(), bytes);
        sector.resize(SectorSize);
        EXPECT_EQ(Title(second.Detect(reinterpret_cast<const uint8_t*>(sector.data()), SectorSize)), c.secondLook);
        // Looser than any start signature: never a start of the linear scan.
        EXPECT_EQ(Detect(sector, 0).title, "");
    }
}

// ---------------------------------------------------------------------------
// Real recordings, each container from two producers where Debian has two:
// ffmpeg, and GStreamer, mkvmerge, dvdauthor, sox, ImageMagick, cjpeg or
// exiftool. Muxers differ in what the published layouts leave open (element
// order and size widths of an EBML header, a PAT's adaptation field and
// counter, atom brands), and a signature fitted to one muxer misses the other.

struct Recording {
    const char* file;
    const char* producer; // the program that must be installed
    std::string command;  // shell command; {out} is replaced by the file's path
    const char* title;    // format that must find the file's start; "" for a stream the linear
                          // scan must not find anywhere (its first clock is not 0)
    const char* extension;
    bool recursInside;    // a start-only signature cannot tell the start from later packets
};

const std::string Picture = "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 ";
const std::string Tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
const std::string Ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
const std::string Gst = "gst-launch-1.0 -q ";
// Inputs for GStreamer: its own test picture as JPEG frames and its own tone,
// and elementary streams made by ffmpeg for the muxers that take no JPEG.
const std::string GstJpeg = "videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! jpegenc ";
const std::string GstTone = "audiotestsrc num-buffers=20 ! audioconvert ! audio/x-raw,rate=44100 ";
const std::string GstSink = " ! filesink location='{out}'";
const std::string Mpeg2Video = Ffmpeg + Picture + "-c:v mpeg2video -f mpeg2video '{out}.m2v' && " + Gst +
    "filesrc location='{out}.m2v' ! mpegvideoparse ";
const std::string Mpeg4InMkv = Ffmpeg + Picture + "-c:v mpeg4 '{out}.mkv' && " + Gst +
    "filesrc location='{out}.mkv' ! matroskademux ! mpeg4videoparse ";

std::string Ff(const std::string& args, bool audio = false)
{
    return Ffmpeg + (audio ? Tone : Picture) + args + " '{out}'";
}

// Forty seconds of a small picture and a tone: some 2,700 AVI chunks, of which
// about one in 256 begins on a sector boundary.
const std::string LongPictureAndTone = "-f lavfi -i testsrc2=size=176x144:rate=25:duration=40 "
                                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 ";
// VLC refuses to run as root; as root it runs as the unprivileged user
// "nobody". It reads the input on its standard input and writes the stream
// to its standard output, so it needs no folder of its own.
const std::string Vlc = "$(test \"$(id -u)\" = 0 && echo setpriv --reuid=65534 --regid=65534 --clear-groups) "
                        "env HOME=/nonexistent cvlc -q --play-and-exit - ";
// VLC's muxer `mux` over a stream that ffmpeg makes from `input`.
std::string VlcRemux(const std::string& input, const std::string& mux)
{
    return Ffmpeg + input + "-f mpegts '{out}.in.ts' && " + Vlc + "--sout '#std{access=file,mux=" + mux +
        ",dst=-}' vlc://quit <'{out}.in.ts' >'{out}' 2>/dev/null";
}
// MEncoder over an AVI of MPEG-4 video and MPEG audio that ffmpeg makes from `input`.
std::string Mencoder(const std::string& input, const std::string& args)
{
    return Ffmpeg + input + "-ac 1 -c:v mpeg4 -c:a mp2 '{out}.in.avi' && mencoder -really-quiet '{out}.in.avi' " + args +
        " -o '{out}' >/dev/null 2>&1";
}
// mplex (mjpegtools) over video from mpeg2enc and MPEG audio from ffmpeg;
// `format` is the profile number of both (1 VCD, 8 DVD).
std::string Mplex(int format, const std::string& size, int seconds)
{
    const std::string s = std::to_string(seconds), f = std::to_string(format);
    return Ffmpeg + "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" + s +
        " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f " + f + " -o '{out}.m2v' && " + Ffmpeg +
        "-f lavfi -i sine=frequency=440:sample_rate=" + (format == 1 ? "44100" : "48000") + ":duration=" + s +
        " -ac 2 -c:a mp2 -b:a 224k '{out}.mp2' && mplex -v 0 -f " + f + " -o '{out}' '{out}.m2v' '{out}.mp2'";
}

const std::vector<Recording>& Recordings()
{
    static const std::vector<Recording> r = {
        {"a.avi", "ffmpeg", Ff("-c:v mpeg4"), "AVI", "avi", false},
        {"mjpeg.avi", "ffmpeg", Ff("-c:v mjpeg"), "AVI", "avi", false},
        {"gst.avi", "gst-launch-1.0", Gst + GstJpeg + "! avimux" + GstSink, "AVI", "avi", false},
        {"a.mov", "ffmpeg", Ff("-c:v mpeg4"), "QuickTime MOV", "mov", false},
        {"canon.mov", "ffmpeg", Ff("-c:v mjpeg -brand CAEP"), "QuickTime MOV", "mov", false},
        {"gst.mov", "gst-launch-1.0", Gst + GstJpeg + "! qtmux" + GstSink, "QuickTime MOV", "mov", false},
        {"a.mp4", "ffmpeg", Ff("-c:v mpeg4"), "MPEG-4 Video", "mp4", false},
        {"frag.mp4", "ffmpeg", Ff("-c:v mpeg4 -g 5 -movflags frag_keyframe+empty_moov"), "MPEG-4 Video", "mp4", false},
        {"sony.mp4", "ffmpeg", Ff("-c:v mpeg4 -brand XAVC"), "MPEG-4 Video", "mp4", false},
        {"gst.mp4", "gst-launch-1.0", Mpeg4InMkv + "! mp4mux" + GstSink, "MPEG-4 Video", "mp4", false},
        {"other.mp4", "ffmpeg", Ff("-c:v mpeg4 -brand abcd"), "ISO Media (other brand)", "mp4", false},
        {"a.m4v", "ffmpeg", Ff("-c:v mpeg4 -f ipod"), "M4V Video", "m4v", false},
        {"a.3gp", "ffmpeg", Ff("-c:v mpeg4 -f 3gp"), "3GP Video", "3gp", false},
        {"gst.3gp", "gst-launch-1.0", Mpeg4InMkv + "! 3gppmux" + GstSink, "3GP Video", "3gp", false},
        {"a.3g2", "ffmpeg", Ff("-c:v mpeg4 -f 3g2"), "3G2 Video", "3g2", false},
        {"mpeg1.mpg", "ffmpeg", Ff("-c:v mpeg1video -f mpeg"), "MPEG-1 System Stream", "mpg", false},
        {"mpeg2.mpg", "ffmpeg", Ff("-c:v mpeg2video -f vob"), "MPEG-2 Program Stream", "mpg", false},
        {"gst.mpg", "gst-launch-1.0", Mpeg2Video + "! mpegpsmux" + GstSink, "MPEG-2 Program Stream", "mpg", false},
        {"dvd.vob", "ffmpeg", Ff("-c:v mpeg2video -f dvd"), "DVD Video Object", "vob", false},
        // dvdauthor rewrites ffmpeg's DVD stream into a title set of its own.
        {"dvdauthor.vob", "dvdauthor",
         Ffmpeg + "-f lavfi -i testsrc2=size=720x576:rate=25:duration=1 " + Tone +
             "-c:v mpeg2video -c:a ac3 -f dvd '{out}.mpg' && VIDEO_FORMAT=PAL dvdauthor -o '{out}.d' -t '{out}.mpg' "
             ">/dev/null 2>&1 && cp '{out}.d/VIDEO_TS/VTS_01_1.VOB' '{out}'",
         "DVD Video Object", "vob", false},
        {"a.ts", "ffmpeg", Ff("-c:v mpeg2video -f mpegts"), "MPEG Transport Stream", "ts", true},
        // GStreamer's first PAT carries an adaptation field and counter 1.
        {"gst.ts", "gst-launch-1.0", Mpeg2Video + "! mpegtsmux" + GstSink, "MPEG Transport Stream", "ts", true},
        {"a.mts", "ffmpeg", Ff("-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1"), "AVCHD Video", "mts", true},
        {"gst.mts", "gst-launch-1.0", Mpeg2Video + "! mpegtsmux m2ts-mode=true" + GstSink, "AVCHD Video", "mts", true},
        {"vlc.ts", "cvlc", VlcRemux(Picture + Tone + "-c:v mpeg2video -c:a mp2 ", "ts"), "MPEG Transport Stream", "ts", true},
        // Program streams whose first clock is not 0: VLC, MEncoder's DVD
        // profile, and mplex's Video CD with its 2,324-byte packs. The linear
        // scan finds no start in them; the second look does.
        {"vlc.mpg", "cvlc", VlcRemux(Picture + Tone + "-c:v mpeg2video -c:a mp2 ", "ps"), "", "", false},
        {"mencoder.vob", "mencoder",
         Mencoder(Picture + Tone, "-of mpeg -mpegopts format=dvd:tsaf -vf harddup -ovc lavc -lavcopts vcodec=mpeg2video "
                                  "-oac copy -ofps 25"),
         "", "", false},
        {"mplex-vcd.mpg", "mplex", Mplex(1, "352x288", 3), "", "", false},
        // mplex's DVD profile starts at clock 0, with a navigation pack.
        {"mplex-dvd.vob", "mplex", Mplex(8, "352x288", 1), "DVD Video Object", "vob", false},
        // AVI media data from four muxers, long enough for chunks on sector
        // boundaries. GStreamer names its JPEG chunks ##db, VLC numbers the
        // streams in its own order.
        {"long.avi", "ffmpeg", Ffmpeg + LongPictureAndTone + "-c:v mpeg4 -c:a mp2 '{out}'", "AVI", "avi", false},
        {"gst-long.avi", "gst-launch-1.0",
         Gst + "videotestsrc num-buffers=1000 ! video/x-raw,width=176,height=144,framerate=25/1 ! jpegenc ! avimux name=m" +
             GstSink + " audiotestsrc num-buffers=1880 ! audioconvert ! audio/x-raw,rate=48000 ! m.",
         "AVI", "avi", false},
        {"vlc.avi", "cvlc", VlcRemux(LongPictureAndTone + "-c:v mpeg4 -c:a mp2 ", "avi"), "AVI", "avi", false},
        {"mencoder.avi", "mencoder", Mencoder(LongPictureAndTone, "-of avi -ovc copy -oac copy"), "AVI", "avi", false},
        {"a.wmv", "ffmpeg", Ff("-c:v wmv2 -f asf"), "Windows Media Video", "wmv", false},
        {"gst.wmv", "gst-launch-1.0", Gst + GstTone + "! lamemp3enc ! asfmux" + GstSink, "Windows Media Video", "wmv", false},
        {"a.flv", "ffmpeg", Ff("-c:v flv1"), "Flash Video", "flv", false},
        {"gst.flv", "gst-launch-1.0", Gst + GstTone + "! lamemp3enc ! mpegaudioparse ! flvmux" + GstSink, "Flash Video", "flv", false},
        {"a.mkv", "ffmpeg", Ff("-c:v mpeg4"), "Matroska Video", "mkv", false},
        {"mkvmerge.mkv", "mkvmerge", Ff("-c:v mpeg4") + ".in.mkv && mkvmerge -q -o '{out}' '{out}.in.mkv'", "Matroska Video", "mkv", false},
        // matroskamux writes the DocType first, an 8-byte header size and a
        // DocType padded with a zero byte.
        {"gst.mkv", "gst-launch-1.0", Gst + GstJpeg + "! matroskamux" + GstSink, "Matroska Video", "mkv", false},
        {"a.webm", "ffmpeg", Ff("-c:v libvpx -deadline realtime"), "WebM Video", "webm", false},
        {"mkvmerge.webm", "mkvmerge", Ff("-c:v libvpx -deadline realtime") + ".in.webm && mkvmerge -q -w -o '{out}' '{out}.in.webm'",
         "WebM Video", "webm", false},
        {"gst.webm", "gst-launch-1.0",
         Gst + "videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! vp8enc deadline=1 ! webmmux" + GstSink,
         "WebM Video", "webm", false},
        {"a.mxf", "ffmpeg", Ff("-c:v mpeg2video -f mxf"), "MXF Video", "mxf", false},
        {"gst.mxf", "gst-launch-1.0", Mpeg2Video + "! mxfmux" + GstSink, "MXF Video", "mxf", false},
        // A DV frame looks the same wherever it stands: every frame that
        // begins on a sector boundary is found again.
        {"pal.dv", "ffmpeg", Ff("-c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25 -f dv"), "DV Video", "dv", true},
        {"a.jpg", "ffmpeg", Ff("-frames:v 1"), "JPEG JFIF", "jpg", false},
        {"cjpeg.jpg", "cjpeg", Ff("-frames:v 1") + ".ppm && cjpeg '{out}.ppm' > '{out}'", "JPEG JFIF", "jpg", false},
        {"im.jpg", "convert", "convert -size 160x120 xc: +noise Random '{out}'", "JPEG JFIF", "jpg", false},
        {"gst.jpg", "gst-launch-1.0", Gst + "videotestsrc num-buffers=1 ! video/x-raw,width=176,height=144 ! jpegenc" + GstSink,
         "JPEG JFIF", "jpg", false},
        // exiftool writes Exif into cjpeg's picture and drops the JFIF segment.
        {"exif.jpg", "exiftool",
         Ff("-frames:v 1") + ".ppm && cjpeg '{out}.ppm' > '{out}' && exiftool -q -overwrite_original -JFIF:all= -Make=Corvalen '{out}'",
         "JPEG Exif", "jpg", false},
        {"a.png", "ffmpeg", Ff("-frames:v 1"), "PNG", "png", false},
        {"im.png", "convert", "convert -size 160x120 xc: +noise Random '{out}'", "PNG", "png", false},
        {"gst.png", "gst-launch-1.0", Gst + "videotestsrc num-buffers=1 ! video/x-raw,width=176,height=144 ! pngenc" + GstSink, "PNG", "png", false},
        {"a.tif", "ffmpeg", Ff("-frames:v 1"), "TIFF and TIFF-based RAW", "tif", false},
        {"im.tif", "convert", "convert -size 160x120 xc: +noise Random -define tiff:endian=msb '{out}'", "TIFF and TIFF-based RAW", "tif", false},
        {"a.wav", "ffmpeg", Ff("-c:a pcm_s16le", true), "WAVE Audio", "wav", false},
        {"sox.wav", "sox", "sox -n -r 48000 -c 2 '{out}' synth 1 sine 440", "WAVE Audio", "wav", false},
        {"gst.wav", "gst-launch-1.0", Gst + GstTone + "! wavenc" + GstSink, "WAVE Audio", "wav", false},
        {"a.mp3", "ffmpeg", Ff("-c:a libmp3lame", true), "MP3 with ID3 tag", "mp3", false},
        {"gst.mp3", "gst-launch-1.0", Gst + GstTone + "! lamemp3enc ! id3v2mux" + GstSink, "MP3 with ID3 tag", "mp3", false},
        {"a.m4a", "ffmpeg", Ff("-c:a aac -f ipod", true), "MPEG-4 Audio", "m4a", false},
        {"a.flac", "ffmpeg", Ff("", true), "FLAC Audio", "flac", false},
        {"sox.flac", "sox", "sox -n '{out}' synth 1 sine 440", "FLAC Audio", "flac", false},
        {"gst.flac", "gst-launch-1.0", Gst + GstTone + "! flacenc" + GstSink, "FLAC Audio", "flac", false},
        {"a.ogg", "ffmpeg", Ff("-c:a flac", true), "Ogg Audio", "ogg", false},
        {"sox.ogg", "sox", "sox -n '{out}' synth 1 sine 440", "Ogg Audio", "ogg", false},
        {"gst.ogg", "gst-launch-1.0", Gst + GstTone + "! vorbisenc ! oggmux" + GstSink, "Ogg Audio", "ogg", false},
        {"a.aif", "ffmpeg", Ff("", true), "AIFF Audio", "aif", false},
        {"sox.aif", "sox", "sox -n '{out}' synth 1 sine 440", "AIFF Audio", "aif", false},
        {"gst.aif", "gst-launch-1.0", Gst + GstTone + "! aiffmux" + GstSink, "AIFF Audio", "aif", false},
    };
    return r;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class RealRecordings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            return;
        ffmpeg_ = true;
        dir_ = std::make_unique<TempDir>();
    }

    static bool Installed(const std::string& program)
    {
        const auto [it, added] = installed_.try_emplace(program, false);
        if (added)
            it->second = std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
        return it->second;
    }

    // Makes the recordings not made yet. One shell runs the producers two at
    // a time, which halves the wait on a machine with two cores or more.
    // Each test makes only what it reads, since ctest runs every test alone.
    static void Make(const std::vector<const Recording*>& wanted)
    {
        std::string script;
        int n = 0;
        for (const Recording* r : wanted) {
            if (!made_.insert(r->file).second)
                continue;
            script += "( " + Replace(r->command, "{out}", dir_->File(r->file)) + " ) &\n";
            if (++n % 2 == 0)
                script += "wait\n";
        }
        if (n == 0)
            return;
        script += "wait\n";
        WriteFileText(dir_->File("make.sh"), script);
        std::system(("sh '" + dir_->File("make.sh") + "'").c_str());
    }

    // The recordings kept by `keep`, made. A recording whose producer is not
    // installed is a failure: scripts/install-deps.sh installs them all.
    static std::vector<const Recording*> Select(bool (*keep)(const Recording&))
    {
        std::vector<const Recording*> out;
        for (const Recording& r : Recordings()) {
            if (!keep(r))
                continue;
            if (!Installed(r.producer)) {
                ADD_FAILURE() << r.file << ": " << r.producer << " is not installed (scripts/install-deps.sh)";
                continue;
            }
            out.push_back(&r);
        }
        Make(out);
        return out;
    }

    static void TearDownTestSuite()
    {
        dir_.reset();
        made_.clear();
    }

    void SetUp() override
    {
        if (!ffmpeg_)
            GTEST_SKIP() << "ffmpeg is not installed; the recordings cannot be made";
    }

    static std::string Contents(const Recording& r) { return ReadFileText(dir_->File(r.file)); }

    // Every format of the catalogue, for the cases whose format is not searched by default.
    static std::set<std::string> EveryTitle()
    {
        std::set<std::string> all;
        for (const Recording& r : Recordings())
            all.insert(r.title);
        return all;
    }

    static inline bool ffmpeg_ = false;
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::set<std::string> made_;
    static inline std::map<std::string, bool> installed_;
};

TEST_F(RealRecordings, FirstSectorIsFoundAsItsFormat)
{
    PrepareNamedDetection(EveryTitle());
    for (const Recording* p : Select([](const Recording&) { return true; })) {
        const Recording& r = *p;
        SCOPED_TRACE(std::string(r.file) + " by " + r.producer);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize) << "the file was not made: " << r.command;
        const Detected d = Detect(data, 0);
        EXPECT_EQ(d.title, r.title);
        EXPECT_EQ(d.extension, r.extension);
    }
}

// Only the default search: a start found inside a video would cut it in two.
TEST_F(RealRecordings, NoStartInsideVideosWhoseSignatureDoesNotRecur)
{
    PrepareNamedDetection();
    for (const Recording* p : Select([](const Recording& r) { return !r.recursInside; })) {
        const Recording& r = *p;
        SCOPED_TRACE(std::string(r.file) + " by " + r.producer);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize);
        for (size_t pos = SectorSize; pos < data.size(); pos += SectorSize) {
            const Detected d = Detect(data, pos);
            EXPECT_EQ(d.title, "") << "start found at offset " << pos;
        }
    }
}

// A transport stream's PAT repeats, so its signature matches inside the
// stream; during a run the file's walker must claim every such match, or the
// stream would be cut there. The walker is the one the format names.
TEST_F(RealRecordings, EveryStartInsideATransportStreamIsClaimedByItsWalker)
{
    const auto streams = Select([](const Recording& r) { return r.extension == std::string("ts") || r.extension == std::string("mts"); });
    ASSERT_EQ(streams.size(), 5u);
    PrepareNamedDetection();
    size_t inside = 0;
    for (const Recording* p : streams) {
        const Recording& r = *p;
        SCOPED_TRACE(std::string(r.file) + " by " + r.producer);
        const TFormat* format = nullptr;
        for (int i = 0; i < DataStorage->Formats.Count(); ++i)
            if (DataStorage->Formats[i]->Title == r.title)
                format = DataStorage->Formats[i];
        ASSERT_NE(format, nullptr);
        std::unique_ptr<TStructureWalker> walker = MakeStructureWalker(format->Structure);
        ASSERT_NE(walker, nullptr) << "no walker named " << format->Structure;
        const std::string data = Contents(r);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        ASSERT_EQ(Detect(data, 0).title, r.title);
        for (size_t pos = 0; pos < data.size(); pos += SectorSize) {
            const size_t size = std::min<size_t>(SectorSize, data.size() - pos);
            if (pos > 0 && Detect(data, pos).title != "") {
                ++inside;
                EXPECT_EQ(walker->Claim(pos, bytes + pos, size).Kind, TClaim::Claimed) << "start at offset " << pos;
            }
            walker->Feed(bytes + pos, size);
        }
    }
    // Made with a PAT every 0.1 s, the five one-second streams hold matches
    // inside; with none, the loop above would have checked nothing.
    EXPECT_GT(inside, 0u);
}

TEST_F(RealRecordings, DvFrameOnASectorBoundaryIsFoundAgain)
{
    // 144,000-byte PAL frames: frame 4 starts at 576,000 = 1125 sectors. This
    // is why raw DV is not searched by default.
    PrepareNamedDetection({"DV Video"});
    const auto dv = Select([](const Recording& r) { return std::string(r.file) == "pal.dv"; });
    ASSERT_EQ(dv.size(), 1u);
    const std::string data = Contents(*dv[0]);
    ASSERT_GT(data.size(), 576000u + SectorSize);
    EXPECT_EQ(Detect(data, 576000).title, "DV Video");
    EXPECT_EQ(Detect(data, 576000 - SectorSize).title, "");
}

// ---------------------------------------------------------------------------
// The second look on real recordings. Each stream is read along its own
// syntax (packs and packets with their lengths, the RIFF tree); where one of
// its units begins on a sector boundary, a stretch of the medium that starts
// at or before that sector is found there, and nowhere before. So every
// sector found below is where a fragment cut from the middle of the stream
// is picked up again.

enum class Syntax { ProgramStream, Transport188, Transport192, Avi };

struct SecondLookCase {
    const char* file;
    Syntax syntax;
    // Units on a sector boundary after the first sector, at least: the
    // fragments from the middle that the test checks.
    size_t inside;
};

const std::vector<SecondLookCase>& SecondLookCases()
{
    static const std::vector<SecondLookCase> c = {
        {"mpeg1.mpg", Syntax::ProgramStream, 1},
        {"mpeg2.mpg", Syntax::ProgramStream, 1},
        {"gst.mpg", Syntax::ProgramStream, 0},
        {"dvd.vob", Syntax::ProgramStream, 1},
        {"dvdauthor.vob", Syntax::ProgramStream, 1},
        // VLC writes a pack header only every few hundred kilobytes, anywhere
        // in a sector: its streams are found at their first sector only.
        {"vlc.mpg", Syntax::ProgramStream, 0},
        {"mencoder.vob", Syntax::ProgramStream, 1},
        // 2,324-byte packs: one in 128 begins on a sector boundary.
        {"mplex-vcd.mpg", Syntax::ProgramStream, 1},
        {"mplex-dvd.vob", Syntax::ProgramStream, 1},
        {"a.ts", Syntax::Transport188, 1},
        {"gst.ts", Syntax::Transport188, 1},
        {"vlc.ts", Syntax::Transport188, 1},
        {"a.mts", Syntax::Transport192, 1},
        {"gst.mts", Syntax::Transport192, 1},
        {"a.avi", Syntax::Avi, 0},
        {"mjpeg.avi", Syntax::Avi, 0},
        {"gst.avi", Syntax::Avi, 0},
        {"long.avi", Syntax::Avi, 1},
        {"gst-long.avi", Syntax::Avi, 1},
        {"vlc.avi", Syntax::Avi, 1},
        {"mencoder.avi", Syntax::Avi, 1},
    };
    return c;
}

const SecondLookCase* SecondLookOf(const Recording& r)
{
    for (const SecondLookCase& c : SecondLookCases())
        if (std::string(c.file) == r.file)
            return &c;
    return nullptr;
}

uint32_t BigEndian16(const std::string& d, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) << 8 | static_cast<uint8_t>(d[at + 1]));
}

uint32_t LittleEndian32(const std::string& d, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<uint8_t>(d[at + i]);
    return v;
}

// Offset of each unit that begins on a sector boundary, and the format the
// second look must name there.
using Units = std::map<size_t, std::string>;

// Program stream: pack headers (MPEG-1 12 bytes; MPEG-2 14 and its
// stuffing), each followed by a system header or PES packets of 16-bit
// length (and maybe zeros), up to the end code. A DVD navigation pack holds a system header
// and then private stream 2 (00 00 01 BF).
Units PackHeaders(const std::string& d)
{
    Units units;
    size_t p = 0;
    while (p + 6 <= d.size()) {
        if (d.compare(p, 3, std::string("\0\0\1", 3)) != 0) {
            // mplex fills a Video CD sector's last bytes with zeros.
            const size_t pack = d.find(std::string("\0\0\1\xBA", 4), p);
            if (pack == std::string::npos || d.find_first_not_of('\0', p) < pack) {
                ADD_FAILURE() << "no start code at " << p;
                break;
            }
            p = pack;
        }
        const auto code = static_cast<uint8_t>(d[p + 3]);
        if (code == 0xB9)
            break;
        if (code != 0xBA) {
            p += 6 + BigEndian16(d, p + 4);
            continue;
        }
        const bool mpeg2 = (static_cast<uint8_t>(d[p + 4]) & 0xC0) == 0x40;
        const size_t length = mpeg2 ? 14 + (static_cast<uint8_t>(d[p + 13]) & 7) : 12;
        if (p % SectorSize == 0) {
            const size_t next = p + length;
            const bool navigation = mpeg2 && next + 6 <= d.size() &&
                d.compare(next, 4, std::string("\0\0\1\xBB", 4)) == 0 &&
                d.compare(std::min(d.size(), next + 6 + BigEndian16(d, next + 4)), 4, std::string("\0\0\1\xBF", 4)) == 0;
            units[p] = navigation ? "DVD Video Object" : mpeg2 ? "MPEG-2 Program Stream" : "MPEG-1 System Stream";
        }
        p += length;
    }
    return units;
}

// Transport stream: a packet every `packet` bytes after `prefix` bytes of
// time stamp, each beginning with the sync byte.
Units Packets(const std::string& d, size_t packet, size_t prefix, const std::string& title)
{
    Units units;
    for (size_t p = 0; p + packet <= d.size(); p += packet) {
        if (d[p + prefix] != '\x47') {
            ADD_FAILURE() << "no sync byte at " << p + prefix;
            break;
        }
        if (p % SectorSize == 0)
            units[p] = title;
    }
    return units;
}

bool MediaChunkId(const std::string& d, size_t at)
{
    const std::string id = d.substr(at, 4), kind = id.substr(2);
    return id[0] == '0' && id[1] >= '0' && id[1] <= '9' && (kind == "dc" || kind == "db" || kind == "wb");
}

// AVI: the RIFF tree down to the chunks of the `movi` lists. A media chunk
// (stream number and dc, db or wb) under 16 MiB is a unit. So is an entry of
// the `idx1` index: it names a chunk by the same four characters, and its
// flags (00000010 or 0) read like such a size; inside a file that is still
// followed chunk by chunk, the walker steps over the index whole.
void RiffChunks(const std::string& d, size_t begin, size_t end, bool movi, Units& units)
{
    for (size_t p = begin; p + 8 <= end;) {
        const std::string id = d.substr(p, 4);
        const uint32_t size = LittleEndian32(d, p + 4);
        const size_t next = std::min<size_t>(end, p + 8 + size + (size & 1));
        if (id == "RIFF" || id == "LIST") {
            RiffChunks(d, p + 12, next, movi || d.compare(p + 8, 4, "movi") == 0, units);
        } else if (id == "idx1") {
            for (size_t e = p + 8; e + 16 <= next; e += 16)
                if (e % SectorSize == 0 && MediaChunkId(d, e) && d[e + 7] == '\0')
                    units[e] = "AVI";
        } else if (movi && p % SectorSize == 0 && MediaChunkId(d, p) && size < (1u << 24)) {
            units[p] = "AVI";
        }
        p = next;
    }
}

Units UnitsOf(Syntax syntax, const std::string& d)
{
    switch (syntax) {
    case Syntax::ProgramStream:
        return PackHeaders(d);
    case Syntax::Transport188:
        return Packets(d, 188, 0, "MPEG Transport Stream");
    case Syntax::Transport192:
        return Packets(d, 192, 4, "AVCHD Video");
    case Syntax::Avi: {
        Units units;
        RiffChunks(d, 0, d.size(), false, units);
        return units;
    }
    }
    return {};
}

TEST_F(RealRecordings, SecondLookFindsEveryUnitOnASectorBoundaryAndNothingElse)
{
    const TDetector second = SecondLook();
    for (const Recording* p : Select([](const Recording& r) { return SecondLookOf(r) != nullptr; })) {
        const Recording& r = *p;
        const SecondLookCase& c = *SecondLookOf(r);
        SCOPED_TRACE(std::string(r.file) + " by " + r.producer);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize) << "the file was not made: " << r.command;
        const Units units = UnitsOf(c.syntax, data);
        // A stream found by the second look at all is found at its first unit.
        if (c.syntax != Syntax::Avi) {
            ASSERT_TRUE(units.count(0));
        }
        size_t inside = 0;
        // Whole sectors only: a transport packet's neighbours lie beyond the end of a shorter one.
        for (size_t pos = 0; pos + SectorSize <= data.size(); pos += SectorSize) {
            const auto unit = units.find(pos);
            const std::string expected = unit == units.end() ? "" : unit->second;
            EXPECT_EQ(Title(second.Detect(reinterpret_cast<const uint8_t*>(data.data() + pos), SectorSize)), expected)
                << "at offset " << pos;
            inside += pos > 0 && !expected.empty() ? 1 : 0;
        }
        EXPECT_GE(inside, c.inside);
    }
}

// The second look searches only stretches that no file claimed; there, the
// media data of a recording of another format must not be taken for one of
// these streams.
TEST_F(RealRecordings, SecondLookFindsNothingInFilesOfOtherFormats)
{
    const TDetector second = SecondLook();
    for (const Recording* p : Select([](const Recording& r) { return SecondLookOf(r) == nullptr; })) {
        const Recording& r = *p;
        SCOPED_TRACE(std::string(r.file) + " by " + r.producer);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize) << "the file was not made: " << r.command;
        for (size_t pos = 0; pos < data.size(); pos += SectorSize) {
            const auto size = static_cast<uint32_t>(std::min<size_t>(SectorSize, data.size() - pos));
            EXPECT_EQ(Title(second.Detect(reinterpret_cast<const uint8_t*>(data.data() + pos), size)), "")
                << "at offset " << pos;
        }
    }
}

} // namespace
