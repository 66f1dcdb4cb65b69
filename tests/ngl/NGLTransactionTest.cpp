// Property transactions on one thread: requests, the posted flush, per-frame stepping with curves,
// delays and retargeting, stop modes, reads through pending changes, the root list and shutdown.
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "NGLTransactionTestSupport.h"
#include "ngl/NGLRenderersHolder.h"

using ngltest::Log;
using ngltest::Recorder;
using ngltest::TransactionTest;

namespace {

NSmartPtr<NNumber> number(float value)
{
    return NNumber::numberWithFloat(value);
}

} // namespace

TEST_F(TransactionTest, PlainRequestsOfOneKeyApplyInOrderInTheNextFrame)
{
    auto object = make();
    // A change passes through three stages: the request queues it, flush() commits what is queued,
    // and frame(t) steps what was committed with the clock at t. The setter runs in the last
    // stage, which is why the log is still empty before it.
    manager->requestPropertyChange(object, number(2), 5);
    manager->requestPropertyChange(object, number(3), 5);
    EXPECT_EQ(read(object, 5), "3") << "a read sees the newest request before any frame";
    EXPECT_TRUE(log.empty());
    flush();
    frame(1000);
    EXPECT_EQ(log, (Log { "set 5 2", "set 5 3" })) << "no end notice for plain changes";
    EXPECT_EQ(read(object, 5), "3");
    EXPECT_TRUE(manager->needsRender());
}

TEST_F(TransactionTest, AnimationsFollowTheirCurveAndReadAsTheirEndValue)
{
    struct Case {
        const char* name;
        NGLAnimationCurve curve;
        std::vector<std::string> shown; // at t = 0, 0.25, 0.5, 0.75, 1
    };
    NGLAnimationCurve power;
    // With parameter 2 the elapsed share is squared: a quarter of the time gives 0.0625 of the
    // way, so 6.25 of 100, and three quarters give 56.25.
    power.type = NGLAnimationCurve::Power;
    power.parameter = 2;
    const Case cases[] = {
        { "lerp", NGLAnimationCurve(), { "set 5 0", "set 5 25", "set 5 50", "set 5 75", "set 5 100" } },
        { "power", power, { "set 5 0", "set 5 6.25", "set 5 25", "set 5 56.25", "set 5 100" } },
        { "dip and return", NGLAnimationCurve::dipAndReturn(16384, 49151),
            { "set 5 100", "set 5 0.00152588", "set 5 0", "set 5 0.00152586", "set 5 100" } },
    };
    // The dip runs the other way round from the other curves: it begins at the end value 100, is
    // down at the start value 0 in the middle and comes back to 100. Its tiny remainders at 0.25
    // and 0.75 show that the flat part begins just after the first and ends just before the
    // second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = make();
        log.clear();
        // The arguments after the key are: start from the current value, replace a running
        // animation, the curve, the duration and the delay, both in seconds. Calls without a curve
        // use the straight one.
        manager->requestAnimatedPropertyChange(object, number(0), number(100), 5, false, false, c.curve, 4, 0);
        flush();
        for (int quarter = 0; quarter <= 4; ++quarter) {
            // The first frame leaves the clock where it is, because timing begins with the frame
            // that first steps the animation. Each later frame adds one of the four seconds.
            frame(now + (quarter == 0 ? 0 : 1));
            if (quarter < 4) {
                EXPECT_EQ(read(object, 5), "100") << "reads answer the end value while it runs";
            }
        }
        Log expected(c.shown.begin(), c.shown.end());
        expected.push_back("end 5");
        EXPECT_EQ(log, expected);
        EXPECT_FALSE(object->hasPendingAnimation(5));
    }
}

TEST_F(TransactionTest, ColoursAnimateByChannelAndOtherValuesJumpAtTheEnd)
{
    auto object = make();
    manager->requestAnimatedPropertyChange(
        object, NColor::colorWithRGBA(255, 0, 0, 128), NColor::colorWithRGBA(0, 255, 0, 255), 22, false, false, 2, 0);
    manager->requestAnimatedPropertyChange(
        object, NString::stringWithUTF8String("a"), NString::stringWithUTF8String("b"), 23, false, false, 2, 0);
    manager->requestAnimatedPropertyChange(object, number(1), NColor::whiteColor(), 24, false, false, 2, 0);
    flush();
    frame(1000);
    // One of two seconds is over, so each channel is halfway: 255 to 0 gives 127.5, cut to 7f, and
    // alpha 128 to 255 gives 191.5, cut to bf.
    frame(1001);
    EXPECT_EQ(object->shown(22), "#7f7f00bf") << "each byte truncated toward zero";
    EXPECT_EQ(object->shown(23), "str:a") << "a string keeps its start value while it runs";
    EXPECT_EQ(object->shown(24), "#ffffffff") << "a number and a colour do not mix: the end value at once";
    frame(1002);
    EXPECT_EQ(object->shown(22), "#00ff00ff");
    EXPECT_EQ(object->shown(23), "str:b");
}

