// The application's platform helper as the core reaches it: the shared instance from the class registry and its
// image table. The application registers its own helper; the headless one has no images.
#pragma once

#include "CvShared/NString.h"
#include "ngl/imaging/NBitmap.h"

class ZVPlatformHelper : public NObject {
    N_CLASS_NAME(ZVPlatformHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // The shared helper; null when none is registered.
    static NSmartPtr<ZVPlatformHelper> instance();

    // The bitmap stored under the name; null when absent.
    virtual NSmartPtr<NBitmap> bitmapNamed(const NString* name) = 0;
};

class ZVPlatformHelperHeadless final : public ZVPlatformHelper {
    N_CLASS_NAME(ZVPlatformHelperHeadless)
public:
    N_QUERY_INTERFACE(ZVPlatformHelper)

    NSmartPtr<NBitmap> bitmapNamed(const NString*) override { return nullptr; }
};
