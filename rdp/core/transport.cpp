#include "rdp/core/transport.h"

#include <cstdint>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"
#include "net/NSocketConnector.h"
#include "rdp/core/settings.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/wStream.h"

namespace {

constexpr const char* kTag = "rdpTransport";

NInputStream* currentInput(rdpTransport* transport)
{
    return transport->layer == TRANSPORT_LAYER_TLS && transport->tls ? transport->tls->tlsInput.get()
                                                                     : transport->tcpIn.get();
}

NOutputStream* currentOutput(rdpTransport* transport)
{
    return transport->layer == TRANSPORT_LAYER_TLS && transport->tls ? transport->tls->tlsOutput.get()
                                                                     : transport->tcpOut.get();
}

// Reads into pending until the layer has nothing more (TLS keeps decrypted records the socket no longer
// signals), or until limit bytes came in this call.
int drain(rdpTransport* transport, size_t limit)
{
    NInputStream* input = currentInput(transport);
    if (input == nullptr || transport->failed)
        return -1;
    constexpr size_t kChunk = 65536;
    size_t total = 0;
    std::vector<uint8_t>& pending = transport->pending;
    while (total < limit) {
        const size_t filled = pending.size();
        pending.resize(filled + kChunk);
        uint64_t count = 0;
        int32_t status = input->read(pending.data() + filled, kChunk, &count);
        pending.resize(filled + (status >= 0 ? size_t(count) : 0));
        if (status == kNResultSocketEmpty)
            break;
        if (status < 0 || count == 0) {
            // The end of the stream with bytes in hand still lets the caller take what is complete.
            if (total > 0)
                break;
            transport->failed = true;
            transport->closed = true;
            return -1;
        }
        total += size_t(count);
    }
    return int(total);
}

// Moves the PDU of length bytes at the head of pending into s.
bool takePdu(rdpTransport* transport, wStream* s, size_t length)
{
    if (!s->growToLength(length))
        return false;
    std::memcpy(s->buffer(), transport->pending.data() + transport->pendingOffset, length);
    s->setPosition(0);
    s->setLength(length);
    transport->pendingOffset += length;
    // Taken bytes are dropped all at once, not PDU by PDU.
    if (transport->pendingOffset == transport->pending.size()) {
        transport->pending.clear();
        transport->pendingOffset = 0;
    } else if (transport->pendingOffset >= 262144) {
        transport->pending.erase(
            transport->pending.begin(), transport->pending.begin() + long(transport->pendingOffset));
        transport->pendingOffset = 0;
    }
    return true;
}

// Waits for the next PDU by a length rule over pending.
template <class Length> int readFramed(rdpTransport* transport, wStream* s, Length lengthOf)
{
    const uint64_t deadline = monotonicMilliseconds() + uint64_t(transport->timeout * 1000);
    while (true) {
        int length = lengthOf(
            transport->pending.data() + transport->pendingOffset, transport->pending.size() - transport->pendingOffset);
        if (length < 0) {
            transport->failed = true;
            return -1;
        }
        if (length > 0)
            return takePdu(transport, s, size_t(length)) ? length : -1;
        NInputStream* input = currentInput(transport);
        if (input == nullptr)
            return -1;
        int got = drain(transport, 1 << 20);
        if (got < 0)
            return -1;
        if (got > 0)
            continue;
        uint64_t now = monotonicMilliseconds();
        if (now >= deadline)
            return -1;
        int32_t waited = input->waitForData(double(deadline - now) / 1000.0);
        if (waited != 0 && waited != kNResultSocketEmpty) {
            transport->failed = true;
            return -1;
        }
    }
}

} // namespace

