// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the helper corvalen-check tells its caller over its standard output:
// "progress <frames>" lines while it decodes (its sign of life), then the
// figures as "key=value" lines, ended by "end". Values are escaped (\\, \n,
// \t, \r), so a decoder's message cannot forge a line.
#include <string>

#include "media/MediaCheck.h"

// The figures as the helper prints them, "end" line included.
std::string ReportText(const TDecodeResult& Result);
// The figures from everything the helper printed. false: the "end" line is
// missing (the helper died before it finished); Result holds what came.
bool ParseReport(const std::string& Text, TDecodeResult& Result);
// One progress line ("progress 125\n").
std::string ProgressText(long long Frames);
