#include "session/ZVPlatformHelper.h"

#include "CvShared/NClassFactory.h"

NSmartPtr<ZVPlatformHelper> ZVPlatformHelper::instance()
{
    return NClassFactory::singletonOf<ZVPlatformHelper>();
}

NSmartPtr<NString> ZVPlatformHelper::staticProductName()
{
    return NSTR("Zevolan");
}
