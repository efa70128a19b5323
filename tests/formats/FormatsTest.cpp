// The delivered catalogue: every entry is well formed, and its signatures
// find real recordings made by ffmpeg where they start, and nowhere inside.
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

// ---------------------------------------------------------------------------
// Real recordings

struct Recording {
    const char* file;
    const char* ffmpegArgs; // everything between the inputs and the output name
    const char* title;      // format that must find the file's start
    const char* extension;
    bool recursInside;      // a start-only signature cannot tell the start from later packets
    bool audio = false;     // inputs: a tone instead of a picture
};

const char* const Picture = "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1";
const char* const Tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";

const std::vector<Recording>& Recordings()
{
    static const std::vector<Recording> r = {
        {"a.avi", "-c:v mpeg4", "AVI", "avi", false},
        {"mjpeg.avi", "-c:v mjpeg", "AVI", "avi", false},
        {"a.mov", "-c:v mpeg4", "QuickTime MOV", "mov", false},
        {"canon.mov", "-c:v mjpeg -brand CAEP", "QuickTime MOV", "mov", false},
        {"a.mp4", "-c:v mpeg4", "MPEG-4 Video", "mp4", false},
        {"frag.mp4", "-c:v mpeg4 -g 5 -movflags frag_keyframe+empty_moov", "MPEG-4 Video", "mp4", false},
        {"sony.mp4", "-c:v mpeg4 -brand XAVC", "MPEG-4 Video", "mp4", false},
        {"other.mp4", "-c:v mpeg4 -brand abcd", "ISO Media (other brand)", "mp4", false},
        {"a.m4v", "-c:v mpeg4 -f ipod", "M4V Video", "m4v", false},
        {"a.3gp", "-c:v mpeg4 -f 3gp", "3GP Video", "3gp", false},
        {"a.3g2", "-c:v mpeg4 -f 3g2", "3G2 Video", "3g2", false},
        {"mpeg1.mpg", "-c:v mpeg1video -f mpeg", "MPEG-1 System Stream", "mpg", false},
        {"mpeg2.mpg", "-c:v mpeg2video -f vob", "MPEG-2 Program Stream", "mpg", false},
        {"dvd.vob", "-c:v mpeg2video -f dvd", "DVD Video Object", "vob", false},
        {"a.ts", "-c:v mpeg2video -f mpegts", "MPEG Transport Stream", "ts", true},
        {"a.mts", "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1", "AVCHD Video", "mts", true},
        {"a.wmv", "-c:v wmv2 -f asf", "Windows Media Video", "wmv", false},
        {"a.flv", "-c:v flv1", "Flash Video", "flv", false},
        {"a.mkv", "-c:v mpeg4", "Matroska Video", "mkv", false},
        {"a.webm", "-c:v libvpx -deadline realtime", "WebM Video", "webm", false},
        {"a.mxf", "-c:v mpeg2video -f mxf", "MXF Video", "mxf", false},
        // A DV frame looks the same wherever it stands: every frame that
        // begins on a sector boundary is found again.
        {"pal.dv", "-c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25 -f dv", "DV Video", "dv", true},
        {"a.jpg", "-frames:v 1", "JPEG JFIF", "jpg", false},
        {"a.png", "-frames:v 1", "PNG", "png", false},
        {"a.tif", "-frames:v 1", "TIFF and TIFF-based RAW", "tif", false},
        {"a.wav", "-c:a pcm_s16le", "WAVE Audio", "wav", false, true},
        {"a.m4a", "-c:a aac -f ipod", "MPEG-4 Audio", "m4a", false, true},
        {"a.flac", "", "FLAC Audio", "flac", false, true},
        {"a.ogg", "-c:a flac", "Ogg Audio", "ogg", false, true},
        {"a.aif", "", "AIFF Audio", "aif", false, true},
    };
    return r;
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

    // Makes the recordings not made yet. One shell runs the ffmpegs two at a
    // time, which halves the wait on a machine with two cores or more. Each
    // test makes only what it reads, since ctest runs every test alone.
    static void Make(const std::vector<const Recording*>& wanted)
    {
        std::string script;
        int n = 0;
        for (const Recording* r : wanted) {
            if (!made_.insert(r->file).second)
                continue;
            script += std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + (r->audio ? Tone : Picture) +
                " " + r->ffmpegArgs + " '" + dir_->File(r->file) + "' &\n";
            if (++n % 2 == 0)
                script += "wait\n";
        }
        if (n == 0)
            return;
        script += "wait\n";
        WriteFileText(dir_->File("make.sh"), script);
        std::system(("sh '" + dir_->File("make.sh") + "'").c_str());
    }

    static std::vector<const Recording*> Select(bool (*keep)(const Recording&))
    {
        std::vector<const Recording*> out;
        for (const Recording& r : Recordings())
            if (keep(r))
                out.push_back(&r);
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
};

TEST_F(RealRecordings, FirstSectorIsFoundAsItsFormat)
{
    PrepareNamedDetection(EveryTitle());
    for (const Recording* p : Select([](const Recording&) { return true; })) {
        const Recording& r = *p;
        SCOPED_TRACE(r.file);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize) << "ffmpeg did not make the file: ffmpeg " << r.ffmpegArgs;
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
        SCOPED_TRACE(r.file);
        const std::string data = Contents(r);
        ASSERT_GE(data.size(), SectorSize);
        for (size_t pos = SectorSize; pos < data.size(); pos += SectorSize) {
            const Detected d = Detect(data, pos);
            EXPECT_EQ(d.title, "") << "start found at offset " << pos;
        }
    }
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
