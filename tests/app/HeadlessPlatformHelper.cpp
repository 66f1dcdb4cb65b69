#include "tests/app/HeadlessPlatformHelper.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "clipboard/ZVClipboard.h"

namespace {
constexpr const char kTag[] = "PlatformHelper";
// Behind any helper the application registers, so that the controller always finds one.
constexpr int32_t kStandInPriority = 100;
const NClassRegistrar gHeadlessHelper(
    ZVHeadlessPlatformHelper::kClassName, ZVPlatformHelper::kClassName,
    []() -> NObject* { return new ZVHeadlessPlatformHelper; }, kStandInPriority);
} // namespace

ZVHeadlessPlatformHelper::ZVHeadlessPlatformHelper() = default;

NIntSize ZVHeadlessPlatformHelper::initialContentSize(const RFBServerSettings* settings)
{
    NSmartPtr<NNumber> width = settings ? settings->numberForKey(NSTR("viewer.contentWidth")) : nullptr;
    NSmartPtr<NNumber> height = settings ? settings->numberForKey(NSTR("viewer.contentHeight")) : nullptr;
    if (!width || !height)
        return { 1024, 768 };
    return { std::max<int64_t>(420, width->int64Value()), std::max<int64_t>(300, height->int64Value()) };
}

int32_t ZVHeadlessPlatformHelper::readPasteboard(ZVClipboard* into)
{
    if (!pasteboard || !into)
        return -1;
    NSmartPtr<NArray> types = pasteboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>();
        into->setData(type.get(), pasteboard->dataForType(type.get()).get());
    }
    return 0;
}

int32_t ZVHeadlessPlatformHelper::readPasteboardType(const NString* type, ZVClipboard* into)
{
    NSmartPtr<NData> data = pasteboard && type ? pasteboard->dataForType(type) : nullptr;
    if (!data || !into)
        return -1;
    into->setData(type, data.get());
    return 0;
}

void ZVHeadlessPlatformHelper::fillPromises(ZVClipboard* into)
{
    if (pasteboard && into)
        into->setTypes(pasteboard->types().get());
}

NSmartPtr<ZVClipboard> ZVHeadlessPlatformHelper::filterPromises(ZVClipboard* promises)
{
    return promises;
}

int32_t ZVHeadlessPlatformHelper::writePasteboard(const ZVClipboard* clipboard)
{
    if (!clipboard)
        return -1;
    pasteboard = nMake<ZVClipboard>();
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>();
        pasteboard->setData(type.get(), clipboard->dataForType(type.get()).get());
    }
    ++writes;
    return 0;
}

void ZVHeadlessPlatformHelper::showAlert(const NString* title, const NString* message, const NString*, int32_t style)
{
    NLog(kTag, this, kNLogInfo, "alert (%d): %N: %N.", style, title, message);
    lastAlert = const_cast<NString*>(message);
    lastAlertStyle = style;
}

int32_t ZVHeadlessPlatformHelper::askQuestion(
    const NString* title, const NString* message, const NString* detail, const NArray* buttons, int32_t)
{
    ++questions;
    lastQuestion = std::string(title != nullptr ? title->UTF8String() : "") + "\n"
        + (message != nullptr ? message->UTF8String() : "") + "\n" + (detail != nullptr ? detail->UTF8String() : "");
    const int32_t count = buttons != nullptr ? int32_t(buttons->count()) : 0;
    return questionAnswer >= 0 && questionAnswer < count ? questionAnswer : count - 1;
}
