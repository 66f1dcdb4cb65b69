// The form models: registered under "ZVCommonModel", each builds the settings forms of a fixed set
// of kinds of computer ("settingsModelKind." texts) for any settings object.
#pragma once

#include "CvShared/NArray.h"
#include "CvShared/NDictionary.h"
#include "CvShared/NObject.h"
#include "CvShared/NString.h"
#include "settings/ZVSettingsModel.h"

class ZVCommonModel : public NObject, public ZVSettingsModelBuilder {
    N_CLASS_NAME(ZVCommonModel)
public:
    N_QUERY_INTERFACE(NObject, ZVSettingsModelBuilder)

    virtual bool acceptsKind(const NString* kind, const NDictionary* options) const = 0;
    // A new form: form items and bare keys in display order.
    virtual NSmartPtr<NArray> buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* settings) = 0;

    // The kinds of a form shown inside an open session.
    static bool isLiveKind(const NString* kind);

    // The form of the first registered model that accepts the kind; an empty form when none does.
    static NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options, ZVSettingsModel* settings);

protected:
    ZVCommonModel() = default;
    ~ZVCommonModel() override = default;
};
