// Keyed settings with typed access, a form per kind of computer, per-key editors and validation;
// the builders of form items, and one validation error.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NData;
class NNumber;
class ZVSettingsModel;

// Appends form items: each builder makes one complete dictionary and adds it to the target
// array. Form models and settings classes derive from it to call the builders.
class ZVSettingsModelBuilder {
    N_CLASS_NAME(ZVSettingsModelBuilder)
public:
    static void addSectionHeader(
        NMutableArray* items, const NString* title, int64_t level, ZVSettingsModel* submodel, const NString* iconId);
    static void addSectionHint(NMutableArray* items, const NString* text, const NString* iconId);
    static void addLabel(NMutableArray* items, const NString* text);
    static void addHint(NMutableArray* items, const NString* text);
    static void addForm(NMutableArray* items, NObject* value);
    static void addString(NMutableArray* items, const NString* key, const NString* title, const NString* prompt,
        bool isFirstResponder, bool isDisabled);
    static void addPassword(
        NMutableArray* items, const NString* key, const NString* title, const NString* prompt, bool isFirstResponder);
    static void addMultiline(NMutableArray* items, const NString* key, const NString* title, const NString* prompt,
        bool isFirstResponder, bool isDisabled);
    static void addBool(NMutableArray* items, const NString* key, const NString* title, bool isDisabled);
    static void addInt(
        NMutableArray* items, const NString* key, const NString* title, const NString* prompt, bool isDisabled);
    static void addSelect(
        NMutableArray* items, const NString* key, const NArray* values, const NArray* displayValues, bool isDisabled);
    static void addPrivateKey(NMutableArray* items, const NString* key, const NString* title, const NString* prompt);
    static void addSubmodel(NMutableArray* items, const NString* identifier, const NString* title,
        ZVSettingsModel* submodel, const NDictionary* modelOptions);
    static void addButton(NMutableArray* items, const NString* actionId, const NString* title, const NString* icon,
        const NString* darkIcon, bool isDestructive);
    static void addValidateError(
        NMutableArray* errors, ZVSettingsModel* model, const NString* key, const NString* error);

protected:
    ~ZVSettingsModelBuilder() = default;
};

// The interface every settings object answers. The typed getters and setters go through the
// virtual valueForKey and setValueForKey, so each class's lookup rules apply to them too; a value
// of another class reads as absent.
class ZVSettingsModel : public NObject, public ZVSettingsModelBuilder {
    N_CLASS_NAME(ZVSettingsModel)
public:
    N_QUERY_INTERFACE(NObject, ZVSettingsModelBuilder)

    virtual NSmartPtr<NObject> valueForKey(const NString* key) const = 0;
    // A null value removes the key. Always 0.
    virtual int32_t setValueForKey(NObject* value, const NString* key) = 0;
    // Never null.
    virtual NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options) = 0;
    virtual NSmartPtr<NDictionary> itemForKey(const NString* key) const;
    // Empty when valid.
    virtual NSmartPtr<NMutableArray> validate() = 0;

    bool boolForKey(const NString* key) const;
    NSmartPtr<NString> stringForKey(const NString* key) const;
    NSmartPtr<NNumber> numberForKey(const NString* key) const;
    // Booleans read as 0 and 1, floating values are truncated toward zero.
    int32_t intForKey(const NString* key) const;
    double doubleForKey(const NString* key) const;
    NSmartPtr<NData> dataForKey(const NString* key) const;
    NSmartPtr<NDictionary> dictionaryForKey(const NString* key) const;
    void setIntForKey(int32_t value, const NString* key);
    // An int32 number when the value fits, else an int64 one.
    void setInt64ForKey(int64_t value, const NString* key);
    void setBoolForKey(bool value, const NString* key);

protected:
    ZVSettingsModel() = default;
    ~ZVSettingsModel() override = default;
};

// One wrong field found by validate: the object, its key (the "id" of its form item) and an error
// identifier such as "errorServerHost".
class ZVSettingsModelValidateError final : public NObject {
    N_CLASS_NAME(ZVSettingsModelValidateError)
public:
    N_QUERY_INTERFACE(NObject)

    ZVSettingsModelValidateError(ZVSettingsModel* model, const NString* key, const NString* error);

    ZVSettingsModel* model() const { return m_model; }
    NString* key() const { return m_key; }
    NString* error() const { return m_error; }

private:
    NSmartPtr<ZVSettingsModel> m_model;
    NSmartPtr<NString> m_key;
    NSmartPtr<NString> m_error;
};
