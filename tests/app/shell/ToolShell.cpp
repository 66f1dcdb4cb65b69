// zvtool ui palette, ui mainmenu, platform shortcut-text, platform modifier-name: the application shell's tables
// seen from the shell.
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ToolShellWindowMenus.h"
#include "ZvTool.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

// Prints the shell's tables and runs its quit protocol from a command line. Each command checks
// its syntax first and returns 2 when that fails, then reads its options and writes its result to
// stdout. The registry here links window names to functions that add a window's menus, so `ui
// mainmenu` can show them without knowing the windows. It is a static inside a function, created
// on first use, so a registration made while other static objects are being built already finds
// it.
std::map<std::string, ZVToolWindowMenus>& windowMenus()
{
    static std::map<std::string, ZVToolWindowMenus> makers;
    return makers;
}

} // namespace

// A second registration under the same name replaces the first.
void ZVToolRegisterWindowMenus(const std::string& window, ZVToolWindowMenus maker)
{
    windowMenus()[window] = maker;
}

// Gives null for an unknown name, which mainMenu turns into a usage error. The lookup uses find
// because operator[] would add an empty entry.
ZVToolWindowMenus ZVToolWindowMenusFor(const std::string& window)
{
    auto found = windowMenus().find(window);
    return found != windowMenus().end() ? found->second : nullptr;
}

namespace {

int palette(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, { "--light", "--dark" }, 0, 0 }))
        return 2;
    const bool dark = zvtool::hasFlag(arguments, "--dark");
    // Equal values mean that both flags or neither were given; exactly one is required.
    if (dark == zvtool::hasFlag(arguments, "--light"))
        return zvtool::usageError("ui palette --light|--dark");
    size_t count = 0;
    const ZVColor::Role* roles = ZVColor::roles(count);
    for (size_t i = 0; i < count; ++i) {
        const QColor color = roles[i].color(dark);
        std::printf("%s %d %d %d\n", roles[i].name, color.red(), color.green(), color.blue());
    }
    return 0;
}

// "dark" or "light" as the application sees the desktop.
int darkTheme(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    // Static, because QApplication keeps references to argc and argv and needs them for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    std::printf("%s\n", ZVColor::isDarkTheme() ? "dark" : "light");
    return 0;
}

// Fills a model in the order cloud status, history, window menus and prints it at the very end, so
// a wrong option leaves no half table on stdout.
int mainMenu(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax { { "--cloud-status", "--email", "--recent", "--window", "--settings", "--rows" }, {},
        0, 0 };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    int64_t status = 0;
    // The range is that of int32_t, so the cast below loses nothing. Without the option the status
    // is 0, not logged in.
    if (!zvtool::integerOption(arguments, "--cloud-status", 0, INT32_MIN, INT32_MAX, status))
        return 2;
    const std::string email = zvtool::option(arguments, "--email");
    // An address alone would have no effect on the status 0 row, so it is refused instead of
    // ignored.
    if (!email.empty() && zvtool::option(arguments, "--cloud-status").empty())
        return zvtool::usageError("--email goes with --cloud-status");
    ZVMainMenuModel model;
    model.updateCloudMenu(int32_t(status), QString::fromStdString(email), QString());
    const std::string recent = zvtool::option(arguments, "--recent");
    if (!recent.empty()) {
        std::ifstream in(recent, std::ios::binary);
        if (!in)
            return zvtool::usageError("cannot read " + recent);
        std::ostringstream text;
        text << in.rdbuf();
        NSmartPtr<NObject> root = NJSON::objectFromString(NString::stringWithStdString(text.str()));
        NSmartPtr<NArray> entries = root.as<NArray>();
        // Valid JSON of another kind, such as an object, ends here as well: the history has to be
        // a list.
        if (entries == nullptr)
            return zvtool::usageError(recent + ": not a JSON array");
        model.reloadRecentConnections(entries.get());
    }
    const std::string window = zvtool::option(arguments, "--window");
    if (!window.empty()) {
        ZVToolWindowMenus maker = ZVToolWindowMenusFor(window);
        if (maker == nullptr)
            return zvtool::usageError("ui mainmenu: no window " + window);
        std::string error;
        // The maker reads its own options from the arguments and adds the window's menus to the
        // model; on failure it gives the reason in `error`.
        if (!maker(arguments, model, error))
            return zvtool::usageError(error);
    } else if (!zvtool::option(arguments, "--settings").empty() || !zvtool::option(arguments, "--rows").empty()) {
        // Reached when no window was named, where these two options would have nothing to act on.
        return zvtool::usageError("--settings and --rows go with --window");
    }
    std::fputs(model.table().c_str(), stdout);
    return 0;
}

