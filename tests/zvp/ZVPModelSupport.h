// The channel model tests: hex forms, a message's bytes, and a Python model script run as a filter.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NBinaryCoder.h"
#include "zvp/channels/ZVPChannelMessage.h"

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

inline Bytes encoded(NObject* message) { return encoded(queryInterfaceAs<MDataCoding>(message)); }

// The answers of a channel model script (below the source tree) to the lines, one per line.
inline std::vector<std::string> runChannelModel(const char* script, const std::vector<std::string>& lines)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    // One input file per script and process: the model tests may run side by side.
    const std::string name = script;
    const std::string input
        = ::testing::TempDir() + name.substr(name.rfind('/') + 1) + "." + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(input);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    const std::string command = std::string("/usr/bin/python3 '") + source + "/" + script + "' < '" + input + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> answers;
    if (pipe == nullptr)
        return answers;
    // Lines of any length: a long message's hex form spans several reads.
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        answers.push_back(line);
        line.clear();
    }
    if (!line.empty())
        answers.push_back(line);
    EXPECT_EQ(::pclose(pipe), 0);
    return answers;
}

struct ModelCase {
    NSmartPtr<NObject> message;
    // The model's reading: TYPE JSON with sorted keys.
    std::string decoded;
};

// Each message as the client writes it reads in the model as expected, and what the model writes from those
// members decodes in the client (through the message of its type) to a message that writes the same bytes.
inline void expectModelRoundTrip(
    const char* script, const std::vector<ModelCase>& all, NSmartPtr<NObject> (*messageForType)(uint8_t))
{
    std::vector<std::string> lines;
    for (const ModelCase& c : all)
        lines.push_back("decode " + hex(encoded(queryInterfaceAs<MDataCoding>(c.message.get()))));
    const std::vector<std::string> decoded = runChannelModel(script, lines);
    ASSERT_EQ(decoded.size(), all.size());
    lines.clear();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(decoded[i], all[i].decoded);
        const size_t space = decoded[i].find(' ');
        lines.push_back("encode " + decoded[i].substr(0, space) + " " + decoded[i].substr(space + 1));
    }
    const std::vector<std::string> written = runChannelModel(script, lines);
    ASSERT_EQ(written.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Bytes body = unhex(written[i]);
        NBinaryDecoder decoder;
        uint8_t type = 0;
        ASSERT_EQ(ZVPScheme::readType(&decoder, body.data(), body.size(), &type), 0);
        NSmartPtr<NObject> back = messageForType(type);
        ASSERT_TRUE(back) << written[i];
        ASSERT_EQ(queryInterfaceAs<MDataCoding>(back.get())->decodeWithDecoder(&decoder), 0) << written[i];
        EXPECT_EQ(encoded(queryInterfaceAs<MDataCoding>(back.get())),
            encoded(queryInterfaceAs<MDataCoding>(all[i].message.get())))
            << all[i].decoded;
    }
}

} // namespace zvptest
