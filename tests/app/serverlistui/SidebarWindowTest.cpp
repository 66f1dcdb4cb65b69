// The main window's sidebar on Qt's headless platform over a real server list: the fixed items and the section of
// stored groups, counts, clicks that fire on release inside, the arrow keys, remembered uids in both spellings,
// renaming, the removal sheet, group moves and computers dropped onto groups.
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>

#include "CvShared/core/NNumber.h"

#include "MainWindowFixture.h"

namespace {

using namespace sidebartest;

// The computers and the group are added before the window opens, so the rows can be checked at
// once without waiting for the sidebar to catch up.
TEST_F(SidebarWindowTest, FixedItemsThenTheStoredSectionWithCountsHiddenAtZero)
{
    addComputer("Alpha");
    addComputer("Beta");
    addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->cloudItem()->label()->text(), "Sign in");
    EXPECT_FALSE(sidebar->cloudItem()->isSublabelShown());
    EXPECT_EQ(sidebar->quickConnectItem()->label()->text(), "Tandemo");
    EXPECT_EQ(sidebar->nearbyItem()->label()->text(), "Nearby");
    // Top to bottom: cloud, quick connect, nearby, the outline.
    EXPECT_LT(sidebar->cloudItem()->y(), sidebar->quickConnectItem()->y());
    EXPECT_LT(sidebar->quickConnectItem()->y(), sidebar->nearbyItem()->y());
    EXPECT_LT(sidebar->nearbyItem()->y(), sidebar->outlineView()->y());
    EXPECT_EQ(sidebar->cloudItem()->height(), 40);
    EXPECT_EQ(sidebar->quickConnectItem()->height(), 24);
    EXPECT_EQ(sidebar->nearbyItem()->height(), 38);

    // The rows are the outline flattened from top to bottom: the section at 0, all computers at 1
    // and "Lab" at 2. The assertion guards the indexing that follows.
    ASSERT_EQ(sidebar->rows().size(), 3u);
    // The heading is compared in upper case, so the test does not depend on the case in which the
    // model delivers it.
    EXPECT_EQ(sidebar->model()->index(0, 0).data().toString().toUpper(), "STORED");
    EXPECT_EQ(sidebar->rows()[1].scannerUid, ZVNetScannerStored::kAllServersUid);
    // Neither computer was put into a group, yet both count here, while "Lab" stays at 0.
    EXPECT_EQ(sidebar->rows()[1].serversCount, 2);
    EXPECT_EQ(sidebar->rows()[1].scannerType, 9);
    EXPECT_FALSE(sidebar->rows()[1].canBeRenamed) << "the all-computers group keeps its name";
    EXPECT_EQ(sidebar->rows()[2].name, "Lab");
    EXPECT_EQ(sidebar->rows()[2].serversCount, 0);
    EXPECT_TRUE(sidebar->rows()[2].canBeRenamed);
    // The row still carries the number 0; it is the badge rule that turns it into no badge.
    EXPECT_EQ(ZVSidebarCountBadge(sidebar->rows()[2].serversCount), std::nullopt);
    // The window's selection starts on all computers, beside the list.
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
    EXPECT_EQ(sidebar->selectedRow(), 1);
    // Both positions are mapped into the window first, because x() by itself is relative to a
    // widget's own parent.
    EXPECT_LT(sidebar->mapTo(window, QPoint(0, 0)).x(), window->serverListWidget()->mapTo(window, QPoint(0, 0)).x());
}

