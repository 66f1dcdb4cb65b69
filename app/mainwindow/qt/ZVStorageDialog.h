// The legacy storage import dialog on Qt: the hint, the icon, "Don't show again", "Close" and "Import", run
// modally until it closes, however it closes.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class ZVStorageDialogWindowController final : public QDialog {
    Q_OBJECT
public:
    explicit ZVStorageDialogWindowController(QWidget* parent = nullptr);

    // Modal until the window closes; nothing while it is already up.
    void showDialog();
    void importAction();
    void closeAction();
    void dontShowAgainAction();

private:
    void localizeThis();

    QLabel* m_hintView;
    QLabel* m_iconView;
    QCheckBox* m_dontAskAgainButton;
    QPushButton* m_closeButton;
    QPushButton* m_importButton;
};

// Registers the dialog as the storage dialog's bridge in this program; idempotent.
void ZVStorageDialogUseWindow();
