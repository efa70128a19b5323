// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RegFile.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

// The .reg text: "Windows Registry Editor Version 5.00", then key sections
// "[HKEY_...\Path]" each followed by its values, "name"=data or @=data for
// the default value, where data is "text", dword:8 hex digits, hex:bytes or
// hex(type):bytes; a key line "[-Path]" deletes a key and its subkeys, a value
// "name"=- deletes the value. Reading is lenient: lines that do not parse are
// skipped, a file exported by Windows (UTF-16 with a byte-order mark, hex
// lines continued with "\") is understood.

namespace {

// --- text conversions -------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16LeToUtf8(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t lo = static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (u >= 0xDC80 && u <= 0xDCFF)
            out.push_back(static_cast<char>(u - 0xDC00)); // a byte Utf8ToUtf16Le could not encode
        else
            AppendUtf8(out, u);
    }
    return out;
}

// Valid UTF-8 sequences become their code points; any other byte (a stray
// continuation byte, a truncated, overlong or surrogate sequence, a code past
// U+10FFFF) becomes the lone surrogate U+DC00 + byte, which Utf16LeToUtf8
// turns back into that byte: no text is refused and every text reads back
// exactly as it was written.
std::string Utf8ToUtf16Le(const std::string& s)
{
    std::string out;
    auto put = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && len > 1 && (cp < Least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)))
            ok = false;
        if (!ok) {
            cp = b < 0x80 ? b : 0xDC00 + b;
            len = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

bool IsTextType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// --- parsing ----------------------------------------------------------------

std::string TrimBlanks(std::string_view s)
{
    return std::string(Trim(s, BlanksSpaceTab));
}

// Reads a quoted text starting at s[i] == '"'; i ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out)
{
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < s.size()) {
        const char c = s[i++];
        if (c == '"')
            return true;
        if (c == '\\' && i < s.size() && (s[i] == '\\' || s[i] == '"'))
            out.push_back(s[i++]);
        else
            out.push_back(c);
    }
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = ToLowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& s, std::string& out)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        if (i >= s.size())
            break;
        const int hi = HexDigit(s[i]);
        const int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0)
            return false;
        if (lo < 0) {
            out.push_back(static_cast<char>(hi));
            ++i;
        } else {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return true;
}

