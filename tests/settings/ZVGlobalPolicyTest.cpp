#include "settings/ZVGlobalPolicy.h"

#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "SettingsTestSupport.h"
#include "settings/RFBServerSettings.h"

using namespace settingstest;

namespace {

// A policy that forbids everything, registered after the application's one.
class LatePolicy final : public ZVGlobalPolicyImpl {
    N_CLASS_NAME(LatePolicy)
public:
    N_QUERY_INTERFACE(ZVGlobalPolicyImpl)
    LatePolicy()
    {
        setAgentFeaturesAllowed(false);
        setBonjourDiscoveryAllowed(false);
    }
};

// Sets a policy flag for one test and puts it back.
class AgentFeaturesForbidden {
public:
    AgentFeaturesForbidden() { ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false); }
    ~AgentFeaturesForbidden() { ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true); }
};

TEST(ZVGlobalPolicyTest, RegistrationSurvivesStaticLinking)
{
    // Looked up by name, as a program that never names the class would.
    NSmartPtr<NClassFactory> registry = NClassFactory::shared();
    ASSERT_GE(registry->implementationCount(kNClassFactoryByName, "ZVGlobalPolicy"), 1u);
    NSmartPtr<NObject> head = registry->createInstance(kNClassFactoryByName, "ZVGlobalPolicy", 0);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->className(), "ZVGlobalPolicyImpl");
    NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance();
    ASSERT_NE(policy, nullptr);
    EXPECT_STREQ(policy->className(), "ZVGlobalPolicyImpl");
    EXPECT_EQ(policy.get(), ZVGlobalPolicy::instance().get());
}

TEST(ZVGlobalPolicyTest, DefaultsAreTheSameWithAndWithoutAPolicy)
{
    NSmartPtr<ZVGlobalPolicyImpl> fresh = nMake<ZVGlobalPolicyImpl>();
    const bool expected[8] = { true, true, false, true, true, false, true, true };
    const bool actual[8] = { fresh->isAgentFeaturesAllowed(), fresh->isClipboardAutoSyncAllowed(),
        fresh->isAppleVirtualSessionForced(), fresh->isSleepNotificationAllowed(), fresh->flag4(), fresh->flag5(),
        fresh->isBonjourDiscoveryAllowed(), fresh->flag7() };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(actual[i], expected[i]) << "flag " << i;

    for (const ZVGlobalPolicy* policy : { static_cast<ZVGlobalPolicy*>(nullptr), static_cast<ZVGlobalPolicy*>(fresh),
             ZVGlobalPolicy::instance().get() }) {
        EXPECT_TRUE(ZVGlobalPolicy::agentFeaturesAllowed(policy));
        EXPECT_TRUE(ZVGlobalPolicy::clipboardAutoSyncAllowed(policy));
        EXPECT_FALSE(ZVGlobalPolicy::appleVirtualSessionForced(policy));
        EXPECT_TRUE(ZVGlobalPolicy::sleepNotificationAllowed(policy));
        EXPECT_TRUE(ZVGlobalPolicy::bonjourDiscoveryAllowed(policy));
    }
}

TEST(ZVGlobalPolicyTest, SettersStoreTheFlag)
{
    NSmartPtr<ZVGlobalPolicyImpl> policy = nMake<ZVGlobalPolicyImpl>();
    policy->setAppleVirtualSessionForced(true);
    policy->setFlag5(true);
    policy->setFlag7(false);
    EXPECT_TRUE(ZVGlobalPolicy::appleVirtualSessionForced(policy));
    EXPECT_TRUE(policy->flag5());
    EXPECT_FALSE(policy->flag7());
}

TEST(ZVGlobalPolicyTest, ALaterRegistrationOfTheSamePriorityChangesNothing)
{
    NClassFactory::shared()->registerClass(
        LatePolicy::kClassName, ZVGlobalPolicy::kClassName, []() -> NObject* { return new LatePolicy; }, 1);
    EXPECT_STREQ(ZVGlobalPolicy::instance()->className(), "ZVGlobalPolicyImpl");
    EXPECT_TRUE(ZVGlobalPolicy::agentFeaturesAllowed());
    EXPECT_TRUE(ZVGlobalPolicy::bonjourDiscoveryAllowed());
}

TEST(ZVGlobalPolicyTest, AChangedFlagReachesEveryReader)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeSSH"), NSTR("A"), NSTR("h"), nullptr);
    computer->setValueForKey(NSTR("agent.useLocal"), NSTR("agent.useAgentKind"));
    EXPECT_NE(computer->sharedValues()->objectForKey(NSTR("agent.useAgentKind")), nullptr);
    {
        AgentFeaturesForbidden forbidden;
        EXPECT_FALSE(ZVGlobalPolicy::agentFeaturesAllowed());
        NSmartPtr<NMutableArray> keys = computer->sharedKeys();
        EXPECT_FALSE(keys->containsObject(NSTR("agent.useAgentKind")));
        EXPECT_FALSE(keys->containsObject(NSTR("agent.port")));
        NSmartPtr<RFBServerSettings> reread
            = RFBServerSettings::createFromDictionary(computer->sharedValues(), computer->localValues(), true);
        EXPECT_EQ(text(reread->agentKind()), "agent.useAgentNone");
    }
    EXPECT_TRUE(ZVGlobalPolicy::agentFeaturesAllowed());
}

} // namespace
