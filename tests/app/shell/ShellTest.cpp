// The application shell without a display: the feed override, URL redaction, the hand-over message, the
// delegate's URL, file and quit roads, the log folder rules, the palette, the main menu and the desktop's list.
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVApplicationMain.h"
#include "app/shell/ZVDesktopIntegration.h"
#include "app/shell/ZVHandOverMessage.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVShellServices.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/QtTestSupport.h"
#include "ui-platform/color/ZVColor.h"

namespace {

// Drives the shell's parts inside the test process and judges them by what they leave behind. The
// fixture puts two doubles into the class factory under the shell's own class names, so what the
// delegate and the menus ask for ends as text in `calls`, `alerts` and `opened`, which tests
// compare as whole vectors, order included. Free functions, the palette, the menu model and the
// real Linux helper are tested without the fixture, the menu model mainly through its text table.
// Settings, the XDG folders and the class factory outlive a single test, so tests clear the keys
// and folders they depend on before they start.
class RecordingDispatcher final : public NObject, public MZVShellDispatcher {
    N_CLASS_NAME(RecordingDispatcher)
public:
    N_QUERY_INTERFACE(NObject, MZVShellDispatcher)
    void init(int, char**) override { calls.push_back("init"); }
    void start() override { calls.push_back("start"); }
    void terminate() override { calls.push_back("terminate"); }
    // Adds one entry per argument, so an array of two addresses leaves two entries and an empty
    // array leaves no trace.
    void handleArguments(const NArray* arguments) override
    {
        for (uint64_t i = 0; i < arguments->count(); ++i)
            calls.push_back("argument " + arguments->objectAtIndex(i).as<NString>()->stdString());
    }
    void openFile(const NString* path) override { calls.push_back("open " + path->stdString()); }
    // Hands out an empty array, not null: a menu that asks for the history gets no entries, and
    // tests feed theirs through reloadRecentConnections.
    NSmartPtr<NArray> recentConnections() override { return NArray::emptyArray(); }
    // Leaves no entry, so a connection made through this double would not show in `calls`.
    void connectToServer(const NString*) override { }
    void clearRecentConnections() override { calls.push_back("clear history"); }
    // Kept in order of arrival. An empty vector is how tests show that neither a start, a file, an
    // argument nor a clearing got through.
    std::vector<std::string> calls;
};

// Replaces just the two exits that would need a user or a browser. The rest is the real Linux
// helper, its constructor included, so openHelpPage still reads the settings and builds its
// address before it ends in openURL here.
class ScriptedHelper final : public ZVPlatformHelperLinux {
public:
    // Returns at once with the preset button instead of waiting for a user, and keeps the message
    // alone; the titles and button texts are dropped.
    int32_t runAlert(
        const NString* message, const NString*, const NString*, const NString*, const NString*, int32_t) override
    {
        alerts.push_back(message->stdString());
        return answer;
    }
    void openURL(const NString* address, bool) override { opened.push_back(address->stdString()); }
    // The button the next alert reports. In the quit test 1 refuses the quit and 0 lets it go on.
    int32_t answer = 0;
    std::vector<std::string> alerts;
    std::vector<std::string> opened;
};

// Holds the dictionary of the latest notification and is null until one arrives. A test sets
// `tokens` back to null between steps, or an old answer would pass for a new one.
class TokenObserver final : public NObject {
public:
    void received(NNotification* notification)
    {
        tokens = NSmartPtr<NObject>(notification->object()).as<NDictionary>();
    }
    NSmartPtr<NDictionary> tokens;
};

// Builds the array form the shell's functions take; an empty list gives an empty array, not null.
NSmartPtr<NArray> words(std::initializer_list<const char*> list)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* word : list)
        array->addObject(NString::stringWithUTF8String(word));
    return array;
}

// The fixture keeps its own references to both doubles, so a test can script them before a call
// and read them after it.
class ShellTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        m_dispatcher = nMake<RecordingDispatcher>();
        // Both doubles go in before the test body builds a delegate or a menu, so a lookup made as
        // early as a constructor already finds them.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, m_dispatcher.get());
        m_helper = nMake<ScriptedHelper>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVShellPlatformHelper::kClassName, m_helper.get());
    }
    void TearDown() override
    {
        // The class factory lives on after the test. Emptying both slots keeps tests outside this
        // fixture from reaching a recorder that belongs to a finished test.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVShellPlatformHelper::kClassName, nullptr);
    }
    NSmartPtr<RecordingDispatcher> m_dispatcher;
    NSmartPtr<ScriptedHelper> m_helper;
};

} // namespace

