// The windowed viewer over a session without a protocol connection, on Qt's offscreen platform: a window per
// display of a renderer holder with one, two and three frame-buffer layers; closing one window closes the others
// and hands back every display's state once; titles and the close code for several displays; the thumbnail
// composite.
#include <gtest/gtest.h>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/NAppSettings.h"
#include "CvShared/NNumber.h"
#include "PrintJobFixtures.h"
#include "SessionFakes.h"
#include "app/viewer/window/ZVCocoaViewer.h"
#include "app/viewer/window/ZVViewerWindowController.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NPixelFormat.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include "app/viewer/window/ZVViewerPrintSheetController.h"
// clang-format on

using namespace sessiontest;

namespace {

class ViewerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ViewerWindowTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }

    void SetUp() override
    {
        takeEvents();
        NAppSettings::setBool(NAppSettings::shared().get(), NSTR("shouldConfirmViewerClose"), false);
        delegate = nMake<RecordingDelegate>();
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NSTR("Office"), NSTR("fake"), nullptr);
        session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), settings.get());
        holder = ZVGLViewRendererHolder::create();
        holder->setDesktopRenderer(false);
    }

    void TearDown() override
    {
        if (viewer != nullptr)
            viewer->cleanup();
        viewer = nullptr;
        QCoreApplication::processEvents();
    }

    // Displays side by side, each its own renderer and window.
    void openDisplays(const std::vector<NIntSize>& sizes)
    {
        int64_t x = 0;
        for (const NIntSize& size : sizes) {
            NSmartPtr<RFBFramebuffer> frameBuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
            frameBuffer->setInternalFormat(kNBitmapFormatBGRA32);
            ASSERT_EQ(frameBuffer->setPhysicalSize(size.width, size.height), 0);
            frameBuffer->setValid(true);
            NSmartPtr<ZVGLFrameBufferLayer> layer = ZVGLFrameBufferLayer::create(frameBuffer);
            layer->setSourceRect({ 0, 0, size.width, size.height });
            layer->setFrame({ x, 0, size.width, size.height });
            holder->addLayer(layer);
            x += size.width;
        }
        holder->setDesktopRect(0, 0, x, sizes.empty() ? 0 : sizes[0].height);
        viewer = ZVCocoaViewer::create(session);
        viewer->setRendererHolder(holder);
        viewer->initialize(false);
        QCoreApplication::processEvents();
    }

    uint64_t closedReports()
    {
        uint64_t count = 0;
        for (const std::string& line : takeEvents())
            count += line.rfind("delegate viewerWindowClosed", 0) == 0 ? 1 : 0;
        return count;
    }

    NSmartPtr<RecordingDelegate> delegate;
    NSmartPtr<ZVServerConnection> session;
    NSmartPtr<ZVGLViewRendererHolder> holder;
    NSmartPtr<ZVCocoaViewer> viewer;
};

TEST_F(ViewerWindowTest, ClosingOneDisplayWindowClosesAllAndReportsEveryStateOnce)
{
    for (size_t displays = 1; displays <= 3; ++displays) {
        SetUp();
        openDisplays(std::vector<NIntSize>(displays, NIntSize { 800, 600 }));
        ASSERT_EQ(viewer->windowControllers().size(), displays);
        for (const auto& controller : viewer->windowControllers()) {
            EXPECT_TRUE(controller->isPresented());
            EXPECT_TRUE(controller->window()->isVisible());
            EXPECT_EQ(controller->window()->objectName().toStdString(), "ZVViewerWindow");
        }
        // The last window is the one the user closes.
        viewer->windowControllers().back()->window()->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(closedReports(), 1U) << displays;
        for (const auto& controller : viewer->windowControllers())
            EXPECT_FALSE(controller->window()->isVisible()) << displays;
        auto* states = queryInterfaceAs<NDictionary>(viewer->closedWindowStates().get());
        ASSERT_NE(states, nullptr);
        EXPECT_EQ(states->count(), displays);
        for (size_t index = 0; index < displays; ++index) {
            NSmartPtr<NDictionary> state = states->dictionaryForKey(NNumber::numberWithInt(int32_t(index)));
            ASSERT_NE(state, nullptr) << index;
            EXPECT_GE(state->numberObjectForKey(NSTR("windowWidth"))->doubleValue(), 420) << index;
            EXPECT_NE(state->numberObjectForKey(NSTR("contentHeight")), nullptr) << index;
        }
        // Closing again reports nothing more.
        viewer->close();
        EXPECT_EQ(closedReports(), 1U) << "close with every window closed reports at once";
        TearDown();
    }
}

TEST_F(ViewerWindowTest, TitlesAndTheCloseCodeFollowTheNumberOfDisplays)
{
    openDisplays({ { 800, 600 } });
    EXPECT_EQ(viewer->windowControllers()[0]->window()->windowTitle().toStdString(), "Office (VNC)");
    EXPECT_EQ(viewer->shouldConfirmClose(), 0);
    TearDown();
    SetUp();
    openDisplays({ { 800, 600 }, { 800, 600 } });
    EXPECT_EQ(viewer->windowControllers()[1]->window()->windowTitle().toStdString(), "Office [1] (VNC)");
    EXPECT_EQ(viewer->shouldConfirmClose(), 3);
}

TEST_F(ViewerWindowTest, ThumbnailOfTwoDisplaysIsOneComposite)
{
    openDisplays({ { 1920, 1080 }, { 1920, 1080 } });
    NSmartPtr<NData> png = viewer->captureThumbnail(290, 290);
    ASSERT_NE(png, nullptr);
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    ASSERT_EQ(NImageDecoder::decodeImage(png, bitmap), 0);
    EXPECT_EQ(bitmap->size().width, 290);
    EXPECT_EQ(bitmap->size().height, 82);
}

TEST_F(ViewerWindowTest, SessionWindowCarriesTheToolbarAndAsksAboutPrintJobs)
{
    openDisplays({ { 800, 600 } });
    ZVViewerWindowController* controller = viewer->windowControllers()[0].get();
    // A session without a live form gives an empty model: the toolbar is there, hidden.
    QToolBar* toolbar = controller->toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->objectName().toStdString(), "ZVToolbar");
    EXPECT_EQ(toolbar->parentWidget(), controller->window());
    EXPECT_FALSE(toolbar->isVisible());

    const std::string document = zvtest::pdf("Report");
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    QCoreApplication::processEvents();
    auto* sheet = dynamic_cast<ZVViewerPrintSheetController*>(controller->printSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleField()->text().toStdString(), "Report");
    // A second job while the sheet is open is dropped; after Cancel the next one is asked about again.
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    EXPECT_EQ(controller->printSheet(), sheet);
    sheet->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer->printJobs().isPending());
    viewer->printerDataReceived(NData::dataWithBytes(document.data(), document.size()));
    QCoreApplication::processEvents();
    ASSERT_NE(controller->printSheet(), nullptr);
    EXPECT_TRUE(viewer->printJobs().isPending());
    controller->printSheet()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer->printJobs().isPending());
}

} // namespace
