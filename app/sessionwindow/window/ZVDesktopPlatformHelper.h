// The platform helper of the session controller and the viewers on the desktop: the screen under the session's
// window, the X11 CLIPBOARD selection watched and filled through the pasteboard monitor, alerts and the beep of the
// toolkit. Product texts, folders and links stay with the shell's helper, which this one asks for alerts.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "CvShared/text/NString.h"
#include "session/ZVPlatformHelper.h"

class ZVPasteboardHelper;
class ZVTempFilesFolder;

class ZVDesktopPlatformHelper final : public ZVPlatformHelper {
    N_CLASS_NAME(ZVDesktopPlatformHelper)
public:
    N_QUERY_INTERFACE(ZVPlatformHelper)

    ZVDesktopPlatformHelper();

    // Starts watching the desktop clipboard once the toolkit's application exists; 0, or -1 without a clipboard.
    int32_t startPasteboardMonitoring();
    bool isMonitoringPasteboard() const { return m_monitoring; }

    void beep() override;
    NIntSize initialContentSize(const RFBServerSettings* settings) override;
    double backingScaleFactor() override;
    NIntSize mainScreenSize() override;
    NIntRect mainScreenVisibleArea() override;
    int32_t readPasteboard(ZVClipboard* into) override;
    int32_t readPasteboardType(const NString* type, ZVClipboard* into) override;
    void fillPromises(ZVClipboard* into) override;
    NSmartPtr<ZVClipboard> filterPromises(ZVClipboard* promises) override;
    int32_t writePasteboard(const ZVClipboard* clipboard) override;
    void showAlert(const NString* title, const NString* message, const NString* button, int32_t style) override;
    NSmartPtr<NBitmap> bitmapNamed(const NString* name) override;
    int32_t askQuestion(const NString* title, const NString* message, const NString* detail, const NArray* buttons,
        int32_t style) override;

protected:
    ~ZVDesktopPlatformHelper() override;

private:
    NSmartPtr<ZVPasteboardHelper> m_pasteboard;
    // Made on the first paste of files, so that a session without them leaves no folder behind.
    NSmartPtr<ZVTempFilesFolder> m_tempFolder;
    bool m_monitoring = false;
};

// Registers the desktop helper ahead of any stand-in; the program calls it before the first look-up.
void ZVDesktopPlatformHelperUse();
