#include "settings/ZVGlobalPolicy.h"

#include "CvShared/core/NClassFactory.h"

N_REGISTER_CLASS(ZVGlobalPolicyImpl, ZVGlobalPolicy)

ZVGlobalPolicyImpl::ZVGlobalPolicyImpl()
{
    for (int i = 0; i < 8; ++i)
        m_flags[i] = kDefaultFlags[i] != 0;
}

NSmartPtr<ZVGlobalPolicy> ZVGlobalPolicy::instance()
{
    return NClassFactory::singletonOf<ZVGlobalPolicy>();
}

bool ZVGlobalPolicy::agentFeaturesAllowed(const ZVGlobalPolicy* policy)
{
    return policy != nullptr ? policy->isAgentFeaturesAllowed() : ZVGlobalPolicyImpl::kDefaultFlags[0];
}

bool ZVGlobalPolicy::clipboardAutoSyncAllowed(const ZVGlobalPolicy* policy)
{
    return policy != nullptr ? policy->isClipboardAutoSyncAllowed() : ZVGlobalPolicyImpl::kDefaultFlags[1];
}

bool ZVGlobalPolicy::appleVirtualSessionForced(const ZVGlobalPolicy* policy)
{
    return policy != nullptr ? policy->isAppleVirtualSessionForced() : ZVGlobalPolicyImpl::kDefaultFlags[2];
}

bool ZVGlobalPolicy::sleepNotificationAllowed(const ZVGlobalPolicy* policy)
{
    return policy != nullptr ? policy->isSleepNotificationAllowed() : ZVGlobalPolicyImpl::kDefaultFlags[3];
}

bool ZVGlobalPolicy::bonjourDiscoveryAllowed(const ZVGlobalPolicy* policy)
{
    return policy != nullptr ? policy->isBonjourDiscoveryAllowed() : ZVGlobalPolicyImpl::kDefaultFlags[6];
}
