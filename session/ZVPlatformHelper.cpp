#include "session/ZVPlatformHelper.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

NSmartPtr<ZVPlatformHelper> ZVPlatformHelper::instance()
{
    return NClassFactory::singletonOf<ZVPlatformHelper>();
}

NSmartPtr<ZVPlatformHelper> ZVPlatformHelper::required(const char* action)
{
    NSmartPtr<ZVPlatformHelper> helper = instance();
    if (helper == nullptr)
        NLog("PHelper", nullptr, kNLogWarn, "no platform helper is registered: %s refused.", action);
    return helper;
}

NSmartPtr<NString> ZVPlatformHelper::staticProductName()
{
    return NSTR("Orbelia Vantoria");
}

int32_t ZVPlatformHelper::askQuestion(
    const NString* title, const NString*, const NString*, const NArray* buttons, int32_t)
{
    NLog("PHelper", this, kNLogWarn, "no desktop to ask \"%N\": the last answer taken.", title);
    return buttons != nullptr && buttons->count() > 0 ? int32_t(buttons->count() - 1) : -1;
}
