// Pieces shared by the settings commands of zvtool: one command line checked by zvtool's syntax
// check (with repeatable options), and texts of words.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace zvtool {

// zvtool computer entry: stored RD gateways, SSH servers and common credentials.
int computerEntry(const Arguments& arguments);
// zvtool computer cloud and form: cloud computer entries and settings forms.
int computerCloud(const Arguments& arguments);
int computerForm(const Arguments& arguments);

inline NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

// The arguments of one command and the syntax they passed.
class CommandLine {
public:
    CommandLine(Arguments arguments, Syntax syntax)
        : m_arguments(std::move(arguments))
        , m_syntax(std::move(syntax))
    {
    }

    // False after printing the usage error.
    bool check() { return checkSyntax(m_arguments, m_syntax, &m_words); }
    // The words that are no options, in order.
    const Arguments& words() const { return m_words; }

    bool has(const std::string& name) const
    {
        for (size_t i = 0; i < m_arguments.size(); ++i) {
            if (m_arguments[i] == name)
                return true;
            if (takesValue(m_arguments[i]))
                ++i;
        }
        return false;
    }
    std::vector<std::string> all(const std::string& name) const { return optionValues(m_arguments, m_syntax, name); }
    // The value given, or null.
    NSmartPtr<NString> string(const std::string& name) const
    {
        std::vector<std::string> found = all(name);
        return found.empty() ? nullptr : text(found.back());
    }
    std::string value(const std::string& name, const std::string& fallback = "") const
    {
        std::vector<std::string> found = all(name);
        return found.empty() ? fallback : found.back();
    }

private:
    bool takesValue(const std::string& word) const
    {
        for (const auto* names : { &m_syntax.options, &m_syntax.repeatable }) {
            for (const auto& name : *names) {
                if (name == word)
                    return true;
            }
        }
        return false;
    }

    Arguments m_arguments;
    Syntax m_syntax;
    Arguments m_words;
};

} // namespace zvtool
