// Text helpers of the zvtool zvp commands.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zvtool {

// The parts of the text between the separators.
inline std::vector<std::string> splitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

// "1,2,3", or "-" for none.
inline std::string joinedNumbers(const std::vector<int64_t>& values)
{
    std::string text;
    for (int64_t value : values)
        text.append(text.empty() ? "" : ",").append(std::to_string(value));
    return text.empty() ? "-" : text;
}

// Remote text on one line of output: "-" for none, spaces and control characters as '_'.
inline std::string lineText(const std::string& value)
{
    std::string text = value;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            c = '_';
    }
    return text.empty() ? "-" : text;
}

} // namespace zvtool
