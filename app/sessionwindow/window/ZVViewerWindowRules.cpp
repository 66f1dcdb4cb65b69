#include "app/sessionwindow/window/ZVViewerWindowRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace ZVViewerWindowRules {

namespace {

std::optional<double> numberAt(const NDictionary* state, const char* key, bool size)
{
    NSmartPtr<NNumber> number = state->numberObjectForKey(NString::stringWithUTF8String(key));
    if (number == nullptr)
        return std::nullopt;
    const double value = number->doubleValue();
    // A frame's origin may be negative on a screen left of or above the primary one; a size never is.
    if (!std::isfinite(value) || (size && value < 0))
        return std::nullopt;
    return value;
}

bool contains(const NRect& outer, const NRect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width
        && inner.y + inner.height <= outer.y + outer.height;
}

bool intersects(const NRect& a, const NRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

int64_t rounded(double value)
{
    // Halves away from zero.
    return int64_t(std::llround(value));
}

} // namespace

WindowState windowStateFrom(const NDictionary* state)
{
    WindowState values;
    if (state == nullptr)
        return values;
    values.topLeftX = numberAt(state, "windowTopLeftX", false);
    values.topLeftY = numberAt(state, "windowTopLeftY", false);
    values.windowWidth = numberAt(state, "windowWidth", true);
    values.windowHeight = numberAt(state, "windowHeight", true);
    values.contentWidth = numberAt(state, "contentWidth", true);
    values.contentHeight = numberAt(state, "contentHeight", true);
    return values;
}

NSmartPtr<NMutableDictionary> windowStateDictionary(const NRect& frame, const NSize& content, double screenHeight)
{
    NSmartPtr<NMutableDictionary> state = NMutableDictionary::dictionary();
    auto put = [&state](const char* key, double value) {
        state->setObject(NNumber::numberWithDouble(value), NString::stringWithUTF8String(key));
    };
    put("windowTopLeftX", frame.x);
    put("windowTopLeftY", screenHeight - (frame.y + frame.height));
    put("windowWidth", frame.width);
    put("windowHeight", frame.height);
    put("contentWidth", content.width);
    put("contentHeight", content.height);
    return state;
}

NIntSize initialSize(const WindowState* state)
{
    if (state == nullptr || !state->contentWidth || !state->contentHeight)
        return { int64_t(kDefaultContentWidth), int64_t(kDefaultContentHeight) };
    // Far beyond any screen, and still a whole number that converts.
    constexpr double kLargest = 1 << 20;
    return { int64_t(std::clamp(*state->contentWidth, kMinimumContentWidth, kLargest)),
        int64_t(std::clamp(*state->contentHeight, kMinimumContentHeight, kLargest)) };
}

InitialFrame initialFrame(const WindowState* state, const NRect& visible, double screenHeight,
    const NIntSize& initialContentSize, const std::vector<NRect>& screens)
{
    NRect frame {};
    if (state != nullptr && state->topLeftX && state->topLeftY && state->windowWidth && state->windowHeight) {
        const float x = float(*state->topLeftX);
        const float top = float(*state->topLeftY);
        const float w = float(*state->windowWidth);
        const float h = float(*state->windowHeight);
        if (w >= kMinimumContentWidth && h > kMinimumContentHeight)
            frame = { x, double(float(screenHeight - double(top) - double(h))), w, h };
    }
    InitialFrame result;
    if (frame.width > 0 && frame.height > 0) {
        // A monitor that is gone: the window opens where it can be seen.
        const bool onScreen = std::any_of(
            screens.begin(), screens.end(), [&frame](const NRect& screen) { return intersects(screen, frame); });
        if (!onScreen && frame.width <= visible.width && frame.height <= visible.height)
            frame = ensureWindowFrame(frame, visible);
        result.content = frame;
    } else {
        result.content = { 0, 0, double(initialContentSize.width), double(initialContentSize.height) };
        result.defaultUsed = true;
    }
    if (result.content.width > visible.width || result.content.height > visible.height) {
        result.content
            = { 0, 0, std::min(visible.width, kDefaultContentWidth), std::min(visible.height, kDefaultContentHeight) };
        result.defaultUsed = true;
    }
    return result;
}

NRect cascadedFrame(const NRect& frame, const std::vector<NRect>& others, const NRect& visible)
{
    // Top lefts closer than half a step count as the same place.
    auto taken = [&others](const NRect& candidate) {
        return std::any_of(others.begin(), others.end(), [&candidate](const NRect& other) {
            return std::fabs(other.x - candidate.x) < kCascadeStep / 2
                && std::fabs(other.y + other.height - (candidate.y + candidate.height)) < kCascadeStep / 2;
        });
    };
    NRect candidate = frame;
    // Bounded: a wrap to the top left may meet windows again, but never more often than there are windows.
    for (size_t step = 0; step < 2 * (others.size() + 1) && taken(candidate); ++step) {
        candidate.x += kCascadeStep;
        candidate.y -= kCascadeStep;
        if (candidate.x + candidate.width > visible.x + visible.width || candidate.y < visible.y) {
            candidate.x = visible.x;
            candidate.y = visible.y + visible.height - candidate.height;
        }
    }
    return candidate;
}

NSize minimumContentSize(float ratio)
{
    if (!(ratio > 0) || !std::isfinite(ratio))
        return { kMinimumContentWidth, kMinimumContentHeight };
    if (ratio > 1)
        return { kMinimumContentWidth, std::ceil(kMinimumContentWidth / double(ratio)) };
    return { std::ceil(kMinimumContentHeight * double(ratio)), kMinimumContentHeight };
}

std::optional<AspectFraction> aspectHintFraction(float ratio)
{
    constexpr int32_t kLargest = 10000;
    if (!(ratio > 0) || !std::isfinite(ratio))
        return std::nullopt;
    const double value = ratio;
    // The first fraction the float cannot tell from the ratio: 1024 x 768 gives 4 : 3, not 13333 : 10000.
    const double close = value * 2 * double(std::numeric_limits<float>::epsilon());
    AspectFraction best { 1, 1 };
    double bestError = std::numeric_limits<double>::infinity();
    for (int32_t denominator = 1; denominator <= kLargest; ++denominator) {
        const double numerator = std::clamp(std::round(value * denominator), 1.0, double(kLargest));
        const double error = std::fabs(numerator / denominator - value);
        if (error < bestError) {
            best = { int32_t(numerator), denominator };
            bestError = error;
        }
        if (error <= close)
            break;
    }
    return best;
}

bool takesAspectRatio(float current, float ratio, bool fullscreen, bool tabbed)
{
    return !(std::fabs(current - ratio) < 0.001F) && !fullscreen && !tabbed && std::isfinite(ratio) && ratio >= 0;
}

NRect ensureWindowFrame(const NRect& given, const NRect& visible)
{
    if (contains(visible, given))
        return given;
    NRect frame = given;
    frame.x = std::max(frame.x, visible.x);
    frame.y = std::max(frame.y, visible.y);
    if (const double excess = frame.x + frame.width - (visible.x + visible.width); excess > 0) {
        frame.x -= excess;
        if (frame.x < visible.x) {
            frame.width -= visible.x - frame.x;
            frame.x = visible.x;
        }
    }
    if (const double excess = frame.y + frame.height - (visible.y + visible.height); excess > 0) {
        frame.y -= excess;
        if (frame.y < visible.y) {
            frame.height -= visible.y - frame.y;
            frame.y = visible.y;
        }
    }
    return frame;
}

NSize contentSizeWithAspect(const NSize& proposed, float ratio, const NSize& minimum)
{
    NSize size = proposed;
    if (ratio > 0 && std::isfinite(ratio)) {
        if (size.width / size.height > double(ratio))
            size.width = std::round(size.height * double(ratio));
        else
            size.height = std::round(size.width / double(ratio));
    }
    return { std::max(size.width, minimum.width), std::max(size.height, minimum.height) };
}

std::string windowTitle(const std::string& name, const std::string& protocol, int64_t displayNumber,
    const std::optional<std::string>& extra)
{
    std::string title = name;
    if (displayNumber >= 1)
        title += " [" + std::to_string(displayNumber) + "]";
    title += " (" + protocol + ")";
    if (extra)
        title += " - " + *extra;
    return title;
}

Thumbnail thumbnailLayout(const NIntRect& desktop, const std::vector<NIntRect>& displays, const NIntSize& max)
{
    Thumbnail thumbnail;
    if (desktop.width <= 0 || desktop.height <= 0)
        return thumbnail;
    const double targetWidth = max.width < 1 ? double(desktop.width) : double(max.width);
    const double targetHeight = max.height < 1 ? double(desktop.height) : double(max.height);
    const float scale = float(std::min(targetWidth / double(desktop.width), targetHeight / double(desktop.height)));
    const int64_t width = rounded(double(scale) * double(desktop.width));
    const int64_t height = rounded(double(scale) * double(desktop.height));
    thumbnail.bitmap = { width, height };
    for (const NIntRect& display : displays) {
        NIntRect draw { rounded(double(scale) * double(display.x - desktop.x)),
            rounded(double(scale) * double(display.y - desktop.y)), rounded(double(scale) * double(display.width)),
            rounded(double(scale) * double(display.height)) };
        if (draw.x + draw.width > width)
            draw.x = width - draw.width;
        draw.x = std::max<int64_t>(draw.x, 0);
        if (draw.y + draw.height > height)
            draw.y = height - draw.height;
        draw.y = std::max<int64_t>(draw.y, 0);
        thumbnail.draws.push_back(draw);
    }
    return thumbnail;
}

std::optional<NIntSize> ViewerSizeReporter::report(double width, double height)
{
    if (!std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    const NIntSize size { int64_t(width), int64_t(height) };
    if (size.width == m_last.width && size.height == m_last.height)
        return std::nullopt;
    m_last = size;
    return size;
}

int32_t closeCode(int32_t baseCode, uint64_t presentedDisplays)
{
    if (baseCode == 0 && presentedDisplays >= 2)
        return kCloseSeveralDisplays;
    return baseCode;
}

std::optional<CloseAlert> closeAlert(int32_t code)
{
    switch (code) {
    case kCloseFileTransfer:
        return CloseAlert { "A file transfer is in progress", "[Mac] File Transfer - alert title",
            "If you close the session now, current transfers will be cancelled.", "[Mac] File Transfer - alert message",
            "[Mac] File Transfer - alert button" };
    case kCloseLiveSession:
        return CloseAlert { "Remote connection is in progress", "[Mac] Viewer - alert title",
            "Are you sure you want to disconnect?", "[Mac] File Transfer - alert message",
            "[Mac] Viewer - alert button" };
    case kCloseSeveralDisplays:
        return CloseAlert { "Multi-window mode", "[Mac] Multi-window - alert title",
            "Are you sure you want to disconnect?", "[Mac] Multi-window - alert message",
            "[Mac] Multi-window - alert button" };
    default:
        return std::nullopt;
    }
}

bool pausesOnHide(const std::vector<bool>& minimised)
{
    return std::all_of(minimised.begin(), minimised.end(), [](bool hidden) { return hidden; });
}

bool resumesOnShow(const std::vector<bool>& minimised)
{
    return std::any_of(minimised.begin(), minimised.end(), [](bool hidden) { return !hidden; });
}

std::optional<float> initialScale(const NIntRect& display, const NSize& content, double backingScale)
{
    if (display.width == 0 || display.height == 0)
        return std::nullopt;
    const float fit
        = std::min(float(content.width / double(display.width)), float(content.height / double(display.height)));
    return float(backingScale) * fit;
}

} // namespace ZVViewerWindowRules
