#include "ui-platform/CvSingleLineFormatter.h"

namespace {

bool isLineBreak(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= 0x0a && unit <= 0x0d) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

bool hasLineBreak(const QString& text)
{
    for (QChar c : text) {
        if (isLineBreak(c))
            return true;
    }
    return false;
}

} // namespace

// The pieces up to each line break, each with its leading blanks and line breaks skipped, joined.
QString CvSingleLineFormatter::singleLine(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool atPieceStart = true;
    for (QChar c : text) {
        if (isLineBreak(c)) {
            atPieceStart = true;
            continue;
        }
        if (atPieceStart && c.isSpace())
            continue;
        atPieceStart = false;
        result += c;
    }
    return result;
}

QValidator::State CvSingleLineFormatter::validate(QString& input, int& position) const
{
    if (!hasLineBreak(input))
        return Acceptable;
    // The cursor stays after the same characters, less those removed before it.
    const QString before = singleLine(input.left(position));
    input = singleLine(input);
    position = static_cast<int>(std::min(before.size(), input.size()));
    return Acceptable;
}

void CvSingleLineFormatter::fixup(QString& input) const
{
    input = singleLine(input);
}
