// One conformance suite for every keychain store. A program includes this in one of its files and
// instantiates it there with the stores it can reach:
// INSTANTIATE_TYPED_TEST_SUITE_P(Name, KeychainConformanceTest, StoreTypes), where a store type's
// open() gives a store with no items of ours in it.
#pragma once

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NResult.h"
#include "keychain/NKeychain.h"

template <class Store> class KeychainConformanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_keychain = m_store.open();
        ASSERT_NE(m_keychain, nullptr);
    }

    Store m_store;
    NSmartPtr<NKeychain> m_keychain;
};

TYPED_TEST_SUITE_P(KeychainConformanceTest);

// Helpers of the suite, also for the tests of the file that includes it.
namespace conformance {

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

NSmartPtr<NData> bytes(const std::string& value)
{
    return NData::dataWithBytes(value.data(), value.size());
}

NSmartPtr<NMutableDictionary> dictionary(std::initializer_list<std::pair<NString*, NSmartPtr<NObject>>> entries)
{
    auto result = NMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        result->setObject(value, key);
    return result;
}

std::string stringOf(const NObject* value)
{
    auto* string = queryInterfaceAs<NString>(value);
    return string != nullptr ? string->stdString() : std::string("<none>");
}

std::vector<std::string> servicesOf(const NArray* items)
{
    std::vector<std::string> services;
    for (uint64_t index = 0; items != nullptr && index < items->count(); ++index)
        services.push_back(stringOf(items->objectAtIndex(index).as<NDictionary>()->objectForKey(kNKeychainService)));
    std::sort(services.begin(), services.end());
    return services;
}

} // namespace conformance

using namespace conformance;

TYPED_TEST_P(KeychainConformanceTest, SetDataForServiceAddsAnItemAndThenUpdatesItInPlace)
{
    NKeychain* keychain = this->m_keychain;
    auto attributes = dictionary({ { kNKeychainAccount, text("alice") }, { kNKeychainLabel, text("Zevolan alice") } });
    ASSERT_EQ(keychain->setDataForService(text("Zevolan srv-1"), attributes, bytes("first")), kNResultOK);
    // The caller's dictionary keeps what the call put in it.
    EXPECT_EQ(stringOf(attributes->objectForKey(kNKeychainClass)), "genericPassword");
    EXPECT_EQ(stringOf(attributes->objectForKey(kNKeychainService)), "Zevolan srv-1");
    EXPECT_NE(attributes->dataForKey(kNKeychainData), nullptr);

    auto found = keychain->attributesForService(text("Zevolan srv-1"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(stringOf(found->objectForKey(kNKeychainClass)), "genericPassword");
    EXPECT_EQ(stringOf(found->objectForKey(kNKeychainAccount)), "alice");
    EXPECT_EQ(stringOf(found->objectForKey(kNKeychainLabel)), "Zevolan alice");
    EXPECT_EQ(found->objectForKey(kNKeychainData), nullptr) << "attributes carry no secret";
    auto created = found->dateForKey(kNKeychainCreated);
    ASSERT_NE(created, nullptr);
    ASSERT_NE(found->dateForKey(kNKeychainModified), nullptr);
    EXPECT_LT(std::abs(created->timeIntervalSinceNow()), 120.0);

    auto update = dictionary({ { kNKeychainAccount, text("alice") } });
    ASSERT_EQ(keychain->setDataForService(text("Zevolan srv-1"), update, bytes("second")), kNResultOK);
    NSmartPtr<NArray> all;
    ASSERT_EQ(
        keychain->findAllItemAttributes(dictionary({ { kNKeychainService, text("Zevolan srv-1") } }), all), kNResultOK);
    EXPECT_EQ(all->count(), 1u) << "updated in place, not added again";
    EXPECT_EQ(keychain->dataForService(text("Zevolan srv-1"))->stdString(), "second");
    auto after = keychain->attributesForService(text("Zevolan srv-1"));
    EXPECT_EQ(stringOf(after->objectForKey(kNKeychainLabel)), "Zevolan alice") << "attributes not given stay";
    EXPECT_TRUE(after->dateForKey(kNKeychainCreated)->isEqual(created));
}

TYPED_TEST_P(KeychainConformanceTest, AnyBytesRoundTrip)
{
    std::string everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.push_back(char(value));
    std::string large(70000, '\0');
    for (size_t index = 0; index < large.size(); ++index)
        large[index] = char(index * 7919 % 251);
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "Zevolan nul", std::string("a\0b\0", 4) },
        { "Zevolan every byte", everyByte },
        { "Zevolan utf8", "p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x94\x91" },
        { "Zevolan invalid utf8", "\xFF\xFE\xC3" },
        { "Zevolan large", large },
    };
    for (const auto& [service, secret] : cases) {
        ASSERT_EQ(this->m_keychain->setDataForService(text(service), NMutableDictionary::dictionary(), bytes(secret)),
            kNResultOK)
            << service;
    }
    for (const auto& [service, secret] : cases) {
        auto data = this->m_keychain->dataForService(text(service));
        ASSERT_NE(data, nullptr) << service;
        EXPECT_EQ(data->stdString(), secret) << service;
    }
}