// The match is by prefix: "--appcast" has nine characters, the tenth is dropped whatever it is,
// and the rest is the address. So '=' and ':' work alike, and "--appcastless" loses its 'l' and
// yields "ess".
TEST(ShellStartTest, AppcastOverrideTakesTheFirstMatchAndDropsTheTenthCharacter)
{
    const struct {
        std::initializer_list<const char*> arguments;
        const char* expected; // null: no override
    } cases[] = {
        { { "--appcast=https://feed.example/a.xml" }, "https://feed.example/a.xml" },
        { { "--appcast=" }, "" },
        { { "--appcast:https://x" }, "https://x" },
        { { "--appcast" }, nullptr },
        { { "file.rdp", "--appcast=first", "--appcast=second" }, "first" },
        { { "--appcastless" }, "ess" },
        { { "--nloglevel=debug" }, nullptr },
    };
    for (const auto& c : cases) {
        NSmartPtr<NString> found = ZVAppcastOverride(words(c.arguments).get());
        // Null and empty are different answers: "--appcast" has no tenth character and gives null,
        // while "--appcast=" gives an empty string, an override with nothing in it.
        if (c.expected == nullptr)
            EXPECT_EQ(found, nullptr) << *c.arguments.begin();
        else
            EXPECT_EQ(found != nullptr ? found->stdString() : "<none>", c.expected) << *c.arguments.begin();
    }
}

TEST(ShellStartTest, StartOptionsSeparateOwnOptionsWordsAndUnknownOnes)
{
    // Writable arrays, because argv is an array of char* and a string literal does not convert to
    // that in C++.
    char program[] = "zevolan", hidden[] = "--hidden", list[] = "--show-list", level[] = "--nloglevel=debug",
         feed[] = "--appcast=x", url[] = "vnc://h", bogus[] = "--bogus", file[] = "a.rdp";
    char* argv[] = { program, hidden, list, level, feed, url, bogus, file, nullptr };
    // The 8 counts the program name but not the closing null, as main receives them.
    const ZVStartOptions options = ZVReadStartOptions(8, argv);
    EXPECT_TRUE(options.hidden);
    EXPECT_TRUE(options.showList);
    EXPECT_FALSE(options.registerDesktop);
    // The program name, the log level and the feed option appear neither here nor among the
    // unknown ones: they are recognised and left to other readers. Addresses and files keep their
    // order.
    EXPECT_EQ(options.words, (std::vector<std::string> { "vnc://h", "a.rdp" }));
    EXPECT_EQ(options.unknown, "--bogus");
}

TEST(ShellStartTest, URLsInLogLinesKeepOnlyTypeHostAndPort)
{
    // User and password are hidden one by one, so "bob@host" gets a single marker. In the query
    // the names stay and values go by name: type, port and host are shown, while password, user
    // and domain are hidden. A fragment is replaced whole, as it may carry tokens, and a plain
    // path comes back unchanged.
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        { "vnc://bob:pw@host:5901/?type=vnc&password=secret&port=5901#token=abc",
            "vnc://<REDACTED>:<REDACTED>@host:5901/?type=vnc&password=<REDACTED>&port=5901#<REDACTED>" },
        { "zevolan://bob@host", "zevolan://<REDACTED>@host" },
        { "rdp://host?host=h2&user=alice&domain=corp", "rdp://host?host=h2&user=<REDACTED>&domain=<REDACTED>" },
        { "zevolan://gsauth#access_token=a&refresh_token=b", "zevolan://gsauth#<REDACTED>" },
        { "/home/bob/file.rdp", "/home/bob/file.rdp" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZVRedactedURLText(c.url), c.shown) << c.url;
}

TEST(ShellStartTest, HandOverMessagesAreLengthPrefixedAndCapped)
{
    // The empty last argument must survive as an argument of its own, so the end of the data
    // cannot be mistaken for the end of the list.
    const std::vector<std::string> sent = { "zevolan://host", "/tmp/a file.rdp", "" };
    std::vector<std::string> received;
    ASSERT_TRUE(ZVHandOverMessage::decode(ZVHandOverMessage::encode(sent), received));
    EXPECT_EQ(received, sent);
    // `received` still holds the three strings from above, so an empty result also proves that
    // decode replaces the old content instead of adding to it.
    ASSERT_TRUE(ZVHandOverMessage::decode(ZVHandOverMessage::encode({}), received));
    EXPECT_TRUE(received.empty());

    std::string message = ZVHandOverMessage::encode({ "abc" });
    // One byte less makes the body shorter than its prefix says, and below one byte more makes it
    // longer; decode wants the exact length.
    EXPECT_FALSE(ZVHandOverMessage::decode(message.substr(0, message.size() - 1), received)) << "short body";
    EXPECT_FALSE(ZVHandOverMessage::decode(message + "x", received)) << "bytes after the body";
    // The length still fits here. Just the byte that ends the last argument is overwritten, so the
    // refusal comes from that check and not from the prefix.
    message.back() = 'x';
    EXPECT_FALSE(ZVHandOverMessage::decode(message, received)) << "an argument without its end";
    // The argument alone fills kMaxMessage bytes, so its end byte already takes the message over
    // the cap.
    const std::string huge = ZVHandOverMessage::encode({ std::string(ZVHandOverMessage::kMaxMessage, 'a') });
    EXPECT_FALSE(ZVHandOverMessage::decode(huge, received)) << "over 64 KiB";
}

