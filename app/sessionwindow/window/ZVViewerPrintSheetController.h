// The sheet that asks what to do with a remote print job: print it on one of the local printers or open it as a
// document. Modal to its session window; OK ends it with 0, Cancel with 1.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ZVViewerPrintSheetController final : public QDialog {
public:
    // The radio buttons' tags.
    static constexpr int kPrintTo = 0;
    static constexpr int kOpenPrintDialog = 1;
    static constexpr int kOpenDocument = 2;

    ZVViewerPrintSheetController(
        const std::vector<std::string>& printerNames, const std::string& documentTitle, QWidget* parent);

    int64_t actionIndex() const { return m_actionIndex; }
    // The selected printer, -1 when none can be chosen.
    int64_t printerIndex() const;

    // The controls, for the session window's tests.
    QRadioButton* printButton() const { return m_printButton; }
    QRadioButton* openPrintDialogButton() const { return m_openPrintDialogButton; }
    QRadioButton* openDocumentButton() const { return m_openDocumentButton; }
    QComboBox* printerSelector() const { return m_printerSelector; }
    QLineEdit* titleField() const { return m_titleField; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    void okAction();
    void cancelAction();
    void radioAction(int tag);
    // Escape and the window's close button cancel.
    void reject() override { cancelAction(); }

private:
    void localizeThis();

    bool m_hasPrinters = false;
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_titleField = nullptr;
    QRadioButton* m_printButton = nullptr;
    QComboBox* m_printerSelector = nullptr;
    QRadioButton* m_openPrintDialogButton = nullptr;
    QRadioButton* m_openDocumentButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    int64_t m_actionIndex = kPrintTo;
};
