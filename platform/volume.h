// What the filename check needs to know of the volume that would hold a name.
#pragma once

#include <string>

namespace platform {

struct VolumeInfo {
    long fstype = 0;  // statfs f_type
    long namelen = 0; // longest name component the volume takes
};

constexpr long msdos_magic = 0x4d44; // the 8.3-only msdos driver

using VolumeQuery = bool (*)(const std::string& path, VolumeInfo* info);

// Asks about the volume of path's folder, walking up to the nearest folder that exists.
bool queryvolume(const std::string& path, VolumeInfo* info);

// Tests present other volumes through this; nullptr restores the real query.
void setvolumequery(VolumeQuery query);

} // namespace platform
