// The multi-viewer's window on Xvfb: the title, the toolbar's states, codes, menu forms and saved choice of
// items, each prompt kind with its requester and answer, the sheet's keys and size, the options sheet's texts,
// columns, immediate effect and reuse, and the bridge's view fallback and slide-show rules over a real
// controller with a recording view.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "viewer/multiviewer/ZVMVController.h"
#include "viewer/multiviewer/qt/ZVMVCocoaViewer.h"
#include "viewer/multiviewer/qt/ZVMVWindowController.h"
// clang-format off
#include "bench/XvfbServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
// clang-format on

namespace {

using Toolbar = ZVMVToolbarController;

// Turns an answer dictionary into one line, so a test can compare the whole answer with a single
// string. A key the expectation doesn't list makes the comparison fail too. For example, username
// "ann" and storeAuth 0 give "storeAuth=0 username=ann", and an empty dictionary gives "".
std::string keys(NDictionary* data)
{
    // "key=value" sorted, for comparing answers.
    std::vector<std::string> parts;
    NSmartPtr<NArray> names = data->allKeys();
    for (uint64_t i = 0; i < names->count(); ++i) {
        NSmartPtr<NString> key = names->objectAtIndex(i).as<NString>();
        NSmartPtr<NObject> value = data->objectForKey(key);
        std::string text;
        // Strings are tried before numbers. A value that is neither leaves the text empty and
        // shows as "key=", so the key itself is still compared. Numbers pass through intValue,
        // which is why flags appear as 0 or 1.
        if (NSmartPtr<NString> s = value.as<NString>())
            text = s->stdString();
        else if (NSmartPtr<NNumber> n = value.as<NNumber>())
            text = std::to_string(n->intValue());
        parts.push_back(key->stdString() + "=" + text);
    }
    // The order of allKeys must not decide the result, so the finished "key=value" parts are
    // sorted before joining.
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

// Stands in for the bridge behind a window. Each logged callback adds one short line, and the
// tests read the lines back through take(), so both the kind of event and the order of events are
// checked.
class Events final : public ZVMVWindowEvents {
public:
    std::vector<std::string> calls;
    // Activation leaves no entry, so focus changes while a test runs can't disturb the expected
    // strings.
    void windowActivated() override { }
    void windowWillClose() override { calls.push_back("close"); }
    void sheetCancelled() override { calls.push_back("cancel"); }
    void sheetCancelledAll() override { calls.push_back("cancelAll"); }
    void sheetSkipped() override { calls.push_back("skip"); }
    void sheetSecurityDataReady(NMutableDictionary* a) override { calls.push_back("security " + keys(a)); }
    void sheetSessionSelected(NMutableDictionary* a) override { calls.push_back("session " + keys(a)); }
    void sheetSSHKeyPassphraseReady(NMutableDictionary* a) override { calls.push_back("passphrase " + keys(a)); }
    void sheetSSHPasswordReady(NMutableDictionary* a) override { calls.push_back("sshpassword " + keys(a)); }
    void sheetZVPAuthDataReady(NMutableDictionary* a) override { calls.push_back("zvpauth " + keys(a)); }
    void sheetZVPSessionSelected(NMutableDictionary* a) override { calls.push_back("zvpsession " + keys(a)); }
    // std::to_string writes a double with six decimals, so 3.0 arrives as "period 3.000000". The
    // expected strings have to use that form.
    void slideshowPeriodChanged(double s) override { calls.push_back("period " + std::to_string(s)); }
    // The bool is promoted to int here, so the log shows 0 or 1 and never "true" or "false".
    void showServerInfoChanged(bool b) override { calls.push_back("info " + std::to_string(b)); }
    void itemTitleTypeChanged(int32_t t) override { calls.push_back("titletype " + std::to_string(t)); }
    void showUserIconChanged(bool b) override { calls.push_back("usericon " + std::to_string(b)); }
    void moveMouseChanged(bool b) override { calls.push_back("movemouse " + std::to_string(b)); }
    void toolbarAction(int32_t code) override { calls.push_back("code " + std::to_string(code)); }
    void itemWidthChanged(double w) override { calls.push_back("width " + std::to_string(w)); }
    void qualityChanged(int32_t q) override { calls.push_back("quality " + std::to_string(q)); }
    // Joins the logged lines with "; " and empties the log, so each check sees just what happened
    // since the previous take(). An empty result means that no logged callback ran.
    std::string take()
    {
        std::string out;
        for (const std::string& call : calls)
            out += (out.empty() ? "" : "; ") + call;
        calls.clear();
        return out;
    }
};

class Window : public testing::Test {
protected:
    // Bridge inherits this function, so it runs once for each of the two suites. The static server
    // and the test for an existing QApplication let the second run carry on with what the first
    // one made.
    static void SetUpTestSuite()
    {
        static XvfbServer xvfb("1280x1024x24");
        ASSERT_TRUE(xvfb.start());
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // must be static and not locals that end with this function. The platform variable above
        // has to be set before the application is constructed, because that is when it is read.
        static int argc = 1;
        static char name[] = "MultiViewerWindowTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
        // These values are set per suite and not per test. What a test stores under the same keys,
        // such as the 0.75 and 0 of the last Bridge test, stays until something sets them again.
        NAppSettings::setDouble(NAppSettings::shared(), NSTR("multiViewerGridItemWidth"), 0.3);
        NAppSettings::setInt(NAppSettings::shared(), NSTR("multiViewerImageQuality"), 1);
    }
    void SetUp() override
    {
        // Must come before the window is built. A new toolbar takes up the saved choice of items,
        // so without this a test that hides an item would change what the next test's window
        // shows.
        NAppSettings::shared()->setObjectForKey(nullptr, NString::stringWithUTF8String(Toolbar::kSettingsKey));
        window = std::make_unique<ZVMVWindowController>(&events);
        window->setTitleChangeHandler([this](const QString& t) { titles.push_back(t.toStdString()); });
        window->show();
    }
    // The window is destroyed first and the queued events run afterwards, while the fixture's
    // event log still exists.
    void TearDown() override
    {
        window.reset();
        QApplication::processEvents();
    }
    // The request the controller would send.
    NSmartPtr<NMutableDictionary> request(const char* name)
    {
        NSmartPtr<NMutableDictionary> r = NMutableDictionary::dictionary();
        r->setObject(NString::stringWithUTF8String(name), NSTR("name"));
        return r;
    }
    ZVMVSheetController* sheet() const { return window->sheetController(); }
    // Boxes the values as number objects, the form in which a request carries its
    // "availableTypes".
    static NSmartPtr<NArray> numbers(std::initializer_list<int32_t> values)
    {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (int32_t value : values)
            list->addObject(NNumber::numberWithInt(value));
        return list;
    }

    // Declared before the window, so it is destroyed after it. The window holds a pointer to this
    // object and may still call it while closing.
    Events events;
    std::unique_ptr<ZVMVWindowController> window;
    std::vector<std::string> titles;
};

// The title has three parts: a fixed text, the item count in brackets and, while a prompt is open,
// the prompt's own title. Cancelling must remove the last part and leave the count as it was.
TEST_F(Window, OpensAtItsSizeAndTitlesTheCountAndThePrompt)
{
    EXPECT_EQ(window->size(), QSize(800, 600));
    EXPECT_EQ(window->minimumSize(), QSize(320, 480));
    window->setItemCount(5);
    EXPECT_EQ(window->windowTitle().toStdString(), "Orbelia Vantoria - Observing (5)");
    NSmartPtr<NMutableDictionary> r = request("Office");
    r->setObject(numbers({ 2 }), NSTR("availableTypes"));
    window->requestSecurityType(r);
    EXPECT_EQ(window->windowTitle().toStdString(), "Orbelia Vantoria - Observing (5) - Office: Authentication");
    EXPECT_EQ(sheet()->windowTitle().toStdString(), "Office: Authentication");
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    sheet()->cancelButton()->click();
    EXPECT_EQ(events.take(), "cancel");
    EXPECT_EQ(window->windowTitle().toStdString(), "Orbelia Vantoria - Observing (5)");
}

// Runs the prompt kinds through the same steps: ask, check the title, answer as a user would, and
// compare the delivered dictionary key by key. A new prompt kind needs one more row in the table.
TEST_F(Window, EachPromptKindShowsItsRequesterAndDeliversTheControllersKeys)
{
    // One row of the table: ask sends the request, answer works the sheet, and delivered is the
    // full log line, made of the callback's word followed by the sorted keys.
    struct Case {
        const char* kind;
        std::function<void(NMutableDictionary*)> ask;
        const char* title;
        std::function<void(ZVMVSheetController*)> answer;
        std::string delivered;
    };
    // The first field takes the user name and the last one the password. Prompts that ask for a
    // secret alone pass null as the user, since their first and last field may be the same one.
    auto typeIn = [](ZVMVSheetController* s, const char* user, const char* password) {
        // The assertion below leaves this lambda and not the test. The case then goes on without
        // an answer and also fails where the delivered line is compared.
        auto fields = s->activeRequester()->findChildren<QLineEdit*>();
        ASSERT_FALSE(fields.empty());
        if (user != nullptr)
            fields[0]->setText(QString::fromLatin1(user));
        fields.back()->setText(QString::fromLatin1(password));
        s->actionButton()->click();
    };
    const Case cases[] = {
        { "security",
            [&](NMutableDictionary* r) {
                // A single type is offered, and the answer names it as selectedSecurityType=30
                // without the test choosing anything.
                r->setObject(numbers({ 30 }), NSTR("availableTypes"));
                window->requestSecurityType(r);
            },
            "PC: Authentication", [&](ZVMVSheetController* s) { typeIn(s, "ann", "pw1"); },
            "security password=pw1 selectedSecurityType=30 storeAuth=0 useTheseCredentials=0 username=ann" },
        { "passphrase", [&](NMutableDictionary* r) { window->requestSSHKeyPassphrase(r); }, "PC: SSH key passphrase",
            [&](ZVMVSheetController* s) { typeIn(s, nullptr, "key"); },
            "passphrase sshPassphrase=key storeAuth=0 useTheseCredentials=0" },
        { "sshpassword",
            [&](NMutableDictionary* r) {
                // The flag set in the request comes back in the answer as useTheseCredentials=1.
                // The cases that leave it out get 0, so this row shows that the sheet carries the
                // request's value over.
                r->setBool(true, NSTR("useTheseCredentials"));
                window->requestSSHPassword(r);
            },
            "PC: SSH password", [&](ZVMVSheetController* s) { typeIn(s, nullptr, "ssh"); },
            "sshpassword sshPassword=ssh storeAuth=0 useTheseCredentials=1" },
        { "zvpauth",
            [&](NMutableDictionary* r) {
                r->setObject(numbers({ 6 }), NSTR("availableTypes"));
                window->requestZVPAuthType(r);
            },
            "PC: OMRA authentication", [&](ZVMVSheetController* s) { typeIn(s, "bob", "pw2"); },
            "zvpauth storeAuth=0 useTheseCredentials=0 zvpPassword=pw2 zvpSelectedAuthType=6 zvpUsername=bob" },
        { "session",
            [&](NMutableDictionary* r) {
                // This prompt has no text to fill in. Its answer comes from the virtual button,
                // not from the Connect button that typeIn presses.
                r->setObject(NSTR("carol"), NSTR("userLoggingIn"));
                window->requestSessionSelect(r);
            },
            "PC: Select session", [](ZVMVSheetController* s) { s->virtualButton()->click(); },
            "session rememberSelection=0 useVirtual=1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The temporary request lives until the end of this statement, long enough for the raw
        // pointer that ask receives.
        c.ask(request("PC"));
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(window->windowTitleExtra().toStdString(), c.title);
        c.answer(sheet());
        EXPECT_EQ(events.take(), c.delivered);
        EXPECT_TRUE(window->windowTitleExtra().isEmpty());
        // Lets whatever the closed sheet left in the queue run before the next case opens its own
        // prompt.
        QApplication::processEvents();
    }
}

// Return is tied to the state of the Connect button: with empty fields it sends nothing, and once
// the button is enabled it delivers the answer.
TEST_F(Window, ReturnConnectsOnlyWhileConnectIsEnabledAndEscapeCancelsEverywhere)
{
    NSmartPtr<NMutableDictionary> r = request("PC");
    r->setObject(numbers({ 30 }), NSTR("availableTypes"));
    window->requestSecurityType(r);
    ASSERT_FALSE(sheet()->actionButton()->isEnabled());
    QTest::keyClick(sheet(), Qt::Key_Return);
    EXPECT_EQ(events.take(), "");
    auto fields = sheet()->activeRequester()->findChildren<QLineEdit*>();
    // The user name alone enables Connect; the password field is still empty at this point.
    QTest::keyClicks(fields[0], QStringLiteral("ann"));
    EXPECT_TRUE(sheet()->actionButton()->isEnabled());
    QTest::keyClick(fields[0], Qt::Key_Return);
    // rfind with position 0 is a test for the beginning of the string. The keys that follow are
    // left to the test of the prompt kinds.
    EXPECT_EQ(events.take().rfind("security ", 0), 0u);

    // Escape inside a text field and on the sheet itself.
    for (bool inField : { true, false }) {
        // Each pass needs a fresh prompt, because Escape has ended the one before. The text field
        // has the keyboard in normal use, so Escape must get through it to the sheet.
        window->requestSSHPassword(request("PC"));
        QWidget* target = inField ? static_cast<QWidget*>(sheet()->activeRequester()->findChild<QLineEdit*>())
                                  : static_cast<QWidget*>(sheet());
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_EQ(events.take(), "cancel") << inField;
    }
}

// Holding Alt changes both the button's text and what it sends. The texts are checked with real
// key events, and the click with altPressed, which sets the same state directly.
TEST_F(Window, AltTurnsCancelIntoCancelAllAndSkipShowsForQueuedPrompts)
{
    window->requestSSHPassword(request("PC"));
    // isVisibleTo asks whether the button would show if the sheet did, so the answer doesn't
    // depend on whether the sheet is on the screen yet.
    EXPECT_FALSE(sheet()->skipButton()->isVisibleTo(sheet()));
    window->setShowSkipButton(true);
    EXPECT_TRUE(sheet()->skipButton()->isVisibleTo(sheet()));
    QTest::keyPress(sheet(), Qt::Key_Alt);
    EXPECT_EQ(sheet()->cancelButton()->text().toStdString(), "Cancel all");
    QTest::keyRelease(sheet(), Qt::Key_Alt);
    EXPECT_EQ(sheet()->cancelButton()->text().toStdString(), "Cancel");
    sheet()->altPressed(true);
    sheet()->cancelButton()->click();
    EXPECT_EQ(events.take(), "cancelAll");

    window->requestSSHPassword(request("PC"));
    window->setShowSkipButton(true);
    sheet()->skipButton()->click();
    EXPECT_EQ(events.take(), "skip");

    // The session choice has no requester: Skip stays hidden.
    window->requestSessionSelect(request("PC"));
    window->setShowSkipButton(true);
    EXPECT_FALSE(sheet()->skipButton()->isVisibleTo(sheet()));
}

// Without "userOnConsole" the texts speak of "Remote user" without quotes; with it they quote the
// name. The user logging in is named in the virtual hint alone.
TEST_F(Window, SessionChoiceTextsFollowTheConsoleUserAndTheHints)
{
    NSmartPtr<NMutableDictionary> r = request("Office");
    r->setObject(NSTR("carol"), NSTR("userLoggingIn"));
    window->requestSessionSelect(r);
    EXPECT_EQ(sheet()->sessionSelectLabel()->text().toStdString(),
        "Remote user is currently using the display on \"Office\"");
    EXPECT_EQ(sheet()->guestHint()->text().toStdString(), "Share the display with Remote user and see all actions.");
    EXPECT_EQ(sheet()->virtualHint()->text().toStdString(),
        "Log in as \"carol\" without interrupting Remote user and view your desktop.");
    sheet()->cancelButton()->click();
    events.take();

    // Here nobody is named as logging in, and both flags are set: the guest hint now speaks of
    // asking for permission, and the virtual hint no longer promises the user's own desktop.
    r = request("Office");
    r->setObject(NSTR("dave"), NSTR("userOnConsole"));
    r->setBool(true, NSTR("wouldAsk"));
    r->setBool(true, NSTR("wouldLogin"));
    window->requestSessionSelect(r);
    EXPECT_EQ(sheet()->guestHint()->text().toStdString(),
        "\"dave\" will be asked to grant permission and will be able to see all activities.");
    EXPECT_EQ(sheet()->virtualHint()->text().toStdString(), "Log in without interrupting \"dave\".");
}

// Ties the sheet's height to its parts, so a change to one part's height or to a margin shows up
// here.
TEST_F(Window, SheetHeightIsTheSumOfItsParts)
{
    window->requestSSHPassword(request("PC"));
    ZVMVSheetController* s = sheet();
    const int viewHeight = s->activeRequester()->height();
    // With a requester 100 high and a header 50 high, this is 60 + 100 + 50 + 40 + 20 = 270. The
    // holder checked below would then have to end at 270 - 61 = 209.
    EXPECT_EQ(s->contentHeight(), 60 + viewHeight + s->headerView()->height() + 40 + 20);
    EXPECT_EQ(s->size(), QSize(496, s->contentHeight()));
    // The holder ends 61 above the bottom, over the Connect button; the header starts under the name row.
    EXPECT_EQ(s->holder()->geometry().bottom() + 1, s->contentHeight() - 61);
    EXPECT_EQ(s->headerView()->y(), 40);
    s->cancelButton()->click();

    window->requestSessionSelect(request("PC"));
    s = sheet();
    EXPECT_FALSE(s->headerView()->isVisibleTo(s));
    // The hidden header counts as 0, and the first term is 20 where the password prompt has 60. A
    // session view 200 high gives 20 + 200 + 0 + 40 + 20 = 280.
    EXPECT_EQ(s->contentHeight(), 20 + s->sessionSelectView()->height() + 0 + 40 + 20);
    // A taller requester grows the sheet at its bottom, the top staying.
}

// Follows the segmented controls from disabled to enabled and checks that clicking a segment and
// choosing its menu entry send the same code.
TEST_F(Window, ToolbarStatesCodesAndMenuForms)
{
    Toolbar* t = window->toolbarController();
    auto* slideshow = t->control(Toolbar::kSlideshowControl);
    auto* connect = t->control(Toolbar::kConnectControl);
    auto* remove = t->control(Toolbar::kRemoveControl);
    // Nothing reported yet: disabled, and their menu entries too.
    for (auto* control : { slideshow, connect, remove })
        for (int i = 0; i < control->segmentCount(); ++i)
            EXPECT_FALSE(control->segment(i)->isEnabled());
    for (QAction* entry : t->menuForm(Toolbar::kConnectControl)->menu()->actions())
        EXPECT_FALSE(entry->isEnabled());
    // Clicks on disabled segments must be swallowed, so the log stays empty.
    slideshow->clickSegment(0);
    connect->clickSegment(0);
    EXPECT_EQ(events.take(), "");

    int invalidations = 0;
    // The notification centre calls a method on an object, so counting needs a small NObject; the
    // count itself lives in the test and is reached through a pointer.
    struct Counter : NObject {
        int* count;
        void hit(NNotification*) { ++*count; }
    };
    NSmartPtr<Counter> counter = nMake<Counter>();
    counter->count = &invalidations;
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(counter.get(), &Counter::hit), NSTR("ZVToolbarInvalidated"), nullptr);
    // Each of the three calls changes something and posts one notification, even the one that sets
    // three flags together.
    window->setSlideshowEnabled(true);
    window->setObserveEnabled(true, true, false);
    window->setRemoveEnabled(true);
    EXPECT_EQ(invalidations, 3);
    // Setting a state that already holds must post nothing, so the count stays at 3.
    window->setSlideshowEnabled(true);
    EXPECT_EQ(invalidations, 3);
    // The centre is shared by the whole process, while the counter and its number are locals here,
    // so the observer is taken off before they end.
    NNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
    // The three flags of setObserveEnabled belong to the three segments in order; the last one was
    // false.
    EXPECT_FALSE(connect->segment(2)->isEnabled());

    for (int i = 0; i < 3; ++i)
        slideshow->clickSegment(i);
    for (int i = 0; i < 3; ++i)
        connect->clickSegment(i);
    remove->clickSegment(0);
    t->control(Toolbar::kOptionsControl)->clickSegment(0);
    // Slideshow gives 0 to 2, connect 3 and 4, remove 6 and options 7. The disabled third connect
    // segment is clicked too, and its code 5 is missing.
    EXPECT_EQ(events.take(), "code 0; code 1; code 2; code 3; code 4; code 6; code 7");

    // QAction::trigger does nothing on a disabled action, so the menu entries can be run through
    // without picking out the enabled ones.
    for (const char* id : { Toolbar::kSlideshowControl, Toolbar::kConnectControl })
        for (QAction* entry : t->menuForm(id)->menu()->actions())
            entry->trigger();
    t->menuForm(Toolbar::kRemoveControl)->trigger();
    t->menuForm(Toolbar::kOptionsControl)->trigger();
    // The disabled curtain entry sends nothing.
    EXPECT_EQ(events.take(), "code 0; code 1; code 2; code 3; code 4; code 6; code 7");

    // Playing turns the middle segment into a stop button. Its tool tip and its menu entry must
    // change together, since either may be the one the user sees.
    window->setSlideshowPlaying(true);
    EXPECT_EQ(slideshow->segment(1)->toolTip().toStdString(), "Stop slideshow");
    EXPECT_EQ(t->menuForm(Toolbar::kSlideshowControl)->menu()->actions().at(1)->text().toStdString(), "Stop slideshow");
    window->setSlideshowPlaying(false);
    EXPECT_EQ(slideshow->segment(1)->toolTip().toStdString(), "Start slideshow");
}

// Item size and quality can each be changed from a control or from a menu. Whichever is used, one
// event goes out and the other side follows.
TEST_F(Window, ItemSizeAndQualityMenusMatchTheirControls)
{
    Toolbar* t = window->toolbarController();
    const QList<QAction*> sizes = t->menuForm(Toolbar::kItemWidthSlider)->menu()->actions();
    ASSERT_EQ(sizes.size(), 5);
    const char* titles[] = { "Min", "2", "3", "4", "Max" };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sizes[i]->text().toStdString(), titles[i]);
        sizes[i]->trigger();
        // The entry also moves the slider, yet a single event is expected, so the slider's move
        // must not report the width a second time. Entry 3 gives 3 * 0.25 = 0.75 and the slider
        // value 750, as the slider counts in thousandths.
        EXPECT_EQ(events.take(), "width " + std::to_string(i * 0.25));
        EXPECT_EQ(t->itemWidthSlider()->value(), i * 250);
    }
    // A width set by the program is not reported back; the slider move below, like a user's, is.
    window->setItemWidth(0.3);
    EXPECT_EQ(events.take(), "");
    t->itemWidthSlider()->setValue(500);
    EXPECT_EQ(events.take(), "width 0.500000");