// Whether a login waits is set through static methods, not on this delegate. beginWebLogin opens
// the wait, the first answer or endWebLogin closes it, and a login address outside the wait is
// dropped without a notification or a call to the controller.
TEST_F(ShellTest, URLsGoToTheControllerAndLoginTokensOnlyWhileALoginWaits)
{
    ZVApplicationDelegate delegate;
    auto observer = nMake<TokenObserver>();
    // Registered before the first address, so the null check after it means that nothing was
    // posted and not that nobody was listening.
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(observer.get(), &TokenObserver::received), NSTR("gsauthTokens"), nullptr);
    const QString login = QStringLiteral("zevolan://gsauth/#access_token=a+b%2Fc&refresh_token=r");

    delegate.getURL(login);
    EXPECT_EQ(observer->tokens, nullptr) << "no web login was started";
    EXPECT_TRUE(m_dispatcher->calls.empty()) << "login addresses never reach the controller";

    ZVApplicationDelegate::beginWebLogin();
    // The scheme is "other" and the answer still counts: the host gsauth marks it as a login. The
    // '+' in the value is decoded, so "x+y" arrives as "x y".
    delegate.getURL(QStringLiteral("other://gsauth#access_token=x+y"));
    ASSERT_NE(observer->tokens, nullptr);
    EXPECT_EQ(observer->tokens->stringObjectForKey(NSTR("access_token"))->stdString(), "x y");
    observer->tokens = nullptr;
    delegate.getURL(login);
    EXPECT_EQ(observer->tokens, nullptr) << "one login takes one answer";
    // A wait that is opened and closed again without an answer must leave nothing armed.
    ZVApplicationDelegate::beginWebLogin();
    ZVApplicationDelegate::endWebLogin();
    delegate.getURL(login);
    EXPECT_EQ(observer->tokens, nullptr) << "a login page signed in, left or logged out waits no more";

    delegate.getURL(QStringLiteral("vnc://host:5900"));
    // Comparing the whole vector shows two things: the plain address arrived once, and none of the
    // login addresses before it did.
    EXPECT_EQ(m_dispatcher->calls, (std::vector<std::string> { "argument vnc://host:5900" }));
    // Name and sender match the registration. The notification centre is shared by the process, so
    // the observer has to leave before the test ends.
    NNotificationCenter::defaultCenter()->removeObserver(observer.get(), NSTR("gsauthTokens"), nullptr);
}

// The maker's pages open only where the installation names them: no address is built in.
TEST_F(ShellTest, MakersPagesOpenOnlyTheirSettingsAddresses)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    ASSERT_NE(settings, nullptr);
    const char* keys[] = { "helpURL", "facebookURL", "twitterURL" };
    // The order of these four calls is the order of the four addresses expected further down.
    auto openAll = [this] {
        m_helper->openHelpPage();
        m_helper->openFacebookPage();
        m_helper->openTwitterPage();
        m_helper->openHelp(NSTR("ssh"));
    };
    // The settings are shared by the process, so values left from elsewhere are removed before the
    // check that nothing opens.
    for (const char* key : keys)
        settings->removeObjectForKey(NString::stringWithUTF8String(key));
    openAll();
    // An empty address counts as no address, just like a missing key.
    settings->setObjectForKey(NSTR(""), NSTR("helpURL"));
    m_helper->openHelpPage();
    // The text after << is evaluated on failure alone, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(m_helper->opened.empty()) << m_helper->opened.front();
    for (const char* key : keys)
        settings->setObjectForKey(NString::stringWithStdString("https://" + std::string(key) + ".example/x"),
            NString::stringWithUTF8String(key));
    openAll();
    // The three pages open their setting as written, capitals included. openHelp takes the help
    // address apart to add its topic, which is why the last one has a lower-case host and
    // "?search=ssh".
    EXPECT_EQ(m_helper->opened,
        (std::vector<std::string> { "https://helpURL.example/x", "https://facebookURL.example/x",
            "https://twitterURL.example/x", "https://helpurl.example/x?search=ssh" }));
    for (const char* key : keys)
        settings->removeObjectForKey(NString::stringWithUTF8String(key));
}

// The server list's Actions menu has no command numbers: its items are the window's own actions. They once went
// the way of "Clear history" (tag 0 as well), so Remove and Duplicate cleared the history.
TEST_F(ShellTest, AWindowsItemsWithoutACommandRunTheirOwnActionsAndOnlyClearHistoryClears)
{
    ZVMainMenu menu;
    QMenu actions;
    int first = 0, renewed = 0;
    QObject::connect(actions.addAction(QStringLiteral("Duplicate")), &QAction::triggered, [&] { ++first; });
    // itemsOf turns the window's QMenu into model items that still lead to its actions; render
    // then makes the bar's own actions from the model, so `shown` below is not the action that was
    // added here.
    menu.model().setActionsMenu(ZVMainMenu::itemsOf(&actions));
    QMenuBar bar;
    menu.render(&bar);
    QAction* shown = nullptr;
    // findChildren goes through all levels, so the item is found without knowing which top menu
    // holds it.
    for (QMenu* top : bar.findChildren<QMenu*>()) {
        for (QAction* action : top->actions()) {
            if (action->text() == QStringLiteral("Duplicate"))
                shown = action;
        }
    }
    ASSERT_NE(shown, nullptr);
    shown->trigger();
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(m_dispatcher->calls.empty()) << "the history is left alone";

    // The window renews its menu with the same items: the bar keeps what it shows and reaches the new action.
    actions.clear();
    // clear() has deleted the first action, so this is a new object with the same text and a
    // different counter.
    QObject::connect(actions.addAction(QStringLiteral("Duplicate")), &QAction::triggered, [&] { ++renewed; });
    menu.model().setActionsMenu(ZVMainMenu::itemsOf(&actions));
    // The bar was not rendered again and `shown` is the same pointer as before. The click must
    // therefore find its target at the moment it happens; a target kept from the first rendering
    // would be a deleted action.
    shown->trigger();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(renewed, 1);
    EXPECT_TRUE(m_dispatcher->calls.empty());

    NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
    entry->setObject(NSTR("office"), NSTR("name"));
    entry->setObject(NSTR("u1"), NSTR("serverUID"));
    menu.model().reloadRecentConnections(NArray::arrayWithObject(entry.get()));
    const ZVMenuItem* recent = menu.model().item(1, 20000);
    // One connection, a separator and "Clear history" make three. The check is an ASSERT because
    // the third item is read next.
    ASSERT_EQ(recent->items.size(), 3u);
    // Chosen through the model item and not through a bar, which takes the same road as a click
    // but needs no rendering.
    menu.choose(recent->items[2]);
    EXPECT_EQ(m_dispatcher->calls, (std::vector<std::string> { "clear history" }));
}

