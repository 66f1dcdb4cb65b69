// Process-wide switches that allow or forbid whole features, whatever the user's settings say. The
// implementation registered first under "ZVGlobalPolicy" answers; with none registered, every reader
// gets the defaults of ZVGlobalPolicyImpl.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class ZVGlobalPolicy : public NObject {
    N_CLASS_NAME(ZVGlobalPolicy)
public:
    N_QUERY_INTERFACE(NObject)

    virtual bool isAgentFeaturesAllowed() const = 0;
    virtual void setAgentFeaturesAllowed(bool flag) = 0;
    virtual bool isClipboardAutoSyncAllowed() const = 0;
    virtual void setClipboardAutoSyncAllowed(bool flag) = 0;
    virtual bool isAppleVirtualSessionForced() const = 0;
    virtual void setAppleVirtualSessionForced(bool flag) = 0;
    virtual bool isSleepNotificationAllowed() const = 0;
    virtual void setSleepNotificationAllowed(bool flag) = 0;
    virtual bool flag4() const = 0;
    virtual void setFlag4(bool flag) = 0;
    virtual bool flag5() const = 0;
    virtual void setFlag5(bool flag) = 0;
    virtual bool isBonjourDiscoveryAllowed() const = 0;
    virtual void setBonjourDiscoveryAllowed(bool flag) = 0;
    virtual bool flag7() const = 0;
    virtual void setFlag7(bool flag) = 0;

    // The registered implementation (the registry's singleton), or null.
    static NSmartPtr<ZVGlobalPolicy> instance();

    // The flags of the registered implementation, or their defaults when none is registered.
    static bool agentFeaturesAllowed() { return agentFeaturesAllowed(instance()); }
    static bool clipboardAutoSyncAllowed() { return clipboardAutoSyncAllowed(instance()); }
    static bool appleVirtualSessionForced() { return appleVirtualSessionForced(instance()); }
    static bool sleepNotificationAllowed() { return sleepNotificationAllowed(instance()); }
    static bool bonjourDiscoveryAllowed() { return bonjourDiscoveryAllowed(instance()); }

    // The same answers from a given policy, the defaults for null.
    static bool agentFeaturesAllowed(const ZVGlobalPolicy* policy);
    static bool clipboardAutoSyncAllowed(const ZVGlobalPolicy* policy);
    static bool appleVirtualSessionForced(const ZVGlobalPolicy* policy);
    static bool sleepNotificationAllowed(const ZVGlobalPolicy* policy);
    static bool bonjourDiscoveryAllowed(const ZVGlobalPolicy* policy);

protected:
    ZVGlobalPolicy() = default;
    ~ZVGlobalPolicy() override = default;
};

// The application's policy: eight flags with fixed defaults that nothing changes at run time.
class ZVGlobalPolicyImpl : public ZVGlobalPolicy {
    N_CLASS_NAME(ZVGlobalPolicyImpl)
public:
    N_QUERY_INTERFACE(ZVGlobalPolicy)

    static constexpr uint8_t kDefaultFlags[8] = { 1, 1, 0, 1, 1, 0, 1, 1 };

    ZVGlobalPolicyImpl();

    bool isAgentFeaturesAllowed() const override { return m_flags[0]; }
    void setAgentFeaturesAllowed(bool flag) override { m_flags[0] = flag; }
    bool isClipboardAutoSyncAllowed() const override { return m_flags[1]; }
    void setClipboardAutoSyncAllowed(bool flag) override { m_flags[1] = flag; }
    bool isAppleVirtualSessionForced() const override { return m_flags[2]; }
    void setAppleVirtualSessionForced(bool flag) override { m_flags[2] = flag; }
    bool isSleepNotificationAllowed() const override { return m_flags[3]; }
    void setSleepNotificationAllowed(bool flag) override { m_flags[3] = flag; }
    bool flag4() const override { return m_flags[4]; }
    void setFlag4(bool flag) override { m_flags[4] = flag; }
    bool flag5() const override { return m_flags[5]; }
    void setFlag5(bool flag) override { m_flags[5] = flag; }
    bool isBonjourDiscoveryAllowed() const override { return m_flags[6]; }
    void setBonjourDiscoveryAllowed(bool flag) override { m_flags[6] = flag; }
    bool flag7() const override { return m_flags[7]; }
    void setFlag7(bool flag) override { m_flags[7] = flag; }

private:
    // Single bytes, read without a lock: they keep their defaults for the whole run.
    bool m_flags[8];
};
