// The server settings sheet and its views on Qt's headless platform: error signs and the stack view's layout,
// validation enabling Save, the keys, focusing an item, the stored-entry selectors and the typed values landing in
// the computer's settings.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/preferences/serversettings/ZVServerSettingsController.h"
#include "app/preferences/serversettings/window/ZVErrorIndicationViews.h"
#include "app/preferences/serversettings/window/ZVServerSettingsSheet.h"
#include "settings/RFBServerSettings.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

class FakeServices final : public ZVServerSettingsServices {
public:
    std::vector<ZVStoredEntry> lists[3];
    std::vector<ZVServerSettingsCategory> list;
    std::vector<std::string> calls;

    std::vector<ZVStoredEntry> storedEntries(ZVStoredEntryKind kind) override { return lists[int(kind)]; }
    std::vector<ZVServerSettingsCategory> categories() override { return list; }
    std::vector<ZVServerSettingsCategory> addCategories(const std::vector<NSmartPtr<NString>>& names) override
    {
        calls.push_back("addCategories " + std::to_string(names.size()));
        return {};
    }
    void showStoredEntries(ZVStoredEntryKind kind) override { calls.push_back("show " + std::to_string(int(kind))); }
};

std::string text(const NObject* value)
{
    auto string = queryInterfaceAs<NString>(value);
    return string ? string->stdString() : std::string("<none>");
}

class ServerSettingsSheetWindowTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zevolan-test";
        static char* argv[] = { name, nullptr };
        s_application = std::make_unique<QApplication>(argc, argv);
        ASSERT_NE(CvMainLoopQt::attach(), nullptr);
    }
    static void TearDownTestSuite() { s_application.reset(); }

protected:
    void TearDown() override { m_sheet.reset(); }

    ZVServerSettingsSheet* open(const char* type, bool isNew = false)
    {
        m_computer = RFBServerSettings::createForConnectionType(
            NString::stringWithUTF8String(type), NSTR("pc"), isNew ? nullptr : NSTR("host"), nullptr);
        m_sheet = std::make_unique<ZVServerSettingsSheet>(m_computer, isNew, nullptr, &m_services, nullptr);
        m_sheet->show();
        QApplication::processEvents();
        return m_sheet.get();
    }
    // The control on the page shown now (a rebuilt page's old controls may still wait for deletion).
    template <class T> T* control(const char* name)
    {
        for (T* found : m_sheet->findChildren<T*>(name)) {
            if (found->isVisible())
                return found;
        }
        ADD_FAILURE() << "no " << name;
        return nullptr;
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void showSection(int row)
    {
        m_sheet->focusControlWithItemID(nullptr, nullptr);
        for (QTreeWidgetItemIterator it(m_sheet->sectionList()); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole).toInt() == row)
                m_sheet->sectionList()->setCurrentItem(*it);
        }
        settle();
    }

    FakeServices m_services;
    NSmartPtr<RFBServerSettings> m_computer;
    std::unique_ptr<ZVServerSettingsSheet> m_sheet;

private:
    static inline std::unique_ptr<QApplication> s_application;
};

} // namespace

TEST_F(ServerSettingsSheetWindowTest, ErrorSignKeepsItsPlaceAndFramesTheField)
{
    ZVTextFieldWithErrorSign wrapper;
    auto* field = new ZVTextFieldWithErrorIndication;
    QPixmap sign(16, 16);
    wrapper.setErrorSignImage(sign);
    wrapper.setTextField(field);
    EXPECT_EQ(wrapper.layout()->contentsMargins().right(), 16 + 8);
    wrapper.setIsErrorSignShown(true);
    EXPECT_TRUE(field->isErrorIndicatingShown());
    EXPECT_EQ(wrapper.layout()->contentsMargins().right(), 0);
    EXPECT_EQ(wrapper.layout()->count(), 2);
    wrapper.setIsErrorSignShown(false);
    EXPECT_FALSE(field->isErrorIndicatingShown());
    EXPECT_EQ(wrapper.tag(), -1);

    ZVImageView image;
    QPixmap light(4, 4), dark(8, 8);
    image.setLightImage(light);
    image.setDarkImage(dark);
    EXPECT_EQ(image.pixmap().width(), 8);
    image.setBackgroundStyle(ZVImageView::Emphasized);
    EXPECT_EQ(image.pixmap().width(), 4);
    image.setBackgroundStyle(ZVImageView::Raised);
    EXPECT_EQ(image.pixmap().width(), 8);
}

