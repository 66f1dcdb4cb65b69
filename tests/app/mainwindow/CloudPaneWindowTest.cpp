// The cloud pane's faces and its answers to the web view's reports (without a web view), and the hub page windows:
// size, titles from the stored cloud computers, the bad-address and logged-out texts, one window per machine and
// page, closing reported to the registry.
#include <QApplication>
#include <QCloseEvent>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NJSON.h"
#include "app/mainwindow/qt/ZVCloudViewController.h"
#include "app/mainwindow/qt/ZVHubWebPageWindowController.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCloudSettings.h"
#include "ui-platform/QtTestSupport.h"

namespace {

namespace fs = std::filesystem;

using Face = ZVCloudViewController::Face;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NSmartPtr<NDictionary> body(const std::string& json)
{
    return NJSON::objectFromString(str(json)).as<NDictionary>();
}

// A pane whose gateway session and alerts are written down.
struct RecordedPane {
    RecordedPane()
    {
        pane.setServices({
            [this] { events.push_back("session-expired"); },
            [this](const QString& message, const QString& informative) {
                events.push_back("alert " + message.toStdString() + " | " + informative.toStdString());
            },
            [] { return QStringLiteral("help@cloud.test"); },
            [] { return QStringLiteral("M-7"); },
        });
    }
    ZVCloudViewController pane;
    std::vector<std::string> events;
};

class CloudPaneWindowTest : public QtTestApplication { };

TEST_F(CloudPaneWindowTest, FacesAreExclusiveAndStartEmpty)
{
    RecordedPane r;
    EXPECT_EQ(r.pane.face(), Face::empty);
    EXPECT_EQ(r.pane.statusText().toStdString(), "Loading...");
    r.pane.showSpinner();
    EXPECT_EQ(r.pane.face(), Face::spinner);
    r.pane.showStatusString(QStringLiteral("Server error"));
    EXPECT_EQ(r.pane.face(), Face::status);
    EXPECT_EQ(r.pane.statusText().toStdString(), "Server error");
    // Without a page loaded there is no web view to show.
    r.pane.showWebView();
    EXPECT_EQ(r.pane.face(), Face::status);
}

TEST_F(CloudPaneWindowTest, A401KeepsTheSpinnerUpPastTheFinishedNavigation)
{
    RecordedPane r;
    r.pane.httpResponse(200);
    EXPECT_TRUE(r.events.empty());
    r.pane.httpResponse(401);
    EXPECT_EQ(r.events, (std::vector<std::string> { "session-expired" }));
    EXPECT_TRUE(r.pane.got401Error());
    EXPECT_EQ(r.pane.face(), Face::spinner);
    r.pane.navigationFinished();
    EXPECT_EQ(r.pane.face(), Face::spinner);
    // A failure after the 401 is not shown either.
    r.pane.navigationFailed(QStringLiteral("https://hub.cloud.test/x"), QStringLiteral("net::ERR_ABORTED"));
    EXPECT_EQ(r.pane.face(), Face::spinner);
}

TEST_F(CloudPaneWindowTest, LoadFailuresShowTheirTextExceptThePanesOwnCancellations)
{
    RecordedPane r;
    r.pane.showSpinner();
    for (const char* own : { "zararivurevera://gsauth/#access_token=T", "zararivurevera://redirect/?url=x" }) {
        r.pane.navigationFailed(QString::fromUtf8(own), QStringLiteral("net::ERR_ABORTED"));
        EXPECT_EQ(r.pane.face(), Face::spinner) << own;
    }
    r.pane.navigationFailed(QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("net::ERR_CONNECTION_REFUSED"));
    EXPECT_EQ(r.pane.face(), Face::status);
    EXPECT_EQ(r.pane.statusText().toStdString(), "net::ERR_CONNECTION_REFUSED");
}

TEST_F(CloudPaneWindowTest, ScriptErrorsShowTheStatusAndOnlyCrossOriginOnesTheAlert)
{
    const struct {
        const char* body;
        const char* status;
        std::vector<std::string> events;
    } cases[] = {
        { R"({"error": "Uncaught TypeError: x", "url": "https://hub.cloud.test/a.js", "line": 3, "column": 1})",
            "JavaScript error: Uncaught TypeError: x", {} },
        { R"({"error": "Script error.", "url": "", "line": 0, "column": 0})", "JavaScript error: Script error.",
            { "alert External JS error | Contact the Support team at help@cloud.test\nUID: M-7." } },
    };
    for (const auto& c : cases) {
        RecordedPane r;
        r.pane.showSpinner();
        r.pane.scriptMessage(QStringLiteral("errors"), body(c.body));
        EXPECT_EQ(r.pane.face(), Face::status);
        EXPECT_EQ(r.pane.statusText().toStdString(), c.status);
        EXPECT_EQ(r.events, c.events);
        EXPECT_TRUE(r.pane.gotJSError());
        // The error's face stays past the navigation's end.
        r.pane.navigationFinished();
        EXPECT_EQ(r.pane.face(), Face::status);
    }
    RecordedPane other;
    other.pane.scriptMessage(QStringLiteral("console"), body(R"({"error": "Script error."})"));
    EXPECT_EQ(other.pane.face(), Face::empty);
    EXPECT_TRUE(other.events.empty());
}

TEST_F(CloudPaneWindowTest, TheMainWindowsPaneFollowsTheCloudStatus)
{
    ZVMainWindow window(nullptr);
    window.initialize();
    ZVCloudViewController* pane = window.cloudPane();
    ASSERT_NE(pane, nullptr);
    const struct {
        int32_t status;
        Face face;
        const char* text;
    } cases[] = {
        { 2, Face::spinner, nullptr },
        { 12, Face::spinner, nullptr },
        // Without a cloud account there is no login or start page to load.
        { 0, Face::status, "Server error: bad page URL" },
        { 3, Face::status, "Server error: bad page URL" },
        { 4711, Face::status, "Server error" },
    };
    for (const auto& c : cases) {
        window.updateCloudPane(c.status);
        EXPECT_EQ(pane->face(), c.face) << c.status;
        if (c.text != nullptr) {
            EXPECT_EQ(pane->statusText().toStdString(), c.text) << c.status;
        }
    }
    window.cleanup();
}

class HubWebPageWindowTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "hub-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern);
        m_keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        m_list = nMake<ZVServerList>();
        m_list->init(str((m_root / "data").string()), names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1"));
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
        NSmartPtr<NArray> machines = NJSON::objectFromString(
            NSTR(R"([{"machineuid": "M1", "name": "Studio", "services": [{"name": "zvp"}]}])"))
                                         .as<NArray>();
        m_list->onCloudMachineList(nullptr, true, ZVNetScannerInet::parseMachines(machines));
    }

