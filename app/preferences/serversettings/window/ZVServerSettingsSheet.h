// The sheet in which the user edits one computer's settings, generated from its settings form: the sections on the
// left, the selected section's controls on the right, error signs on wrong fields, Save and Cancel. Every control
// carries its item's index as the "itemIndex" property; changes go straight into the item's submodel, and the form
// is rebuilt after every change that can alter it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "app/preferences/serversettings/ZVServerSettingsForm.h"
#include "app/preferences/serversettings/ZVServerSettingsServices.h"

class QComboBox;
class QCompleter;
class QGridLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStringListModel;
class QTreeWidget;
class QVBoxLayout;
class NOpenPanel;
class ZVServerSettingsBridge;
class ZVTextFieldWithErrorSign;

class ZVServerSettingsSheet : public QDialog {
    Q_OBJECT
public:
    // services may be null: the selectors then list nothing and there are no categories.
    ZVServerSettingsSheet(ZVCommonSettings* settings, bool isNew, NObject* activeConnection,
        ZVServerSettingsServices* services, QWidget* parent);
    ~ZVServerSettingsSheet() override;

    void setBridge(ZVServerSettingsBridge* bridge) { m_bridge = bridge; }
    ZVServerSettingsBridge* bridge() const { return m_bridge; }

    void reloadModel();
    // Shows the item's section (rebuilding its page) and focuses its control.
    void focusControlWithItemID(const NString* itemId, const NString* connectionType);
    void validateSettings();
    void save();
    void cancel();
    void reject() override;
    // The stored SSH tunnels, RD gateways or credentials changed.
    void tunnelListChanged();

    bool isValid() const { return m_isValid; }
    ZVCommonSettings* settings() const { return m_settings; }
    const ZVServerSettingsForm& form() const { return m_form; }
    QTreeWidget* sectionList() const { return m_leftView; }
    // The row whose page is shown, or -1.
    int shownRow() const { return m_shownRow; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fillSectionList();
    void selectRow(int row);
    void showRow(int row);
    void restyle();
    void paintGroupRows();

    // The page.
    void updateControls(const NArray* items, ZVSettingsModel* submodel);
    void putLabelWithText(const QString& text, QWidget* control);
    void addSectionHintBlock(const NDictionary* item);
    void addTopPadding();
    void addBoolControl(const NDictionary* item, ZVSettingsModel* submodel);
    void addHintControl(const NDictionary* item);
    void addTextFieldControl(const NDictionary* item, ZVSettingsModel* submodel);
    void addPopUpControl(const NDictionary* item, ZVSettingsModel* submodel);
    void addMultiselectControl(const NDictionary* item, ZVSettingsModel* submodel);
    void addPathControl(const NDictionary* item, ZVSettingsModel* submodel);
    void addCategoriesControl(const NDictionary* item, ZVSettingsModel* submodel);
    int populateSelector(QComboBox* selector, ZVStoredEntryKind kind, const NString* selectedUid);

    // Actions.
    void textChanged(QWidget* control, const QString& text);
    void popUpChanged(QComboBox* selector, int index);
    void checkChanged(int64_t itemIndex, bool on);
    void chooseFile(int64_t itemIndex);
    void chooseFolder(int64_t itemIndex);
    void chooseSandboxFolder(int64_t itemIndex);
    void openPanelDidEnd(const NArray* paths);
    void runOpenPanel(NOpenPanel* panel, int64_t itemIndex);
    void sandboxedOpenPanelDidEnd(const NArray* paths);
    void refresh(const NDictionary* item, const NString* connectionType);
    void updateCategoryCompletions();
    void completeCategory(const QString& name);

    std::vector<ZVStoredEntry> entries(ZVStoredEntryKind kind) const;
    std::vector<ZVServerSettingsCategory> categories() const;
    static QString translationForItem(const NDictionary* item);
    QPixmap errorSign();
    QIcon iconForID(const NString* iconId);
    QPixmap hintImage(const NString* iconId);

    NSmartPtr<ZVCommonSettings> m_settings;
    NSmartPtr<NObject> m_activeConnection;
    ZVServerSettingsServices* m_services;
    ZVServerSettingsBridge* m_bridge = nullptr;
    ZVServerSettingsForm m_form;
    int64_t m_openPanelItemIndex = -1;
    bool m_isValid = true;
    bool m_ended = false;
    int m_shownRow = -1;
    // The records changed since the page was built.
    bool m_pageStale = true;
    QStringList m_sectionSignature;
    int m_styledDark = -1; // the appearance the section list is styled for; -1 before the first styling

    QTreeWidget* m_leftView;
    QWidget* m_pageHost;
    QVBoxLayout* m_pageHostLayout;
    QWidget* m_controlsView = nullptr;
    QGridLayout* m_grid = nullptr;
    int m_gridRow = 0;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;
    std::vector<QPointer<ZVTextFieldWithErrorSign>> m_viewsWithWarningIndicator;
    QPointer<QComboBox> m_selectors[3];
    // Held as a plain object: a field being destroyed must not be read as a QLineEdit.
    QPointer<QObject> m_tokenField;
    QLineEdit* tokenField() const;
    // The categories text survives page rebuilds while the sheet lives.
    QString m_tokenText;
    bool m_hasTokenText = false;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completions = nullptr;
    class Relay;
    Relay* m_relay;
    QPixmap m_errorSign;
    std::map<std::string, QIcon> m_icons;
    std::map<std::string, QPixmap> m_hintImages;
};

// A program that links the sheet as a plain archive names this to keep its registration.
void ZVServerSettingsUseQtSheet();
