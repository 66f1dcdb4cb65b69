#include "settings/ZVSettingsModel.h"

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"

namespace {

// Form items are mutable only while they are built; the array then holds the only reference.
NSmartPtr<NMutableDictionary> newItem(const char16_t* type, size_t length)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithCharacters(type, length), NSTR("type"));
    return item;
}

#define ZV_NEW_ITEM(type) newItem(u"" type, sizeof(u"" type) / 2 - 1)

// Frozen copies of texts and lists; defined below.
void setIfPresent(NMutableDictionary* item, const NObject* value, NString* key);

// A row that edits one key: its id, placeholder and title, each when given.
NSmartPtr<NMutableDictionary> fieldItem(
    NSmartPtr<NMutableDictionary> item, const NString* key, const NString* title, const NString* prompt)
{
    setIfPresent(item, key, NSTR("id"));
    setIfPresent(item, prompt, NSTR("promptValue"));
    setIfPresent(item, title, NSTR("localizedTitle"));
    return item;
}

// Texts and lists are copied when they can still change, so a finished item never changes with
// its caller's objects; settings objects are kept as they are.
NSmartPtr<NObject> frozen(const NObject* value)
{
    if (queryInterfaceAs<NString>(value) != nullptr || queryInterfaceAs<NMutableArray>(value) != nullptr
        || queryInterfaceAs<NMutableDictionary>(value) != nullptr)
        return value->copy();
    return const_cast<NObject*>(value);
}

void setIfPresent(NMutableDictionary* item, const NObject* value, NString* key)
{
    if (value != nullptr)
        item->setObject(frozen(value), key);
}

void setFlagIfSet(NMutableDictionary* item, bool flag, NString* key)
{
    if (flag)
        item->setObject(NNumber::trueNumber(), key);
}

void addTextItem(NMutableArray* items, NSmartPtr<NMutableDictionary> item, const NString* text)
{
    setIfPresent(item, text, NSTR("value"));
    setIfPresent(item, text, NSTR("id"));
    items->addObject(item);
}

} // namespace