TEST_F(TransactionTest, APlainRequestWaitsForTheRunningAnimationOfItsKey)
{
    auto object = make();
    manager->requestAnimatedPropertyChange(object, number(0), number(10), 5, false, false, 1, 0);
    flush();
    frame(1000);
    // The request is committed while the animation still has half a second to run. It stays queued
    // behind it and is applied in the very step that ends the animation, after the end notice.
    manager->requestPropertyChange(object, number(42), 5);
    flush();
    frame(1000.5);
    EXPECT_EQ(object->shown(5), "5") << "the plain change does not interrupt the animation";
    frame(1001);
    EXPECT_EQ(log, (Log { "set 5 0", "set 5 5", "set 5 10", "end 5", "set 5 42" })) << "applied after its end";
}

TEST_F(TransactionTest, ASecondAnimationQueuesOrTakesOver)
{
    // Without replaceRunning the second starts after the first; with it, the first is retargeted.
    auto queued = make(), replaced = make(), resumed = make();
    for (Recorder* object : { queued.get(), replaced.get(), resumed.get() })
        manager->requestAnimatedPropertyChange(object, number(0), number(10), 5, false, false, 2, 0);
    flush();
    frame(1000);
    // Halfway through two seconds, so all three objects show 5 when the second requests arrive.
    frame(1001);
    manager->requestAnimatedPropertyChange(queued, number(100), number(200), 5, false, false, 2, 0);
    manager->requestAnimatedPropertyChange(replaced, number(100), number(200), 5, false, true, 2, 0);
    // Starting from the current value shortens the run: 5 is a quarter of the way from 0 to 20, so
    // 1.5 of the 2 seconds remain. One second later the value is 5 + 15 * 1 / 1.5 = 15, and after
    // 1.5 seconds it is 20.
    manager->requestAnimatedPropertyChange(resumed, number(0), number(20), 5, true, true, 2, 0);
    flush();
    // The clock stands still, so this frame shows the takeover alone. For the queued object it
    // repeats the value 5, hence two equal entries in its log.
    frame(1001);
    EXPECT_EQ(queued->shown(5), "5") << "still the first animation";
    EXPECT_EQ(replaced->shown(5), "100") << "taken over in this frame from its own start";
    EXPECT_EQ(resumed->shown(5), "5") << "from the value shown: a quarter of the way, a quarter of the time";
    EXPECT_NE(replaced->animationForProperty(5), nullptr);
    frame(1002);
    EXPECT_EQ(queued->log, (Log { "set 5 0", "set 5 5", "set 5 5", "set 5 10", "end 5", "set 5 100" }))
        << "the first ends and the queued one starts in the same frame";
    EXPECT_EQ(replaced->shown(5), "150");
    EXPECT_EQ(resumed->shown(5), "15");
    frame(1002.5);
    EXPECT_EQ(resumed->shown(5), "20");
    // The queued animation started in the frame at 1002, not when it was requested, so its two
    // seconds end at 1004.
    frame(1004);
    EXPECT_EQ(queued->shown(5), "200");
}

TEST_F(TransactionTest, FromCurrentHalfwayTakesHalfTheDuration)
{
    auto object = make();
    // The stored 50 lies halfway between 0 and 100, so the four seconds shrink to two: 75 after
    // one second and the end at 1002.
    manager->setPropertyNow(object, number(50), 5);
    manager->requestAnimatedPropertyChange(object, number(0), number(100), 5, true, false, 4, 0);
    flush();
    frame(1000);
    EXPECT_EQ(object->shown(5), "50");
    frame(1001);
    EXPECT_EQ(object->shown(5), "75");
    frame(1002);
    EXPECT_EQ(log.back(), "end 5");
}

