// The init dialog on Qt's headless platform: the layout rules as numbers, the requesters' rows, focus,
// validation and answers, the window's prompts, codes and closing, and the certificate prompt with a
// certificate made by openssl and a blob it cannot read.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "app/dispatcher/window/ZVCertificateDetails.h"
#include "app/dispatcher/window/ZVInitDialogWindowController.h"
#include "settings/protocols/RFBSettings.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/QtTestSupport.h"
#include "ui-platform/requesters/ZVInitDialogLayout.h"
#include "ui-platform/requesters/ZVInitDialogRequesters.h"

namespace {

// ---- layout rules

TEST(InitDialogLayoutTest, DialogFrameKeepsHolderAboveTheButtonArea)
{
    struct Case {
        double view;
        bool button;
        double header;
        double contentHeight, holderY, headerY;
    };
    const Case cases[] = {
        { 60, false, 0, 100, 20, 100 },
        { 60, true, 0, 140, 61, 140 },
        { 124, true, 88, 292, 61, 204 },
        { 1, false, 0, 41, 20, 41 },
        { 22.5, true, 88, 190.5, 61, 102.5 },
    };
    for (const Case& c : cases) {
        const ZVInitDialogFrame frame = initDialogFrame(c.view, c.button, c.header);
        EXPECT_EQ(frame.contentWidth, 496);
        EXPECT_EQ(frame.contentHeight, c.contentHeight) << c.view;
        EXPECT_EQ(frame.holder, (ZVLayoutRect { 20, c.holderY, 496, c.view })) << c.view;
        EXPECT_EQ(frame.headerY, c.headerY) << c.view;
    }
    EXPECT_EQ(qtRect({ 20, 61, 496, 60 }, 140), (ZVLayoutRect { 20, 19, 496, 60 }));
}

TEST(InitDialogLayoutTest, ErrorViewIsNeverLowerThan48)
{
    struct Case {
        double label, view, labelY;
    };
    const Case cases[] = { { 16, 48, 18 }, { 44, 48, 4 }, { 45, 49, 4 }, { 200, 204, 4 }, { 0, 48, 26 } };
    for (const Case& c : cases) {
        const ZVErrorViewLayout layout = errorViewLayout(c.label);
        EXPECT_EQ(layout.viewHeight, c.view) << c.label;
        EXPECT_EQ(layout.label, (ZVLayoutRect { 66, c.labelY, 390, c.label })) << c.label;
    }
    EXPECT_EQ(initDialogTitle("Office", "Authentication"), "Office: Authentication");
    EXPECT_EQ(initDialogTitle("Office", ""), "Office");
}

TEST(InitDialogLayoutTest, PasswordRequesterStacksRowsFromTheBottom)
{
    ZVPasswordRequesterShape both;
    both.showPassword = both.savePassword = both.passwordRow = both.usernameRow = true;
    both.selectorHeight = 42;
    ZVPasswordRequesterLayout layout = passwordRequesterLayout(both);
    EXPECT_EQ(*layout.showPassword, (ZVLayoutRect { 110, 0, 346, 18 }));
    EXPECT_EQ(*layout.savePassword, (ZVLayoutRect { 110, 20, 346, 18 }));
    EXPECT_EQ(*layout.password, (ZVLayoutRect { 110, 46, 346, 24 }));
    EXPECT_EQ(*layout.passwordLabel, (ZVLayoutRect { 0, 45, 106, 22 }));
    EXPECT_EQ(*layout.username, (ZVLayoutRect { 110, 78, 346, 24 }));
    EXPECT_EQ(layout.selector, (ZVLayoutRect { 110, 114, 346, 42 }));
    EXPECT_EQ(layout.height, 156);
    // "Authenticate:" keeps its top level with the selector's, however many rows.
    EXPECT_EQ(layout.hint.y + layout.hint.height, layout.selector.y + layout.selector.height);

    ZVPasswordRequesterShape userOnly;
    userOnly.usernameRow = true;
    layout = passwordRequesterLayout(userOnly);
    EXPECT_EQ(*layout.username, (ZVLayoutRect { 110, 8, 346, 24 }));
    EXPECT_EQ(layout.selector.y, 44);

    ZVPasswordRequesterShape none;
    none.useThese = true;
    layout = passwordRequesterLayout(none);
    EXPECT_EQ(*layout.useThese, (ZVLayoutRect { 110, 0, 346, 18 }));
    EXPECT_EQ(layout.selector.y, 20);
    EXPECT_EQ(layout.height, 41);
}

TEST(InitDialogLayoutTest, FocusRules)
{
    EXPECT_EQ(rdpFocus(false, false, false), ZVRequesterFocus::Username);
    EXPECT_EQ(rdpFocus(false, true, true), ZVRequesterFocus::Username);
    EXPECT_EQ(rdpFocus(true, false, false), ZVRequesterFocus::Password);
    EXPECT_EQ(rdpFocus(true, true, false), ZVRequesterFocus::Domain);
    EXPECT_EQ(rdpFocus(true, true, true), ZVRequesterFocus::Username);
    const ZVAuthTypeInfo windows = vncTypeInfo(113);
    EXPECT_EQ(vncFocus(windows, true, true), ZVRequesterFocus::Username);
    EXPECT_EQ(vncFocus(windows, false, false), ZVRequesterFocus::Username);
    EXPECT_EQ(vncFocus(windows, false, true), ZVRequesterFocus::Password);
    EXPECT_EQ(vncFocus(vncTypeInfo(2), false, false), ZVRequesterFocus::Password);
    EXPECT_EQ(vncFocus(vncTypeInfo(31), false, false), ZVRequesterFocus::None);
    EXPECT_EQ(zvpFocus(zvpTypeInfo(6), true), ZVRequesterFocus::Password);
    EXPECT_EQ(zvpFocus(zvpTypeInfo(6), false), ZVRequesterFocus::Username);
    EXPECT_EQ(zvpFocus(zvpTypeInfo(5), false), ZVRequesterFocus::Password);
    for (int32_t type : { 1, 4, 7, 99 })
        EXPECT_STREQ(zvpTypeInfo(type).name, "Unknown") << type;
    for (int32_t type : { 0, 3, 5, 999 })
        EXPECT_STREQ(vncTypeInfo(type).name, "Unknown") << type;
}

TEST(InitDialogLayoutTest, SSHLabelWidthMovesTheField)
{
    ZVSSHRequesterLayout layout = sshRequesterLayout(70, 17, false);
    EXPECT_EQ(layout.height, 68);
    EXPECT_EQ(layout.password, (ZVLayoutRect { 74, 44, 382, 24 }));
    EXPECT_EQ(layout.savePassword, (ZVLayoutRect { 74, 20, 382, 18 }));
    EXPECT_EQ(layout.showPassword, (ZVLayoutRect { 74, 0, 382, 18 }));
    EXPECT_FALSE(layout.useThese);
    layout = sshRequesterLayout(120, 17, true);
    EXPECT_EQ(layout.height, 88);
    EXPECT_EQ(layout.label, (ZVLayoutRect { 0, 68, 120, 17 }));
    EXPECT_EQ(layout.password, (ZVLayoutRect { 124, 64, 332, 24 }));
    EXPECT_EQ(*layout.useThese, (ZVLayoutRect { 124, 0, 332, 18 }));
}

ZVSessionEntry entry(const char* id, const char* name, bool isNew, bool console, bool root = false)
{
    return { id, true, name, isNew, console, root };
}

TEST(InitDialogLayoutTest, SessionRequesterHeights)
{
    struct Case {
        bool withNew;
        int others;
        double height;
    };
    const Case cases[] = { { false, 0, 60 }, { true, 0, 98 }, { false, 3, 180 }, { true, 3, 218 }, { false, 1, 120 } };
    for (const Case& c : cases) {
        std::vector<ZVSessionEntry> entries { entry("c", "console", false, true) };
        if (c.withNew)
            entries.push_back(entry("__newSession__", "Create new session", true, false));
        for (int i = 0; i < c.others; ++i)
            entries.push_back(entry(std::string("s").append(std::to_string(i)).c_str(), "user", false, false));
        const ZVSessionRequesterLayout layout = sessionRequesterLayout(sortSessions(entries), "Logon screen", "N/A");
        EXPECT_EQ(layout.height, c.height) << c.withNew << " " << c.others;
        EXPECT_EQ(layout.others.size(), size_t(c.others));
        EXPECT_EQ(layout.console.frame.x, -4);
        EXPECT_EQ(layout.console.frame.width, 464);
        if (!layout.others.empty()) {
            EXPECT_EQ(layout.others.back().frame.y, -2);
        }
    }
}

TEST(InitDialogLayoutTest, SessionSortingAndTitles)
{
    // A new entry that is also the console goes to the new one; the last console wins; the rest keep order.
    const ZVSessionChoice choice = sortSessions({ entry("a", "A", false, true), entry("n", "New", true, true),
        entry("b", "B", false, false), entry("r", "Root", false, true, true), entry("c", "C", false, false, true) });
    ASSERT_TRUE(choice.newSession && choice.console);
    EXPECT_EQ(choice.newSession->sessionID, "n");
    EXPECT_EQ(choice.console->sessionID, "r");
    ASSERT_EQ(choice.others.size(), 3u);
    EXPECT_EQ(choice.others[0].sessionID, "a");
    const ZVSessionRequesterLayout layout = sessionRequesterLayout(choice, "Logon screen", "Not available");
    EXPECT_EQ(layout.console.title, "Logon screen");
    EXPECT_EQ(layout.others[2].title, "Logon screen");
    EXPECT_EQ(layout.newSession->tag, -2);
    EXPECT_EQ(layout.console.tag, -1);
    EXPECT_EQ(layout.others[1].tag, 1);

    const ZVSessionRequesterLayout noConsole
        = sessionRequesterLayout(sortSessions({ entry("b", "B", false, false) }), "Logon screen", "Not available");
    EXPECT_EQ(noConsole.console.title, "Not available");
    EXPECT_FALSE(noConsole.console.enabled);
}

// ---- the widgets

class InitDialogWidgetsTest : public QtTestApplication {
public:
    // Replaced screens and closed prompts go by deferred deletion.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

protected:
    static NSmartPtr<NMutableArray> numbers(std::initializer_list<int32_t> values)
    {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (int32_t value : values)
            list->addObject(NNumber::numberWithInt(value));
        return list;
    }
    static NSmartPtr<NMutableDictionary> properties(std::initializer_list<int32_t> types)
    {
        NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
        dictionary->setObject(numbers(types), NSTR("availableTypes"));
        return dictionary;
    }
    static void setBool(NMutableDictionary* dictionary, const char* key, bool value)
    {
        dictionary->setObject(NNumber::numberWithBool(value), NString::stringWithUTF8String(key));
    }
    static NSmartPtr<RFBSettings> vncSettings()
    {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NSTR("Office"), NSTR("10.0.0.5"), nullptr);
        return settings.as<RFBSettings>();
    }
};

