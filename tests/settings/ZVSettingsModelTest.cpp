#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

TEST(ZVSettingsModelTest, TypedGettersReadOnlyTheirOwnClass)
{
    NSmartPtr<NData> data = NData::dataWithBytes("ab", 2);
    NSmartPtr<NDictionary> dictionary = NDictionary::dictionaryWithObject(NSTR("v"), NSTR("k"));
    const struct {
        const char* what;
        NSmartPtr<NObject> value;
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        const char* stringValue;
        bool isData;
        bool isDictionary;
    } cases[] = {
        { "absent", nullptr, false, 0, 0.0, nullptr, false, false },
        { "text 1 is no number", str("1"), false, 0, 0.0, "1", false, false },
        { "double truncates toward zero", NNumber::numberWithDouble(2.9), true, 2, 2.9, nullptr, false, false },
        { "negative double", NNumber::numberWithDouble(-2.9), true, -2, -2.9, nullptr, false, false },
        { "fraction below one is true", NNumber::numberWithDouble(0.5), true, 0, 0.5, nullptr, false, false },
        { "true reads as 1", NNumber::trueNumber(), true, 1, 1.0, nullptr, false, false },
        { "false reads as 0", NNumber::falseNumber(), false, 0, 0.0, nullptr, false, false },
        { "int32", NNumber::numberWithInt(-7), true, -7, -7.0, nullptr, false, false },
        { "data", data, false, 0, 0.0, nullptr, true, false },
        { "dictionary", dictionary, false, 0, 0.0, nullptr, false, true },
    };
    for (const auto& c : cases) {
        NSmartPtr<DictionaryModel> model = nMake<DictionaryModel>();
        model->setValueForKey(c.value, NSTR("key"));
        EXPECT_EQ(model->boolForKey(NSTR("key")), c.boolValue) << c.what;
        EXPECT_EQ(model->intForKey(NSTR("key")), c.intValue) << c.what;
        EXPECT_DOUBLE_EQ(model->doubleForKey(NSTR("key")), c.doubleValue) << c.what;
        EXPECT_EQ(text(model->stringForKey(NSTR("key"))), c.stringValue != nullptr ? c.stringValue : "(null)")
            << c.what;
        EXPECT_EQ(model->numberForKey(NSTR("key")) != nullptr, queryInterfaceAs<NNumber>(c.value.get()) != nullptr)
            << c.what;
        EXPECT_EQ(model->dataForKey(NSTR("key")) != nullptr, c.isData) << c.what;
        EXPECT_EQ(model->dictionaryForKey(NSTR("key")) != nullptr, c.isDictionary) << c.what;
    }
}

TEST(ZVSettingsModelTest, TypedSettersStoreTheNarrowestNumber)
{
    NSmartPtr<DictionaryModel> model = nMake<DictionaryModel>();
    model->setInt64ForKey(5, NSTR("small"));
    model->setInt64ForKey(int64_t(1) << 40, NSTR("large"));
    model->setIntForKey(-3, NSTR("int"));
    model->setBoolForKey(true, NSTR("yes"));
    model->setBoolForKey(false, NSTR("no"));
    EXPECT_EQ(model->numberForKey(NSTR("small"))->numberKind(), kNNumberInt32);
    EXPECT_EQ(model->numberForKey(NSTR("large"))->numberKind(), kNNumberInt64);
    EXPECT_EQ(model->numberForKey(NSTR("large"))->int64Value(), int64_t(1) << 40);
    EXPECT_EQ(model->intForKey(NSTR("int")), -3);
    EXPECT_EQ(model->numberForKey(NSTR("yes")).get(), NNumber::trueNumber().get());
    EXPECT_EQ(model->numberForKey(NSTR("no")).get(), NNumber::falseNumber().get());
}