TEST_F(ServerSettingsSheetWindowTest, StackViewPlacesItsTwoGroups)
{
    const auto box = [](int width) {
        auto* view = new QWidget;
        view->setMinimumSize(width, 10);
        view->setMaximumHeight(10);
        return view;
    };
    ZVStackView stack;
    stack.resize(200, 20);
    stack.setEdgeInsets(QMargins(5, 0, 7, 0));
    QWidget* a = box(20);
    QWidget* b = box(30);
    QWidget* t = box(40);
    stack.addView(a, ZVStackView::Leading);
    stack.addView(b, ZVStackView::Leading);
    stack.addView(t, ZVStackView::Trailing);
    QWidget centre;
    stack.addView(&centre, ZVStackView::Center);
    EXPECT_EQ(stack.views().size(), 3u);
    stack.updateConstraints();
    EXPECT_EQ(a->geometry().left(), 5);
    EXPECT_EQ(b->geometry().left(), 5 + 20 + 8);
    EXPECT_EQ(t->geometry().right() + 1, 200 - 7);
    // Without flex the innermost views touch.
    EXPECT_EQ(b->geometry().right() + 1, t->geometry().left());

    stack.setShouldFlex(true);
    EXPECT_LE(b->geometry().right() + 1, t->geometry().left());
    stack.setCustomSpacing(3, a);
    EXPECT_EQ(b->geometry().left(), 5 + 20 + 3);
    stack.setViewHidden(a, true);
    EXPECT_EQ(b->geometry().left(), 5);

    ZVStackView trailing;
    trailing.resize(50, 20);
    trailing.setEdgeInsets(QMargins(4, 0, 0, 0));
    QWidget* wide = box(80);
    trailing.addView(wide, ZVStackView::Trailing);
    EXPECT_EQ(wide->geometry().left(), 4);

    ZVStackView column;
    column.setOrientation(Qt::Vertical);
    column.resize(120, 200);
    QWidget* row = box(30);
    column.addView(row, ZVStackView::Leading);
    EXPECT_EQ(row->width(), 120);
}

