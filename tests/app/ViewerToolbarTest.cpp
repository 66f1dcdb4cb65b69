// The session window's toolbar on Qt's offscreen platform: models taken, updated in place or rebuilt; segments,
// selectors, sliders and the recording item built from the model and sending the model's actions; menus and menu
// forms with check marks, disabled entries and submenus.
#include <gtest/gtest.h>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "app/sessionwindow/window/ZVViewerToolbarController.h"
// clang-format off
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QSlider>
#include <string>
#include <utility>
#include <vector>
// clang-format on

namespace {

// Turns JSON text into the dictionary that setModel takes. EXPECT_NE reports text that doesn't
// parse to a dictionary, together with the text itself, but doesn't stop the test, so a null
// pointer would still be returned.
NSmartPtr<NDictionary> model(const std::string& json)
{
    NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithUTF8String(json.c_str()));
    NSmartPtr<NDictionary> dictionary(queryInterfaceAs<NDictionary>(parsed.get()));
    EXPECT_NE(dictionary, nullptr) << json;
    return dictionary;
}

// Builds one button entry as JSON. The title repeats the action, which is why a test can expect
// the tooltip "observeMode". The param is inserted unquoted and must be valid JSON already, such
// as {"window":1}, and nothing is escaped.
std::string button(const char* action, bool active, bool disabled, const char* param = nullptr)
{
    std::string text = std::string("{\"action\":\"") + action + "\",\"title\":\"" + action
        + "\",\"isActive\":" + (active ? "true" : "false") + ",\"isDisabled\":" + (disabled ? "true" : "false");
    if (param != nullptr)
        text += std::string(",\"param\":") + param;
    return text + "}";
}

// Builds a menu form entry. Without children the key is left out altogether, while "[]" gives a
// form that has an empty list of children.
std::string form(const char* title, const char* children = nullptr)
{
    std::string text = std::string("{\"type\":\"menuitem\",\"title\":\"") + title + "\"";
    if (children != nullptr)
        text += std::string(",\"children\":") + children;
    return text + "}";
}

// Zoom and control/observe groups, a space, the "Other" selector, the quality slider and the recording item.
std::string sessionModel(bool observe, bool allDisabled = false, const char* between = "{\"type\":\"space\"}")
{
    // The tests address the items by position: 0 zoom, 1 control and observe, 2 whatever is passed
    // as between, 3 the selector, 4 the slider, 5 the recording item. The between text must be
    // exactly one JSON object without commas around it, or the later positions shift.
    return std::string("{\"isDisabled\":") + (allDisabled ? "true" : "false") + ",\"items\":["
        + "{\"type\":\"zoomButtons\",\"menuForm\":" + form("Zoom") + ",\"items\":[" + button("zoomActual", false, true)
        + "," + button("zoomFit", false, false, "{\"window\":1}") + "]},"
        + "{\"type\":\"controlObserveButtons\",\"menuForm\":" + form("Mode") + ",\"items\":["
        + button("controlMode", !observe, false) + "," + button("observeMode", observe, false) + "]}," + between
        + ",{\"type\":\"otherSelector\",\"title\":\"Other\",\"menuForm\":" + form("Other", "[]")
        + ",\"children\":[{\"type\":\"menuitem\",\"title\":\"Sync\",\"isActive\":true,\"action\":\"sync\"},"
          "{\"type\":\"separator\"},{\"type\":\"bogus\"},"
          "{\"type\":\"menuitem\",\"title\":\"Lock\",\"isDisabled\":true,\"action\":\"lock\"},"
          "{\"type\":\"submenu\",\"title\":\"Keys\",\"children\":[]}]},"
        + "{\"type\":\"qualitySlider\",\"valueMin\":0,\"valueMax\":2,\"valueSelected\":0,\"menuForm\":"
        + form("Quality")
        + ",\"values\":[{\"action\":\"q\",\"param\":0},{\"action\":\"q\",\"param\":1},"
          "{\"action\":\"q\",\"param\":2}]},"
        + "{\"type\":\"recLabel\",\"menuForm\":" + form("Stop recording") + "}]}";
}

// Gives each test its own controller and records what it sends as pairs of action and parameter
// text. The tests drive the real Qt widgets and compare the recorded pairs.
class ViewerToolbarTest : public ::testing::Test {
protected:
    // Widgets need a QApplication, and a process can have just one, so it is made once and left
    // alive until the process ends. QApplication keeps referring to argc and argv, which is why
    // they are static.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ViewerToolbarTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }

    // The slider test also calls this by hand to get a fresh controller. It replaces the
    // controller but leaves the recorded pairs in place.
    void SetUp() override
    {
        // A missing parameter is recorded as the text "null" and any other as its JSON text, so
        // the expected values can be written as plain strings.
        controller = std::make_unique<ZVViewerToolbarController>([this](const NString* action, NObject* param) {
            sent.emplace_back(action->stdString(),
                param != nullptr ? NJSON::stringFromObject(param)->stdString() : std::string("null"));
        });
        // The lambda reads the member when it is asked, so a test can change the theme by
        // assigning to dark before it sets a model.
        controller->setDarkThemeQuery([this] { return dark; });
    }

    // Goes through at, so a wrong position throws an exception instead of reading past the end.
    const ZVViewerToolbarController::Item& item(size_t index) const { return *controller->items().at(index); }
    QAbstractButton* segment(size_t index, size_t number) const
    {
        return ZVViewerToolbarController::segments(item(index)).at(number);
    }

    std::unique_ptr<ZVViewerToolbarController> controller;
    std::vector<std::pair<std::string, std::string>> sent;
    bool dark = false;
};

TEST_F(ViewerToolbarTest, FirstModelBuildsOneItemPerEntryWithSystemSpaces)
{
    // There is a toolbar even before the first model. Its pointer is kept to show that the first
    // model replaces it.
    QToolBar* empty = controller->toolbar();
    EXPECT_EQ(empty->objectName(), QStringLiteral("ZVToolbar"));
    EXPECT_EQ(empty->toolButtonStyle(), Qt::ToolButtonIconOnly);
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    EXPECT_NE(controller->toolbar(), empty);
    // An identifier is the item's position in the model, except that a space gets a system name.
    // The space still uses up position 2, so the next item is "3" and not "2".
    const std::vector<QString> expected = { "0", "1", "NSToolbarSpaceItem", "3", "4", "5" };
    EXPECT_EQ(controller->itemIdentifiers(), expected);
    ASSERT_EQ(controller->items().size(), 6u);
    EXPECT_EQ(controller->toolbar()->actions().size(), 6);
    // Six items but five views, because the space gets no view.
    EXPECT_EQ(controller->builtViewCount(), 5u);
    EXPECT_EQ(segment(0, 0)->property("zvImage").toString(), QStringLiteral("VTZoomActualTemplate"));
    EXPECT_EQ(segment(1, 1)->toolTip(), QStringLiteral("observeMode"));
    // With observe false the model marks controlMode as active, so the first segment is checked
    // and the second isn't.
    EXPECT_TRUE(segment(1, 0)->isChecked());
    EXPECT_FALSE(segment(1, 1)->isChecked());
    EXPECT_EQ(ZVViewerToolbarController::selectorButton(item(3))->property("zvImage").toString(),
        QStringLiteral("VTOtherTemplate"));
    EXPECT_EQ(ZVViewerToolbarController::selectorButton(item(3))->toolTip(), QStringLiteral("Other"));
}

TEST_F(ViewerToolbarTest, EqualModelChangesNothingAndKeepsTheShownModel)
{
    // Holds on to the first dictionary so that its address can be compared later. The second one
    // is parsed anew, so the controller has to find the two equal by content, and it must go on
    // holding the first.
    NSmartPtr<NDictionary> first = model(sessionModel(false));
    ASSERT_TRUE(controller->setModel(first));
    QToolBar* toolbar = controller->toolbar();
    const uint64_t built = controller->builtViewCount();
    QAction* form = item(0).menuForm;
    EXPECT_FALSE(controller->setModel(model(sessionModel(false))));
    EXPECT_EQ(controller->model(), first.get());
    EXPECT_EQ(controller->toolbar(), toolbar);
    EXPECT_EQ(controller->builtViewCount(), built);
    // Not even the menu forms were made again.
    EXPECT_EQ(item(0).menuForm, form);
}

TEST_F(ViewerToolbarTest, ChangedStateUpdatesControlsInPlace)
{
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    QToolBar* toolbar = controller->toolbar();
    const uint64_t built = controller->builtViewCount();
    // The button's address is taken before the update, to prove that the same widget changes its
    // state and isn't replaced by a new one.
    QAbstractButton* observe = segment(1, 1);
    ASSERT_TRUE(controller->setModel(model(sessionModel(true))));
    EXPECT_EQ(controller->toolbar(), toolbar);
    EXPECT_EQ(controller->builtViewCount(), built);
    EXPECT_EQ(segment(1, 1), observe);
    EXPECT_TRUE(observe->isChecked());
    EXPECT_FALSE(segment(1, 0)->isChecked());
    // The change of mode must leave the zoom group as it was: zoomActual is disabled by its own
    // entry and zoomFit is not.
    EXPECT_FALSE(segment(0, 0)->isEnabled());
    EXPECT_TRUE(segment(0, 1)->isEnabled());
}