struct Reports final : ZVInitDialogRequesterDelegate {
    void requesterHeightChanged() override { ++heights; }
    void requesterValid(bool valid) override { lastValid = valid; }
    void requesterEnterPressed() override { ++enters; }
    void requesterEscPressed() override { ++escapes; }
    int heights = 0, enters = 0, escapes = 0;
    bool lastValid = false;
};

TEST_F(InitDialogWidgetsTest, VNCSingleTypeIsALabelAndItsPasswordMayBeEmpty)
{
    NSmartPtr<RFBSettings> settings = vncSettings();
    settings->setVncPassword(NSTR("stored"));
    NSmartPtr<NMutableDictionary> given = properties({ 2 });
    given->setObject(settings, NSTR("settings"));
    ZVPasswordRequester requester(ZVPasswordRequester::Kind::VNC, given);
    EXPECT_EQ(requester.typeButton(0), nullptr);
    EXPECT_EQ(requester.selectedType(), 2);
    EXPECT_EQ(requester.usernameField(), nullptr);
    ASSERT_NE(requester.passwordField(), nullptr);
    EXPECT_EQ(requester.passwordField()->text(), "stored");
    EXPECT_EQ(requester.focusedField(), requester.passwordField());
    requester.passwordField()->clear();
    EXPECT_TRUE(requester.validateControls());
    // Without the save switch there is nothing to store.
    EXPECT_FALSE(requester.storeAuth());
    bool labelled = false;
    for (const auto& control : requester.controls())
        if (control.name == "type-label" && control.widget != nullptr)
            labelled = qobject_cast<QLabel*>(control.widget)->text() == "With VNC password";
    EXPECT_TRUE(labelled);
}

