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
        text += (text.empty() ? "" : ",") + std::to_string(value);
    return text.empty() ? "-" : text;
}

} // namespace zvtool
