// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>

#include "platform/Text.h"

namespace {

// Help and Version are handled in ParseCliOptions before Apply is reached; Check and NoCheck, and
// Repair and NoRepair, share one case in Apply and differ only in the value they store.
enum class TOptionId { Out, Catalogue, Formats, AllFormats, ListFormats, Sectors, Retries, From, To, NoSecondLook, OriginalNames,
                       Check, NoCheck, ReadInline, Repair, NoRepair, Reference, Quiet, Help, Version };

// A non-null Value means the option takes a value, and its text is spliced into error messages,
// for example "option --sectors needs a whole number of 1 or more".
struct TOptionInfo {
    TOptionId Id;
    const char* Long;
    char Short; // 0: no short form
    const char* Value; // what the value is, for messages; null: a flag
};

constexpr TOptionInfo Options[] = {
    {TOptionId::Out, "out", 'o', "a folder"},
    {TOptionId::Catalogue, "catalogue", 'c', "a file"},
    {TOptionId::Formats, "formats", 'f', "a list of format titles or extensions"},
    {TOptionId::AllFormats, "all-formats", 'a', nullptr},
    {TOptionId::ListFormats, "list-formats", 'l', nullptr},
    {TOptionId::Sectors, "sectors", 's', "a whole number of 1 or more"},
    {TOptionId::Retries, "retries", 'r', "a whole number of 0 or more"},
    {TOptionId::From, "from", 0, "a sector number"},
    {TOptionId::To, "to", 0, "a sector number"},
    {TOptionId::NoSecondLook, "no-second-look", 0, nullptr},
    {TOptionId::OriginalNames, "original-names", 0, nullptr},
    {TOptionId::Check, "check", 0, nullptr},
    {TOptionId::NoCheck, "no-check", 0, nullptr},
    {TOptionId::ReadInline, "read-inline", 0, nullptr},
    {TOptionId::Repair, "repair", 0, nullptr},
    {TOptionId::NoRepair, "no-repair", 0, nullptr},
    {TOptionId::Reference, "reference", 0, "a file"},
    {TOptionId::Quiet, "quiet", 'q', nullptr},
    {TOptionId::Help, "help", 'h', nullptr},
    {TOptionId::Version, "version", 'V', nullptr},
};

// Linear, case-sensitive search on the exact name; a null result becomes "unknown option" in the
// caller.
const TOptionInfo* FindLong(const std::string& name)
{
    for (const TOptionInfo& o : Options)
        if (name == o.Long)
            return &o;
    return nullptr;
}

// The Short != 0 test keeps a NUL character from matching the options that have no short form.
const TOptionInfo* FindShort(char c)
{
    for (const TOptionInfo& o : Options)
        if (o.Short != 0 && o.Short == c)
            return &o;
    return nullptr;
}

// Whole decimal numbers only: no sign, no spaces, no suffix.
bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    // Checking for digits first keeps out what strtoull would otherwise accept: leading spaces,
    // and a sign such as "-1", which would wrap to a huge value. An empty text is refused because
    // strtoull would yield 0 from it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno only on failure and never clears it, so it is reset here. For example,
    // "99999999999999999999" exceeds 2^64 - 1 and gives ERANGE.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = n;
    return true;
}

bool ParseCount(const std::string& text, int32_t minimum, int32_t& value)
{
    uint64_t n = 0;
    // The bounds are compared in 64 bits before narrowing, so the cast cannot truncate. With
    // minimum 1, "0" fails, and so does "2147483648".
    if (!ParseUnsigned(text, n) || n > static_cast<uint64_t>(INT32_MAX) || n < static_cast<uint64_t>(minimum))
        return false;
    value = static_cast<int32_t>(n);
    return true;
}

// Takes the option's value; false with Error set when it does not fit.
bool Apply(const TOptionInfo& o, const std::string& spelled, const std::string& value, TCliOptions& opts,
           std::string& Error)
{
    // This is only reached for options that take a value, so o.Value is non-null when it is
    // concatenated.
    auto bad = [&] {
        Error = "option " + spelled + " needs " + o.Value + ", not \"" + value + "\"";
        return false;
    };
    switch (o.Id) {
    case TOptionId::Out:
        // HaveOut is set even for an empty value ("--out="); main refuses the empty folder itself.
        opts.Out = value;
        opts.HaveOut = true;
        break;
    case TOptionId::Catalogue:
        opts.Catalogue = value;
        break;
    case TOptionId::Formats:
        opts.Formats = value;
        break;
    case TOptionId::Sectors:
        if (!ParseCount(value, 1, opts.Sectors))
            return bad();
        opts.HaveSectors = true;
        break;
    case TOptionId::Retries:
        if (!ParseCount(value, 0, opts.Retries))
            return bad();
        opts.HaveRetries = true;
        break;
    case TOptionId::From:
        if (!ParseUnsigned(value, opts.From))
            return bad();
        opts.HaveFrom = true;
        break;
    case TOptionId::To:
        if (!ParseUnsigned(value, opts.To))
            return bad();
        opts.HaveTo = true;
        break;
    case TOptionId::AllFormats:
        opts.AllFormats = true;
        break;
    case TOptionId::ListFormats:
        opts.ListFormats = true;
        break;
    case TOptionId::NoSecondLook:
        opts.NoSecondLook = true;
        break;
    case TOptionId::OriginalNames:
        opts.OriginalNames = true;
        break;
    case TOptionId::Check:
    case TOptionId::NoCheck:
        opts.HaveCheck = true;
        // Each of the two spellings sets Check anew, so the last one given on the line counts.
        opts.Check = o.Id == TOptionId::Check;
        break;
    case TOptionId::ReadInline:
        opts.ReadInline = true;
        break;
    case TOptionId::Repair:
    case TOptionId::NoRepair:
        opts.HaveRepair = true;
        opts.Repair = o.Id == TOptionId::Repair;
        break;
    case TOptionId::Reference:
        opts.HaveReference = true;
        opts.Reference = value;
        break;
    case TOptionId::Quiet:
        opts.Quiet = true;
        break;
    case TOptionId::Help:
    case TOptionId::Version:
        break;
    }
    return true;
}

} // namespace

