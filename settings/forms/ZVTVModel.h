// The form model of the TV client: the connection part, then the part of the connection type; no
// category selector, no notes, and a cloud agent's computer ID shown but not editable.
#pragma once

#include "settings/forms/ZVCommonModel.h"

class ZVTVModel final : public ZVCommonModel {
    N_CLASS_NAME(ZVTVModel)
public:
    N_QUERY_INTERFACE(ZVCommonModel)

    bool acceptsKind(const NString* kind, const NDictionary* options) const override;
    // A cloud computer entry gets an empty form.
    NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) override;

    static void addRDPDesktopSection(RFBServerSettings* settings, NMutableArray* form);

protected:
    ~ZVTVModel() override = default;
};