    // Setting the quality from the program sends nothing either, or the first check below would
    // find an extra entry in front of "quality 1".
    window->setQuality(0);
    const QList<QAction*> quality = t->menuForm(Toolbar::kQualityControl)->menu()->actions();
    EXPECT_TRUE(quality[0]->isChecked());
    quality[1]->trigger();
    EXPECT_EQ(events.take(), "quality 1");
    EXPECT_EQ(t->control(Toolbar::kQualityControl)->selectedSegment(), 1);
    EXPECT_TRUE(quality[1]->isChecked());
    EXPECT_FALSE(quality[0]->isChecked());
    // The same link in the other direction: a click on the control moves the check mark in the
    // menu.
    t->control(Toolbar::kQualityControl)->clickSegment(0);
    EXPECT_EQ(events.take(), "quality 0");
    EXPECT_TRUE(quality[0]->isChecked());
}

// Hides one item, then opens a second window to see that the choice was saved and is taken up
// again.
TEST_F(Window, CustomisationOffersTheOptionalItemsAndIsRestored)
{
    Toolbar* t = window->toolbarController();
    std::vector<std::string> offered;
    for (QAction* entry : t->customisationMenu()->actions())
        offered.push_back(entry->text().toStdString());
    EXPECT_EQ(offered, (std::vector<std::string> { "Navigation", "Item size", "Quality", "Options" }));
    // Six items are shown but four are offered for hiding, so two of them can't be switched off
    // from this menu.
    EXPECT_EQ(t->shownItems().size(), 6u);
    // Entry 2 is "Quality". Triggering it unchecks the entry and removes the item, and the
    // overflow menu shrinks with it to five entries.
    t->customisationMenu()->actions().at(2)->trigger();
    EXPECT_EQ(t->shownItems().size(), 5u);
    EXPECT_EQ(t->overflowMenu()->actions().size(), 5);

    // Built while the first window still exists, so the choice must be stored as soon as the menu
    // entry is used and not when the window closes.
    ZVMVWindowController again(&events);
    std::vector<QString> shown = again.toolbarController()->shownItems();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QString::fromLatin1(Toolbar::kQualityControl)), 0);
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_FALSE(again.toolbarController()->customisationMenu()->actions().at(2)->isChecked());
}

