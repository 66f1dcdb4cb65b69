// The keyboard pane of the preferences window on Qt Widgets, over ZVKeyboardPaneModel: the profile pop-up, the
// input modes, the shortcut table and the two editor sheets. Every change is saved through the key mapper at once.
#pragma once

#include <QPointer>
#include <QWidget>

#include "CvShared/core/NObject.h"
#include "app/preferences/window/ZVKeyMapEditor.h"

class NString;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTableView;
class QToolButton;
class ZVKeyMapper;
class ZVKeyboardPaneModel;

class ZVAppSettingsKeyboardPane final : public QWidget {
    Q_OBJECT
public:
    ZVAppSettingsKeyboardPane(ZVKeyMapper* mapper, QWidget* parent);
    ~ZVAppSettingsKeyboardPane() override;

    QWidget* profileBox() const { return m_keyboardProfileBox; }
    void setupWithMappingProfile(const NString* profile, bool isCurrentPane);
    void activatePane();
    // The settings changed: show the profile again from the key mapper.
    void updateMappingProfile();

    ZVKeyboardPaneModel* model() const { return m_model.get(); }
    QTableView* tableView() const { return m_keyMapTableView; }
    // The open sheet, if any.
    ZVKeyMapEditor* keyMapEditor() const { return m_keyMapEditor; }
    ZVModMapEditor* modMapEditor() const { return m_modMapEditor; }

    void editKeyMappingAtIndex(int64_t index);
    void modMappingsAction();
    void resetMappingsAction();
    void removeSelectedKeyMapping();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showModel();
    void reloadTable();
    void updateAddRemove();

    NSmartPtr<ZVKeyboardPaneModel> m_model;
    QWidget* m_keyboardProfileBox = nullptr;
    QComboBox* m_keyboardProfileSelector = nullptr;
    QLabel* m_keyboardModeLabel = nullptr;
    QRadioButton* m_modeButtons[3] = {};
    QButtonGroup* m_modeGroup = nullptr;
    QLabel* m_keyboardModeHint = nullptr;
    QPushButton* m_modMappingButton = nullptr;
    QTableView* m_keyMapTableView = nullptr;
    QStandardItemModel* m_tableModel = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    QPushButton* m_resetMappingsButton = nullptr;
    QPointer<ZVKeyMapEditor> m_keyMapEditor;
    QPointer<ZVModMapEditor> m_modMapEditor;
    // Set while the pane itself changes the table, so its own save does not reload it underneath.
    bool m_changing = false;
};