// A file that comes between willFinishLaunching and didFinishLaunching is dropped and not queued:
// "/early.rdp" does not turn up after "start" either. From a list of several files the first one
// is opened and the rest are ignored.
TEST_F(ShellTest, FilesWaitForTheLaunchAndOnlyTheFirstIsOpened)
{
    ZVApplicationDelegate delegate;
    delegate.willFinishLaunching();
    delegate.openFiles({ QStringLiteral("/early.rdp") });
    EXPECT_TRUE(m_dispatcher->calls.empty()) << "files before the launch finished are dropped";
    delegate.didFinishLaunching();
    delegate.openFiles({ QStringLiteral("/a.rdp"), QStringLiteral("/b.vncloc") });
    EXPECT_EQ(m_dispatcher->calls, (std::vector<std::string> { "start", "open /a.rdp" }));
}

TEST_F(ShellTest, QuitAsksOpenSessionsAndCancelKeepsEverything)
{
    ZVApplicationDelegate delegate;
    QWidget viewer;
    // Sessions are found by this property on the window, so a bare QWidget stands for an open
    // viewer without any connection code.
    viewer.setProperty("zvShouldCancelAppTermination", 1);
    viewer.show();
    m_helper->answer = 1;
    // A refused quit must leave everything as it was: the viewer stays visible, the delegate is
    // not quitting and the dispatcher hears nothing.
    EXPECT_EQ(delegate.shouldTerminate(), ZVApplicationDelegate::kTerminateCancel);
    EXPECT_EQ(m_helper->alerts, (std::vector<std::string> { "You have several connections in progress." }));
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_FALSE(delegate.isQuitting());
    EXPECT_TRUE(m_dispatcher->calls.empty());

    m_helper->answer = 0;
    // With consent the delegate closes the viewer, marks itself as quitting and then has told the
    // dispatcher to terminate, all before it returns.
    EXPECT_EQ(delegate.shouldTerminate(), ZVApplicationDelegate::kTerminateNow);
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_TRUE(delegate.isQuitting());
    EXPECT_EQ(m_dispatcher->calls, (std::vector<std::string> { "terminate" }));
    EXPECT_FALSE(delegate.shouldHandleReopen(false)) << "a launcher click while quitting does nothing";
}