// After detachViewer the window must no longer call its events object, which in real use may
// already have been destroyed.
TEST_F(Window, ADetachedWindowTellsItsGoneBridgeNothing)
{
    // The bridge went first (its multi-viewer closed); the window, deleted later, still sees its close and the
    // activation change its hiding brings.
    window->detachViewer();
    // The event is sent by hand, so the check doesn't depend on how the X server hands out focus.
    // sendEvent delivers it at once, which is why a local object will do.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(window.get(), &activation);
    window->close();
    EXPECT_EQ(events.take(), "");
}

TEST_F(Window, FullScreenHidesTheToolbar)
{
    window->toggleFullScreen();
    EXPECT_TRUE(window->isFullScreen());
    // isHidden reads the toolbar's own hidden state, whatever the state of the window around it.
    EXPECT_TRUE(window->toolbarController()->toolbar()->isHidden());
    window->toggleFullScreen();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(window->toolbarController()->toolbar()->isHidden());
}

// Covers the sheet from its first showing to its second: starting values, the alignment of the two
// columns, changes that take effect at once, and the values kept after closing.
TEST_F(Window, OptionsSheetTextsColumnsEffectAndReuse)
{
    NSmartPtr<NMutableDictionary> p = NMutableDictionary::dictionary();
    p->setObject(NNumber::numberWithDouble(2.0), NSTR("multiViewerSlideshowPeriod"));
    p->setBool(true, NSTR("multiViewerShowServerInfo"));
    p->setBool(true, NSTR("multiViewerShowUserIcon"));
    window->showOptionsSheet(p);
    ZVMVOptionsSheetController* o = window->optionsSheetController();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->windowTitle().toStdString(), "Options");
    EXPECT_EQ(o->periodHint()->text().toStdString(), "2.0 sec");
    EXPECT_TRUE(o->showServerInfo()->isChecked());
    EXPECT_TRUE(o->showUserIcon()->isChecked());
    // The dictionary has no title type and no mouse setting, so this line and the next check the
    // values the sheet falls back to.
    EXPECT_EQ(o->titleSelector()->currentText().toStdString(), "Name");
    EXPECT_FALSE(o->moveMouse()->isChecked());

    int labelsWidth = 0;
    for (QLabel* label : o->labels())
        labelsWidth = std::max(labelsWidth, label->width());
    // The labels end on a common right edge and the controls begin 4 beyond it. If the widest
    // label is 120, the labels end at 140 and every control starts at 144.
    for (QLabel* label : o->labels())
        EXPECT_EQ(label->geometry().right() + 1, labelsWidth + 20);
    for (QWidget* control : std::initializer_list<QWidget*> {
             o->periodSlider(), o->showServerInfo(), o->titleSelector(), o->showUserIcon(), o->moveMouse() })
        EXPECT_EQ(control->x(), labelsWidth + 24);
    EXPECT_EQ(o->closeButton()->geometry().right() + 1, o->width() - 12);

    // One slider step is half a second, so value 6 reads "3.0 sec" and is reported as 3.0.
    o->periodSlider()->setValue(6);
    EXPECT_EQ(o->periodHint()->text().toStdString(), "3.0 sec");
    o->showServerInfo()->click();
    // Hiding the server info disables the settings that depend on it but doesn't clear them: the
    // user icon box stays checked, and no "usericon" event is sent.
    EXPECT_FALSE(o->titleSelector()->isEnabled());
    EXPECT_FALSE(o->showUserIcon()->isEnabled());
    EXPECT_TRUE(o->showUserIcon()->isChecked());
    o->moveMouse()->click();
    EXPECT_EQ(events.take(), "period 3.000000; info 0; movemouse 1");

    QTest::keyClick(o, Qt::Key_Escape);
    EXPECT_FALSE(o->isVisible());
    // Every change was reported when it was made, so closing the sheet has nothing more to send.
    EXPECT_EQ(events.take(), "");
    // Shown again: the user's last values, not the new properties.
    window->showOptionsSheet(NMutableDictionary::dictionary());
    // The same object is shown again, so the pointer taken earlier is still good, and the empty
    // dictionary doesn't reset the sheet.
    EXPECT_EQ(window->optionsSheetController(), o);
    EXPECT_EQ(o->periodHint()->text().toStdString(), "3.0 sec");
    EXPECT_FALSE(o->showServerInfo()->isChecked());
    o->closeButton()->click();
    EXPECT_EQ(events.take(), "");
}

