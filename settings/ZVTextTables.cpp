/*
 * Turns two embedded tab-separated texts into rows of key titles and result messages, and writes
 * their English texts out as a gettext template. The first call of an accessor runs the parser:
 * the text is cut into lines, lines into fields, and a handler per table checks the fields and
 * stores a row. The rows then live in one shared object that is handed out by const reference. The
 * template builder reads through the same accessors, so a line that was rejected is missing from
 * the template too.
 */
#include "settings/ZVTextTables.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "CvShared/core/NLogger.h"

// Both arrays must end in a zero byte, because they are read as C strings with no length beside
// them.
extern const char kZVKeyTitlesTSV[];
extern const char kZVErrorMessagesTSV[];

namespace ZVTextTables {

namespace {

// "\n" stands for a line break and "\\" for a backslash; the files hold no other escapes.
bool unescape(std::string_view field, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text.push_back(field[i]);
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the field has none
        // and rejects it. For example, the four characters a\nb become a, a line break and b.
        // After a false return the text holds only the part read so far.
        if (++i == field.size())
            return false;
        if (field[i] == 'n')
            text.push_back('\n');
        else if (field[i] == '\\')
            text.push_back('\\');
        else
            return false;
    }
    return true;
}

// Empty fields are kept, so n separators give n + 1 fields: "a", tab, tab, "b" gives three, and an
// empty line gives one empty field. The results are views into the input, which has to outlive
// them.
std::vector<std::string_view> split(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// Calls the handler with the tab-separated fields of every line that is neither empty nor a comment.
template <class Handler> size_t forEachRecord(const char* file, Handler handler)
{
    size_t rejected = 0;
    // A line break at the end of the file yields one last empty line, which is skipped here and
    // not counted as rejected.
    for (std::string_view line : split(file, '\n')) {
        if (line.empty() || line.front() == '#')
            continue;
        if (!handler(split(line, '\t'))) {
            ++rejected;
            // A view has no terminating zero, so the line is copied into a string before it is
            // printed with %s.
            NLog("ZVKeyStrings", nullptr, kNLogWarn, "text table line not understood: %s", std::string(line).c_str());
        }
    }
    return rejected;
}

bool parseMode(std::string_view name, MessageMode& mode)
{
    static const std::pair<std::string_view, MessageMode> kModes[] = {
        { "fixed", MessageMode::Fixed },
        { "details_or_fixed", MessageMode::DetailsOrFixed },
        { "details_or_unknown", MessageMode::DetailsOrUnknown },
        { "gateway_prefix", MessageMode::GatewayPrefix },
        { "fixed_plus_url", MessageMode::FixedPlusURL },
    };
    for (const auto& [known, value] : kModes) {
        // The match is exact and case-sensitive. An unknown name leaves the mode untouched and
        // returns false, which rejects the whole line.
        if (name == known) {
            mode = value;
            return true;
        }
    }
    return false;
}

struct Tables {
    std::vector<KeyTitle> titles;
    std::vector<ErrorMessage> messages;
    size_t rejected = 0;
};

const Tables& tables()
{
    // A local static is initialised once even when several threads arrive together. The object is
    // never deleted, so references to its rows stay valid until the process ends.
    static const Tables* parsed = [] {
        auto* result = new Tables;
        result->rejected += forEachRecord(kZVKeyTitlesTSV, [&](const std::vector<std::string_view>& fields) {
            KeyTitle row;
            // The fourth field may be empty, but the tab before it has to be there, or the count
            // is 3 and the line is rejected. The row is stored only after every check has passed.
            if (fields.size() != 4 || fields[0].empty() || !unescape(fields[0], row.key)
                || !unescape(fields[1], row.english) || !unescape(fields[2], row.comment))
                return false;
            if (fields[3] != "" && fields[3] != "nolocalize")
                return false;
            row.localize = fields[3].empty();
            result->titles.push_back(std::move(row));
            return true;
        });
        result->rejected += forEachRecord(kZVErrorMessagesTSV, [&](const std::vector<std::string_view>& fields) {
            ErrorMessage row;
            if (fields.size() != 4)
                return false;
            const char* first = fields[0].data();
            const char* last = first + fields[0].size();
            auto [end, error] = std::from_chars(first, last, row.code);
            // The number must fill its field: for "12x" parsing stops at the x, so end differs
            // from last and the line is rejected. An empty field or a value beyond 32 bits comes
            // back as an error.
            if (error != std::errc() || end != last || !parseMode(fields[1], row.mode)
                || !unescape(fields[2], row.english) || !unescape(fields[3], row.comment))
                return false;
            result->messages.push_back(std::move(row));
            return true;
        });
        return result;
    }();
    return *parsed;
}

// Quotes and backslashes get a backslash, and a line break becomes the two characters \n, so an
// entry stays on one line. Other bytes pass unchanged.
std::string potString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

} // namespace

const std::vector<KeyTitle>& keyTitles()
{
    return tables().titles;
}

const std::vector<ErrorMessage>& errorMessages()
{
    return tables().messages;
}

size_t rejectedLines()
{
    return tables().rejected;
}

std::string translationTemplate()
{
    struct Entry {
        std::string english;
        std::vector<std::string> comments;
    };
    std::vector<Entry> entries;
    // Maps each text to its position in entries. The vector keeps the order of first use, which
    // the unordered map could not give.
    std::unordered_map<std::string, size_t> indexOfText;
    auto add = [&](const std::string& english, const std::string& comment) {
        // In a gettext file the empty msgid belongs to the header, so an empty text must not
        // become an entry.
        if (english.empty())
            return;
        // The current size is the index a new entry will get. If the text is known, emplace
        // changes nothing and found gives the earlier index, so a second use only adds its
        // comment.
        auto [found, inserted] = indexOfText.emplace(english, entries.size());
        if (inserted)
            entries.push_back({ english, {} });
        std::vector<std::string>& comments = entries[found->second].comments;
        if (!comment.empty() && std::find(comments.begin(), comments.end(), comment) == comments.end())
            comments.push_back(comment);
    };
    for (const KeyTitle& row : keyTitles()) {
        if (row.localize)
            add(row.english, row.comment);
    }
    for (const ErrorMessage& row : errorMessages())
        add(row.english, row.comment);

    // The entry with the empty msgid carries the file's metadata. Its creation date is a constant,
    // so equal tables give an identical template.
    std::string pot = "# Texts of Zevolan's settings and connection errors.\n"
                      "msgid \"\"\n"
                      "msgstr \"\"\n"
                      "\"Project-Id-Version: zevolan\\n\"\n"
                      "\"Report-Msgid-Bugs-To: \\n\"\n"
                      "\"POT-Creation-Date: 2026-01-01 00:00+0000\\n\"\n"
                      "\"PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\\n\"\n"
                      "\"Last-Translator: FULL NAME <EMAIL@ADDRESS>\\n\"\n"
                      "\"Language-Team: LANGUAGE <LL@li.org>\\n\"\n"
                      "\"Language: \\n\"\n"
                      "\"MIME-Version: 1.0\\n\"\n"
                      "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                      "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    for (const Entry& entry : entries) {
        pot += "\n";
        for (const std::string& comment : entry.comments) {
            // Each line of a comment needs its own "#." prefix; without it the second line would
            // be read as template syntax.
            for (std::string_view line : split(comment, '\n'))
                pot += "#. " + std::string(line) + "\n";
        }
        pot += "msgid " + potString(entry.english) + "\nmsgstr \"\"\n";
    }
    return pot;
}

} // namespace ZVTextTables
