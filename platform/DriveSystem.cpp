// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveSystem.h"

namespace {
// nullptr means the system's own drive system is used; SetDriveSystem hands back the old value so
// a test can restore it.
IDriveSystem* Installed = nullptr;
// Starts true, so requests are allowed until something switches them off.
bool RequestsAllowed = true;
} // namespace

void SetAccessRequestsAllowed(bool allowed)
{
    RequestsAllowed = allowed;
}

bool AccessRequestsAllowed()
{
    return RequestsAllowed;
}

IDriveSystem& DriveSystem()
{
    return Installed ? *Installed : SystemDriveSystem();
}

IDriveSystem* SetDriveSystem(IDriveSystem* system)
{
    IDriveSystem* previous = Installed;
    Installed = system;
    return previous;
}