TYPED_TEST_P(KeychainConformanceTest, AnItemWithoutDataIsFoundAndItsDataReadsNull)
{
    NKeychain* keychain = this->m_keychain;
    ASSERT_EQ(
        keychain->setDataForService(text("Zevolan absent"), NMutableDictionary::dictionary(), nullptr), kNResultOK);
    ASSERT_EQ(
        keychain->setDataForService(text("Zevolan empty"), NMutableDictionary::dictionary(), bytes("")), kNResultOK);
    for (const char* service : { "Zevolan absent", "Zevolan empty" }) {
        EXPECT_NE(keychain->attributesForService(text(service)), nullptr) << service;
        EXPECT_EQ(keychain->dataForService(text(service)), nullptr) << service;
        NSmartPtr<NData> data = bytes("untouched");
        EXPECT_EQ(keychain->findItemData(dictionary({ { kNKeychainService, text(service) } }), data), kNResultOK);
        EXPECT_EQ(data, nullptr) << service;
    }
    // An update without data keeps the secret; one with data replaces it.
    ASSERT_EQ(keychain->setDataForService(text("Zevolan absent"), NMutableDictionary::dictionary(), bytes("now")),
        kNResultOK);
    auto keep = dictionary({ { kNKeychainDescription, text("described") } });
    ASSERT_EQ(keychain->setItem(dictionary({ { kNKeychainService, text("Zevolan absent") } }), keep), kNResultOK);
    EXPECT_EQ(keychain->dataForService(text("Zevolan absent"))->stdString(), "now");
    EXPECT_EQ(stringOf(keychain->attributesForService(text("Zevolan absent"))->objectForKey(kNKeychainDescription)),
        "described");
}

TYPED_TEST_P(KeychainConformanceTest, AMissingItemIsNullAndCannotBeRemoved)
{
    NKeychain* keychain = this->m_keychain;
    EXPECT_EQ(keychain->dataForService(text("Zevolan nobody")), nullptr);
    EXPECT_EQ(keychain->attributesForService(text("Zevolan nobody")), nullptr);
    EXPECT_EQ(keychain->dataForAccount(text("Zevolan nobody")), nullptr);
    NSmartPtr<NArray> items = NArray::emptyArray();
    EXPECT_EQ(keychain->findAllItemAttributes(dictionary({ { kNKeychainService, text("Zevolan nobody") } }), items),
        kNResultNotFound);
    EXPECT_NE(items, nullptr) << "the out value stays";
    EXPECT_EQ(keychain->removeItemsForService(text("Zevolan nobody")), kNResultNotFound);
    EXPECT_EQ(keychain->removeItemsForAccount(text("Zevolan nobody")), kNResultNotFound);
}

TYPED_TEST_P(KeychainConformanceTest, AccountItemsCarryTheAccountAsTheirService)
{
    NKeychain* keychain = this->m_keychain;
    ASSERT_EQ(keychain->setDataForAccount(bytes("cloud secret"), text("Zevolan x")), kNResultOK);
    auto attributes = keychain->attributesForService(text("Zevolan x"));
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(stringOf(attributes->objectForKey(kNKeychainAccount)), "Zevolan x");
    EXPECT_EQ(keychain->dataForAccount(text("Zevolan x"))->stdString(), "cloud secret");
    EXPECT_EQ(keychain->passwordForAccount(text("Zevolan x"))->stdString(), "cloud secret");
    ASSERT_EQ(keychain->setDataForAccount(bytes("changed"), text("Zevolan x")), kNResultOK);
    EXPECT_EQ(keychain->dataForAccount(text("Zevolan x"))->stdString(), "changed");
    EXPECT_EQ(keychain->removeItemWithAccount(text("Zevolan x")), kNResultOK);
    EXPECT_EQ(keychain->dataForAccount(text("Zevolan x")), nullptr);
}

