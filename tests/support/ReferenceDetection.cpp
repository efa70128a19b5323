// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ReferenceDetection.h"

#include "catalogue/DataStorage.h"
#include "catalogue/ScriptSyntax.h"

// Checks searchable formats in catalogue order. A line matches only when every one of its tests
// holds, and the first matching line gives that format's prefix and extension. A test such as
// "0=#$54" names an offset before '=' and a value after '#'.
bool ReferenceDetect(const uint8_t* sector, uint32_t size, std::string& prefix, std::string& extension)
{
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* f = DataStorage->Formats[i];
        if (!f->Search)
            continue;
        for (int32_t line = 0; line < f->LineCount; ++line) {
            const auto tests = f->GetLineTests(line);
            for (size_t t = 0; t < tests.size(); ++t) {
                const std::string& test = tests[t];
                const auto eq = test.find('=');
                // A test without '=', or without '#' after it, is passed over. When such a test is
                // a line's last, that line can never match.
                if (eq == std::string::npos)
                    continue;
                int32_t offset = 0;
                // A number that fails to parse ends the whole detection with false.
                if (!TryParseScriptNumber(TrimControl(std::string_view(test).substr(0, eq)), offset))
                    return false;
                const auto hash = test.find('#', eq + 1);
                if (hash == std::string::npos)
                    continue;
                int32_t value = 0;
                if (!TryParseScriptNumber(TrimControl(std::string_view(test).substr(hash + 1)), value))
                    return false;
                // The value is compared as a byte, so only its low 8 bits count. An out-of-range
                // offset or a mismatch abandons this line and moves to the next.
                if (offset < 0 || static_cast<uint32_t>(offset) >= size ||
                    sector[offset] != static_cast<uint8_t>(value))
                    break;
                if (t + 1 == tests.size()) {
                    prefix = f->FilePrefix;
                    extension = f->FileExtension;
                    return true;
                }
            }
        }
    }
    return false;
}
