#include "session/MZVLiveSettings.h"

bool MZVLiveSettings::takeChangedValue(RFBServerSettings* current, const RFBServerSettings* edited, const char* key)
{
    if (current == nullptr || edited == nullptr || current == edited)
        return false;
    NSmartPtr<NString> name = NString::stringWithUTF8String(key);
    NSmartPtr<NObject> was = current->valueForKey(name.get());
    NSmartPtr<NObject> now = edited->valueForKey(name.get());
    if (was == nullptr ? now == nullptr : now != nullptr && was->isEqual(now.get()))
        return false;
    current->setValueForKey(now.get(), name.get());
    return true;
}
