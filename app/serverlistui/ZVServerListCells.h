// The geometry and texts of the server list's cells without the toolkit: where a thumbnail is drawn in its view,
// where the grid's tiles go, and the placeholder's text with its bold spans and links. Main thread only; no state
// between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/serverlistui/ZVServerListRows.h"

// The image alignments the thumbnail view knows; every other value puts the image at the origin.
constexpr int32_t kZVImageAlignCenter = 0;
constexpr int32_t kZVImageAlignBottom = 5;

// The rectangle the image is drawn in (origin at the bottom left, as the views compute it): scaled down only, never
// up, placed by the alignment, then inset by half a point on each side.
ZVRect ZVServerImageRect(double viewWidth, double viewHeight, double imageWidth, double imageHeight, int32_t alignment);
// A grid tile's spinner sits on the drawn image's centre: its offset from the view's bottom edge.
int32_t ZVServerImageSpinnerOffset(const ZVRect& imageRect);
// The spinner and the dimming overlay show for establishing, active and error.
bool ZVServerImageShowsProgress(int32_t connectionState);
// The list row's thumbnail: 84 points high in a 100-point row, 1.33 times as wide.
constexpr double kZVListRowHeight = 100;
constexpr double kZVListThumbHeight = 84;
constexpr double kZVListThumbWidth = 84 * 1.33;

// The grid: 190 x 194 tiles, 10 points apart.
constexpr double kZVGridTileWidth = 190;
constexpr double kZVGridTileHeight = 194;
constexpr double kZVGridSpacing = 10;

struct ZVTileFrame {
    double x = 0;
    double y = 0;
    double width = kZVGridTileWidth;
    double height = kZVGridTileHeight;
};
// The regular flow: as many tiles on a row as fit, the row's spare width shared out between them.
std::vector<ZVTileFrame> ZVGridFlowFrames(size_t count, double width);
// Fewer than four tiles are packed from the left, 10 apart, x starting again on each new row; four or more keep
// the flow's frames.
std::vector<ZVTileFrame> ZVPackGridFrames(const std::vector<ZVTileFrame>& frames);
// A tile's name is edited only while it is selected and its row is of a stored group.
bool ZVGridNameEditable(bool selected, bool renameEnabled);

// One piece of the placeholder's text.
struct ZVPlaceholderRun {
    enum Kind { Text, Bold, Link };
    Kind kind = Text;
    // The link's address; empty for the others.
    std::string target;
    std::string text;
    bool operator==(const ZVPlaceholderRun& other) const
    {
        return kind == other.kind && target == other.target && text == other.text;
    }
};

// "<b>...</b>" and "<h=TARGET>...</h>" in any case, shortest span first, never across a line: each first match
// is replaced and the text searched again until none is left; bold spans before links. Unbalanced tags stay as
// written.
std::vector<ZVPlaceholderRun> ZVPlaceholderMarkup(const std::string& text);

// The product's addresses and the agent's name the two named forms point to. None is built in: a paragraph whose
// address is empty is left out.
struct ZVPlaceholderStrings {
    std::string productPage;
    std::string findingComputersPage;
    std::string downloadPage;
    std::string agentName = "Orbelia Vantoria Host";
};

// The runs a form shows: the two named forms of the stored computers their own paragraphs, any other form its
// message, which is taken as plain text (a search text or a name from the network never becomes markup).
std::vector<ZVPlaceholderRun> ZVPlaceholderRuns(
    const std::string& formName, const std::string& message, const ZVPlaceholderStrings& strings = {});
// Only web addresses are opened from the placeholder.
bool ZVPlaceholderLinkAllowed(const std::string& target);
// The text block wraps at this width and is centred in the view.
constexpr double kZVPlaceholderWrapWidth = 400;
