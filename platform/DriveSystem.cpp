// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveSystem.h"

namespace {
IDriveSystem* Installed = nullptr;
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
