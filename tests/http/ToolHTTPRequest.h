// The request options of zvtool's HTTP exchange and client commands: method, header lines, a body
// from a file, the meta file, and the meta line written for each URL.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "ToolHTTP.h"
#include "ZvTool.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"

namespace httptool {

using zvtool::Arguments;

// Options shared by fetch and sync; URLs are the words that are no option.
struct RequestOptions {
    std::string method = "GET";
    std::vector<std::string> headers;
    std::string dataFile;
    std::string meta;
    std::vector<std::string> urls;
};

// Takes the request options and the flags listed; false (after a usage message) on anything else.
inline bool parseRequestOptions(const Arguments& arguments, const std::vector<std::string>& flags,
    const std::vector<std::string>& valued, RequestOptions& options, Arguments& rest)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        bool takesValue = word == "--method" || word == "--header" || word == "--data-file" || word == "--meta";
        for (const std::string& name : valued)
            takesValue = takesValue || word == name;
        if (takesValue) {
            if (i + 1 >= arguments.size()) {
                zvtool::usageError(word + " needs a value");
                return false;
            }
            const std::string& value = arguments[++i];
            if (word == "--method")
                options.method = value;
            else if (word == "--header")
                options.headers.push_back(value);
            else if (word == "--data-file")
                options.dataFile = value;
            else if (word == "--meta")
                options.meta = value;
            else {
                rest.push_back(word);
                rest.push_back(value);
            }
            continue;
        }
        if (word.rfind("--", 0) == 0) {
            bool known = false;
            for (const std::string& flag : flags)
                known = known || word == flag;
            if (!known) {
                zvtool::usageError("unknown option " + word);
                return false;
            }
            rest.push_back(word);
            continue;
        }
        options.urls.push_back(word);
    }
    if (options.urls.empty()) {
        zvtool::usageError("needs a URL");
        return false;
    }
    return true;
}

// The request for a URL with the options' method, header lines and body; null after a usage message.
inline NSmartPtr<NMutableHTTPRequest> makeRequest(const std::string& urlText, const RequestOptions& options)
{
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(urlText));
    if (url == nullptr) {
        zvtool::usageError("not a URL: " + urlText);
        return nullptr;
    }
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, utf8(options.method));
    for (const std::string& line : options.headers) {
        NSmartPtr<NString> name, value;
        if (!splitHeader(line, name, value)) {
            zvtool::usageError("--header needs \"Name: value\"");
            return nullptr;
        }
        request->header()->replaceField(name, value);
    }
    if (!options.dataFile.empty()) {
        NSmartPtr<NData> body = NData::dataWithContentsOfFile(utf8(options.dataFile));
        if (body == nullptr) {
            zvtool::usageError("cannot read " + options.dataFile);
            return nullptr;
        }
        request->setBody(body);
    }
    return request;
}

// One meta line: what the exchange gave for the URL.
inline NSmartPtr<NMutableDictionary> metaLine(
    const std::string& url, int32_t result, NHTTPResponse* response, uint64_t bytes, int64_t localPort)
{
    NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
    line->setObject(utf8(url), NSTR("url"));
    line->setObject(NNumber::numberWithInt(result), NSTR("result"));
    if (response != nullptr) {
        line->setObject(NNumber::numberWithInt(response->statusCode()), NSTR("status"));
        line->setObject(
            response->version() != nullptr ? NSmartPtr<NObject>(response->version()) : NNull::null(), NSTR("version"));
        line->setObject(response->statusText() != nullptr ? NSmartPtr<NObject>(response->statusText()) : NNull::null(),
            NSTR("reason"));
        line->setObject(fieldList(response->header()), NSTR("fields"));
    } else {
        for (const char* key : { "status", "version", "reason", "fields" })
            line->setObject(NNull::null(), NString::stringWithUTF8String(key));
    }
    line->setObject(NNumber::numberWithInt64(int64_t(bytes)), NSTR("bytes"));
    line->setObject(
        localPort >= 0 ? NSmartPtr<NObject>(NNumber::numberWithInt64(localPort)) : NNull::null(), NSTR("local_port"));
    return line;
}

inline void appendMeta(std::ofstream& out, const NDictionary* line)
{
    NSmartPtr<NString> json = NJSON::stringFromObject(line);
    if (out && json != nullptr)
        out << json->UTF8String() << "\n" << std::flush;
}

// Opens the meta file named by the options, if any; false after a usage message.
inline bool openMeta(const RequestOptions& options, std::ofstream& meta)
{
    if (options.meta.empty())
        return true;
    meta.open(options.meta, std::ios::trunc);
    if (!meta) {
        zvtool::usageError("cannot write " + options.meta);
        return false;
    }
    return true;
}

} // namespace httptool