    void TearDown() override
    {
        m_list->stop();
        m_list = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerList> m_list;
};

TEST_F(HubWebPageWindowTest, TitlesNameTheStoredComputerOrTheUidAndThePage)
{
    ASSERT_NE(m_list->cloudServerByMachineUid(NSTR("M1")), nullptr);
    const struct {
        const char* machine;
        const char* path;
        const char* title;
    } cases[] = {
        { "M1", "reports/overview", "Studio (Overview)" },
        { "M1", "manage/actions", "Studio (Actions)" },
        { "M9", "manage/launcher", "M9 (Launch)" },
        { "M9", "other/page", "M9 (other/page)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZVHubWebPageWindowController::titleFor(m_list, str(c.machine), str(c.path)).toStdString(), c.title);
}

TEST_F(HubWebPageWindowTest, OneWindowPerMachineAndPageKeptUntilItCloses)
{
    std::vector<std::string> asked;
    ZVHubWebPageRegistry registry(m_list, [&asked](const NString* machine, const NString* path) -> NSmartPtr<NString> {
        asked.push_back(machine->stdString() + " " + path->stdString());
        return nullptr;
    });
    ZVHubWebPageWindowController* overview = registry.open(NSTR("M1"), NSTR("reports/overview"));
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->windowTitle().toStdString(), "Studio (Overview)");
    EXPECT_EQ(overview->size(), QSize(800, 400));
    EXPECT_EQ(overview->minimumSize(), QSize(400, 300));
    EXPECT_EQ(overview->viewController()->face(), Face::status);
    EXPECT_EQ(overview->viewController()->statusText().toStdString(), "Server error: bad page URL");
    EXPECT_EQ(registry.open(NSTR("M1"), NSTR("reports/overview")), overview);
    ZVHubWebPageWindowController* actions = registry.open(NSTR("M1"), NSTR("manage/actions"));
    EXPECT_NE(actions, overview);
    EXPECT_EQ(registry.count(), 2u);
    EXPECT_EQ(asked, (std::vector<std::string> { "M1 reports/overview", "M1 manage/actions" }));

    registry.accountLoggedOut();
    EXPECT_EQ(actions->viewController()->statusText().toStdString(), "You must log in to view the content.");
    registry.accountLoggedIn();
    EXPECT_EQ(actions->viewController()->statusText().toStdString(), "Server error: bad page URL");
    EXPECT_EQ(asked.size(), 4u);

    actions->close();
    QApplication::processEvents();
    EXPECT_EQ(registry.count(), 1u);
    ZVHubWebPageWindowController* again = registry.open(NSTR("M1"), NSTR("manage/actions"));
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(registry.count(), 2u);
    EXPECT_EQ(asked.size(), 5u);
}

} // namespace
