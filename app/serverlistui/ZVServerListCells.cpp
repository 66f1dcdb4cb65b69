#include "app/serverlistui/ZVServerListCells.h"

#include <algorithm>
#include <cmath>
#include <regex>

ZVRect ZVServerImageRect(double viewWidth, double viewHeight, double imageWidth, double imageHeight, int32_t alignment)
{
    float scale = 1;
    if (imageWidth > viewWidth || imageHeight > viewHeight) {
        const float byWidth = imageWidth > 0 ? float(viewWidth) / float(imageWidth) : 1;
        const float byHeight = imageHeight > 0 ? float(viewHeight) / float(imageHeight) : 1;
        scale = std::min(byWidth, byHeight);
    }
    ZVRect rect;
    rect.width = imageWidth * double(scale);
    rect.height = imageHeight * double(scale);
    if (alignment == kZVImageAlignCenter) {
        rect.x = (viewWidth - rect.width) / 2;
        rect.y = (viewHeight - rect.height) / 2;
    } else if (alignment == kZVImageAlignBottom) {
        rect.x = (viewWidth - rect.width) / 2;
        rect.y = 0;
    }
    rect.x += 0.5;
    rect.y += 0.5;
    rect.width -= 1;
    rect.height -= 1;
    return rect;
}

int32_t ZVServerImageSpinnerOffset(const ZVRect& imageRect)
{
    return -int32_t(std::lround(float(imageRect.height) / 2.0f));
}

bool ZVServerImageShowsProgress(int32_t connectionState)
{
    return connectionState >= 1 && connectionState <= 3;
}

