#include "CvShared/platform/NAppSettings.h"

#include <limits>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

NString* const kNAppSettingsDidChangeExternallyNotification = NSTR("kNAppSettingsDidChangeExternallyNotification");
NString* const kNAppSettingsChangeReason = NSTR("kNAppSettingsChangeReason");
NString* const kNAppSettingsChangedKeysKey = NSTR("kNAppSettingsChangedKeysKey");
NString* const kNAppSettingsReasonServerChange = NSTR("kNAppSettingsReasonServerChange");
NString* const kNAppSettingsChangeReasonInitialSyncChange = NSTR("kNAppSettingsChangeReasonInitialSyncChange");
NString* const kNAppSettingsReasonQuotaViolationChange = NSTR("kNAppSettingsReasonQuotaViolationChange");
NString* const kNAppSettingsWriteFailedNotification = NSTR("kNAppSettingsWriteFailedNotification");

NSmartPtr<NAppSettings> NAppSettings::shared()
{
    auto factory = NClassFactory::shared();
    if (auto cloud = factory->singleton(kNClassFactoryByName, "NCloudAppSettings").as<NAppSettings>())
        return cloud;
    return local();
}

NSmartPtr<NAppSettings> NAppSettings::local()
{
    return NClassFactory::singletonOf<NAppSettings>();
}

void NAppSettings::setOrRemove(NObject* value, const NString* key)
{
    if (value == nullptr)
        removeObjectForKey(key);
    else
        setObjectForKey(value, key);
}

void NAppSettings::setObjectsForKeys(const NDictionary* values)
{
    NSmartPtr<NArray> keys = values != nullptr ? values->allKeys() : nullptr;
    for (uint64_t i = 0; keys != nullptr && i < keys->count(); ++i)
        if (auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i)))
            setObjectForKey(values->objectForKey(key).get(), key);
}

NSmartPtr<NNumber> NAppSettings::numberForKey(NAppSettings* store, const NString* key)
{
    if (store == nullptr)
        return nullptr;
    return store->objectForKey(key).as<NNumber>();
}

bool NAppSettings::boolForKey(NAppSettings* store, const NString* key)
{
    auto number = numberForKey(store, key);
    return number != nullptr && number->boolValue();
}

int32_t NAppSettings::intForKey(NAppSettings* store, const NString* key)
{
    auto number = numberForKey(store, key);
    return number != nullptr ? number->intValue() : 0;
}

int64_t NAppSettings::int64ForKey(NAppSettings* store, const NString* key)
{
    auto number = numberForKey(store, key);
    return number != nullptr ? number->int64Value() : 0;
}

double NAppSettings::doubleForKey(NAppSettings* store, const NString* key)
{
    auto number = numberForKey(store, key);
    return number != nullptr ? number->doubleValue() : 0.0;
}

NSmartPtr<NString> NAppSettings::stringForKey(NAppSettings* store, const NString* key)
{
    if (store == nullptr)
        return nullptr;
    return store->objectForKey(key).as<NString>();
}

NSmartPtr<NData> NAppSettings::dataForKey(NAppSettings* store, const NString* key)
{
    if (store == nullptr)
        return nullptr;
    return store->objectForKey(key).as<NData>();
}

void NAppSettings::setBool(NAppSettings* store, const NString* key, bool value)
{
    if (store != nullptr)
        store->setObjectForKey(value ? NNumber::trueNumber() : NNumber::falseNumber(), key);
}

void NAppSettings::setInt(NAppSettings* store, const NString* key, int32_t value)
{
    if (store != nullptr)
        store->setObjectForKey(NNumber::numberWithInt(value), key);
}

void NAppSettings::setInt64(NAppSettings* store, const NString* key, int64_t value)
{
    if (store == nullptr)
        return;
    const bool fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    store->setObjectForKey(
        fits ? NNumber::numberWithInt(static_cast<int32_t>(value)) : NNumber::numberWithInt64(value), key);
}

void NAppSettings::setDouble(NAppSettings* store, const NString* key, double value)
{
    if (store != nullptr)
        store->setObjectForKey(NNumber::numberWithDouble(value), key);
}
