// The multi-viewer in the application: the application controller opens the multi-viewer's controller,
// which reaches the stored computers, opens a full session and leaves the controller's list when its
// window closes, all through the real application controller and server list over a scripted
// protocol connection.
#include <filesystem>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/multiviewerhost/ZVMultiViewerAppHost.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVGlobalPolicy.h"
#include "tests/app/SessionFakes.h"
#include "tests/viewer/MultiViewerRecorder.h"

namespace {

using sessiontest::drain;
using sessiontest::FakeConnection;
using sessiontest::runUntil;

// Drives the application controller from opening a multi-viewer to closing its window, with a
// recording bridge in place of the real view and scripted remote connections. SetUp builds the
// shared objects around a scratch data folder and TearDown takes them down, so the order of steps
// matters in both. The test stores computers in the server list, steers the viewer and the
// connection by hand, and reads the effects from the recorded lines and from the dispatcher's
// lists of viewers and sessions.
class MultiViewerAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeConnection::registerOnce();
        // The class factory is shared by the whole process, so the flag keeps a later SetUp from
        // registering the bridge class again.
        static bool registered = false;
        if (!registered) {
            registered = true;
            NClassFactory::shared()->registerClass(
                mvtest::RecordingBridge::kClassName, ZVMVBridge::kClassName,
                []() -> NObject* { return new mvtest::RecordingBridge; }, 0);
        }
        // The sink outlives this fixture and captures it, so TearDown has to clear it.
        mvtest::RecordingBridge::sink() = [this](const std::string& line) { lines.push_back(line); };
        char scratch[] = "/tmp/zv-mv-app-XXXXXX";
        // mkdtemp writes the unique name over the X characters, so the template has to be a
        // writable array, not a string literal.
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        folder = scratch;
        ZVDispatcher::setDataFolder(NString::stringWithStdString(folder));
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        ZVAppSettingsController::registerDefaults();
        NAppSettings::shared()->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
        NAppSettings::shared()->setObjectForKey(NNumber::numberWithBool(false), NSTR("webapi.isEnabled"));
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
        dispatcher = nMake<ZVDispatcher>();
        dispatcher->setScannersEnabled(false);
        const char* arguments[] = { "zevolan" };
        dispatcher->init(1, arguments);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, dispatcher);
    }
    void TearDown() override
    {
        dispatcher->terminate();
        dispatcher = nullptr;
        // Queued work runs here, while the sink and the server list are still in place for it.
        drain();
        mvtest::RecordingBridge::sink() = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nullptr);
        // With an error_code a failed removal is stored in the variable instead of being thrown
        // out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    NSmartPtr<RFBServerSettings> stored(const char* name)
    {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NString::stringWithUTF8String(name), NSTR("fake"), nullptr);
        // The uid has to exist before saving, because the test later drops and looks up computers
        // by it.
        settings->generateServerUid();
        dispatcher->serverList()->saveServer(settings);
        return settings;
    }
    // Matches a whole recorded line at any position, so it proves that a call came but not when.
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    std::string folder;
    std::vector<std::string> lines;
    NSmartPtr<ZVDispatcher> dispatcher;
};

TEST_F(MultiViewerAppTest, OpensThroughTheApplicationControllerAndLeavesItsListOnClose)
{
    NSmartPtr<RFBServerSettings> desk = stored("Desk"), lab = stored("Lab");
    // Set before the viewer opens; the saved computer is expected to carry 8 in
    // generic.preferredBpp further down.
    NAppSettings::setInt(NAppSettings::shared(), NSTR("multiViewerImageQuality"), 0);
    dispatcher->openMultiView(NArray::arrayWithObject(desk.get()).get());
    ASSERT_EQ(dispatcher->multiViewers()->count(), 1u);
    // This reference keeps the controller alive after it has left the list, so isDying can still
    // be asked at the end.
    NSmartPtr<ZVMVController> controller = dispatcher->multiViewers()->objectAtIndex(0).as<ZVMVController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(saw("activate 1") && saw("title 0 Desk"));
    // The connection may appear some turns of the loop after opening, so the test waits before it
    // takes the pointer.
    ASSERT_TRUE(runUntil([&] { return controller->connectionAt(0)->connection() != nullptr; }));

    // A stored computer dropped on the grid is found in the server list.
    controller->droppedServers(NArray::arrayWithObject(lab->serverUid().get()).get());
    EXPECT_EQ(controller->itemCount(), 2);
    EXPECT_TRUE(saw("title 1 Lab"));

    // The first screen saves the computer; control opens a full session of the application controller.
    ZVRemoteConnection* remote = controller->connectionAt(0)->connection();
    remote->authenticationFinished.invokeAll(remote, 0);
    remote->framebufferValidated.invokeAll(remote);
    ASSERT_TRUE(runUntil([&] { return controller->itemAction(0) == kZVMVItemLive; }));
    NSmartPtr<ZVCommonSettings> saved = dispatcher->serverList()->storedServerByUid(desk->serverUid());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->intForKey(NSTR("generic.preferredBpp")), 8);
    // The multi-viewer's own live connection is not in this list, so the 1 after itemControl is
    // the full session.
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    controller->itemControl(0);
    ASSERT_EQ(dispatcher->connections()->count(), 1u);

    // Closing the window takes the controller out of the application controller's list.
    mvtest::RecordingBridge::last->close();
    EXPECT_EQ(dispatcher->multiViewers()->count(), 0u);
    EXPECT_TRUE(controller->isDying());
}

} // namespace
