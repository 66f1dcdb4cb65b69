// The Credentials pane of the preferences window: a kind selector (common credentials, SSH tunnels, RD gateways),
// one table of the stored entries of that kind and the kind's editor, which works on a working copy. Leaving the
// entry checks it: a new one with nothing entered is dropped, a valid one saved, an invalid one holds the action
// behind "Incomplete settings".
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "ZVCredentialsRules.h"
#include "ui-platform/CvTableView.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ZVCredentialsPane;
class ZVPreferencesEditorServices;

// The table's rows: the current kind's stored entries and, last, a new working copy.
class ZVCredentialsTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZVCredentialsTableModel(ZVCredentialsPane* pane);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reload();

private:
    ZVCredentialsPane* m_pane;
};

// Every selection the user proposes passes the pane's rule first; the pane's own selections go straight through.
class ZVCredentialsSelectionModel final : public QItemSelectionModel {
    Q_OBJECT
public:
    ZVCredentialsSelectionModel(QAbstractItemModel* model, ZVCredentialsPane* pane);
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    // The pane's own selection: -1 selects no row.
    void selectRow(int row);
    int selectedRow() const;

private:
    ZVCredentialsPane* m_pane;
    bool m_isInternal = false;
};

class ZVCredentialsPane final : public QWidget, public CvTableViewDelegate {
    Q_OBJECT
public:
    using Kind = ZVCredentialsRules::Kind;

    ZVCredentialsPane(ZVPreferencesEditorServices* services, QWidget* parent);
    ~ZVCredentialsPane() override;

    // What the window asks when the user leaves the pane or closes the window (the window's list numbers).
    bool hasWorkingCopy(int list) const;
    int shownEditor() const { return int(m_shownKind); }
    bool checkStopEdit(int list, std::function<void(int button)> completion);
    void dropWorkingCopy(int list);
    void updateListControls(int list);
    void reloadCredentialsTable();
    // False holds the close behind the check's alert; "Discard changes" closes the window without asking again.
    bool windowShouldClose();
    // Entering the pane selects no row.
    void paneShown();

    void selectKind(Kind kind);
    void addAction();
    void removeAction();
    void tableViewRemoveAction(CvTableView* tableView) override;

    ZVStoredEntryList& list(Kind kind) { return *m_lists[size_t(kind)]; }
    Kind shownKind() const { return m_shownKind; }
    CvTableView* tableView() const { return m_tableView; }
    // The row centres of the table, in window coordinates, for the window tests.
    std::vector<int> rowCentres() const;

    // The selection rule; returns the row to select (-1 none) or false to keep the selection as it is.
    bool proposeSelection(int row, int& answer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ZVCredentialsTableModel;

    QWidget* buildCredsEditor();
    QWidget* buildSSHEditor();
    QWidget* buildRDGEditor();
    QLineEdit* addField(QWidget* editor, QGridLayout* grid, int row, const char* titleKey, const char* name,
        const char* placeholder, const char* placeholderComment, bool secure);
    void showEditor(Kind kind);
    void updateControls(Kind kind);
    void updateSettings(Kind kind);
    bool nothingEntered(Kind kind) const;
    void textEdited(Kind kind);
    void startEdit(Kind kind, ZVSettingsModel* entry);
    void drop(Kind kind);
    void add(Kind kind);
    void remove(Kind kind);
    void showRemovalFailure(Kind kind, int32_t result);
    void postTunnelListChanged();
    void sshAuthTypeAction();
    void sshKeyAction();
    void rdgSameCredentialsAction();
    void kindSelectorAction(int tag);
    void setSelectorTag(int tag);
    QWidget* editorView(Kind kind) const { return m_editors[size_t(kind)]; }

    ZVPreferencesEditorServices* m_services;
    std::array<std::unique_ptr<ZVStoredEntryList>, 3> m_lists;
    Kind m_shownKind = ZVCredentialsRules::Creds;
    QButtonGroup* m_credsEditorSelector = nullptr;
    CvTableView* m_tableView = nullptr;
    ZVCredentialsTableModel* m_model = nullptr;
    ZVCredentialsSelectionModel* m_selection = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QWidget* m_credsBox = nullptr;
    std::array<QWidget*, 3> m_editors {};
    std::array<std::vector<QLabel*>, 3> m_stateLabels;
    int m_lastCheckedRow = 100500;
    bool m_isRefreshing = false;
    bool m_closeConfirmed = false;

    QLineEdit* m_credsNameField = nullptr;
    QLineEdit* m_credsUsernameField = nullptr;
    QLineEdit* m_credsPasswordField = nullptr;
    QPlainTextEdit* m_credsNoteField = nullptr;

    QLineEdit* m_sshHostField = nullptr;
    QLineEdit* m_sshPortField = nullptr;
    QComboBox* m_sshAuthTypeSelector = nullptr;
    QLineEdit* m_sshUsernameField = nullptr;
    QLineEdit* m_sshPasswordField = nullptr;
    QLabel* m_sshPasswordLabel = nullptr;
    QLabel* m_sshKeyLabel = nullptr;
    QLabel* m_sshKeyStatusLabel = nullptr;
    QPushButton* m_sshKeyButton = nullptr;
    QLabel* m_sshKeyPassphraseLabel = nullptr;
    QLineEdit* m_sshKeyPassphraseField = nullptr;

    QLineEdit* m_rdgHostField = nullptr;
    QLineEdit* m_rdgPortField = nullptr;
    QCheckBox* m_rdgSameCredentialsSwitch = nullptr;
    std::array<QWidget*, 6> m_rdgCredentialRows {};
    QLineEdit* m_rdgUsernameField = nullptr;
    QLineEdit* m_rdgPasswordField = nullptr;
    QLineEdit* m_rdgDomainField = nullptr;
    QCheckBox* m_rdgBypassForLocalSwitch = nullptr;
};
