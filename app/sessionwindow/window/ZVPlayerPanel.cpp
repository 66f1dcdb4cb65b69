#include "app/sessionwindow/window/ZVPlayerPanel.h"

#include <cmath>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"
#include "ngl/widgets/NGLLayouters.h"
#include "viewer/qt/ZVViewerImages.h"

const char* const ZVPlayerPanel::kImageNames[] = { "PPSlider", "PPRestart", "PPRestartHover", "PPPlay", "PPPlayHover",
    "PPPlayDisabled", "PPPause", "PPPauseHover", "PPPauseDisabled", "PPMute", "PPMuteHover", "PPUnmute",
    "PPUnmuteHover", "PPSliderKnob", "PPSpeedUp", "PPSpeedUpHover", "PPSpeedDown", "PPSpeedDownHover" };

namespace {

NSmartPtr<NGLLayouterQueue> rowLayouter()
{
    auto layouter = nMake<NGLLayouterQueue>();
    layouter->leftMargin = 10.0;
    layouter->rightMargin = 10.0;
    layouter->topMargin = 0.0;
    layouter->bottomMargin = 0.0;
    layouter->spacing = 0.0f;
    layouter->hidesOverflow = false;
    return layouter;
}

void fixSize(NGLSceneObject* object, double width, double height)
{
    object->m_minWidth = object->m_maxWidth = width;
    object->m_minHeight = object->m_maxHeight = height;
}

} // namespace

int32_t ZVPlayerPanel::loadImages(ZVViewerImages* images)
{
    for (const char* name : kImageNames) {
        const int32_t result = images != nullptr ? images->loadBitmap(NString::stringWithUTF8String(name)) : -1;
        if (result < 0)
            return result;
    }
    return 0;
}

ZVPlayerPanel::ZVPlayerPanel(NGLRenderManager* renderManager, Performer performer, ZVViewerImages* images, bool hiDPI)
    : m_renderManager(renderManager)
    , m_performer(std::move(performer))
    , m_images(images)
    , m_hiDPI(hiDPI)
{
    (void)loadImages(images);
    m_panel = ZVGLPanel::create(renderManager, NColor::colorWithRGBA(0, 0, 0, 153));
    m_panel->setLayouter(nMake<NGLLayouterStack>());
    NSmartPtr<NGLSprite> positionRow;
    NGLSprite::create(positionRow, renderManager);
    fixSize(positionRow, 0, 22);
    positionRow->setLayouter(rowLayouter());
    NSmartPtr<NGLSprite> controlRow;
    NGLSprite::create(controlRow, renderManager);
    controlRow->setLayouter(rowLayouter());
    m_panel->addChild(positionRow);
    m_panel->addChild(controlRow);
    m_panel->setCornerRadius(4.0f);
    m_panel->m_minWidth = 200;
    m_panel->m_minHeight = 46;
    m_panel->m_maxWidth = 600;
    m_panel->m_maxHeight = 46;

    NGLSlider::create(m_positionSlider, renderManager);
    m_positionSlider->m_expandWidth = true;
    positionRow->addChild(m_positionSlider);

    m_restartButton = button(&ZVPlayerPanel::onRestart, false);
    controlRow->addChild(m_restartButton);
    controlRow->addChild(spacer(20, 20, false));
    m_playButton = button(&ZVPlayerPanel::onPlayPause, false);
    controlRow->addChild(m_playButton);
    controlRow->addChild(spacer(20, 20, false));
    m_muteButton = button(&ZVPlayerPanel::onMute, false);
    controlRow->addChild(m_muteButton);
    controlRow->addChild(spacer(10, 10, false));
    NGLSlider::create(m_volumeSlider, renderManager);
    m_volumeSlider->m_minWidth = m_volumeSlider->m_maxWidth = 56;
    m_volumeSlider->m_valueChangingHandlers.add(this, &ZVPlayerPanel::onVolumeChanged);
    m_volumeSlider->m_valueChangedHandlers.add(this, &ZVPlayerPanel::onVolumeChanged);
    controlRow->addChild(m_volumeSlider);
    controlRow->addChild(spacer(20, 400, true));
    m_speedDownButton = button(&ZVPlayerPanel::onSpeedDown, true);
    controlRow->addChild(m_speedDownButton);
    controlRow->addChild(spacer(10, 10, false));
    ZVGLRoundedRectLabel::create(m_speedLabel, renderManager);
    m_speedLabel->m_cornerRadius = 3.0f;
    m_speedLabel->setBackgroundColor(NColor::colorWithRGBA(255, 255, 255, 255));
    m_speedLabel->setTextColor(NColor::colorWithRGBA(0, 0, 0, 255));
    m_speedLabel->setFont(NFont::defaultFont(10));
    fixSize(m_speedLabel, 24, 12);
    m_speedLabel->setText(NSTR(""));
    controlRow->addChild(m_speedLabel);
    controlRow->addChild(spacer(10, 10, false));
    m_speedUpButton = button(&ZVPlayerPanel::onSpeedUp, true);
    controlRow->addChild(m_speedUpButton);
    controlRow->addChild(spacer(20, 20, false));
    for (NSmartPtr<NGLTextLabel>* label : { &m_positionLabel, &m_durationLabel }) {
        NGLTextLabel::create(*label, renderManager);
        (*label)->setTextColor(NColor::colorWithRGBA(255, 255, 255, 255));
        (*label)->setFont(NFont::defaultFont(12));
        fixSize(*label, 50, 14);
        controlRow->addChild(*label);
    }

    m_isPlaying = false;
    m_volume = 0.0f;
    m_lastSentVolume = 0.0f;
    updatePlayButton();
    updateMuteButton();
    applyImages();
}

