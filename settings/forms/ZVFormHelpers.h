// Small pieces the form models share: key items, localised headers and hints, and text comparison.
#pragma once

#include <initializer_list>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "settings/ZVSettingsModel.h"

namespace zvforms {

inline bool textIs(const NString* text, const char* expected)
{
    return text != nullptr && text->isEqual(NString::stringWithUTF8String(expected));
}

inline void addKeys(NMutableArray* form, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        form->addObject(NString::stringWithUTF8String(key));
}

inline NSmartPtr<NString> local(const char* text, const char* comment)
{
    return NLocalizedString(text, comment);
}

// A section header with a localised title; no submodel and no icon unless given.
inline void header(NMutableArray* form, const char* title, const char* comment, int64_t level = 0,
    ZVSettingsModel* submodel = nullptr, const char* icon = nullptr)
{
    ZVSettingsModelBuilder::addSectionHeader(form, local(title, comment), level, submodel,
        icon != nullptr ? NString::stringWithUTF8String(icon) : nullptr);
}

inline void sectionHint(NMutableArray* form, const char* text, const char* comment, const char* icon)
{
    ZVSettingsModelBuilder::addSectionHint(form, local(text, comment), NString::stringWithUTF8String(icon));
}

inline void hint(NMutableArray* form, const char* text, const char* comment)
{
    ZVSettingsModelBuilder::addHint(form, local(text, comment));
}

// The eight experience switches of the custom RDP performance profile.
inline void addExperienceKeys(NMutableArray* form)
{
    addKeys(form,
        { "rdp.enableWallpaper", "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations", "rdp.enableTheming",
            "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
            "rdp.enableDesktopComposition" });
}

} // namespace zvforms