TYPED_TEST_P(KeychainConformanceTest, ItemsAreFoundByEveryGivenAttribute)
{
    NKeychain* keychain = this->m_keychain;
    auto generic = NData::dataWithBytes("ab", 2);
    ASSERT_EQ(keychain->setDataForService(text("Zevolan a"),
                  dictionary({ { kNKeychainAccount, text("shared") }, { kNKeychainLabel, text("Label A") },
                      { kNKeychainServer, text("host.example") }, { kNKeychainGeneric, text("text generic") } }),
                  bytes("a")),
        kNResultOK);
    ASSERT_EQ(keychain->setDataForService(text("Zevolan b"),
                  dictionary({ { kNKeychainAccount, text("shared") }, { kNKeychainLabel, text("Label B") },
                      { kNKeychainGeneric, generic } }),
                  bytes("b")),
        kNResultOK);

    struct Case {
        const char* name;
        NSmartPtr<NMutableDictionary> query;
        std::vector<std::string> services;
    };
    const std::vector<Case> cases = {
        { "account", dictionary({ { kNKeychainAccount, text("shared") } }), { "Zevolan a", "Zevolan b" } },
        { "label", dictionary({ { kNKeychainLabel, text("Label B") } }), { "Zevolan b" } },
        { "server", dictionary({ { kNKeychainServer, text("host.example") } }), { "Zevolan a" } },
        { "account and label",
            dictionary({ { kNKeychainAccount, text("shared") }, { kNKeychainLabel, text("Label A") } }),
            { "Zevolan a" } },
        { "generic text", dictionary({ { kNKeychainGeneric, text("text generic") } }), { "Zevolan a" } },
        { "generic data", dictionary({ { kNKeychainGeneric, generic } }), { "Zevolan b" } },
        // The same bytes as text are another value: "generic" keeps its class.
        { "generic data as text", dictionary({ { kNKeychainGeneric, text("ab") } }), {} },
        { "unknown key ignored", dictionary({ { NSTR("path"), text("/tmp") }, { kNKeychainLabel, text("Label A") } }),
            { "Zevolan a" } },
        { "another class",
            dictionary({ { kNKeychainClass, text("internetPassword") }, { kNKeychainAccount, text("shared") } }), {} },
        { "no match", dictionary({ { kNKeychainAccount, text("shared") }, { kNKeychainLabel, text("Label C") } }), {} },
    };
    for (const Case& entry : cases) {
        NSmartPtr<NArray> items;
        const int32_t result = keychain->findAllItemAttributes(entry.query, items);
        EXPECT_EQ(result, entry.services.empty() ? kNResultNotFound : kNResultOK) << entry.name;
        EXPECT_EQ(servicesOf(items), entry.services) << entry.name;
    }

    auto a = keychain->attributesForService(text("Zevolan a"));
    auto b = keychain->attributesForService(text("Zevolan b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->objectForKeyAs<NString>(kNKeychainGeneric), nullptr) << "text stays text";
    ASSERT_NE(b->dataForKey(kNKeychainGeneric), nullptr) << "data stays data";
    EXPECT_TRUE(b->dataForKey(kNKeychainGeneric)->isEqual(generic));

    // Dates read back find their item.
    NSmartPtr<NArray> byDate;
    auto dated = dictionary(
        { { kNKeychainCreated, a->objectForKey(kNKeychainCreated) }, { kNKeychainService, text("Zevolan a") } });
    EXPECT_EQ(keychain->findAllItemAttributes(dated, byDate), kNResultOK);
    EXPECT_EQ(servicesOf(byDate), std::vector<std::string>({ "Zevolan a" }));

    // One deletion removes every match.
    EXPECT_EQ(keychain->deleteItems(dictionary({ { kNKeychainAccount, text("shared") } })), kNResultOK);
    EXPECT_EQ(keychain->attributesForService(text("Zevolan a")), nullptr);
    EXPECT_EQ(keychain->attributesForService(text("Zevolan b")), nullptr);
}

TYPED_TEST_P(KeychainConformanceTest, TheOtherNamesWorkOnACopyAndRemoveByServiceOrAccount)
{
    NKeychain* keychain = this->m_keychain;
    auto attributes = dictionary({ { kNKeychainAccount, text("bob") } });
    ASSERT_EQ(keychain->setItemForService(text("Zevolan copy"), attributes, bytes("s")), kNResultOK);
    EXPECT_EQ(attributes->count(), 1u) << "the caller's attributes stay as they were";
    EXPECT_EQ(keychain->dataForService(text("Zevolan copy"))->stdString(), "s");
    EXPECT_EQ(keychain->removeItemForService(text("Zevolan copy")), kNResultOK);
    EXPECT_EQ(keychain->removeItemForService(text("Zevolan copy")), kNResultNotFound);

    auto* vnc = queryInterfaceAs<MKeychainVNCStuff>(keychain);
    ASSERT_NE(vnc, nullptr);
    EXPECT_EQ(vnc->internetPasswordAttributes(text("mac.local.")), nullptr);
    EXPECT_EQ(vnc->internetPasswordData(nullptr, text("mac.local.")), nullptr);
}

TYPED_TEST_P(KeychainConformanceTest, AnItemOfAnotherClassIsNeverAdded)
{
    auto attributes
        = dictionary({ { kNKeychainClass, text("internetPassword") }, { kNKeychainService, text("Zevolan c") } });
    EXPECT_EQ(
        this->m_keychain->setItem(dictionary({ { kNKeychainService, text("Zevolan c") } }), attributes), kNResultFail);
    EXPECT_EQ(this->m_keychain->attributesForService(text("Zevolan c")), nullptr);
}

REGISTER_TYPED_TEST_SUITE_P(KeychainConformanceTest, SetDataForServiceAddsAnItemAndThenUpdatesItInPlace,
    AnyBytesRoundTrip, AnItemWithoutDataIsFoundAndItsDataReadsNull, AMissingItemIsNullAndCannotBeRemoved,
    AccountItemsCarryTheAccountAsTheirService, ItemsAreFoundByEveryGivenAttribute,
    TheOtherNamesWorkOnACopyAndRemoveByServiceOrAccount, AnItemOfAnotherClassIsNeverAdded);
