// The master password gate over a settings store of its own: the stored forms against Python's hashlib values, the
// states callers see, the upgrade of the legacy digest, the reset, and the window on Qt's headless platform.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NString.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVMasterPasswordRequester.h"
#include "app/shell/ZVShellServices.h"
#include "ui-platform/QtTestSupport.h"

namespace {

using Gate = ZVMasterPasswordController;

// hashlib.md5(b"secretbluemarblecactusx").hexdigest().upper()
constexpr const char kSecretDigest[] = "689AFD0577269D7FB2093974EB2DCD35";
// hashlib.pbkdf2_hmac("sha256", b"secret", bytes(range(16)), 200000), both in base64.
constexpr const char kSecretForm[]
    = "pbkdf2-sha256$200000$AAECAwQFBgcICQoLDA0ODw==$f2A+BZ5F0J+/XtK6mfeaoGhmyQTtH5XVbdPAY7HnBP4=";

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

class GateTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        auto folder = std::filesystem::temp_directory_path() / ("zv-gate-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        m_path = (folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".plist"))
                     .string();
        std::filesystem::remove(m_path);
        m_store = nMake<NAppSettingsLocalXDG>(m_path);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_store);
        ZVMasterPasswordRequesterUseWindow();
        m_gate = nMake<Gate>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, Gate::kClassName, m_gate);
        m_gate->setStartHandler([this] { ++m_starts; });
        m_gate->setCredentialsReset([this] { ++m_credentialResets; });
    }

    void TearDown() override
    {
        NClassFactory::shared()->setSingleton(kNClassFactoryById, Gate::kClassName, nullptr);
        m_gate = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
        std::filesystem::remove(m_path);
    }

    void store(const char* key, const std::string& value)
    {
        m_store->setObjectForKey(str(value), NString::stringWithUTF8String(key));
    }
    std::string stored(const char* key) { return text(NAppSettings::stringForKey(m_store, str(key))); }

    ZVMasterPasswordRequesterController* window()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<ZVMasterPasswordRequesterController*>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }
    template <class T> T* control(const char* name) { return window()->findChild<T*>(QString::fromLatin1(name)); }
    void enter(const QString& password)
    {
        control<QLineEdit>("m_passwordField")->setText(password);
        QTest::mouseClick(control<QPushButton>("m_enterButton"), Qt::LeftButton);
    }

    std::string m_path;
    NSmartPtr<NAppSettings> m_store;
    NSmartPtr<Gate> m_gate;
    int m_starts = 0;
    int m_credentialResets = 0;
};

TEST_F(GateTest, StoredFormsAgreeWithHashlib)
{
    EXPECT_EQ(Gate::legacyDigest("secret"), kSecretDigest);
    std::string salt;
    for (char i = 0; i < 16; ++i)
        salt += i;
    EXPECT_EQ(Gate::derivedForm("secret", 200000, salt), kSecretForm);
    EXPECT_TRUE(Gate::matchesDerivedForm("secret", kSecretForm));
    EXPECT_FALSE(Gate::matchesDerivedForm("Secret", kSecretForm));
    // Two forms of one password differ by their random salts, and each matches.
    const std::string first = Gate::derivedForm("secret", Gate::kIterations);
    const std::string second = Gate::derivedForm("secret", Gate::kIterations);
    EXPECT_NE(first, second);
    EXPECT_TRUE(Gate::matchesDerivedForm("secret", first));
}

TEST_F(GateTest, MalformedDerivedFormsMatchNothing)
{
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string hash = "f2A+BZ5F0J+/XtK6mfeaoGhmyQTtH5XVbdPAY7HnBP4=";
    const std::vector<std::string> forms = {
        "",
        "pbkdf2-sha256",
        "pbkdf2-sha1$200000$" + salt + "$" + hash,
        "pbkdf2-sha256$199999$" + salt + "$" + hash, // fewer rounds than ever written
        "pbkdf2-sha256$-200000$" + salt + "$" + hash,
        "pbkdf2-sha256$200000x$" + salt + "$" + hash,
        "pbkdf2-sha256$999999999$" + salt + "$" + hash, // past the cap: a file may not stall the check
        "pbkdf2-sha256$200000$$" + hash,
        "pbkdf2-sha256$200000$" + salt + "$" + hash.substr(0, 40),
        "pbkdf2-sha256$200000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$200000$" + salt + "$" + std::string(hash.size(), '!'),
    };
    for (const std::string& form : forms)
        EXPECT_FALSE(Gate::matchesDerivedForm("secret", form)) << form;
}