// ---- the bridge over a real controller

class RecordingView final : public QWidget, public ZVMVRendererViewProtocol {
public:
    // Static because the views are made by a factory while the controller starts, where a test
    // can't reach them. Bridge points it at its own list and sets it back to null at the end; a
    // view that outlives that writes nothing.
    static inline std::vector<std::string>* log = nullptr;
    // The index the bridge is told is selected; -1 stands for no selection. Tests set it directly
    // on the view.
    int32_t selected = -1;
    void cleanup() override { say("cleanup"); }
    // Methods with empty bodies keep their calls out of the log, so the expected lists hold just
    // the calls the tests are about.
    void restartDrawing() override { }
    void stopDrawing() override { }
    void setErrorString(NString*) override { }
    void setGridItemWidth(double w) override { say("width " + std::to_string(w)); }
    void setItemsCount(int32_t count) override { say("items " + std::to_string(count)); }
    void setServerInfoVisible(bool v) override { say("info " + std::to_string(v)); }
    void setUserIconVisible(bool) override { }
    void setTitle(NString*, int32_t) override { }
    void setSubtitle(NString*, int32_t) override { }
    void setUserIcon(NBitmap*, int32_t) override { }
    void setSpinnerVisibility(bool, int32_t) override { }
    void setIconVisibility(bool, int32_t) override { }
    void startFBReloadForItem(int32_t) override { }
    void slideshowPrevPage() override { say("prev"); }
    void slideshowSetPeriod(double s) override { say("period " + std::to_string(s)); }
    void slideshowNextPage() override { say("next"); }
    int32_t indexOfSelectedItem() override { return selected; }
    void removeSelectedItem() override { say("remove"); }
    void zoomSelectedItem() override { }
    MZVPRenderer* rendererForItem(int32_t) override { return nullptr; }

private:
    void say(const std::string& line)
    {
        if (log)
            log->push_back(line);
    }
};