TEST_F(TransactionTest, ZeroLengthAnimationsAndDelays)
{
    auto instant = make(), delayed = make();
    manager->requestAnimatedPropertyChange(instant, number(1), number(2), 5, false, false, 0, 0);
    manager->requestAnimatedPropertyChange(delayed, number(0), number(10), 5, false, false, 1, 2);
    // Sets the value without going through the queue. A value different from the animation's
    // start, 0, makes visible when the start value is first applied.
    manager->setPropertyNow(delayed, number(-1), 5);
    flush();
    frame(1000);
    EXPECT_EQ(instant->log, (Log { "set 5 2", "end 5" })) << "applied in the next frame, with an end notice";
    frame(1001.9);
    EXPECT_EQ(delayed->shown(5), "-1") << "the old value stays through the delay";
    frame(1002);
    EXPECT_EQ(delayed->shown(5), "-1") << "the delay ends; timing starts at the next frame";
    // The frame at 1002 just ends the delay; the one second of animation is measured from this
    // frame, so it begins at 0 here and is halfway at 1003.5. How far apart the frames are thus
    // affects when a delayed animation begins.
    frame(1003);
    EXPECT_EQ(delayed->shown(5), "0");
    frame(1003.5);
    EXPECT_EQ(delayed->shown(5), "5");
}

TEST_F(TransactionTest, StopModesMarkForTheNextFrameOrResolveAtOnce)
{
    struct Case {
        uint32_t state;
        bool now;
        const char* shown;
    };
    const Case cases[] = {
        { NGLStateTransactionEntry::CompleteAtEnd, false, "100" },
        { NGLStateTransactionEntry::RevertToStart, false, "0" },
        { NGLStateTransactionEntry::StopInPlace, false, "25" },
        { NGLStateTransactionEntry::CompleteAtEnd, true, "100" },
        { NGLStateTransactionEntry::RevertToStart, true, "0" },
        { NGLStateTransactionEntry::StopInPlace, true, "25" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << (c.now ? " now" : " marked"));
        auto object = make();
        manager->requestAnimatedPropertyChange(object, number(0), number(100), 17, false, false, 4, 0);
        flush();
        // Times are relative to the clock because it runs on from case to case. One of four
        // seconds brings the value to 25, which differs from both ends and so tells the three stop
        // modes apart.
        frame(now);
        frame(now + 1);
        object->log.clear();
        if (c.now)
            manager->finishAnimationsNow(object, 17, c.state);
        else
            manager->markAnimations(object, 17, c.state);
        EXPECT_EQ(object->log.empty(), !c.now) << "marking waits for the frame";
        // The clock does not move, so a change of value here comes from the stop mode and not from
        // the animation running on.
        frame(now + 1);
        EXPECT_EQ(object->shown(17), c.shown);
        EXPECT_EQ(object->log.back(), "end 17");
        EXPECT_EQ(object->animationForProperty(17), nullptr);
        EXPECT_FALSE(object->hasPendingAnimation(17));
        // Ten seconds is well beyond the four-second duration; an entry that was still alive would
        // show its end value by now.
        frame(now + 10);
        EXPECT_EQ(object->shown(17), c.shown) << "nothing runs on afterwards";
    }
}

TEST_F(TransactionTest, ObjectStopFormsCoverEveryKeyOnce)
{
    auto object = make();
    manager->requestAnimatedPropertyChange(object, number(0), number(10), 5, false, false, 4, 0);
    manager->requestAnimatedPropertyChange(object, number(0), number(1), 17, false, false, 4, 0);
    flush();
    frame(1000);
    EXPECT_TRUE(object->isAnimating());
    EXPECT_TRUE(object->hasAnyPendingAnimation());
    object->log.clear();
    // Marks the animations of all keys and lets the next frame resolve them. Each key gets its end
    // value, then one end notice, with key 5 before key 17.
    object->completeAnimations();
    frame(1001);
    EXPECT_EQ(object->log, (Log { "set 5 10", "end 5", "set 17 1", "end 17" }));
    EXPECT_FALSE(object->isAnimating());

    manager->requestAnimatedPropertyChange(object, number(1), number(0), 17, false, false, 4, 0);
    flush();
    frame(1001);
    frame(1002);
    object->log.clear();
    // Resolves at once and calls no setter, since the value last shown is already in place: 1 to 0
    // over four seconds stands at 0.75 after one.
    object->stopAnimationKeepValueNow(17);
    EXPECT_EQ(object->log, (Log { "end 17" })) << "the alpha stays at the value last shown";
    EXPECT_EQ(object->shown(17), "0.75");
}

