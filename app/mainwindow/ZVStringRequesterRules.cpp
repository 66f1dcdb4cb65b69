#include "app/mainwindow/ZVStringRequesterRules.h"

void ZVStringRequesterRules::setUnallowedStrings(const NArray* names)
{
    m_unallowed = names != nullptr ? NSmartPtr<NArray>(const_cast<NArray*>(names)) : NArray::emptyArray();
}

void ZVStringRequesterRules::setText(const NString* text)
{
    if (text != nullptr)
        m_text = const_cast<NString*>(text);
    else
        m_text = NSTR("");
}

NSmartPtr<NString> ZVStringRequesterRules::categoryName() const
{
    return m_text->stringByTrimmingWhitespace();
}

bool ZVStringRequesterRules::isValueCorrect() const
{
    NSmartPtr<NString> name = categoryName();
    return name->length() > 0 && !m_unallowed->containsObject(name.get());
}
