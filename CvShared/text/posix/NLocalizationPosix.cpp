// The catalogue through gettext (domain "zevolan", keyed by the English text) and the user's
// languages from the environment, the way gettext itself reads them.
#include <cstdlib>
#include <libintl.h>
#include <mutex>
#include <string>

#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char* kDomain = "zevolan";

std::once_flag gDomainOnce;

// A null directory leaves the catalogue where gettext looks by default, or where an earlier call
// put it. The codeset is set either way, because NLocalizedString reads the answers as UTF-8.
void bindDomain(const char* directory)
{
    if (directory != nullptr)
        bindtextdomain(kDomain, directory);
    bind_textdomain_codeset(kDomain, "UTF-8");
}

// An unset variable and an empty one look the same to the callers, and both count as absent.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "de_CH.UTF-8@euro" -> "de-CH"; the C and POSIX locales name no language.
std::string languageFromLocaleName(std::string name)
{
    // Without a dot or an at sign the search gives npos and the whole name stays. Cutting first
    // also lets "C.UTF-8" be recognised as "C".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return "";
    for (char& character : name) {
        if (character == '_')
            character = '-';
    }
    return name;
}

class NLocalePosix final : public NLocale {
    N_CLASS_NAME(NLocalePosix)
public:
    N_QUERY_INTERFACE(NLocale)

    NSmartPtr<NString> preferredLanguage() const override
    {
        // Only the first entry of the list counts: "de_AT:en" gives "de-AT". An empty one falls
        // through to the locale variables.
        std::string languages = environment("LANGUAGE");
        std::string first = languageFromLocaleName(languages.substr(0, languages.find(':')));
        for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
            if (!first.empty())
                break;
            std::string value = environment(variable);
            // The first variable that is set decides, even if it names no language: LC_ALL=C with
            // LANG=de_DE gives "en", not "de-DE".
            if (!value.empty()) {
                first = languageFromLocaleName(value);
                break;
            }
        }
        return NString::stringWithStdString(first.empty() ? "en" : first);
    }
};

} // namespace

void NLocalization::setCatalogueDirectory(const char* directory)
{
    std::call_once(gDomainOnce, [] { bindDomain(nullptr); });
    bindDomain(directory);
}

NSmartPtr<NString> NLocalizedString(const char* text, const char* /*comment*/)
{
    if (text == nullptr)
        return nullptr;
    std::call_once(gDomainOnce, [] { bindDomain(nullptr); });
    // dgettext hands back the text it was given when the catalogue has no translation, so the
    // English wording is the fallback.
    return NString::stringWithUTF8String(dgettext(kDomain, text));
}

// The identifier plays no part in the lookup, so two identifiers with the same English text share
// one translation.
NSmartPtr<NString> NLocalizedStringWithIdentifier(const char* /*identifier*/, const char* text)
{
    return NLocalizedString(text, nullptr);
}

NSmartPtr<NString> NLocalizedStringForKey(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    return NLocalizedString(text->UTF8String(), nullptr);
}

NSmartPtr<NString> NLocale::currentPreferredLanguage()
{
    auto locale = create();
    return locale ? locale->preferredLanguage() : nullptr;
}

N_REGISTER_CLASS(NLocalePosix, NLocale)
