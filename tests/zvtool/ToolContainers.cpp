// zvtool guid new | guid parse TEXT: identifiers in the foundation's text forms.
#include <cstdio>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NGUID.h"
#include "ZvTool.h"

namespace {

int guidNew()
{
    NSmartPtr<NGUID> guid = NGUID::createGUID();
    if (guid == nullptr) {
        std::fprintf(stderr, "zvtool: the system random source failed\n");
        return 1;
    }
    std::printf("%s\n", guid->string()->UTF8String());
    return 0;
}

// Prints the 16 stored bytes in hex, then the plain and the braced text form.
// Takes the plain form and the braced form that "braced" prints; the library itself reads only the plain one.
int guidParse(const std::string& text)
{
    std::string plain = text;
    if (plain.size() >= 2 && plain.front() == '{' && plain.back() == '}')
        plain = plain.substr(1, plain.size() - 2);
    NSmartPtr<NGUID> guid = NGUID::guidWithString(NString::stringWithStdString(plain));
    if (guid == nullptr) {
        std::fprintf(stderr, "zvtool: not a GUID: %s\n", text.c_str());
        return 1;
    }
    std::printf("bytes %s\n", guid->data()->hexString()->UTF8String());
    std::printf("plain %s\n", guid->string()->UTF8String());
    std::printf("braced %s\n", guid->description()->UTF8String());
    return 0;
}

int guid(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 2 }))
        return 2;
    if (arguments.size() == 1 && arguments[0] == "new")
        return guidNew();
    if (arguments.size() == 2 && arguments[0] == "parse")
        return guidParse(arguments[1]);
    return zvtool::usageError("guid new | guid parse TEXT");
}

} // namespace

ZV_TOOL_COMMAND("guid", "new | parse TEXT (a new GUID; or the bytes and both text forms of one)", guid);
