// The multi-viewer's options sheet: the slide show's page delay, the tiles' computer information and its title,
// the user icon and moving the mouse on connect. Each change is reported at once; Close (or Escape) only
// dismisses it. Two columns: labels ending at one x, controls starting 4 points right of it. Main thread only.
#pragma once

#include <QDialog>

#include "CvShared/core/NDictionary.h"
#include "viewer/multiviewer/qt/ZVMVWindowEvents.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

class ZVMVOptionsSheetDelegate {
public:
    virtual void optionsSheetClose() = 0;
    virtual void optionsSheetSlideshowPeriod(double seconds) = 0;
    virtual void optionsSheetShowServerInfo(bool show) = 0;
    virtual void optionsSheetItemTitleType(int32_t type) = 0;
    virtual void optionsSheetShowUserIcon(bool show) = 0;
    virtual void optionsSheetMoveMouse(bool move) = 0;

protected:
    ~ZVMVOptionsSheetDelegate() = default;
};

class ZVMVOptionsSheetController final : public QDialog {
public:
    // Half seconds, from 0.5 to 30.
    static constexpr double kPeriodStep = 0.5;

    ZVMVOptionsSheetController(ZVMVOptionsSheetDelegate* delegate, NDictionary* properties, QWidget* parent);
    ~ZVMVOptionsSheetController() override;

    QSlider* periodSlider() const { return m_slideshowPeriodSlider; }
    QLabel* periodHint() const { return m_slideshowPeriodHint; }
    QCheckBox* showServerInfo() const { return m_showServerInfoSwitchButton; }
    QComboBox* titleSelector() const { return m_itemTitleSelector; }
    QCheckBox* showUserIcon() const { return m_showUserIconSwitchButton; }
    QCheckBox* moveMouse() const { return m_moveMouseSwitchButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    std::vector<QLabel*> labels() const { return { m_slideshowPeriodLabel, m_serverInfoLabel, m_moveMouseLabel }; }

    void closeAction();

protected:
    void reject() override;

private:
    void updateSliderHint();
    void layOut();

    ZVMVOptionsSheetDelegate* m_delegate;
    QPushButton* m_closeButton;
    QLabel* m_slideshowPeriodLabel;
    QSlider* m_slideshowPeriodSlider;
    QLabel* m_slideshowPeriodHint;
    QLabel* m_serverInfoLabel;
    QCheckBox* m_showServerInfoSwitchButton;
    QComboBox* m_itemTitleSelector;
    QCheckBox* m_showUserIconSwitchButton;
    QLabel* m_moveMouseLabel;
    QCheckBox* m_moveMouseSwitchButton;
};
