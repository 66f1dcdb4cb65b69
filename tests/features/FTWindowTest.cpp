// The transfers window's icons and rows on Qt's headless platform: a received file shows the generic document
// icon until it is finished, then its own; a sent file its own from the start; rows follow clear.
#include <QApplication>
#include <QIcon>

#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "features/filetransfer/qt/ZVFTWindowController.h"
#include "features/filetransfer/qt/ZVFileTransferSupervisorQt.h"
#include "tests/ui-platform/QtTestSupport.h"

namespace {

// Posts session-state notifications by hand and reads back what the transfers window makes of
// them. An initialized supervisor listens for the reports, and its window keeps one row per pair
// of manager and session, so a second report for a known pair changes that row in place. Rows,
// status text and icons are checked straight after a post, with no event loop turn in between.
class FTWindowTest : public QtTestApplication { };

void post(int64_t manager, int64_t session, int state, bool transmitter)
{
    auto report = NMutableDictionary::dictionary();
    report->setObject(NNumber::numberWithInt64(session).get(), NSTR("sessionID"));
    report->setObject(NNumber::numberWithInt(state).get(), NSTR("state"));
    report->setObject(NNumber::numberWithBool(transmitter).get(), NSTR("isTransmitter"));
    report->setObject(NSTR("/etc/hostname"), NSTR("revealPath"));
    // The manager number travels as the notification's object, not in the report. The row gives it
    // back as managerID.
    NNotificationCenter::defaultCenter()->postNotification(
        NString::stringWithUTF8String(kZVFTSessionStateNotification).get(), NNumber::numberWithInt64(manager).get(),
        report.get());
}

TEST_F(FTWindowTest, IconsFollowTheDirectionAndTheState)
{
    auto supervisor = nMake<ZVFileTransferSupervisorQt>();
    supervisor->initialize();
    ZVFTWindowController* window = supervisor->windowController();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->statusText().toStdString(), "Transfers: 0");
    EXPECT_EQ(window->windowTitle().toStdString(), "File Transfer");
    post(1, 1, 0, false);
    post(1, 2, 2, true);
    ASSERT_EQ(window->rows().size(), 2u);
    EXPECT_EQ(window->rows()[0].iconKind, ZVFTWindowController::kDocumentIcon);
    EXPECT_EQ(window->rows()[1].iconKind, ZVFTWindowController::kFileIcon);
    post(1, 1, 2, false);
    EXPECT_EQ(window->rows()[0].iconKind, ZVFTWindowController::kDocumentIcon);
    // State 2 left the received file on the document icon; 4 is the state that switches it.
    post(1, 1, 4, false);
    EXPECT_EQ(window->rows()[0].iconKind, ZVFTWindowController::kFileIcon);
    EXPECT_FALSE(window->rows()[0].icon.isNull());
    // The window's rows keep the supervisor's order through a clear.
    post(1, 2, 3, true);
    // Session 1 exists under manager 1 too, yet this is a row of its own. The clear drops the rows
    // in states 4 and 3 and keeps this one in state 1.
    post(2, 1, 1, true);
    window->clearAction();
    ASSERT_EQ(window->rows().size(), 1u);
    EXPECT_EQ(ZVFTRow::integer(window->rows()[0].session.get(), "managerID"), 2);
    EXPECT_EQ(window->statusText().toStdString(), "Transfers: 1");
    // The report carries neither names nor sizes, hence the blanks around "to" and the
    // indeterminate bar.
    EXPECT_EQ(window->rowDescription(0), " to  | Calculating size... | bar=indeterminate stop=1 reveal=1");
}

int transferWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += dynamic_cast<ZVFTWindowController*>(widget) != nullptr ? 1 : 0;
    return count;
}

TEST_F(FTWindowTest, TheWindowIsMadeAtTheFirstTransferWithItsRow)
{
    auto supervisor = nMake<ZVFileTransferSupervisorQt>();
    supervisor->initialize();
    // Counted before windowController() is called, because the test above gets a window from that
    // call without any transfer.
    EXPECT_EQ(transferWindows(), 0);
    post(3, 1, 0, true);
    ASSERT_EQ(transferWindows(), 1);
    ZVFTWindowController* window = supervisor->windowController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->rows().size(), 1u);
    EXPECT_EQ(window->statusText().toStdString(), "Transfers: 1");
}

TEST_F(FTWindowTest, TheRegisteredSupervisorIsTheToolkitOne)
{
    NSmartPtr<ZVFileTransferSupervisor> shared = ZVFileTransferSupervisor::instance();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(queryInterfaceAs<ZVFileTransferSupervisorQt>(shared.get()), nullptr);
    EXPECT_EQ(shared.get(), ZVFileTransferSupervisor::instance().get());
}

} // namespace