// One value line of the current key; false when it does not parse.
// `erase` is set for a deletion ("name"=-).
bool ParseValueLine(const std::string& line, TRegValue& v, bool& erase)
{
    erase = false;
    size_t i = 0;
    if (line[0] == '@') {
        v.Name.clear();
        i = 1;
    } else if (!ParseQuoted(line, i, v.Name)) {
        return false;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return false;
    const std::string data = TrimBlanks(line.substr(i + 1));
    if (data == "-") {
        erase = true;
        return true;
    }
    if (!data.empty() && data[0] == '"') {
        size_t j = 0;
        std::string text;
        if (!ParseQuoted(data, j, text))
            return false;
        v.Type = REG_SZ;
        v.Data = text + '\0';
        return true;
    }
    if (data.compare(0, 6, "dword:") == 0) {
        const std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.Type = REG_DWORD;
        v.Data.assign({static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)});
        return true;
    }
    std::string bytes;
    if (data.compare(0, 4, "hex:") == 0) {
        v.Type = REG_BINARY;
        bytes = data.substr(4);
    } else if (data.compare(0, 4, "hex(") == 0) {
        const size_t close = data.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        uint32_t type = 0;
        for (size_t k = 4; k < close; ++k) {
            const int d = HexDigit(data[k]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.Type = type;
        bytes = data.substr(close + 2);
    } else {
        return false;
    }
    if (!ParseHexBytes(bytes, v.Data))
        return false;
    if (IsTextType(v.Type) && v.Data.size() % 2 == 0)
        v.Data = Utf16LeToUtf8(v.Data);
    return true;
}

// --- writing ----------------------------------------------------------------

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

bool PrintableText(const std::string& s)
{
    for (char c : s)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}



// A physical line (trimmed) that ends in "\\" continues on the next one
// (long hex data); a key line never does.
bool ContinuesOnNextLine(const std::string& trimmed)
{
    return !trimmed.empty() && trimmed.back() == '\\' && trimmed[0] != '[';
}

// One logical line: its text with continuations joined and blanks trimmed,
// and where it lies in the body, line breaks included.
struct LogicalLine {
    size_t begin = 0, end = 0;
    std::string text;
};

// Lines end at "\r\n", "\n" or "\r".
std::vector<LogicalLine> SplitLogicalLines(const std::string& text)
{
    std::vector<LogicalLine> lines;
    LogicalLine logical;
    bool open = false;
    for (const TTextLine& line : SplitLineSpans(text)) {
        std::string trimmed = TrimBlanks(line.Text);
        const bool more = ContinuesOnNextLine(trimmed);
        if (more)
            trimmed.pop_back();
        if (!open) {
            logical = {line.Begin, line.End, trimmed};
        } else {
            logical.text += logical.text.empty() ? trimmed : TrimBlanks(trimmed);
            logical.end = line.End;
        }
        open = more;
        if (!open)
            lines.push_back(std::move(logical));
    }
    if (open)
        lines.push_back(std::move(logical)); // continued past the end of the text
    return lines;
}

// A key as the lines read so far leave it, with the line of its last section
// header and the line that set each of its values.
struct KeyState {
    TRegKey key;
    size_t header = 0;
    std::vector<size_t> valueLines; // parallel to key.Values
};

// The keys as the lines leave them, in the order they first appear. Keys are
// found by their folded path in an ordered index (a deleted key takes every
// key below it, which lie next to it in that order) and values by their
// folded name, so that a file is read in time proportional to its length
// times the logarithm of its key count, however many keys and values it has.
// A deleted key or value only leaves a gap, closed once at the end.
std::vector<KeyState> Replay(const std::vector<LogicalLine>& lines)
{
    static constexpr size_t None = static_cast<size_t>(-1);
    struct Slot {
        KeyState state;
        bool live = true;
        std::vector<char> valueLive; // parallel to state.key.Values
        // Folded name -> index of a live value; made once the key has many
        // values (a few are found faster by looking at each).
        std::unique_ptr<std::unordered_map<std::string, size_t>> valueAt;

        size_t Find(const std::string& name) const
        {
            if (valueAt) {
                const auto it = valueAt->find(ToLower(name));
                return it == valueAt->end() ? None : it->second;
            }
            const std::vector<TRegValue>& values = state.key.Values;
            for (size_t i = 0; i < values.size(); ++i)
                if (valueLive[i] && SameTextIgnoringCase(values[i].Name, name))
                    return i;
            return None;
        }
        void Erase(size_t at)
        {
            valueLive[at] = 0;
            if (valueAt)
                valueAt->erase(ToLower(state.key.Values[at].Name));
        }
        void Add(TRegValue v, size_t line)
        {
            constexpr size_t Indexed = 16;
            std::vector<TRegValue>& values = state.key.Values;
            if (!valueAt && values.size() >= Indexed) {
                valueAt = std::make_unique<std::unordered_map<std::string, size_t>>();
                for (size_t i = 0; i < values.size(); ++i)
                    if (valueLive[i])
                        valueAt->insert_or_assign(ToLower(values[i].Name), i);
            }
            if (valueAt)
                valueAt->insert_or_assign(ToLower(v.Name), values.size());
            values.push_back(std::move(v));
            state.valueLines.push_back(line);
            valueLive.push_back(1);
        }
    };
    std::vector<Slot> slots;
    slots.reserve(static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const LogicalLine& l) {
        return !l.text.empty() && l.text[0] == '[';
    })));
    std::map<std::string, size_t> keyAt; // folded path -> index of a live slot
    size_t current = None;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index].text;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            current = None;
            const size_t close = line.rfind(']');
            if (close == std::string::npos)
                continue;
            const bool erase = line.size() > 1 && line[1] == '-';
            std::string path = line.substr(erase ? 2 : 1, close - (erase ? 2 : 1));
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            if (path.empty() || std::any_of(path.begin(), path.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; }))
                continue;
            const std::string folded = ToLower(path);
            if (erase) {
                // The key itself, then every key whose path starts with it and a separator.
                const std::string prefix = folded + "\\";
                if (const auto it = keyAt.find(folded); it != keyAt.end()) {
                    slots[it->second].live = false;
                    keyAt.erase(it);
                }
                auto it = keyAt.lower_bound(prefix);
                while (it != keyAt.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
                    slots[it->second].live = false;
                    it = keyAt.erase(it);
                }
                continue;
            }
            const auto [it, added] = keyAt.try_emplace(folded, slots.size());
            if (added) {
                slots.emplace_back();
                slots.back().state.key.Path = std::move(path);
            }
            current = it->second;
            slots[current].state.header = index;
            continue;
        }
        if (current == None || (line[0] != '"' && line[0] != '@'))
            continue;
        TRegValue v;
        bool erase = false;
        if (!ParseValueLine(line, v, erase))
            continue;
        Slot& slot = slots[current];
        const size_t found = slot.Find(v.Name);
        if (erase) {
            if (found != None)
                slot.Erase(found);
        } else if (found != None) {
            slot.state.key.Values[found] = std::move(v);
            slot.state.valueLines[found] = index;
        } else {
            slot.Add(std::move(v), index);
        }
    }

    std::vector<KeyState> keys;
    keys.reserve(keyAt.size());
    for (Slot& slot : slots) {
        if (!slot.live)
            continue;
        KeyState& state = slot.state;
        size_t kept = 0;
        for (size_t i = 0; i < state.key.Values.size(); ++i) {
            if (!slot.valueLive[i])
                continue;
            if (kept != i) {
                state.key.Values[kept] = std::move(state.key.Values[i]);
                state.valueLines[kept] = state.valueLines[i];
            }
            ++kept;
        }
        state.key.Values.resize(kept);
        state.valueLines.resize(kept);
        keys.push_back(std::move(state));
    }
    return keys;
}

} // namespace