TEST_F(ViewerToolbarTest, ChangedItemListBuildsANewToolbar)
{
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    QToolBar* toolbar = controller->toolbar();
    // A space becomes a button group at the same index.
    const std::string group = "{\"type\":\"chatButton\",\"menuForm\":" + form("Chat") + ",\"items\":["
        + button("chat", false, false) + "]}";
    // The number of items stays at six and only the type at position 2 differs. That alone must
    // lead to a new toolbar, since a space has no view that could be updated.
    ASSERT_TRUE(controller->setModel(model(sessionModel(false, false, group.c_str()))));
    EXPECT_NE(controller->toolbar(), toolbar);
    // The same position now goes by its number, where the space had the system name.
    EXPECT_EQ(controller->itemIdentifiers().at(2), QStringLiteral("2"));
    EXPECT_EQ(segment(2, 0)->property("zvImage").toString(), QStringLiteral("VTChatTemplate"));
}

TEST_F(ViewerToolbarTest, ModelWideDisabledDisablesEveryControlButKeepsMenuForms)
{
    // Disabling takes two paths through the controller: building the controls disabled, and
    // updating controls that were built enabled. Both must end in the same state.
    for (bool rebuilt : { true, false }) {
        SCOPED_TRACE(rebuilt ? "built disabled" : "updated to disabled");
        // No action handler is needed, as nothing is clicked in this test.
        controller = std::make_unique<ZVViewerToolbarController>(nullptr);
        controller->setDarkThemeQuery([] { return false; });
        if (!rebuilt) {
            ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
        }
        ASSERT_TRUE(controller->setModel(model(sessionModel(false, true))));
        // The enabled zoom-to-fit segment too.
        EXPECT_FALSE(segment(0, 1)->isEnabled());
        EXPECT_FALSE(segment(1, 0)->isEnabled());
        EXPECT_FALSE(ZVViewerToolbarController::selectorButton(item(3))->isEnabled());
        EXPECT_FALSE(ZVViewerToolbarController::slider(item(4))->isEnabled());
        EXPECT_FALSE(ZVViewerToolbarController::stopButton(item(5))->isEnabled());
        // Position 2 is left out because it is the space, whose entry has no menu form.
        for (size_t i : { 0, 1, 3, 4, 5 }) {
            EXPECT_FALSE(item(i).action->isEnabled()) << i;
            EXPECT_NE(item(i).menuForm, nullptr) << i;
        }
        // When the flag for the whole model goes away, each control returns to the state in its
        // own entry: zoomFit is enabled again, while zoomActual stays disabled because its entry
        // says so.
        ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
        EXPECT_TRUE(segment(0, 1)->isEnabled());
        EXPECT_FALSE(segment(0, 0)->isEnabled());
    }
}