TEST_F(InitDialogWidgetsTest, VNCTypeChangeKeepsTypedNameAndResetsSaveSwitch)
{
    NSmartPtr<RFBSettings> settings = vncSettings();
    settings->setValueForKey(NSTR("ultra-user"), NSTR("ultra.username"));
    settings->setValueForKey(NSTR("ultra-secret"), NSTR("ultra.password"));
    NSmartPtr<NMutableDictionary> given = properties({ 30, 113, 1 });
    given->setObject(settings, NSTR("settings"));
    setBool(given, "showSaveCredentialsSwitch", true);
    setBool(given, "shouldSaveCredentials", true);
    Reports reports;
    ZVPasswordRequester requester(ZVPasswordRequester::Kind::VNC, given);
    requester.setDelegate(&reports);
    ASSERT_NE(requester.usernameField(), nullptr);
    EXPECT_FALSE(requester.validateControls());
    requester.usernameField()->insert("typed");
    EXPECT_TRUE(reports.lastValid);
    const QList<QCheckBox*> boxes = requester.findChildren<QCheckBox*>();
    QCheckBox* save = nullptr;
    for (QCheckBox* box : boxes)
        if (box->text() == "Save password")
            save = box;
    ASSERT_NE(save, nullptr);
    save->setChecked(false);

    requester.selectTypeAt(1);
    EXPECT_EQ(requester.selectedType(), 113);
    EXPECT_EQ(requester.usernameField()->text(), "typed");
    EXPECT_EQ(requester.passwordField()->text(), "ultra-secret");
    EXPECT_TRUE(save->isChecked());
    EXPECT_GE(reports.heights, 1);

    requester.selectTypeAt(2);
    EXPECT_EQ(requester.usernameField(), nullptr);
    EXPECT_EQ(requester.passwordField(), nullptr);
    EXPECT_TRUE(save->isHidden());
    EXPECT_TRUE(requester.showPasswordSwitch()->isHidden());
    EXPECT_TRUE(requester.validateControls());
    EXPECT_EQ(requester.username(), "");
    EXPECT_EQ(requester.password(), "");

    requester.disableControls();
    EXPECT_FALSE(requester.typeButton(0)->isEnabled() && requester.typeButton(0)->parentWidget()->isEnabled());
}

TEST_F(InitDialogWidgetsTest, OldUserNameWinsOverStoredAndHintStaysLevel)
{
    NSmartPtr<RFBSettings> settings = vncSettings();
    settings->setValueForKey(NSTR("stored-user"), NSTR("plain.username"));
    for (auto types :
        { std::vector<int32_t> { 259 }, std::vector<int32_t> { 259, 2 }, std::vector<int32_t> { 2, 1, 259, 30 } }) {
        NSmartPtr<NMutableDictionary> given = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (int32_t type : types)
            list->addObject(NNumber::numberWithInt(type));
        given->setObject(list, NSTR("availableTypes"));
        given->setObject(settings, NSTR("settings"));
        given->setObject(NSTR("previous"), NSTR("oldUsername"));
        ZVPasswordRequester requester(ZVPasswordRequester::Kind::VNC, given);
        if (types.front() == 259) {
            EXPECT_EQ(requester.usernameField()->text(), "previous");
        }
        QWidget* hint = nullptr;
        QWidget* selector = nullptr;
        for (const auto& control : requester.controls()) {
            if (control.name == "hint")
                hint = control.widget;
            if (control.name == "types" || control.name == "type-label")
                selector = control.widget;
        }
        ASSERT_TRUE(hint && selector);
        EXPECT_EQ(hint->geometry().top(), selector->geometry().top()) << types.size();
    }
}