TEST_F(ShellTest, QuitWithoutSessionsAsksNothingAndWaitsForDeferredReleases)
{
    ZVApplicationDelegate delegate;
    int quits = 0;
    QObject::connect(&delegate, &ZVApplicationDelegate::quitNow, [&quits] { ++quits; });
    NClassFactory::shared()->releaseAfterDelay(nMake<NObject>().get(), 0.8);
    const double asked = NMonotonicSeconds();
    EXPECT_EQ(delegate.shouldTerminate(), ZVApplicationDelegate::kTerminateLater);
    EXPECT_TRUE(m_helper->alerts.empty());
    // Events have to run here or quitNow could not come. The 30 seconds bound a failure, so the
    // test ends with a count of 0 instead of hanging.
    const double deadline = asked + 30;
    while (quits == 0 && NMonotonicSeconds() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(quits, 1);
    EXPECT_GE(NMonotonicSeconds() - asked, 0.8) << "not before the release was due";
    EXPECT_FALSE(NClassFactory::shared()->hasPendingReleases());
}

// A missing "isUsingLogRotate" marks the first start. The helper's constructor then empties the
// logs folder and sets the key, which makes later starts keep their logs.
TEST(ShellHelperTest, FirstStartRemovesOnlyTheProductsLogsFolder)
{
    // The variable has to be set for the test run: a path cannot be made from the null that getenv
    // returns otherwise.
    const std::filesystem::path state = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path logs = state / "zevolan" / "logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "old.log") << "old";
    // These two files sit one and two levels above the logs folder and guard against a clean-up
    // that reaches too far.
    std::ofstream(state / "zevolan" / "crash-1-2.txt") << "report";
    std::ofstream(state / "neighbour.txt") << "other program";
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    settings->removeObjectForKey(NSTR("isUsingLogRotate"));
    // Set before the helper is made, because its constructor reads it to choose the debug level
    // checked below.
    NAppSettings::setBool(settings.get(), NSTR("verboseLogs"), true);
    {
        auto helper = nMake<ZVPlatformHelperLinux>();
        EXPECT_FALSE(std::filesystem::exists(logs / "old.log"));
        EXPECT_TRUE(std::filesystem::exists(state / "zevolan" / "crash-1-2.txt"));
        EXPECT_TRUE(std::filesystem::exists(state / "neighbour.txt"));
        EXPECT_TRUE(NAppSettings::boolForKey(settings.get(), NSTR("isUsingLogRotate")));
        ASSERT_NE(helper->fileLogOutput(), nullptr);
        EXPECT_EQ(helper->fileLogOutput()->level(), kNLogDebug);
        EXPECT_TRUE(helper->fileLogOutput()->m_showModule);
        // Lowering the level to info also turns off the module and thread columns that go with the
        // verbose form.
        helper->setFileLogLevel(kNLogInfo);
        EXPECT_FALSE(helper->fileLogOutput()->m_showModule);
        EXPECT_FALSE(helper->fileLogOutput()->m_showThread);
        EXPECT_EQ(helper->logFile()->stdString(), (logs / "Orbelia Vantoria.log").string());
        // Goes the whole way from address to file: the line is formatted, passes the logger at
        // info level and is read back from disk below.
        NLog("Dispatcher", nullptr, kNLogInfo, "argument: [%N].",
            ZVRedactedURL(NSTR("vnc://bob:pw@host/?password=x")).get());
        // Silences the file output before the file is read, so further messages in this process do
        // not go into it.
        helper->fileLogOutput()->setLevel(kNLogNone);
    }
    std::stringstream written;
    written << std::ifstream(logs / "Orbelia Vantoria.log").rdbuf();
    EXPECT_NE(
        written.str().find("argument: [vnc://<REDACTED>:<REDACTED>@host/?password=<REDACTED>]"), std::string::npos)
        << written.str();
    // Searches the whole file and not just the line above, so the password must not appear in any
    // other message either.
    EXPECT_EQ(written.str().find("pw"), std::string::npos);

    std::ofstream(logs / "kept.log") << "kept";
    {
        // The first helper has set "isUsingLogRotate", so this one counts as a later start.
        auto again = nMake<ZVPlatformHelperLinux>();
        again->fileLogOutput()->setLevel(kNLogNone);
    }
    EXPECT_TRUE(std::filesystem::exists(logs / "kept.log")) << "a second start leaves the logs alone";

    std::filesystem::remove_all(logs);
    // A file in this place keeps the folder from being created. The helper must still come up,
    // just without a file output.
    std::ofstream(logs) << "a file in the folder's place";
    auto blocked = nMake<ZVPlatformHelperLinux>();
    EXPECT_EQ(blocked->fileLogOutput(), nullptr);
    // Frees the name again, so helpers made by later tests can create their folder.
    std::filesystem::remove(logs);
}

// The folder of a former edition is used as long as the product's own does not exist; once both
// exist, the product's own wins.
TEST(ShellHelperTest, DataFolderPrefersTheProductsAndKeepsTheFormerEditions)
{
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    std::filesystem::remove_all(data / "zevolan");
    std::filesystem::create_directories(data / "zevolan-vesk");
    auto helper = nMake<ZVPlatformHelperLinux>();
    EXPECT_EQ(helper->dataFolder()->stdString(), (data / "zevolan-vesk").string());
    std::filesystem::create_directories(data / "zevolan");
    // The same helper object now gives another answer, so the folder is looked up on each call and
    // not kept from the first.
    EXPECT_EQ(helper->dataFolder()->stdString(), (data / "zevolan").string());
    std::filesystem::remove_all(data / "zevolan-vesk");
    EXPECT_EQ(helper->systemVersionText()->stdString().rfind("Linux_", 0), 0u);
    EXPECT_EQ(helper->platformCode()->stdString(), "zv-l");
}

// A name without a text of its own comes back unchanged: "other" has no name, and "modifier_win"
// has a name but no symbol.
TEST(ShellHelperTest, ModifierAndShortcutTexts)
{
    auto helper = nMake<ZVPlatformHelperLinux>();
    EXPECT_EQ(helper->modifierName(NSTR("modifier_win"))->stdString(), "Win");
    EXPECT_EQ(helper->modifierName(NSTR("other"))->stdString(), "other");
    EXPECT_EQ(helper->modifierSymbolName(NSTR("modifier_win"))->stdString(), "modifier_win");
    EXPECT_EQ(helper->modifierSymbolName(NSTR("modifier_cmd"))->stdString(), "\u2318 Cmd");
    // The mask 1 | 8 is 9, Shift and Cmd, and the key 'a' is shown as a capital. Without words the
    // signs run together; with words they are set apart by spaces.
    EXPECT_EQ(ZVShellPlatformHelper::shortcutText(1 | 8, 'a', false)->stdString(), "\u21E7\u2318A");
    EXPECT_EQ(ZVShellPlatformHelper::shortcutText(1 | 8, 'a', true)->stdString(), "Shift Cmd A");
    // 31 is 1 + 2 + 4 + 8 + 16, all five modifiers. The signs do not follow the bits: Ctrl (4)
    // comes before Alt (2), and Win (16) is the plain W before the key.
    EXPECT_EQ(ZVShellPlatformHelper::shortcutText(31, 'a', false)->stdString(), "\u21E7\u2303\u2325\u2318WA");
}

TEST(ShellPaletteTest, RolesFollowTheirTwins)
{
    for (bool dark : { false, true }) {
        EXPECT_EQ(ZVColor::sidebarTreeSelectedTitleColor(dark), ZVColor::sidebarFixedSelectedTitleColor(dark));
        // The left side is fixed to dark while the right side runs through both values, so the
        // actions background is held to one colour for both themes.
        EXPECT_EQ(ZVColor::dividerColor(true), ZVColor::actionsBackgroundColorDark(dark));
    }
    EXPECT_EQ(ZVColor::statusBarBackgroundColor(true), ZVColor::sidebarSelectedRowColor(true));
    EXPECT_EQ(ZVColor::sidebarBackgroundColor(false), QColor(0, 32, 77));
    EXPECT_EQ(ZVColor::initDialogAuthHeaderColor(false), QColor(226, 226, 226));
    size_t count = 0;
    // roles() returns the table and sets the count through its argument. A new role changes this
    // number, and "zvtool ui palette" prints one more line.
    ZVColor::roles(count);
    EXPECT_EQ(count, 30u);
}

namespace {

// Returns what follows the path in the model's table, the tag and the state: the line
// "Window/Computer list<TAB>412<TAB>enabled" gives "412<TAB>enabled". A path without a line gives
// "<absent>", which differs from a hidden item, whose line is there with the state "hidden".
std::string stateOf(const ZVMainMenuModel& model, const std::string& path)
{
    std::istringstream lines(model.table());
    std::string line;
    while (std::getline(lines, line)) {
        // The tab belongs to the search text, so "Actions/Open" does not match a longer title that
        // starts with the same words.
        if (line.rfind(path + "\t", 0) == 0)
            return line.substr(path.size() + 1);
    }
    return "<absent>";
}

} // namespace

// A window of a library beneath the shell (the file manager) supplies its Actions menu by property and counts each
// rebuild of it: the shared bar follows the count while the window is the active one, and a window in the
// background changes nothing.
TEST_F(ShellTest, ARebuiltActionsMenuOfTheActiveWindowReachesTheSharedBar)
{
    ZVMainMenu menu;
    // follow() comes before the windows are shown, so their activation and property changes are
    // already being watched.
    menu.follow();
    QMainWindow window, other;
    auto* actions = new QMenu(QStringLiteral("Actions"), &window);
    actions->addAction(QStringLiteral("Open"));
    // Set before the revision: the change of the count is what makes the menu read this property.
    window.setProperty("zvActionsMenu", QVariant::fromValue(actions));
    other.show();
    window.show();
    // Makes the window active as Qt sees it, without waiting for a window system to give it the
    // focus.
    QApplication::setActiveWindow(&window);
    window.setProperty("zvMenusRevision", 1);
    EXPECT_NE(stateOf(menu.model(), "Actions/Open"), "<absent>");
    actions->clear();
    actions->addAction(QStringLiteral("Send selected"));
    // The QMenu has changed but the count has not, so the model still shows the old list. Code
    // that refills its menu has to raise the count afterwards.
    EXPECT_EQ(stateOf(menu.model(), "Actions/Send selected"), "<absent>");
    window.setProperty("zvMenusRevision", 2);
    EXPECT_NE(stateOf(menu.model(), "Actions/Send selected"), "<absent>");
    EXPECT_EQ(stateOf(menu.model(), "Actions/Open"), "<absent>");
    // Not the active window: its count is not looked at.
    actions->addAction(QStringLiteral("Reload"));
    other.setProperty("zvActionsMenu", QVariant::fromValue(actions));
    // This window offers the same menu with a first count of its own, so being inactive is all
    // that keeps "Reload" out.
    other.setProperty("zvMenusRevision", 1);
    EXPECT_EQ(stateOf(menu.model(), "Actions/Reload"), "<absent>");
}

// The shared menus go into every main window's bar, except a bar the window keeps for itself; rebuilding a bar
// drops only the menus the shared bar made there, never a window's own menu that a window still uses.
TEST_F(ShellTest, SharedMenusLeaveAWindowsOwnMenusAlone)
{
    ZVMainMenu menu;
    menu.follow();
    QMainWindow own;
    // A QPointer turns null when its menu is deleted, which lets the test tell a menu taken out of
    // a bar from one destroyed.
    QPointer<QMenu> ownActions = own.menuBar()->addMenu(QStringLiteral("Actions"));
    // Set before the window is shown, so the shared menus do not go into this bar at all.
    own.setProperty("zvOwnMenuBar", true);
    QMainWindow shared;
    own.show();
    shared.show();
    menu.refresh();
    // Menus given to deleteLater live until this event is handled. Handling it now makes the
    // QPointers tell the outcome; otherwise a deleted menu could still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(ownActions);
    ASSERT_EQ(own.menuBar()->actions().size(), 1);
    EXPECT_EQ(own.menuBar()->actions().front()->menu(), ownActions.data());
    const qsizetype sharedMenus = shared.menuBar()->actions().size();
    EXPECT_GT(sharedMenus, 5);

    // A menu the window adds itself to a bar that otherwise holds shared menus: the case in which
    // a rebuild must tell the two kinds apart.
    QPointer<QMenu> added = shared.menuBar()->addMenu(QStringLiteral("Mine"));
    QPointer<QMenu> madeThere = shared.menuBar()->actions().front()->menu();
    menu.render(shared.menuBar());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(added);
    EXPECT_FALSE(madeThere);
    // The count is back to the shared menus alone: the rebuild took "Mine" out of the bar but left
    // the menu object alive, while the shared menu made earlier is destroyed.
    EXPECT_EQ(shared.menuBar()->actions().size(), sharedMenus);
    added->addAction(QStringLiteral("still usable"));
    EXPECT_EQ(own.menuBar()->actions().size(), 1);
}

TEST(ShellMenuTest, AccountRowsFollowTheCloudStatus)
{
    // Status 3 is the one that opens the console. 13 waits for a confirmation, so logging out is
    // offered but not the console, and a number without a text, such as 7, is named in the line
    // and otherwise treated as logged out.
    const struct {
        int32_t status;
        const char* line;
        const char* login;
        const char* logout;
        const char* console;
    } cases[] = {
        { 0, "Not logged in", "enabled", "hidden", "hidden" },
        { 3, "Logged in: a@b.example", "hidden", "enabled", "enabled" },
        { 13, "Confirm Required", "hidden", "enabled", "hidden" },
        { 7, "Unknown status (7)", "enabled", "hidden", "hidden" },
    };
    for (const auto& c : cases) {
        // A new model for each case, so no row keeps its state from the status before.
        ZVMainMenuModel model;
        model.updateCloudMenu(c.status, QStringLiteral("a@b.example"), QString());
        EXPECT_EQ(stateOf(model, std::string("Account/") + c.line), "110\tdisabled") << c.status;
        EXPECT_EQ(stateOf(model, "Account/Log in"), std::string("111\t") + c.login) << c.status;
        EXPECT_EQ(stateOf(model, "Account/Log out"), std::string("112\t") + c.logout) << c.status;
        EXPECT_EQ(stateOf(model, "Account/Open the Tesvaro console"), std::string("113\t") + c.console) << c.status;
    }
}

TEST(ShellMenuTest, RecentConnectionsDropSeparatorsAndMarkLiveOnes)
{
    ZVMainMenuModel model;
    // A new model starts with the greyed placeholder and without "Clear history"; the two are
    // never shown together in this test.
    EXPECT_EQ(stateOf(model, "File/Recent connections/History is empty"), "0\tdisabled");
    EXPECT_EQ(stateOf(model, "File/Recent connections/Clear history"), "<absent>");

    auto entry = [](const char* name, const char* uid, bool live) {
        NSmartPtr<NMutableDictionary> made = NMutableDictionary::dictionary();
        made->setObject(NString::stringWithUTF8String(name), NSTR("name"));
        made->setObject(NString::stringWithUTF8String(uid), NSTR("serverUID"));
        made->setObject(NNumber::numberWithBool(live), NSTR("isLive"));
        return made;
    };
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    list->addObject(entry("office", "u1", true));
    // A separator comes as an entry with this reserved name. It is dropped: three entries go in
    // and two connections come out.
    list->addObject(entry("%%__SEPARATOR__%%", "", false));
    list->addObject(entry("home", "u2", false));
    model.reloadRecentConnections(list.get());
    const ZVMenuItem* recent = model.item(1, 20000);
    // Two connections, the menu's own separator and "Clear history" make four.
    ASSERT_EQ(recent->items.size(), 4u);
    EXPECT_EQ(recent->items[0].image, QStringLiteral("GreenDot"));
    // The item carries the serverUID beside its title, so two connections with the same name can
    // still be told apart.
    EXPECT_EQ(recent->items[0].represented, QStringLiteral("u1"));
    EXPECT_TRUE(recent->items[1].image.isEmpty());
    EXPECT_TRUE(recent->items[2].separator);
    EXPECT_EQ(stateOf(model, "File/Recent connections/Clear history"), "0\tenabled");
    EXPECT_EQ(stateOf(model, "File/Recent connections/History is empty"), "<absent>");
}

TEST(ShellMenuTest, ItemsAreEnabledExactlyWithAnAction)
{
    ZVMainMenuModel model;
    EXPECT_EQ(stateOf(model, "View/No actions"), "0\tdisabled");
    EXPECT_EQ(stateOf(model, "File/Import legacy storage"), "220\tdisabled");
    EXPECT_EQ(stateOf(model, "Edit/Send clipboard"), "310\tdisabled");
    EXPECT_EQ(stateOf(model, "Window/Computer list"), "412\tenabled");
    EXPECT_EQ(stateOf(model, "Window/Show window title"), "573\thidden");
    // Other programs' windows are beyond an X11 client: the item shows, greyed; hiding and showing the own work.
    EXPECT_EQ(stateOf(model, "Orbelia Vantoria/Hide others"), "106\tdisabled");
    EXPECT_EQ(stateOf(model, "Orbelia Vantoria/Show all"), "107\tenabled");
    // Even with an empty list the View menu is not empty: the full-screen item is added after
    // whatever the window supplies, which is why the next check finds it with back().
    model.setViewMenu({});
    EXPECT_EQ(stateOf(model, "View/Enter Full Screen"), "0\tenabled");
    EXPECT_EQ(model.menus()[3].items.back().shortcut, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F));
    // The same item leaves full screen.
    model.setViewMenu({ ZVMenu::entryOf(QStringLiteral("Actual size"), 512) }, true);
    EXPECT_EQ(stateOf(model, "View/Actual size"), "512\tenabled");
    EXPECT_EQ(stateOf(model, "View/Exit Full Screen"), "0\tenabled");
    EXPECT_EQ(stateOf(model, "View/Enter Full Screen"), "<absent>");
    // The Edit menu's clipboard commands follow the key session's own.
    ZVMenuItem get = ZVMenu::entryOf(QStringLiteral("Get Clipboard"), 311, ZVMenuItem::Action::None);
    // The Edit menu takes its state by command number and not by title: "Get Clipboard" with 311
    // greys the item that keeps its own spelling, "Get clipboard". An entry with Action::None
    // counts as not available.
    model.setActionsMenu({ ZVMenu::entryOf(QStringLiteral("Send clipboard"), 310), get });
    EXPECT_EQ(stateOf(model, "Edit/Send clipboard"), "310\tenabled");
    EXPECT_EQ(stateOf(model, "Edit/Get clipboard"), "311\tdisabled");
    // Resets all that came from the window in front: the View and Actions menus get their
    // placeholders back and the Edit commands are greyed again.
    model.clearDynamicMenus();
    EXPECT_EQ(stateOf(model, "View/No actions"), "0\tdisabled");
    EXPECT_EQ(stateOf(model, "Actions/No actions"), "0\tdisabled");
    EXPECT_EQ(stateOf(model, "Edit/Send clipboard"), "310\tdisabled") << "no session window in front";
    // Tags 0 to 3 lead to the commands 251 to 254. Any other tag tried here, -1 included, gives 0.
    const int32_t expected[] = { 251, 252, 253, 254, 0, 0 };
    for (int32_t tag = 0; tag < 6; ++tag)
        EXPECT_EQ(ZVMainMenuModel::newConnectionCommand(tag), expected[tag]) << tag;
    EXPECT_EQ(ZVMainMenuModel::newConnectionCommand(-1), 0);
}

