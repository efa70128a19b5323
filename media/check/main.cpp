// SPDX-License-Identifier: GPL-3.0-or-later
// corvalen-check: checks one file by decoding it and prints the figures (see
// media/CheckReport.h). Started by TDecodeCheck, one process per file, so
// that a decoder that crashes or hangs on hostile input takes only this
// process with it. It limits its own address space and core dumps and runs
// at a lower priority than the scan beside it.
//
//   corvalen-check [--audio] [--no-thumbnail] [--thumbnail-dir DIR]
//                  [--thumbnail-size WxH] [--memory-limit BYTES]
//                  [--test-fault hang:NAME|spin:NAME|abort:NAME] [--] FILE
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "media/CheckReport.h"
#include "media/Decode.h"
#include "media/MediaCheck.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVALEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALEN_ASAN 1
#endif
#endif

namespace {

int Usage()
{
    std::fputs("Usage: corvalen-check [--audio] [--no-thumbnail] [--thumbnail-dir DIR] [--thumbnail-size WxH]\n"
               "                      [--memory-limit BYTES] [--] FILE\n"
               "Decodes FILE as a player would and prints what decoded (started by Corvalen).\n",
               stderr);
    return 2;
}

void Emit(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void OnProgress(void*, int64_t frames)
{
    Emit(ProgressText(static_cast<long long>(frames)));
}

} // namespace

int main(int argc, char** argv)
{
    TDecodeOptions options;
    std::string file, fault;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--audio") {
            options.CountAudio = true;
        } else if (a == "--no-thumbnail") {
            options.MakeThumbnail = false;
        } else if (a == "--thumbnail-dir") {
            const char* v = value();
            if (!v)
                return Usage();
            options.ThumbnailFolder = v;
        } else if (a == "--thumbnail-size") {
            const char* v = value();
            if (!v || std::sscanf(v, "%dx%d", &options.ThumbnailWidth, &options.ThumbnailHeight) != 2)
                return Usage();
        } else if (a == "--memory-limit") {
            const char* v = value();
            if (!v)
                return Usage();
            options.MemoryLimit = std::strtoull(v, nullptr, 10);
        } else if (a == "--test-fault") {
            const char* v = value();
            if (!v)
                return Usage();
            fault = v;
        } else if (a == "--") {
            if (i + 2 != argc)
                return Usage();
            file = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage();
        } else if (file.empty()) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.empty())
        return Usage();

    // A crash leaves no core file behind, and a file that makes a decoder
    // allocate without end meets the limit instead of the machine's memory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#ifndef CORVALEN_ASAN
    if (options.MemoryLimit > 0) {
        const rlimit memory{options.MemoryLimit, options.MemoryLimit};
        setrlimit(RLIMIT_AS, &memory);
    }
#endif
    // A first sign of life, before the file is opened.
    OnProgress(nullptr, 0);
    // The scan beside it comes first.
    if (nice(10) == -1) {
        // Keeping the priority it has is fine.
    }

    if (!fault.empty()) {
        const size_t colon = fault.find(':');
        const std::string kind = fault.substr(0, colon);
        const std::string name = colon == std::string::npos ? std::string() : fault.substr(colon + 1);
        const size_t slash = file.rfind('/');
        if (name == (slash == std::string::npos ? file : file.substr(slash + 1))) {
            if (kind == "hang")
                for (;;)
                    pause();
            if (kind == "spin") {
                std::atomic<unsigned long> turns{0};
                for (;;)
                    turns.fetch_add(1, std::memory_order_relaxed);
            }
            if (kind == "abort")
                std::abort();
        }
    }

    const TDecodeResult result = DecodeInThisProcess(file, options, OnProgress, nullptr);
    Emit(ReportText(result));
    return 0;
}
