// The recording player panel in a scene on llvmpipe: the play and mute images and states that follow the player
// state, the actions its buttons and volume slider send, the held volume knob, and a panel whose images are missing.
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "app/sessionwindow/window/ZVPlayerPanel.h"
#include "ngl/GLSceneTestSupport.h"
#include "viewer/qt/ZVViewerImages.h"

namespace {

// Feeds a ZVPlayerPanel with player states written as JSON and checks both what it shows and what
// it sends back. The fixture builds the panel with a callback that appends each action and its
// JSON parameter to sent, so a test updates the panel, clicks or drags, and compares the list with
// the one it expects. Images are compared with bitmaps from the same store the panel was given.
// The panel keeps values between updates, such as the remembered volume, so the order of steps
// within a test matters.
NSmartPtr<NDictionary> state(const std::string& json)
{
    NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithUTF8String(json.c_str()));
    // The result is wrapped while parsed still holds the object, because parsed lets go of it when
    // the function returns.
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(parsed.get()));
}

class PlayerPanelTest : public ngltest::GLSceneTest {
protected:
    int32_t targetWidth() const override { return 640; }
    int32_t targetHeight() const override { return 120; }

    void SetUp() override
    {
        // The base comes first because make needs its manager and root; the image store follows
        // because the panel is built from a plain pointer to it.
        GLSceneTest::SetUp();
        images = std::make_unique<ZVViewerImages>(ZV_TEST_VIEWER_IMAGES);
        panel = make(images.get());
    }
    void TearDown() override
    {
        // The panel leaves the scene and is released before the base takes the scene down. The
        // check covers a setup that stopped before the panel was made.
        if (panel != nullptr)
            panel->panel()->removeFromParent();
        panel = nullptr;
        GLSceneTest::TearDown();
    }

    // Builds a panel, hangs it under root and runs one frame. Panels made here share the one sent
    // list, so a second panel in a test writes to the same record as the fixture's own.
    NSmartPtr<ZVPlayerPanel> make(ZVViewerImages* store)
    {
        auto made = nMake<ZVPlayerPanel>(
            manager.get(),
            [this](const NString* action, NObject* param) {
                // An action without a parameter is recorded as the text "null", and a number as
                // its JSON text, so a volume of one half becomes "0.5" and zero becomes "0.0".
                NSmartPtr<NString> json = param != nullptr ? NJSON::stringFromObject(param) : nullptr;
                sent.emplace_back(action->stdString(), json != nullptr ? json->stdString() : "null");
            },
            store, false);
        root->addChild(made->panel());
        frame();
        return made;
    }
    // What the engine does for a click: nothing reaches a disabled button.
    static void click(NGLButton* button)
    {
        if (button->isEnabled())
            button->performClick();
    }
    // Reaches the slider through one of two entry points: the value during a drag, or the value at
    // its end. The panel can answer both, which lets a test check that the end of a drag does not
    // send the same volume twice.
    void drag(float value, bool atEnd)
    {
        NGLSlider* slider = panel->volumeSlider();
        if (atEnd)
            slider->setValueAtEnd(value);
        else
            slider->setValueWhileDragging(value);
    }
    // Looks in the store that the fixture's panel uses, so a button's image can be matched by
    // name.
    NSmartPtr<NBitmap> named(const char* name)
    {
        return images->bitmapNamed(NString::stringWithUTF8String(name), false);
    }

    // Declared before panel so that it is destroyed after it; the panel was built from a pointer
    // to this store.
    std::unique_ptr<ZVViewerImages> images;
    NSmartPtr<ZVPlayerPanel> panel;
    std::vector<std::pair<std::string, std::string>> sent;
};

TEST_F(PlayerPanelTest, PlayButtonFollowsThePlayerState)
{
    const struct {
        const char* state;
        const char* image;
        bool enabled;
        const char* sends;
    } cases[] = {
        { R"({"isPlaying":true,"volume":0.5})", "PPPause", true, "pause" },
        { R"({"isPlaying":false,"volume":0.5})", "PPPlay", true, "play" },
        // Finished wins over playing: play images, disabled, and a click sends nothing.
        { R"({"isPlaying":true,"isFinished":true})", "PPPlay", false, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Each case expects at most one action of its own, so what an earlier click sent must go
        // first.
        sent.clear();
        panel->update(state(c.state));
        frame();
        EXPECT_STREQ(panel->playImageName(), c.image);
        EXPECT_EQ(panel->playButton()->normalImage(false), named(c.image));
        // The disabled image is the same in all three cases, also while the normal image is the
        // pause one.
        EXPECT_EQ(panel->playButton()->disabledImage(false), named("PPPlayDisabled"));
        EXPECT_EQ(panel->playButton()->isEnabled(), c.enabled);
        click(panel->playButton());
        if (c.sends != nullptr) {
            // Stops the test here when nothing was sent, since the next line reads the first
            // element.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, c.sends);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(PlayerPanelTest, StateFillsSlidersAndTexts)
{
    panel->update(state(R"({"isPlaying":true,"volume":0.25,"position":0.5,"speedString":"2x",)"
                        R"("positionString":"00:30","durationString":"01:00"})"));
    frame();
    EXPECT_FLOAT_EQ(panel->positionSlider()->value(), 0.5f);
    EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0.25f);
    EXPECT_EQ(panel->speedLabel()->currentText()->stdString(), "2x");
    EXPECT_EQ(panel->positionLabel()->currentText()->stdString(), "00:30");
    EXPECT_EQ(panel->durationLabel()->currentText()->stdString(), "01:00");
    EXPECT_STREQ(panel->muteImageName(), "PPMute");
    // Without a volume: 0 and the unmute images; setting the sliders fired nothing.
    panel->update(state("{}"));
    EXPECT_STREQ(panel->muteImageName(), "PPUnmute");
    EXPECT_EQ(panel->muteButton()->normalImage(false), named("PPUnmute"));
    EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0.0f);
    EXPECT_TRUE(sent.empty());
}

// The muted state sends the remembered volume and the audible state sends 0. The three clicks go:
// volume 0 with nothing remembered sends 0.0; volume 0.75 sends 0.0 and remembers 0.75; volume 0
// again sends 0.75.
TEST_F(PlayerPanelTest, MuteRemembersTheVolumeForUnmute)
{
    // Nothing remembered yet: unmuting at 0 sends 0.
    panel->update(state(R"({"volume":0})"));
    click(panel->muteButton());
    panel->update(state(R"({"volume":0.75})"));
    click(panel->muteButton());
    panel->update(state(R"({"volume":0})"));
    click(panel->muteButton());
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "volumeSet", "0.0" }, { "volumeSet", "0.0" }, { "volumeSet", "0.75" } };
    EXPECT_EQ(sent, expected);
}

