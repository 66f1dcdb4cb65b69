// The status item on Qt's headless platform: its menu's items, the setting read at creation, switching it at once,
// and the Connect submenu rebuilt from the application controller's list whenever any menu opens.
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellServices.h"
#include "app/shell/ZVTrayMenuController.h"
#include "ui-platform/QtTestSupport.h"

namespace {

class RecentList final : public NObject, public MZVShellDispatcher {
    N_CLASS_NAME(RecentList)
public:
    N_QUERY_INTERFACE(NObject, MZVShellDispatcher)
    void init(int, char**) override { }
    void start() override { }
    void terminate() override { }
    void handleArguments(const NArray*) override { }
    void openFile(const NString*) override { }
    NSmartPtr<NArray> recentConnections() override
    {
        ++asked;
        return entries;
    }
    void connectToServer(const NString* uid) override { connected.push_back(uid->stdString()); }
    void clearRecentConnections() override { ++cleared; }

    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    int asked = 0, cleared = 0;
    std::vector<std::string> connected;
};

NSmartPtr<NDictionary> recent(const char* name, const char* uid, bool live)
{
    NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
    entry->setObject(NString::stringWithUTF8String(name), NSTR("name"));
    entry->setObject(NString::stringWithUTF8String(uid), NSTR("serverUID"));
    entry->setObject(NNumber::numberWithBool(live), NSTR("isLive"));
    return entry;
}

QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return out;
}

class TrayMenuTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        auto folder = std::filesystem::temp_directory_path() / ("zv-tray-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        m_path = (folder / "settings.plist").string();
        std::filesystem::remove(m_path);
        m_store = nMake<NAppSettingsLocalXDG>(m_path);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_store);
        m_recent = nMake<RecentList>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, m_recent);
    }
    void TearDown() override
    {
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVTrayMenuController::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
        std::filesystem::remove(m_path);
    }

    QMenu* connectMenu(ZVTrayMenuController* tray)
    {
        return tray->menubarItem()->menu()->findChild<QMenu*>(QStringLiteral("TrayConnectMenu"));
    }

    std::string m_path;
    NSmartPtr<NAppSettings> m_store;
    NSmartPtr<RecentList> m_recent;
};

TEST_F(TrayMenuTest, MenuItemsInOrder)
{
    EXPECT_EQ(ZVMainMenuModel::tableOf(ZVMenubarItemController::menuItems(nullptr)),
        "Connect\t20000\tenabled\n"
        "Connect/History is empty\t0\tdisabled\n"
        "\t0\tseparator\n"
        "Preferences\t103\tenabled\n"
        "Show computer list\t412\tenabled\n"
        "\t0\tseparator\n"
        "Quit Orbelia Vantoria\t108\tenabled\n");
}

TEST_F(TrayMenuTest, SettingDecidesAtStartAndTheSwitchActsAtOnce)
{
    auto hidden = NClassFactory::singletonOf<ZVTrayMenuController>();
    EXPECT_FALSE(hidden->menubarItem()->isVisible()) << "the setting is off by default";
    hidden->setShowingIcon(true);
    ASSERT_TRUE(hidden->menubarItem()->isVisible());
    EXPECT_EQ(hidden->menubarItem()->statusItem()->contextMenu(), hidden->menubarItem()->menu());
    EXPECT_EQ(titles(hidden->menubarItem()->menu()),
        QStringList({ "Connect", "-", "Preferences", "Show computer list", "-", "Quit Orbelia Vantoria" }));
    hidden->setShowingIcon(false);
    EXPECT_FALSE(hidden->menubarItem()->isVisible());
    EXPECT_EQ(hidden->menubarItem()->statusItem(), nullptr);

    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVTrayMenuController::kClassName, nullptr);
    NAppSettings::setBool(m_store, NSTR("isShowingIconInMenubar"), true);
    auto shown = NClassFactory::singletonOf<ZVTrayMenuController>();
    EXPECT_TRUE(shown->menubarItem()->isVisible());
}

TEST_F(TrayMenuTest, ConnectFollowsTheListWheneverAnyMenuOpens)
{
    NAppSettings::setBool(m_store, NSTR("isShowingIconInMenubar"), true);
    auto tray = NClassFactory::singletonOf<ZVTrayMenuController>();
    QMenu* connect = connectMenu(tray);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(titles(connect), QStringList({ "History is empty (off)" }));

    m_recent->entries->addObject(recent("Alpha", "U1", true));
    m_recent->entries->addObject(recent("Beta", "U2", false));
    // Another menu of the application, as the main menu's File menu would be.
    QMenu other;
    other.addAction(QStringLiteral("x"));
    other.popup(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles(connect).size() == 4; }, 5000));
    EXPECT_EQ(titles(connect), QStringList({ "Alpha", "Beta", "-", "Clear history" }));
    other.hide();
    connect->actions()[1]->trigger();
    EXPECT_EQ(m_recent->connected, std::vector<std::string> { "U2" });
    connect->actions()[3]->trigger();
    EXPECT_EQ(m_recent->cleared, 1);
}

} // namespace
