// The transport of an RDP connection: TCP through the program's connectors, then TLS; framing of received PDUs
// (TPKT with X.224, and fast-path), a writer that waits while the layer takes nothing, a reader that drains the
// TLS stream, and the TSRequest reader of NLA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "rdp/core/rdg.h"
#include "rdp/core/tls.h"

class wStream;
class rdpTransport;
struct rdpSettings;

enum TransportLayer { TRANSPORT_LAYER_TCP, TRANSPORT_LAYER_TLS, TRANSPORT_LAYER_TSG, TRANSPORT_LAYER_TSG_HTTP };

// Connect errors of the instance and the results they map to.
inline constexpr uint32_t FREERDP_ERROR_CONNECT_TRANSPORT_FAILED = 10002;
inline constexpr uint32_t FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED = 10004;
inline constexpr uint32_t FREERDP_ERROR_TLS_CONNECT_FAILED = 10008;
inline constexpr uint32_t FREERDP_ERROR_GATEWAY_FAILED = 10010;
inline constexpr int32_t kRdpResultConnectionError = -1502;
inline constexpr int32_t kRdpResultConnectionClosed = -103;
inline constexpr int32_t kRdpResultTlsRefused = -3013;
inline constexpr int32_t kRdpSequenceTlsFailed = -12000;
// The security negotiation's failures: the server refused the security (in general, or for a reason it named),
// chose a protocol that was not offered, or answered what cannot be read.
inline constexpr int32_t kRdpResultSecurityRefused = -3040;
inline constexpr int32_t kRdpResultTlsRequired = -3041;
inline constexpr int32_t kRdpResultTlsNotAllowed = -3042;
inline constexpr int32_t kRdpResultNoServerCertificate = -3043;
inline constexpr int32_t kRdpResultInconsistentProtocols = -3044;
inline constexpr int32_t kRdpResultNlaRequired = -3202;
inline constexpr int32_t kRdpResultClientCertificateRequired = -3045;
inline constexpr int32_t kRdpResultProtocolNotOffered = -3046;
inline constexpr int32_t kRdpResultInvalidConfirm = -3047;

// The connection result of a connect error: -1502 when the transport failed, -3013 when TLS was refused, else -1.
int32_t transport_connect_error_result(uint32_t connectError);
// The result of a transport that failed: the gateway's own (-3031 to -3035, or -3030 when it could not be
// reached), else the connect error's.
int32_t transport_result(const rdpTransport* transport);

// Largest PDU either framing can announce (fast-path 15 bits, TPKT 16 bits) and the bound of a TSRequest.
inline constexpr size_t kTransportMaximumPdu = 0xFFFF;
inline constexpr size_t kTSRequestMaximum = 0x10000;

// One PDU at the head of data: its whole length when complete, 0 when more bytes are needed (needed, when given,
// receives how many the PDU has in all once the header is known), -1 when the header cannot start a valid PDU
// (a TPKT length below 7, an X.224 length indicator past the PDU, a fast-path length of 0 or below its header).
int transport_pdu_length(const uint8_t* data, size_t available, size_t* needed);
// Whether a complete TPKT PDU carries a well-formed X.224 header (length indicator inside the PDU).
bool tpkt_x224_valid(const uint8_t* pdu, size_t length);
// The length of one TSRequest at the head of data (a BER SEQUENCE with a short, 0x81 or 0x82 length), 0 when more
// bytes are needed, -1 for anything else.
int transport_ts_request_length(const uint8_t* data, size_t available);

class rdpTransport : public NObject {
    N_CLASS_NAME(rdpTransport)
public:
    N_QUERY_INTERFACE(NObject)

    explicit rdpTransport(rdpSettings* settings);

    rdpSettings* settings = nullptr;
    TransportLayer layer = TRANSPORT_LAYER_TCP;
    NSmartPtr<NInputStream> tcpIn;
    NSmartPtr<NOutputStream> tcpOut;
    NSmartPtr<rdpTls> tls;
    NSmartPtr<NHostEndpoint> serverAddress;
    double timeout = 30;
    // First connect error of this connection (10001 and up), 0 while none.
    uint32_t connectError = 0;
    // The result that tells the user what failed where the connect error's says less (the server refused the
    // security negotiation, its answer could not be read, the TLS handshake failed): 0 while none.
    int32_t failureResult = 0;
    bool failed = false;
    // The stream ended under a read or a write: the peer closed it (or reset it).
    bool closed = false;
    // The RD Gateway tunnel the TCP layer runs through, when the settings asked for one.
    NSmartPtr<rdpRdg> rdg;

    // Bytes read from the layer; those before pendingOffset were taken as PDUs already.
    std::vector<uint8_t> pending;
    size_t pendingOffset = 0;

protected:
    ~rdpTransport() override = default;
};

NSmartPtr<rdpTransport> transport_new(rdpSettings* settings);
void transport_set_connect_error(rdpTransport* transport, uint32_t error);
// TCP to host:port through the direct connector, or through the RD Gateway when the settings send host there: true,
// or false with connect error 10002 (10010 for the gateway, whose result the tunnel keeps).
bool transport_connect(rdpTransport* transport, const char* host, uint32_t port, double timeout);
// Streams a session's own connector made (remote connection, tunnel); the transport uses them as its TCP layer.
void transport_attach(rdpTransport* transport, NInputStream* input, NOutputStream* output, NHostEndpoint* address);
// TLS on the TCP layer; tlsOnly for PROTOCOL_SSL without NLA. False with connect error 10008 on a failed
// handshake or a refused certificate; a handshake that failed before the certificate came also keeps -12000 as
// its failure result.
bool transport_connect_tls(rdpTransport* transport, bool tlsOnly);
// All of the stream's bytes from its start to its length through the current layer: the count, or negative.
int transport_write(rdpTransport* transport, wStream* s);
int transport_write_bytes(rdpTransport* transport, const uint8_t* data, size_t length);
// Bytes that arrived, without blocking: TLS is read until it reports empty. The count (0 when none), or -1.
int transport_read_available(rdpTransport* transport);
// The next whole PDU already received into s (from its start): 1, 0 when none is complete, -1 on a framing fault.
int transport_next_pdu(rdpTransport* transport, wStream* s);
// One PDU, waiting up to the transport's time-out: its length, or -1 (fault, end of stream or time-out).
int transport_read_pdu(rdpTransport* transport, wStream* s);
// One TSRequest from the TLS layer: its length, or -1 ("Error reading TSRequest!" for a longer length form).
int transport_read_ts_request(rdpTransport* transport, wStream* s);
// Exactly count bytes (the Early User Authorization Result), waiting up to the time-out: count, or -1.
int transport_read_bytes(rdpTransport* transport, wStream* s, size_t count);
void transport_disconnect(rdpTransport* transport);
