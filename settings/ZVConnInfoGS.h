// What the connection set-up asks of a computer's way through the agent.
#pragma once

#include "settings/RFBServerSettings.h"

namespace ZVConnInfoGS {

// Whether the computer is reached through the agent via the cloud account.
inline bool usesCloudAgent(const RFBServerSettings* settings)
{
    NSmartPtr<NString> kind = settings != nullptr ? settings->stringForKey(NSTR("agent.useAgentKind")) : nullptr;
    return kind != nullptr && kind->isEqual(NSTR("agent.useCloud"));
}

} // namespace ZVConnInfoGS