int transport_pdu_length(const uint8_t* data, size_t available, size_t* needed)
{
    if (needed != nullptr)
        *needed = 0;
    if (available == 0)
        return 0;
    if (data[0] == 3) {
        if (available < 4)
            return 0;
        size_t length = size_t(data[2]) << 8 | data[3];
        if (length < 7)
            return -1;
        if (available >= 5 && size_t(data[4]) + 5 > length)
            return -1;
        if (needed != nullptr)
            *needed = length;
        return available >= length ? int(length) : 0;
    }
    // Fast-path: action 0 in the low two bits, the length in one or two bytes after the header byte.
    if ((data[0] & 3) != 0)
        return -1;
    if (available < 2)
        return 0;
    size_t length = data[1];
    size_t header = 2;
    if (length & 0x80) {
        if (available < 3)
            return 0;
        length = (length & 0x7F) << 8 | data[2];
        header = 3;
    }
    if (length < header)
        return -1;
    if (needed != nullptr)
        *needed = length;
    return available >= length ? int(length) : 0;
}

bool tpkt_x224_valid(const uint8_t* pdu, size_t length)
{
    return length >= 7 && pdu[0] == 3 && size_t(pdu[4]) + 5 <= length && pdu[4] >= 2;
}

int transport_ts_request_length(const uint8_t* data, size_t available)
{
    if (available < 2)
        return 0;
    if (data[0] != 0x30)
        return -1;
    size_t length;
    size_t header;
    if (data[1] < 0x80) {
        length = data[1];
        header = 2;
    } else if (data[1] == 0x81) {
        if (available < 3)
            return 0;
        length = data[2];
        header = 3;
    } else if (data[1] == 0x82) {
        if (available < 4)
            return 0;
        length = size_t(data[2]) << 8 | data[3];
        header = 4;
    } else {
        NLog(kTag, nullptr, kNLogDebug, "Error reading TSRequest!\n");
        return -1;
    }
    if (length > kTSRequestMaximum)
        return -1;
    return available >= header + length ? int(header + length) : 0;
}

int32_t transport_connect_error_result(uint32_t connectError)
{
    switch (connectError) {
    case FREERDP_ERROR_CONNECT_TRANSPORT_FAILED:
        return kRdpResultConnectionError;
    case FREERDP_ERROR_TLS_CONNECT_FAILED:
        return kRdpResultTlsRefused;
    case FREERDP_ERROR_GATEWAY_FAILED:
        return kRdgResultNoGateway;
    default:
        return -1;
    }
}

int32_t transport_result(const rdpTransport* transport)
{
    if (transport->rdg && transport->rdg->result != 0)
        return transport->rdg->result;
    return transport_connect_error_result(transport->connectError);
}

rdpTransport::rdpTransport(rdpSettings* settings_)
    : settings(settings_)
{
}

NSmartPtr<rdpTransport> transport_new(rdpSettings* settings)
{
    return nMake<rdpTransport>(settings);
}

void transport_set_connect_error(rdpTransport* transport, uint32_t error)
{
    if (transport->connectError == 0)
        transport->connectError = error;
}

