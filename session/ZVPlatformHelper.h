// The application's platform helper as the core and the session controller reach it: the local desktop's
// screens, pasteboard, alerts, the product's name and its image table. The application registers its own
// helper; without one, `required` logs the refused action and answers null.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/text/NString.h"
#include "ngl/imaging/NBitmap.h"

class RFBServerSettings;
class ZVClipboard;

class ZVPlatformHelper : public NObject {
    N_CLASS_NAME(ZVPlatformHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered helper (the registry's singleton); null when none is registered.
    static NSmartPtr<ZVPlatformHelper> instance();
    // The registered helper for an action that needs one; null, with an error naming the refused action, when
    // none is registered.
    static NSmartPtr<ZVPlatformHelper> required(const char* action);
    static NSmartPtr<NString> staticProductName();

    virtual void beep() = 0;
    // The viewer's first content size for a computer: the stored size, at least 420 by 300, else
    // 1024 by 768.
    virtual NIntSize initialContentSize(const RFBServerSettings* settings) = 0;
    virtual double backingScaleFactor() = 0;
    virtual NIntSize mainScreenSize() = 0;
    virtual NIntRect mainScreenVisibleArea() = 0;
    // 0 on success; -1 without a pasteboard or when its owner stopped answering, the clipboard left as it was.
    virtual int32_t readPasteboard(ZVClipboard* into) = 0;
    virtual int32_t readPasteboardType(const NString* type, ZVClipboard* into) = 0;
    virtual void fillPromises(ZVClipboard* into) = 0;
    virtual NSmartPtr<ZVClipboard> filterPromises(ZVClipboard* promises) = 0;
    virtual int32_t writePasteboard(const ZVClipboard* clipboard) = 0;
    // The style is the shell alert's: 2 informational, 3 warning, 4 critical.
    virtual void showAlert(const NString* title, const NString* message, const NString* button, int32_t style) = 0;
    // The bitmap stored under the name; null when absent.
    virtual NSmartPtr<NBitmap> bitmapNamed(const NString* name) = 0;
    // Asks until answered, with the BUTTONS' titles (NString, at most three): the first is the default, the last
    // the answer of Escape and of closing the question. The index of the button chosen; without a desktop nothing
    // is asked and the answer is the last button's.
    virtual int32_t askQuestion(
        const NString* title, const NString* message, const NString* detail, const NArray* buttons, int32_t style);
};
