// Keeps the text of a field on one line: line breaks go, and so do the blanks that begin the text or follow a
// line break (text pasted from several lines reads as one).
#pragma once

#include <QValidator>

class CvSingleLineFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    static QString singleLine(const QString& text);

    // Text without line breaks is taken as it is; otherwise the field gets its one-line form.
    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};