// The model decides which segment is checked, not the click. Qt toggles a checkable button when it
// is clicked, so the controller has to put the old state back and send the action. A later model
// then brings the new state, if there is one.
TEST_F(ViewerToolbarTest, SegmentClickIsUndoneAndSendsTheEntry)
{
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    // The selected control segment stays selected; the unselected fit segment stays unselected.
    segment(1, 0)->click();
    segment(0, 1)->click();
    EXPECT_TRUE(segment(1, 0)->isChecked());
    EXPECT_FALSE(segment(0, 1)->isChecked());
    // The control entry has no param and gives "null". The fit entry's param comes back as the
    // same JSON it was built from.
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "controlMode", "null" }, { "zoomFit", "{\"window\":1}" } };
    EXPECT_EQ(sent, expected);
    // A disabled segment cannot be clicked.
    segment(0, 0)->click();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ViewerToolbarTest, SliderHasATickPerValueAndSendsTheEntryAtItsPosition)
{
    // The light theme comes last, so the controller used below the loop is the light one.
    for (bool isDark : { true, false }) {
        // The icons are chosen when the item is built.
        dark = isDark;
        // Makes a new controller for each theme. An equal model given to the old one would change
        // nothing and keep the icons of the first theme.
        SetUp();
        ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
        const auto& slider = item(4);
        QSlider* control = ZVViewerToolbarController::slider(slider);
        ASSERT_NE(control, nullptr);
        // The range from 0 to 2 gives three positions, one for each entry in the list of values.
        EXPECT_EQ(control->maximum() - control->minimum() + 1, 3);
        EXPECT_EQ(control->tickPosition(), QSlider::TicksAbove);
        // The icon left of the slider is the first child widget of the view, so it comes first in
        // the list.
        QWidget* left = slider.view->findChildren<QWidget*>().front();
        EXPECT_EQ(left->property("zvImage").toString(), QString::fromUtf8(isDark ? "VTQMin" : "VTQMinLight"));
        EXPECT_EQ(slider.view->layout()->spacing(), 8);
    }
    // Clears the pairs by hand, because SetUp doesn't do it.
    sent.clear();
    QSlider* control = ZVViewerToolbarController::slider(item(4));
    // Moves the slider by a single step, as a key press would. It goes from 0 to 1, so the entry
    // at index 1 is sent, which is action "q" with param 1.
    control->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const std::vector<std::pair<std::string, std::string>> expected = { { "q", "1" } };
    EXPECT_EQ(sent, expected);
    // A model that moves the slider sends nothing.
    std::string moved = sessionModel(false);
    // The 17 is the length of the text being replaced, quotes and colon included. The model has
    // one slider, so the first match is the right one. If the text were missing, replace would
    // throw.
    moved.replace(moved.find("\"valueSelected\":0"), 17, "\"valueSelected\":2");
    ASSERT_TRUE(controller->setModel(model(moved)));
    EXPECT_EQ(control->value(), 2);
    // Still the single pair from the step above. Sending an action for a value that came from the
    // model would report the model's own change back as if the user had made it.
    EXPECT_EQ(sent, expected);
}

TEST_F(ViewerToolbarTest, OtherSlidersUseTheirIconsAndNarrowSpacing)
{
    // The second slider covers the odd case: both ends of its range are 0, its list of values is
    // empty and it has no selected value. It must still be built with its icons.
    const std::string json = "{\"items\":[{\"type\":\"bppSlider\",\"valueMin\":0,\"valueMax\":1,\"valueSelected\":1,"
                             "\"values\":[{\"action\":\"b\"},{\"action\":\"b\"}],\"menuForm\":"
        + form("Colours") + "},{\"type\":\"ssQualitySlider\",\"valueMin\":0,\"valueMax\":0,\"values\":[],\"menuForm\":"
        + form("Quality") + "}]}";
    ASSERT_TRUE(controller->setModel(model(json)));
    const char* expected[][2] = { { "VTBPPLow", "VTBPPHigh" }, { "VTSSQualityLow", "VTSSQualityHigh" } };
    // The first and last child widgets are the icons at the two ends, with the slider between
    // them.
    for (size_t i = 0; i < 2; ++i) {
        QList<QWidget*> parts = item(i).view->findChildren<QWidget*>();
        EXPECT_EQ(parts.front()->property("zvImage").toString(), expected[i][0]);
        EXPECT_EQ(parts.back()->property("zvImage").toString(), expected[i][1]);
        EXPECT_EQ(item(i).view->layout()->spacing(), 2);
    }
}

TEST_F(ViewerToolbarTest, SelectorMenuFollowsTheModelEntries)
{
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    QAbstractButton* selector = ZVViewerToolbarController::selectorButton(item(3));
    // Opening the menu must not block, because the test goes on with the open menu in the same
    // thread.
    selector->click();
    // Only the menu opens.
    EXPECT_TRUE(sent.empty());
    // The menu is found by its object name, which ends in the item's position, here 3.
    QMenu* menu = selector->findChild<QMenu*>(QStringLiteral("selectorMenu-3"));
    ASSERT_NE(menu, nullptr);
    QList<QAction*> actions = menu->actions();
    // The unknown entry is left out.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());
    ASSERT_NE(actions[3]->menu(), nullptr);
    // A submenu with an empty list of children still gets its menu, so it stays a submenu instead
    // of turning into a plain entry.
    EXPECT_TRUE(actions[3]->menu()->actions().isEmpty());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Keys"));
    actions[0]->trigger();
    // Qt ignores a trigger on a disabled action, so "lock" must be missing from the recorded pairs
    // and "sync" is the single one.
    actions[2]->trigger();
    const std::vector<std::pair<std::string, std::string>> expected = { { "sync", "null" } };
    EXPECT_EQ(sent, expected);
    // The menu is still open from the click and is closed before the fixture goes away.
    menu->close();
}

