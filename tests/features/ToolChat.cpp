// zvtool chat run: the chat manager over a scripted transport on the test clock.
#include <cstdlib>
#include <ctime>
#include <string>

#include "ToolChatSession.h"

namespace {

int chatRun(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--tz" }, {}, 0, 0 }))
        return 2;
    const std::string zone = zvtool::option(arguments, "--tz");
    // Before any date is broken down or formatted: both read the zone once.
    if (!zone.empty()) {
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    NTimer::setTestTime(0);
    auto transport = nMake<chattool::ScriptedTransport>();
    auto chat = nMake<ZVChat>();
    auto session = nMake<chattool::Session>(chat, transport);
    chat->setDelegate(transport);
    const int status = chattool::runLines(session, false);
    session->close();
    chat->setDelegate(nullptr);
    NTimer::clearTestTime();
    return status;
}

} // namespace

ZV_TOOL_COMMAND("chat run",
    "[--tz ZONE] (the chat manager over a scripted transport; one JSON object a line on stdin: {\"state\": [C, L]}, "
    "{\"in\": PACKET}, {\"send\": [CHAT, TEXT]}, {\"typing\": CHAT}, {\"read\": CHAT}, {\"history\": CHAT}, "
    "{\"select\": CHAT|null}, {\"autoread\": [CHAT, B]}, {\"clock\": SECONDS}, {\"dump\": CHAT}, {\"search\": TEXT}; "
    "dates as {\"$date\": ISO}; one JSON object a line out)",
    chatRun);