class Bridge : public Window {
protected:
    // Window::SetUp is deliberately not called, so the inherited window stays null: the controller
    // under test builds a window of its own.
    void SetUp() override
    {
        RecordingView::log = &viewCalls;
        ZVMVCocoaViewer::registerClass();
        // Set before each test, since the slide-show test stores another period under this key and
        // expects 4.0 at its start.
        NAppSettings::setDouble(NAppSettings::shared(), NSTR("multiViewerSlideshowPeriod"), 4.0);
    }
    void TearDown() override
    {
        // After a start that failed there is nothing to close, so the controller is simply
        // released.
        if (controller && controller->isStarted())
            controller->wantToClose();
        controller = nullptr;
        // The factories hold pointers to a list that was local to the test and is gone by now, so
        // they must not stay registered.
        ZVMVCocoaViewer::setViewFactories({});
        RecordingView::log = nullptr;
        // Several rounds, because handling one event can queue another. The log pointer is already
        // null here, so late calls from a view are dropped.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Makes a factory that notes its name, reports an error to the bridge and returns no view,
    // which is how a view that can't start looks to the bridge.
    static ZVMVCocoaViewer::NamedFactory failing(std::vector<std::string>* tried, const char* name)
    {
        return { name, [tried, name](QWidget*, NDictionary*, ZVMVViewBridge* bridge) {
                    tried->push_back(name);
                    bridge->setViewInitError(NSTR("Required OpenGL PF not found"));
                    return std::unique_ptr<QWidget>();
                } };
    }
    // Makes a factory that succeeds with a RecordingView. The shared list shows which factories
    // were tried and in which order.
    static ZVMVCocoaViewer::NamedFactory recording(std::vector<std::string>* tried)
    {
        return { "recording", [tried](QWidget* parent, NDictionary*, ZVMVViewBridge*) {
                    tried->push_back("recording");
                    auto view = std::make_unique<RecordingView>();
                    view->setParent(parent);
                    return std::unique_ptr<QWidget>(std::move(view));
                } };
    }
    // Starts a real controller with an empty list and returns the viewer it brought up, or null if
    // the start failed. The fixture keeps the controller either way, so a test can examine it and
    // TearDown can end it.
    ZVMVCocoaViewer* start()
    {
        controller = nMake<ZVMVController>(NMutableArray::array().get());
        return controller->start() ? ZVMVCocoaViewer::lastActivated() : nullptr;
    }

    NSmartPtr<ZVMVController> controller;
    std::vector<std::string> viewCalls;
};

// Factories are tried in the order given until one returns a view. If none does, the start as a
// whole fails and the controller doesn't count as started.
TEST_F(Bridge, FallsBackThroughTheViewsAndGivesUpWhenNoneStarts)
{
    std::vector<std::string> tried;
    ZVMVCocoaViewer::setViewFactories({ failing(&tried, "metal"), recording(&tried) });
    ZVMVCocoaViewer* viewer = start();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(tried, (std::vector<std::string> { "metal", "recording" }));
    EXPECT_EQ(viewer->viewName(), "recording");
    EXPECT_TRUE(viewer->windowController()->isVisible());
    EXPECT_EQ(viewer->windowController()->centralWidget(), viewer->viewWidget());
    // The first controller is closed and released before the factories are replaced, so the second
    // start begins without it.
    controller->wantToClose();
    controller = nullptr;

    tried.clear();
    ZVMVCocoaViewer::setViewFactories({ failing(&tried, "metal"), failing(&tried, "opengl") });
    EXPECT_EQ(start(), nullptr);
    EXPECT_EQ(tried, (std::vector<std::string> { "metal", "opengl" }));
    EXPECT_FALSE(controller->isStarted());
}

// The bridge drives the view's slide show through its period: a positive value runs it and 0 stops
// it.
TEST_F(Bridge, SlideshowFollowsPagesPlayNextAndPeriod)
{
    std::vector<std::string> tried;
    ZVMVCocoaViewer::setViewFactories({ recording(&tried) });
    ZVMVCocoaViewer* viewer = start();
    ASSERT_NE(viewer, nullptr);
    auto* slideshow = viewer->windowController()->toolbarController()->control(Toolbar::kSlideshowControl);
    // With a single page there is nothing to turn to, so the play button is off; three pages
    // enable it.
    viewer->pageCountChanged(1);
    EXPECT_FALSE(slideshow->segment(1)->isEnabled());
    viewer->pageCountChanged(3);
    EXPECT_TRUE(slideshow->segment(1)->isEnabled());
    // Starting the viewer and reporting pages may already have logged calls, which are dropped so
    // that the list below holds the clicks alone.
    viewCalls.clear();

    slideshow->clickSegment(1);
    EXPECT_TRUE(viewer->isSlideshowPlaying());
    // Choosing the next page by hand ends the show. The list below fixes the order: first the
    // period goes to 0, then the page turns.
    slideshow->clickSegment(2);
    EXPECT_FALSE(viewer->isSlideshowPlaying());
    slideshow->clickSegment(1);
    EXPECT_EQ(
        viewCalls, (std::vector<std::string> { "period 4.000000", "period 0.000000", "next", "period 4.000000" }));
    viewCalls.clear();

    // The period changes at once while playing, and is only stored while stopped.
    viewer->slideshowPeriodChanged(6);
    EXPECT_EQ(viewCalls, (std::vector<std::string> { "period 6.000000" }));
    // Falling back to one page stops a running show and gives the button its start text again,
    // without a click from the user.
    viewer->pageCountChanged(1);
    EXPECT_FALSE(viewer->isSlideshowPlaying());
    EXPECT_EQ(slideshow->segment(1)->toolTip().toStdString(), "Start slideshow");
    viewCalls.clear();
    viewer->slideshowPeriodChanged(8);
    // While stopped, the new period must not reach the view, where a positive value would start
    // the show. It goes to the settings instead.
    EXPECT_EQ(viewCalls, (std::vector<std::string> {}));
    EXPECT_DOUBLE_EQ(NAppSettings::doubleForKey(NAppSettings::shared(), NSTR("multiViewerSlideshowPeriod")), 8);
}

// Reports about an item reach the connect control when that item is the selected one. The second
// half checks that toolbar events go to the view, the settings or both.
TEST_F(Bridge, ActionsOfOtherItemsLeaveTheConnectControlAndOptionsAreStored)
{
    std::vector<std::string> tried;
    ZVMVCocoaViewer::setViewFactories({ recording(&tried) });
    ZVMVCocoaViewer* viewer = start();
    ASSERT_NE(viewer, nullptr);
    // The cast holds because the one factory registered here makes nothing but RecordingViews.
    auto* view = static_cast<RecordingView*>(viewer->viewWidget());
    auto* connect = viewer->windowController()->toolbarController()->control(Toolbar::kConnectControl);
    view->selected = 1;
    // Item 1 is selected and this report is about item 0, so all three flags are ignored.
    viewer->setItemActions(true, true, true, 0);
    EXPECT_FALSE(connect->segment(0)->isEnabled());
    viewer->setItemActions(true, false, false, 1);
    EXPECT_TRUE(connect->segment(0)->isEnabled());
    EXPECT_FALSE(connect->segment(1)->isEnabled());
    // The index -1 names no single item and is applied although item 1 is selected, switching the
    // control off.
    viewer->setItemActions(false, false, false, -1);
    EXPECT_FALSE(connect->segment(0)->isEnabled());

    viewCalls.clear();
    viewer->toolbarAction(6);
    viewer->itemWidthChanged(0.75);
    viewer->showServerInfoChanged(false);
    // Three actions, three calls to the view in the same order: code 6 removes the selected item,
    // and the width and the server info are passed on as they came.
    EXPECT_EQ(viewCalls, (std::vector<std::string> { "remove", "width 0.750000", "info 0" }));
    EXPECT_DOUBLE_EQ(NAppSettings::doubleForKey(NAppSettings::shared(), NSTR("multiViewerGridItemWidth")), 0.75);
    EXPECT_FALSE(NAppSettings::boolForKey(NAppSettings::shared(), NSTR("multiViewerShowServerInfo")));
    viewer->qualityChanged(0);
    EXPECT_EQ(NAppSettings::intForKey(NAppSettings::shared(), NSTR("multiViewerImageQuality")), 0);

    // Code 7 shows the controller's options.
    viewer->toolbarAction(7);
    ASSERT_NE(viewer->windowController()->optionsSheetController(), nullptr);
    // The box is unchecked because the server info was switched off above, so the sheet opens with
    // the current setting.
    EXPECT_FALSE(viewer->windowController()->optionsSheetController()->showServerInfo()->isChecked());

    // The close button ends the multi-viewer.
    viewer->windowController()->close();
    // The fixture still holds the controller, so its state can be read after its window has
    // closed.
    EXPECT_TRUE(controller->isDying());
}

} // namespace