TEST(ShellDesktopTest, OnlyTheOwnSchemesBecomeDefaults)
{
    // Another program is already the default for one type, and the two sections are split by an
    // empty line, so the test shows whether new lines land in the right section and foreign ones
    // survive.
    const std::string before = "[Default Applications]\napplication/x-rdp=remmina.desktop;\n\n[Added Associations]\n"
                               "application/x-rdp=remmina.desktop;\ntext/plain=editor.desktop;\n";
    const std::string after = ZVDesktopIntegration::updatedMimeApps(before);
    // The own scheme goes right after the section's last entry and before the empty line; the
    // default for application/x-rdp stays with the other program.
    EXPECT_NE(after.find("[Default Applications]\napplication/x-rdp=remmina.desktop;\n"
                         "x-scheme-handler/zevolan=zevolan.desktop;\n"),
        std::string::npos)
        << after;
    // Among the added associations the product is put behind the program already listed, so it is
    // offered without taking first place.
    EXPECT_NE(after.find("application/x-rdp=remmina.desktop;zevolan.desktop;\n"), std::string::npos) << after;
    EXPECT_NE(after.find("text/plain=editor.desktop;\n"), std::string::npos) << after;
    EXPECT_NE(after.find("x-scheme-handler/vnc=zevolan.desktop;\n"), std::string::npos) << after;
    // The cloud login's hand-over comes back on this scheme.
    EXPECT_NE(
        after.find("x-scheme-handler/zevolan=zevolan.desktop;\nx-scheme-handler/zararivurevera=zevolan.desktop;\n"),
        std::string::npos)
        << after;
    // Cuts the text at the second header. The vnc scheme is in the file as an added association,
    // so a search of the whole text could not show that it is missing from the defaults.
    const std::string defaults = after.substr(0, after.find("[Added Associations]"));
    EXPECT_EQ(defaults.find("x-scheme-handler/vnc"), std::string::npos) << after;
    // The output is fed back as input: existing lines must be recognised, or each registration
    // would make the file longer.
    EXPECT_EQ(ZVDesktopIntegration::updatedMimeApps(after), after) << "registering twice changes nothing";

    const std::string entry = ZVDesktopIntegration::desktopEntry("/opt/my apps/zevolan");
    // The path contains a space and must be quoted, while %u stays outside the quotes, where the
    // desktop replaces it with the address.
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/zevolan\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/zevolan\" --show-list\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/zevolan;x-scheme-handler/zararivurevera;"), std::string::npos)
        << entry;
}