TEST_F(InitDialogWidgetsTest, ShowPasswordKeepsTextCaretAndFocusAndKeysReachTheHost)
{
    QWidget window;
    NSmartPtr<NMutableDictionary> given = properties({ 113 });
    auto* requester = new ZVPasswordRequester(ZVPasswordRequester::Kind::VNC, given, &window);
    Reports reports;
    requester->setDelegate(&reports);
    window.show();
    requester->passwordField()->setFocus();
    requester->passwordField()->insert("s3cret");
    requester->passwordField()->setCursorPosition(2);
    QLineEdit* before = requester->passwordField();
    requester->showPasswordSwitch()->toggle();
    EXPECT_EQ(requester->passwordField(), before);
    EXPECT_EQ(before->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(before->text(), "s3cret");
    EXPECT_EQ(before->cursorPosition(), 2);
    EXPECT_EQ(window.focusWidget(), before);
    requester->showPasswordSwitch()->toggle();
    EXPECT_EQ(before->echoMode(), QLineEdit::Password);

    QTest::keyClick(before, Qt::Key_Return);
    QTest::keyClick(requester->usernameField(), Qt::Key_Escape);
    EXPECT_EQ(reports.enters, 1);
    EXPECT_EQ(reports.escapes, 1);
    requester->setDelegate(nullptr);
}

TEST_F(InitDialogWidgetsTest, ZVPTypes)
{
    ZVPasswordRequester access(ZVPasswordRequester::Kind::ZVP, properties({ 5 }));
    ASSERT_NE(access.passwordField(), nullptr);
    EXPECT_EQ(access.usernameField(), nullptr);
    EXPECT_EQ(access.focusedField(), access.passwordField());
    EXPECT_TRUE(access.validateControls());
    bool accessLabel = false;
    for (const auto& control : access.controls())
        if (control.name == "password-label")
            accessLabel = qobject_cast<QLabel*>(control.widget)->text() == "Access code:";
    EXPECT_TRUE(accessLabel);

    NSmartPtr<NMutableDictionary> withOld = properties({ 6 });
    withOld->setObject(NSTR("alice"), NSTR("oldUsername"));
    setBool(withOld, "showSaveCredentialsSwitch", true);
    ZVPasswordRequester credentials(ZVPasswordRequester::Kind::ZVP, withOld);
    EXPECT_EQ(credentials.focusedField(), credentials.passwordField());
    EXPECT_EQ(credentials.usernameField()->text(), "alice");
    bool saysCredentials = false;
    for (QCheckBox* box : credentials.findChildren<QCheckBox*>())
        saysCredentials |= box->text() == "Save credentials";
    EXPECT_TRUE(saysCredentials);

    ZVPasswordRequester noRows(ZVPasswordRequester::Kind::ZVP, properties({ 0, 2, 3, 8, 4 }));
    for (int row = 0; row < 5; ++row) {
        noRows.selectTypeAt(row);
        EXPECT_EQ(noRows.usernameField(), nullptr);
        EXPECT_EQ(noRows.passwordField(), nullptr);
        EXPECT_TRUE(noRows.showPasswordSwitch()->isHidden());
    }
    EXPECT_EQ(noRows.typeButton(4)->text(), "Unknown");
    EXPECT_EQ(noRows.selectedType(), 4);
}

TEST_F(InitDialogWidgetsTest, RDPFieldsFocusAndSaveSwitch)
{
    struct Case {
        const char *user, *password, *domain;
        int focused; // 0 user, 1 password, 2 domain
        bool valid;
    };
    const Case cases[] = { { nullptr, nullptr, nullptr, 0, false }, { "bob", nullptr, nullptr, 1, true },
        { "bob", "pw", nullptr, 2, true }, { "bob", "pw", "CORP", 0, true }, { "", nullptr, nullptr, 1, false } };
    for (const Case& c : cases) {
        QWidget window;
        NSmartPtr<NMutableDictionary> given = NMutableDictionary::dictionary();
        if (c.user)
            given->setObject(NString::stringWithUTF8String(c.user), NSTR("username"));
        if (c.password)
            given->setObject(NString::stringWithUTF8String(c.password), NSTR("password"));
        if (c.domain)
            given->setObject(NString::stringWithUTF8String(c.domain), NSTR("domain"));
        auto* requester = new ZVRDPPasswordRequester(given, &window);
        window.show();
        requester->focusTextField();
        const QList<QLineEdit*> fields = requester->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(window.focusWidget(), fields[c.focused])
            << (c.user ? c.user : "-") << (c.password ? "p" : "") << (c.domain ? "d" : "");
        EXPECT_EQ(requester->validateControls(), c.valid);
        EXPECT_FALSE(requester->storeAuth());
        EXPECT_EQ(requester->designFrame(requester->showPasswordSwitch()), (ZVLayoutRect { 80, 0, 376, 18 }));
        EXPECT_EQ(requester->designFrame(fields[0]), (ZVLayoutRect { 80, 110, 376, 24 }));
    }
}

TEST_F(InitDialogWidgetsTest, SSHAlwaysOffersSaveAndWantsAPassword)
{
    NSmartPtr<NMutableDictionary> given = NMutableDictionary::dictionary();
    setBool(given, "needStoreAuth", true);
    ZVSSHPasswordRequester password(given);
    setBool(given, "isKeyPassphraseRequester", true);
    ZVSSHPasswordRequester passphrase(given);
    EXPECT_TRUE(password.storeAuth());
    EXPECT_FALSE(password.validateControls());
    password.passwordField()->insert("x");
    EXPECT_TRUE(password.validateControls());
    // The longer label pushes the field right.
    EXPECT_GT(passphrase.passwordField()->x(), password.passwordField()->x());
    EXPECT_EQ(passphrase.passwordField()->x() + passphrase.passwordField()->width(), 456);
    EXPECT_EQ(password.height(), 68);
}

TEST_F(InitDialogWidgetsTest, SessionClickAnswersOnceAndDisablesEveryButton)
{
    NSmartPtr<NMutableArray> sessions = NMutableArray::array();
    auto add = [&](const char* id, const char* name, bool isNew, bool console) {
        NSmartPtr<NMutableDictionary> session = NMutableDictionary::dictionary();
        session->setObject(NString::stringWithUTF8String(id), NSTR("sessionID"));
        session->setObject(NString::stringWithUTF8String(name), NSTR("name"));
        setBool(session, "isNew", isNew);
        setBool(session, "isConsole", console);
        sessions->addObject(session);
    };
    add("n", "Create new session", true, false);
    add("x", "alice", false, false);
    add("y", "bob", false, false);
    NSmartPtr<NMutableDictionary> given = NMutableDictionary::dictionary();
    given->setObject(sessions, NSTR("sessions"));
    Reports reports;
    ZVZVPSessionRequester requester(given);
    requester.setDelegate(&reports);
    EXPECT_EQ(requester.height(), 98 + 30 + 60);
    EXPECT_FALSE(requester.buttonWithTag(-1)->isEnabled());
    EXPECT_EQ(requester.buttonWithTag(-1)->text(), "Not available");
    requester.buttonWithTag(1)->click();
    requester.buttonWithTag(0)->click();
    EXPECT_EQ(reports.enters, 1);
    EXPECT_EQ(requester.selectedSessionID()->stdString(), "y");
    for (int64_t tag : { -2, -1, 0, 1 })
        EXPECT_FALSE(requester.buttonWithTag(tag)->isEnabled()) << tag;
}

// ---- the window

struct Answers {
    std::vector<std::string> kinds;
    std::vector<NSmartPtr<NDictionary>> answers;
    int lastAction() const { return answers.empty() ? -1 : answers.back()->intForKey(NSTR("action")); }
};

class InitDialogWindowTest : public InitDialogWidgetsTest {
protected:
    void SetUp() override
    {
        m_settings = vncSettings();
        m_window = nMake<ZVInitDialogWindowController>();
        m_window->observer = [this](const char* kind, const NDictionary* answer) {
            m_answers.kinds.push_back(kind);
            if (answer != nullptr)
                m_answers.answers.push_back(const_cast<NDictionary*>(answer));
        };
        m_window->setUp(nullptr, m_settings);
    }
    void TearDown() override
    {
        m_window->observer = nullptr;
        m_window = nullptr;
        InitDialogWidgetsTest::TearDown();
    }
    ZVInitDialogRequester* requester() const { return m_window->activeRequester(); }

    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<ZVInitDialogWindowController> m_window;
    Answers m_answers;
};

TEST_F(InitDialogWindowTest, RegisteredAheadOfTheHeadlessWindow)
{
    NSmartPtr<ZVInitDialogWindow> made = NClassFactory::create<ZVInitDialogWindow>();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(queryInterfaceAs<ZVInitDialogWindowController>(made.get()), nullptr);
}

TEST_F(InitDialogWindowTest, StatusAndErrorScreensPlaceTheHolderAndKeepTheTopEdge)
{
    m_window->showConnectingMessage();
    ZVInitDialog* dialog = m_window->dialog();
    EXPECT_EQ(dialog->windowTitle(), "Office");
    EXPECT_TRUE(m_window->actionButton()->isHidden());
    EXPECT_EQ(m_window->closeAction(), 0);
    EXPECT_EQ(m_window->contentView()->shadeType(), 1);
    const int holderBottom = dialog->height() - m_window->holder()->geometry().bottom() - 1;
    EXPECT_EQ(holderBottom, 20);
    dialog->move(100, 200);
    const int top = dialog->geometry().top();

    m_window->showError(NSTR("The server closed the connection."), true);
    EXPECT_EQ(dialog->windowTitle(), "Office: Error");
    EXPECT_EQ(m_window->actionButton()->text(), "Reconnect");
    EXPECT_EQ(m_window->closeAction(), 1);
    EXPECT_EQ(dialog->height() - m_window->holder()->geometry().bottom() - 1, 61);
    EXPECT_EQ(dialog->geometry().top(), top);
    EXPECT_EQ(m_window->errorLabel()->x(), 66);
    EXPECT_EQ(m_window->errorLabel()->width(), 390);
    EXPECT_GE(m_window->activeView()->height(), 48);
    m_window->actionButton()->click();
    EXPECT_EQ(m_answers.lastAction(), 0);

    // A long text grows the view by its label plus 4.
    std::string longText;
    for (int i = 0; i < 60; ++i)
        longText += "The connection could not be made. ";
    m_window->showError(NString::stringWithStdString(longText), false);
    EXPECT_EQ(m_window->actionButton()->text(), "Close");
    EXPECT_EQ(m_window->activeView()->height(), m_window->errorLabel()->height() + 4);

    // The value changes the hidden progress bar only.
    m_window->showConnectingMessage();
    QWidget* connecting = m_window->activeView();
    m_window->changeProgressBarValue(40);
    EXPECT_EQ(m_window->activeView(), connecting);
    EXPECT_EQ(m_window->progressBar()->value(), 40);

    m_window->showAuthError(-1, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Office: Authentication failed");
    EXPECT_FALSE(m_window->errorLabel()->text().isEmpty());

    m_window->showInvalidAgentPlanError(NSTR("https://console.example/plans"));
    EXPECT_EQ(dialog->windowTitle(), "Office");
    EXPECT_EQ(m_window->actionButton()->text(), "Apply remote management plan");
    EXPECT_EQ(m_window->closeAction(), 1);
    EXPECT_TRUE(m_window->errorLabel()->text().contains("Enable the feature on Office"));
    EXPECT_EQ(m_window->errorLabel()->textInteractionFlags(), Qt::NoTextInteraction);

    m_window->showReconnectingMessage();
    EXPECT_TRUE(m_window->actionButton()->isHidden());
    EXPECT_EQ(m_window->closeAction(), 0);
    EXPECT_EQ(dialog->geometry().top(), top);
    EXPECT_TRUE(m_answers.kinds.size() == 1);
}

TEST_F(InitDialogWindowTest, CloseBoxCancelsWhileConnectingAndOnlyClosesAnError)
{
    m_window->showConnectingMessage();
    QTest::keyClick(m_window->dialog(), Qt::Key_Escape);
    ASSERT_EQ(m_answers.kinds.size(), 1u);
    EXPECT_EQ(m_answers.kinds[0], "cancel");
    EXPECT_FALSE(m_window->dialog()->isVisible());

    m_window->showError(NSTR("failed"), false);
    m_window->dialog()->close();
    ASSERT_EQ(m_answers.kinds.size(), 2u);
    EXPECT_EQ(m_answers.kinds[1], "close");

    // A close the window causes itself reports nothing.
    m_window->showConnectingMessage();
    m_window->close();
    EXPECT_EQ(m_answers.kinds.size(), 2u);
}

TEST_F(InitDialogWindowTest, EveryStatusScreenHasAStopThatCancelsTheAttempt)
{
    const std::vector<std::pair<const char*, std::function<QPushButton*()>>> screens {
        { "connecting",
            [this] {
                m_window->showConnectingMessage();
                return m_window->connectingStopButton();
            } },
        { "reconnecting",
            [this] {
                m_window->showReconnectingMessage();
                return m_window->connectingStopButton();
            } },
        { "receiving the screen",
            [this] {
                m_window->showProgressBar(NSTR("Receiving screen..."));
                m_window->changeProgressBarValue(30);
                return m_window->progressStopButton();
            } },
    };
    size_t answers = 0;
    for (const auto& [name, show] : screens) {
        QPushButton* stop = show();
        ASSERT_NE(stop, nullptr) << name;
        EXPECT_TRUE(stop->isVisibleTo(m_window->dialog())) << name;
        EXPECT_EQ(stop->text(), "Stop") << name;
        // Inside the screen, clear of its bar.
        EXPECT_LE(stop->geometry().right(), m_window->activeView()->width()) << name;
        EXPECT_LE(stop->geometry().bottom(), m_window->activeView()->height()) << name;
        // Return, with Stop focused or not, is no Stop: the screen's action button is hidden.
        stop->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(m_window->dialog(), Qt::Key_Return);
        QTest::keyClick(stop, Qt::Key_Return);
        EXPECT_EQ(m_answers.kinds.size(), answers) << name;
        stop->click();
        ASSERT_EQ(m_answers.kinds.size(), ++answers) << name;
        EXPECT_EQ(m_answers.kinds.back(), "cancel") << name;
    }
}

TEST_F(InitDialogWindowTest, CredentialPromptsOfferCancelBesideConnectAndOtherScreensDoNot)
{
    const std::vector<std::pair<const char*, std::function<void()>>> prompts {
        { "VNC", [this] { m_window->requestSecurityType(numbers({ 2 })); } },
        { "SSH", [this] { m_window->requestSSHPassword(); } },
        { "RDP", [this] { m_window->requestRDPAuth(NSTR("ann"), nullptr, nullptr, false, false); } },
        { "own protocol", [this] { m_window->requestZVPAuth(numbers({ 1 })); } },
    };
    size_t answers = 0;
    for (const auto& [name, show] : prompts) {
        show();
        QPushButton* cancel = m_window->cancelButton();
        ASSERT_TRUE(cancel->isVisibleTo(m_window->dialog())) << name;
        EXPECT_EQ(cancel->text(), "Cancel") << name;
        // Left of "Connect", on its line.
        EXPECT_LT(cancel->geometry().right(), m_window->actionButton()->geometry().left()) << name;
        EXPECT_EQ(cancel->geometry().top(), m_window->actionButton()->geometry().top()) << name;
        cancel->click();
        ASSERT_EQ(m_answers.kinds.size(), ++answers) << name;
        EXPECT_EQ(m_answers.kinds.back(), "cancel") << name;
        EXPECT_TRUE(m_answers.answers.empty()) << name;
        EXPECT_FALSE(m_window->dialog()->isVisible()) << name;
    }
    m_window->showConnectingMessage();
    EXPECT_FALSE(m_window->cancelButton()->isVisibleTo(m_window->dialog()));
    m_window->showError(NSTR("failed"), true);
    EXPECT_FALSE(m_window->cancelButton()->isVisibleTo(m_window->dialog()));
}

TEST_F(InitDialogWindowTest, SSHHostKeyPromptShowsTheFingerprintAndReturnRefusesAChangedKey)
{
    NSmartPtr<NMutableDictionary> question = NMutableDictionary::dictionary();
    question->setObject(NSTR("bastion"), NSTR("host"));
    question->setObject(NNumber::numberWithInt(2222), NSTR("port"));
    question->setObject(NSTR("ED25519"), NSTR("keyType"));
    question->setObject(NSTR("SHA256:new"), NSTR("fingerprint"));
    auto body = [this] {
        auto* label = qobject_cast<QLabel*>(m_window->activeView());
        return label != nullptr ? label->text().toStdString() : std::string();
    };

    // Unknown: the key's fingerprint to compare; Return accepts, once.
    m_window->requestSSHHostKey(question);
    EXPECT_EQ(m_window->dialog()->windowTitle(), "Office: SSH host key");
    EXPECT_EQ(m_window->headerLabel()->text(), "The authenticity of the SSH server cannot be established.");
    EXPECT_NE(body().find("SSH server: bastion, port 2222\nED25519 key fingerprint: SHA256:new"), std::string::npos)
        << body();
    EXPECT_EQ(m_window->actionButton()->text(), "Accept");
    EXPECT_TRUE(m_window->cancelButton()->isVisibleTo(m_window->dialog()));
    QTest::keyClick(m_window->dialog(), Qt::Key_Return);
    EXPECT_EQ(m_answers.kinds, (std::vector<std::string> { "answer" }));
    EXPECT_EQ(m_answers.lastAction(), 13);
    QTest::keyClick(m_window->dialog(), Qt::Key_Return);
    EXPECT_EQ(m_answers.kinds.size(), 1u) << "answered twice";

    // Changed: both fingerprints, said plainly; Return is Cancel, and accepting takes the button itself.
    question->setObject(NSTR("SHA256:old"), NSTR("previousFingerprint"));
    for (bool accept : { false, true }) {
        m_answers.kinds.clear();
        m_window->requestSSHHostKey(question);
        EXPECT_EQ(m_window->headerLabel()->text(), "Warning! The host key of the SSH server has changed!");
        EXPECT_NE(body().find("Accepted before: SHA256:old\nPresented now: ED25519 key fingerprint: SHA256:new"),
            std::string::npos)
            << body();
        EXPECT_EQ(m_window->actionButton()->text(), "Accept New Key");
        if (accept)
            m_window->actionButton()->click();
        else
            QTest::keyClick(m_window->dialog(), Qt::Key_Return);
        EXPECT_EQ(m_answers.kinds, (std::vector<std::string> { accept ? "answer" : "cancel" }));
    }
    EXPECT_EQ(m_answers.lastAction(), 13);
}

TEST_F(InitDialogWindowTest, SecurityPromptAnswersOnceAndRemembersTheUserName)
{
    m_window->requestSecurityType(numbers({ 30, 2 }));
    EXPECT_EQ(m_window->dialog()->windowTitle(), "Office: Authentication");
    EXPECT_EQ(m_window->headerLabel()->text(), "To proceed, select authentication type and provide credentials.");
    EXPECT_TRUE(m_window->isAuthDialog());
    EXPECT_EQ(m_window->contentView()->shadeType(), 2);
    EXPECT_FALSE(m_window->actionButton()->isEnabled());
    // Return with the button disabled does nothing.
    QTest::keyClick(m_window->dialog(), Qt::Key_Return);
    EXPECT_TRUE(m_answers.kinds.empty());

    auto* vnc = qobject_cast<ZVPasswordRequester*>(requester());
    ASSERT_NE(vnc, nullptr);
    vnc->usernameField()->insert("carol");
    vnc->passwordField()->insert("pw");
    EXPECT_TRUE(m_window->actionButton()->isEnabled());
    QTest::keyClick(vnc->passwordField(), Qt::Key_Return);
    ASSERT_EQ(m_answers.answers.size(), 1u);
    const NDictionary* answer = m_answers.answers[0];
    EXPECT_EQ(answer->intForKey(NSTR("action")), 1);
    EXPECT_EQ(answer->intForKey(NSTR("selectedSecurityType")), 30);
    EXPECT_EQ(answer->stringForKey(NSTR("username"))->stdString(), "carol");
    EXPECT_EQ(answer->stringForKey(NSTR("password"))->stdString(), "pw");
    EXPECT_FALSE(vnc->usernameField()->isEnabled());
    EXPECT_FALSE(m_window->actionButton()->isEnabled());
    QTest::keyClick(m_window->dialog(), Qt::Key_Return);
    EXPECT_EQ(m_answers.answers.size(), 1u);

    // After a failure the next prompt offers the confirmed name, for the RDP requester too.
    m_window->showAuthError(-1, nullptr);
    m_window->requestSecurityType(numbers({ 113 }));
    EXPECT_EQ(qobject_cast<ZVPasswordRequester*>(requester())->usernameField()->text(), "carol");
    m_window->requestRDPAuth(NSTR("given"), nullptr, nullptr, false, false);
    auto* rdp = qobject_cast<ZVRDPPasswordRequester*>(requester());
    ASSERT_NE(rdp, nullptr);
    EXPECT_EQ(rdp->username(), "carol");
}

TEST_F(InitDialogWindowTest, PromptPropertiesFollowDoNotSaveSettings)
{
    m_settings->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
    NSmartPtr<NMutableDictionary> vnc = m_window->securityTypeProperties(numbers({ 2 }));
    EXPECT_FALSE(vnc->boolForKey(NSTR("showSaveCredentialsSwitch")));
    EXPECT_FALSE(m_window->rdpProperties(nullptr, nullptr, nullptr)->boolForKey(NSTR("showSaveCredentialsSwitch")));
    NSmartPtr<NMutableDictionary> ssh = m_window->sshProperties(false);
    EXPECT_EQ(ssh->objectForKey(NSTR("showSaveCredentialsSwitch")), nullptr);
    EXPECT_NE(ssh->objectForKey(NSTR("needStoreAuth")), nullptr);
    m_window->requestSSHPassword();
    EXPECT_EQ(m_window->dialog()->windowTitle(), "Office: SSH authentication");
    auto* requesterSSH = qobject_cast<ZVSSHPasswordRequester*>(requester());
    ASSERT_NE(requesterSSH, nullptr);
    bool saveShown = false;
    for (const auto& control : requesterSSH->controls())
        saveShown |= control.name == "save" && control.widget != nullptr && !control.widget->isHidden();
    EXPECT_TRUE(saveShown);
    requesterSSH->passwordField()->insert("ssh-pw");
    m_window->actionButton()->click();
    EXPECT_EQ(m_answers.lastAction(), 3);
    EXPECT_EQ(m_window->oldUsername(), "");
}

TEST_F(InitDialogWindowTest, RDPAndGatewayPromptsSendTheirCodes)
{
    for (bool gateway : { false, true }) {
        m_window->requestRDPAuth(NSTR("dave"), nullptr, NSTR("CORP"), true, gateway);
        EXPECT_EQ(m_window->dialog()->windowTitle(),
            gateway ? "Office: RDP gateway authentication" : "Office: RDP authentication");
        auto* rdp = qobject_cast<ZVRDPPasswordRequester*>(requester());
        ASSERT_NE(rdp, nullptr);
        EXPECT_EQ(rdp->focusRule(), ZVRequesterFocus::Password);
        EXPECT_TRUE(m_window->actionButton()->isEnabled());
        m_window->actionButton()->click();
        EXPECT_EQ(m_answers.lastAction(), gateway ? 10 : 8);
        EXPECT_EQ(m_answers.answers.back()->stringForKey(NSTR("domain"))->stdString(), "CORP");
    }
}

TEST_F(InitDialogWindowTest, ZVPSessionChoiceGoesThroughTheHiddenButton)
{
    NSmartPtr<NMutableArray> raw = NMutableArray::array();
    NSmartPtr<NMutableDictionary> console = NMutableDictionary::dictionary();
    console->setObject(NSTR("7"), NSTR("sessionID"));
    console->setObject(NSTR("erin"), NSTR("username"));
    setBool(console, "isConsole", true);
    raw->addObject(console);
    m_window->requestZVPSessionSelect(ZVInitDialogController::sessionListForRequester(raw));
    EXPECT_EQ(m_window->dialog()->windowTitle(), "Office: Select session");
    EXPECT_TRUE(m_window->actionButton()->isHidden());
    // Return before a choice is no answer.
    QTest::keyClick(m_window->dialog(), Qt::Key_Return);
    EXPECT_TRUE(m_answers.answers.empty());
    auto* sessions = qobject_cast<ZVZVPSessionRequester*>(requester());
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(sessions->height(), 60);
    sessions->buttonWithTag(-1)->click();
    ASSERT_EQ(m_answers.answers.size(), 1u);
    EXPECT_EQ(m_answers.lastAction(), 12);
    EXPECT_EQ(m_answers.answers[0]->stringForKey(NSTR("sessionID"))->stdString(), "7");
}

TEST_F(InitDialogWindowTest, MacSessionChoiceTexts)
{
    m_window->requestSessionSelect(NSTR(""), NSTR("frank"), true, false);
    EXPECT_EQ(m_window->sessionSelectLabel()->text(), "Remote user is currently using the display on \"Office\"");
    EXPECT_EQ(m_window->sessionSelectVirtualHint()->text(),
        "Log in as \"frank\" without interrupting Remote user and view your desktop.");
    EXPECT_EQ(m_window->sessionSelectImage(), "IDSessionSelectVirtual");
    m_window->requestSessionSelect(NSTR("N/A"), NSTR("frank"), false, true);
    EXPECT_EQ(m_window->sessionSelectGuestHint()->text(), "Share the display with \"N/A\" and see all actions.");
    m_window->sessionSelectVirtualButton()->click();
    EXPECT_EQ(m_answers.lastAction(), 6);
    EXPECT_FALSE(m_window->sessionSelectGuestButton()->isEnabled());
    m_window->showSessionSelectError();
    EXPECT_EQ(m_window->actionButton()->text(), "Retry");
    EXPECT_EQ(m_window->closeAction(), 1);
    m_window->actionButton()->click();
    EXPECT_EQ(m_answers.lastAction(), 7);
}

// ---- the certificate

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[512];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CertificateFixture {
public:
    // A self-signed certificate of the organisation, for DAYS.
    explicit CertificateFixture(const std::string& organisation = "Zevolan Test", int days = 30)
    {
        m_folder = std::filesystem::temp_directory_path()
            / ("zv-cert-" + std::to_string(::getpid()) + "-" + std::to_string(days));
        std::filesystem::create_directories(m_folder);
        const std::string key = (m_folder / "key.pem").string(), pem = (m_folder / "cert.pem").string();
        der = (m_folder / "cert.der").string();
        run("openssl req -x509 -newkey rsa:2048 -nodes -days " + std::to_string(days) + " -subj '/O=" + organisation
            + "/CN=rdp.example' -addext 'subjectAltName=DNS:rdp.example,IP:127.0.0.1' -keyout " + key + " -out " + pem
            + " 2>/dev/null");
        run("openssl x509 -in " + pem + " -outform DER -out " + der);
        serial = run("openssl x509 -in " + pem + " -noout -serial");
        fingerprint = run("openssl x509 -in " + pem + " -noout -fingerprint -sha256");
        sha1 = run("openssl x509 -in " + pem + " -noout -fingerprint -sha1");
        bytes = slurp(der);
    }
    ~CertificateFixture()
    {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    std::string der, serial, fingerprint, sha1, bytes;

private:
    std::filesystem::path m_folder;
};

TEST(CertificateDetailsTest, ReadsWhatOpenSSLWrote)
{
    CertificateFixture fixture;
    ASSERT_FALSE(fixture.bytes.empty());
    const auto details
        = readCertificateDetails(reinterpret_cast<const uint8_t*>(fixture.bytes.data()), fixture.bytes.size());
    ASSERT_TRUE(details);
    EXPECT_NE(details->subject.find("CN = rdp.example"), std::string::npos) << details->subject;
    EXPECT_EQ(details->subject, details->issuer);
    EXPECT_NE(fixture.serial.find("serial=" + details->serial), std::string::npos) << fixture.serial;
    EXPECT_NE(fixture.fingerprint.find("=" + details->sha256), std::string::npos) << fixture.fingerprint;
    EXPECT_EQ(details->alternativeNames, (std::vector<std::string> { "DNS:rdp.example", "IP:127.0.0.1" }));
    EXPECT_FALSE(details->notBefore.empty());
    EXPECT_NE(details->text.find("Signature Algorithm"), std::string::npos);
}

TEST(CertificateDetailsTest, RefusesWhatIsNotACertificate)
{
    const uint8_t garbage[] = { 0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x05 };
    EXPECT_FALSE(readCertificateDetails(garbage, sizeof garbage));
    EXPECT_FALSE(readCertificateDetails(nullptr, 0));
    CertificateFixture fixture;
    EXPECT_FALSE(
        readCertificateDetails(reinterpret_cast<const uint8_t*>(fixture.bytes.data()), fixture.bytes.size() / 2));
}

TEST_F(InitDialogWindowTest, CertificateAcceptedAnswersNineOnly)
{
    CertificateFixture fixture;
    NSmartPtr<NData> der = NData::dataWithBytes(fixture.bytes.data(), fixture.bytes.size());
    m_window->requestRDPCertificateAcceptance(NSTR("rdp.example"), der, false, nullptr);
    ZVRDPCertificateWindow* prompt = m_window->certificateWindow();
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(m_window->dialog()->isVisible());
    EXPECT_EQ(prompt->windowTitle(), "Office: VNC certificate");
    EXPECT_EQ(prompt->label()->text(),
        "The certificate for host 'rdp.example' cannot be verified back to the root certificate. Do you want to "
        "continue?");
    EXPECT_LE(prompt->certificateView()->maximumWidth(), 600);
    EXPECT_NE(prompt->certificateView()->findChild<QLabel*>("certificateText"), nullptr);
    prompt->button()->click();
    EXPECT_EQ(m_answers.kinds, (std::vector<std::string> { "answer" }));
    EXPECT_EQ(m_answers.lastAction(), 9);
    EXPECT_EQ(m_window->certificateWindow(), nullptr);
}

TEST_F(InitDialogWindowTest, CertificatePromptIsTitledWithTheComputersProtocol)
{
    const std::pair<const char*, const char*> cases[] = {
        { "connectionTypeVNC", "Office: VNC certificate" },
        { "connectionTypeRDP", "Office: RDP certificate" },
    };
    CertificateFixture fixture;
    NSmartPtr<NData> der = NData::dataWithBytes(fixture.bytes.data(), fixture.bytes.size());
    for (const auto& [type, title] : cases) {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NString::stringWithUTF8String(type), NSTR("Office"), NSTR("10.0.0.5"), nullptr);
        auto window = nMake<ZVInitDialogWindowController>();
        window->setUp(nullptr, settings);
        window->requestRDPCertificateAcceptance(NSTR("office.example"), der, false, nullptr);
        ASSERT_NE(window->certificateWindow(), nullptr) << type;
        EXPECT_EQ(window->certificateWindow()->windowTitle().toStdString(), title);
    }
}

TEST_F(InitDialogWindowTest, ChangedCertificateShowsWhatWasAcceptedBesideWhatIsPresented)
{
    CertificateFixture before("Former Issuer", 30), now("Zevolan Test", 60);
    NSmartPtr<NData> previous = NData::dataWithBytes(before.bytes.data(), before.bytes.size());
    NSmartPtr<NData> presented = NData::dataWithBytes(now.bytes.data(), now.bytes.size());
    auto value = [](ZVRDPCertificateWindow* prompt, const char* name) -> QLabel* {
        return prompt->changeView() != nullptr ? prompt->changeView()->findChild<QLabel*>(name) : nullptr;
    };
    // openssl writes "sha256 Fingerprint=AB:CD:...".
    auto hex = [](const std::string& line) {
        std::string value = line.substr(line.find('=') + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        return value;
    };

    m_window->requestRDPCertificateAcceptance(NSTR("rdp.example"), presented, true, previous);
    ZVRDPCertificateWindow* prompt = m_window->certificateWindow();
    ASSERT_NE(prompt, nullptr);
    struct Line {
        const char* before;
        const char* now;
        std::string beforeText, nowText;
    };
    const Line lines[] = {
        { "before-1", "now-1", hex(before.fingerprint), hex(now.fingerprint) },
        { "before-3", "now-3", "O = Former Issuer, CN = rdp.example", "O = Zevolan Test, CN = rdp.example" },
    };
    for (const Line& line : lines) {
        QLabel* old = value(prompt, line.before);
        QLabel* shown = value(prompt, line.now);
        ASSERT_NE(old, nullptr) << line.before;
        ASSERT_NE(shown, nullptr) << line.now;
        EXPECT_EQ(old->text().toStdString(), line.beforeText);
        EXPECT_EQ(shown->text().toStdString(), line.nowText);
        EXPECT_TRUE(old->font().bold() && shown->font().bold()) << line.before << " differs: in bold";
    }
    // Valid for 30 days before, 60 now.
    ASSERT_NE(value(prompt, "now-5"), nullptr);
    EXPECT_NE(value(prompt, "before-5")->text(), value(prompt, "now-5")->text());
    EXPECT_TRUE(value(prompt, "now-5")->font().bold());
    prompt->button()->click();
    EXPECT_EQ(m_answers.lastAction(), 9);

    // Where only the digest was kept, the SHA-1 fingerprints stand side by side.
    const std::string digest = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";
    m_window->requestRDPCertificateAcceptance(
        NSTR("rdp.example"), presented, true, NData::dataWithBytes(digest.data(), digest.size()));
    prompt = m_window->certificateWindow();
    ASSERT_NE(value(prompt, "before-1"), nullptr);
    EXPECT_EQ(
        value(prompt, "before-1")->text().toStdString(), "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14");
    EXPECT_EQ(value(prompt, "now-1")->text().toStdString(), hex(now.sha1));
    // A certificate never seen has nothing beside it.
    m_window->requestRDPCertificateAcceptance(NSTR("rdp.example"), presented, false, nullptr);
    EXPECT_EQ(m_window->certificateWindow()->changeView(), nullptr);
}

TEST_F(InitDialogWindowTest, UnreadableCertificateStillAsksAndEscapeRefuses)
{
    const char blob[] = "not a certificate";
    NSmartPtr<NData> der = NData::dataWithBytes(blob, sizeof blob);
    m_window->requestRDPCertificateAcceptance(NSTR("rdp.example"), der, true, nullptr);
    ZVRDPCertificateWindow* prompt = m_window->certificateWindow();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->label()->text(),
        "Warning! The certificate for host 'rdp.example' has changed! Do you want to continue?");
    QLabel* unreadable = prompt->certificateView()->findChild<QLabel*>("unreadable");
    ASSERT_NE(unreadable, nullptr);
    EXPECT_EQ(unreadable->text(), "The certificate cannot be read.");
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_EQ(m_answers.kinds, (std::vector<std::string> { "cancel" }));
    EXPECT_EQ(m_window->certificateWindow(), nullptr);
}

TEST_F(InitDialogWindowTest, CertificatePromptsCancelRefusesOnce)
{
    CertificateFixture fixture;
    NSmartPtr<NData> der = NData::dataWithBytes(fixture.bytes.data(), fixture.bytes.size());
    m_window->requestRDPCertificateAcceptance(NSTR("rdp.example"), der, false, nullptr);
    ZVRDPCertificateWindow* prompt = m_window->certificateWindow();
    ASSERT_NE(prompt, nullptr);
    prompt->show();
    ASSERT_EQ(prompt->cancelButton()->text(), "Cancel");
    EXPECT_TRUE(prompt->button()->isDefault());
    EXPECT_FALSE(prompt->cancelButton()->isDefault());
    prompt->cancelButton()->click();
    EXPECT_EQ(m_answers.kinds, (std::vector<std::string> { "cancel" }));
    EXPECT_EQ(m_window->certificateWindow(), nullptr);
}

} // namespace