TEST_F(ServerSettingsSheetWindowTest, ValidationDisablesSaveUntilTheFieldsAreFilled)
{
    ZVServerSettingsSheet* sheet = open("connectionTypeRDP", true);
    auto* save = control<QPushButton>("save");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(sheet->isValid());
    auto* name = control<QLineEdit>("name");
    EXPECT_EQ(sheet->focusWidget(), name);
    auto* address = control<QLineEdit>("address");
    auto* sign = qobject_cast<ZVTextFieldWithErrorSign*>(address->parentWidget());
    ASSERT_NE(sign, nullptr);
    EXPECT_TRUE(sign->isErrorSignShown());
    // Return while invalid is swallowed.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClicks(address, "  10.0.0.2 ");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(sign->isErrorSignShown());
    EXPECT_EQ(text(m_computer->valueForKey(NSTR("address"))), "10.0.0.2");

    auto* port = control<QLineEdit>("rdp.port");
    QTest::keyClicks(port, "12abc");
    EXPECT_EQ(m_computer->intForKey(NSTR("rdp.port")), 12);
    port->clear();
    QTest::keyClick(port, Qt::Key_Backspace);
    emit port->textEdited(QString());
    EXPECT_EQ(m_computer->valueForKey(NSTR("rdp.port")), nullptr);

    // Return in the notes is a line break; Escape there only ends the editing.
    auto* notes = control<QPlainTextEdit>("notes");
    notes->setFocus();
    QTest::keyClicks(notes, "a");
    QTest::keyClick(notes, Qt::Key_Return);
    QTest::keyClicks(notes, "b");
    QTest::keyClick(notes, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(text(m_computer->valueForKey(NSTR("notes"))), "a\nb");
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(ServerSettingsSheetWindowTest, EscapeInASingleLineFieldCancels)
{
    ZVServerSettingsSheet* sheet = open("connectionTypeVNC");
    QTest::keyClick(control<QLineEdit>("name"), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(ServerSettingsSheetWindowTest, StoredEntrySelectorsFollowTheListAndTheEditEntryWritesNothing)
{
    m_services.lists[1] = { { NSTR("g1"), NSTR("gw one") }, { NSTR("g2"), NSTR("gw two") } };
    m_services.lists[0] = { { NSTR("t1"), NSTR("me@tunnel") } };
    ZVServerSettingsSheet* sheet = open("connectionTypeRDP");
    m_computer->setValueForKey(NSTR("g2"), NSTR("rdpTsg.UID"));
    m_computer->setValueForKey(NSTR("t1"), NSTR("ssh.tunnelUID"));
    sheet->focusControlWithItemID(NSTR("rdpTsg.UID"), nullptr);
    settle();
    auto* gateways = control<QComboBox>("rdpTsg.UID");
    ASSERT_NE(gateways, nullptr);
    EXPECT_EQ(sheet->focusWidget(), gateways);
    EXPECT_EQ(gateways->count(), 6);
    EXPECT_EQ(gateways->currentIndex(), 3);

    gateways->setCurrentIndex(5);
    emit gateways->activated(5);
    EXPECT_EQ(m_services.calls, std::vector<std::string> { "show 1" });
    EXPECT_EQ(gateways->currentIndex(), 3);
    EXPECT_EQ(text(m_computer->valueForKey(NSTR("rdpTsg.UID"))), "g2");

    gateways->setCurrentIndex(0);
    emit gateways->activated(0);
    settle();
    EXPECT_EQ(m_computer->valueForKey(NSTR("rdpTsg.UID")), nullptr);

    // The tunnel the computer uses goes away: the reference is dropped and the selector shows "None".
    m_services.lists[0].clear();
    NNotificationCenter::defaultCenter()->postNotification(NSTR("tunnelListChanged"), NNull::null(), nullptr);
    settle();
    EXPECT_EQ(m_computer->valueForKey(NSTR("ssh.tunnelUID")), nullptr);
    auto* tunnels = control<QComboBox>("ssh.tunnelUID");
    ASSERT_NE(tunnels, nullptr);
    EXPECT_EQ(tunnels->count(), 3);
    EXPECT_EQ(tunnels->currentIndex(), 0);
}

TEST_F(ServerSettingsSheetWindowTest, MultiselectMovesAndTicksWriteTheList)
{
    ZVServerSettingsSheet* sheet = open("connectionTypeVNC");
    sheet->focusControlWithItemID(NSTR("generic.preferredEncodings"), nullptr);
    settle();
    auto* list = control<QListWidget>("generic.preferredEncodings");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->count(), 2);
    auto* up = control<QToolButton>("generic.preferredEncodings/up");
    auto* down = control<QToolButton>("generic.preferredEncodings/down");
    EXPECT_FALSE(up->isEnabled());
    EXPECT_FALSE(down->isEnabled());
    const QString first = list->item(0)->text();
    list->setCurrentRow(0);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_TRUE(down->isEnabled());
    down->click();
    auto stored = m_computer->valueForKey(NSTR("generic.preferredEncodings")).as<NArray>();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(QString::fromStdString(text(stored->objectAtIndex(1).as<NArray>()->objectAtIndex(0))), first);
    EXPECT_EQ(list->currentRow(), 1);
    const bool wasOn = stored->objectAtIndex(1).as<NArray>()->objectAtIndex(1).as<NNumber>()->boolValue();
    list->item(1)->setCheckState(wasOn ? Qt::Unchecked : Qt::Checked);
    stored = m_computer->valueForKey(NSTR("generic.preferredEncodings")).as<NArray>();
    EXPECT_NE(stored->objectAtIndex(1).as<NArray>()->objectAtIndex(1).as<NNumber>()->boolValue(), wasOn);
}

TEST_F(ServerSettingsSheetWindowTest, CheckBoxesAndSelectsWriteAndKeepTheFocus)
{
    ZVServerSettingsSheet* sheet = open("connectionTypeVNC");
    auto* thumbnail = control<QCheckBox>("privacy.storeThumbnail");
    const bool before = m_computer->boolForKey(NSTR("privacy.storeThumbnail"));
    thumbnail->click();
    settle();
    EXPECT_NE(m_computer->boolForKey(NSTR("privacy.storeThumbnail")), before);
    // The page was rebuilt: a new check box, with the focus back on it.
    auto* rebuilt = control<QCheckBox>("privacy.storeThumbnail");
    EXPECT_EQ(rebuilt->isChecked(), !before);
    EXPECT_EQ(sheet->focusWidget(), rebuilt);
    EXPECT_EQ(sheet->shownRow(), 0);
}

namespace {

class RecordingDelegate final : public ZVServerSettingsControllerDelegate {
public:
    std::vector<bool> results;
    void serverSettingsDidEnd(ZVServerSettingsController*, bool saved) override { results.push_back(saved); }
};

ZVServerSettingsSheet* shownSheet()
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<ZVServerSettingsSheet*>(each); sheet && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

void runUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        QTest::qWait(10);
}

} // namespace

TEST_F(ServerSettingsSheetWindowTest, TheControllerOpensTheSheetAndHearsSaveOrClose)
{
    NSmartPtr<RFBServerSettings> stored
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("pc"), NSTR("host"), nullptr);
    for (bool save : { true, false }) {
        RecordingDelegate delegate;
        NSmartPtr<ZVServerSettingsController> controller
            = nMake<ZVServerSettingsController>(stored, false, false, nullptr);
        controller->setDelegate(&delegate);
        controller->setServices(&m_services);
        EXPECT_EQ(controller->show(nullptr), 0);
        ZVServerSettingsSheet* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        QLineEdit* name = nullptr;
        for (QLineEdit* each : sheet->findChildren<QLineEdit*>("name"))
            name = each->isVisible() ? each : name;
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, "2");
        if (save)
            QTest::keyClick(name, Qt::Key_Return);
        else
            sheet->close(); // the window's own close is a cancel
        EXPECT_TRUE(delegate.results.empty()) << "the result comes one turn later";
        runUntil([&] { return !delegate.results.empty(); });
        EXPECT_EQ(delegate.results, std::vector<bool> { save });
        EXPECT_EQ(text(controller->settings()->name()), "pc2");
        EXPECT_EQ(text(stored->name()), "pc");
        runUntil([] { return shownSheet() == nullptr; });
    }
}