bool transport_connect(rdpTransport* transport, const char* host, uint32_t port, double timeout)
{
    transport->timeout = timeout;
    transport->rdg = nullptr;
    if (rdg_use_gateway(transport->settings, host)) {
        auto rdg = rdg_new(transport->settings);
        if (!rdg_connect(rdg.get(), host, uint16_t(port), timeout)) {
            transport_set_connect_error(transport, FREERDP_ERROR_GATEWAY_FAILED);
            transport->rdg = rdg;
            return false;
        }
        auto endpoint = NHostEndpoint::create(NString::stringWithUTF8String(host), port);
        transport_attach(
            transport, rdg_input_stream(rdg.get()).get(), rdg_output_stream(rdg.get()).get(), endpoint.get());
        transport->rdg = rdg;
        return true;
    }
    auto endpoint = NHostEndpoint::create(NString::stringWithUTF8String(host), port);
    auto connector = NSocketConnector::create();
    int32_t status = connector->connect(endpoint.get(), nullptr, timeout);
    if (status != 0 || !connector->inputStream() || !connector->outputStream()) {
        NLog(kTag, transport, kNLogDebug, "connect to %s:%u failed: %d", host, port, status);
        transport_set_connect_error(transport, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
        return false;
    }
    connector->inputStream()->setTimeout(timeout);
    connector->outputStream()->setTimeout(timeout);
    transport_attach(transport, connector->inputStream().get(), connector->outputStream().get(), endpoint.get());
    return true;
}

void transport_attach(rdpTransport* transport, NInputStream* input, NOutputStream* output, NHostEndpoint* address)
{
    transport->tcpIn = input;
    transport->tcpOut = output;
    transport->serverAddress = address;
    transport->layer = TRANSPORT_LAYER_TCP;
    transport->failed = false;
    transport->pending.clear();
    transport->pendingOffset = 0;
}

bool transport_connect_tls(rdpTransport* transport, bool tlsOnly)
{
    transport->tls = tls_new(transport->settings, false, tlsOnly);
    tls_set_streams(
        transport->tls.get(), transport->tcpIn.get(), transport->tcpOut.get(), transport->serverAddress.get());
    // Bytes read past the negotiation would belong to the handshake; the server sends none before it.
    if (transport->pending.size() != transport->pendingOffset || tls_connect(transport->tls.get()) < 0) {
        transport_set_connect_error(transport, FREERDP_ERROR_TLS_CONNECT_FAILED);
        // No certificate came: TLS itself failed, before any credentials or certificate decision.
        if (!transport->tls->peerCertificate && transport->failureResult == 0)
            transport->failureResult = kRdpSequenceTlsFailed;
        return false;
    }
    transport->layer = TRANSPORT_LAYER_TLS;
    return true;
}

int transport_write_bytes(rdpTransport* transport, const uint8_t* data, size_t length)
{
    NOutputStream* output = currentOutput(transport);
    if (output == nullptr || transport->failed)
        return -1;
    const uint64_t deadline = monotonicMilliseconds() + uint64_t(transport->timeout * 1000);
    while (true) {
        int32_t status = output->write(data, length);
        if (status >= 0)
            return int(length);
        // A layer that takes nothing for now is waited for; anything else ends the transport.
        if (status != kNResultSocketEmpty || monotonicMilliseconds() >= deadline) {
            transport->failed = true;
            transport->closed = status != kNResultSocketEmpty;
            return status < 0 ? status : -1;
        }
    }
}

int transport_write(rdpTransport* transport, wStream* s)
{
    return transport_write_bytes(transport, s->buffer(), s->length());
}

int transport_read_available(rdpTransport* transport)
{
    return drain(transport, SIZE_MAX);
}

int transport_next_pdu(rdpTransport* transport, wStream* s)
{
    int length = transport_pdu_length(transport->pending.data() + transport->pendingOffset,
        transport->pending.size() - transport->pendingOffset, nullptr);
    if (length < 0) {
        transport->failed = true;
        return -1;
    }
    if (length == 0)
        return 0;
    return takePdu(transport, s, size_t(length)) ? 1 : -1;
}

int transport_read_pdu(rdpTransport* transport, wStream* s)
{
    return readFramed(transport, s,
        [](const uint8_t* data, size_t available) { return transport_pdu_length(data, available, nullptr); });
}

int transport_read_ts_request(rdpTransport* transport, wStream* s)
{
    if (transport->layer != TRANSPORT_LAYER_TLS)
        return -1;
    return readFramed(transport, s, transport_ts_request_length);
}

int transport_read_bytes(rdpTransport* transport, wStream* s, size_t count)
{
    if (transport->layer != TRANSPORT_LAYER_TLS || count == 0 || count > kTransportMaximumPdu)
        return -1;
    return readFramed(
        transport, s, [count](const uint8_t*, size_t available) { return available >= count ? int(count) : 0; });
}

void transport_disconnect(rdpTransport* transport)
{
    if (transport->tls)
        tls_disconnect(transport->tls.get());
    if (transport->rdg)
        rdg_close(transport->rdg.get());
    if (transport->tcpIn)
        transport->tcpIn->cancel();
    if (transport->tcpOut)
        transport->tcpOut->cancel();
    transport->tls = nullptr;
    transport->tcpIn = nullptr;
    transport->tcpOut = nullptr;
    transport->layer = TRANSPORT_LAYER_TCP;
}
