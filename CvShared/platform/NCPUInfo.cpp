#include "CvShared/platform/NCPUInfo.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NString.h"

NSmartPtr<NCPUInfo> NCPUInfo::shared()
{
    return NClassFactory::singletonOf<NCPUInfo>();
}

const char* NCPUInfo::nameOfKind(int32_t kind)
{
    switch (kind) {
    case kNCPUKindX86:
        return "x86";
    case kNCPUKindX86_64:
        return "x86_64";
    case kNCPUKindARM:
        return "ARM";
    case kNCPUKindARM64:
        return "ARM64";
    case kNCPUKind68k:
        return "68k";
    default:
        return "Unknown";
    }
}

NSmartPtr<NString> NCPUInfo::kindName() const
{
    return NString::stringWithUTF8String(nameOfKind(kind()));
}
