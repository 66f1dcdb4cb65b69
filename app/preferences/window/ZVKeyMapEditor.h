// The shortcut editor and the modifier map editor: window-modal sheets of the keyboard pane that end with 0 for OK
// and 1 for Cancel. In the shortcut editor a key box with focus captures every key pressed, Return, Escape and Tab
// included, before the sheet sees it.
#pragma once

#include <QComboBox>
#include <vector>

#include "CvShared/core/NObject.h"
#include "app/preferences/credentials/ZVEditorSheet.h"

class NDictionary;
class NMutableDictionary;
class QLabel;
class QToolButton;
class ZVShortcutMapping;

// The key boxes: an editable combo box of key names; the editor captures its keys.
class ZVKeyMapEditorKeyBox final : public QComboBox {
    Q_OBJECT
public:
    explicit ZVKeyMapEditorKeyBox(QWidget* parent);
};

class ZVKeyMapEditor final : public ZVEditorSheet {
    Q_OBJECT
public:
    // "mapping" (a rule, absent for a new one), "isMacServer", "isWinServer", "isOMRA".
    ZVKeyMapEditor(const NDictionary* properties, QWidget* parent);
    ~ZVKeyMapEditor() override;

    // The edited rule, the editor's own copy.
    NSmartPtr<ZVShortcutMapping> mapping() const;
    void okAction() override;
    void resetAction();
    // A key pressed in a box, by its X key code: the keyboard capture's table gives its Mac key code.
    void keyBoxKeyDown(ZVKeyMapEditorKeyBox* box, uint32_t xKeyCode);
    // A Mac virtual key code captured in a box: above 127 changes nothing.
    void keyBoxMacKeyCode(ZVKeyMapEditorKeyBox* box, uint32_t macKeyCode);

    ZVKeyMapEditorKeyBox* fromKeySelector() const { return m_fromKeySelector; }
    ZVKeyMapEditorKeyBox* toKeySelector() const { return m_toKeySelector; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    const char* logTag() const override { return "KeyMapEditor"; }

private:
    void resetMapping();
    void updateControls();
    void modifierSelectorAction(bool toSide);
    void keySelectorAction(bool toSide);
    QWidget* buildSegments(const char* name, bool toSide, std::vector<QToolButton*>& segments);

    NSmartPtr<ZVShortcutMapping> m_originalMapping;
    bool m_isMacServer = false;
    bool m_isWinServer = false;
    NSmartPtr<ZVShortcutMapping> m_mapping;
    std::vector<uint16_t> m_fromPredefinedKeys;
    std::vector<uint16_t> m_toPredefinedKeys;
    QLabel* m_fromLabel = nullptr;
    QLabel* m_toLabel = nullptr;
    std::vector<QToolButton*> m_fromSegments;
    std::vector<QToolButton*> m_toSegments;
    ZVKeyMapEditorKeyBox* m_fromKeySelector = nullptr;
    ZVKeyMapEditorKeyBox* m_toKeySelector = nullptr;
    class QPushButton* m_resetButton = nullptr;
};

class ZVModMapEditor final : public ZVEditorSheet {
    Q_OBJECT
public:
    // "mapping" (the profile's modifier map), "isMacServer", "isWinServer".
    ZVModMapEditor(const NDictionary* properties, QWidget* parent);
    ~ZVModMapEditor() override;

    // Only the rows changed from their own modifier.
    NSmartPtr<NMutableDictionary> mapping() const;
    void okAction() override;

protected:
    const char* logTag() const override { return "ModMapEditor"; }

private:
    void updateControls();

    NSmartPtr<NDictionary> m_originalMapping;
    std::vector<const char*> m_items;
    std::vector<QComboBox*> m_selectors;
};
