// zvtool ui viewer-geometry: the session window's rules in their own coordinates (origin bottom left of the primary
// screen, a window's frame equal to its content): the first frame from a stored state, the minimum content for a
// ratio, keeping a frame on screen, the thumbnail composite, the title and the viewer-size reports.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/sessionwindow/window/ZVViewerWindowRules.h"

namespace {

namespace Rules = ZVViewerWindowRules;

// Splits first and converts each part afterwards, which is what lets parseSize use x as the
// separator: "0x10" gives 0 and 10, not the hexadecimal 16 that strtod would read from the whole
// text. It succeeds only with exactly count finite numbers. On failure out may hold the parts read
// so far, so callers check the result before they index it.
bool parseNumbers(const std::string& text, char separator, size_t count, std::vector<double>& out)
{
    out.clear();
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        // strtod stops at the first character it cannot use, so anything but the terminator at end
        // means trailing text, as in "12px". An empty part needs its own test, because there end
        // already points at the terminator and the value is 0. The isfinite test drops "inf",
        // "nan" and overflow such as "1e999".
        if (part.empty() || end == nullptr || *end != '\0' || !std::isfinite(value))
            return false;
        out.push_back(value);
    }
    return out.size() == count;
}

// Writes rect only when all four numbers parse, in the order X,Y,W,H. Signs and ranges are not
// checked here, so a negative origin gets through.
bool parseRect(const std::string& text, NRect& rect)
{
    std::vector<double> values;
    if (!parseNumbers(text, ',', 4, values))
        return false;
    rect = { values[0], values[1], values[2], values[3] };
    return true;
}

// WxH+X+Y
bool parseDisplay(const std::string& text, NIntRect& rect)
{
    long long w = 0, h = 0, x = 0, y = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted in the result, hence 4 and not 5.
    // Comparing it with the length rejects trailing text. The offsets may be negative after their
    // plus sign: "1280x1024+-1280+0" reads all 17 characters and gives x = -1280. Only the width
    // and height must not be below zero.
    if (std::sscanf(text.c_str(), "%lldx%lld+%lld+%lld%n", &w, &h, &x, &y, &used) != 4 || size_t(used) != text.size()
        || w < 0 || h < 0)
        return false;
    // The text has the size first, the rectangle has the origin first.
    rect = { x, y, w, h };
    return true;
}

// Fractions and negative numbers are accepted; the outputs keep their old values on failure.
bool parseSize(const std::string& text, double& width, double& height)
{
    std::vector<double> values;
    if (!parseNumbers(text, 'x', 2, values))
        return false;
    width = values[0];
    height = values[1];
    return true;
}

int initialFrameCommand(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--state", "--visible", "--screen-height" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NRect visible;
    char* end = nullptr;
    const std::string heightText = zvtool::option(arguments, "--screen-height");
    const double screenHeight = std::strtod(heightText.c_str(), &end);
    // Text without a number leaves end at its start, so "abc" fails on *end. Empty text would pass
    // that test with a height of 0, which is why it is checked separately.
    if (!parseRect(zvtool::option(arguments, "--visible"), visible) || heightText.empty() || *end != '\0')
        return zvtool::usageError("ui viewer-geometry initial-frame: --visible X,Y,W,H and --screen-height H");
    // Without --state this stays empty and the rules below get a null pointer, the case of a
    // window with no stored state.
    std::optional<Rules::WindowState> state;
    const std::string json = zvtool::option(arguments, "--state");
    if (!json.empty()) {
        NSmartPtr<NObject> object = NJSON::objectFromString(NString::stringWithStdString(json));
        // A borrowed pointer: object must stay alive until windowStateFrom has read the
        // dictionary.
        auto* dictionary = queryInterfaceAs<NDictionary>(object.get());
        if (dictionary == nullptr)
            return zvtool::usageError("ui viewer-geometry initial-frame: --state is a JSON object");
        state = Rules::windowStateFrom(dictionary);
    }
    const Rules::InitialFrame frame = Rules::initialFrame(
        state ? &*state : nullptr, visible, screenHeight, Rules::initialSize(state ? &*state : nullptr), { visible });
    std::printf("content %g %g %g %g default=%d\n", frame.content.x, frame.content.y, frame.content.width,
        frame.content.height, frame.defaultUsed ? 1 : 0);
    return 0;
}

int minContentCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    std::vector<double> ratio;
    // The order matters: words is filled by checkSyntax, and the short circuit keeps words[0] from
    // being read when the one required word is absent.
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words) || !parseNumbers(words[0], ',', 1, ratio))
        return zvtool::usageError("ui viewer-geometry min-content RATIO");
    const NSize size = Rules::minimumContentSize(float(ratio[0]));
    std::printf("%g %g\n", size.width, size.height);
    return 0;
}

int ensureFrameCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    NRect frame, visible;
    // The frame is the plain word and the visible area is the option; both must be full rectangles
    // before the rule runs.
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--visible" }, {}, 1, 1), &words)
        || !parseRect(words[0], frame) || !parseRect(zvtool::option(arguments, "--visible"), visible))
        return zvtool::usageError("ui viewer-geometry ensure-frame X,Y,W,H --visible X,Y,W,H");
    const NRect result = Rules::ensureWindowFrame(frame, visible);
    std::printf("%g %g %g %g\n", result.x, result.y, result.width, result.height);
    return 0;
}

