// A connection that applies an edited settings object at once.
#pragma once

#include "CvShared/core/NObject.h"
#include "settings/RFBServerSettings.h"

class MZVLiveSettings : public virtual MObject {
    N_CLASS_NAME(MZVLiveSettings)
public:
    // The settings to edit: the connection's own object or a copy of it.
    virtual NSmartPtr<RFBServerSettings> liveSettings() = 0;
    virtual void applyLiveSettings(RFBServerSettings* settings) = 0;

    // The value of KEY in EDITED copied into CURRENT when the two differ (an absent value removes it there); true
    // when it was copied.
    static bool takeChangedValue(RFBServerSettings* current, const RFBServerSettings* edited, const char* key);
};
