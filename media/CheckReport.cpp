// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/CheckReport.h"

#include <cstdlib>
#include <string_view>

namespace {

// Doubles the backslash and writes newline, CR and tab as backslash letters, so an escaped value
// never holds a newline. For example, "a<newline>b" becomes the four characters a, \, n, b.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Reverses Escaped: a backslash followed by n, r or t gives that control character, and a
// backslash followed by any other character gives that character, so "\\" gives one backslash. A
// lone backslash at the end is kept as it is.
std::string Unescaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += text[i];
        }
    }
    return out;
}

// The string copy supplies the terminating NUL that a string_view lacks. Text that is not a number
// yields 0.
long long Number(std::string_view text)
{
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

} // namespace

// Writes one key=value line per field, in a fixed order, then "end". TimedOut and Crashed are not
// written.
std::string ReportText(const TDecodeResult& r)
{
    std::string text;
    auto line = [&text](const char* key, const std::string& value) { text += std::string(key) + "=" + value + "\n"; };
    line("opened", r.Opened ? "1" : "0");
    line("kind", MediaKindName(r.Kind));
    line("frames", std::to_string(r.Frames));
    line("decode_errors", std::to_string(r.DecodeErrors));
    line("audio_frames", std::to_string(r.AudioFrames));
    line("audio_errors", std::to_string(r.AudioErrors));
    // Whole microseconds: the text does not depend on the locale.
    line("duration_us", std::to_string(static_cast<long long>(r.Duration * 1e6 + 0.5)));
    line("codec", Escaped(r.Codec));
    line("width", std::to_string(r.Width));
    line("height", std::to_string(r.Height));
    line("error", Escaped(r.Error));
    line("thumbnail", Escaped(r.Thumbnail));
    return text + "end\n";
}

// Reads line by line until "end", which must be a whole line. Lines without '=' and unknown keys
// are skipped, a repeated key is overwritten by its last value, and fields absent from the text
// keep whatever r held before.
bool ParseReport(const std::string& Text, TDecodeResult& r)
{
    bool ended = false;
    std::string_view rest(Text);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos)
            break; // a line cut off by the helper's end
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        if (line == "end") {
            ended = true;
            break;
        }
        // The split is at the first '=', so a value may contain '=': "error=a=b" gives the value
        // "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue; // progress lines
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "opened")
            r.Opened = value == "1";
        else if (key == "kind")
            r.Kind = value == "video" ? TMediaFileKind::Video : value == "photo" ? TMediaFileKind::Photo : TMediaFileKind::Other;
        else if (key == "frames")
            r.Frames = Number(value);
        else if (key == "decode_errors")
            r.DecodeErrors = Number(value);
        else if (key == "audio_frames")
            r.AudioFrames = Number(value);
        else if (key == "audio_errors")
            r.AudioErrors = Number(value);
        else if (key == "duration_us")
            r.Duration = static_cast<double>(Number(value)) / 1e6;
        else if (key == "codec")
            r.Codec = Unescaped(value);
        else if (key == "width")
            r.Width = static_cast<int>(Number(value));
        else if (key == "height")
            r.Height = static_cast<int>(Number(value));
        else if (key == "error")
            r.Error = Unescaped(value);
        else if (key == "thumbnail")
            r.Thumbnail = Unescaped(value);
    }
    return ended;
}

// The line has no '=', so ParseReport skips it.
std::string ProgressText(long long Frames)
{
    return "progress " + std::to_string(Frames) + "\n";
}