TRegKey* TRegHive::FindKey(const std::string& path)
{
    for (TRegKey& k : Keys)
        if (SameTextIgnoringCase(k.Path, path))
            return &k;
    return nullptr;
}

const TRegKey* TRegHive::FindKey(const std::string& path) const
{
    return const_cast<TRegHive*>(this)->FindKey(path);
}

bool TRegHive::KeyExists(const std::string& path) const
{
    if (FindKey(path))
        return true;
    const std::string prefix = path + "\\";
    for (const TRegKey& k : Keys)
        if (k.Path.size() > prefix.size() && SameTextIgnoringCase(std::string_view(k.Path).substr(0, prefix.size()), prefix))
            return true;
    return false;
}

TRegValue* TRegKey::FindValue(const std::string& name)
{
    for (TRegValue& v : Values)
        if (SameTextIgnoringCase(v.Name, name))
            return &v;
    return nullptr;
}

const TRegValue* TRegKey::FindValue(const std::string& name) const
{
    return const_cast<TRegKey*>(this)->FindValue(name);
}

TRegHive ParseRegFile(std::string text)
{
    return TRegDocument(text).Hive();
}

TRegDocument::TRegDocument(const std::string& text)
{
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
        encoding_ = Encoding::Utf16;
        body_ = Utf16LeToUtf8(text.substr(2));
    } else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding_ = Encoding::Utf8Bom;
        body_ = text.substr(3);
    } else {
        body_ = text;
    }
    Reparse();
}

std::string TRegDocument::Text() const
{
    switch (encoding_) {
    case Encoding::Utf16: return "\xFF\xFE" + Utf8ToUtf16Le(body_);
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + body_;
    default: return body_;
    }
}

void TRegDocument::Reparse()
{
    hive_ = {};
    for (KeyState& state : Replay(SplitLogicalLines(body_)))
        hive_.Keys.push_back(std::move(state.key));
}

