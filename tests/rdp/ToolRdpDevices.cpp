// zvtool rdp rdpdr: the device-redirection channel with a shared folder and the local printers over the loopback
// channel harness, driven line by line from standard input; every client PDU is printed as it is sent, also those
// the device threads answer later.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "tests/rdp/RdpDeviceHarness.h"

namespace {

using zvtool::Arguments;

// Reads the options, then feeds the harness line by line until standard input ends or a line is
// refused. Returns 2 for a refused command line, the result of usageError for a bad input line,
// and 0 once the harness has settled.
int rdpdr(const Arguments& given)
{
    Arguments arguments;
    for (const std::string& argument : given) {
        // The log options are not in the syntax below, so they are taken out here. One that
        // applyLogOption turns down stays in the list and goes on to checkSyntax.
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        arguments.push_back(argument);
    }
    const zvtool::Syntax syntax({ "--share", "--share-name", "--client-name", "--timeout" }, { "--printers" }, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    double timeout = 0;
    if (!zvtool::doubleOption(arguments, "--timeout", 30, 0.1, 3600, timeout))
        return 2;
    const std::string share = zvtool::option(arguments, "--share");
    const std::string shareName = zvtool::option(arguments, "--share-name", "Files");
    const std::string clientName = zvtool::option(arguments, "--client-name", "Orbelia");

    // Declared before the harness, so it is destroyed after it and a PDU sent late from a device
    // thread still finds the mutex.
    std::mutex outputMutex;
    RdpDeviceHarness harness(share.empty() ? nullptr : share.c_str(), zvtool::hasFlag(arguments, "--printers"),
        clientName.c_str(), shareName.c_str());
    // Runs on whichever thread sends the PDU. The line is built before the lock and written whole
    // under it, so two PDUs cannot mix within a line; the flush lets a reader on a pipe see it at
    // once.
    harness.onSend = [&](const std::vector<uint8_t>& pdu) {
        std::string line = "send " + zvtool::hexOf(pdu.data(), pdu.size()) + "\n";
        std::lock_guard lock(outputMutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };

    std::string input;
    while (std::getline(std::cin, input)) {
        if (!input.empty() && input.back() == '\r')
            input.pop_back();
        if (input.empty())
            continue;
        // Without a space the verb is the whole line and the rest is empty: "sleep 50" gives
        // "sleep" and "50", "sleep" gives "sleep" and "", which is left to parseInteger.
        const size_t space = input.find(' ');
        const std::string verb = input.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : input.substr(space + 1);
        if (verb == "pdu") {
            std::string bytes;
            if (!zvtool::parseHexBytes(rest, bytes))
                return zvtool::usageError("pdu takes HEX");
            harness.pdu(bytes);
        } else if (verb == "sleep") {
            int64_t milliseconds = 0;
            if (!zvtool::parseInteger(rest, 0, 600000, milliseconds))
                return zvtool::usageError("sleep takes MS");
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        } else {
            return zvtool::usageError("unknown line: " + verb);
        }
    }
    // Reached at the end of input, not after a refused line, which returns earlier without waiting
    // for open requests.
    if (!harness.settle(timeout))
        return zvtool::resultError(-1);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp rdpdr",
    "[--share DIR] [--share-name NAME] [--client-name NAME] [--printers] [--timeout S] (the device-redirection "
    "channel with the folder DIR and, with --printers, the local print queues over a loopback channel harness; stdin "
    "lines: pdu HEX (a server PDU), sleep MS; prints send HEX for every client PDU as it is sent; at the end of stdin "
    "waits, at most S seconds (30), until every request is answered or dropped)",
    rdpdr);
