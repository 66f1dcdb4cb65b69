/*
 * Adapts the text formatters to Qt's validator interface, converting each edited text and asking
 * the formatter about it. The length validator shortens the text in place, while the number and
 * port validators refuse the edit.
 */
#include "app/mainwindow/qt/ZVTextFieldValidators.h"

#include "ui-platform/CvQtBridge.h"

ZVMaxLengthValidator::ZVMaxLengthValidator(int64_t maxLength, QObject* parent)
    : QValidator(parent)
{
    m_formatter.setMaxLength(maxLength);
}

QValidator::State ZVMaxLengthValidator::validate(QString& input, int& position) const
{
    NSmartPtr<NString> cut;
    if (m_formatter.isPartialStringValid(NStringFromQString(input), &cut))
        return Acceptable;
    // The field shows the cut text, as the formatter's replacement does.
    input = QStringFromNString(cut);
    // The cursor may not lie past the shortened text: with a limit of 5, eight pasted characters
    // are cut to five and position 8 becomes 5.
    position = std::min<int>(position, int(input.size()));
    return Acceptable;
}

void ZVMaxLengthValidator::fixup(QString& input) const
{
    int position = int(input.size());
    validate(input, position);
}

ZVNumberValidator::ZVNumberValidator(int64_t maximum, uint32_t digits, QObject* parent)
    : QValidator(parent)
{
    m_formatter.setMaximum(maximum);
    m_formatter.setMaximumIntegerDigits(digits);
}

QValidator::State ZVNumberValidator::validate(QString& input, int&) const
{
    // Invalid makes the line edit drop the edit and keep its previous text; the formatter
    // therefore has to accept every partial text met while typing.
    return m_formatter.isPartialStringValid(NStringFromQString(input)) ? Acceptable : Invalid;
}

QValidator::State ZVPortValidator::validate(QString& input, int&) const
{
    return ZVTextFieldPortFormatter::isPartialStringValid(NStringFromQString(input)) ? Acceptable : Invalid;
}
