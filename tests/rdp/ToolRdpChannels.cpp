// zvtool rdp cliprdr: the clipboard channel and the connection's clipboard bridge over a loopback channel harness,
// driven line by line from standard input, every client PDU and bridge event printed in order.
#include <cstdio>
#include <iostream>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "tests/rdp/RdpChannelHarness.h"

namespace {

using zvtool::Arguments;

void line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// What a clipboard the server filled holds, as text: its string, else its HTML, else its size and type.
std::string shown(RDPClipboard* clipboard)
{
    if (NSmartPtr<NString> text = clipboard->string())
        return text->UTF8String();
    if (NSmartPtr<NData> html = clipboard->html()) {
        std::string bytes(reinterpret_cast<const char*>(html->bytes()), html->length());
        return bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    }
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>();
        if (NSmartPtr<NData> data = clipboard->dataForType(type.get()))
            return std::to_string(data->length()) + " bytes " + type->UTF8String();
    }
    return "";
}

int cliprdr(const Arguments& given)
{
    Arguments arguments;
    for (const std::string& argument : given) {
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        arguments.push_back(argument);
    }
    const zvtool::Syntax syntax({}, { "--long-names", "--short-names", "--no-caps" }, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    if (zvtool::hasFlag(arguments, "--long-names") && zvtool::hasFlag(arguments, "--short-names"))
        return zvtool::usageError("--long-names and --short-names exclude each other");
    const bool shortNames = zvtool::hasFlag(arguments, "--short-names");

    RdpChannelHarness harness;
    harness.onSend = [](uint16_t, const std::vector<uint8_t>& pdu) {
        line("send " + zvtool::hexOf(pdu.data(), pdu.size()));
    };
    std::string offeredIds;
    harness.onEvent = [&](const RDP_EVENT* event) {
        if (event->eventClass != RDP_EVENT_CLASS_CLIPRDR || event->eventType != RDP_EVENT_TYPE_CB_FORMAT_LIST)
            return;
        const auto* list = reinterpret_cast<const RDP_CB_FORMAT_LIST_EVENT*>(event);
        offeredIds.clear();
        for (uint16_t i = 0; list->formats != nullptr && i < list->numFormats; ++i)
            offeredIds.append(i != 0 ? "," : "").append(std::to_string(list->formats[i]));
    };
    // What the application offered last; it also answers the server's requests.
    NSmartPtr<RDPClipboard> local;
    RDPClipboardBridge& bridge = harness.bridge;
    bridge.channelReady = [] { line("event ready"); };
    bridge.formatsOffered = [&](RDPClipboard*) { line("event formats " + offeredIds); };
    bridge.dataRequested = [&](RDPClipboard* clipboard) {
        line("event data-requested " + std::to_string(clipboard->format()));
        bridge.processSend(local ? static_cast<ZVClipboard*>(local.get()) : nMake<RDPClipboard>().get());
    };
    bridge.dataSent = [](int32_t status) { line("event data-sent " + std::to_string(status)); };
    bridge.dataRequestSent = [] { line("event request-sent"); };
    bridge.dataReceived = [](RDPClipboard* clipboard, int32_t status) {
        line("event data-received " + std::to_string(status));
        if (clipboard != nullptr)
            line("event data " + zvtool::jsonQuoted(shown(clipboard)));
    };

    // The server's opening: its capabilities (unless --no-caps), then Monitor Ready.
    if (!zvtool::hasFlag(arguments, "--no-caps"))
        harness.pdu(cliprdrCaps(shortNames ? 0 : 0x02));
    harness.pdu(cliprdrPdu(1, 0, ""));
    if (!harness.settle())
        return zvtool::resultError(-1);

    std::string input;
    int status = 0;
    while (std::getline(std::cin, input)) {
        if (!input.empty() && input.back() == '\r')
            input.pop_back();
        if (input.empty())
            continue;
        const size_t space = input.find(' ');
        const std::string verb = input.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : input.substr(space + 1);
        std::string bytes;
        if (verb == "pdu") {
            if (!zvtool::parseHexBytes(rest, bytes))
                return zvtool::usageError("pdu takes HEX");
            harness.pdu(bytes);
        } else if (verb == "chunk") {
            uint32_t flags = 0;
            int64_t total = 0;
            const size_t a = rest.find(' '), b = a == std::string::npos ? a : rest.find(' ', a + 1);
            if (b == std::string::npos || !zvtool::parseHexWord(rest.substr(0, a), UINT32_MAX, flags)
                || !zvtool::parseInteger(rest.substr(a + 1, b - a - 1), 0, UINT32_MAX, total)
                || !zvtool::parseHexBytes(rest.substr(b + 1), bytes))
                return zvtool::usageError("chunk takes FLAGS TOTAL HEX");
            harness.chunk(flags, uint32_t(total), bytes);
        } else if (verb == "offer" || verb == "offer-html") {
            local = nMake<RDPClipboard>();
            if (verb == "offer")
                local->setString(NString::stringWithUTF8String(rest.c_str()).get());
            else
                local->setHTML(NData::dataWithBytes(rest.data(), rest.size()).get());
            bridge.processSend(local.get());
        } else if (verb == "request") {
            int64_t format = 0;
            if (!zvtool::parseInteger(rest, 0, UINT32_MAX, format))
                return zvtool::usageError("request takes FORMAT");
            auto clipboard = nMake<RDPClipboard>();
            if (clipboard->setRequestedFormat(int32_t(format)) < 0)
                clipboard->setFormat(uint32_t(format));
            bridge.processRequest(clipboard.get());
        } else {
            return zvtool::usageError("unknown line: " + verb);
        }
        if (!harness.settle()) {
            status = zvtool::resultError(-1);
            break;
        }
    }
    return status;
}

} // namespace

ZV_TOOL_COMMAND("rdp cliprdr",
    "[--long-names|--short-names] [--no-caps] (the clipboard channel and the connection's clipboard bridge over a "
    "loopback channel harness; the server's capabilities, unless --no-caps, and Monitor Ready come first; stdin "
    "lines: chunk FLAGS TOTAL HEX, pdu HEX, offer TEXT, offer-html HTML, request FORMAT; prints send HEX per client "
    "PDU and event ready|formats ID,...|data TEXT|data-requested FORMAT|data-sent STATUS|request-sent|"
    "data-received STATUS, in order)",
    cliprdr);
