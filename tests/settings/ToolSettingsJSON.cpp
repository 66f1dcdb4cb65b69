#include "ToolSettingsJSON.h"

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "settings/ZVSettingsModel.h"

namespace zvtool {

namespace {

NSmartPtr<NObject> taggedObject(NString* tag, const char* className)
{
    return NDictionary::dictionaryWithObject(NString::stringWithUTF8String(className), tag);
}

// JSON null becomes null, {"$data": B64} data, containers are converted element by element.
bool commandLineValue(const NObject* parsed, NSmartPtr<NObject>& value)
{
    value = nullptr;
    if (parsed == nullptr || queryInterfaceAs<NNull>(parsed) != nullptr)
        return true;
    if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(parsed)) {
        NSmartPtr<NString> base64 = dictionary->stringObjectForKey(NSTR("$data"));
        if (base64 != nullptr && dictionary->count() == 1) {
            NSmartPtr<NData> data = NBase64Decode(base64);
            if (data == nullptr)
                return false;
            value = data;
            return true;
        }
        NSmartPtr<NMutableDictionary> converted = NMutableDictionary::dictionary();
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> member;
        while (NSmartPtr<NObject> key = iterator.nextKey(member)) {
            NSmartPtr<NObject> convertedMember;
            if (!commandLineValue(member, convertedMember))
                return false;
            if (convertedMember != nullptr)
                converted->setObject(convertedMember, key);
        }
        value = converted;
        return true;
    }
    if (const NArray* array = queryInterfaceAs<NArray>(parsed)) {
        NSmartPtr<NMutableArray> converted = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i) {
            NSmartPtr<NObject> element;
            if (!commandLineValue(array->rawObjectAtIndex(i), element))
                return false;
            if (element != nullptr)
                converted->addObject(element);
        }
        value = converted;
        return true;
    }
    value = const_cast<NObject*>(parsed);
    return true;
}

} // namespace

NSmartPtr<NObject> settingsJSONValue(const NObject* object)
{
    if (object == nullptr)
        return NNull::null();
    if (queryInterfaceAs<NString>(object) != nullptr || queryInterfaceAs<NNumber>(object) != nullptr
        || queryInterfaceAs<NNull>(object) != nullptr)
        return const_cast<NObject*>(object);
    if (const NData* data = queryInterfaceAs<NData>(object))
        return NDictionary::dictionaryWithObject(NBase64Encode(data), NSTR("$data"));
    if (const NArray* array = queryInterfaceAs<NArray>(object)) {
        NSmartPtr<NMutableArray> converted = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            converted->addObject(settingsJSONValue(array->rawObjectAtIndex(i)));
        return converted;
    }
    if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(object)) {
        NSmartPtr<NMutableDictionary> converted = NMutableDictionary::dictionary();
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> member;
        while (NSmartPtr<NObject> key = iterator.nextKey(member)) {
            NSmartPtr<NObject> jsonKey
                = queryInterfaceAs<NString>(key) != nullptr ? key : NSmartPtr<NObject>(MObject::descriptionObject(key));
            converted->setObject(settingsJSONValue(member), jsonKey);
        }
        return converted;
    }
    if (const ZVSettingsModel* model = queryInterfaceAs<ZVSettingsModel>(object)) {
        NSmartPtr<NMutableDictionary> tagged = NMutableDictionary::dictionary();
        tagged->setObject(NString::stringWithUTF8String(model->className()), NSTR("$model"));
        NSmartPtr<NObject> type = model->valueForKey(NSTR("connectionType"));
        tagged->setObject(settingsJSONValue(type), NSTR("connectionType"));
        return tagged;
    }
    return taggedObject(NSTR("$object"), object->className());
}

std::string settingsJSONText(const NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(settingsJSONValue(object));
    return (text != nullptr ? text->stdString() : std::string("null")) + "\n";
}

bool parseSettingsValue(const std::string& text, NSmartPtr<NObject>& value)
{
    NSmartPtr<NString> string = NString::stringWithStdString(text);
    if (string == nullptr)
        return false;
    NSmartPtr<NObject> parsed;
    if (NJSON::parse(string, parsed).failed()) {
        value = string;
        return true;
    }
    return commandLineValue(parsed, value);
}

} // namespace zvtool