std::string TRegDocument::LineBreak() const
{
    const size_t eol = body_.find_first_of("\r\n");
    if (eol == std::string::npos || body_[eol] == '\n')
        return "\n";
    return body_.compare(eol, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

void TRegDocument::OpenEnd()
{
    const std::string eol = LineBreak();
    if (!body_.empty() && body_.back() != '\n' && body_.back() != '\r')
        body_ += eol;
    // The last line, without its line break.
    size_t end = body_.size();
    if (end > 0 && body_[end - 1] == '\n')
        --end;
    if (end > 0 && body_[end - 1] == '\r')
        --end;
    const size_t begin = body_.find_last_of("\r\n", end == 0 ? std::string::npos : end - 1);
    const size_t from = (begin == std::string::npos || end == 0) ? 0 : begin + 1;
    if (ContinuesOnNextLine(TrimBlanks(body_.substr(from, end - from))))
        body_ += eol; // an empty line ends the continued line before what is added
}

bool TRegDocument::AddKey(const std::string& path)
{
    if (hive_.KeyExists(path))
        return false;
    AppendKey(path, {});
    Reparse();
    return true;
}

void TRegDocument::AppendKey(const std::string& path, const std::string& valueLines)
{
    const std::string eol = LineBreak();
    OpenEnd();
    if (body_.empty())
        body_ = "Windows Registry Editor Version 5.00" + eol;
    body_ += eol + "[" + path + "]" + eol + valueLines;
}

bool TRegDocument::SetValue(const std::string& keyPath, const TRegValue& value)
{
    const std::string eol = LineBreak();
    const std::vector<LogicalLine> lines = SplitLogicalLines(body_);
    const std::vector<KeyState> states = Replay(lines);
    const KeyState* state = nullptr;
    for (const KeyState& s : states)
        if (SameTextIgnoringCase(s.key.Path, keyPath))
            state = &s;
    if (!state) {
        AppendKey(keyPath, FormatRegValueLine(value) + eol);
        Reparse();
        return true;
    }
    for (size_t i = 0; i < state->key.Values.size(); ++i) {
        const TRegValue& old = state->key.Values[i];
        if (!SameTextIgnoringCase(old.Name, value.Name))
            continue;
        if (old.Type == value.Type && old.Data == value.Data)
            return false;
        // The line that set the value is replaced; its line break stays.
        const LogicalLine& line = lines[state->valueLines[i]];
        size_t textEnd = line.end;
        while (textEnd > line.begin && (body_[textEnd - 1] == '\n' || body_[textEnd - 1] == '\r'))
            --textEnd;
        // The value keeps the name as the file spells it.
        std::string replacement = FormatRegValueLine({old.Name, value.Type, value.Data});
        replacement += body_.substr(textEnd, line.end - textEnd);
        body_.replace(line.begin, line.end - line.begin, replacement);
        Reparse();
        return true;
    }
    // A new value goes after the last line of the key's last section that is
    // not blank (so blank lines before the next section stay there).
    size_t after = state->header;
    for (size_t i = state->header + 1; i < lines.size() && (lines[i].text.empty() || lines[i].text[0] != '['); ++i)
        if (!lines[i].text.empty())
            after = i;
    const size_t at = lines[after].end;
    if (at >= body_.size()) {
        OpenEnd();
        body_ += FormatRegValueLine(value) + eol;
    } else {
        body_.insert(at, FormatRegValueLine(value) + eol);
    }
    Reparse();
    return true;
}

std::string FormatRegValueLine(const TRegValue& v)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.append(v.Name.empty() ? "@" : Quote(v.Name)).append("=");
    if (v.Type == REG_SZ && !v.Data.empty() && v.Data.back() == '\0' &&
        PrintableText(v.Data.substr(0, v.Data.size() - 1))) {
        out.append(Quote(v.Data.substr(0, v.Data.size() - 1)));
    } else if (v.Type == REG_DWORD && v.Data.size() == 4) {
        uint32_t n = 0;
        for (int b = 3; b >= 0; --b)
            n = (n << 8) | static_cast<uint8_t>(v.Data[static_cast<size_t>(b)]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out.append(buf);
    } else {
        char buf[24];
        if (v.Type == REG_BINARY)
            std::snprintf(buf, sizeof buf, "hex:");
        else
            std::snprintf(buf, sizeof buf, "hex(%x):", v.Type);
        out.append(buf);
        const std::string bytes = IsTextType(v.Type) ? Utf8ToUtf16Le(v.Data) : v.Data;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i)
                out.push_back(',');
            out.push_back(hex[static_cast<uint8_t>(bytes[i]) >> 4]);
            out.push_back(hex[static_cast<uint8_t>(bytes[i]) & 15]);
        }
    }
return out;
}

std::string FormatRegFile(const TRegHive& hive)
{
    std::string out = "Windows Registry Editor Version 5.00\n";
    for (const TRegKey& k : hive.Keys) {
        out.append("\n[").append(k.Path).append("]\n");
        for (const TRegValue& v : k.Values)
            out.append(FormatRegValueLine(v)).push_back('\n');
    }
    return out;
}
