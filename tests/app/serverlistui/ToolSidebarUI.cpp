// zvtool ui imagerect, ui placeholder, ui gridpack and ui sidebar: the thumbnail's rectangle, the placeholder's runs,
// the grid's tiles and the sidebar's rules seen from the shell. The sidebar commands run over a stand-in list of the
// all-computers group and the groups "G1", "G2" and "G3" in that order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "app/serverlistui/ZVServerListCells.h"
#include "app/serverlistui/ZVSidebarRules.h"
#include "serverlist/list/ZVNetScannerInet.h"

namespace {

constexpr const char kNearbyUid[] = "__unifiedScanner__";

bool parseSize(const std::string& text, double& width, double& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return zvtool::parseDouble(text.substr(0, x), 0, 1e6, width)
        && zvtool::parseDouble(text.substr(x + 1), 0, 1e6, height);
}

int imageRect(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--view", "--image", "--align" }, {}, 0, 0 }))
        return 2;
    double viewW = 0, viewH = 0, imageW = 0, imageH = 0;
    if (!parseSize(zvtool::option(arguments, "--view"), viewW, viewH)
        || !parseSize(zvtool::option(arguments, "--image"), imageW, imageH))
        return zvtool::usageError("ui imagerect: --view WxH and --image WxH");
    const std::string align = zvtool::option(arguments, "--align", "center");
    int32_t alignment = kZVImageAlignCenter;
    if (align == "bottom")
        alignment = kZVImageAlignBottom;
    else if (align == "other")
        alignment = 1;
    else if (align != "center")
        return zvtool::usageError("ui imagerect: --align center, bottom or other");
    const ZVRect rect = ZVServerImageRect(viewW, viewH, imageW, imageH, alignment);
    // The scale is a single-precision value: to the thousandth of a point.
    auto shown = [](double value) { return std::round(value * 1000) / 1000 + 0.0; };
    std::printf("%g %g %g %g\n", shown(rect.x), shown(rect.y), shown(rect.width), shown(rect.height));
    return 0;
}

std::string escapedLines(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

int placeholder(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(
            arguments, { { "--form", "--message", "--product-page", "--finding-page", "--download-page" }, {}, 0, 0 }))
        return 2;
    const std::string form = zvtool::option(arguments, "--form");
    if (form.empty())
        return zvtool::usageError("ui placeholder: --form NAME");
    // No page is built in: the installation's addresses are given here as the settings give them to the view.
    ZVPlaceholderStrings pages;
    pages.productPage = zvtool::option(arguments, "--product-page");
    pages.findingComputersPage = zvtool::option(arguments, "--finding-page");
    pages.downloadPage = zvtool::option(arguments, "--download-page");
    for (const ZVPlaceholderRun& run : ZVPlaceholderRuns(form, zvtool::option(arguments, "--message"), pages)) {
        const char* kind = run.kind == ZVPlaceholderRun::Bold ? "bold"
            : run.kind == ZVPlaceholderRun::Link              ? "link"
                                                              : "text";
        std::printf("%s\t%s\t%s\n", kind, run.target.c_str(), escapedLines(run.text).c_str());
    }
    return 0;
}

int gridPack(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--count", "--width" }, {}, 0, 0 }))
        return 2;
    int64_t count = 0;
    double width = 0;
    if (!zvtool::integerOption(arguments, "--count", 0, 0, 100000, count)
        || !zvtool::doubleOption(arguments, "--width", 0, 0, 1e6, width))
        return 2;
    for (const ZVTileFrame& tile : ZVPackGridFrames(ZVGridFlowFrames(size_t(count), width)))
        std::printf("tile %g %g\n", tile.x, tile.y);
    return 0;
}

const std::vector<std::string>& standInGroups()
{
    static const std::vector<std::string> groups = { "__allServers__", "G1", "G2", "G3" };
    return groups;
}

void printSelection(const ZVSidebarSelection& selection)
{
    if (selection.fixedItem >= 0)
        std::printf("fixed %d\n", selection.fixedItem);
    else
        std::printf("row %d\n", selection.row);
}

int sidebarNav(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax { { "--groups" }, {}, 1, 1000 };
    zvtool::Arguments keys;
    if (!zvtool::checkSyntax(arguments, syntax, &keys))
        return 2;
    int64_t groups = 4;
    if (!zvtool::integerOption(arguments, "--groups", 4, 1, 100000, groups))
        return 2;
    ZVSidebarSelection selection;
    for (const std::string& key : keys) {
        if (key != "down" && key != "up")
            return zvtool::usageError("ui sidebar nav: keys are down and up");
        ZVSidebarKey(selection, key == "down", int32_t(groups + 1));
        printSelection(selection);
    }
    return 0;
}

int sidebarCloud(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--status", "--account" }, {}, 0, 0 }))
        return 2;
    int64_t status = 0;
    if (!zvtool::integerOption(arguments, "--status", 0, 0, 0xffff, status))
        return 2;
    NSmartPtr<NString> statusText = ZVNetScannerInet::statusText(uint32_t(status));
    const ZVSidebarCloudItemTexts texts = ZVSidebarCloudTexts(int32_t(status), zvtool::option(arguments, "--account"),
        statusText != nullptr ? statusText->stdString() : std::string());
    std::printf("label %s\n", texts.label.c_str());
    std::printf("sublabel %s\n", texts.sublabelShown ? texts.sublabel.c_str() : "hidden");
    std::string menu;
    for (const std::string& item : ZVSidebarCloudMenu(int32_t(status)))
        menu += (menu.empty() ? "" : ",") + item;
    std::printf("menu %s\n", menu.c_str());
    return 0;
}

int sidebarDrop(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--from", "--to" }, { "--foreign", "--no-edit-groups" }, 1, 1 }, &words))
        return 2;
    const std::string from = zvtool::option(arguments, "--from");
    const std::string to = zvtool::option(arguments, "--to");
    const bool local = !zvtool::hasFlag(arguments, "--foreign");
    ZVSidebarPermissions permissions;
    permissions.canEditGroups = !zvtool::hasFlag(arguments, "--no-edit-groups");
    const std::vector<std::string>& groups = standInGroups();
    auto isGroup = [&](const std::string& uid) { return std::find(groups.begin(), groups.end(), uid) != groups.end(); };
    bool accepted = false;
    int64_t number = 0;
    if (words[0] == "servers") {
        // A row number of the outline (0 is the section row) or a group's uid.
        std::string target;
        if (zvtool::parseInteger(to, 0, 100000, number))
            target = number >= 1 && size_t(number) <= groups.size() ? groups[size_t(number - 1)] : std::string();
        else if (isGroup(to))
            target = to;
        accepted = ZVSidebarValidateServersDrop(target, from, 1, local);
    } else if (words[0] == "scanners") {
        if (!zvtool::parseInteger(to, 0, 100000, number))
            return zvtool::usageError("ui sidebar drop scanners: --to is the child index in the section");
        accepted = ZVSidebarCanDragGroup(permissions)
            && ZVSidebarValidateGroupDrop(from, number, isGroup(from), from == groups.front(), local);
    } else {
        return zvtool::usageError("ui sidebar drop: servers or scanners");
    }
    std::printf("%s\n", accepted ? "accept" : "refuse");
    return 0;
}

int sidebarSelect(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    ZVSidebarSelection selection;
    selection.fixedItem = ZVSidebarFixedItemForUid(words[0], kNearbyUid);
    if (selection.fixedItem < 0) {
        const std::vector<std::string>& groups = standInGroups();
        const auto found = std::find(groups.begin(), groups.end(), words[0]);
        // An unknown uid selects the all-computers group.
        selection.row = found != groups.end() ? int32_t(found - groups.begin()) + 1 : 1;
    }
    printSelection(selection);
    return 0;
}

int sidebar(const zvtool::Arguments& arguments)
{
    const std::string sub = arguments.empty() ? std::string() : arguments[0];
    const zvtool::Arguments rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (sub == "nav")
        return sidebarNav(rest);
    if (sub == "cloud")
        return sidebarCloud(rest);
    if (sub == "drop")
        return sidebarDrop(rest);
    if (sub == "select")
        return sidebarSelect(rest);
    return zvtool::usageError("ui sidebar: nav, cloud, drop or select");
}

} // namespace

ZV_TOOL_COMMAND(
    "ui imagerect", "--view WxH --image WxH [--align center|bottom|other] (\"X Y W H\" of the drawn image)", imageRect);
ZV_TOOL_COMMAND("ui placeholder",
    "--form NAME [--message TEXT] [--product-page URL] [--finding-page URL] [--download-page URL] (one run per line: "
    "\"text|bold|link<TAB>TARGET<TAB>TEXT\", line breaks as \\n)",
    placeholder);
ZV_TOOL_COMMAND("ui gridpack", "--count N --width W (\"tile X Y\" per item)", gridPack);
ZV_TOOL_COMMAND("ui sidebar",
    "nav [--groups N] KEY... (down, up; \"fixed I\" or \"row R\" after each) | cloud --status N [--account NAME] "
    "(\"label TEXT\", \"sublabel TEXT|hidden\", \"menu ITEM,...\") | drop servers|scanners --from UID --to UID|ROW "
    "[--foreign] [--no-edit-groups] (\"accept\" or \"refuse\") | select UID (\"fixed I\" or \"row R\"); over "
    "\"__allServers__\", \"G1\", \"G2\", \"G3\"",
    sidebar);