// Serves both platform commands; `shortcut` picks the one. The shortcut text comes from a static
// function, while the modifier names need a helper object.
int platform(const zvtool::Arguments& arguments, bool shortcut)
{
    zvtool::Arguments words;
    if (shortcut) {
        if (!zvtool::checkSyntax(arguments, { {}, { "--words" }, 2, 2 }, &words))
            return 2;
        uint64_t mask = 0, key = 0;
        // The limits match the casts below, 16 bits for the mask and 32 for the key. For example
        // "9 97 --words" is Shift and Cmd with 'a' and prints "Shift Cmd A".
        if (!zvtool::parseUnsigned(words[0], 0xffff, mask) || !zvtool::parseUnsigned(words[1], 0xffffffff, key))
            return zvtool::usageError("platform shortcut-text MASK KEY [--words]: MASK and KEY are numbers");
        NSmartPtr<NString> text
            = ZVShellPlatformHelper::shortcutText(uint16_t(mask), uint32_t(key), zvtool::hasFlag(arguments, "--words"));
        std::printf("%s\n", text->stdString().c_str());
        return 0;
    }
    if (!zvtool::checkSyntax(arguments, { {}, { "--symbol" }, 1, 1 }, &words))
        return 2;
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    if (helper == nullptr)
        return zvtool::resultError(kNResultFail);
    NSmartPtr<NString> name = NString::stringWithStdString(words[0]);
    NSmartPtr<NString> text
        = zvtool::hasFlag(arguments, "--symbol") ? helper->modifierSymbolName(name) : helper->modifierName(name);
    std::printf("%s\n", text->stdString().c_str());
    return 0;
}

// A main window under the shared menu bar, counted as N open sessions; Ctrl+Q runs the quit protocol. Prints
// "cancelled" for each refused quit and "quit" when the application ends.
int quitCheck(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax { { "--sessions" }, {}, 0, 0 };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    int64_t sessions = 0;
    if (!zvtool::integerOption(arguments, "--sessions", 0, 0, 100, sessions))
        return 2;
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    // Otherwise closing the last window would end the application by itself, and the quit would
    // not be decided by the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    CvMainLoopQt::attach();
    ZVApplicationDelegate delegate;
    ZVMainMenu menu;
    menu.follow();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zevolan quit check"));
    // The delegate reads the number of open sessions from this property.
    window.setProperty("zvShouldCancelAppTermination", int(sessions));
    window.resize(400, 300);
    QObject::connect(&delegate, &ZVApplicationDelegate::terminationCancelled, [] {
        std::printf("cancelled\n");
        // Flushed at once, because the program runs on after a refused quit and a reader on a pipe
        // would otherwise wait for the line.
        std::fflush(stdout);
    });
    QObject::connect(&delegate, &ZVApplicationDelegate::quitNow, [] { std::printf("quit\n"); });
    // Connected before the window is shown, so the first focus is not missed. The line tells a
    // script when keys will reach the window, and goes to stderr to keep stdout for the results.
    // It is repeated whenever the focus moves to a widget in this window.
    QObject::connect(&application, &QApplication::focusChanged, [&window](QWidget*, QWidget* now) {
        if (now != nullptr && now->window() == &window) {
            std::fprintf(stderr, "window ready\n");
            std::fflush(stderr);
        }
    });
    window.show();
    window.activateWindow();
    window.setFocus();
    // Both launch steps run in this order before the event loop, as files and other requests count
    // from the second one on.
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    const int status = QApplication::exec();
    // The "quit" line is not flushed where it is printed, so it is written out here.
    std::fflush(stdout);
    return status;
}

// This and modifierName give the shared function the one-argument form that the command table
// takes.
int shortcutText(const zvtool::Arguments& arguments)
{
    return platform(arguments, true);
}
int modifierName(const zvtool::Arguments& arguments)
{
    return platform(arguments, false);
}

} // namespace

ZV_TOOL_COMMAND("ui palette", "--light|--dark (ROLE R G B per colour role, 0-255)", palette);
ZV_TOOL_COMMAND("ui dark-theme", "(dark or light: the desktop portal's colour scheme, else the palette)", darkTheme);
ZV_TOOL_COMMAND("ui mainmenu",
    "[--cloud-status N [--email E]] [--recent FILE] [--window main [--settings FILE] [--rows N]] (the main menu: "
    "PATH<TAB>TAG<TAB>STATE[<TAB>checked] per item; FILE holds the recent connections as a JSON array; a window's "
    "View and Actions menus over its settings as a JSON object and N list rows)",
    mainMenu);
ZV_TOOL_COMMAND("ui quit-check",
    "[--sessions N] (a main window counted as N sessions; Ctrl+Q quits through the quit protocol; prints "
    "\"cancelled\" per refused quit and \"quit\" at the end)",
    quitCheck);
ZV_TOOL_COMMAND(
    "platform shortcut-text", "MASK KEYSYM [--words] (mask 1 Shift, 2 Alt, 4 Ctrl, 8 Cmd, 16 Win)", shortcutText);
ZV_TOOL_COMMAND("platform modifier-name", "NAME [--symbol] (modifier_shift, modifier_alt ... as shown)", modifierName);
