/*
 * Asks for one line of text and lets OK through only while the rules accept it. Every change of
 * the field goes to the rules object, which holds the current text and the refused names and
 * decides whether the OK button is enabled. Buttons and keys end in the same two actions, which
 * close the dialog with 1 or 0; the caller then reads the result from categoryName().
 */
#include "app/mainwindow/qt/ZVStringRequester.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CvShared/core/NLogger.h"
#include "app/mainwindow/qt/ZVTextFieldValidators.h"
#include "ui-platform/CvQtBridge.h"

namespace {
constexpr const char kTag[] = "StringRequester";
}

ZVStringRequester::ZVStringRequester(QWidget* parent)
    : QDialog(parent)
    , m_label(new QLabel(this))
    , m_textField(new QLineEdit(this))
    , m_okButton(new QPushButton(QStringLiteral("OK"), this))
    , m_cancelButton(new QPushButton(QStringLiteral("Cancel"), this))
{
    NLog(kTag, this, kNLogDebug, "init.");
    setObjectName(QStringLiteral("StringRequester"));
    setWindowModality(Qt::WindowModal);
    // The field is the validator's parent and so deletes it; setValidator() alone would not take
    // ownership.
    m_textField->setValidator(new ZVMaxLengthValidator(ZVStringRequesterRules::kMaxLength, m_textField));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_textField);
    layout->addLayout(buttons);
    m_textField->setMinimumWidth(300);
    // Return and Escape are the field's own (below), never the dialog's default buttons.
    m_okButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);
    connect(m_textField, &QLineEdit::textChanged, this, &ZVStringRequester::textChanged);
    connect(m_okButton, &QPushButton::clicked, this, &ZVStringRequester::okAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &ZVStringRequester::cancelAction);
    // An empty new field emits no textChanged signal, so the rules and the OK button get their
    // first state from this direct call.
    textChanged(QString());
}

void ZVStringRequester::setLabelText(const QString& text)
{
    m_label->setText(text);
}

void ZVStringRequester::setDefaultText(const QString& text)
{
    m_textField->setText(text);
}

void ZVStringRequester::setOkButtonTitle(const QString& title)
{
    m_okButton->setText(title);
}

void ZVStringRequester::setPlaceholderText(const QString& text)
{
    m_textField->setPlaceholderText(text);
}

void ZVStringRequester::setUnallowedStrings(const NArray* names)
{
    m_rules.setUnallowedStrings(names);
    // New refused names can make the text already entered wrong, or right again, without any edit,
    // so the check is run again by hand.
    textChanged(m_textField->text());
}

QString ZVStringRequester::categoryName() const
{
    // Read from the rules and not from the field, so the caller gets the same text that was
    // checked.
    return QStringFromNString(m_rules.categoryName());
}

bool ZVStringRequester::isValueCorrect() const
{
    return m_rules.isValueCorrect();
}

void ZVStringRequester::textChanged(const QString& text)
{
    m_rules.setText(NStringFromQString(text));
    m_okButton->setEnabled(m_rules.isValueCorrect());
}

void ZVStringRequester::keyPressEvent(QKeyEvent* event)
{
    // The line edit passes Return on to the dialog. With a refused value the key is swallowed: the
    // dialog stays open and QDialog does not get to handle it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isValueCorrect())
            okAction();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        cancelAction();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ZVStringRequester::okAction()
{
    NLogAction(kTag, this, "ok.");
    // No check of the value here: the button is disabled while the value is refused, and
    // keyPressEvent() tests it first. A new caller must do the same.
    done(1);
}

void ZVStringRequester::cancelAction()
{
    NLogAction(kTag, this, "cancel.");
    done(0);
}
