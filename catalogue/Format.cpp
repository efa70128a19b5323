// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/Format.h"

#include "catalogue/ScriptSyntax.h"

int32_t TFormat::GetLineCount() const
{
    return static_cast<int32_t>(ScriptLines().size());
}

std::vector<std::string_view> TFormat::ScriptLines() const
{
    return SplitLines(TrimControl(ScanBytes));
}

std::vector<std::string_view> TFormat::SplitScript(const std::string& Script)
{
    return SplitLines(TrimControl(Script));
}

std::vector<std::string_view> TFormat::SplitLineTests(std::string_view line)
{
    // A comma ends a test the way a line break ends a line: a comma at the very
    // end starts no further test, two in a row enclose an empty one.
    std::vector<std::string_view> tests;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ',') {
            tests.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < line.size())
        tests.push_back(line.substr(start));
    return tests;
}

std::vector<std::string> TFormat::GetLineTests(int32_t Index) const
{
    const auto lines = ScriptLines();
    if (Index < 0 || static_cast<size_t>(Index) >= lines.size())
        return {};
    const auto tests = SplitLineTests(lines[static_cast<size_t>(Index)]);
    return {tests.begin(), tests.end()};
}

void TFormat::Prepare()
{
    LineCount = GetLineCount();
    Prepared = true;
}
