// The playback bar over a recorded session's picture, drawn in the viewer's scene: the position slider on one row;
// restart, play/pause and mute buttons, the volume slider, the speed buttons around the speed badge and the
// position and duration texts on the other. It never touches the playback: every gesture becomes one viewer
// action, and it shows whatever player state the viewer gives it. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLTextLabel.h"
#include "viewer/ZVGLPanel.h"
#include "viewer/ZVGLRoundedRectLabel.h"

class NGLRenderManager;
class ZVViewerImages;

class ZVPlayerPanel final : public NObject {
    N_CLASS_NAME(ZVPlayerPanel)
public:
    N_QUERY_INTERFACE(NObject)

    using Performer = std::function<void(const NString* action, NObject* param)>;

    // The images in the order they are loaded.
    static const char* const kImageNames[];
    static constexpr size_t kImageCount = 18;

    // Builds the panel with the render manager's objects; images from the store, in the set of the backing scale.
    ZVPlayerPanel(NGLRenderManager* renderManager, Performer performer, ZVViewerImages* images, bool hiDPI);
    ~ZVPlayerPanel() override;

    ZVGLPanel* panel() const { return m_panel.get(); }
    // Shows a player state: "isPlaying", "isFinished", "volume", "speedString", "position", "positionString",
    // "durationString".
    void update(const NDictionary* state);

    // 0 when every image loaded, else the first failure's code.
    static int32_t loadImages(ZVViewerImages* images);

    NGLSlider* positionSlider() const { return m_positionSlider.get(); }
    NGLButton* restartButton() const { return m_restartButton.get(); }
    NGLButton* playButton() const { return m_playButton.get(); }
    NGLButton* muteButton() const { return m_muteButton.get(); }
    NGLSlider* volumeSlider() const { return m_volumeSlider.get(); }
    NGLButton* speedDownButton() const { return m_speedDownButton.get(); }
    ZVGLRoundedRectLabel* speedLabel() const { return m_speedLabel.get(); }
    NGLButton* speedUpButton() const { return m_speedUpButton.get(); }
    NGLTextLabel* positionLabel() const { return m_positionLabel.get(); }
    NGLTextLabel* durationLabel() const { return m_durationLabel.get(); }
    float volume() const { return m_volume; }
    float savedVolume() const { return m_savedVolume; }
    // The names of the images the play and mute buttons show now (normal state).
    const char* playImageName() const { return m_playImage; }
    const char* muteImageName() const { return m_muteImage; }

    void onRestart(NGLControl* control);
    void onPlayPause(NGLControl* control);
    void onMute(NGLControl* control);
    void onVolumeChanged(NGLControl* control);
    void onSpeedDown(NGLControl* control);
    void onSpeedUp(NGLControl* control);

private:
    NSmartPtr<NGLSprite> spacer(double minWidth, double maxWidth, bool stretches);
    NSmartPtr<NGLButton> button(void (ZVPlayerPanel::*handler)(NGLControl*), bool doubleTaps);
    NSmartPtr<NBitmap> image(const char* name) const;
    void applyImages();
    void updatePlayButton();
    void updateMuteButton();
    void send(const char* action, NObject* param);

    NGLRenderManager* m_renderManager;
    Performer m_performer;
    ZVViewerImages* m_images;
    bool m_hiDPI;
    NSmartPtr<ZVGLPanel> m_panel;
    NSmartPtr<NGLSlider> m_positionSlider;
    NSmartPtr<NGLButton> m_restartButton;
    NSmartPtr<NGLButton> m_playButton;
    NSmartPtr<NGLButton> m_muteButton;
    NSmartPtr<NGLSlider> m_volumeSlider;
    NSmartPtr<NGLButton> m_speedDownButton;
    NSmartPtr<ZVGLRoundedRectLabel> m_speedLabel;
    NSmartPtr<NGLButton> m_speedUpButton;
    NSmartPtr<NGLTextLabel> m_positionLabel;
    NSmartPtr<NGLTextLabel> m_durationLabel;
    bool m_isPlaying = false;
    bool m_isFinished = false;
    float m_volume = 0;
    float m_savedVolume = 0;
    float m_lastSentVolume = 0;
    const char* m_playImage = "";
    const char* m_muteImage = "";
    // What the panel last told the log it shows.
    std::string m_told;
};
