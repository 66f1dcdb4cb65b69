// The two tables of user-visible settings texts, kept as data files that the build embeds: the
// titles of settings keys and the messages of result codes. Parsed once, at first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZVTextTables {

struct KeyTitle {
    std::string key;
    std::string english;
    std::string comment;
    // False for a text stored as it is, without the catalogue lookup.
    bool localize = true;
};

enum class MessageMode {
    // The English text.
    Fixed,
    // The details when given, else the English text.
    DetailsOrFixed,
    // The details when given, else the message of an unknown code.
    DetailsOrUnknown,
    // With details: the English text followed by the details; without: the code's fixed row.
    GatewayPrefix,
    // The English text, a blank and a help address from the application settings.
    FixedPlusURL,
};

struct ErrorMessage {
    int32_t code = 0;
    MessageMode mode = MessageMode::Fixed;
    std::string english;
    std::string comment;
};

// Rows in file order; a line that does not parse is left out and logged.
const std::vector<KeyTitle>& keyTitles();
const std::vector<ErrorMessage>& errorMessages();
// Lines of the embedded files that did not parse (0 for the files as built).
size_t rejectedLines();

// The gettext template of both tables: one entry per English text, in order of first use, with
// every comment of that text as a "#." line. Texts stored without lookup are left out.
std::string translationTemplate();

} // namespace ZVTextTables
