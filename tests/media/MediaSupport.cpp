// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaSupport.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "RecordingCache.h"
#include "support/TempDir.h"

namespace {

// Name is the recording's file name; Line is the command that makes it, with {out} where the
// output path goes.
struct Command {
    const char* Name;
    const char* Line;
};
const Command Commands[] = {
    {"whole.mp4", "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 "
                  "-g 25 -pix_fmt yuv420p {out}"},
    {"sound.mp4", "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                  "-i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac {out}"},
    {"gst.mov", "gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=15/1 ! "
                "jpegenc ! qtmux ! filesink location={out}"},
    {"photo.jpg", "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=640x480 -frames:v 1 {out}"},
    {"photo.png", "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=200x400 -frames:v 1 {out}"},
    {"photo.tif", "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48 -frames:v 1 {out}"},
};

// Built once, on the first call, as a function-local static, from one "name:command" line per
// entry of Commands.
const TRecordingCache& Cache()
{
    static const TRecordingCache cache([] {
        std::vector<std::string> lines;
        for (const Command& c : Commands)
            lines.push_back(std::string(c.Name) + ":" + c.Line);
        return lines;
    }());
    return cache;
}

// A file that cannot be opened yields an empty string.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// An unknown name returns an empty path without building the cache.
std::string Recording(const std::string& name)
{
    for (const Command& c : Commands)
        if (name == c.Name)
            return Cache().Make(name, c.Line);
    return {};
}

std::pair<int, int> PngSize(const std::string& path)
{
    const std::string b = Bytes(path);
    // 24 bytes is the least that holds the signature, the chunk length, "IHDR" and the big-endian
    // width at 16 and height at 20.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&b](size_t at) {
        return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
               (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

bool OverwriteMediaData(const std::string& source, const std::string& target, double from, double to)
{
    std::string b = Bytes(source);
    const size_t mdat = b.find("mdat");
    if (b.empty() || mdat == std::string::npos || mdat < 4)
        return false;
    // The box size is the big-endian number in the four bytes before "mdat", which is why a match
    // before offset 4 is refused.
    const size_t size = (static_cast<unsigned char>(b[mdat - 4]) << 24) | (static_cast<unsigned char>(b[mdat - 3]) << 16) |
                        (static_cast<unsigned char>(b[mdat - 2]) << 8) | static_cast<unsigned char>(b[mdat - 1]);
    // The size counts the 8-byte box header, so the payload starts just after "mdat".
    const size_t start = mdat + 4, length = size - 8;
    const std::string junk = RandomBytes(length, 7);
    // Fractions are truncated to payload offsets: with 1000 payload bytes, from 0.25 and to 0.5
    // overwrite payload bytes 250 to 499.
    for (size_t i = static_cast<size_t>(length * from); i < static_cast<size_t>(length * to); ++i)
        b[start + i] = junk[i];
    return WriteFileText(target, b);
}
