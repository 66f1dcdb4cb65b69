// Helpers of the settings classes that describe the editor of one key: each builds a new item.
#pragma once

#include <initializer_list>
#include <utility>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"

namespace zveditor {

// {"type": type} with "values" and "friendlyValues" when given.
inline NSmartPtr<NDictionary> item(NString* type, NObject* values = nullptr, NObject* friendlyValues = nullptr)
{
    NSmartPtr<NMutableDictionary> description = NMutableDictionary::dictionaryWithObject(type, NSTR("type"));
    description->setOrRemoveObject(values, NSTR("values"));
    description->setOrRemoveObject(friendlyValues, NSTR("friendlyValues"));
    return description;
}

// {"type": type, "promptValue": prompt}: a prompt identifier or a localized text.
inline NSmartPtr<NDictionary> prompted(NString* type, NString* prompt)
{
    NSmartPtr<NMutableDictionary> description = NMutableDictionary::dictionaryWithObject(type, NSTR("type"));
    description->setObject(prompt, NSTR("promptValue"));
    return description;
}

inline NSmartPtr<NArray> texts(std::initializer_list<const char*> values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* value : values)
        array->addObject(NString::stringWithUTF8String(value));
    return array;
}

inline NSmartPtr<NArray> numbers(std::initializer_list<int32_t> values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (int32_t value : values)
        array->addObject(NNumber::numberWithInt(value));
    return array;
}

// Texts looked up by their English text with the translators' comment.
inline NSmartPtr<NArray> localized(std::initializer_list<std::pair<const char*, const char*>> values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const auto& [text, comment] : values)
        array->addObject(NLocalizedString(text, comment));
    return array;
}

} // namespace zveditor