// Leaving the item ends the press for good: coming back with the button still down does not arm it
// again. The plain click afterwards shows that the cancelled press leaves nothing behind that
// blocks the next one.
TEST_F(SidebarWindowTest, AFixedItemFiresOnReleaseInsideOnly)
{
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    ZVSBFixedItem* qc = sidebar->quickConnectItem();
    const QPoint inside = qc->rect().center();
    // Pressed, moved out and back, released inside: nothing.
    QTest::mousePress(qc, Qt::LeftButton, Qt::NoModifier, inside);
    // The moves are built by hand so that they carry the left button as held, while the button
    // that caused the event is none, as Qt does for moves. The point lies 20 below the item's
    // lower edge, which is clearly outside.
    QMouseEvent out(QEvent::MouseMove, QPointF(inside.x(), qc->height() + 20), qc->mapToGlobal(QPointF(inside.x(), qc->height() + 20)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(qc, &out);
    QMouseEvent back(QEvent::MouseMove, QPointF(inside), qc->mapToGlobal(QPointF(inside)), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    // sendEvent delivers at once, so the item has seen both moves before the release is sent.
    QApplication::sendEvent(qc, &back);
    QTest::mouseRelease(qc, Qt::LeftButton, Qt::NoModifier, inside);
    // The outline's selection has to survive too: a cancelled press must not clear it, since the
    // window would then have nothing selected.
    EXPECT_EQ(sidebar->selectedFixedItem(), -1);
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
    // A plain click selects it, clears the outline and is remembered as "QC".
    QTest::mouseClick(qc, Qt::LeftButton, Qt::NoModifier, inside);
    // A fixed item and an outline row exclude each other, so selecting item 1 sets the outline's
    // row to -1.
    EXPECT_EQ(sidebar->selectedFixedItem(), 1);
    EXPECT_TRUE(qc->isSelected());
    EXPECT_EQ(sidebar->selectedRow(), -1);
    EXPECT_EQ(text(NAppSettings::stringForKey(store(), NSTR("lastScannerUID"))), "QC");
    EXPECT_EQ(text(window->selectedSidebarUid()), "QC");
}

// Selecting by uid is how a remembered choice is restored. Whichever spelling comes in, the window
// afterwards reports the short one.
TEST_F(SidebarWindowTest, RememberedUidsInBothSpellingsAndUnknownOnes)
{
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    // The fixed field is -1 where the uid should lead to an outline row, and shown is the uid that
    // the window reports afterwards.
    const struct {
        std::string uid;
        int32_t fixed;
        std::string shown;
    } cases[] = {
        { "CLOUD_MAIN", 0, "CLOUD_MAIN" },
        { "__sidebar_item_uid_cloud__", 0, "CLOUD_MAIN" },
        { "QC", 1, "QC" },
        { "__sidebar_item_uid_qc__", 1, "QC" },
        { text(lab->uid()), -1, text(lab->uid()) },
        { "no-such-scanner", -1, ZVNetScannerStored::kAllServersUid },
    };
    // The cases share one window, so each starts from the selection of the one before. The unknown
    // uid follows "Lab" on purpose of the check: reporting all computers proves a real fallback
    // and not a selection left in place.
    for (const auto& c : cases) {
        window->selectSidebarItem(str(c.uid));
        EXPECT_EQ(sidebar->selectedFixedItem(), c.fixed) << c.uid;
        EXPECT_EQ(text(window->selectedSidebarUid()), c.shown) << c.uid;
    }
    // The nearby scanner's uid selects the nearby item.
    ASSERT_NE(m_list->unifiedScanner(), nullptr);
    // The uid is read from the scanner itself, because the nearby item has no fixed spelling to
    // test against.
    window->selectSidebarItem(m_list->unifiedScanner()->uid());
    EXPECT_EQ(sidebar->selectedFixedItem(), 2);
    EXPECT_EQ(sidebar->selectedRow(), -1);
}

// Here the arrow rules run through real key events: the outline receives the keys even while a
// fixed item is selected, and decides for each press whether to move by itself or to hand the
// selection over.
TEST_F(SidebarWindowTest, ArrowKeysGoFromTheFixedItemsIntoTheGroupsAndBack)
{
    addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    window->selectSidebarItem(NSTR("CLOUD_MAIN"));
    QWidget* outline = sidebar->outlineView();
    // The keys are sent to the outline, not to the selected cloud item, so one widget has to serve
    // both halves of the sidebar.
    outline->setFocus();
    QTest::keyClick(outline, Qt::Key_Up);
    EXPECT_EQ(sidebar->selectedFixedItem(), 0) << "up on the cloud item stays there";
    QTest::keyClick(outline, Qt::Key_Down);
    // Two presses go from item 0 over 1 to 2, and the next one enters the outline at row 1,
    // skipping the section's heading.
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(sidebar->selectedFixedItem(), 2);
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(sidebar->selectedFixedItem(), -1);
    EXPECT_EQ(sidebar->selectedRow(), 1);
    QTest::keyClick(outline, Qt::Key_Down);
    EXPECT_EQ(sidebar->selectedRow(), 2) << "the outline moves on its own";
    // When the outline moves by itself the window must still follow, so the reported uid is
    // checked and not just the highlighted row.
    EXPECT_EQ(text(window->selectedSidebarUid()), sidebar->rows()[2].scannerUid);
    // The first press goes from row 2 to row 1 inside the outline, and the second leaves it for
    // the nearby item.
    QTest::keyClick(outline, Qt::Key_Up);
    QTest::keyClick(outline, Qt::Key_Up);
    EXPECT_EQ(sidebar->selectedFixedItem(), 2) << "up on the first group reaches nearby";
}

// Renaming acts on the current selection, so the group has to be selected before the command is
// called.
TEST_F(SidebarWindowTest, RenamingAGroupInPlace)
{
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    window->selectSidebarItem(lab->uid());
    window->renameCurrentScanner();
    QLineEdit* editor = nullptr;
    // The editor is searched for until it appears, and the condition stores it on the way.
    // findChild looks through all levels, so it does not matter how deep in the outline the editor
    // sits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = window->sidebar()->outlineView()->findChild<QLineEdit*>()) != nullptr; }, 10000));
    editor->setText(QStringLiteral("Office"));
    // Setting the text alone changes nothing in the list; Return is what commits the edit.
    QTest::keyClick(editor, Qt::Key_Return);
    // The stored title and the sidebar's row are awaited separately, as the row may follow the
    // list later. The row wait checks the size before it reads index 2, since it can run while the
    // rows are being rebuilt.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(m_list->storedScannerByUid(lab->uid())->title()) == "Office"; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->sidebar()->rows().size() == 3 && window->sidebar()->rows()[2].name == "Office"; }, 10000));
    // The all-computers group cannot be renamed.
    window->selectSidebarItem(nullptr);
    window->renameCurrentScanner();
    // Gives pending events a turn, so that an editor opened with a delay would be there to be
    // found.
    QTest::qWait(0);
    EXPECT_EQ(window->sidebar()->outlineView()->findChild<QLineEdit*>(), nullptr);
}

// The key only opens the question; the group stays in the list until "Remove" is clicked.
TEST_F(SidebarWindowTest, DeleteOnASelectedGroupAsksAndRemoveRemovesIt)
{
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    // Delete on all computers goes nowhere.
    window->selectSidebarItem(nullptr);
    EXPECT_FALSE(sidebar->scannerListCanDelete());
    window->selectSidebarItem(lab->uid());
    ASSERT_TRUE(sidebar->scannerListCanDelete());
    // The key press goes to the outline, so this covers the path from the keyboard and not just
    // the command.
    sidebar->outlineView()->setFocus();
    QTest::keyClick(sidebar->outlineView(), Qt::Key_Delete);
    QMessageBox* sheet = nullptr;
    // The box is looked up under the window and has to be visible as well, so one that exists but
    // is not yet shown does not end the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window->findChild<QMessageBox*>()) != nullptr && sheet->isVisible(); }, 10000));
    EXPECT_EQ(sheet->text(), "Do you really want to remove this group?");
    QPushButton* remove = nullptr;
    // The button is found by its text, so the test does not depend on the order or the roles of
    // the buttons in the box.
    for (QAbstractButton* button : sheet->buttons())
        if (button->text() == "Remove")
            remove = qobject_cast<QPushButton*>(button);
    ASSERT_NE(remove, nullptr);
    remove->click();
    // Reading lab->uid() here is needed after the group has left the list, so the local pointer
    // has to outlive the list's entry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_list->storedScannerByUid(lab->uid()) == nullptr; }, 10000));
    // Two rows remain, the section and all computers. The removed group was the selected one, so
    // the selection has to fall back to a row that still exists.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->rows().size() == 2; }, 10000));
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
}

// The two refused drops come first and change nothing, so the accepted one starts from the same
// state: "Alpha" selected and all computers shown.
TEST_F(SidebarWindowTest, AComputerDroppedOnAGroupIsListedInIt)
{
    const std::string alpha = addComputer("Alpha");
    addComputer("Beta");
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    window->selectServers(NArray::arrayWithObject(str(alpha)));
    ZVServerTableView* table = window->serverListWidget()->tableView();
    // Builds a new payload from the table's selected rows for each drop. Qt's mimeData() hands the
    // object to the caller, which is why the results are put into unique pointers.
    auto payload = [&] { return table->model()->mimeData(table->selectionModel()->selectedRows()); };

    // Back onto the group it came from: refused.
    std::unique_ptr<QMimeData> same(payload());
    // The window opens on all computers, so row 1 is both the source and the target of this drop.
    EXPECT_FALSE(drop(sidebar, same.get(), rowCentre(sidebar, 1)));
    // A payload of another process: refused.
    std::unique_ptr<QMimeData> foreign(payload());
    // Only the origin is replaced; the computers in the payload stay. Row 2 accepts the same drop
    // further down, so the refusal can come from nothing but the origin.
    foreign->setData(QString::fromLatin1(kZVServersOriginMimeType), "1:2");
    EXPECT_FALSE(drop(sidebar, foreign.get(), rowCentre(sidebar, 2)));
    // Onto "Lab": the computer joins it and the group is shown.
    std::unique_ptr<QMimeData> mime(payload());
    EXPECT_TRUE(drop(sidebar, mime.get(), rowCentre(sidebar, 2)));
    // The membership is checked straight after the drop, without waiting, so accepting it must
    // have changed the list already. The table and the count may follow later and are awaited.
    EXPECT_TRUE(m_list->storedServerByUid(str(alpha))->categories()->containsObject(lab->uid()));
    EXPECT_EQ(text(window->selectedSidebarUid()), text(lab->uid()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownNames(window) == std::vector<std::string>({ "Alpha" }); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->rows()[2].serversCount == 1; }, 10000));
}

// Two numberings meet here. writeScannerRow takes a row of the flattened outline, where G1 is 2,
// while the drop calls take a position among the section's children, where G1 is 1.
TEST_F(SidebarWindowTest, GroupsMoveButNeverToOrFromTheFirstPlace)
{
    addGroup("G1");
    addGroup("G2");
    addGroup("G3");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    EXPECT_EQ(rowNames(sidebar), std::vector<std::string>({ "(section)", "All computers", "G1", "G2", "G3" }));
    std::unique_ptr<QMimeData> g1(sidebar->writeScannerRow(2));
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(sidebar->validateDrop(g1.get(), 0, 0), Qt::IgnoreAction) << "before all computers";
    // One place down: accepted by validation, nothing moves.
    EXPECT_EQ(sidebar->validateDrop(g1.get(), 0, 2), Qt::MoveAction);
    EXPECT_FALSE(sidebar->acceptDrop(g1.get(), 0, 2));
    std::unique_ptr<QMimeData> all(sidebar->writeScannerRow(1));
    EXPECT_EQ(sidebar->validateDrop(all.get(), 0, 3), Qt::IgnoreAction) << "all computers stays first";
    // Dropped below G3 through the outline itself.
    const QPoint below = rowCentre(sidebar, 4) + QPoint(0, 8);
    EXPECT_TRUE(drop(sidebar, g1.get(), below));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rowNames(sidebar) == std::vector<std::string>({ "(section)", "All computers", "G2", "G3", "G1" }); },
        10000))
        << rowNames(sidebar).size();
}

} // namespace