int thumbnailCommand(const zvtool::Arguments& arguments)
{
    double maxWidth = 0, maxHeight = 0;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--displays", "--max" }))
        || !parseSize(zvtool::option(arguments, "--max"), maxWidth, maxHeight))
        return zvtool::usageError("ui viewer-geometry thumbnail --displays WxH+X+Y,... --max WxH");
    std::vector<NIntRect> displays;
    std::stringstream stream(zvtool::option(arguments, "--displays"));
    std::string part;
    NIntRect desktop {};
    while (std::getline(stream, part, ',')) {
        NIntRect display;
        if (!parseDisplay(part, display))
            return zvtool::usageError("ui viewer-geometry thumbnail: a display is WxH+X+Y");
        // The first display replaces the zero rectangle instead of being joined with it. Otherwise
        // the origin could count as part of the desktop when no display is there, for example with
        // a single display at +1920+0.
        desktop = displays.empty() ? display : NIntRectUnion(desktop, display);
        displays.push_back(display);
    }
    if (displays.empty())
        return zvtool::usageError("ui viewer-geometry thumbnail: no displays");
    // The maximum was parsed as doubles and loses its fraction here, so 320.9x200 is taken as 320
    // by 200.
    const Rules::Thumbnail thumbnail
        = Rules::thumbnailLayout(desktop, displays, { int64_t(maxWidth), int64_t(maxHeight) });
    std::printf("bitmap %lld %lld\n", static_cast<long long>(thumbnail.bitmap.width),
        static_cast<long long>(thumbnail.bitmap.height));
    for (const NIntRect& draw : thumbnail.draws)
        std::printf("draw %lld %lld %lld %lld\n", static_cast<long long>(draw.x), static_cast<long long>(draw.y),
            static_cast<long long>(draw.width), static_cast<long long>(draw.height));
    return 0;
}

int titleCommand(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--name", "--protocol", "--number", "--extra" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    std::vector<double> number;
    // A missing --number counts as 0. The comma separator with a count of 1 makes "1,2" an error.
    if (!parseNumbers(zvtool::option(arguments, "--number", "0"), ',', 1, number))
        return zvtool::usageError("ui viewer-geometry title: --number D");
    // Searched by hand to tell a missing --extra from an empty one: the first leaves the optional
    // unset, the second passes an empty string to windowTitle. If the option is repeated, the last
    // value wins.
    std::optional<std::string> extra;
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--extra")
            extra = arguments[i + 1];
    std::printf("%s\n",
        Rules::windowTitle(
            zvtool::option(arguments, "--name"), zvtool::option(arguments, "--protocol"), int64_t(number[0]), extra)
            .c_str());
    return 0;
}

int viewerSizeCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    Rules::ViewerSizeReporter reporter;
    std::stringstream stream(words[0]);
    std::string part;
    // All sizes are parsed before the first is reported, so a bad entry late in the list gives a
    // usage error without any setSize lines before it.
    std::vector<std::pair<double, double>> sizes;
    while (std::getline(stream, part, ',')) {
        double width = 0, height = 0;
        if (!parseSize(part, width, height))
            return zvtool::usageError("ui viewer-geometry viewer-size WxH,...");
        sizes.emplace_back(width, height);
    }
    // One reporter sees the sizes in the order given, so its answer to one may depend on those
    // before. A size for which it returns nothing prints no line.
    for (const auto& [width, height] : sizes)
        if (std::optional<NIntSize> sent = reporter.report(width, height))
            std::printf(
                "setSize %lld %lld\n", static_cast<long long>(sent->width), static_cast<long long>(sent->height));
    return 0;
}

int geometryCommand(const zvtool::Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError(
            "ui viewer-geometry initial-frame|min-content|ensure-frame|thumbnail|title|viewer-size");
    const std::string& kind = arguments[0];
    // The kind is removed so that each command checks only its own words and options; min-content,
    // for instance, expects exactly one word, the ratio.
    const zvtool::Arguments rest(arguments.begin() + 1, arguments.end());
    if (kind == "initial-frame")
        return initialFrameCommand(rest);
    if (kind == "min-content")
        return minContentCommand(rest);
    if (kind == "ensure-frame")
        return ensureFrameCommand(rest);
    if (kind == "thumbnail")
        return thumbnailCommand(rest);
    if (kind == "title")
        return titleCommand(rest);
    if (kind == "viewer-size")
        return viewerSizeCommand(rest);
    return zvtool::usageError("ui viewer-geometry: unknown kind " + kind);
}

} // namespace

ZV_TOOL_COMMAND("ui viewer-geometry",
    "initial-frame --state JSON --visible X,Y,W,H --screen-height H | min-content RATIO | ensure-frame X,Y,W,H "
    "--visible X,Y,W,H | thumbnail --displays WxH+X+Y,... --max WxH | title --name N --protocol P --number D "
    "[--extra E] | viewer-size WxH,... (the session window's rules, origin bottom left, frame = content: content X Y "
    "W H default=0|1; W H; X Y W H; bitmap W H and draw X Y W H per display; the title; setSize W H per report sent)",
    geometryCommand);