TEST_F(TransactionTest, CancelDropsEveryEntryOfTheKeyRunningOrNot)
{
    auto object = make();
    manager->requestAnimatedPropertyChange(object, number(0), number(10), 5, false, false, 2, 0);
    manager->requestPropertyChange(object, number(7), 5);
    flush();
    frame(1000);
    log.clear();
    // Works without a frame. The running animation gets an end notice, while the plain change
    // waiting behind it goes without a trace. The value stays at the 0 set by the frame at 1000.
    manager->cancelTransactions(object, 5);
    EXPECT_EQ(log, (Log { "end 5" }));
    EXPECT_EQ(read(object, 5), "0") << "nothing pending: the stored value";
    frame(1003);
    EXPECT_EQ(log, (Log { "end 5" })) << "neither the animation nor the waiting change runs";
}

TEST_F(TransactionTest, AnimatePropertyStartsAtOnceAndRetargets)
{
    auto object = make();
    manager->animateProperty(object, number(0), number(10), 5, false, NGLAnimationCurve(), 2, 0);
    EXPECT_NE(object->animationForProperty(5), nullptr) << "registered at once, no flush needed";
    frame(1000);
    frame(1001);
    EXPECT_EQ(object->shown(5), "5");
    // The running animation is given new values rather than ended and replaced, so the log has no
    // end notice between the two runs. Timing starts anew: 100 at 1001 and 200 two seconds later.
    manager->animateProperty(object, number(100), number(200), 5, false, NGLAnimationCurve(), 2, 0);
    frame(1001);
    EXPECT_EQ(object->shown(5), "100");
    frame(1003);
    EXPECT_EQ(log, (Log { "set 5 0", "set 5 5", "set 5 100", "set 5 200", "end 5" })) << "one animation, one end";
}

TEST_F(TransactionTest, ReleasesHappenOnTheRenderSideWithoutDirtyingTheFrame)
{
    auto object = make();
    auto released = nMake<Recorder>(&log, "released");
    Recorder* watched = released.get();
    int destroyed = 0;
    // The raw pointer is used just to set this callback, while the object is surely alive. The
    // callback counts destructions, so the test can tell when the last reference is dropped.
    watched->onDestroy = [&] { ++destroyed; };
    manager->scheduleRelease(released);
    // The test gives up its own reference here, so the one held by the scheduled release is what
    // keeps the object alive.
    released = nullptr;
    EXPECT_EQ(destroyed, 0) << "kept until the render side steps";
    flush();
    manager->stepTransactions(); // the frame that clears the initial dirty flag is not modelled here
    EXPECT_EQ(destroyed, 1);
}

TEST_F(TransactionTest, KeysFromTwoHundredAreIgnoredAndLogged)
{
    // The logger is shared by the whole process, so its memory output is switched on for this test
    // and off again at the end.
    NLogger::shared()->setMemoryOutput(50);
    auto object = make();
    // 200 is the first key refused. 4000000000 does not fit a signed 32-bit number, so a limit
    // checked with signed arithmetic would see it as negative and let it pass.
    for (uint32_t key : { 200u, 4000000000u }) {
        manager->requestPropertyChange(object, number(1), key);
        manager->requestAnimatedPropertyChange(object, number(0), number(1), key, false, false, 1, 0);
        manager->animateProperty(object, number(0), number(1), key, false, NGLAnimationCurve(), 1, 0);
        manager->markAnimations(object, key, 1);
        manager->finishAnimationsNow(object, key, 1);
        manager->cancelTransactions(object, key);
        EXPECT_EQ(manager->currentValue(object, key), nullptr);
        EXPECT_FALSE(object->hasPendingAnimation(key));
    }
    flush();
    frame(1000);
    EXPECT_TRUE(log.empty());
    auto lines = NLogger::shared()->memoryLines();
    ASSERT_NE(lines, nullptr);
    int logged = 0;
    for (uint64_t i = 0; i < lines->count(); ++i) {
        std::string line = queryInterfaceAs<NString>(lines->rawObjectAtIndex(i))->UTF8String();
        logged += line.find("GLRenderManager") != std::string::npos && line.find("out of range") != std::string::npos;
    }
    // Eight calls for each of the two keys, the two reads included, give 16 lines. More are
    // accepted, as one call may log more than once.
    EXPECT_GE(logged, 16);
    NLogger::shared()->setMemoryOutput(0);
}

