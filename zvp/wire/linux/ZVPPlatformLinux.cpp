// The kernel's release from uname(2), cut to its three leading numbers.
#include <sys/utsname.h>

#include <cstdio>

#include "zvp/wire/ZVPPlatform.h"

std::string ZVPPlatformVersion()
{
    struct utsname names {};
    int numbers[3] = {};
    if (::uname(&names) == 0)
        (void)std::sscanf(names.release, "%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]);
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d", numbers[0], numbers[1], numbers[2]);
    return text;
}
