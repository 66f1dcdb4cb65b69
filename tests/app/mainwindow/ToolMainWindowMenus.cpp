// zvtool ui mainmenu --window main: the main window's View and Actions menus in the menu bar, over settings given as
// a JSON object and a number of list rows.
#include <QApplication>
#include <QMenu>
#include <fstream>
#include <sstream>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "app/mainwindow/ZVMainWindowViewMenu.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/shell/ZVMainMenu.h"
#include "tests/app/shell/ToolShellWindowMenus.h"

namespace {

bool readSettings(const std::string& path, ZVViewMenuState& state, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    NSmartPtr<NDictionary> values = NJSON::objectFromString(NString::stringWithStdString(text.str())).as<NDictionary>();
    if (values == nullptr) {
        error = path + ": not a JSON object";
        return false;
    }
    auto number
        = [&values](const char* key) { return values->objectForKey(NString::stringWithUTF8String(key)).as<NNumber>(); };
    // Absent keys keep the registered defaults.
    if (NSmartPtr<NNumber> value = number("mac.serverListMode"))
        state.viewMode = value->intValue();
    if (NSmartPtr<NNumber> value = number("mac.serversSortType"))
        state.sortType = value->intValue();
    if (NSmartPtr<NNumber> value = number("mac.showScannerList"))
        state.showScannerList = value->boolValue();
    if (NSmartPtr<NNumber> value = number("isShowingOSColumn"))
        state.showOSColumn = value->boolValue();
    if (NSmartPtr<NNumber> value = number("isShowingUsernameColumn"))
        state.showUsernameColumn = value->boolValue();
    if (NSmartPtr<NNumber> value = number("isShowingProtocolsColumn"))
        state.showProtocolsColumn = value->boolValue();
    return true;
}

bool mainWindowMenus(const zvtool::Arguments& arguments, ZVMainMenuModel& model, std::string& error)
{
    ZVViewMenuState state;
    const std::string settings = zvtool::option(arguments, "--settings");
    if (!settings.empty() && !readSettings(settings, state, error))
        return false;
    int64_t rows = 1;
    if (!zvtool::parseInteger(zvtool::option(arguments, "--rows", "1"), 0, 1000000, rows)) {
        error = "--rows takes a number of rows";
        return false;
    }
    state.hasRows = rows > 0;
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    // Kept to the end of the process: destroyed among the other statics it would outlive what it needs.
    if (QCoreApplication::instance() == nullptr)
        (void)new QApplication(argc, argv);
    QMenu view;
    ZVMainWindowFillViewMenu(&view, ZVMainWindowViewMenu(state));
    model.setViewMenu(ZVMainMenu::itemsOf(&view));
    // The server list's actions come with its controller: none yet.
    model.setActionsMenu({});
    return true;
}

[[maybe_unused]] const bool gRegistered = (ZVToolRegisterWindowMenus("main", mainWindowMenus), true);

} // namespace