TEST_F(TransactionTest, TypedReadsCastOrAnswerNull)
{
    auto object = make();
    // Nothing is flushed in this test, so the reads are answered from the requests still pending.
    manager->requestPropertyChange(object, NGLRectValue::create({ 1, 2, 3, 4 }), 16);
    manager->requestPropertyChange(object, nullptr, 17);
    EXPECT_NE(manager->currentRectValue(object, 16), nullptr);
    EXPECT_EQ(manager->currentNumberValue(object, 16), nullptr) << "a value of another type reads as null";
    // The wrapper keeps a pending null apart from no value at all: key 17 answers an object, key
    // 18, which was never requested, a null pointer.
    EXPECT_NE(manager->currentValue<NNull>(object, 17), nullptr) << "null is carried as NNull";
    EXPECT_EQ(manager->currentColorValue(object, 17), nullptr);
    EXPECT_EQ(manager->currentValue(object, 18), nullptr) << "nothing pending, nothing stored";
}

TEST_F(TransactionTest, NotRunningSetsAtOnceAfterOneLastCommitAndStep)
{
    auto object = make();
    manager->requestPropertyChange(object, number(1), 5);
    // The request made just before must not be lost, so switching off commits and steps it first.
    // From then on a request calls the setter directly.
    manager->setRunning(false);
    EXPECT_EQ(log, (Log { "set 5 1" })) << "switching off committed and stepped";
    manager->requestPropertyChange(object, number(2), 5);
    // While not running, the animation is reduced to its end value: one set of 3, with no start
    // value, no end notice and nothing left pending.
    manager->requestAnimatedPropertyChange(object, number(0), number(3), 6, false, false, 5, 0);
    EXPECT_EQ(log, (Log { "set 5 1", "set 5 2", "set 6 3" }));
    EXPECT_FALSE(object->hasPendingAnimation(6));
}

TEST_F(TransactionTest, RootListEditsShareOnePendingList)
{
    auto a = make(), b = make();
    manager->addRenderTree(a);
    manager->addRenderTree(b);
    // Each edit builds on the pending list left by the one before: a, then a and b, then b. If
    // each started from the stored list, which is still empty, the additions would be lost.
    manager->removeRenderTree(a);
    EXPECT_EQ(manager->renderTrees()->count(), 1u);
    EXPECT_EQ(manager->rootHolder()->renderTrees()->count(), 0u) << "stored only at the step";
    flush();
    frame(1000);
    ASSERT_EQ(manager->rootHolder()->renderTrees()->count(), 1u);
    // After the step the stored list has caught up, and the entry left is b itself, compared by
    // address.
    EXPECT_EQ(manager->rootHolder()->renderTrees()->rawObjectAtIndex(0), b.get());
    manager->removeAllRenderTrees();
    flush();
    frame(1000);
    EXPECT_EQ(manager->renderTrees()->count(), 0u);
    EXPECT_TRUE(manager->rootHolder()->setProperty(nullptr, 150)) << "the holder accepts every key";
}

TEST_F(TransactionTest, ShutdownEndsEverythingQuietly)
{
    auto object = make();
    manager->requestAnimatedPropertyChange(object, number(0), number(10), 5, false, false, 2, 0);
    flush();
    frame(1000);
    ASSERT_NE(object->animationForProperty(5), nullptr);
    // Gives the object a value that the animation from 0 to 10 did not set, so the read at the end
    // can be told apart from an animated one.
    manager->setPropertyNow(object, number(3), 5);
    // Everything logged up to here is dropped, so the empty log below also proves that shutting
    // down sent no end notice for the running animation.
    log.clear();
    manager->shutdown();
    EXPECT_EQ(object->animationForProperty(5), nullptr) << "no record left pointing at a freed entry";
    manager->requestPropertyChange(object, number(9), 5);
    manager->finishAnimationsNow(object, 5, 1);
    object->animationEnded(5);
    // The animation would have ended at 1002; a frame after that would set 10 and report the end
    // if any entry were still stepped.
    frame(1005);
    EXPECT_TRUE(log.empty()) << "no setter, no observer after shutdown";
    EXPECT_EQ(read(object, 5), "3") << "reads answer the object's own getter";
    EXPECT_EQ(manager->rootHolder(), nullptr);
}

