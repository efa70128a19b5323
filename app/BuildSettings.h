// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Addresses fixed when the program is built (CMake cache variables
// CORVALEN_VENDOR_WEB_ADDRESS and CORVALEN_SUPPORT_EMAIL_ADDRESS).

// The vendor's web site, as shown in the link labels: a host with an
// optional path, without scheme.
inline constexpr const char* VendorWebAddress = CORVALEN_VENDOR_WEB_ADDRESS;
inline constexpr const char* SupportEmailAddress = CORVALEN_SUPPORT_EMAIL_ADDRESS;