TEST(ZVSettingsModelTest, BuildersWriteOnlyTheKeysOfTheirType)
{
    NSmartPtr<DictionaryModel> submodel = nMake<DictionaryModel>();
    NSmartPtr<NArray> values = NArray::arrayWithObjects2(NSTR("a"), NSTR("b"));
    NSmartPtr<NArray> names = NArray::arrayWithObjects2(NSTR("A"), NSTR("B"));
    NSmartPtr<NDictionary> options = NDictionary::dictionaryWithObject(NSTR("x"), NSTR("y"));
    using B = ZVSettingsModelBuilder;
    const struct {
        const char* what;
        std::function<void(NMutableArray*)> build;
        const char* type;
        Strings keys;
    } cases[] = {
        { "section header, all given",
            [&](NMutableArray* a) { B::addSectionHeader(a, NSTR("T"), 1, submodel, NSTR("icon")); }, "sectionHeader",
            { "sectionIconID", "sectionLevel", "sectionSubmodel", "type", "value" } },
        { "section header keeps its level",
            [](NMutableArray* a) { B::addSectionHeader(a, nullptr, 0, nullptr, nullptr); }, "sectionHeader",
            { "sectionLevel", "type" } },
        { "section hint", [](NMutableArray* a) { B::addSectionHint(a, NSTR("hint"), nullptr); }, "sectionHint",
            { "type", "value" } },
        { "label", [](NMutableArray* a) { B::addLabel(a, NSTR("L")); }, "label", { "id", "type", "value" } },
        { "hint", [](NMutableArray* a) { B::addHint(a, NSTR("H")); }, "hint", { "id", "type", "value" } },
        { "form", [&](NMutableArray* a) { B::addForm(a, values); }, "form", { "type", "value" } },
        { "string, all given", [](NMutableArray* a) { B::addString(a, NSTR("k"), NSTR("T"), NSTR("P"), true, true); },
            "string", { "id", "isDisabled", "isFirstResponder", "localizedTitle", "promptValue", "type" } },
        { "string, bare", [](NMutableArray* a) { B::addString(a, NSTR("k"), nullptr, nullptr, false, false); },
            "string", { "id", "type" } },
        { "password never has isDisabled",
            [](NMutableArray* a) { B::addPassword(a, NSTR("k"), NSTR("T"), NSTR("P"), true); }, "password",
            { "id", "isFirstResponder", "localizedTitle", "promptValue", "type" } },
        { "multiline", [](NMutableArray* a) { B::addMultiline(a, NSTR("k"), NSTR("T"), NSTR("P"), false, true); },
            "multiline", { "id", "isDisabled", "localizedTitle", "promptValue", "type" } },
        { "bool", [](NMutableArray* a) { B::addBool(a, NSTR("k"), NSTR("T"), true); }, "bool",
            { "id", "isDisabled", "localizedTitle", "type" } },
        { "int", [](NMutableArray* a) { B::addInt(a, NSTR("k"), nullptr, NSTR("P"), false); }, "int",
            { "id", "promptValue", "type" } },
        { "select never has a title", [&](NMutableArray* a) { B::addSelect(a, NSTR("k"), values, names, true); },
            "select", { "friendlyValues", "id", "isDisabled", "type", "values" } },
        { "select always has values", [](NMutableArray* a) { B::addSelect(a, NSTR("k"), nullptr, nullptr, false); },
            "select", { "id", "type", "values" } },
        { "private key", [](NMutableArray* a) { B::addPrivateKey(a, NSTR("k"), NSTR("T"), nullptr); }, "privatekey",
            { "id", "localizedTitle", "type" } },
        { "submodel", [&](NMutableArray* a) { B::addSubmodel(a, nullptr, NSTR("T"), submodel, options); }, "submodel",
            { "localizedTitle", "modelOptions", "type", "value" } },
        { "button", [](NMutableArray* a) { B::addButton(a, NSTR("act"), NSTR("T"), NSTR("i"), NSTR("d"), true); },
            "button", { "icon", "icon_dark", "id", "isDestructive", "localizedTitle", "type" } },
        { "button, not destructive",
            [](NMutableArray* a) { B::addButton(a, NSTR("act"), nullptr, nullptr, nullptr, false); }, "button",
            { "id", "type" } },
    };
    for (const auto& c : cases) {
        NSmartPtr<NMutableArray> items = NMutableArray::array();
        c.build(items);
        ASSERT_EQ(items->count(), 1u) << c.what;
        NSmartPtr<NDictionary> item = items->objectAtIndex(0).as<NDictionary>();
        ASSERT_NE(item, nullptr) << c.what;
        EXPECT_EQ(text(item->objectForKey(NSTR("type"))), c.type) << c.what;
        EXPECT_EQ(sortedKeys(item), c.keys) << c.what;
        for (const char* flag : { "isDisabled", "isFirstResponder", "isDestructive" }) {
            NSmartPtr<NObject> value = item->objectForKey(str(flag));
            EXPECT_TRUE(value == nullptr || value.get() == NNumber::trueNumber().get()) << c.what << " " << flag;
        }
    }
}

TEST(ZVSettingsModelTest, ItemsCarryTheirValues)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    ZVSettingsModelBuilder::addLabel(items, NSTR("Hello"));
    ZVSettingsModelBuilder::addSectionHeader(items, NSTR("S"), 0, nullptr, nullptr);
    NSmartPtr<NDictionary> label = items->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(text(label->objectForKey(NSTR("id"))), "Hello");
    EXPECT_EQ(text(label->objectForKey(NSTR("value"))), "Hello");
    NSmartPtr<NDictionary> header = items->objectAtIndex(1).as<NDictionary>();
    EXPECT_EQ(header->numberForKey(NSTR("sectionLevel"))->int64Value(), 0);
}

TEST(ZVSettingsModelTest, AnItemDoesNotChangeWithItsArguments)
{
    NSmartPtr<NMutableString> title = NMutableString::stringWithString(NSTR("Before"));
    NSmartPtr<NMutableArray> values = NMutableArray::arrayWithSingleObject(NSTR("a"));
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    ZVSettingsModelBuilder::addString(items, NSTR("k"), title, nullptr, false, false);
    ZVSettingsModelBuilder::addSelect(items, NSTR("s"), values, nullptr, false);
    title->setString(NSTR("After"));
    values->addObject(NSTR("b"));
    NSmartPtr<NDictionary> item = items->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(text(item->objectForKey(NSTR("localizedTitle"))), "Before");
    NSmartPtr<NDictionary> select = items->objectAtIndex(1).as<NDictionary>();
    EXPECT_EQ(strings(select->arrayForKey(NSTR("values"))), Strings({ "a" }));
}

TEST(ZVSettingsModelTest, ValidateErrorsNameModelKeyAndError)
{
    NSmartPtr<DictionaryModel> model = nMake<DictionaryModel>();
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    ZVSettingsModelBuilder::addValidateError(errors, model, NSTR("address"), NSTR("errorServerHost"));
    ASSERT_EQ(errors->count(), 1u);
    NSmartPtr<ZVSettingsModelValidateError> error = errors->objectAtIndex(0).as<ZVSettingsModelValidateError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->model(), model.get());
    EXPECT_EQ(text(error->key()), "address");
    EXPECT_EQ(text(error->error()), "errorServerHost");
    EXPECT_NE(queryInterfaceAs<ZVSettingsModelBuilder>(model.get()), nullptr);
}

TEST(ZVSettingsModelTest, TheBaseModelHasNoPerKeyEditors)
{
    NSmartPtr<DictionaryModel> model = nMake<DictionaryModel>();
    EXPECT_EQ(model->itemForKey(NSTR("name")), nullptr);
}

} // namespace