TEST_F(TransactionTest, RegisteringASecondAnimationOfAKeyReplacesTheFirst)
{
    auto object = make();
    // The entries are created by hand and registered directly on the object, so the bookkeeping of
    // one record per key is tested without requests or frames.
    auto first = NGLStateTransactionEntry::create(object, number(0), number(1), 5, false, false, {}, 1, 0);
    auto second = NGLStateTransactionEntry::create(object, number(0), number(1), 5, false, false, {}, 1, 0);
    auto other = NGLStateTransactionEntry::create(object, number(0), number(1), 9, false, false, {}, 1, 0);
    object->registerAnimation(first);
    object->registerAnimation(other);
    object->registerAnimation(second);
    EXPECT_EQ(object->animationForProperty(5), second.get());
    object->animationEnded(5);
    EXPECT_EQ(object->animationForProperty(5), nullptr) << "one record per key";
    EXPECT_EQ(object->animationForProperty(9), other.get());
    // The entry is destroyed before the object when the test returns, so its record is taken out
    // first.
    object->forgetAnimation(other);
}

TEST(ToolNGLTransactionsTest, ScriptsPrintWhatTheRenderSideDoes)
{
    // The clock starts at 1000. At 1001 the colour is halfway, and it is printed twice because two
    // steps run at that time. The rectangle starts at 1001 with a squared curve, so at 1002 half
    // the time gives a quarter of the way, 2.5 of 10. Mark 2 then takes it back to its start, and
    // key 300, beyond the limit, reads as a dash.
    const char* script = "obj 1\n"
                         "set 1 5 2\n"
                         "read 1 5\n"
                         "anim 1 17 #ff000080 #00ff00ff 2 0\n"
                         "flush\n"
                         "step\n"
                         "pending 1 17\n"
                         "at 1001\n"
                         "step\n"
                         "anim 1 6 rect:0,0,10,10 rect:10,10,20,20 2 0 curve 1 2 0 replace\n"
                         "flush\n"
                         "step\n"
                         "at 1002\n"
                         "step\n"
                         "mark 1 6 2\n"
                         "at 1003\n"
                         "step\n"
                         "read 1 300\n";
    // The path is put in quotes so that the shell keeps a path with blanks in one piece.
    auto outcome = interop::run(std::string("'").append(interop::zvtool()) + "' ngl transactions", script);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output,
        "read 1 5 2\n"
        "set 1 5 2\n"
        "set 1 17 #ff000080\n"
        "pending 1 17 1\n"
        "set 1 17 #7f7f00bf\n"
        "set 1 17 #7f7f00bf\n"
        "set 1 6 rect:0,0,10,10\n"
        "set 1 17 #00ff00ff\n"
        "end 1 17\n"
        "set 1 6 rect:2.5,2.5,12.5,12.5\n"
        "set 1 6 rect:0,0,10,10\n"
        "end 1 6\n"
        "read 1 300 -\n");
    // One script for each kind of mistake: an object that is not a number, a missing value, a
    // colour that is too short, an unknown command and a switch value that is not accepted. Each
    // must end with status 2.
    for (const char* bad : { "obj x\n", "obj 1\nset 1 5\n", "obj 1\nset 1 5 #12\n", "bogus\n", "running 2\n" }) {
        auto failed = interop::run(std::string("'").append(interop::zvtool()) + "' ngl transactions", bad);
        EXPECT_EQ(failed.status, 2) << bad;
    }
}

TEST_F(TransactionTest, TracedReadsLogEachTableAndTheMatch)
{
    NLogger::shared()->setMemoryOutput(50);
    auto object = make();
    manager->requestPropertyChange(object, number(1), 5);
    // The request is not flushed, so it still sits in the first table that a read searches.
    // Tracing covers just the first of the two reads; a second traced one would double the list
    // compared below.
    manager->setTraceTransactions(true);
    read(object, 5);
    manager->setTraceTransactions(false);
    read(object, 5);
    std::vector<std::string> traced;
    auto lines = NLogger::shared()->memoryLines();
    // The null check keeps a missing line list from crashing the test: the loop is skipped and the
    // comparison below fails instead.
    for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i) {
        std::string line = queryInterfaceAs<NString>(lines->rawObjectAtIndex(i))->UTF8String();
        // The last text is not expected. It is searched for so that a walk through the second
        // table would show up as an extra entry in the comparison.
        for (const char* text : { "Traversing m_mainPropTransactionHashTable", "Transaction count for key 5 is 1",
                 "Transaction acceptor matched", "Traversing m_workingPropTransactionHashTable" }) {
            if (line.find(text) != std::string::npos)
                traced.push_back(text);
        }
    }
    NLogger::shared()->setMemoryOutput(0);
    EXPECT_EQ(traced,
        (Log { "Traversing m_mainPropTransactionHashTable", "Transaction count for key 5 is 1",
            "Transaction acceptor matched" }))
        << "the main table answers, so the working one is not searched; untraced reads log nothing";
}

