// The shared store's values by a key written as a C string, for the windows that read a few settings each.
#pragma once

#include <cstdint>

#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NString.h"

inline bool NSharedBoolSetting(const char* key)
{
    return NAppSettings::boolForKey(NAppSettings::shared(), NString::stringWithUTF8String(key));
}

inline int32_t NSharedIntSetting(const char* key)
{
    return NAppSettings::intForKey(NAppSettings::shared(), NString::stringWithUTF8String(key));
}
