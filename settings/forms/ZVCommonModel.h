// The form models: registered under "ZVCommonModel", each builds the settings forms of a fixed set
// of kinds of computer ("settingsModelKind." texts) for any settings object. The section builders
// here are shared by several models.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "settings/ZVSettingsModel.h"

class RFBServerSettings;

class ZVCommonModel : public NObject, public ZVSettingsModelBuilder {
    N_CLASS_NAME(ZVCommonModel)
public:
    N_QUERY_INTERFACE(NObject, ZVSettingsModelBuilder)

    virtual bool acceptsKind(const NString* kind, const NDictionary* options) const = 0;
    // A new form: form items and bare keys in display order.
    virtual NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) = 0;

    // The kinds of a form shown inside an open session.
    static bool isLiveKind(const NString* kind);

    // The first registered model that accepts the kind, or null.
    static NSmartPtr<ZVCommonModel> modelForKind(const NString* kind, const NDictionary* options);
    // The form of the model that accepts the kind; an empty form when none does.
    static NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options, ZVSettingsModel* settings);

    // Whether an option is a true number.
    static bool option(const NDictionary* options, const char* key);
    // Whether the computer names a common credential that the server list's storage knows.
    static bool usesStoredCredential(const ZVSettingsModel* settings);

    // {"type": "commonCredentialUID", "id": "commonCredentialUID", "localizedTitle": "Use credentials"}.
    static void addCommonCredentialItem(NMutableArray* form);
    // The credential item, then (without a stored credential) the security type and its keys.
    static void addVNCAuthenticationItems(RFBServerSettings* settings, NMutableArray* form);
    // The VNC settings by server type; nothing for other connection types.
    static void addVNCSettingsItems(RFBServerSettings* settings, NMutableArray* form, const NString* kind);
    static void addSSHTunnelSelector(
        RFBServerSettings* settings, NMutableArray* form, bool disabled, bool withHeader, bool withHint);
    static void addRDGatewaySelector(
        RFBServerSettings* settings, NMutableArray* form, bool disabled, bool withHeader, bool withHint);
    // The agent kind, then the local agent's address and port or the cloud machine id.
    static void addAgentItems(RFBServerSettings* settings, NMutableArray* form, bool editable);
    static void addZVPProtocolSelect(NMutableArray* form);
    // The screen modes of one remote display ("zvp.display0ModeID" to "zvp.display9ModeID"): remote
    // display d is display list entry d + 2, after the combined and the split entries.
    static void addDisplayResolutionSelect(const NString* modeKey, RFBServerSettings* settings, NMutableArray* form);

    // The two selectors of a directly reached RDP computer, excluding each other.
    static bool sshTunnelSelectorDisabled(const RFBServerSettings* settings);
    static bool rdGatewaySelectorDisabled(const RFBServerSettings* settings);

protected:
    ZVCommonModel() = default;
    ~ZVCommonModel() override = default;
};
