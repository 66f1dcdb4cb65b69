/*
 * Fills the View and Actions menus of the key session window and carries out the menu commands
 * that need the toolkit. Both services are registered at static initialisation, but their
 * factories yield an object only while a QApplication exists. Menu entries arrive as an array of
 * dictionaries; they replace the content of the key window's menu, and the main menu is told
 * afterwards. The key window is looked up anew on every call, so nothing here remembers a window
 * or a viewer.
 */
#include "app/sessionwindow/window/ZVViewerWindowServices.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
#include "app/shell/ZVShellPlatformHelper.h"
// clang-format off
#include "ui-platform/CvQtBridge.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
// clang-format on

namespace {

constexpr const char kTag[] = "ViewerMenus";
// Ahead of the stand-ins (100).
constexpr int32_t kPriority = 10;

// A plain QCoreApplication or QGuiApplication gives false as well, since menus and message boxes
// are widgets and need a QApplication. With no application at all the cast takes null and gives
// null.
bool hasQtApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The application test belongs inside the factory: the registrars are built before main runs, when
// no application exists yet.
const NClassRegistrar gMenuHost(
    ZVViewerWindowMenuHost::kClassName, ZVViewerMenuHost::kClassName,
    []() -> NObject* { return hasQtApplication() ? new ZVViewerWindowMenuHost : nullptr; }, kPriority);
const NClassRegistrar gActionsPlatform(
    ZVViewerWindowActionsPlatform::kClassName, ZVActionsPlatform::kClassName,
    []() -> NObject* { return hasQtApplication() ? new ZVViewerWindowActionsPlatform : nullptr; }, kPriority);

QString titleOf(const NDictionary* entry)
{
    return QStringFromNString(entry->stringForKey(NSTR("title")).get());
}

// Hands the menus to the main menu when it follows the windows.
void menusChanged(ZVViewerWindow* window)
{
    // Without a main menu the window's own menu is still filled; only the hand-over falls away.
    if (ZVMainMenu* menu = ZVMainMenu::current())
        menu->windowMenusChanged(window);
}

} // namespace

void zvRegisterViewerWindowServices()
{
    // The registrars sit in this file: a program that calls this links them.
    (void)gMenuHost;
    (void)gActionsPlatform;
}

// Appends to the menu and never clears it, so a caller that refills one clears it first. Null
// entries add nothing. Submenus are filled by recursion, to the depth the entries have.
void ZVFillViewerMenu(QMenu* menu, const NArray* entries)
{
    for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i));
        if (entry == nullptr)
            continue;
        NSmartPtr<NString> type = entry->stringForKey(NSTR("type"));
        // Tested before the title is read, as a separator needs none. An entry without a type, or
        // with one other than the two tested here, becomes a command item.
        if (type != nullptr && type->isEqual(NSTR("separator"))) {
            menu->addSeparator();
            continue;
        }
        NSmartPtr<NArray> children(queryInterfaceAs<NArray>(entry->objectForKey(NSTR("children")).get()));
        if (type != nullptr && type->isEqual(NSTR("submenu"))) {
            // A submenu entry without a children array still appears, as an empty submenu: the
            // null array ends the inner loop at once.
            ZVFillViewerMenu(menu->addMenu(titleOf(entry)), children);
            continue;
        }
        QAction* action = menu->addAction(titleOf(entry));
        NSmartPtr<NNumber> tag = entry->numberObjectForKey(NSTR("tag"));
        // An entry with tag 7 gets data 7 and is enabled unless isDisabled is set. One without a
        // tag gets data 0, which never acts as a command because the item is disabled below.
        action->setData(tag != nullptr ? tag->intValue() : 0);
        // An item without a tag has no command: it only tells (observe mode forced).
        action->setEnabled(tag != nullptr && !entry->boolForKey(NSTR("isDisabled")));
        // Only an active entry is checkable, so an inactive one has no check state that a click
        // could toggle.
        action->setCheckable(entry->boolForKey(NSTR("isActive")));
        action->setChecked(entry->boolForKey(NSTR("isActive")));
        NSmartPtr<NString> name = entry->stringForKey(NSTR("action"));
        if (name != nullptr && name->isEqual(NSTR("displaySelect")))
            action->setProperty("zvDisplaySelector", true);
    }
}

// ---- the menu host

namespace {

// Refills one of the key session window's menus and hands it on.
void fillKeyWindowMenu(QMenu* (ZVViewerWindow::*which)(), const NArray* entries)
{
    // Without a key window the entries are dropped, not kept for the window that becomes key next.
    ZVViewerWindow* window = ZVViewerWindow::keyWindow();
    if (window == nullptr)
        return;
    QMenu* menu = (window->*which)();
    // The filler only appends, so the old items go first. The main menu is told last, when the
    // menu is complete again.
    menu->clear();
    ZVFillViewerMenu(menu, entries);
    menusChanged(window);
}

} // namespace

void ZVViewerWindowMenuHost::setViewMenu(NArray* entries)
{
    fillKeyWindowMenu(&ZVViewerWindow::viewMenu, entries);
}

void ZVViewerWindowMenuHost::setActionsMenu(NArray* entries)
{
    fillKeyWindowMenu(&ZVViewerWindow::actionsMenu, entries);
}

// ---- the actions' platform

void ZVViewerWindowActionsPlatform::showAboutPanel()
{
    NLog(kTag, this, kNLogDebug, "showing about panel.");
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    const QString product = QString::fromUtf8(ZVShellPlatformHelper::staticProductName());
    // Without a helper the version is empty and the box shows the product name alone.
    const QString version = helper != nullptr ? QStringFromNString(helper->versionText().get()) : QString();
    QMessageBox::about(QApplication::activeWindow(), product, product + QLatin1Char('\n') + version);
}

void ZVViewerWindowActionsPlatform::openURL(const NString* address)
{
    if (address == nullptr || address->length() == 0) {
        NLog(kTag, this, kNLogDebug, "no URL.");
        return;
    }
    if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
        helper->openURL(address, false);
}

// Returned by reference so that the program can assign its check. Being local to the function, the
// object is built on first use, and code that runs during static initialisation can set it too.
std::function<void()>& ZVViewerWindowActionsPlatform::updateCheck()
{
    static std::function<void()> check;
    return check;
}

void ZVViewerWindowActionsPlatform::checkForUpdates()
{
    // Calling an empty std::function throws, so a program without an updater must stop here.
    if (!updateCheck()) {
        NLog(kTag, this, kNLogWarn, "no updater.");
        return;
    }
    updateCheck()();
}

// Null as soon as one link is missing, be it the key window or its controller; callers must be
// ready for that.
NSmartPtr<ZVViewer> ZVViewerWindowActionsPlatform::keyWindowViewer()
{
    ZVViewerWindow* window = ZVViewerWindow::keyWindow();
    ZVViewerWindowController* controller = window != nullptr ? window->controller() : nullptr;
    return controller != nullptr ? NSmartPtr<ZVViewer>(controller->viewer()) : nullptr;
}
