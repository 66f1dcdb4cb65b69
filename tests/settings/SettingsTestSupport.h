// Helpers shared by the settings tests: text conversions, a plain settings model over a dictionary,
// and a key list of a dictionary.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "settings/ZVSettingsModel.h"

namespace settingstest {

inline NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// The UTF-8 text of a string object, or "(null)".
inline std::string text(const NObject* object)
{
    const NString* string = queryInterfaceAs<NString>(object);
    return string != nullptr ? string->stdString() : std::string("(null)");
}

inline std::vector<std::string> sortedKeys(const NDictionary* dictionary)
{
    std::vector<std::string> keys;
    NSmartPtr<NMutableArray> all = dictionary->allKeys();
    for (uint64_t i = 0; i < all->count(); ++i)
        keys.push_back(text(all->rawObjectAtIndex(i)));
    std::sort(keys.begin(), keys.end());
    return keys;
}

inline std::vector<std::string> strings(const NArray* array)
{
    std::vector<std::string> result;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        result.push_back(text(array->rawObjectAtIndex(i)));
    return result;
}

// The least a settings object can be: plain keyed values.
class DictionaryModel final : public ZVSettingsModel {
    N_CLASS_NAME(DictionaryModel)
public:
    N_QUERY_INTERFACE(ZVSettingsModel)

    NSmartPtr<NObject> valueForKey(const NString* key) const override { return m_values->objectForKey(key); }
    int32_t setValueForKey(NObject* value, const NString* key) override
    {
        m_values->setOrRemoveObject(value, const_cast<NString*>(key));
        return 0;
    }
    NSmartPtr<NArray> formForKind(const NString*, const NDictionary*) override { return NArray::emptyArray(); }
    NSmartPtr<NMutableArray> validate() override { return NMutableArray::array(); }

    NMutableDictionary* values() const { return m_values; }

private:
    NSmartPtr<NMutableDictionary> m_values = NMutableDictionary::dictionary();
};

} // namespace settingstest
