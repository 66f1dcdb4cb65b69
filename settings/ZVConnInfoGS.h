// The per-connection reporter of remote sessions to the cloud gateway ("connection_started", "_ongoing",
// "_finished"): an interface of the class registry ("ZVConnInfoGS"), implemented beside the gateway. Also
// the test whether a computer is reached through the agent via the cloud account.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "settings/RFBServerSettings.h"

class ZVConnInfoGS : public NObject {
    N_CLASS_NAME(ZVConnInfoGS)
public:
    N_QUERY_INTERFACE(NObject)

    // Whether the computer is reached through the agent via the cloud account.
    static bool usesCloudAgent(const RFBServerSettings* settings)
    {
        NSmartPtr<NString> kind = settings != nullptr ? settings->stringForKey(NSTR("agent.useAgentKind")) : nullptr;
        return kind != nullptr && kind->isEqual(NSTR("agent.useCloud"));
    }

    // Any thread: the login to the computer has ended (outcome null after a success). Posts the report.
    virtual void reportStarted(const RFBServerSettings* settings, uint32_t options, const NDictionary* connectorInfo,
        const NString* outcome, NObject* extra)
        = 0;
    // Any thread, from the session's periodic check: at most one report a minute while started.
    virtual void reportOngoing() = 0;
    // Any thread: the session finished, was cancelled or starts to reconnect.
    virtual void reportFinished(uint64_t first, uint64_t second, uint8_t flags, NObject* extra) = 0;

protected:
    ~ZVConnInfoGS() override = default;
};
