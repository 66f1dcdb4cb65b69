// The form model of the kiosk clients: one flat form of VNC, RDP, tunnel and kiosk keys whatever the
// connection type; the Android kiosk lists five keys more.
#pragma once

#include "settings/forms/ZVCommonModel.h"

class ZVKioskModel final : public ZVCommonModel {
    N_CLASS_NAME(ZVKioskModel)
public:
    N_QUERY_INTERFACE(ZVCommonModel)

    bool acceptsKind(const NString* kind, const NDictionary* options) const override;
    // A cloud computer entry gets an empty form: kiosks connect to stored computers only.
    NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) override;

    static void addSSHTunnelSection(RFBServerSettings* settings, NMutableArray* form);

protected:
    ~ZVKioskModel() override = default;
};
