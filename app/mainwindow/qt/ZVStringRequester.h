// A sheet that asks for one line of text (a new group name) and refuses empty or already used names; it ends
// with 1 for OK and 0 for Cancel.
#pragma once

#include <QDialog>

#include "CvShared/core/NArray.h"
#include "app/mainwindow/ZVStringRequesterRules.h"

class QLabel;
class QLineEdit;
class QPushButton;

class ZVStringRequester final : public QDialog {
    Q_OBJECT
public:
    explicit ZVStringRequester(QWidget* parent = nullptr);

    void setLabelText(const QString& text);
    void setDefaultText(const QString& text);
    void setOkButtonTitle(const QString& title);
    void setPlaceholderText(const QString& text);
    void setUnallowedStrings(const NArray* names);
    // The entered text without surrounding white space.
    QString categoryName() const;
    bool isValueCorrect() const;
    QLineEdit* textField() const { return m_textField; }
    QPushButton* okButton() const { return m_okButton; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textChanged(const QString& text);
    void okAction();
    void cancelAction();

    ZVStringRequesterRules m_rules;
    QLabel* m_label;
    QLineEdit* m_textField;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