void ZVSettingsModelBuilder::addSectionHeader(
    NMutableArray* items, const NString* title, int64_t level, ZVSettingsModel* submodel, const NString* iconId)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("sectionHeader");
    setIfPresent(item, title, NSTR("value"));
    item->setObject(NNumber::numberWithInt64(level), NSTR("sectionLevel"));
    setIfPresent(item, submodel, NSTR("sectionSubmodel"));
    setIfPresent(item, iconId, NSTR("sectionIconID"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addSectionHint(NMutableArray* items, const NString* text, const NString* iconId)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("sectionHint");
    setIfPresent(item, text, NSTR("value"));
    setIfPresent(item, iconId, NSTR("sectionIconID"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addLabel(NMutableArray* items, const NString* text)
{
    addTextItem(items, ZV_NEW_ITEM("label"), text);
}

void ZVSettingsModelBuilder::addHint(NMutableArray* items, const NString* text)
{
    addTextItem(items, ZV_NEW_ITEM("hint"), text);
}

void ZVSettingsModelBuilder::addForm(NMutableArray* items, NObject* value)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("form");
    setIfPresent(item, value, NSTR("value"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addString(NMutableArray* items, const NString* key, const NString* title,
    const NString* prompt, bool isFirstResponder, bool isDisabled)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("string"), key, title, prompt);
    setFlagIfSet(item, isFirstResponder, NSTR("isFirstResponder"));
    setFlagIfSet(item, isDisabled, NSTR("isDisabled"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addPassword(
    NMutableArray* items, const NString* key, const NString* title, const NString* prompt, bool isFirstResponder)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("password"), key, title, prompt);
    setFlagIfSet(item, isFirstResponder, NSTR("isFirstResponder"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addMultiline(NMutableArray* items, const NString* key, const NString* title,
    const NString* prompt, bool isFirstResponder, bool isDisabled)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("multiline"), key, title, prompt);
    setFlagIfSet(item, isFirstResponder, NSTR("isFirstResponder"));
    setFlagIfSet(item, isDisabled, NSTR("isDisabled"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addBool(NMutableArray* items, const NString* key, const NString* title, bool isDisabled)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("bool"), key, title, nullptr);
    setFlagIfSet(item, isDisabled, NSTR("isDisabled"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addInt(
    NMutableArray* items, const NString* key, const NString* title, const NString* prompt, bool isDisabled)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("int"), key, title, prompt);
    setFlagIfSet(item, isDisabled, NSTR("isDisabled"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addSelect(
    NMutableArray* items, const NString* key, const NArray* values, const NArray* displayValues, bool isDisabled)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("select");
    setIfPresent(item, key, NSTR("id"));
    // "values" is always written; a missing list stands for no choices.
    item->setObject(values != nullptr ? frozen(values) : NSmartPtr<NObject>(NArray::emptyArray()), NSTR("values"));
    setIfPresent(item, displayValues, NSTR("friendlyValues"));
    setFlagIfSet(item, isDisabled, NSTR("isDisabled"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addPrivateKey(
    NMutableArray* items, const NString* key, const NString* title, const NString* prompt)
{
    NSmartPtr<NMutableDictionary> item = fieldItem(ZV_NEW_ITEM("privatekey"), key, title, prompt);
    items->addObject(item);
}

void ZVSettingsModelBuilder::addSubmodel(NMutableArray* items, const NString* identifier, const NString* title,
    ZVSettingsModel* submodel, const NDictionary* modelOptions)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("submodel");
    setIfPresent(item, identifier, NSTR("id"));
    setIfPresent(item, title, NSTR("localizedTitle"));
    setIfPresent(item, submodel, NSTR("value"));
    setIfPresent(item, modelOptions, NSTR("modelOptions"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addButton(NMutableArray* items, const NString* actionId, const NString* title,
    const NString* icon, const NString* darkIcon, bool isDestructive)
{
    NSmartPtr<NMutableDictionary> item = ZV_NEW_ITEM("button");
    setIfPresent(item, actionId, NSTR("id"));
    setIfPresent(item, title, NSTR("localizedTitle"));
    if (isDestructive)
        item->setBool(true, NSTR("isDestructive"));
    setIfPresent(item, icon, NSTR("icon"));
    setIfPresent(item, darkIcon, NSTR("icon_dark"));
    items->addObject(item);
}

void ZVSettingsModelBuilder::addValidateError(
    NMutableArray* errors, ZVSettingsModel* model, const NString* key, const NString* error)
{
    errors->addObject(nMake<ZVSettingsModelValidateError>(model, key, error));
}

NSmartPtr<NDictionary> ZVSettingsModel::itemForKey(const NString*) const
{
    return nullptr;
}

NSmartPtr<NNumber> ZVSettingsModel::numberForKey(const NString* key) const
{
    return valueForKey(key).as<NNumber>();
}

bool ZVSettingsModel::boolForKey(const NString* key) const
{
    NSmartPtr<NNumber> number = numberForKey(key);
    return number != nullptr && number->boolValue();
}

NSmartPtr<NString> ZVSettingsModel::stringForKey(const NString* key) const
{
    return valueForKey(key).as<NString>();
}

int32_t ZVSettingsModel::intForKey(const NString* key) const
{
    NSmartPtr<NNumber> number = numberForKey(key);
    return number != nullptr ? number->intValue() : 0;
}

double ZVSettingsModel::doubleForKey(const NString* key) const
{
    NSmartPtr<NNumber> number = numberForKey(key);
    return number != nullptr ? number->doubleValue() : 0.0;
}

NSmartPtr<NData> ZVSettingsModel::dataForKey(const NString* key) const
{
    return valueForKey(key).as<NData>();
}

NSmartPtr<NDictionary> ZVSettingsModel::dictionaryForKey(const NString* key) const
{
    return valueForKey(key).as<NDictionary>();
}

void ZVSettingsModel::setIntForKey(int32_t value, const NString* key)
{
    setValueForKey(NNumber::numberWithInt(value), key);
}

void ZVSettingsModel::setInt64ForKey(int64_t value, const NString* key)
{
    setValueForKey(NNumber::numberWithInt64(value), key);
}

void ZVSettingsModel::setBoolForKey(bool value, const NString* key)
{
    setValueForKey(value ? NNumber::trueNumber() : NNumber::falseNumber(), key);
}

ZVSettingsModelValidateError::ZVSettingsModelValidateError(
    ZVSettingsModel* model, const NString* key, const NString* error)
    : m_model(model)
    , m_key(const_cast<NString*>(key))
    , m_error(const_cast<NString*>(error))
{
}
