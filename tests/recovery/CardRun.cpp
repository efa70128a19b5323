// SPDX-License-Identifier: GPL-3.0-or-later
#include "CardRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

bool Shell(const std::string& line)
{
    // std::system yields 0 only when the shell ran and the line exited with 0, so a failed start
    // or any nonzero exit gives false.
    return std::system(line.c_str()) == 0;
}

std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    // The search resumes just past the inserted text, so a With that contains What is not replaced
    // again: Replace("aa", "a", "ab") gives "abab".
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

std::string Joined(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& s : list)
        text += "\n  " + s;
    return text;
}

std::vector<TRow> ReadReport(const std::string& path)
{
    std::vector<TRow> rows;
    std::istringstream in(ReadFileText(path));
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t start = 0;
        // Splits on every tab, so n tabs give n+1 fields, with empty ones kept, including a
        // trailing empty field.
        for (;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // Lines with fewer than 16 fields are skipped; fields 11 to 13 are never read into a row.
        if (f.size() < 16)
            continue;
        TRow r;
        r.Kind = f[0];
        r.Name = f[1];
        r.Format = f[2];
        // std::stoull throws on an empty or non-numeric field.
        r.FirstSector = std::stoull(f[3]);
        r.Sectors = std::stoull(f[4]);
        r.Bytes = std::stoull(f[5]);
        r.Verdict = f[6];
        r.DamagedAt = f[7];
        r.Note = f[8];
        r.Flags = f[9];
        r.Pieces = f[10];
        r.OriginalPath = f[14];
        r.OriginalTime = f[15];
        rows.push_back(r);
    }
    return rows;
}

namespace {

// Runs corvalen-cli into Out with More (already quoted) added to its command line.
std::vector<TRow> RecoverInto(const TempDir& dir, const std::string& image, const std::string& out,
                              const std::string& more, std::string& log)
{
    // XDG_CONFIG_HOME points into the temporary folder so the run's settings stay there; stdout
    // and stderr both go to cli.log.
    const bool ok = Shell("XDG_CONFIG_HOME='" + dir.File("config") + "' '" + BinDir() + "/corvalen-cli' '" + image +
                          "' --out '" + out + "' --all-formats --quiet " + more + " >'" + dir.File("cli.log") + "' 2>&1");
    log = ReadFileText(dir.File("cli.log"));
    // EXPECT rather than ASSERT, so a failed run still has its report read and its log shown.
    EXPECT_TRUE(ok) << log;
    return ReadReport(out + "/Corvalen report.tsv");
}

} // namespace

std::vector<TRow> Recover(const TempDir& dir, const std::string& image, std::string& log, const std::string& options)
{
    return RecoverInto(dir, image, dir.File("out"), options, log);
}

std::vector<TRow> Recover(const TempDir& dir, const std::string& image, const std::string& out,
                          const std::vector<std::string>& options, std::string& log)
{
    std::string more;
    // Each option is single-quoted so the shell keeps it as one word.
    for (const std::string& o : options)
        more += " '" + o + "'";
    return RecoverInto(dir, image, out, more, log);
}
