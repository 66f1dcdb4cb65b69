// The base of the preferences window's sheets: window-modal dialogs with OK and Cancel, where Return acts as OK
// while OK is enabled and Escape as Cancel. The cancel code differs by sheet (see each sheet).
#pragma once

#include <QDialog>

class QGridLayout;
class QPushButton;

class ZVEditorSheet : public QDialog {
    Q_OBJECT
public:
    ZVEditorSheet(QWidget* parent, int cancelCode);
    QPushButton* okButton() const { return m_okButton; }
    virtual void okAction() = 0;
    void cancelAction();
    void reject() override { cancelAction(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Cancel and OK at the right end of the row, across the columns.
    void addButtonRow(QGridLayout* grid, int row, int columns);
    virtual const char* logTag() const = 0;

    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    // The proxy editor's Return checks the proxy instead.
    bool m_returnIsOK = true;

private:
    int m_cancelCode;
};
