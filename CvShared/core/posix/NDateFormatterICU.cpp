// Dates in the user's locale through ICU: the locale of LC_ALL, LC_TIME or LANG, the time zone
// of the system.
#include <cstdlib>
#include <memory>
#include <string>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include "CvShared/core/NDate.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"

namespace {

// "de_CH.UTF-8" -> "de_CH"; the C and POSIX locales format as American English.
icu::Locale userTimeLocale()
{
    for (const char* variable : { "LC_ALL", "LC_TIME", "LANG" }) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX")
            break;
        return icu::Locale(name.c_str());
    }
    return icu::Locale("en_US");
}

class NDateFormatterICU final : public NDateFormatter {
    N_CLASS_NAME(NDateFormatterICU)
public:
    N_QUERY_INTERFACE(NDateFormatter)

    NDateFormatterICU()
        : m_locale(userTimeLocale())
        , m_format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, m_locale))
    {
    }

    void setDateTemplate(const NString* dateTemplate) override
    {
        auto* format = dynamic_cast<icu::SimpleDateFormat*>(m_format.get());
        if (dateTemplate == nullptr || format == nullptr)
            return;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(m_locale, status));
        if (U_FAILURE(status))
            return;
        std::u16string_view units = dateTemplate->view();
        icu::UnicodeString pattern
            = generator->getBestPattern(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())), status);
        if (U_SUCCESS(status))
            format->applyPattern(pattern);
    }

    NSmartPtr<NString> stringFromDate(const NDate* date) const override
    {
        if (date == nullptr || !m_format)
            return nullptr;
        icu::UnicodeString text;
        m_format->format(static_cast<UDate>(date->timeIntervalSince1970() * 1000.0), text);
        return NString::stringWithCharacters(text.getBuffer(), static_cast<size_t>(text.length()));
    }

private:
    icu::Locale m_locale;
    std::unique_ptr<icu::DateFormat> m_format;
};

} // namespace

N_REGISTER_CLASS(NDateFormatterICU, NDateFormatter)
