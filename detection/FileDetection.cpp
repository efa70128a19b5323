#include "detection/FileDetection.h"

#include <array>
#include <vector>

#include "catalogue/DataStorage.h"
#include "catalogue/ScriptSyntax.h"

namespace {

// One step of a compiled line. A Compare passes when the sector's byte at
// `offset` equals `value`; reaching an Abort ends the sector's detection with
// "no start" (a number in the script that does not parse).
struct Op {
    enum Kind : uint8_t { Compare, Abort };
    uint32_t offset; // a negative script offset wraps to a huge one and never passes
    uint8_t value;
    Kind kind;
};

struct Line {
    uint32_t firstOp;
    uint32_t opCount;
    bool canMatch;   // false when the line has no tests or its last test is skipped
    uint32_t format; // index into Compiled::formats
};

struct Naming {
    std::string prefix;
    std::string extension;
};

// All searched formats' lines in detection order, reduced to their observable
// effect: skipped tests vanish, and nothing after an Abort is kept since it is
// never reached. `byFirstByte[b]` lists, in order, the lines that can still
// pass or abort when the sector's byte 0 is b: a line that compares byte 0
// before any abort is left out of the lists of every other byte value, since
// for those sectors it fails before it could have any effect.
struct Compiled {
    std::vector<Op> ops;
    std::vector<Line> lines;
    std::vector<Naming> formats;
    std::array<std::vector<uint32_t>, 256> byFirstByte;
    std::vector<uint32_t> all;
};

Compiled g_compiled;

// Compiles one line's tests; returns the line's ops and whether it can match.
void CompileLine(const std::vector<std::string>& tests, std::vector<Op>& ops, bool& canMatch)
{
    canMatch = false;
    for (const std::string& test : tests) {
        const auto eq = test.find('=');
        if (eq == std::string::npos) {
            canMatch = false; // a skipped last test keeps the line from matching
            continue;
        }
        int32_t offset = 0;
        if (!TryParseScriptNumber(TrimControl(std::string_view(test).substr(0, eq)), offset)) {
            ops.push_back({0, 0, Op::Abort});
            canMatch = false;
            return;
        }
        const auto hash = test.find('#', eq + 1);
        if (hash == std::string::npos) {
            canMatch = false;
            continue;
        }
        int32_t value = 0;
        if (!TryParseScriptNumber(TrimControl(std::string_view(test).substr(hash + 1)), value)) {
            ops.push_back({0, 0, Op::Abort});
            canMatch = false;
            return;
        }
        ops.push_back({static_cast<uint32_t>(offset), static_cast<uint8_t>(value), Op::Compare});
        canMatch = true;
    }
}

// -1: the line can pass or abort whatever byte 0 holds; 256: it never passes;
// otherwise the only value of byte 0 for which it can have an effect. An
// Abort is always a line's last op, so every compare seen here precedes it.
int FirstByteKey(const Op* ops, uint32_t count)
{
    int key = -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (ops[i].kind == Op::Compare && ops[i].offset == 0) {
            if (key == -1)
                key = ops[i].value;
            else if (key != ops[i].value)
                return 256;
        }
    }
    return key;
}

} // namespace

void PrepareDetection()
{
    Compiled c;
    if (DataStorage) {
        TFormatsList& formats = DataStorage->Formats;
        formats.SortByOrder();
        for (int i = 0; i < formats.Count(); ++i) {
            TFormat* f = formats[i];
            f->Prepare();
            if (!f->Search)
                continue;
            const auto formatIndex = static_cast<uint32_t>(c.formats.size());
            c.formats.push_back({f->FilePrefix, f->FileExtension});
            for (int32_t l = 0; l < f->LineCount; ++l) {
                Line line{static_cast<uint32_t>(c.ops.size()), 0, false, formatIndex};
                CompileLine(f->GetLineTests(l), c.ops, line.canMatch);
                line.opCount = static_cast<uint32_t>(c.ops.size()) - line.firstOp;
                c.lines.push_back(line);
            }
        }
    }
    for (uint32_t i = 0; i < c.lines.size(); ++i) {
        const Line& line = c.lines[i];
        c.all.push_back(i);
        const int key = FirstByteKey(c.ops.data() + line.firstOp, line.opCount);
        if (key == -1) {
            for (auto& bucket : c.byFirstByte)
                bucket.push_back(i);
        } else if (key < 256) {
            c.byFirstByte[static_cast<size_t>(key)].push_back(i);
        }
    }
    g_compiled = std::move(c);
}

bool DetectFileStart(const uint8_t* Sector, uint32_t SectorSize, std::string& Prefix, std::string& Extension)
{
    const Compiled& c = g_compiled;
    const std::vector<uint32_t>& candidates = SectorSize > 0 ? c.byFirstByte[Sector[0]] : c.all;
    for (const uint32_t index : candidates) {
        const Line& line = c.lines[index];
        const Op* op = c.ops.data() + line.firstOp;
        const Op* const end = op + line.opCount;
        for (; op != end; ++op) {
            if (op->kind == Op::Abort)
                return false;
            if (op->offset >= SectorSize || Sector[op->offset] != op->value)
                break;
        }
        if (op == end && line.canMatch) {
            const Naming& n = c.formats[line.format];
            Prefix = n.prefix;
            Extension = n.extension;
            return true;
        }
    }
    return false;
}

bool DetectFileEnd(const uint8_t*, uint32_t, std::string&, std::string&)
{
    return false;
}