TEST_F(PlayerPanelTest, VolumeSliderSendsOnlyChanges)
{
    // A volume that arrives in a state does not count as sent: the drag to 0.5 further down still
    // goes out, although the slider already shows 0.5.
    panel->update(state(R"({"volume":0.5})"));
    drag(0.0f, false);
    // Equal to the last sent value (0 at the start): nothing.
    EXPECT_TRUE(sent.empty());
    // Of these three drags two are sent: 0.5 differs from the starting 0, the end of the drag at
    // 0.5 repeats the last sent value and is dropped, and 0.0 differs again.
    drag(0.5f, false);
    drag(0.5f, true);
    drag(0.0f, true);
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "volumeSet", "0.5" }, { "volumeSet", "0.0" } };
    EXPECT_EQ(sent, expected);
    // Dragged to 0, the remembered volume stays what it was.
    EXPECT_FLOAT_EQ(panel->savedVolume(), 0.5f);
}

TEST_F(PlayerPanelTest, HeldKnobKeepsTheVolumeButNotTheRest)
{
    panel->update(state(R"({"volume":0.5,"isPlaying":true})"));
    // Hovering the knob is what the panel takes for a held knob. While it lasts, the volume 0 in
    // the next state must not pull the slider away from 0.5, nor change the mute images.
    manager->setHoveredObject(panel->volumeSlider()->knob());
    panel->update(state(R"({"volume":0,"isPlaying":false,"position":0.75,"positionString":"00:45"})"));
    EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0.5f);
    EXPECT_STREQ(panel->muteImageName(), "PPMute");
    EXPECT_FLOAT_EQ(panel->positionSlider()->value(), 0.75f);
    EXPECT_STREQ(panel->playImageName(), "PPPlay");
    EXPECT_EQ(panel->positionLabel()->currentText()->stdString(), "00:45");
    manager->setHoveredObject(nullptr);
    // With the knob let go, the next state's volume counts again, so the same 0 now brings the
    // unmute images.
    panel->update(state(R"({"volume":0})"));
    EXPECT_STREQ(panel->muteImageName(), "PPUnmute");
}

TEST_F(PlayerPanelTest, SpeedButtonsAlsoAnswerDoubleTaps)
{
    // Each button gets a click and then its double-tap handlers. The two speed buttons send their
    // action both times, while restart sends it once, for the click alone, which makes five
    // entries and not six.
    for (NGLButton* button : { panel->speedDownButton(), panel->speedUpButton(), panel->restartButton() }) {
        click(button);
        // The handlers are invoked directly, so the test depends on no tap timing.
        button->m_doubleTapHandlers.invokeAll(button);
    }
    const std::vector<std::pair<std::string, std::string>> expected = { { "speedDown", "null" },
        { "speedDown", "null" }, { "speedUp", "null" }, { "speedUp", "null" }, { "restart", "null" } };
    EXPECT_EQ(sent, expected);
}

TEST_F(PlayerPanelTest, MissingImagesLeaveThePanelWithoutThem)
{
    // The folder is only named here and not created, so the store finds no images in it.
    const std::string empty = std::filesystem::temp_directory_path() / "zv-no-player-images";
    ZVViewerImages none(empty);
    // A negative result reports missing images; the fixture's own store gives 0.
    EXPECT_LT(ZVPlayerPanel::loadImages(&none), 0);
    EXPECT_EQ(ZVPlayerPanel::loadImages(images.get()), 0);
    // Declared after the store none, so the panel is destroyed before the store it was built from.
    NSmartPtr<ZVPlayerPanel> bare = make(&none);
    EXPECT_EQ(bare->playButton()->normalImage(false), nullptr);
    bare->update(state(R"({"isPlaying":true,"volume":1})"));
    // The button still works without a picture: playing enables it and the click sends one action.
    click(bare->playButton());
    EXPECT_EQ(sent.size(), 1u);
    // TearDown detaches only the fixture's own panel, so this one has to be taken out of the scene
    // here.
    bare->panel()->removeFromParent();
}

} // namespace
