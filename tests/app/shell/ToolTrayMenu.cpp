// zvtool ui traymenu [--recent FILE]: the status item's menu as PATH<TAB>TAG<TAB>STATE lines, as ui mainmenu.
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVTrayMenuController.h"

namespace {

int trayMenu(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--recent" }, {}, 0, 0 }))
        return 2;
    NSmartPtr<NArray> entries;
    const std::string recent = zvtool::option(arguments, "--recent");
    if (!recent.empty()) {
        std::ifstream in(recent, std::ios::binary);
        if (!in)
            return zvtool::usageError("cannot read " + recent);
        std::ostringstream text;
        text << in.rdbuf();
        entries = NJSON::objectFromString(NString::stringWithStdString(text.str())).as<NArray>();
        if (entries == nullptr)
            return zvtool::usageError(recent + ": not a JSON array");
    }
    std::fputs(ZVMainMenuModel::tableOf(ZVMenubarItemController::menuItems(entries)).c_str(), stdout);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ui traymenu",
    "[--recent FILE] (the status item's menu, PATH TAG STATE per item; FILE: a JSON array of {name, serverUID, "
    "isLive})",
    trayMenu);
