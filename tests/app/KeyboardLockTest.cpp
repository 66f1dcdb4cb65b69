// The keyboard lock reaches the grab once per change of state, through the events helper.
#include <gtest/gtest.h>
#include <vector>

#include "CvShared/core/NSelector.h"
#include "app/preferences/ZVEventsHelper.h"

namespace {

struct GrabRecorder final : NObject {
    N_CLASS_NAME(GrabRecorder)
    N_QUERY_INTERFACE(NObject)
    void grab(bool active) { modes.push_back(active ? 1 : 0); }
    std::vector<int> modes;
};

TEST(KeyboardLockTest, TheGrabFollowsChangesOfStateOnly)
{
    auto recorder = nMake<GrabRecorder>();
    auto lockSwitch = nMake<ZVKeyboardLockSwitch>(NSelectorMake(recorder.get(), &GrabRecorder::grab));
    auto helper = ZVEventsHelper::instance();
    ASSERT_TRUE(helper);
    helper->setKeyboardLockSwitch(lockSwitch);

    struct Step {
        bool lock;
        std::vector<int> modesAfter;
        bool activeAfter;
    } steps[] = {
        { false, {}, false }, // unlock while unlocked: nothing
        { true, { 1 }, true }, // lock
        { true, { 1 }, true }, // a second lock: no second call
        { false, { 1, 0 }, false },
        { false, { 1, 0 }, false },
        { true, { 1, 0, 1 }, true },
    };
    for (const auto& step : steps) {
        if (step.lock)
            helper->lockKeyboard();
        else
            helper->unlockKeyboard();
        EXPECT_EQ(recorder->modes, step.modesAfter);
        EXPECT_EQ(lockSwitch->isKeyboardLockActive(), step.activeAfter);
    }
    helper->setKeyboardLockSwitch(nullptr);
    // Without an application object the request is dropped, not a crash.
    helper->lockKeyboard();
    EXPECT_EQ(recorder->modes.size(), 3u);
}

} // namespace
