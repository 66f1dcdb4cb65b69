// The channel model tests: hex forms, a message's bytes, and a Python model script run as a filter.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/NBinaryCoder.h"
#include "CvShared/NData.h"

namespace zvptest {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline Bytes unhex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline Bytes encoded(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    EXPECT_EQ(message->encodeWithEncoder(encoder.get()), 0);
    return Bytes(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
}

// The answers of a channel model script (below the source tree) to the lines, one per line.
inline std::vector<std::string> runChannelModel(const char* script, const std::vector<std::string>& lines)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const std::string input = ::testing::TempDir() + "zvp-channel-model.txt";
    {
        std::ofstream out(input);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    const std::string command
        = std::string("/usr/bin/python3 '") + source + "/" + script + "' < '" + input + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> answers;
    if (pipe == nullptr)
        return answers;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        answers.push_back(line);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return answers;
}

} // namespace zvptest
