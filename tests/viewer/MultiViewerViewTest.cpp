// The multi-viewer view's shared behaviour over a grid renderer on llvmpipe, with a scripted window and a
// recording bridge: which image files are read and which set is chosen at each scale, the errors of missing
// images, the colours following a flip of the dark appearance, the pan states of pointer and scroll input, and the
// renderer's events reaching the bridge only from the main loop, and not after cleanup.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ngl/opengl/NGLOpenGLContext.h"
#include "viewer/multiviewer/qt/ZVMVRendererViewCore.h"
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"

namespace {

// Scripted host: a test sets the public fields before or between calls to the core, and reads back
// what the core asked for from the recording vectors.
class Window final : public ZVMVViewHost {
public:
    NSize viewSize() override { return { 800, 600 }; }
    double backingScale() override { return scale; }
    NSmartPtr<NData> imageFile(const std::string& fileName) override
    {
        // Recorded before the check for missing names, so a request that fails still counts as a
        // read. The expected read totals depend on this.
        read.push_back(fileName);
        if (missing.count(fileName) != 0)
            return nullptr;
        return ZVMVRendererViewOpenGL::resourceImage(fileName);
    }
    bool isDarkTheme() override { return dark; }
    ZVMVAppearanceColors appearanceColors(bool forDark) override
    {
        colourRequests.push_back(forDark);
        auto grey = NColor::colorWithRGBA(forDark ? 50 : 236, forDark ? 50 : 236, forDark ? 50 : 236, 255);
        return { grey, grey, grey, grey, grey };
    }
    void postToMainThread(std::function<void()> call) override { posted.push_back(std::move(call)); }
    // Plays the part of the main loop. The queue is moved out first because a call may post again:
    // pushing into the vector being iterated could invalidate the loop, and this way new calls
    // wait for the next run.
    void runPosted()
    {
        auto calls = std::move(posted);
        // A moved-from vector is only guaranteed to be valid, not empty, so it is emptied
        // explicitly.
        posted.clear();
        for (auto& call : calls)
            call();
    }

    double scale = 0;
    bool dark = false;
    std::set<std::string> missing;
    std::vector<std::string> read;
    std::vector<bool> colourRequests;
    std::vector<std::function<void()>> posted;
};

// Keeps the calls as text in order of arrival. Scale changes and double clicks leave no entry, so
// they cannot disturb the tests that compare the whole list.
class Bridge final : public ZVMVViewBridge {
public:
    void setViewInitError(NString* text) override { calls.push_back("error " + text->stdString()); }
    void itemScaleChanged(int32_t, float) override { }
    void pageCountChanged(int64_t pages) override { calls.push_back("pages " + std::to_string(pages)); }
    void cancelSlideshow() override { calls.push_back("cancel"); }
    void selectedItemChanged(int32_t index) override { calls.push_back("selected " + std::to_string(index)); }
    void itemDoubleClicked(int32_t) override { }
    void itemRemoved(int32_t index) override { calls.push_back("removed " + std::to_string(index)); }
    void serversDropped(NMutableArray* identifiers) override
    {
        calls.push_back("dropped " + std::to_string(identifiers->count()));
    }
    std::vector<std::string> calls;
};

class ViewCore : public testing::Test {
protected:
    // Must return void, because ASSERT_NE leaves the function with a plain return on failure.
    void make(bool hidpi)
    {
        context = NGLOpenGLContextEGL::create(NGLContextParams(), 800, 600);
        ASSERT_NE(context, nullptr);
        // The core gets plain pointers to the window and the bridge. Both are declared before it
        // in the fixture, so they are destroyed after it.
        core = nMake<ZVMVRendererViewCore>(&window, &bridge, "MVRendererOpenGL", hidpi);
        auto properties = NMutableDictionary::dictionary();
        properties->setInt64(12, NSTR("initialItemsCount"));
        core->createRenderer(properties, context);
        ASSERT_NE(core->renderer(), nullptr);
    }
    void TearDown() override
    {
        // A test may already have released the core, hence the null check.
        if (core != nullptr)
            core->cleanup();
        // Runs whatever is still queued after cleanup, while the window and bridge are still alive
        // to receive a late call.
        window.runPosted();
    }
    size_t count(const std::string& call) const
    {
        size_t n = 0;
        for (const std::string& c : bridge.calls)
            n += c == call ? 1 : 0;
        return n;
    }

