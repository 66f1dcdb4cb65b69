/*
 * Fetches the registered window factory for a session's action; when there is none, it logs the
 * action as refused and callers get null.
 */
#include "session/ZVApplicationWindowFactory.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

NSmartPtr<ZVApplicationWindowFactory> ZVApplicationWindowFactory::required(const char* action)
{
    NSmartPtr<ZVApplicationWindowFactory> factory = NClassFactory::singletonOf<ZVApplicationWindowFactory>();
    if (factory == nullptr)
        NLog("AppWindows", nullptr, kNLogWarn, "no application window factory is registered: %s refused.", action);
    return factory;
}
