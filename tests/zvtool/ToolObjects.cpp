// zvtool version, zvtool registry.
#include <cstdio>

#include "CvShared/core/NClassFactory.h"
#include "ZvTool.h"

namespace {

int version(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    std::printf("zvtool %s\n", ZEVOLAN_VERSION);
    return 0;
}

int registry(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    NClassFactory::shared()->dump();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("version", "", version);
ZV_TOOL_COMMAND("registry", "(prints every registered implementation)", registry);
