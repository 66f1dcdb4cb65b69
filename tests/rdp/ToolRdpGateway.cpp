// zvtool rdp uuid: the RPC runtime's UUIDs on the command line, for the gateway's connection id; zvtool rdp send:
// bytes through a gateway tunnel, or through a plain TLS stream beside it, for the benchmark.
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "net/NSocketConnector.h"
#include "rdp/core/rdg.h"
#include "rdp/core/settings.h"
#include "rdp/core/tls.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/rpc.h"

namespace {

using zvtool::Arguments;

int uuid(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 3 }, &words))
        return 2;
    const std::string& what = words[0];
    if (what == "new" && words.size() == 1) {
        UUID id;
        char* text = nullptr;
        if (uuidCreate(&id) != RPC_S_OK || uuidToString(&id, &text) != RPC_S_OK)
            return zvtool::resultError(RPC_S_OUT_OF_MEMORY);
        std::printf("%s\n", text);
        rpcStringFree(&text);
        return 0;
    }
    if (what == "parse" && words.size() == 2) {
        UUID id;
        RPC_STATUS status = uuidFromString(words[1].c_str(), &id);
        if (status != RPC_S_OK)
            return zvtool::resultError(status);
        uint8_t bytes[16];
        uuidToBytes(&id, bytes);
        for (uint8_t b : bytes)
            std::printf("%02x", b);
        std::printf("\n");
        return 0;
    }
    if (what == "compare" && words.size() == 3) {
        UUID a, b;
        RPC_STATUS status = uuidFromString(words[1].c_str(), &a);
        if (status == RPC_S_OK)
            status = uuidFromString(words[2].c_str(), &b);
        if (status != RPC_S_OK)
            return zvtool::resultError(status);
        std::printf("%d\n", uuidCompare(&a, &b, &status));
        return 0;
    }
    return zvtool::usageError("uuid takes new, parse TEXT or compare A B");
}

bool splitHostPort(const std::string& text, std::string& host, uint32_t& port)
{
    size_t colon = text.rfind(':');
    uint64_t value = 0;
    if (colon == std::string::npos || colon == 0 || !zvtool::parseUnsigned(text.substr(colon + 1), 65535, value)
        || value == 0)
        return false;
    host = text.substr(0, colon);
    port = uint32_t(value);
    return true;
}

// COUNT bytes in writes of --write bytes, then one byte back from the sink: through the gateway's tunnel with
// --gateway, else over TLS straight to the sink (its certificate is not judged: a benchmark peer).
int send(const Arguments& arguments)
{
    Arguments words;
    const zvtool::Syntax syntax { { "--bytes", "--write", "--gateway", "--gateway-user", "--gateway-password",
                                      "--gateway-domain", "--timeout" },
        {}, 1, 1 };
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    std::string host, gatewayHost;
    uint32_t port = 0, gatewayPort = 0;
    uint64_t total = 0, write = 65536;
    if (!splitHostPort(words[0], host, port))
        return zvtool::usageError("send takes HOST:PORT");
    if (!zvtool::parseUnsigned(zvtool::option(arguments, "--bytes"), uint64_t(1) << 40, total) || total == 0)
        return zvtool::usageError("--bytes takes a count");
    if (!zvtool::option(arguments, "--write").empty()
        && (!zvtool::parseUnsigned(zvtool::option(arguments, "--write"), 1 << 24, write) || write == 0))
        return zvtool::usageError("--write takes a size");
    const std::string gateway = zvtool::option(arguments, "--gateway");
    if (!gateway.empty() && !splitHostPort(gateway, gatewayHost, gatewayPort))
        return zvtool::usageError("--gateway takes HOST:PORT");
    double timeout = 30;
    if (!zvtool::doubleOption(arguments, "--timeout", 30, 0.1, 3600, timeout))
        return 2;
    rdpSettings* settings = freerdp_settings_new(nullptr);
    settings->ignoreCertificate = true;
    std::vector<uint8_t> block(size_t(write), 0x5A);
    uint8_t answer = 0;
    bool ok = false;
    uint64_t started = 0;
    if (!gateway.empty()) {
        settings->gatewayEnabled = true;
        freerdp_settings_set_string(&settings->gatewayHostname, gatewayHost.c_str());
        settings->gatewayPort = gatewayPort;
        freerdp_settings_set_string(&settings->gatewayUsername, zvtool::option(arguments, "--gateway-user").c_str());
        freerdp_settings_set_string(&settings->gatewayDomain, zvtool::option(arguments, "--gateway-domain").c_str());
        freerdp_settings_set_string(
            &settings->gatewayPassword, zvtool::option(arguments, "--gateway-password").c_str());
        auto rdg = rdg_new(settings);
        if (!rdg_connect(rdg.get(), host.c_str(), uint16_t(port), timeout)) {
            freerdp_settings_free(settings);
            return zvtool::resultError(rdg->result);
        }
        started = monotonicMilliseconds();
        ok = true;
        for (uint64_t sent = 0; ok && sent < total; sent += write)
            ok = rdg_write(rdg.get(), block.data(), size_t(std::min<uint64_t>(write, total - sent))) == 0;
        while (ok && rdg_wait(rdg.get(), timeout) == 0) {
            int count = rdg_read(rdg.get(), &answer, 1);
            if (count != 0) {
                ok = count == 1;
                break;
            }
        }
        rdg_close(rdg.get());
    } else {
        auto endpoint = NHostEndpoint::create(NString::stringWithUTF8String(host.c_str()), port);
        auto connector = NSocketConnector::create();
        if (connector->connect(endpoint.get(), nullptr, timeout) == 0) {
            auto tls = tls_new(settings, false, true);
            tls_set_streams(tls.get(), connector->inputStream().get(), connector->outputStream().get(), endpoint.get());
            if (tls_connect(tls.get()) >= 0) {
                tls->tlsInput->setTimeout(timeout);
                started = monotonicMilliseconds();
                ok = true;
                for (uint64_t sent = 0; ok && sent < total; sent += write)
                    ok = tls->tlsOutput->write(block.data(), std::min<uint64_t>(write, total - sent)) == 0;
                uint64_t count = 0;
                ok = ok && tls->tlsInput->readFully(&answer, 1, &count) == 0 && count == 1;
            }
            connector->inputStream()->cancel();
        }
    }
    freerdp_settings_free(settings);
    if (!ok)
        return zvtool::resultError(-1);
    const double seconds = double(monotonicMilliseconds() - started) / 1000.0;
    std::printf("bytes=%llu\nseconds=%.3f\nmib-per-second=%.1f\n", static_cast<unsigned long long>(total), seconds,
        seconds > 0 ? double(total) / 1048576.0 / seconds : 0.0);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp send",
    "HOST:PORT --bytes N [--write SIZE] [--gateway HOST:PORT --gateway-user U --gateway-password P "
    "[--gateway-domain D]] [--timeout S] (N bytes to a sink that answers one byte when it has them all, through an "
    "RD Gateway tunnel or over TLS; prints bytes=, seconds=, mib-per-second=)",
    send);
ZV_TOOL_COMMAND("rdp uuid",
    "new|parse TEXT|compare A B (new prints a random UUID as 36 characters; parse prints its 16 bytes in the GUID "
    "layout as hex or fails with error 1705; compare prints -1, 0 or 1)",
    uuid);
