// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaTools.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "support/TempDir.h"

std::string RunCommand(const std::string& command, int* status)
{
    std::string out;
    // Only the command's standard output is captured; its standard error goes wherever the command
    // itself sends it.
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool ToolPresent(const std::string& tool)
{
    int status = 0;
    // The shell's command -v exits with 0 only when it finds the tool.
    RunCommand("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Empty lines are dropped.
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace

std::vector<TPacketAt> VideoPackets(const std::string& path)
{
    std::vector<TPacketAt> packets;
    for (const std::string& line : Lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                                    "packet=pos,size -of csv=p=0 " + Quoted(path)))) {
        unsigned long long size = 0, pos = 0;
        // Each line is read as size first, then position, and stored as {pos, size}. A line that
        // does not give two numbers is skipped.
        if (std::sscanf(line.c_str(), "%llu,%llu", &size, &pos) == 2)
            packets.push_back({pos, size});
    }
    return packets;
}

std::vector<std::string> VideoTimes(const std::string& path)
{
    return Lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 " +
                            Quoted(path)));
}

std::vector<std::string> DecodedPictures(const std::string& path)
{
    std::vector<std::string> hashes;
    for (const std::string& line :
         Lines(RunCommand("ffmpeg -nostdin -v quiet -i " + Quoted(path) + " -map 0:v:0 -f framemd5 - 2>/dev/null"))) {
        // Lines starting with '#' are framemd5's header.
        if (line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, hash: the picture and when it is shown.
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, ','))
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() == 6)
            hashes.push_back(fields[2] + " " + fields[5]);
    }
    return hashes;
}

std::string DecodedAudio(const std::string& path)
{
    return RunCommand("ffmpeg -nostdin -v quiet -i " + Quoted(path) + " -map 0:a:0 -ac 1 -f s16le - 2>/dev/null");
}

bool ProbeOpens(const std::string& path)
{
    int status = 0;
    const std::string out = RunCommand(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Quoted(path) + " 2>/dev/null", &status);
    // True only when ffprobe exits with 0 and reports at least one video stream.
    return status == 0 && out.find("video") != std::string::npos;
}

size_t PicturesWhollyIn(const std::string& original, const std::string& cut)
{
    const std::string a = ReadFileText(original);
    const std::string b = ReadFileText(cut);
    size_t found = 0, at = 0;
    for (const TPacketAt& p : VideoPackets(original)) {
        // Packets that reach past the end of the original file, and empty packets, are not
        // counted.
        if (p.Pos + p.Size > a.size() || p.Size == 0)
            continue;
        // A Matroska packet's position is that of its block, whose header
        // holds the time from the cluster's: a live recorder's clock may put
        // it a millisecond off the uncut take's. The header's bytes (at most
        // 16) are left out of the comparison.
        const size_t skip = p.Size > 64 ? 16 : 0;
        // The search starts after the previous match, so packets count only when they appear in
        // the cut in their original order. For a 1000-byte packet at 5000, bytes 5016 to 5999 are
        // sought, and the next search starts 984 bytes after where they were found.
        const size_t i = b.find(std::string_view(a).substr(p.Pos + skip, p.Size - skip), at);
        if (i == std::string::npos)
            continue;
        ++found;
        at = i + p.Size - skip;
    }
    return found;
}

uint64_t TopBoxOffset(const std::string& path, const char* type)
{
    const std::string d = ReadFileText(path);
    uint64_t at = 0;
    // Walks the top-level ISO boxes: each one starts with a 32-bit big-endian size and a 4-byte
    // type.
    while (at + 8 <= d.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(d.data() + at);
        uint64_t size = uint64_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // A size of 1 means the real size is the 64-bit value at bytes 8 to 15.
        if (size == 1 && at + 16 <= d.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | p[i];
        }
        if (std::memcmp(p + 4, type, 4) == 0)
            return at;
        // A size below 8 (0 included) ends the walk with 0, the same result as when the type is
        // not found.
        if (size < 8)
            return 0;
        at += size;
    }
    return 0;
}