TCliAction ParseCliOptions(const std::vector<std::string>& Args, TCliOptions& Opts, std::string& Error)
{
    // The options are reset, so nothing from an earlier parse carries over into this one.
    Opts = TCliOptions{};
    Error.clear();
    bool optionsEnded = false;
    // The first non-option argument becomes the source; a second one, or an empty argument, is an
    // error naming it.
    auto operand = [&](const std::string& arg) {
        if (!Opts.Source.empty()) {
            Error = "more than one source given: " + Opts.Source + " and " + arg;
            return false;
        }
        if (arg.empty()) {
            Error = "the source given is an empty name";
            return false;
        }
        Opts.Source = arg;
        return true;
    };
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // Shorter than 2 covers "-" and "" as well as any plain word; "" then fails as an empty
        // source name.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // "-" alone is an operand, as with most tools.
            if (!operand(arg))
                return TCliAction::Error;
            continue;
        }
        // Only the first "--" ends the options; after it, a later "--" is taken as the source.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            // For "--out=dir", eq is 5, so the name is substr(2, 3) = "out" and the value is
            // "dir". "--out=" gives an empty value.
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const TOptionInfo* o = FindLong(name);
            const std::string spelled = "--" + name;
            if (!o) {
                Error = "unknown option " + spelled + " (see --help)";
                return TCliAction::Error;
            }
            // Returning at once means arguments after --help are never checked; any fault before
            // it has already returned Error.
            if (o->Id == TOptionId::Help || o->Id == TOptionId::Version) {
                if (eq != std::string::npos) {
                    Error = "option " + spelled + " takes no value";
                    return TCliAction::Error;
                }
                return o->Id == TOptionId::Help ? TCliAction::Help : TCliAction::Version;
            }
            std::string value;
            if (o->Value == nullptr) {
                if (eq != std::string::npos) {
                    Error = "option " + spelled + " takes no value";
                    return TCliAction::Error;
                }
            } else if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < Args.size()) {
                value = Args[++i];
            } else {
                Error = "option " + spelled + " needs " + o->Value;
                return TCliAction::Error;
            }
            if (!Apply(*o, spelled, value, Opts, Error))
                return TCliAction::Error;
            continue;
        }
        // A cluster of short options: flags, then at most one option with a
        // value, which takes the rest of the cluster or the next argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            const std::string spelled = std::string("-") + arg[k];
            const TOptionInfo* o = FindShort(arg[k]);
            if (!o) {
                Error = "unknown option " + spelled + " (see --help)";
                return TCliAction::Error;
            }
            if (o->Id == TOptionId::Help)
                return TCliAction::Help;
            if (o->Id == TOptionId::Version)
                return TCliAction::Version;
            if (o->Value == nullptr) {
                // The result is ignored because no flag's case in Apply can fail.
                Apply(*o, spelled, {}, Opts, Error);
                continue;
            }
            std::string value;
            if (k + 1 < arg.size())
                value = arg.substr(k + 1);
            else if (i + 1 < Args.size())
                value = Args[++i];
            else {
                Error = "option " + spelled + " needs " + o->Value;
                return TCliAction::Error;
            }
            if (!Apply(*o, spelled, value, Opts, Error))
                return TCliAction::Error;
            // The rest of the cluster, or the next argument, was consumed as the value, so the
            // cluster ends here.
            break;
        }
    }
    return TCliAction::Run;
}

std::vector<std::string> ListItems(const std::string& List)
{
    std::vector<std::string> items;
    size_t start = 0;
    // The test start <= size lets a trailing comma yield one last empty item, which is dropped.
    // For example, "avi, MOV,,x," gives "avi", "mov" and "x", and "" gives an empty vector.
    while (start <= List.size()) {
        const size_t comma = List.find(',', start);
        const std::string item =
            ToLower(Trim(List.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}
