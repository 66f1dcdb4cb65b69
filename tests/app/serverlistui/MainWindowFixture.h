// The main window on Qt's headless platform over a real server list and the settings store of the test's home, for
// the suites of the sidebar and of the list's cells.
#pragma once

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/mainwindow/qt/ZVMainWindowBridge.h"
#include "app/mainwindow/qt/ZVMainWindowControllerQt.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/serverlistui/qt/ZVServerListViewController.h"
#include "app/serverlistui/qt/ZVSidebarViewController.h"
#include "app/serverlistui/qt/ZVSidebarViews.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "ui-platform/QtTestSupport.h"

namespace sidebartest {

namespace fs = std::filesystem;

inline NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

inline std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : "(null)";
}

inline NSmartPtr<NAppSettings> store()
{
    return NAppSettings::shared();
}

class SidebarWindowTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "sidebar-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern);
        m_keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        ZVAppSettingsController::registerDefaults();
        for (const char* key : { "lastScannerUID", "lastServerUids", "lastServerTableOffset", "zv.window.autosave" })
            store()->removeObjectForKey(NString::stringWithUTF8String(key));
        NAppSettings::setBool(store(), NSTR("mac.showScannerList"), true);
        NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 0);
        NAppSettings::setInt(store(), NSTR("mac.scannerPanelWidth"), 200);
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        m_list = nMake<ZVServerList>();
        m_list->init(str((m_root / "data").string()), names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1"));
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
    }

    void TearDown() override
    {
        if (m_controller != nullptr)
            m_controller->destroy();
        m_controller = nullptr;
        m_list->stop();
        m_list = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::string addComputer(const std::string& name)
    {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), str(name), NSTR("127.0.0.1"), m_keychain);
        settings->generateServerUid();
        m_list->saveServerAndNotify(settings);
        return text(settings->serverUid());
    }

    NSmartPtr<ZVNetScannerStored> addGroup(const char* name)
    {
        NSmartPtr<ZVNetScannerStored> group = ZVNetScannerStored::create(nullptr, NString::stringWithUTF8String(name), m_list);
        m_list->addScanners(NArray::arrayWithObject(group));
        return group;
    }

    ZVMainWindow* open()
    {
        m_controller = nMake<ZVMainWindowControllerCore>(m_list.get());
        m_controller->setBridgeFactory([this](ZVMainWindowControllerCore* controller) {
            m_bridge = nMake<ZVMainWindowBridge>(controller);
            return NSmartPtr<MZVMainWindowBridge>(m_bridge.get());
        });
        m_controller->activate();
        ZVMainWindow* window = m_bridge->windowController()->window();
        window->resize(1000, 600);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    std::vector<std::string> rowNames(ZVSidebarViewController* sidebar)
    {
        std::vector<std::string> names;
        for (const ZVSidebarScannerRow& row : sidebar->rows())
            names.push_back(row.name.empty() ? "(section)" : row.name);
        return names;
    }

    std::vector<std::string> shownNames(ZVMainWindow* window)
    {
        std::vector<std::string> names;
        for (const ZVServerCellData& row : window->serverListWidget()->cellData())
            names.push_back(row.name);
        return names;
    }

    // The centre of an outline row in the outline's viewport.
    QPoint rowCentre(ZVSidebarViewController* sidebar, int row)
    {
        const QModelIndex section = sidebar->model()->index(0, 0);
        const QModelIndex index = row == 0 ? section : sidebar->model()->index(row - 1, 0, section);
        return sidebar->outlineView()->visualRect(index).center();
    }

    // A drop delivered as the window system would: enter, move, then drop at the point.
    bool drop(ZVSidebarViewController* sidebar, QMimeData* mime, const QPoint& at)
    {
        QWidget* viewport = sidebar->outlineView()->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        if (!move.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    }

    fs::path m_root;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerList> m_list;
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
    NSmartPtr<ZVMainWindowBridge> m_bridge;
};

} // namespace sidebartest
