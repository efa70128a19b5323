// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks of a loaded catalogue that need more than the catalogue itself.
#include <string>
#include <vector>

class TFormatsList;

// One message for each format whose Structure key names a walker this program
// does not have. Such a format behaves as if it had no key: its files run to
// the next start.
std::vector<std::string> UnknownStructureMessages(const TFormatsList& Formats);
