// SPDX-License-Identifier: GPL-3.0-or-later
#include "detection/FileDetection.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>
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


// All searched formats' lines in detection order, reduced to their observable
// effect: skipped tests vanish, and nothing after an Abort is kept since it is
// never reached.
//
// To avoid walking every line for every sector, a few offsets that many
// lines compare are made keys. A line with a compare at a key offset that
// the sector's byte there fails breaks before it can have any effect (every
// compare it keeps comes before its Abort, if any), so it can be left out.
// `keyMasks` holds, per key offset and byte value, the bit set of lines that
// such a byte leaves in play: those that do not compare that offset and those
// whose compares there all accept the byte. The lines in play are the and of
// the sector's key rows; they are then run in order, so the outcome is that
// of running every line.
struct Compiled {
    bool anyMatch = false;
    std::vector<Op> ops;
    std::vector<Line> lines;
    std::vector<TDetectedFormat> formats;
    size_t words = 0;                  // 64-bit words of one line bit set, a multiple of BlockWords
    std::vector<uint32_t> keyOffsets;  // at most MaxKeyOffsets
    std::vector<uint64_t> keyMasks;    // [key offset][byte value][word]
    std::vector<uint64_t> allLines;    // [word]: every line
};

constexpr size_t MaxKeyOffsets = 8;
// Words of the line set handled together; the set is padded with words of
// no line to a multiple of it.
constexpr size_t BlockWords = 4;


// Compiles one line's tests; returns the line's ops and whether it can match.
void CompileLine(const std::vector<std::string_view>& tests, std::vector<Op>& ops, bool& canMatch)
{
    canMatch = false;
    for (const std::string_view test : tests) {
        const TScriptTest parsed = ParseScriptTest(test);
        if (parsed.StopsDetection()) {
            ops.push_back({0, 0, Op::Abort});
            canMatch = false;
            return;
        }
        if (parsed.Skipped()) {
            canMatch = false; // a skipped last test keeps the line from matching
            continue;
        }
        ops.push_back({static_cast<uint32_t>(parsed.Offset), static_cast<uint8_t>(parsed.Value), Op::Compare});
        canMatch = true;
    }
}

void BuildKeys(Compiled& c)
{
    c.words = ((c.lines.size() + 63) / 64 + BlockWords - 1) / BlockWords * BlockWords;
    c.allLines.assign(c.words, 0);
    for (size_t l = 0; l < c.lines.size(); ++l)
        c.allLines[l / 64] |= uint64_t{1} << (l % 64);

    // Key offsets, chosen greedily: each next one is the offset compared by
    // the most lines that no earlier key offset covers, until every line that
    // compares anything is covered. Few keys mean few lookups per sector.
    std::vector<std::set<uint32_t>> offsetsOf(c.lines.size());
    for (size_t l = 0; l < c.lines.size(); ++l)
        for (uint32_t i = 0; i < c.lines[l].opCount; ++i)
            if (const Op& op = c.ops[c.lines[l].firstOp + i]; op.kind == Op::Compare)
                offsetsOf[l].insert(op.offset);
    std::vector<bool> covered(c.lines.size(), false);
    while (c.keyOffsets.size() < MaxKeyOffsets) {
        std::map<uint32_t, size_t> uncoveredLinesPerOffset;
        for (size_t l = 0; l < c.lines.size(); ++l)
            if (!covered[l])
                for (uint32_t offset : offsetsOf[l])
                    ++uncoveredLinesPerOffset[offset];
        if (uncoveredLinesPerOffset.empty())
            break;
        const auto best = std::max_element(uncoveredLinesPerOffset.begin(), uncoveredLinesPerOffset.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        c.keyOffsets.push_back(best->first);
        for (size_t l = 0; l < c.lines.size(); ++l)
            if (offsetsOf[l].count(best->first))
                covered[l] = true;
    }

    c.keyMasks.assign(c.keyOffsets.size() * 256 * c.words, 0);
    for (size_t k = 0; k < c.keyOffsets.size(); ++k)
        for (size_t v = 0; v < 256; ++v)
            std::copy_n(c.allLines.data(), c.words, c.keyMasks.data() + (k * 256 + v) * c.words);
    for (size_t l = 0; l < c.lines.size(); ++l) {
        const Line& line = c.lines[l];
        const uint64_t bit = uint64_t{1} << (l % 64);
        for (uint32_t i = 0; i < line.opCount; ++i) {
            const Op& op = c.ops[line.firstOp + i];
            if (op.kind != Op::Compare)
                continue;
            for (size_t k = 0; k < c.keyOffsets.size(); ++k) {
                if (c.keyOffsets[k] != op.offset)
                    continue;
                for (size_t v = 0; v < 256; ++v)
                    if (v != op.value)
                        c.keyMasks[(k * 256 + v) * c.words + l / 64] &= ~bit;
            }
        }
    }
}

} // namespace

struct TDetector::TCompiled : Compiled {};