ZVPlayerPanel::~ZVPlayerPanel()
{
    for (NGLButton* control : { m_restartButton.get(), m_playButton.get(), m_muteButton.get(), m_speedDownButton.get(),
             m_speedUpButton.get() }) {
        if (control != nullptr) {
            control->m_clickHandlers.removeTarget(this);
            control->m_doubleTapHandlers.removeTarget(this);
        }
    }
    if (m_volumeSlider != nullptr) {
        m_volumeSlider->m_valueChangingHandlers.removeTarget(this);
        m_volumeSlider->m_valueChangedHandlers.removeTarget(this);
    }
}

NSmartPtr<NGLSprite> ZVPlayerPanel::spacer(double minWidth, double maxWidth, bool stretches)
{
    NSmartPtr<NGLSprite> sprite;
    NGLSprite::create(sprite, m_renderManager);
    sprite->m_minWidth = minWidth;
    sprite->m_maxWidth = maxWidth;
    sprite->m_expandWidth = stretches;
    return sprite;
}

NSmartPtr<NGLButton> ZVPlayerPanel::button(void (ZVPlayerPanel::*handler)(NGLControl*), bool doubleTaps)
{
    NSmartPtr<NGLButton> made;
    NGLButton::create(made, m_renderManager);
    made->setToggleMode(false);
    made->m_clickHandlers.add(this, handler);
    if (doubleTaps)
        made->m_doubleTapHandlers.add(this, handler);
    return made;
}

NSmartPtr<NBitmap> ZVPlayerPanel::image(const char* name) const
{
    return m_images != nullptr ? m_images->bitmapNamed(NString::stringWithUTF8String(name), m_hiDPI) : nullptr;
}

void ZVPlayerPanel::applyImages()
{
    m_positionSlider->setBitmap(image("PPSlider"));
    m_restartButton->setNormalImage(image("PPRestart"), false);
    m_restartButton->setHoveredImage(image("PPRestartHover"), false);
    m_restartButton->setPushedImage(image("PPRestartHover"), false);
    m_playButton->setDisabledImage(image("PPPlayDisabled"), false);
    updatePlayButton();
    updateMuteButton();
    m_volumeSlider->setBitmap(image("PPSlider"));
    if (NGLButton* knob = m_volumeSlider->knob())
        knob->setNormalImage(image("PPSliderKnob"), false);
    m_speedDownButton->setNormalImage(image("PPSpeedDown"), false);
    m_speedDownButton->setHoveredImage(image("PPSpeedDownHover"), false);
    m_speedDownButton->setPushedImage(image("PPSpeedDownHover"), false);
    m_speedUpButton->setNormalImage(image("PPSpeedUp"), false);
    m_speedUpButton->setHoveredImage(image("PPSpeedUpHover"), false);
    m_speedUpButton->setPushedImage(image("PPSpeedUpHover"), false);
}

