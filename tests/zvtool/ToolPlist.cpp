// zvtool plist convert, zvtool json format, zvtool url parse: the property-list, JSON and URL code
// from the shell, so that round trips can be checked against plistlib, json and friends.
#include <cstdio>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"
#include "ZvTool.h"

namespace {

// Null with a message naming where the reading stopped (a UTF-16 index).
NSmartPtr<NObject> readJSON(const std::string& text)
{
    NSmartPtr<NString> string = NString::stringWithStdString(text);
    if (string == nullptr)
        return nullptr;
    NSmartPtr<NObject> root;
    uint64_t position = 0;
    if (NJSON::parse(string, root, &position).failed())
        std::fprintf(stderr, "zvtool: JSON error at character %llu\n", static_cast<unsigned long long>(position));
    return root;
}

// Standard input as a binary property list when it starts like one, an XML property list when it
// starts with "<", else as JSON text.
NSmartPtr<NObject> readPropertyListOrJSON(const std::string& input)
{
    if (input.compare(0, 7, "bplist0") == 0)
        return NPropertyList::parseBinary(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    size_t first = input.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && input[first] == '<')
        return NPropertyList::readXMLData(NData::dataWithBytes(input.data(), input.size()));
    return readJSON(input);
}

int writeJSON(const NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(object);
    if (text == nullptr) {
        std::fprintf(stderr, "zvtool: the tree has no JSON form\n");
        return 1;
    }
    zvtool::writeStdout(text->stdString() + "\n");
    return 0;
}

int plistConvert(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--to" }, {}, 1, 1 }, &words))
        return 2;
    if (words[0] != "convert")
        return zvtool::usageError("plist: expected convert --to binary|json|xml");
    std::string format = zvtool::option(arguments, "--to");
    if (format != "binary" && format != "json" && format != "xml")
        return zvtool::usageError("plist convert: --to binary, json or xml");
    NSmartPtr<NObject> root = readPropertyListOrJSON(zvtool::readStdin());
    if (root == nullptr) {
        std::fprintf(stderr, "zvtool: input is neither a binary property list nor JSON\n");
        return 1;
    }
    if (format == "json")
        return writeJSON(root);
    if (format == "binary") {
        // Straight to standard output in the writer's blocks: no copy of the whole list in memory.
        // A tree that cannot be written writes nothing.
        std::fflush(stdout);
        NResult result = NPropertyListWriter::writeToStream(root, NFileOutputStream::standardOutput());
        if (result.failed()) {
            std::fprintf(stderr, "zvtool: the tree has no property-list form or could not be written\n");
            return 1;
        }
        return 0;
    }
    NSmartPtr<NData> data = NPropertyList::xmlDataFromObject(root);
    if (data == nullptr) {
        std::fprintf(stderr, "zvtool: the tree has no property-list form\n");
        return 1;
    }
    zvtool::writeStdout(std::string_view(reinterpret_cast<const char*>(data->bytes()), size_t(data->length())));
    return 0;
}

int jsonFormat(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    if (arguments[0] != "format")
        return zvtool::usageError("json: expected format");
    NSmartPtr<NObject> root = readJSON(zvtool::readStdin());
    if (root == nullptr) {
        std::fprintf(stderr, "zvtool: input is not JSON\n");
        return 1;
    }
    return writeJSON(root);
}

void printField(const char* name, const NObject* value)
{
    std::string text;
    if (const NString* string = queryInterfaceAs<NString>(value))
        text = string->stdString();
    else if (const NNumber* number = queryInterfaceAs<NNumber>(value))
        text = std::to_string(number->int64Value());
    std::printf("%s: %s\n", name, text.c_str());
}

int urlParse(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }))
        return 2;
    if (arguments[0] != "parse")
        return zvtool::usageError("url: expected parse URL");
    NSmartPtr<NURL> url = NURL::URLWithString(NString::stringWithStdString(arguments[1]));
    if (url == nullptr) {
        std::fprintf(stderr, "zvtool: not a URL\n");
        return 1;
    }
    printField("scheme", url->scheme());
    printField("user", url->user());
    printField("host", url->host());
    printField("port", url->port());
    printField("path", url->path());
    if (NSmartPtr<NMutableDictionary> parameters = url->parameters()) {
        NDictionaryIterator iterator(parameters, true);
        NSmartPtr<NObject> value;
        while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
            const NString* name = queryInterfaceAs<NString>(key);
            const NString* text = queryInterfaceAs<NString>(value);
            std::printf("parameter: %s=%s\n", name != nullptr ? name->stdString().c_str() : "",
                text != nullptr ? text->stdString().c_str() : "");
        }
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND(
    "plist", "convert --to binary|json|xml  (binary or XML property list, or JSON, on stdin)", plistConvert);
ZV_TOOL_COMMAND("json", "format  (JSON on stdin, written back compact)", jsonFormat);
ZV_TOOL_COMMAND("url", "parse URL  (components and query parameters, one per line; never the password)", urlParse);
