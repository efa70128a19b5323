// SPDX-License-Identifier: GPL-3.0-or-later
// corvalen-cli.exe as a Windows user runs it: started with CreateProcessW
// (a UTF-16 command line), on a disk image file, into destinations named in
// Greek and CJK letters, beyond MAX_PATH, and on the scanned drive itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/TempDir.h"
#include "win32/WinTestSupport.h"

namespace {

// The catalogue of these tests: one format, "TS" at the start of a sector,
// no walker, so each file runs to the next start.
const char* const Catalogue =
    "[options]\r\nformats_list=Test\r\n[Test]\r\nCategory=Video\r\nOrder=1\r\nFileExtension=ts\r\n"
    "TypeDescription=Test\r\nFilePrefix=clip\r\nSearch=1\r\nScanBytes=0=#$54,1=#$53\r\n";

struct TResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output; // standard output and error together
};

std::wstring Quoted(const std::string& arg)
{
    // Enough for the arguments here: none ends in a backslash or holds a quote.
    return L"\"" + W(arg) + L"\"";
}

TResult RunCli(const std::vector<std::string>& args, const std::string& logFile)
{
    const std::wstring program = W(BinDir() + "\\corvalen-cli.exe");
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& a : args)
        line += L" " + Quoted(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE log = CreateFileW(W(logFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    TResult result;
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(log);
    result.output = ReadFileText(logFile);
    return result;
}

// The letter the program gives the first image it attaches: the first one
// from C on that the system does not use.
char FirstFreeLetter()
{
    const DWORD used = GetLogicalDrives();
    for (char c = 'C'; c <= 'Z'; ++c)
        if (!(used & (1u << (c - 'A'))))
            return c;
    return 0;
}

class CliRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteFileText(dir.File("test.ini"), Catalogue));
        // 40 sectors of junk; files start at sectors 3, 10 and 31.
        image = RandomBytes(512 * 40, 11);
        for (size_t s : {3u, 10u, 31u})
            image.replace(s * 512, 2, "TS");
        for (size_t s = 0; s < 40; ++s) // no other sector starts with "TS"
            if (image.compare(s * 512, 2, "TS") == 0 && s != 3 && s != 10 && s != 31)
                image[s * 512] = 'x';
        ASSERT_TRUE(WriteFileText(dir.File("card.img"), image));
    }

    TResult Run(const std::string& out)
    {
        return RunCli({"--catalogue", dir.File("test.ini"), "--quiet", dir.File("card.img"), "--out", out},
                      dir.File("log.txt"));
    }

    TempDir dir;
    std::string image;
};

TEST_F(CliRunTest, RecoversIntoNonAnsiAndLongDestinations)
{
    struct Case {
        const char* what;
        std::string out;
    };
    const Case cases[] = {
        {"non-ANSI name", dir.Path() + "\\" + NonAnsiName},
        {"beyond MAX_PATH", LongFolderBelow(dir.Path() + "\\" + NonAnsiName + " long")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult r = Run(c.out);
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_EQ(ReadFileText(c.out + "\\clip1.ts"), image.substr(3 * 512, 7 * 512));
        EXPECT_EQ(ReadFileText(c.out + "\\clip2.ts"), image.substr(10 * 512, 21 * 512));
        EXPECT_EQ(ReadFileText(c.out + "\\clip3.ts"), image.substr(31 * 512));
        const std::string report = ReadFileText(c.out + "\\Corvalen report.tsv");
        EXPECT_EQ(report.rfind("kind\tname\tformat\tfirst_sector\tsectors\tbytes\tverdict\tdamaged_at\tnote\tflags\t", 0),
                  0u)
            << report;
        EXPECT_NE(report.find("file\tclip2.ts\tTest\t10\t21\t10752\tnext-start"), std::string::npos) << report;
        EXPECT_EQ(report.find('\r'), std::string::npos) << "the report has the same line ends everywhere";
        EXPECT_NE(r.output.find("3 file(s) recovered"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.out), std::string::npos) << "names are printed as UTF-8: " << r.output;
    }
}

TEST_F(CliRunTest, DestinationOnTheScannedDriveIsRefusedBeforeAnythingIsMade)
{
    const char letter = FirstFreeLetter();
    ASSERT_NE(letter, 0);
    const std::string out = std::string(1, letter) + ":\\Recovered";
    const TResult r = Run(out);
    EXPECT_EQ(r.exitCode, 3u) << r.output;
    EXPECT_NE(r.output.find("is on the scanned drive"), std::string::npos) << r.output;
}

TEST_F(CliRunTest, UnusableSourceOrUsageEndsWithTwo)
{
    const TResult missing = RunCli({"--catalogue", dir.File("test.ini"), dir.File("gone.img"), "--out", dir.File("o")},
                                   dir.File("log.txt"));
    EXPECT_EQ(missing.exitCode, 2u) << missing.output;
    EXPECT_NE(missing.output.find("gone.img"), std::string::npos) << missing.output;
    const TResult noOut = RunCli({"--catalogue", dir.File("test.ini"), dir.File("card.img")}, dir.File("log.txt"));
    EXPECT_EQ(noOut.exitCode, 2u) << noOut.output;
    // A letter the system does not have.
    const char letter = FirstFreeLetter();
    ASSERT_NE(letter, 0);
    const TResult noDrive = RunCli({"--catalogue", dir.File("test.ini"), std::string(1, letter) + ":", "--out",
                                    dir.File("o")},
                                   dir.File("log.txt"));
    EXPECT_EQ(noDrive.exitCode, 2u) << noDrive.output;
    EXPECT_NE(noDrive.output.find(std::string("no drive ") + letter + ": is known"), std::string::npos)
        << noDrive.output;
    const TResult version = RunCli({"--version"}, dir.File("log.txt"));
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output.rfind("corvalen-cli ", 0), 0u) << version.output;
}

} // namespace
