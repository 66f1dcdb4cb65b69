#include "app/actions/ZVServerAction.h"

#include <string>

ZVServerAction::ZVServerAction(const NString* actionId, const NDictionary* parameters)
    : m_actionId(const_cast<NString*>(actionId))
    , m_parameters(const_cast<NDictionary*>(parameters))
{
}

ZVServerAction::~ZVServerAction()
{
    m_parameters = nullptr;
    m_actionId = nullptr;
}

NSmartPtr<NString> ZVServerAction::description() const
{
    std::string text = "\n<ZVServerAction: ";
    text += m_actionId != nullptr ? m_actionId->stdString() : std::string("(null)");
    if (m_parameters != nullptr) {
        NSmartPtr<NString> parameters = m_parameters->description();
        text += "; " + (parameters != nullptr ? parameters->stdString() : std::string());
    }
    text += ">";
    return NString::stringWithStdString(text);
}
