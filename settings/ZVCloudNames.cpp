#include "settings/ZVCloudNames.h"

NString* ZVCloudDomainSuffix()
{
    return NSTR(".cloud.zevolan");
}

NString* ZVServiceDomainSuffix()
{
    return NSTR(".connect.zevolan");
}

NString* ZVICloudMemberDomainSuffix()
{
    return NSTR(".members.btmm.icloud.com.");
}

NSmartPtr<NString> ZVTextBeforeTrailingSuffix(const NString* text, const NString* suffix)
{
    if (text == nullptr || text->length() < suffix->length())
        return nullptr;
    NRange found = text->rangeOfString(suffix);
    if (found.location == NNotFound || found.location != text->length() - suffix->length())
        return nullptr;
    return text->substringToIndex(found.location);
}
