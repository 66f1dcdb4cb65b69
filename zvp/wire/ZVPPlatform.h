// What message 40 says of this computer: the platform tag and the kernel's version "%d.%d.%d".
#pragma once

#include <string>

inline constexpr const char kZVPPlatformTag[] = "linux";
std::string ZVPPlatformVersion();
