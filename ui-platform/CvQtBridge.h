// Conversions between the system's values and the toolkit's: strings, colours and the translated texts that
// widgets show.
#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "CvShared/core/NObject.h"

class NColor;
class NString;

// The same UTF-16 units; an empty QString for null.
QString QStringFromNString(const NString* text);
NSmartPtr<NString> NStringFromQString(const QString& text);

// The colour's red, green and blue in sRGB, opaque (its own alpha is dropped); the clear colour when it has no
// sRGB form.
NSmartPtr<NColor> NColorWithQColor(const QColor& color);

// NLocalizedString as the toolkit's string; a null QString for a null text.
QString NLocalizedQString(const char* text, const char* comment);

// A name with a count after it in parentheses, "Name (3)", as titles and tool tips show an unread count; the name
// alone when the count's text is empty.
QString QStringWithBadge(const QString& name, const std::string& badge);
