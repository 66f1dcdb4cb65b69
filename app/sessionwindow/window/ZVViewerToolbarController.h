// The session window's toolbar drawn from the viewer actions model: one item per model entry (a row of segment
// buttons, a button opening a pop-up menu, a slider between two icons, the recording indicator, spaces), each with
// its menu form for the overflow menu. A new model updates the controls in place while the item list stays the
// same and builds a new toolbar otherwise. Every click, choice and slide goes to the viewer as an action name
// with an optional parameter; the toolbar keeps no state of its own. Main thread only.
#pragma once

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
// clang-format off
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <functional>
#include <memory>
#include <vector>
// clang-format on

class QAbstractButton;
class QAction;
class QMenu;
class QSlider;
class QWidget;

class ZVViewerToolbarController {
public:
    using Performer = std::function<void(const NString* action, NObject* param)>;

    // Widths of the system's spaces; a flexible space takes what is left.
    static constexpr int kSpaceWidth = 16;

    explicit ZVViewerToolbarController(Performer performer);
    ~ZVViewerToolbarController();
    ZVViewerToolbarController(const ZVViewerToolbarController&) = delete;
    ZVViewerToolbarController& operator=(const ZVViewerToolbarController&) = delete;

    // The toolbar to install; replaced when the item list changes. Until a window takes it, the controller owns it.
    QToolBar* toolbar() const { return m_toolbar; }
    // False for a model equal to the one shown (nothing touched, the new model not kept).
    bool setModel(NDictionary* model);
    const NDictionary* model() const { return m_model; }
    void updateRecControl(const QString& text);

    // "VT<name>Template" for an action of a segment; empty for an action without an image of its own.
    static QString imageNameForAction(const NString* action);
    static QIcon image(const QString& name);
    QAction* generateMenuItem(NDictionary* entry, QObject* parent);
    QMenu* generateMenu(NArray* entries, QWidget* parent);
    QAction* generateMenuForm(NDictionary* menuForm, QWidget* parent);
    static void showMenu(QMenu* menu, QAbstractButton* button);
    // The menu forms of the items that do not fit in the toolbar, or of every item.
    QMenu* overflowMenu(bool everyItem, QWidget* parent);

    // The dark-appearance test for the quality slider's icons; ZVColor's by default.
    void setDarkThemeQuery(std::function<bool()> query) { m_isDarkTheme = std::move(query); }

    // What an item is made of, for the host's tests and tools.
    struct Item {
        QString identifier;
        QString type;
        QPointer<QAction> action;
        QPointer<QWidget> view;
        QPointer<QAction> menuForm;
        std::unique_ptr<QMenu> menuFormMenu;
        // The description the menu form was built from; an equal one in a new model leaves it as it is.
        NSmartPtr<NDictionary> menuFormModel;
    };
    const std::vector<std::unique_ptr<Item>>& items() const { return m_items; }
    const std::vector<QString>& itemIdentifiers() const { return m_itemIdentifiers; }
    // The item's menu form with its submenu, built on first use.
    QAction* menuFormOf(Item& item);
    // The item's segment buttons, slider, recording stop button and selector button; empty or null for other kinds.
    static std::vector<QAbstractButton*> segments(const Item& item);
    static QSlider* slider(const Item& item);
    static QAbstractButton* stopButton(const Item& item);
    static QAbstractButton* selectorButton(const Item& item);
    QLabel* recControlLabel() const { return m_recControlLabel; }
    // How many item views were built since the controller was made.
    uint64_t builtViewCount() const { return m_builtViews; }

private:
    void replaceToolbar();
    void populate();
    std::unique_ptr<Item> itemForIdentifier(const QString& identifier);
    QWidget* setupViewForItem(Item& item, NDictionary* entry, bool allDisabled);
    void updateViewForItem(Item& item, NDictionary* model);
    void setMenuForm(Item& item, NDictionary* entry);
    NSmartPtr<NDictionary> entryAt(const NDictionary* model, int64_t index) const;
    QWidget* buttonGroup(NDictionary* entry, int64_t index, bool allDisabled);
    QWidget* selector(NDictionary* entry, int64_t index, const QString& type, bool allDisabled);
    QWidget* sliderView(NDictionary* entry, int64_t index, const QString& type, bool allDisabled);
    QWidget* recordingIndicator(int64_t index, bool allDisabled);
    void buttonAction(QAbstractButton* segment, int64_t index, int64_t number);
    void selectorAction(QAbstractButton* button, int64_t index);
    void sliderAction(QSlider* slider, int64_t index);
    void performEntry(const NDictionary* entry);
    bool eventFilterOnExtension(QObject* watched, int type);

    Performer m_performer;
    QPointer<QToolBar> m_toolbar;
    NSmartPtr<NDictionary> m_model;
    std::vector<QString> m_itemIdentifiers;
    std::vector<std::unique_ptr<Item>> m_items;
    QPointer<QLabel> m_recControlLabel;
    std::function<bool()> m_isDarkTheme;
    uint64_t m_builtViews = 0;
    // Set while the controller moves a slider, so that only the user's moves send.
    bool m_updating = false;
    class ExtensionFilter;
    std::unique_ptr<ExtensionFilter> m_extensionFilter;
};
