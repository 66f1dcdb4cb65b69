// zvtool rdp connect and rdp cert: the first steps of an RDP connection against a real server (TCP, the security
// negotiation, TLS with the certificate decision), and the server certificate blob of standard security.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "CvShared/NCommandLine.h"
#include "CvShared/NData.h"
#include "CvShared/NLogger.h"
#include "CvShared/NString.h"
#include "CvShared/PlusModules/SSLStream/NSSLCertificate.h"
#include "ZvTool.h"
#include "rdp/core/certificate.h"
#include "rdp/core/mcs.h"
#include "rdp/core/nego.h"
#include "rdp/core/settings.h"
#include "rdp/core/tls.h"
#include "rdp/core/transport.h"
#include "rdp/portability/wStream.h"

namespace {

using zvtool::Arguments;

std::string hexOf(const uint8_t* data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

// The owner's answer from the command line: exactly the pinned digest, or anything with --accept-cert.
class ToolOwner : public MRDPCertificateOwner {
public:
    bool verifyCertificate(const NHostEndpoint*, NSSLCertificate* certificate, uint32_t, bool) override
    {
        NSmartPtr<NData> digest = certificate != nullptr ? certificate->digest() : nullptr;
        return decide(digest ? hexOf(digest->bytes(), digest->length()) : std::string());
    }
    bool verifyServerKey(const NHostEndpoint*, const uint8_t digest[20], bool) override
    {
        return decide(hexOf(digest, 20));
    }
    bool decide(const std::string& digest)
    {
        if (!pin.empty() && digest == pin)
            answer = "pinned";
        else if (acceptAny)
            answer = "user";
        else
            answer = "no";
        return answer != "no";
    }
    std::string pin;
    bool acceptAny = false;
    std::string answer = "no";
};

struct SettingsHolder {
    rdpSettings* settings = freerdp_settings_new(nullptr);
    ~SettingsHolder() { freerdp_settings_free(settings); }
};

bool splitHostPort(const std::string& text, std::string& host, uint32_t& port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t value = 0;
    if (!zvtool::parseUnsigned(text.substr(colon + 1), 65535, value) || value == 0)
        return false;
    port = uint32_t(value);
    return true;
}

const char* protocolName(uint32_t selected)
{
    switch (selected) {
    case PROTOCOL_RDP:
        return "rdp";
    case PROTOCOL_SSL:
        return "tls";
    default:
        return "nla";
    }
}

// The logger options (--nlog:stderr=LEVEL and the rest) applied and taken out.
Arguments withoutLoggerOptions(const Arguments& arguments)
{
    Arguments rest;
    for (const std::string& argument : arguments) {
        if (argument.rfind("--nlog", 0) == 0
            && NCommandLine::applyLogOption(NString::stringWithUTF8String(argument.c_str()), NLogger::shared()))
            continue;
        rest.push_back(argument);
    }
    return rest;
}

// Standard security: the server's certificate comes with the MCS Connect Response; its RSA key is what the
// owner judges when TLS had been asked for.
int standardSecurity(rdpTransport* transport, rdpNego* nego, ToolOwner& owner)
{
    auto s = nMake<wStream>(size_t(512));
    rdpServerSecurityData security;
    int length = -1;
    if (mcs_write_connect_initial(nego->settings, PROTOCOL_RDP, s.get()) && transport_write(transport, s.get()) >= 0)
        length = transport_read_pdu(transport, s.get());
    rdpCertificate* certificate = certificate_new();
    bool read = length > 0 && mcs_read_connect_response(s->buffer(), size_t(length), &security)
        && certificate != nullptr
        && certificate_read_server_certificate(
            certificate, security.serverCertificate.data(), security.serverCertificate.size());
    uint8_t digest[20];
    if (!read || !certificate_key_digest(certificate, digest)) {
        certificate_free(certificate);
        transport_disconnect(transport);
        return zvtool::resultError(-1);
    }
    std::printf("cert-sha1=%s\n", hexOf(digest, 20).c_str());
    bool accepted = false;
    bool allowed = nego_check_standard_security(nego, certificate, transport->serverAddress.get(), &accepted);
    const bool tlsRequested = (nego->requestedProtocols & (PROTOCOL_SSL | PROTOCOL_HYBRID)) != 0;
    std::printf("cert-accepted=%s\n", !allowed ? "no" : tlsRequested ? owner.answer.c_str() : "standard");
    std::fflush(stdout);
    certificate_free(certificate);
    transport_disconnect(transport);
    return allowed ? 0 : zvtool::resultError(-1);
}

int connect(const Arguments& given)
{
    const Arguments arguments = withoutLoggerOptions(given);
    Arguments words;
    if (!zvtool::checkSyntax(arguments,
            { { "--security", "--until", "--cert-sha1", "--user", "--domain", "--password", "--timeout" },
                { "--accept-cert" }, 1, 1 },
            &words))
        return 2;
    std::string host;
    uint32_t port = 0;
    if (!splitHostPort(words[0], host, port))
        return zvtool::usageError("connect takes HOST:PORT");
    const std::string security = zvtool::option(arguments, "--security", "auto");
    if (security != "auto" && security != "rdp" && security != "tls" && security != "nla")
        return zvtool::usageError("--security takes auto, rdp, tls or nla");
    const std::string until = zvtool::option(arguments, "--until", "tls");
    if (until != "nego" && until != "tls")
        return zvtool::usageError("--until takes nego or tls");
    double timeout = 30;
    if (!zvtool::doubleOption(arguments, "--timeout", 30, 0.1, 3600, timeout))
        return 2;
    ToolOwner owner;
    owner.pin = zvtool::option(arguments, "--cert-sha1");
    for (char& c : owner.pin)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string pinBytes;
    if (!owner.pin.empty() && (!zvtool::parseHexBytes(owner.pin, pinBytes) || pinBytes.size() != 20))
        return zvtool::usageError("--cert-sha1 takes 40 hex digits");
    owner.acceptAny = zvtool::hasFlag(arguments, "--accept-cert");

    SettingsHolder holder;
    rdpSettings* settings = holder.settings;
    if (settings == nullptr)
        return zvtool::resultError(-1);
    settings->certificateOwner = &owner;
    settings->rdpSecurity = security == "auto" || security == "rdp";
    settings->tlsSecurity = security == "auto" || security == "tls";
    settings->nlaSecurity = security == "auto" || security == "nla";
    freerdp_settings_set_string(&settings->serverHostname, host.c_str());
    settings->serverPort = port;
    for (auto [name, field] : { std::pair { "--user", &settings->username }, { "--domain", &settings->domain },
             { "--password", &settings->password } }) {
        if (zvtool::hasFlag(arguments, name) || !zvtool::option(arguments, name).empty())
            freerdp_settings_set_string(field, zvtool::option(arguments, name).c_str());
    }

    auto transport = transport_new(settings);
    if (!transport_connect(transport.get(), host.c_str(), port, timeout))
        return zvtool::resultError(transport_connect_error_result(transport->connectError));
    rdpNego nego;
    nego_init(&nego, settings);
    std::printf("requested=%u\n", nego.requestedProtocols);
    std::fflush(stdout);
    bool agreed = nego_connect(&nego, transport.get());
    if (nego.responseKind == NEGO_RESPONSE_FAILURE) {
        std::printf("failure=%u\n", nego.failureCode);
        return zvtool::resultError(-1);
    }
    if (!agreed)
        return zvtool::resultError(-1);
    std::printf("selected=%s\n", protocolName(nego.selectedProtocol));
    std::fflush(stdout);
    if (nego.selectedProtocol == PROTOCOL_RDP)
        return standardSecurity(transport.get(), &nego, owner);
    if (until == "nego") {
        transport_disconnect(transport.get());
        return 0;
    }
    bool connected = transport_connect_tls(transport.get(), nego.selectedProtocol == PROTOCOL_SSL);
    rdpTls* tls = transport->tls.get();
    if (tls != nullptr && tls->peerCertificate) {
        NSmartPtr<NData> digest = tls->peerCertificate->digest();
        std::printf("cert-sha1=%s\n", digest ? hexOf(digest->bytes(), digest->length()).c_str() : "");
        std::printf("cert-verdict=%d\n", tls->systemVerdict);
        const char* accepted = tls->acceptance == RdpCertificateAcceptance::system ? "system"
            : tls->acceptance == RdpCertificateAcceptance::owner                   ? owner.answer.c_str()
                                                                                   : "no";
        std::printf("cert-accepted=%s\n", accepted);
    }
    std::fflush(stdout);
    transport_disconnect(transport.get());
    if (!connected)
        return zvtool::resultError(transport_connect_error_result(transport->connectError));
    return 0;
}

int cert(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    std::ifstream file(words[0], std::ios::binary);
    if (!file)
        return zvtool::resultError(-1);
    std::string blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rdpCertificate* certificate = certificate_new();
    bool read = certificate != nullptr
        && certificate_read_server_certificate(certificate, reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    if (!read || !certificate_has_key(certificate)) {
        certificate_free(certificate);
        return zvtool::resultError(-1);
    }
    const rdpCertInfo& info = certificate->cert_info;
    std::string modulus(reinterpret_cast<const char*>(info.Modulus), info.ModulusLength);
    std::string bigEndian(modulus.rbegin(), modulus.rend());
    uint32_t exponent = 0;
    std::memcpy(&exponent, info.exponent, 4);
    std::printf("kind=%s\n", certificate->x509_cert_chain != nullptr ? "x509" : "proprietary");
    std::printf("chain=%u\n", certificate->x509_cert_chain != nullptr ? certificate->x509_cert_chain->count : 0);
    std::printf("modulus=%s\n", hexOf(reinterpret_cast<const uint8_t*>(bigEndian.data()), bigEndian.size()).c_str());
    std::printf("exponent=%u\n", exponent);
    certificate_free(certificate);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("rdp connect",
    "HOST:PORT [--security auto|rdp|tls|nla] [--until nego|tls] [--cert-sha1 HEX] [--accept-cert] [--user U] "
    "[--domain D] [--password P] [--timeout S] [--nlog:stderr=LEVEL] (prints requested=, selected= or failure=, and "
    "with TLS cert-sha1=, "
    "cert-verdict=, cert-accepted=)",
    connect);
ZV_TOOL_COMMAND("rdp cert",
    "FILE (a server certificate blob; prints kind=proprietary|x509, chain=, modulus= big-endian hex, exponent=)", cert);
