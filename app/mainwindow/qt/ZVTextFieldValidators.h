// The text formatters as Qt validators: a field refuses an edit its formatter refuses, and a paste past the
// length limit leaves the first characters.
#pragma once

#include <QValidator>

#include "app/mainwindow/ZVTextFieldFormatters.h"

class ZVMaxLengthValidator final : public QValidator {
public:
    explicit ZVMaxLengthValidator(int64_t maxLength, QObject* parent = nullptr);
    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

private:
    ZVTextFieldMaxLengthFormatter m_formatter;
};

class ZVNumberValidator final : public QValidator {
public:
    ZVNumberValidator(int64_t maximum, uint32_t digits, QObject* parent = nullptr);
    State validate(QString& input, int& position) const override;

private:
    ZVTextFieldNumberFormatter m_formatter;
};

class ZVPortValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};
