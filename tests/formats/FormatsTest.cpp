// SPDX-License-Identifier: GPL-3.0-or-later
// The delivered catalogue: every entry is well formed, and its signatures
// find real recordings of two producers where they start, and nowhere inside
// (transport streams: only where their walker claims the match).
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
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* f = DataStorage->Formats[i];
        SCOPED_TRACE(f->Title);
        ASSERT_GT(f->GetLineCount(), 0);
        for (int32_t l = 0; l < f->GetLineCount(); ++l) {
            SCOPED_TRACE("line " + std::to_string(l + 1));
            const std::vector<std::string> tests = f->GetLineTests(l);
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
    const char* title;    // format that must find the file's start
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
    ASSERT_EQ(streams.size(), 4u);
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
    // Made with a PAT every 0.1 s, the four one-second streams hold matches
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

} // namespace
