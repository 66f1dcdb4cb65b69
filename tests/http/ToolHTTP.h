// Helpers shared by the zvtool commands of the HTTP area: repeatable options, header lines and JSON output.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "http/NHTTPHeader.h"

namespace httptool {

// Every value given with a repeatable option, in order.
inline std::vector<std::string> options(const zvtool::Arguments& arguments, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name)
            values.push_back(arguments[++i]);
    }
    return values;
}

inline NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithStdString(text);
}

inline NSmartPtr<NMutableArray> fieldList(const NHTTPHeader* header)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    header->forEachLine([&](const NString* name, const NString* value) {
        list->addObject(NArray::arrayWithObjects2(const_cast<NString*>(name), const_cast<NString*>(value)));
    });
    return list;
}

// "Name: value" split at the first colon, white space after it dropped.
inline bool splitHeader(const std::string& text, NSmartPtr<NString>& name, NSmartPtr<NString>& value)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    size_t start = text.find_first_not_of(" \t", colon + 1);
    name = utf8(text.substr(0, colon));
    value = utf8(start == std::string::npos ? "" : text.substr(start));
    return name != nullptr && value != nullptr;
}

// Bodies reach standard output in writes of 256 KiB instead of the stream's default 4 KiB (a system
// call each); a terminal keeps its line buffering. Called before anything is written to standard output.
inline void bufferBodyOutput()
{
    static char buffer[262144];
    if (!isatty(fileno(stdout)))
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// A piece of body to standard output. A large one goes straight to the descriptor (after what is
// buffered): copying it through the stream's buffer first would only cost a second copy.
inline void writeBody(const uint8_t* bytes, size_t length)
{
    if (length < 65536) {
        std::fwrite(bytes, 1, length, stdout);
        return;
    }
    if (std::fflush(stdout) != 0)
        return;
    int descriptor = fileno(stdout);
    while (length > 0) {
        ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= size_t(written);
    }
}

inline void printJSON(const NObject* object)
{
    NSmartPtr<NString> json = NJSON::stringFromObject(object);
    std::printf("%s\n", json != nullptr ? json->UTF8String() : "null");
    std::fflush(stdout);
}

} // namespace httptool
