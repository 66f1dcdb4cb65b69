// The platform helper of tests and zvtool: a fixed screen, an in-memory pasteboard, alerts and beeps counted.
// Compiled into the programs that use it, registered behind any desktop helper they also link.
#pragma once

#include <string>

#include "app/sessioncontroller/ZVSessionServices.h"
#include "clipboard/ZVClipboard.h"

class ZVHeadlessPlatformHelper final : public ZVPlatformHelper {
    N_CLASS_NAME(ZVHeadlessPlatformHelper)
public:
    N_QUERY_INTERFACE(ZVPlatformHelper)

    ZVHeadlessPlatformHelper();

    void beep() override { ++beeps; }
    NIntSize initialContentSize(const RFBServerSettings* settings) override;
    double backingScaleFactor() override { return 1.0; }
    NIntSize mainScreenSize() override { return screenSize; }
    NIntRect mainScreenVisibleArea() override { return visibleArea; }
    int32_t readPasteboard(ZVClipboard* into) override;
    int32_t readPasteboardType(const NString* type, ZVClipboard* into) override;
    void fillPromises(ZVClipboard* into) override;
    NSmartPtr<ZVClipboard> filterPromises(ZVClipboard* promises) override;
    int32_t writePasteboard(const ZVClipboard* clipboard) override;
    void showAlert(const NString* title, const NString* message, const NString* button, int32_t style) override;
    NSmartPtr<NBitmap> bitmapNamed(const NString*) override { return nullptr; }
    // Answered with questionAnswer (-1: the last button); the question's texts kept.
    int32_t askQuestion(const NString* title, const NString* message, const NString* detail, const NArray* buttons,
        int32_t style) override;

    NIntSize screenSize { 1920, 1080 };
    NIntRect visibleArea { 0, 0, 1920, 1050 };
    // Null: no pasteboard.
    NSmartPtr<ZVClipboard> pasteboard;
    int32_t beeps = 0;
    int32_t writes = 0;
    NSmartPtr<NString> lastAlert;
    int32_t lastAlertStyle = 0;
    int32_t questionAnswer = -1;
    int32_t questions = 0;
    std::string lastQuestion;

private:
    ~ZVHeadlessPlatformHelper() override = default;
};

