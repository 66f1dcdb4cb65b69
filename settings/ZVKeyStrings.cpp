#include "settings/ZVKeyStrings.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "settings/ZVTextTables.h"

N_REGISTER_MODULE(ZVKeyStrings)

namespace {

// Codes whose message ends with a help address. The addresses are application settings so that a
// deployment can point elsewhere; only https addresses are shown. The maker's own pages have no built-in address.
struct HelpAddress {
    int32_t code;
    const char* settingKey;
    const char* fallback;
    const char* after;
};

constexpr HelpAddress kHelpAddresses[] = {
    { -3201, "help.rdpControlUpdateURL", "https://support.microsoft.com/kb/969084", "." },
    { -10133, "help.agentScreenCaptureURL", nullptr, "" },
};

NSmartPtr<NString> localized(const std::string& english)
{
    return NLocalizedString(english.c_str(), nullptr);
}

NSmartPtr<NString> helpAddress(const HelpAddress& help)
{
    if (NSmartPtr<NAppSettings> settings = NAppSettings::shared()) {
        NSmartPtr<NString> configured
            = NAppSettings::stringForKey(settings, NString::stringWithUTF8String(help.settingKey));
        if (configured != nullptr && configured->hasPrefix(NSTR("https://")))
            return configured;
    }
    return help.fallback != nullptr ? NString::stringWithUTF8String(help.fallback) : nullptr;
}

NSmartPtr<NString> messageWithHelpAddress(const ZVTextTables::ErrorMessage& row)
{
    NSmartPtr<NMutableString> message = NMutableString::stringWithString(localized(row.english));
    for (const HelpAddress& help : kHelpAddresses) {
        if (help.code != row.code)
            continue;
        if (NSmartPtr<NString> address = helpAddress(help)) {
            message->appendUTF8CString(" ");
            message->appendString(address);
            message->appendUTF8CString(help.after);
            continue;
        }
        // No page to point to: the message ends before its last line, which only leads to the address.
        const std::string text = message->stdString();
        const size_t lastLine = text.rfind('\n');
        if (lastLine != std::string::npos)
            return NString::stringWithStdString(text.substr(0, lastLine));
    }
    return message;
}

NSmartPtr<NString> unknownCodeMessage(int32_t code)
{
    return NLocalizedString("Unknown error", nullptr)->stringByAppendingFormat(NSTR(" %d"), code);
}

const ZVTextTables::ErrorMessage* rowForCode(int32_t code, ZVTextTables::MessageMode mode, bool anyMode)
{
    for (const ZVTextTables::ErrorMessage& row : ZVTextTables::errorMessages()) {
        if (row.code == code && (anyMode || row.mode == mode))
            return &row;
    }
    return nullptr;
}

} // namespace

ZVKeyStrings::ZVKeyStrings()
    : m_titles(NMutableDictionary::dictionary())
{
    fillTitles();
}

void ZVKeyStrings::fillTitles()
{
    m_titles->removeAllObjects();
    for (const ZVTextTables::KeyTitle& row : ZVTextTables::keyTitles()) {
        NSmartPtr<NString> title = row.localize ? localized(row.english) : NString::stringWithStdString(row.english);
        if (title != nullptr)
            m_titles->setObject(title, NString::stringWithStdString(row.key));
    }
}

NSmartPtr<ZVKeyStrings> ZVKeyStrings::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVKeyStrings>();
}

NSmartPtr<NString> ZVKeyStrings::titleForKey(const NString* key)
{
    NSmartPtr<ZVKeyStrings> strings = instance();
    if (strings == nullptr)
        return const_cast<NString*>(key);
    return strings->lookupTitle(key);
}

NSmartPtr<NString> ZVKeyStrings::lookupTitle(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (NSmartPtr<NString> title = m_titles->stringObjectForKey(key))
        return title;
    // An error of the RDP folder check that the title table has no row for.
    if (key->isEqual(NSTR("errorRedirectFolder")))
        return NLocalizedString("Choose a folder to redirect.", "RDP redirect folder missing");
    return const_cast<NString*>(key);
}

NSmartPtr<NString> ZVKeyStrings::errorMessageForCode(int32_t code, const NString* details)
{
    using ZVTextTables::MessageMode;
    const ZVTextTables::ErrorMessage* row = rowForCode(code, MessageMode::Fixed, true);
    if (row == nullptr)
        return unknownCodeMessage(code);
    switch (row->mode) {
    case MessageMode::Fixed:
        return localized(row->english);
    case MessageMode::DetailsOrFixed:
        return details != nullptr ? NSmartPtr<NString>(const_cast<NString*>(details)) : localized(row->english);
    case MessageMode::DetailsOrUnknown:
        return details != nullptr ? NSmartPtr<NString>(const_cast<NString*>(details)) : unknownCodeMessage(code);
    case MessageMode::GatewayPrefix: {
        if (details != nullptr)
            return localized(row->english)->stringByAppendingString(details);
        const ZVTextTables::ErrorMessage* fixed = rowForCode(code, MessageMode::Fixed, false);
        return fixed != nullptr ? localized(fixed->english) : unknownCodeMessage(code);
    }
    case MessageMode::FixedPlusURL:
        return messageWithHelpAddress(*row);
    }
    return unknownCodeMessage(code);
}
