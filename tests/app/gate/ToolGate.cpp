// zvtool gate check|set|reset: the master password gate on the user's settings store.
#include <cstdio>

#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/gate/ZVMasterPasswordController.h"

namespace {

int gateCheck(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
    using Result = ZVMasterPasswordController::CheckResult;
    switch (gate->check(NString::stringWithUTF8String(words[0].c_str()))) {
    case Result::kUnset:
        std::printf("unset\n");
        return 0;
    case Result::kMatch:
        std::printf("ok\n");
        return 0;
    case Result::kMatchUpgraded:
        std::printf("ok upgraded\n");
        return 0;
    case Result::kWrong:
        break;
    }
    std::printf("wrong\n");
    return 1;
}

int gateSet(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    ZVMasterPasswordController::instance()->setPassword(NString::stringWithUTF8String(words[0].c_str()));
    return 0;
}

int gateReset(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    ZVMasterPasswordController::instance()->reset();
    std::printf("%s\n", ZVMasterPasswordController::instance()->isPasswordSet() ? "set" : "unset");
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("gate check", "PASSWORD (unset, ok, ok upgraded or wrong with status 1)", gateCheck);
ZV_TOOL_COMMAND("gate set", "PASSWORD (an empty one removes the master password)", gateSet);
ZV_TOOL_COMMAND("gate reset", "(forgets the master password; prints unset)", gateReset);