TEST_F(GateTest, StatesFollowTheStoredKeys)
{
    struct Case {
        const char* what;
        const char* legacy;
        const char* derived;
        bool set;
        bool secretMatches;
    };
    const std::string stale = Gate::legacyDigest("old");
    const Case cases[] = {
        { "no key", nullptr, nullptr, false, false },
        { "empty legacy key", "", nullptr, false, false },
        { "empty derived key", nullptr, "", false, false },
        { "upper-case digest", kSecretDigest, nullptr, true, true },
        { "lower-case digest", "689afd0577269d7fb2093974eb2dcd35", nullptr, true, false },
        { "derived form", nullptr, kSecretForm, true, true },
        { "derived form beside a stale digest", stale.c_str(), kSecretForm, true, true },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        m_store->removeObjectForKey(NSTR("masterPassword"));
        m_store->removeObjectForKey(NSTR("masterPasswordKDF"));
        if (each.legacy != nullptr)
            store("masterPassword", each.legacy);
        if (each.derived != nullptr)
            store("masterPasswordKDF", each.derived);
        auto gate = nMake<Gate>();
        EXPECT_EQ(gate->isPasswordSet(), each.set);
        EXPECT_EQ(gate->isUnlocked(), !each.set);
        EXPECT_FALSE(gate->checkPassword(NSTR("")));
        EXPECT_FALSE(gate->checkPassword(NSTR("wrong")));
        EXPECT_EQ(gate->checkPassword(NSTR("secret")), each.secretMatches);
        if (!each.set) {
            EXPECT_EQ(gate->check(NSTR("secret")), Gate::CheckResult::kUnset);
        }
    }
}

TEST_F(GateTest, OnlyAnEntryInTheShownWindowUnlocks)
{
    store("masterPasswordKDF", kSecretForm);
    // The preferences check the current password before any window was shown: verified, still locked.
    EXPECT_TRUE(m_gate->checkPassword(NSTR("secret")));
    EXPECT_FALSE(m_gate->isUnlocked());
    EXPECT_TRUE(m_gate->blocksMainWindow());
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(m_gate->wasAsked());
    EXPECT_FALSE(m_gate->checkPassword(NSTR("wrong")));
    EXPECT_FALSE(m_gate->isUnlocked());
    EXPECT_TRUE(m_gate->checkPassword(NSTR("secret")));
    EXPECT_TRUE(m_gate->isUnlocked());
    EXPECT_FALSE(m_gate->blocksMainWindow());
}

TEST_F(GateTest, LegacyDigestIsReplacedAfterItsFirstRightEntry)
{
    store("masterPassword", kSecretDigest);
    EXPECT_EQ(m_gate->check(NSTR("wrong")), Gate::CheckResult::kWrong);
    EXPECT_EQ(stored("masterPassword"), kSecretDigest);
    EXPECT_EQ(m_gate->check(NSTR("secret")), Gate::CheckResult::kMatchUpgraded);
    EXPECT_EQ(stored("masterPassword"), "");
    const std::string form = stored("masterPasswordKDF");
    EXPECT_EQ(form.rfind("pbkdf2-sha256$" + std::to_string(Gate::kIterations) + "$", 0), 0u) << form;
    EXPECT_TRUE(Gate::matchesDerivedForm("secret", form));
    // Written through: a new store on the same file reads the new form.
    auto reread = nMake<NAppSettingsLocalXDG>(m_path);
    EXPECT_EQ(text(NAppSettings::stringForKey(reread, NSTR("masterPasswordKDF"))), form);
    EXPECT_FALSE(reread->hasValue(NSTR("masterPassword")));
    EXPECT_EQ(m_gate->check(NSTR("secret")), Gate::CheckResult::kMatch);
}

TEST_F(GateTest, SettingAndRemovingThePassword)
{
    store("masterPassword", kSecretDigest);
    m_gate->setPassword(NSTR("new one"));
    EXPECT_FALSE(m_store->hasValue(NSTR("masterPassword")));
    EXPECT_TRUE(m_gate->checkPassword(NSTR("new one")));
    EXPECT_FALSE(m_gate->checkPassword(NSTR("secret")));
    store("masterPassword", kSecretDigest);
    m_gate->setPassword(NSTR(""));
    EXPECT_FALSE(m_store->hasValue(NSTR("masterPassword")));
    EXPECT_FALSE(m_store->hasValue(NSTR("masterPasswordKDF")));
    EXPECT_FALSE(m_gate->isPasswordSet());
    m_gate->setPassword(NSTR("again"));
    m_gate->setPassword(nullptr);
    EXPECT_FALSE(m_gate->isPasswordSet());
}