    Window window;
    Bridge bridge;
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<ZVMVRendererViewCore> core;
};

TEST_F(ViewCore, ReadsBothSetsInTableOrderAndTakesTheDoubleOneExactlyAtTwo)
{
    make(true);
    ASSERT_EQ(window.read.size(), 2 * ZVMVRendererViewCore::kImageCount);
    // Each normal file is directly followed by its twin: image 0 takes reads 0 and 1, image 1
    // takes reads 2 and 3.
    for (size_t i = 0; i < ZVMVRendererViewCore::kImageCount; ++i) {
        EXPECT_EQ(window.read[2 * i], std::string(ZVMVRendererViewCore::kImageNames[i]) + ".png");
        EXPECT_EQ(window.read[2 * i + 1], std::string(ZVMVRendererViewCore::kImageNames[i]) + "_2x.png");
    }
    EXPECT_TRUE(bridge.calls.empty());
    // Made without a window (scale 0): the normal set.
    EXPECT_FALSE(core->usesHiDPIBitmaps());
    // 3.0 shows that the choice is an equality and not a threshold, and the second 2.0 that the
    // double set can be chosen again after the normal one.
    for (double scale : { 2.0, 1.5, 3.0, 2.0, 1.0 }) {
        window.scale = scale;
        core->updateBitmapsWithCurrentBSScale();
        EXPECT_EQ(core->usesHiDPIBitmaps(), scale == 2.0) << scale;
    }
}

TEST_F(ViewCore, WithoutDoubleResolutionOnlyTheNormalFilesAreRead)
{
    make(false);
    EXPECT_EQ(window.read.size(), ZVMVRendererViewCore::kImageCount);
    window.scale = 2.0;
    core->updateBitmapsWithCurrentBSScale();
    EXPECT_FALSE(core->usesHiDPIBitmaps());
}

TEST_F(ViewCore, MissingImagesAreReportedAndAMissingNormalSkipsItsTwin)
{
    // One image lacks its normal file, the other only its double one, so each of the two error
    // texts is expected once.
    window.missing = { "mv_error.png", "mv_shadow_2x.png" };
    make(true);
    EXPECT_EQ(bridge.calls,
        (std::vector<std::string> { "error Aux/Normal image load error", "error Aux/HIDPI image load error" }));
    for (const std::string& file : window.read)
        EXPECT_NE(file, "mv_error_2x.png");
    // Only the twin of mv_error is never asked for. The two missing files themselves were
    // requested and are counted.
    EXPECT_EQ(window.read.size(), 2 * ZVMVRendererViewCore::kImageCount - 1);
}

TEST_F(ViewCore, ColoursFollowOnlyAFlipOfTheDarkAppearance)
{
    make(true);
    // Creating the core and renderer already asks for the light colours once.
    EXPECT_EQ(window.colourRequests, std::vector<bool> { false });
    core->appearanceDidChange();
    window.dark = true;
    core->appearanceDidChange();
    core->appearanceDidChange();
    window.dark = false;
    core->appearanceDidChange();
    // Five states are seen, light, light, dark, dark, light, but only the first and the two flips
    // ask for colours. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(window.colourRequests, (std::vector<bool> { false, true, false }));
}

TEST_F(ViewCore, PansBeginOnceAndEndInIdle)
{
    make(true);
    core->restartDrawing();
    // Pointer: press, the first drag begins the pan and cancels the slide show, later drags only move it.
    core->mouseDown({ 100, 100 });
    // A press alone only arms the pan: the state goes from 0 to 1, and reaches 2 with the first
    // drag.
    EXPECT_EQ(core->panState(), 1);
    core->mouseDragged({ 110, 100 });
    core->mouseDragged({ 130, 100 });
    EXPECT_EQ(core->panState(), 2);
    core->mouseUp({ 130, 100 }, 1);
    EXPECT_EQ(core->panState(), 0);
    EXPECT_EQ(count("cancel"), 1u);
    // A click without movement pans nothing.
    core->mouseDown({ 100, 100 });
    core->mouseUp({ 100, 100 }, 1);
    EXPECT_EQ(count("cancel"), 1u);
    // Scroll gesture: began cancels once, changes and the end follow, cancelled also ends in idle.
    using Phase = ZVMVRendererViewCore::ScrollPhase;
    core->scrollWheel({ 100, 100 }, Phase::Began, 0, 0);
    core->scrollWheel({ 100, 100 }, Phase::Changed, 2.5, 0);
    core->scrollWheel({ 100, 100 }, Phase::Changed, 2.5, 0);
    EXPECT_EQ(core->panState(), 2);
    core->scrollWheel({ 100, 100 }, Phase::Ended, 0, 0);
    EXPECT_EQ(core->panState(), 0);
    core->scrollWheel({ 100, 100 }, Phase::Began, 0, 0);
    core->scrollWheel({ 100, 100 }, Phase::Cancelled, 0, 0);
    EXPECT_EQ(core->panState(), 0);
    // One cancel from the pointer drag and one from each of the two scroll gestures that began.
    EXPECT_EQ(count("cancel"), 3u);
}

TEST_F(ViewCore, RendererEventsArriveFromTheMainLoopAndNotAfterCleanup)
{
    make(true);
    core->restartDrawing();
    window.runPosted();
    // Drops what starting up reported, so that only the key's events are counted below.
    bridge.calls.clear();
    core->keyDown(ZVMVRendererViewCore::Key::Right, false);
    // Pressing the key queues nothing; the selection event is queued on release and stays there
    // until the main loop runs.
    EXPECT_TRUE(window.posted.empty());
    core->keyUp(ZVMVRendererViewCore::Key::Right);
    EXPECT_TRUE(bridge.calls.empty());
    window.runPosted();
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0], "selected " + std::to_string(core->indexOfSelectedItem()));
    // The cleanup comes between this release and the next run of the queue, so nothing from it may
    // reach the bridge.
    core->keyUp(ZVMVRendererViewCore::Key::Delete);
    core->cleanup();
    window.runPosted();
    EXPECT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(core->indexOfSelectedItem(), -1);
    EXPECT_EQ(core->rendererForItem(0), nullptr);
    // With the pointer null, TearDown skips its own cleanup and runs the queue without the fixture
    // holding a core.
    core = nullptr;
}

TEST_F(ViewCore, EveryDropIsAnswered)
{
    make(true);
    core->performDrop(nullptr);
    // Starts with the binary property list signature but has no valid body. The length of 15
    // leaves out the terminating null.
    auto garbled = NData::dataWithBytes("bplist00garbage", 15);
    core->performDrop(garbled);
    // Null and undecodable data both still produce a call, with an empty list of identifiers.
    EXPECT_EQ(bridge.calls, (std::vector<std::string> { "dropped 0", "dropped 0" }));
}

} // namespace
