// The multi-viewer window's toolbar: navigation and slide show, connect in three modes, remove, tile size,
// quality and options, each also as a menu form in the overflow menu. The multi-viewer's reported state
// enables the controls; clicks become the bridge's action codes. The user chooses the optional items from the
// toolbar's context menu; the choice is kept under "ZVMultiViewerToolbar". Main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "viewer/multiviewer/qt/ZVMVWindowEvents.h"

class QAction;
class QMenu;
class QSlider;
class QToolBar;
class QToolButton;

// A row of buttons acting as one control: momentary (each click reports its segment) or select-one.
class ZVMVSegmentedControl final : public QWidget {
public:
    ZVMVSegmentedControl(int segments, bool selectOne, QWidget* parent = nullptr);
    QToolButton* segment(int index) const { return m_buttons.at(size_t(index)); }
    int segmentCount() const { return int(m_buttons.size()); }
    // The clicked segment while its action runs, the chosen one of a select-one control, else -1.
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int index);
    void setAction(std::function<void(ZVMVSegmentedControl*)> action) { m_action = std::move(action); }
    // As a click on the segment does.
    void clickSegment(int index);

private:
    std::vector<QToolButton*> m_buttons;
    bool m_selectOne;
    int m_selected = -1;
    std::function<void(ZVMVSegmentedControl*)> m_action;
};

class ZVMVToolbarController final : public QObject {
public:
    static constexpr const char* kSlideshowControl = "ZVMultiViewerToolbarSlideshowControl";
    static constexpr const char* kConnectControl = "ZVMultiViewerToolbarConnectControl";
    static constexpr const char* kRemoveControl = "ZVMultiViewerToolbarRemoveControl";
    static constexpr const char* kItemWidthSlider = "ZVMultiViewerToolbarItemWidthSlider";
    static constexpr const char* kQualityControl = "ZVMultiViewerToolbarQualityControl";
    static constexpr const char* kOptionsControl = "ZVMultiViewerToolbarOptionsControl";
    static constexpr const char* kSettingsKey = "ZVMultiViewerToolbar";

    explicit ZVMVToolbarController(ZVMVWindowEvents* viewer, QObject* parent = nullptr);
    ~ZVMVToolbarController() override;

    QToolBar* toolbar() const { return m_toolbar; }

    void setSlideshowEnabled(bool enabled);
    void setSlideshowPlaying(bool playing);
    void setObserveEnabled(bool observe, bool control, bool curtain);
    void setRemoveEnabled(bool enabled);
    // Sets the slider without reporting.
    void setItemWidth(double width);
    void setQuality(int32_t quality);

    // The user's choice of items: identifiers, in the default order; connect and remove always.
    static std::vector<QString> allowedItems();
    static std::vector<QString> defaultItems();
    std::vector<QString> shownItems() const;
    void setItemShown(const QString& identifier, bool shown);
    // The context menu's entries, checked for the shown items.
    QMenu* customisationMenu() const { return m_customiseMenu; }

    // For the window and the tests.
    ZVMVSegmentedControl* control(const QString& identifier) const;
    QSlider* itemWidthSlider() const { return m_itemWidthSlider; }
    // An item's menu form: the entry titled with its label, with a submenu for the four with choices.
    QAction* menuForm(const QString& identifier) const;
    QMenu* overflowMenu() const { return m_overflowMenu; }
    static QIcon templateIcon(const char* name);

private:
    struct Item {
        QString label;
        QAction* toolbarAction = nullptr;
        QAction* menuForm = nullptr;
        QAction* customiseEntry = nullptr;
    };

    ZVMVSegmentedControl* makeSegmented(
        int segments, bool selectOne, std::vector<const char*> images, std::vector<QString> toolTips, bool enabled);
    QWidget* makeItemWidthSlider();
    void addItem(const char* identifier, QWidget* widget, const QString& label, const QString& toolTip);
    QMenu* addSubmenu(
        const char* identifier, std::vector<std::pair<QString, int>> entries, const std::function<void(int)>& action);
    void restoreCustomisation();
    void saveCustomisation() const;
    void rebuildOverflowMenu();
    void refreshSlideshow();
    void refreshConnect();
    void refreshRemove();
    void refreshQuality();
    void validated();
    bool isShown(const char* identifier) const;

    void slideshowControlAction(int index);
    void connectControlAction(int index);
    void itemWidthSliderAction();
    void itemWidthMenuAction(int tag);
    void qualityControlAction(int quality, bool fromMenu);

    bool eventFilter(QObject* watched, QEvent* event) override;

    ZVMVWindowEvents* m_viewer;
    QToolBar* m_toolbar;
    std::map<QString, Item> m_items;
    ZVMVSegmentedControl* m_slideshowControl = nullptr;
    ZVMVSegmentedControl* m_connectControl = nullptr;
    ZVMVSegmentedControl* m_removeControl = nullptr;
    ZVMVSegmentedControl* m_qualityControl = nullptr;
    ZVMVSegmentedControl* m_optionsControl = nullptr;
    QSlider* m_itemWidthSlider = nullptr;
    QAction* m_flexibleSpace = nullptr;
    QMenu* m_overflowMenu = nullptr;
    QToolButton* m_overflowButton = nullptr;
    QMenu* m_customiseMenu = nullptr;
    std::map<QString, QMenu*> m_submenus;
    bool m_isSlideshowEnabled = false;
    bool m_isSlideshowPlaying = false;
    bool m_isObserveEnabled = false;
    bool m_isControlEnabled = false;
    bool m_isCurtainEnabled = false;
    bool m_isRemoveEnabled = false;
};
