// SPDX-License-Identifier: GPL-3.0-or-later
// Any text parses as a .reg file without harm; the keys and values it gives
// are written and parsed back unchanged; and setting a value in the kept
// document changes that value and nothing else that the file holds.
#include <cstdint>
#include <string>

#include "platform/RegFile.h"
#include "platform/Text.h"

namespace {

// What the hive holds once `value` is set in key `path`.
void Apply(TRegHive& hive, const std::string& path, const TRegValue& value)
{
    TRegKey* key = hive.FindKey(path);
    if (!key) {
        hive.Keys.push_back({path, {}});
        key = &hive.Keys.back();
    }
    if (TRegValue* old = key->FindValue(value.Name)) {
        old->Type = value.Type;
        old->Data = value.Data;
    } else {
        key->Values.push_back(value);
    }
}

void SetAndCheck(TRegDocument& doc, const std::string& path, const TRegValue& value)
{
    TRegHive expected = doc.Hive();
    Apply(expected, path, value);
    doc.SetValue(path, value);
    if (ParseRegFile(doc.Text()).Keys != expected.Keys || doc.Hive().Keys != expected.Keys)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TRegHive hive = ParseRegFile(text);
    const TRegHive again = ParseRegFile(FormatRegFile(hive));
    if (again.Keys != hive.Keys)
        __builtin_trap();

    TRegDocument doc(text);
    if (doc.Text() != text && ParseRegFile(doc.Text()).Keys != hive.Keys)
        __builtin_trap();
    // A value of a key the file has (changed in place or added to it), then
    // one of a key it may not have.
    if (!hive.Keys.empty()) {
        const TRegKey& first = hive.Keys.front();
        const std::string name = first.Values.empty() ? "new" : ToUpper(first.Values.front().Name);
        SetAndCheck(doc, first.Path, {name, REG_DWORD, std::string("\x01\x02\x03\x04", 4)});
    }
    SetAndCheck(doc, "HKEY_CURRENT_USER\\Software\\Fuzz", {"", REG_SZ, std::string("v\t\xFF") + '\0'});
    return 0;
}
