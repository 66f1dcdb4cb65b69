// Protocol kinds made for the tests: they stand in for the real kinds, which register on their own.
#pragma once

#include "CvShared/core/NNumber.h"
#include "settings/RFBServerSettings.h"

namespace settingstest {

// Accepts "connectionTypeTest"; keeps a port, a user name and a password of its own in the keychain
// item ("testUser", "testPassword"), and a few defaults.
class TestKindSettings : public RFBServerSettings {
    N_CLASS_NAME(TestKindSettings)
public:
    N_QUERY_INTERFACE(RFBServerSettings)

    bool acceptsConnectionType(const NString* type) const override
    {
        return type != nullptr && type->isEqual(NSTR("connectionTypeTest"));
    }
    NSmartPtr<NObject> defaultValueForKey(const NString* key) const override
    {
        if (key->isEqual(NSTR("clipboard.isAutoSyncEnabled")))
            return NNumber::trueNumber();
        if (key->isEqual(NSTR("test.default")))
            return NSTR("fallback");
        return nullptr;
    }
    NSmartPtr<NArray> secretKeys() const override
    {
        NSmartPtr<NMutableArray> keys = NMutableArray::arrayWithArray(RFBServerSettings::secretKeys());
        keys->addObject(NSTR("test.password"));
        return keys;
    }
    void takeSecretsFromKeychainItem(const NDictionary* item) override
    {
        if (NSmartPtr<NString> user = item->stringObjectForKey(NSTR("testUser")))
            m_settings->setObject(user, NSTR("test.user"));
        if (NSmartPtr<NString> password = item->stringObjectForKey(NSTR("testPassword")))
            m_settings->setObject(password, NSTR("test.password"));
    }
    void putSecretsIntoKeychainItem(NMutableDictionary* item) const override
    {
        if (NSmartPtr<NString> user = m_settings->stringObjectForKey(NSTR("test.user")))
            item->setObject(user, NSTR("testUser"));
        if (NSmartPtr<NString> password = m_settings->stringObjectForKey(NSTR("test.password")))
            item->setObject(password, NSTR("testPassword"));
    }
    NSmartPtr<NString> userName() const override
    {
        ensureSecretsLoaded();
        return m_settings->stringObjectForKey(NSTR("test.user"));
    }
    void forgetPasswords() override { m_settings->removeObjectForKey(NSTR("test.password")); }
    int32_t port() const override { return intForKey(NSTR("test.port")); }
    void setPort(int32_t port) override { m_settings->setObject(NNumber::numberWithInt(port), NSTR("test.port")); }
    NSmartPtr<NArray> displayList() const override { return m_settings->arrayForKey(NSTR("test.displays")); }
    uint32_t activeDisplayId() const override { return uint32_t(intForKey(NSTR("test.activeDisplay"))); }
    void setActiveDisplayId(uint32_t displayId) override
    {
        m_settings->setObject(NNumber::numberWithUnsignedInt(displayId), NSTR("test.activeDisplay"));
    }
    NSmartPtr<NString> protocolName() const override { return NSTR("Test"); }
};

// Registered after TestKindSettings: it also accepts "connectionTypeTest" but is never asked for it.
class SecondTestKindSettings final : public TestKindSettings {
    N_CLASS_NAME(SecondTestKindSettings)
public:
    N_QUERY_INTERFACE(TestKindSettings)

    bool acceptsConnectionType(const NString* type) const override
    {
        return type != nullptr
            && (type->isEqual(NSTR("connectionTypeTest")) || type->isEqual(NSTR("connectionTypeTest2")));
    }
};

// A computer of the given type with a port, whatever kind the registry would choose.
inline NSmartPtr<RFBServerSettings> computerWithPort(NString* type, int32_t port)
{
    NSmartPtr<TestKindSettings> computer = nMake<TestKindSettings>();
    computer->setValueForKey(type, NSTR("connectionType"));
    computer->setPort(port);
    return computer;
}

} // namespace settingstest
