// The session window's rules kept apart from the toolkit: the first frame from the stored window state, the
// minimum content size for the remote proportions, keeping a frame on screen, the title, the thumbnail
// composite of several displays, the viewer-size reports, the close codes and the pause rules. Rectangles are
// in screen coordinates with the origin at the bottom left of the primary screen, and a window's frame is its
// content rectangle (the window manager adds its decorations outside).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGeometry.h"

namespace ZVViewerWindowRules {

inline constexpr double kMinimumContentWidth = 420;
inline constexpr double kMinimumContentHeight = 300;
inline constexpr double kDefaultContentWidth = 1024;
inline constexpr double kDefaultContentHeight = 768;

// One display's window-state dictionary as numbers; a number that is missing, not a number, not finite or
// (for the four sizes) negative is left empty.
struct WindowState {
    std::optional<double> topLeftX;
    std::optional<double> topLeftY;
    std::optional<double> windowWidth;
    std::optional<double> windowHeight;
    std::optional<double> contentWidth;
    std::optional<double> contentHeight;
};
WindowState windowStateFrom(const NDictionary* state);
NSmartPtr<NMutableDictionary> windowStateDictionary(const NRect& frame, const NSize& content, double screenHeight);

// The content size the viewer base asks the remote desktop for: the stored content size raised to the minimum,
// else 1024 x 768.
NIntSize initialSize(const WindowState* state);

struct InitialFrame {
    NRect content;
    // No usable stored frame: the window is to be centred.
    bool defaultUsed = false;
};
// The first frame of a display window. A stored frame is used when it is at least 420 wide, more than 300 high
// and fits the visible area; one that lies on none of the screens is moved into the visible area.
InitialFrame initialFrame(const WindowState* state, const NRect& visible, double screenHeight,
    const NIntSize& initialContentSize, const std::vector<NRect>& screens);

// A window without a usable stored frame opens centred, unless another session window's top left is already
// there: then one cascade step down and to the right of it, and on past every window met so, starting again at the
// visible area's top left when a step leaves the area.
inline constexpr double kCascadeStep = 24;
NRect cascadedFrame(const NRect& frame, const std::vector<NRect>& others, const NRect& visible);

// The minimum content size that keeps the ratio (width / height); 420 x 300 without one.
NSize minimumContentSize(float ratio);
// Whether a new ratio changes the window's constraint.
bool takesAspectRatio(float current, float ratio, bool fullscreen, bool tabbed);
// The remote proportions as the whole-number fraction a window manager's aspect hints take: the closest one with
// both terms at most 10000; none for no ratio (0, negative or not finite).
struct AspectFraction {
    int32_t numerator = 0;
    int32_t denominator = 0;
    bool operator==(const AspectFraction&) const = default;
};
std::optional<AspectFraction> aspectHintFraction(float ratio);
// The frame moved, and where it must be clipped, into the visible area.
NRect ensureWindowFrame(const NRect& frame, const NRect& visible);
// The largest size of the ratio inside the proposed one, not below the minimum.
NSize contentSizeWithAspect(const NSize& proposed, float ratio, const NSize& minimum);

// "name (protocol)" or "name (protocol) - extra", the name with " [n]" from display number 1 on.
std::string windowTitle(const std::string& name, const std::string& protocol, int64_t displayNumber,
    const std::optional<std::string>& extra);

struct Thumbnail {
    NIntSize bitmap;
    // Where each display's picture goes, in the order given; origin top left.
    std::vector<NIntRect> draws;
};
// The composite of the displays inside the desktop rectangle, scaled to fit max (0 keeps the desktop's size).
Thumbnail thumbnailLayout(const NIntRect& desktop, const std::vector<NIntRect>& displays, const NIntSize& max);

// Reports the usable content size to the viewer only when its whole-number size changes.
class ViewerSizeReporter {
public:
    std::optional<NIntSize> report(double width, double height);

private:
    NIntSize m_last {};
};

// Close confirmation codes.
inline constexpr int32_t kCloseFileTransfer = 1;
inline constexpr int32_t kCloseLiveSession = 2;
inline constexpr int32_t kCloseSeveralDisplays = 3;
// The viewer base's code, or 3 when it has none and more than one display window is shown.
int32_t closeCode(int32_t baseCode, uint64_t presentedDisplays);
struct CloseAlert {
    const char* title;
    const char* titleComment;
    const char* message;
    const char* messageComment;
    const char* buttonComment;
};
// The alert for a code; none for a code that closes at once.
std::optional<CloseAlert> closeAlert(int32_t code);

// Miniaturising pauses only when every display window is minimised; showing one resumes.
bool pausesOnHide(const std::vector<bool>& minimised);
bool resumesOnShow(const std::vector<bool>& minimised);

// The initial zoom of a display: backing scale x the fit of the display into the content; none while the display
// has no size.
std::optional<float> initialScale(const NIntRect& display, const NSize& content, double backingScale);

} // namespace ZVViewerWindowRules