std::vector<ZVTileFrame> ZVGridFlowFrames(size_t count, double width)
{
    std::vector<ZVTileFrame> frames;
    const size_t perRow = std::max<size_t>(
        1, width > kZVGridTileWidth ? size_t((width + kZVGridSpacing) / (kZVGridTileWidth + kZVGridSpacing)) : 1);
    const double gap = perRow > 1 ? (width - double(perRow) * kZVGridTileWidth) / double(perRow - 1) : 0;
    for (size_t i = 0; i < count; ++i) {
        ZVTileFrame frame;
        frame.x = double(i % perRow) * (kZVGridTileWidth + gap);
        frame.y = double(i / perRow) * (kZVGridTileHeight + kZVGridSpacing);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<ZVTileFrame> ZVPackGridFrames(const std::vector<ZVTileFrame>& frames)
{
    if (frames.size() >= 4)
        return frames;
    std::vector<ZVTileFrame> packed;
    float x = 0;
    float previousY = -1;
    for (const ZVTileFrame& frame : frames) {
        ZVTileFrame copy = frame;
        if (float(copy.y) != previousY && previousY != -1)
            x = 0;
        copy.x = double(x);
        x += float(copy.width) + 10;
        previousY = float(copy.y);
        packed.push_back(copy);
    }
    return packed;
}

bool ZVGridNameEditable(bool selected, bool renameEnabled)
{
    return selected && renameEnabled;
}

namespace {

// The text with one attribute per byte while the markup is taken apart.
struct ZVMarkedText {
    std::string text;
    std::vector<ZVPlaceholderRun::Kind> kinds;
    std::vector<std::string> targets;
};

// Replaces the first match of the expression again and again; the inner group takes the kind.
void applyMarkup(ZVMarkedText& marked, const std::regex& expression, ZVPlaceholderRun::Kind kind, bool hasTarget)
{
    std::smatch match;
    // Every replacement removes the tags, so the loop ends.
    while (std::regex_search(marked.text, match, expression)) {
        const size_t start = size_t(match.position(0));
        const size_t length = size_t(match.length(0));
        const int inner = hasTarget ? 2 : 1;
        const std::string target = hasTarget ? match.str(1) : std::string();
        const size_t innerStart = size_t(match.position(inner));
        const size_t innerLength = size_t(match.length(inner));
        ZVMarkedText next;
        next.text = marked.text.substr(0, start) + marked.text.substr(innerStart, innerLength)
            + marked.text.substr(start + length);
        auto splice = [&](auto& values, auto value) {
            using Values = std::decay_t<decltype(values)>;
            Values out(values.begin(), values.begin() + long(start));
            for (size_t i = 0; i < innerLength; ++i)
                out.push_back(value);
            out.insert(out.end(), values.begin() + long(start + length), values.end());
            values = std::move(out);
        };
        next.kinds = marked.kinds;
        next.targets = marked.targets;
        splice(next.kinds, kind);
        splice(next.targets, target);
        marked = std::move(next);
    }
}

std::string replaced(std::string format, const std::vector<std::string>& arguments)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%@") == 0 && next < arguments.size()) {
            out += arguments[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

std::vector<ZVPlaceholderRun> ZVPlaceholderMarkup(const std::string& text)
{
    // ECMAScript's "." stops at line ends, so no span crosses one.
    static const std::regex bold("<b>(.*?)</b>", std::regex::icase | std::regex::ECMAScript);
    static const std::regex link("<h=(.*?)>(.*?)</h>", std::regex::icase | std::regex::ECMAScript);
    ZVMarkedText marked;
    marked.text = text;
    marked.kinds.assign(text.size(), ZVPlaceholderRun::Text);
    marked.targets.assign(text.size(), std::string());
    applyMarkup(marked, bold, ZVPlaceholderRun::Bold, false);
    applyMarkup(marked, link, ZVPlaceholderRun::Link, true);
    std::vector<ZVPlaceholderRun> runs;
    for (size_t i = 0; i < marked.text.size(); ++i) {
        if (runs.empty() || runs.back().kind != marked.kinds[i] || runs.back().target != marked.targets[i])
            runs.push_back({ marked.kinds[i], marked.targets[i], std::string() });
        runs.back().text += marked.text[i];
    }
    return runs;
}

std::vector<ZVPlaceholderRun> ZVPlaceholderRuns(
    const std::string& formName, const std::string& message, const ZVPlaceholderStrings& strings)
{
    const std::string manual = "If you want to add a connection manually, click the <b>New connection</b> button.";
    if (formName == "kNetScannerFormStoredMainNoComputers") {
        std::string text;
        if (!strings.productPage.empty())
            text += replaced("Do you want an easy access to all your computers from anywhere? Create an account on "
                             "<h=%@>%@</h> and sign in.",
                        { strings.productPage, strings.productPage })
                + "\n\n";
        if (!strings.findingComputersPage.empty())
            text += replaced("For more information about how to find nearby computers and connect via RDP and VNC, "
                             "see <h=%@>Finding computers</h>.",
                        { strings.findingComputersPage })
                + "\n\n";
        return ZVPlaceholderMarkup(text + manual);
    }
    if (formName == "kNetScannerFormStoredMainLoggedNoComputers") {
        std::string first;
        if (!strings.downloadPage.empty())
            first = replaced("Go to <h=%@>%@</h> on the target computer and install %@. After you add your email "
                             "address to the Trusted users list, your computer will appear here.",
                        { strings.downloadPage, strings.downloadPage, strings.agentName })
                + "\n\n";
        std::vector<ZVPlaceholderRun> runs = ZVPlaceholderMarkup(first + manual);
        // The text starts with an empty line.
        if (!runs.empty() && runs.front().kind == ZVPlaceholderRun::Text)
            runs.front().text.insert(0, "\n");
        else
            runs.insert(runs.begin(), { ZVPlaceholderRun::Text, std::string(), "\n" });
        return runs;
    }
    if (message.empty())
        return {};
    return { { ZVPlaceholderRun::Text, std::string(), message } };
}

bool ZVPlaceholderLinkAllowed(const std::string& target)
{
    std::string lower;
    for (char c : target.substr(0, 8))
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}
