// SPDX-License-Identifier: GPL-3.0-or-later
#include "detection/ScriptCheck.h"

#include "catalogue/Format.h"
#include "catalogue/ScriptSyntax.h"

namespace {

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Prints the low 8 bits of the value as "$" and two uppercase hex digits: 300 keeps byte 44 and
// gives "$2C", and -1 gives "$FF".
std::string Hex2(int32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<uint8_t>(value);
    return std::string("$") + digits[byte >> 4] + digits[byte & 15];
}

// What is wrong with one test, or empty when it reads and can pass.
// `ends` is set when the test ends the detection of a sector that reaches it.
std::string DescribeTest(std::string_view test, bool last, bool& ends, bool& skipped)
{
    // Both flags are reset first, so the caller gets defined values on every path, including the
    // one for a plain compare.
    ends = false;
    skipped = false;
    const std::string name = "test " + Quoted(test);
    const TScriptTest parsed = ParseScriptTest(test);
    // Added only when the test is the last one in its line.
    const char* const lastSkipped = "; as the last test it keeps the line from matching";
    switch (parsed.Kind) {
    case TScriptTestKind::NoEquals:
        skipped = true;
        if (TrimControl(test).empty())
            return std::string("an empty test is skipped") + (last ? lastSkipped : "");
        return name + " has no \"=\" and is skipped" + (last ? lastSkipped : "");
    case TScriptTestKind::BadOffset:
        // A bad offset or a bad value ends detection for the sector, like the Abort op that
        // detection compiles for such a test.
        ends = true;
        return name + ": the offset " + Quoted(parsed.OffsetText) +
               " is not a number, so every sector that reaches it counts as no file start";
    case TScriptTestKind::NoHash:
        skipped = true;
        return name + " has no \"#\" before its value and is skipped" + (last ? lastSkipped : "");
    case TScriptTestKind::BadValue:
        ends = true;
        return name + ": the value " + Quoted(parsed.ValueText) +
               " is not a number, so every sector that reaches it counts as no file start";
    case TScriptTestKind::Compare:
        break;
    }
    // Range checks run in order and return at the first problem: a test with both a negative
    // offset and a value of 300 reports only the offset.
    const int32_t offset = parsed.Offset;
    const int32_t value = parsed.Value;
    if (offset < 0)
        return name + ": the offset " + std::to_string(offset) + " lies before the sector, so the line never matches";
    if (offset >= CommonSectorSize)
        return name + ": the offset " + std::to_string(offset) + " lies past the end of a " +
               std::to_string(CommonSectorSize) + "-byte sector, so the line matches only on media with larger sectors";
    // The accepted values are -128 to 255. For example, 256 is reported with the tested byte
    // "$00".
    if (value > 255 || value < -128)
        return name + ": only the low 8 bits of " + std::to_string(value) + " count; the byte tested is " + Hex2(value);
    return {};
}

} // namespace

// Splits the script through a TFormat with the script as its ScanBytes, so the lines are the same
// as detection's. Returns one note per line, or a single note when there are no lines.
std::vector<std::string> DescribeScriptLines(std::string_view script)
{
    TFormat format;
    format.ScanBytes = std::string(script);
    const std::vector<std::string_view> scriptLines = format.ScriptLines();
    const auto lines = static_cast<int32_t>(scriptLines.size());
    std::vector<std::string> notes;
    if (lines == 0) {
        notes.push_back("The script has no lines, so this format never matches.");
        return notes;
    }
    for (int32_t l = 0; l < lines; ++l) {
        const std::string head = "Line " + std::to_string(l + 1);
        const std::vector<std::string_view> tests = TFormat::SplitLineTests(scriptLines[static_cast<size_t>(l)]);
        if (tests.empty()) {
            notes.push_back(head + " is empty and never matches.");
            continue;
        }
        std::vector<std::string> problems;
        bool compares = false;
        for (size_t t = 0; t < tests.size(); ++t) {
            bool ends = false, skipped = false;
            const std::string problem = DescribeTest(tests[t], t + 1 == tests.size(), ends, skipped);
            // A test counts as comparing even when it has a range problem. Only skipped tests and
            // ending tests do not count.
            if (!skipped && !ends)
                compares = true;
            if (!problem.empty())
                problems.push_back(problem);
            // Checking stops at the first ending test, because detection never reaches the tests
            // after it.
            if (ends) {
                if (t + 1 < tests.size())
                    problems.push_back("the tests after it are never reached");
                break;
            }
        }
        if (problems.empty()) {
            // The count includes every test in the line, skipped ones among them.
            notes.push_back(head + " reads correctly (" + std::to_string(tests.size()) +
                            (tests.size() == 1 ? " test)." : " tests)."));
            continue;
        }
        std::string note = head + ": ";
        for (size_t p = 0; p < problems.size(); ++p)
            note += (p ? "; " : "") + problems[p];
        // This is added only to lines that already have problems. A line of only skipped tests
        // always has problems, so it always gets this note.
        if (!compares)
            note += "; it tests no byte and never matches";
        notes.push_back(note + ".");
    }
    return notes;
}