namespace {

using namespace sidebartest;

// Turns a menu into comparable lines of title and state. The check mark is added for checkable
// actions alone, so an entry that loses its checkable state fails the comparison too. The menu
// must not be null.
std::vector<std::string> titles(QMenu* menu)
{
    std::vector<std::string> out;
    for (QAction* action : menu->actions())
        out.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)")
            + (action->isCheckable() ? (action->isChecked() ? " [on]" : " [off]") : ""));
    return out;
}

// A right click first settles the selection and then builds the menu from it, so the menu's
// content depends on which row accepted the click.
TEST_F(SidebarWindowTest, RightClicksAndTheMenusOfTheOutlineAndTheFixedItems)
{
    addComputer("Alpha");
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    QWidget* viewport = sidebar->outlineView()->viewport();
    // On the section row: the selection stays, the menu is still the selected group's.
    const QPoint section = rowCentre(sidebar, 0);
    // The event goes to the viewport, whose coordinates are the ones an item view uses for its
    // rows.
    QContextMenuEvent onSection(QContextMenuEvent::Mouse, section, viewport->mapToGlobal(section));
    QApplication::sendEvent(viewport, &onSection);
    EXPECT_EQ(sidebar->selectedRow(), 1);
    // The menus open without blocking, or sendEvent would not have returned. They are closed here
    // so that none is still open when the next right click arrives.
    for (QMenu* menu : sidebar->findChildren<QMenu*>())
        menu->close();
    // On the third row: it alone is selected.
    const QPoint third = rowCentre(sidebar, 2);
    QContextMenuEvent onThird(QContextMenuEvent::Mouse, third, viewport->mapToGlobal(third));
    QApplication::sendEvent(viewport, &onThird);
    EXPECT_EQ(sidebar->selectedRow(), 2);
    EXPECT_EQ(text(window->selectedSidebarUid()), text(lab->uid()));
    for (QMenu* menu : sidebar->findChildren<QMenu*>())
        menu->close();
    // The returned menu belongs to the caller. It is asked for directly because its content
    // depends on the selection made by the right click above, here "Lab".
    std::unique_ptr<QMenu> groupMenu(sidebar->scannerListContextMenu(nullptr));
    EXPECT_EQ(titles(groupMenu.get()), std::vector<std::string>({ "Rename...", "Delete" }));
    window->selectSidebarItem(nullptr);
    std::unique_ptr<QMenu> allMenu(sidebar->scannerListContextMenu(nullptr));
    EXPECT_EQ(titles(allMenu.get()), std::vector<std::string>({ "Refresh" })) << "all computers: refresh only";

    // The cloud item's menu is empty while nobody is signed in; its label follows the status.
    std::unique_ptr<QMenu> cloud(sidebar->contextMenuForItem(sidebar->cloudItem()));
    // Signed out, the cloud item still returns a menu, just one without entries. That differs from
    // quick connect at the end, which returns null, so callers have to handle both.
    ASSERT_NE(cloud, nullptr);
    EXPECT_TRUE(cloud->actions().isEmpty());
    // The status is passed in directly, so the label can be tested without a connection. Returning
    // to 0 afterwards shows that the label is worked out anew each time.
    sidebar->updateCloudControl(6);
    EXPECT_EQ(sidebar->cloudItem()->label()->text(), "Connecting...");
    EXPECT_FALSE(sidebar->cloudItem()->isSublabelShown());
    sidebar->updateCloudControl(0);
    EXPECT_EQ(sidebar->cloudItem()->label()->text(), "Sign in");
    // The nearby item without the LAN scanner: a disabled "Refresh" and the LAN entry unchecked.
    ZVNetScannerLocal* nearby = m_list->unifiedScanner();
    ASSERT_NE(nearby, nullptr);
    // The setting lives on the scanner and the item is brought up to date by the call that
    // follows; the sublabel is read after that call.
    nearby->setValueForKey(NNumber::numberWithBool(false), NSTR("kNetScannerUnifiedUseLAN"));
    sidebar->updateNearbyControl();
    EXPECT_EQ(sidebar->nearbyItem()->sublabel()->text(), "Bonjour");
    std::unique_ptr<QMenu> lan(sidebar->contextMenuForItem(sidebar->nearbyItem()));
    ASSERT_NE(lan, nullptr);
    // "Refresh" is disabled because its entry has no command while the LAN scanner is off.
    EXPECT_EQ(titles(lan.get()), std::vector<std::string>({ "Refresh (disabled)", "Use LAN scanner [off]" }));
    nearby->setValueForKey(NNumber::numberWithBool(true), NSTR("kNetScannerUnifiedUseLAN"));
    sidebar->updateNearbyControl();
    EXPECT_EQ(sidebar->nearbyItem()->sublabel()->text(), "Bonjour + LAN");
    EXPECT_EQ(sidebar->contextMenuForItem(sidebar->quickConnectItem()), nullptr);
}

// The window is already open when the computers arrive, so this covers counts that follow later
// changes, unlike the ones read on opening.
TEST_F(SidebarWindowTest, CountsFollowTheComputersOfEachGroup)
{
    NSmartPtr<ZVNetScannerStored> lab = addGroup("Lab");
    ZVMainWindow* window = open();
    ZVSidebarViewController* sidebar = window->sidebar();
    EXPECT_EQ(sidebar->rows()[1].serversCount, 0);
    const std::string alpha = addComputer("Alpha");
    addComputer("Beta");
    // The window is told nothing directly: the count has to arrive through the list's change,
    // which is why it is awaited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->rows()[1].serversCount == 2; }, 10000));
    // The group's uid is assigned to the computer, not the other way round. "Alpha" is then
    // counted in "Lab", while "Beta" stays out of it.
    m_list->setServerCategories(NArray::arrayWithObject(lab->uid()), str(alpha));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->rows()[2].serversCount == 1; }, 10000));
    // The model the outline draws agrees.
    const QModelIndex labIndex = sidebar->model()->index(1, 0, sidebar->model()->index(0, 0));
    EXPECT_EQ(labIndex.data(ZVSidebarViewController::kServersCountRole).toLongLong(), 1);
}

} // namespace