// The host skips the frames this calls idle: each must be one that frame() would have drawn nothing in.
TEST_F(TransactionTest, AFrameIsIdleOnlyWhenItWouldStepAndDrawNothing)
{
    auto object = make();
    flush();
    // These two frames use up whatever the set-up left to draw, so that the checks start from a
    // still scene.
    manager->frame();
    manager->frame();
    EXPECT_TRUE(manager->frameWouldBeIdle()) << "nothing requested since the last frame";
    EXPECT_FALSE(manager->frame());

    manager->setNeedsRender();
    EXPECT_FALSE(manager->frameWouldBeIdle()) << "a dirty scene";
    EXPECT_TRUE(manager->frame());
    EXPECT_TRUE(manager->frameWouldBeIdle());

    manager->requestPropertyChange(object, number(7), 5);
    flush();
    // Committed but not yet stepped: the scene is not dirty, yet skipping this frame would leave
    // the setter uncalled.
    EXPECT_FALSE(manager->frameWouldBeIdle()) << "a change waiting to be stepped";
    log.clear();
    EXPECT_TRUE(manager->frame());
    EXPECT_EQ(log, (Log { "set 5 7" }));
    EXPECT_TRUE(manager->frameWouldBeIdle());

    manager->setContinuousRendering(true);
    EXPECT_FALSE(manager->frameWouldBeIdle()) << "continuous rendering draws every frame";
    EXPECT_TRUE(manager->frame());
    // One more frame is drawn after switching off before the manager is expected to be idle again.
    manager->setContinuousRendering(false);
    manager->frame();
    EXPECT_TRUE(manager->frameWouldBeIdle());
}

// A host that paused its frames on a still scene is woken by every change its next frame must draw, and by none
// once the manager has shut down.
TEST_F(TransactionTest, ChangesTheNextFrameMustDrawWakeAPausedHost)
{
    auto object = make();
    int wakes = 0;
    manager->setWakeHandler([&] { ++wakes; });
    // Brings the manager to rest between cases. Ten seconds per frame outlast the one-second
    // animation of an earlier case, and the limit of four frames turns a manager that never comes
    // to rest into a failed assertion instead of an endless loop.
    auto settle = [this] {
        for (int i = 0; i < 4 && !manager->frameWouldBeIdle(); ++i) {
            now += 10;
            manager->frame();
        }
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "a dirty scene", [&] { manager->setNeedsRender(); } },
        { "a requested change, once committed",
            [&] {
                // The request alone is not expected to wake the host; the count is checked after
                // the commit, when the next frame has something to step.
                manager->requestPropertyChange(object, number(4), 5);
                flush();
            } },
        { "an animation started on the render side",
            [&] { manager->animateProperty(object, number(0), number(1), 5, false, NGLAnimationCurve(), 1, 0); } },
        { "continuous rendering", [&] { manager->setContinuousRendering(true); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        ASSERT_TRUE(manager->frameWouldBeIdle());
        // Reset after settling, so that wakes caused by the settling frames are not credited to
        // the change under test.
        wakes = 0;
        c.change();
        // At least one, because a single change may wake the host more than once. Waking a host
        // that is already awake is allowed, missing a change is not.
        EXPECT_GE(wakes, 1);
        EXPECT_FALSE(manager->frameWouldBeIdle());
        // Needed after the last case: with continuous rendering left on, the manager would never
        // be idle and settling would run out of frames.
        manager->setContinuousRendering(false);
    }
    settle();
    wakes = 0;
    // Fetched before the shutdown, as a holder on the outside would have it. Calling it afterwards
    // must still be possible and must not reach the host's handler.
    std::function<void()> waker = manager->waker();
    manager->shutdown();
    manager->setNeedsRender();
    waker();
    EXPECT_EQ(wakes, 0);
}