void ZVPlayerPanel::updatePlayButton()
{
    const bool pause = !m_isFinished && m_isPlaying;
    m_playImage = pause ? "PPPause" : "PPPlay";
    m_playButton->setNormalImage(image(m_playImage), false);
    NSmartPtr<NBitmap> hovered = image(pause ? "PPPauseHover" : "PPPlayHover");
    m_playButton->setHoveredImage(hovered, false);
    m_playButton->setPushedImage(hovered, false);
    m_playButton->setEnabled(!m_isFinished);
}

void ZVPlayerPanel::updateMuteButton()
{
    const bool audible = m_volume != 0.0f;
    m_muteImage = audible ? "PPMute" : "PPUnmute";
    m_muteButton->setNormalImage(image(m_muteImage), false);
    NSmartPtr<NBitmap> hovered = image(audible ? "PPMuteHover" : "PPUnmuteHover");
    m_muteButton->setHoveredImage(hovered, false);
    m_muteButton->setPushedImage(hovered, false);
}

void ZVPlayerPanel::update(const NDictionary* state)
{
    auto number = [state](const char* key) {
        NSmartPtr<NNumber> value
            = state != nullptr ? state->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
        return value != nullptr ? value->doubleValue() : 0.0;
    };
    auto flag = [state](const char* key) {
        return state != nullptr && state->boolForKey(NString::stringWithUTF8String(key));
    };
    auto text = [state](const char* key) {
        NSmartPtr<NString> value
            = state != nullptr ? state->stringObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
        return value != nullptr ? value : NSmartPtr<NString>(NSTR(""));
    };
    m_positionSlider->setValue(float(number("position")));
    m_isPlaying = flag("isPlaying");
    m_isFinished = flag("isFinished");
    updatePlayButton();
    // The user is pointing at or dragging the knob: the slider is theirs until they let go.
    NGLButton* knob = m_volumeSlider->knob();
    if (m_renderManager == nullptr || knob == nullptr || m_renderManager->mouseCapture().get() != knob) {
        m_volume = float(number("volume"));
        m_volumeSlider->setValue(m_volume);
        updateMuteButton();
    }
    m_speedLabel->setText(text("speedString"));
    m_positionLabel->setText(text("positionString"));
    m_durationLabel->setText(text("durationString"));
    // Each change of what the panel shows, once: the play button and the times.
    std::string told = std::string(m_playImage) + (m_isFinished ? " disabled" : "") + ", "
        + text("positionString")->stdString() + " of " + text("durationString")->stdString();
    if (told != m_told) {
        m_told = told;
        NLog("PlayerPanel", nullptr, kNLogDebug, "player panel: %s.", told.c_str());
    }
}

void ZVPlayerPanel::send(const char* action, NObject* param)
{
    if (m_performer != nullptr)
        m_performer(NString::stringWithUTF8String(action), param);
}

void ZVPlayerPanel::onRestart(NGLControl*)
{
    send("restart", nullptr);
}

void ZVPlayerPanel::onPlayPause(NGLControl*)
{
    send(m_isPlaying ? "pause" : "play", nullptr);
}

void ZVPlayerPanel::onMute(NGLControl*)
{
    if (m_volume != 0.0f) {
        m_savedVolume = m_volume;
        send("volumeSet", NNumber::numberWithFloat(0.0f));
        return;
    }
    send("volumeSet", NNumber::numberWithFloat(m_savedVolume));
}

void ZVPlayerPanel::onVolumeChanged(NGLControl*)
{
    const float value = m_volumeSlider->value();
    if (value > 0.0f)
        m_savedVolume = value;
    if (std::fabs(double(value) - double(m_lastSentVolume)) <= 1e-10)
        return;
    m_lastSentVolume = value;
    send("volumeSet", NNumber::numberWithFloat(value));
}

void ZVPlayerPanel::onSpeedDown(NGLControl*)
{
    send("speedDown", nullptr);
}

void ZVPlayerPanel::onSpeedUp(NGLControl*)
{
    send("speedUp", nullptr);
}
