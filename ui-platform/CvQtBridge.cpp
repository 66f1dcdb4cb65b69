#include "ui-platform/CvQtBridge.h"

#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "ngl/imaging/NColor.h"

QString QStringFromNString(const NString* text)
{
    if (text == nullptr)
        return QString();
    const std::u16string_view units = text->view();
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

NSmartPtr<NString> NStringFromQString(const QString& text)
{
    return NString::stringWithCharacters(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

NSmartPtr<NColor> NColorWithQColor(const QColor& color)
{
    if (!color.isValid())
        return NColor::clearColor();
    // Extended sRGB holds colours outside the sRGB gamut; those have no sRGB form.
    const QColor rgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    const float components[] = { rgb.redF(), rgb.greenF(), rgb.blueF() };
    for (float component : components) {
        if (!(component >= 0.0f && component <= 1.0f))
            return NColor::clearColor();
    }
    return NColor::colorWithFloatRGBA(components[0], components[1], components[2], 1.0f);
}

QString NLocalizedQString(const char* text, const char* comment)
{
    if (text == nullptr)
        return QString();
    return QStringFromNString(NLocalizedString(text, comment));
}

QString QStringWithBadge(const QString& name, const std::string& badge)
{
    return badge.empty() ? name : name + QStringLiteral(" (%1)").arg(QString::fromStdString(badge));
}