TEST_F(ServerSettingsSheetWindowTest, CategoriesAreTypedWithTheSeparatorAndSavedByUid)
{
    m_services.list = { { NSTR("__allServers__"), NSTR("All computers") }, { NSTR("w1"), NSTR("Work") },
        { NSTR("w2"), NSTR("World") }, { NSTR("h1"), NSTR("Home") } };
    ZVServerSettingsSheet* sheet = open("connectionTypeVNC");
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto* field = control<QLineEdit>("categories");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "Work,Wo");
    EXPECT_EQ(field->text(), QString("Work") + QChar(0x00A0) + "Wo");
    auto* completer = sheet->findChild<QCompleter*>();
    ASSERT_NE(completer, nullptr);
    EXPECT_EQ(completer->model()->rowCount(), 1);
    EXPECT_EQ(completer->model()->index(0, 0).data().toString(), "World");
    emit completer->activated(QString("World"));
    EXPECT_EQ(field->text(), QString("Work") + QChar(0x00A0) + "World");
    QTest::keyClicks(field, ",Home,Work");
    sheet->save();
    EXPECT_EQ(m_services.calls, std::vector<std::string> { "addCategories 0" });
    auto saved = m_computer->valueForKey(NSTR("categories")).as<NArray>();
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->count(), 3u);
    EXPECT_EQ(text(saved->objectAtIndex(0)), "w1");
    EXPECT_EQ(text(saved->objectAtIndex(1)), "w2");
    EXPECT_EQ(text(saved->objectAtIndex(2)), "h1");
}
