// One page of the cloud account's web hub for one machine in a window of its own ("reports/overview",
// "manage/actions" or "manage/launcher"), and the registry that keeps at most one such window per machine and page
// and tells them when the account logs out or in. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "CvShared/text/NString.h"

class ZVCloudViewController;
class ZVHubWebPageWindowController;
class NArray;
class ZVNetScannerInet;
class ZVServerList;

class ZVHubWebPageWindowControllerDelegate {
public:
    virtual void hubWebPageWindowClosed(ZVHubWebPageWindowController* controller) = 0;

protected:
    ~ZVHubWebPageWindowControllerDelegate() = default;
};

class ZVHubWebPageWindowController final : public QWidget {
    Q_OBJECT
public:
    // The page's address for a machine and path; null when none can be built.
    using PageURL = std::function<NSmartPtr<NString>(const NString* machineUid, const NString* path)>;

    ZVHubWebPageWindowController(const NString* machineUid, const NString* action, ZVServerList* list, PageURL pageURL,
        QWidget* parent = nullptr);
    ~ZVHubWebPageWindowController() override;

    void setDelegate(ZVHubWebPageWindowControllerDelegate* delegate) { m_delegate = delegate; }
    NString* machineUID() const { return m_machineUID; }
    NString* action() const { return m_action; }
    ZVCloudViewController* viewController() const { return m_viewController; }

    void loadWindow();
    void showLoggedOutMessage();
    void reloadAfterLogin();

    // "NAME (PAGE)": the stored cloud computer's name, else the uid; the page's title.
    static QString titleFor(ZVServerList* list, const NString* machineUid, const NString* path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadPage();

    NSmartPtr<NString> m_machineUID;
    NSmartPtr<NString> m_action;
    ZVServerList* m_list;
    PageURL m_pageURL;
    ZVHubWebPageWindowControllerDelegate* m_delegate = nullptr;
    ZVCloudViewController* m_viewController;
};

// Follows the cloud account: its windows show the logged-out text when the account logs out and reload when it
// logs in again.
class ZVHubWebPageRegistry final : public ZVHubWebPageWindowControllerDelegate {
public:
    ZVHubWebPageRegistry(ZVServerList* list, ZVHubWebPageWindowController::PageURL pageURL);
    ~ZVHubWebPageRegistry();

    // The machine's window for the page, made and loaded the first time, brought to the front.
    ZVHubWebPageWindowController* open(const NString* machineUid, const NString* path);
    void accountLoggedOut();
    void accountLoggedIn();
    size_t count() const { return m_windows.size(); }

    void hubWebPageWindowClosed(ZVHubWebPageWindowController* controller) override;
    // The cloud scanner's report of its machine list, which follows every change of the login.
    void cloudMachinesUpdated(ZVNetScannerInet* scanner, bool hasList, NArray* machines);

private:
    ZVServerList* m_list;
    ZVHubWebPageWindowController::PageURL m_pageURL;
    NSmartPtr<ZVNetScannerInet> m_cloud;
    bool m_loggedIn = false;
    std::map<std::string, QPointer<ZVHubWebPageWindowController>> m_windows;
};