TEST_F(ViewerToolbarTest, MenuFormsSendTheirActionOrOpenTheirChildren)
{
    // Three items: a known button, a flexible space, and a type the controller doesn't know but
    // which has a menu form with a child.
    const std::string json = "{\"items\":[{\"type\":\"screenshotButton\",\"items\":["
        + button("screenshot", false, false)
        + "],\"menuForm\":{\"type\":\"menuitem\",\"title\":\"Screenshot\",\"action\":\"screenshot\",\"param\":[1,2]}},"
          "{\"type\":\"flex\"},{\"type\":\"mystery\",\"menuForm\":"
        + form("Odd", "[{\"type\":\"menuitem\",\"title\":\"A\",\"action\":\"a\",\"isActive\":true}]") + "}]}";
    ASSERT_TRUE(controller->setModel(model(json)));
    // The unknown type still gets an item, with a view of zero size. It takes no room in the
    // toolbar, yet its menu form can be reached through the overflow menu.
    EXPECT_EQ(item(2).view->size(), QSize(0, 0));
    // With a null parent no other object would delete the menu, so the test owns it.
    std::unique_ptr<QMenu> overflow(controller->overflowMenu(true, nullptr));
    QList<QAction*> forms = overflow->actions();
    // Three items give two entries, because the flexible space has no menu form.
    ASSERT_EQ(forms.size(), 2);
    EXPECT_EQ(forms[0]->text(), QStringLiteral("Screenshot"));
    // A form without children has no submenu and sends its own action. The next form opens its
    // children, and the child sends the action instead.
    EXPECT_EQ(forms[0]->menu(), nullptr);
    forms[0]->trigger();
    ASSERT_NE(forms[1]->menu(), nullptr);
    EXPECT_TRUE(forms[1]->menu()->actions().at(0)->isChecked());
    forms[1]->menu()->actions().at(0)->trigger();
    const std::vector<std::pair<std::string, std::string>> expected = { { "screenshot", "[1,2]" }, { "a", "null" } };
    EXPECT_EQ(sent, expected);
}

TEST_F(ViewerToolbarTest, SegmentImagesByAction)
{
    // Showing and hiding the connection info share one image. The last case is an action without
    // an image, for which the name must be empty.
    const std::pair<const char*, const char*> cases[]
        = { { "connectionInfoShow", "VTConnectionInfoTemplate" }, { "connectionInfoHide", "VTConnectionInfoTemplate" },
              { "cadSequenceSend", "VTSendCADTemplate" }, { "clipboardAutosyncToggle", "VTClipboardAutosyncTemplate" },
              { "screenUnlock", "VTUnlockTemplate" }, { "noSuchAction", "" } };
    for (const auto& [action, name] : cases) {
        NSmartPtr<NString> text = NString::stringWithUTF8String(action);
        EXPECT_EQ(ZVViewerToolbarController::imageNameForAction(text), QString::fromUtf8(name)) << action;
        // A known name must also lead to an image that loads, so a missing resource fails here.
        // The empty name has none to load.
        if (*name != 0) {
            EXPECT_FALSE(ZVViewerToolbarController::image(QString::fromUtf8(name)).isNull()) << name;
        }
    }
}

TEST_F(ViewerToolbarTest, RecordingItemTakesTheTextAndSendsStop)
{
    // There is no recording item yet. The call must do no harm, and its text must not be kept for
    // later: the label is still empty after the model is set.
    controller->updateRecControl(QStringLiteral("ignored"));
    ASSERT_TRUE(controller->setModel(model(sessionModel(false))));
    ASSERT_NE(controller->recControlLabel(), nullptr);
    EXPECT_TRUE(controller->recControlLabel()->text().isEmpty());
    controller->updateRecControl(QStringLiteral("REC 00:07"));
    EXPECT_EQ(controller->recControlLabel()->text(), QStringLiteral("REC 00:07"));
    ZVViewerToolbarController::stopButton(item(5))->click();
    // The model's recording entry names no action, so "recordingStop" comes from the controller
    // itself.
    const std::vector<std::pair<std::string, std::string>> expected = { { "recordingStop", "null" } };
    EXPECT_EQ(sent, expected);
}

TEST_F(ViewerToolbarTest, OnlySpacesBuildNoViews)
{
    ASSERT_TRUE(controller->setModel(model("{\"items\":[{\"type\":\"space\"},{\"type\":\"flex\"}]}")));
    EXPECT_EQ(controller->builtViewCount(), 0u);
    EXPECT_EQ(controller->items().size(), 2u);
    // The comparison of models must work for a toolbar without views too: an equal model changes
    // nothing.
    EXPECT_FALSE(controller->setModel(model("{\"items\":[{\"type\":\"space\"},{\"type\":\"flex\"}]}")));
}

} // namespace
