#include "app/shell/ZVHandOverMessage.h"

namespace ZVHandOverMessage {

std::string encode(const std::vector<std::string>& arguments)
{
    std::string body;
    for (const std::string& argument : arguments) {
        body += argument;
        body += '\0';
    }
    const uint32_t length = uint32_t(body.size());
    std::string message(4, '\0');
    for (int i = 0; i < 4; ++i)
        message[size_t(i)] = char((length >> (24 - 8 * i)) & 0xff);
    return message + body;
}

bool decode(const std::string& message, std::vector<std::string>& arguments)
{
    arguments.clear();
    if (message.size() < 4 || message.size() > kMaxMessage)
        return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | uint8_t(message[size_t(i)]);
    if (length != message.size() - 4 || (length > 0 && message.back() != '\0'))
        return false;
    size_t start = 4;
    while (start < message.size()) {
        const size_t end = message.find('\0', start);
        arguments.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

} // namespace ZVHandOverMessage
