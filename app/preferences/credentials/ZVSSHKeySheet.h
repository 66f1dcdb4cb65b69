// The SSH key sheet: a plain-text area that takes a pasted key, one dropped key file or a file read through the
// open panel, with a status line saying whether the text looks like a private key. Ends with 0 for OK and 1 for
// Cancel; OK is always available.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>

class QLabel;
class QPushButton;

// Accepts a drop of exactly one file; dragged text is refused (pasting is not).
class ZVSSHKeyTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
    // The one local file of a drop, or empty when the drop is not exactly one file.
    static QString droppedFile(const QMimeData* data);

signals:
    void fileDropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
};

class ZVSSHKeySheet final : public QDialog {
    Q_OBJECT
public:
    explicit ZVSSHKeySheet(QWidget* parent);

    // The text as UTF-8.
    QByteArray keyContent() const;
    void validateKeyString();
    void readFileAction();
    // False (and an alert) when the file cannot be read as UTF-8 text; the text stays then.
    bool readKeyFromFile(const QString& path);
    QString statusText() const;
    void okAction();
    void cancelAction();
    void reject() override { cancelAction(); }

    // Where "Read file" starts: ~/.ssh/id_rsa when it is a file, else ~/.ssh when it is a folder, else home.
    static QString startingPoint(const QString& home);

private:
    ZVSSHKeyTextView* m_textView;
    QLabel* m_infoLabel;
    QPushButton* m_readFileButton;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