TDetector::TDetector() : compiled_(std::make_unique<TCompiled>())
{
    BuildKeys(*compiled_);
}
TDetector::~TDetector() = default;
TDetector::TDetector(TDetector&&) noexcept = default;
TDetector& TDetector::operator=(TDetector&&) noexcept = default;

void TDetector::Prepare(TFormatsList& Formats, TScripts Which)
{
    auto c = std::make_unique<TCompiled>();
    for (int i = 0; i < Formats.Count(); ++i) {
        TFormat* f = Formats[i];
        f->Prepare();
        if (!f->Search)
            continue;
        std::vector<std::string_view> lines;
        int32_t lineCount = f->LineCount;
        std::string structure = f->Structure;
        if (Which == TScripts::SecondChance) {
            lines = TFormat::SplitScript(f->SecondChance);
            lineCount = static_cast<int32_t>(lines.size());
            if (!f->SecondChanceStructure.empty())
                structure = f->SecondChanceStructure;
        } else {
            // The script is split into lines once, not once per line.
            lines = f->ScriptLines();
        }
        if (lines.empty())
            continue;
        const auto formatIndex = static_cast<uint32_t>(c->formats.size());
        c->formats.push_back({f->Title, f->FilePrefix, f->FileExtension, structure});
        for (int32_t l = 0; l < lineCount && static_cast<size_t>(l) < lines.size(); ++l) {
            Line line{static_cast<uint32_t>(c->ops.size()), 0, false, formatIndex};
            CompileLine(TFormat::SplitLineTests(lines[static_cast<size_t>(l)]), c->ops, line.canMatch);
            line.opCount = static_cast<uint32_t>(c->ops.size()) - line.firstOp;
            c->anyMatch = c->anyMatch || line.canMatch;
            c->lines.push_back(line);
        }
    }
    BuildKeys(*c);
    compiled_ = std::move(c);
}

const std::vector<TDetectedFormat>& TDetector::Formats() const
{
    return compiled_->formats;
}

bool TDetector::Empty() const
{
    return !compiled_->anyMatch;
}

namespace {
TDetector& ProgramDetector()
{
    static TDetector detector;
    return detector;
}
} // namespace

const TDetector& PreparedDetector()
{
    return ProgramDetector();
}

void PrepareDetection()
{
    if (DataStorage) {
        DataStorage->Formats.SortByOrder();
        ProgramDetector().Prepare(DataStorage->Formats);
    } else {
        ProgramDetector() = TDetector();
    }
}

bool DetectFileStart(const uint8_t* Sector, uint32_t SectorSize, std::string& Prefix, std::string& Extension)
{
    const TDetectedFormat* format = DetectFileStartFormat(Sector, SectorSize);
    if (!format)
        return false;
    Prefix = format->Prefix;
    Extension = format->Extension;
    return true;
}

const TDetectedFormat* DetectFileStartFormat(const uint8_t* Sector, uint32_t SectorSize)
{
    return ProgramDetector().Detect(Sector, SectorSize);
}

const TDetectedFormat* TDetector::Detect(const uint8_t* Sector, uint32_t SectorSize) const
{
    const Compiled& c = *compiled_;
    // The line set is handled in blocks of BlockWords words: each key byte is
    // read once and its row of masks and-ed in a block at a time, in steps
    // the compiler turns into a few vector instructions.
    for (size_t b = 0; b < c.words; b += BlockWords) {
        uint64_t inPlay[BlockWords];
        std::copy_n(c.allLines.data() + b, BlockWords, inPlay);
        for (size_t k = 0; k < c.keyOffsets.size(); ++k) {
            // A key offset past the sector filters nothing here; the lines
            // that compare it fail when they are run.
            const uint32_t offset = c.keyOffsets[k];
            if (offset >= SectorSize)
                continue;
            const uint64_t* row = c.keyMasks.data() + (k * 256 + Sector[offset]) * c.words + b;
            for (size_t w = 0; w < BlockWords; ++w)
                inPlay[w] &= row[w];
        }
        // Most sectors leave no line in play at all.
        uint64_t any = 0;
        for (size_t w = 0; w < BlockWords; ++w)
            any |= inPlay[w];
        if (any == 0)
            continue;
        for (size_t w = 0; w < BlockWords; ++w) {
            for (uint64_t bits = inPlay[w]; bits != 0; bits &= bits - 1) {
                const Line& line = c.lines[(b + w) * 64 + static_cast<size_t>(std::countr_zero(bits))];
                const Op* op = c.ops.data() + line.firstOp;
                const Op* const end = op + line.opCount;
                for (; op != end; ++op) {
                    if (op->kind == Op::Abort)
                        return nullptr;
                    if (op->offset >= SectorSize || Sector[op->offset] != op->value)
                        break;
                }
                if (op == end && line.canMatch)
                    return &c.formats[line.format];
            }
        }
    }
    return nullptr;
}

bool DetectFileEnd(const uint8_t*, uint32_t, std::string&, std::string&)
{
    return false;
}
