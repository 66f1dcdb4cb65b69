// The form model of the desktop client: the settings sheet ("settingsModelKind.Desktop") and the
// in-session settings ("settingsModelKind.Live") of one stored computer or one cloud computer entry.
#pragma once

#include "settings/forms/ZVCommonModel.h"

class RFBServerSettings;
class ZVCloudSettings;

class ZVDesktopModel final : public ZVCommonModel {
    N_CLASS_NAME(ZVDesktopModel)
public:
    N_QUERY_INTERFACE(ZVCommonModel)

    bool acceptsKind(const NString* kind, const NDictionary* options) const override;
    NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) override;

    static NSmartPtr<NMutableArray> buildComputerForm(const NString* kind, RFBServerSettings* settings);
    static NSmartPtr<NMutableArray> buildCloudComputerForm(const NString* kind, ZVCloudSettings* settings);
    static void addRDPDisplayItems(RFBServerSettings* settings, NMutableArray* form);
    static void addRDPPerformanceItems(RFBServerSettings* settings, NMutableArray* form);
    static void addZVPSection(RFBServerSettings* settings, NMutableArray* form);

protected:
    ~ZVDesktopModel() override = default;
};