TEST_F(GateTest, WrongPasswordShakesTheWindowThenLetsTheUserTypeAgain)
{
    store("masterPasswordKDF", kSecretForm);
    m_gate->showRequester();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->windowTitle(), "Orbelia Vantoria Master Password");
    EXPECT_EQ(control<QLabel>("m_messageField")->text(),
        "Orbelia Vantoria is password-protected. Enter the master password:");
    const QPoint rest = window()->pos();
    enter("wrong");
    auto* field = control<QLineEdit>("m_passwordField");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(window()->isShaking());
    // A click during the shake checks the same text again and starts the shake afresh.
    QTest::mouseClick(control<QPushButton>("m_enterButton"), Qt::LeftButton);
    EXPECT_TRUE(window()->isShaking());
    bool moved = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            moved = moved || window()->pos() != rest;
            return !window()->isShaking();
        },
        5000));
    EXPECT_TRUE(moved);
    EXPECT_EQ(window()->pos(), rest);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(field->text(), "wrong");
    EXPECT_EQ(m_starts, 0);
    EXPECT_FALSE(m_gate->isUnlocked());
    enter("secret");
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(m_starts, 1);
    EXPECT_TRUE(m_gate->isUnlocked());
}

TEST_F(GateTest, ForgotPasswordResetsOnlyWhenConfirmed)
{
    store("masterPassword", kSecretDigest);
    m_gate->showRequester();
    ASSERT_NE(window(), nullptr);
    auto answer = [this](const char* button) {
        QTest::mouseClick(control<QPushButton>("m_forgotButton"), Qt::LeftButton);
        QMessageBox* alert = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QMessageBox* each : window()->findChildren<QMessageBox*>("forgotAlert"))
                    alert = each->isVisible() ? each : alert;
                return alert != nullptr;
            },
            5000));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "I forgot my password");
        EXPECT_EQ(alert->informativeText(), "All your stored passwords will be reset.");
        alert->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    };
    answer("cancelButton");
    EXPECT_NE(window(), nullptr);
    EXPECT_EQ(m_credentialResets, 0);
    EXPECT_TRUE(m_gate->isPasswordSet());
    answer("resetButton");
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(m_credentialResets, 1);
    EXPECT_EQ(m_starts, 1);
    EXPECT_FALSE(m_gate->isPasswordSet());
    EXPECT_TRUE(m_gate->isUnlocked());
}

// The application controller as the delegate drives it: what it was asked, in order.
class RecordingController final : public NObject, public MZVShellDispatcher {
    N_CLASS_NAME(RecordingController)
public:
    N_QUERY_INTERFACE(NObject, MZVShellDispatcher)
    void init(int, char**) override { }
    void start() override { calls.push_back("start"); }
    void terminate() override { calls.push_back("terminate"); }
    void handleArguments(const NArray* arguments) override
    {
        calls.push_back("queue " + text(arguments->objectAtIndex(0).as<NString>()));
    }
    void openFile(const NString* path) override { calls.push_back("open " + text(path)); }
    NSmartPtr<NArray> recentConnections() override { return NArray::emptyArray(); }
    void connectToServer(const NString*) override { }
    void clearRecentConnections() override { }
    std::vector<std::string> calls;
};

TEST_F(GateTest, LaunchBehindThePasswordStartsNothingUntilTheGateOpens)
{
    auto controller = nMake<RecordingController>();
    NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, controller);
    store("masterPasswordKDF", kSecretForm);
    {
        ZVApplicationDelegate delegate;
        int started = 0;
        QObject::connect(&delegate, &ZVApplicationDelegate::controllerStarted, [&started] { ++started; });
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();
        ASSERT_NE(window(), nullptr) << "the gate's window instead";
        EXPECT_TRUE(controller->calls.empty());
        // A file and a URL handed over meanwhile wait; a launcher click puts the gate's window up again.
        delegate.openFiles({ QStringLiteral("/a.rdp") });
        delegate.getURL(QStringLiteral("vnc://127.0.0.1:5900"));
        window()->hide();
        EXPECT_FALSE(delegate.shouldHandleReopen(false));
        EXPECT_NE(window(), nullptr);
        EXPECT_EQ(controller->calls, (std::vector<std::string> { "queue /a.rdp", "queue vnc://127.0.0.1:5900" }));
        EXPECT_EQ(started, 0);
        enter("secret");
        EXPECT_EQ(window(), nullptr);
        EXPECT_EQ(started, 1);
        EXPECT_EQ(controller->calls.back(), "start");
        delegate.openFiles({ QStringLiteral("/b.rdp") });
        EXPECT_EQ(controller->calls.back(), "open /b.rdp");
    }
    NClassFactory::shared()->setSingleton(kNClassFactoryById, MZVShellDispatcher::kClassName, nullptr);
}

} // namespace
