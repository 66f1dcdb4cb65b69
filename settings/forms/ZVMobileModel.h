// The form model of the phone and tablet clients: the ordinary form of a stored computer (or only its
// protocol part), the form of a cloud computer entry (a submodel per connection) and the in-session
// form with its action buttons.
#pragma once

#include "settings/forms/ZVCommonModel.h"

class ZVCloudSettings;

class ZVMobileModel final : public ZVCommonModel {
    N_CLASS_NAME(ZVMobileModel)
public:
    N_QUERY_INTERFACE(ZVCommonModel)

    bool acceptsKind(const NString* kind, const NDictionary* options) const override;
    NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) override;

    static NSmartPtr<NMutableArray> buildComputerForm(
        const NString* kind, const NDictionary* options, RFBServerSettings* settings);
    static NSmartPtr<NMutableArray> buildCloudComputerForm(
        const NString* kind, const NDictionary* options, ZVCloudSettings* settings);
    // The in-session form; a cloud computer entry gets an empty one.
    static NSmartPtr<NMutableArray> buildLiveForm(
        const NString* kind, const NDictionary* options, RFBServerSettings* settings);
    static void addRDPDesktopSection(RFBServerSettings* settings, NMutableArray* form);

protected:
    ~ZVMobileModel() override = default;
};
