/*
 * Runs the client side of a VNC (RFB) connection over a pair of streams: handshake() settles
 * version, security, pixel format and encodings, after which each processMessage() call consumes
 * one server message. Updates are driven by requests: an update is decoded into the framebuffer,
 * then the next one is asked for unless updates are paused. Reading stays on one thread, while
 * input, clipboard, pause and format calls may come from others, so m_writeMutex keeps outgoing
 * messages whole and covers state such as m_paused and m_pendingFormat. A pixel format change
 * needs the most care, because bytes already on their way are still in the old format; it travels
 * behind a fence where the server has them, and otherwise between two updates. Negative results
 * mean failure.
 */
#include "vnc/RFBClientEngine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <zlib.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/text/NString.h"
#include "vnc/RFBSecurity.h"

namespace {

// Message types from the server. readMessage() refuses any other value, since RFB gives no length
// for an unknown message and the next one could not be found.
constexpr uint8_t kServerFramebufferUpdate = 0;
constexpr uint8_t kServerSetColourMapEntries = 1;
constexpr uint8_t kServerBell = 2;
constexpr uint8_t kServerCutText = 3;
constexpr uint8_t kServerFence = 248;

// Message types to the server. The two directions number their messages separately, so 0 or 3 here
// is unrelated to the same value above; the fence alone uses one number both ways.
constexpr uint8_t kClientSetPixelFormat = 0;
constexpr uint8_t kClientSetEncodings = 2;
constexpr uint8_t kClientUpdateRequest = 3;
constexpr uint8_t kClientKeyEvent = 4;
constexpr uint8_t kClientPointerEvent = 5;
constexpr uint8_t kClientCutText = 6;
constexpr uint8_t kClientSetDesktopSize = 251;
constexpr uint8_t kClientFence = 248;

// Fence flags; a fence carries at most 64 bytes of its sender's own.
constexpr uint32_t kFenceBlockBefore = 1u << 0;
constexpr uint32_t kFenceBlockAfter = 1u << 1;
constexpr uint32_t kFenceSyncNext = 1u << 2;
// Set in a fence that wants an answer and clear in the answer itself, which is how readFence()
// tells the two apart.
constexpr uint32_t kFenceRequest = 1u << 31;
// Sizes the payload buffers in readFence(), which checks the received length against it before
// reading into them.
constexpr uint8_t kFenceMaxPayload = 64;
// What this client's own fence around a pixel format change carries, to know its answer.
constexpr uint8_t kFormatFenceMark[] = { 'z', 'v', 'p', 'f' };

// ExtendedDesktopSize reasons.
constexpr uint16_t kResizeByThisClient = 1;

// Extended clipboard flags: formats in the low bits, actions in the high byte.
constexpr uint32_t kClipText = 1u << 0;
// A caps message also sets the other action bits, to list what its sender supports. That is why
// readExtendedClipboard() must test this bit before the rest.
constexpr uint32_t kClipCaps = 1u << 24;
constexpr uint32_t kClipRequest = 1u << 25;
constexpr uint32_t kClipPeek = 1u << 26;
constexpr uint32_t kClipNotify = 1u << 27;
constexpr uint32_t kClipProvide = 1u << 28;
// The largest text this client takes unasked.
constexpr uint32_t kClipMaxText = kRFBMaxCutTextLength;

// Writes the low 16 bits in network order and drops the rest: 1920, or 0x0780, becomes 07 80.
// Callers keep the value within 65535.
void put16(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
}

// Writes network order. Negative numbers, such as pseudo-encodings, are passed through a cast to
// uint32_t and keep their two's complement bits: -1 becomes FF FF FF FF.
void put32(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

// The refusal carries no code of its own, only text, so the wording decides between "too many
// connections" and a plain refusal. Case is ignored.
bool mentionsTooMany(const std::string& text)
{
    std::string lower = text;
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("too many") != std::string::npos;
}

// Splits pixel encodings from pseudo-encodings, which are negative. The same test filters the
// options in sendSetEncodings() and routes rectangles in readFramebufferUpdate(), so whatever is
// announced as real is also handed to the decoder.
bool isRealEncoding(int32_t encoding)
{
    return encoding >= 0 && RFBEncodingShortName(encoding) != nullptr;
}

} // namespace

// The default takes the first usable type in the server's own order: an offer of VeNCrypt, VNC
// authentication, None gives VNC authentication. -1 means that nothing suited.
int32_t MRFBClientEngineOwner::chooseSecurityType(const std::vector<uint8_t>& offered)
{
    for (uint8_t type : offered) {
        if (type == kRFBSecurityNone || type == kRFBSecurityVNCAuth)
            return type;
    }
    return -1;
}

// The default accepts no subtype, and negotiateVeNCrypt() turns the -1 into
// kRFBResultWrongSecurityType. An owner that picks VeNCrypt has to override this too.
int32_t MRFBClientEngineOwner::chooseVeNCryptSubtype(const std::vector<int32_t>&, const std::vector<uint8_t>&)
{
    return -1;
}

// Does no input or output. A framebuffer from the options is used as it is, otherwise one is
// created here. m_decoder stays null until readServerInit(), and readMessage() relies on that to
// refuse calls made too early.
RFBClientEngine::RFBClientEngine(
    NInputStream* input, NOutputStream* output, MRFBClientEngineOwner* owner, const RFBClientOptions& options)
    : m_input(input)
    , m_output(output)
    , m_owner(owner)
    , m_options(options)
    , m_reader(input)
    , m_framebuffer(options.framebuffer ? options.framebuffer : RFBFramebuffer::create(kRFBFramebufferOwnBitmap))
{
}

// Keeps the option within 1 and the protocol limit, so an option of 0 acts as 1. It bounds the
// sizes a server may impose, in readServerInit() and resizeFramebuffer().
int32_t RFBClientEngine::maxDimension() const
{
    return std::clamp(m_options.maxDimension, 1, kRFBMaxDimension);
}

// Holds the lock for one whole message, so messages from different threads cannot interleave. Code
// that already holds m_writeMutex calls writeLocked() instead.
int32_t RFBClientEngine::write(const void* bytes, uint64_t length)
{
    std::lock_guard lock(m_writeMutex);
    return writeLocked(bytes, length);
}

// The caller must hold m_writeMutex. A failed write adds nothing to the count, even if part of it
// went out.
int32_t RFBClientEngine::writeLocked(const void* bytes, uint64_t length)
{
    const int32_t result = m_output->write(bytes, length);
    if (result >= 0)
        m_bytesOut += length;
    return result;
}

// Counts the bytes given to writeLocked(). Under TLS that is the plain data: neither the records'
// overhead nor the TLS handshake, which writes to the raw stream directly, is included.
uint64_t RFBClientEngine::bytesOut() const
{
    std::lock_guard lock(m_writeMutex);
    return m_bytesOut;
}

// Relies on the numeric order of the subtypes: Plain lies below the TLS group, and that below the
// X.509 group, so the highest is tested first. Plain has no encryption and falls through to
// "None".
const char* RFBClientEngine::encryptionName() const
{
    if (m_subtype >= kRFBVeNCryptX509None)
        return "X.509";
    if (m_subtype >= kRFBVeNCryptTLSNone)
        return "TLS";
    return "None";
}

// The stored flags include kClipCaps, so they are non-zero once the server's caps message has
// come, whatever formats it named.
bool RFBClientEngine::hasExtendedClipboard() const
{
    std::lock_guard lock(m_writeMutex);
    return m_clipboardCaps != 0;
}

// The order is fixed by the protocol, and each step waits on the one before. The format and
// encodings go out before the first update request, so that no pixels arrive in the server's own
// format.
int32_t RFBClientEngine::handshake()
{
    uint8_t text[12];
    RFB_TRY(m_reader.read(text, sizeof text));
    // A server that speaks a newer version is answered with at most the version in the options,
    // itself held between 3.3 and 3.8.
    int32_t version = RFBNegotiateVersion(text, std::clamp(m_options.maxVersion, kRFBVersion33, kRFBVersion38));
    if (version < 0)
        return version;
    // Must be set before negotiateSecurity(), which picks its message layout by it.
    m_version = version;
    std::string answer = RFBVersionText(version);
    RFB_TRY(write(answer.data(), answer.size()));
    RFB_TRY(negotiateSecurity());
    if (m_owner)
        RFB_TRY(m_owner->securityAccepted());
    // The client's opening message is this one byte: 1 lets other viewers stay connected, 0 asks
    // for the desktop alone.
    uint8_t shared = m_options.shared ? 1 : 0;
    RFB_TRY(write(&shared, 1));
    RFB_TRY(readServerInit());
    RFB_TRY(sendSetPixelFormat());
    RFB_TRY(sendSetEncodings());
    RFB_TRY(sendUpdateRequest(false));
    // Set last and under the lock: requestPixelFormat() may run on another thread and is refused
    // until the first format, encodings and request have gone out.
    std::lock_guard lock(m_writeMutex);
    m_initialised = true;
    return 0;
}

// Returns 0 when the text was read, so the caller still has to return its own failure code. The
// text goes to m_errorDetail as UTF-8. The length is checked before the string is allocated, as it
// comes straight from the server.
int32_t RFBClientEngine::readReason(uint32_t limit)
{
    uint32_t length = 0;
    RFB_TRY(m_reader.readU32(length));
    if (length > limit)
        return kRFBResultInvalidServerData;
    std::string reason(length, '\0');
    RFB_TRY(m_reader.read(reason.data(), length));
    m_errorDetail = RFBUTF8FromServerText(reason);
    return 0;
}

// A 3.3 server dictates one type as a 32-bit number; later ones send a counted list of bytes and
// wait for a choice. Both are brought into one list, so the owner's choice is checked the same
// way.
int32_t RFBClientEngine::negotiateSecurity()
{
    std::vector<uint8_t> offered;
    if (m_version == kRFBVersion33) {
        uint32_t type = 0;
        RFB_TRY(m_reader.readU32(type));
        // Type zero is a refusal, and a reason follows it. An empty list means the same in later
        // versions.
        if (type == kRFBSecurityInvalid) {
            RFB_TRY(readReason(kRFBMaxReasonLength));
            return mentionsTooMany(m_errorDetail) ? kRFBResultTooManyConnections : kRFBResultConnectionRefused;
        }
        // Checked before the cast: 258 would otherwise be cut to 2 and pass for VNC
        // authentication.
        if (type > 255)
            return kRFBResultWrongSecurityType;
        offered.push_back(uint8_t(type));
    } else {
        uint8_t count = 0;
        RFB_TRY(m_reader.readU8(count));
        if (count == 0) {
            RFB_TRY(readReason(kRFBMaxReasonLength));
            return mentionsTooMany(m_errorDetail) ? kRFBResultTooManyConnections : kRFBResultConnectionRefused;
        }
        offered.resize(count);
        RFB_TRY(m_reader.read(offered.data(), count));
    }
    // Without an owner a temporary base object makes the default choice.
    int32_t chosen
        = m_owner ? m_owner->chooseSecurityType(offered) : MRFBClientEngineOwner().chooseSecurityType(offered);
    // An owner can end the connection with a result of its own by returning a code below -1, which
    // is passed on. -1 and types with no answer in this class become kRFBResultWrongSecurityType.
    if (chosen != kRFBSecurityNone && chosen != kRFBSecurityVNCAuth && chosen != kRFBSecurityVeNCrypt
        && chosen != kRFBSecurityDH && chosen != kRFBSecurityMSLogon2)
        return chosen < -1 ? chosen : kRFBResultWrongSecurityType;
    // The owner's choice must be one the server offered.
    if (std::find(offered.begin(), offered.end(), uint8_t(chosen)) == offered.end())
        return kRFBResultWrongSecurityType;
    // VeNCrypt needs the result message of 3.8.
    if (chosen == kRFBSecurityVeNCrypt && m_version == kRFBVersion33)
        return kRFBResultWrongSecurityType;
    m_securityType = chosen;
    // A 3.3 server has already decided and expects no reply; this byte would be taken as part of
    // the next message.
    if (m_version != kRFBVersion33) {
        uint8_t type = uint8_t(chosen);
        RFB_TRY(write(&type, 1));
    }
    if (chosen == kRFBSecurityVeNCrypt) {
        RFB_TRY(negotiateVeNCrypt(offered));
        return readSecurityResult();
    }
    if (chosen == kRFBSecurityVNCAuth)
        RFB_TRY(answerVNCAuth());
    if (chosen == kRFBSecurityDH)
        RFB_TRY(answerDH());
    if (chosen == kRFBSecurityMSLogon2)
        RFB_TRY(answerMSLogon2());
    // 3.8 reports the result for every type, older versions only after a password.
    if (m_version == kRFBVersion38 || chosen != kRFBSecurityNone)
        return readSecurityResult();
    // Reached by None under 3.3 and 3.7. Such a server sends no result and waits for the client,
    // so reading one here would leave both sides waiting.
    return 0;
}

// Used for the plain VNC type and for the VNC subtypes of VeNCrypt. In the latter case m_reader
// and write() already run over TLS. The caller reads the server's verdict.
int32_t RFBClientEngine::answerVNCAuth()
{
    uint8_t challenge[16];
    uint8_t response[16];
    RFB_TRY(m_reader.read(challenge, sizeof challenge));
    std::string password = m_owner ? m_owner->password() : std::string();
    RFBVNCAuthResponse(password, challenge, response);
    std::fill(password.begin(), password.end(), '\0');
    int32_t result = write(response, sizeof response);
    std::memset(response, 0, sizeof response);
    return result;
}

// The server sends a generator, a length, then a prime and its public key, both of that length.
// The credentials are asked for after all of it has arrived.
int32_t RFBClientEngine::answerDH()
{
    uint16_t generator = 0;
    uint16_t length = 0;
    RFB_TRY(m_reader.readU16(generator));
    RFB_TRY(m_reader.readU16(length));
    // The length sizes two buffers and the arithmetic on them, so it is bounded before anything is
    // allocated.
    if (length == 0 || length > kRFBDHMaxKeyLength)
        return kRFBResultInvalidServerData;
    std::vector<uint8_t> prime(length);
    std::vector<uint8_t> serverKey(length);
    RFB_TRY(m_reader.read(prime.data(), length));
    RFB_TRY(m_reader.read(serverKey.data(), length));
    std::string user = m_owner ? m_owner->userName() : std::string();
    std::string password = m_owner ? m_owner->password() : std::string();
    std::vector<uint8_t> response;
    const int32_t made = RFBDHResponse(generator, prime, serverKey, user, password, {}, &response);
    // Cleared before the result is looked at, so the failure path does it too.
    std::fill(password.begin(), password.end(), '\0');
    if (made < 0)
        return kRFBResultInvalidServerData;
    return write(response.data(), response.size());
}

// The server sends three 64-bit numbers, which go to RFBMSLogon2Response() in the order received.
// If no response can be made from them, nothing is sent and the data counts as invalid.
int32_t RFBClientEngine::answerMSLogon2()
{
    uint8_t numbers[24];
    RFB_TRY(m_reader.read(numbers, sizeof numbers));
    // Reads the big-endian number at an index from 0 to 2: at(1) takes bytes 8 to 15, shifting the
    // earlier ones up by 8 bits each time.
    auto at = [&numbers](int index) {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | numbers[index * 8 + i];
        return value;
    };
    std::string user = m_owner ? m_owner->userName() : std::string();
    std::string password = m_owner ? m_owner->password() : std::string();
    std::vector<uint8_t> response;
    const int32_t made = RFBMSLogon2Response(at(0), at(1), at(2), user, password, 0, &response);
    std::fill(password.begin(), password.end(), '\0');
    if (made < 0)
        return kRFBResultInvalidServerData;
    const int32_t result = write(response.data(), response.size());
    std::fill(response.begin(), response.end(), 0);
    return result;
}

// Agrees on version 0.2, then on a subtype, starts TLS unless the subtype is Plain, and answers
// with the credentials the subtype needs. It stops before the security result, which
// negotiateSecurity() reads.
int32_t RFBClientEngine::negotiateVeNCrypt(const std::vector<uint8_t>& offered)
{
    uint8_t version[2];
    RFB_TRY(m_reader.read(version, sizeof version));
    // Only 0.2 lists its subtypes as 32-bit numbers; 0.1 is obsolete.
    if (version[0] != 0 || version[1] < 2) {
        // Version 0.0 tells the server that none of its versions will do. The outcome is the same
        // whether or not this gets through, so the write's result is dropped.
        const uint8_t none[2] = { 0, 0 };
        (void)write(none, sizeof none);
        return kRFBResultWrongSecurityType;
    }
    const uint8_t chosenVersion[2] = { 0, 2 };
    RFB_TRY(write(chosenVersion, sizeof chosenVersion));
    uint8_t status = 0;
    RFB_TRY(m_reader.readU8(status));
    // Zero means that the version was accepted. The reply to the subtype further down is the other
    // way round: there 1 is acceptance.
    if (status != 0)
        return kRFBResultWrongSecurityType;
    uint8_t count = 0;
    RFB_TRY(m_reader.readU8(count));
    if (count == 0)
        return kRFBResultWrongSecurityType;
    std::vector<int32_t> subtypes(count);
    for (int32_t& subtype : subtypes) {
        uint32_t value = 0;
        RFB_TRY(m_reader.readU32(value));
        // A number too large for int32_t becomes -1, which lies outside the range checked below
        // and so can never be matched by a choice.
        subtype = value > 0x7FFFFFFF ? -1 : int32_t(value);
    }
    // The owner also sees what else the server offered outside VeNCrypt, to weigh a subtype
    // against it.
    std::vector<uint8_t> others;
    for (uint8_t type : offered) {
        if (type != kRFBSecurityVeNCrypt)
            others.push_back(type);
    }
    const int32_t chosen = m_owner ? m_owner->chooseVeNCryptSubtype(subtypes, others) : -1;
    // The choice must lie in the known range, Plain to X.509 Plain, and be on the server's list.
    // As with the security type, a negative code other than -1 is the owner's own result and is
    // passed on.
    if (chosen < kRFBVeNCryptPlain || chosen > kRFBVeNCryptX509Plain
        || std::find(subtypes.begin(), subtypes.end(), chosen) == subtypes.end())
        return chosen < 0 && chosen != -1 ? chosen : kRFBResultWrongSecurityType;
    uint8_t message[4];
    put32(message, uint32_t(chosen));
    RFB_TRY(write(message, sizeof message));
    uint8_t accepted = 0;
    RFB_TRY(m_reader.readU8(accepted));
    if (accepted != 1)
        return kRFBResultWrongSecurityType;
    m_subtype = chosen;
    // Everything read or written after this goes through TLS, except under Plain. The argument is
    // true for the subtypes that come with a certificate.
    if (chosen != kRFBVeNCryptPlain)
        RFB_TRY(startTLS(chosen >= kRFBVeNCryptX509None));
    // Called once the TLS channel stands and, where it is wanted, the certificate has been
    // accepted, but before a user name or password is fetched. The two None subtypes need neither.
    if (chosen != kRFBVeNCryptTLSNone && chosen != kRFBVeNCryptX509None && m_owner)
        RFB_TRY(m_owner->credentialsNeeded());
    switch (chosen) {
    case kRFBVeNCryptTLSVnc:
    case kRFBVeNCryptX509Vnc:
        return answerVNCAuth();
    case kRFBVeNCryptPlain:
    case kRFBVeNCryptTLSPlain:
    case kRFBVeNCryptX509Plain:
        return sendPlain();
    default:
        return 0;
    }
}

// Replaces both streams with those of a TLS session run over them. The members change only after
// the handshake and the certificate check succeed, so an error leaves the old streams in place.
int32_t RFBClientEngine::startTLS(bool x509)
{
    // The server speaks only after our hello: anything buffered now would be lost under TLS.
    if (m_reader.hasBufferedData())
        return kRFBResultInvalidServerData;
    NSmartPtr<NSSLStream> tls = NSSLStream::create();
    if (!tls)
        return kNResultNotImplemented;
    // The stream verifies nothing: an X.509 certificate is checked below, where one the system does not trust may
    // still be accepted by the user.
    uint64_t flags = kNSSLFlagNoCompression | kNSSLFlagNoVerify;
    // The plain TLS subtypes use anonymous key exchange, where the server has no certificate to
    // show.
    if (!x509)
        flags |= kNSSLFlagAnonymous;
    // With no host name in the options a null host is passed on, here and to the certificate
    // check.
    NSmartPtr<NString> host
        = m_options.hostName.empty() ? nullptr : NString::stringWithUTF8String(m_options.hostName.c_str());
    RFB_TRY(tls->connectClient(m_input.get(), m_output.get(), host.get(), flags));
    RFB_TRY(tls->handshake());
    // Done before negotiateVeNCrypt() asks for credentials, so a refused certificate ends the
    // connection with nothing secret sent.
    if (x509 && m_options.verifyCertificate)
        RFB_TRY(checkCertificate(tls.get(), host.get()));
    // write() uses m_output under this lock, so the swap must hold it as well.
    std::lock_guard lock(m_writeMutex);
    m_input = tls->inputStream();
    m_output = tls->outputStream();
    // The reader keeps its own stream and would go on reading encrypted bytes without this.
    m_reader.setStream(m_input.get());
    m_tls = tls;
    return 0;
}

// Asks the system first and the owner only if the system does not vouch for the certificate. A
// missing certificate fails without asking, and so does an untrusted one when there is no owner.
int32_t RFBClientEngine::checkCertificate(NSSLStream* tls, const NString* host)
{
    NSmartPtr<NSSLCertificate> certificate = tls->peerCertificate();
    if (!certificate)
        return kNResultTLSChainInvalid;
    // Where the factory has no evaluator to give, the decision goes straight to the owner.
    if (NSmartPtr<NSSLSystemTrust> trust = NClassFactory::create<NSSLSystemTrust>()) {
        // Starts as a value that is not accepted below, so an evaluator that leaves it alone
        // grants nothing.
        uint32_t verdict = kNSSLTrustOther;
        NSmartPtr<NArray> chain = NArray::arrayWithSingleObject(certificate.get());
        // The Linux evaluator answers "unspecified" for a chain the system trusts.
        if (trust->evaluate(chain.get(), host, &verdict) == 0
            && (verdict == kNSSLTrustProceed || verdict == kNSSLTrustUnspecified))
            return 0;
    }
    return m_owner && m_owner->confirmCertificate(certificate.get()) ? 0 : kNResultTLSChainInvalid;
}

// Sends both lengths, then both texts without terminators. For "bob" and "pw" that is 13 bytes:
// lengths 3 and 2 in the first eight, the name at 8 and the password at 11.
int32_t RFBClientEngine::sendPlain()
{
    std::string user = m_owner ? m_owner->userName() : std::string();
    std::string password = m_owner ? m_owner->password() : std::string();
    // Checked before the message is sized; nothing is sent for a longer name or password.
    if (user.size() > kRFBMaxReasonLength || password.size() > kRFBMaxReasonLength)
        return kNResultInvalidArguments;
    std::vector<uint8_t> message(8 + user.size() + password.size());
    put32(&message[0], uint32_t(user.size()));
    put32(&message[4], uint32_t(password.size()));
    std::memcpy(message.data() + 8, user.data(), user.size());
    std::memcpy(message.data() + 8 + user.size(), password.data(), password.size());
    const int32_t result = write(message.data(), message.size());
    // The message holds the password in clear, so it is overwritten along with the string.
    std::fill(message.begin(), message.end(), 0);
    std::fill(password.begin(), password.end(), '\0');
    return result;
}

// Zero is success. A refusal under 3.8 brings a reason, which has to be read before returning; if
// that read fails, its error is returned in place of kRFBResultAuthFailed.
int32_t RFBClientEngine::readSecurityResult()
{
    uint32_t result = 0;
    RFB_TRY(m_reader.readU32(result));
    if (result == 0)
        return 0;
    if (m_version == kRFBVersion38)
        RFB_TRY(readReason(kRFBMaxReasonLength));
    // Servers before 3.8 answer 2 when they refuse more connections.
    if (result == 2 && m_version != kRFBVersion38)
        return kRFBResultTooManyConnections;
    return kRFBResultAuthFailed;
}

// Takes the desktop's size, format and name, then prepares the decoder and framebuffer. The whole
// message is consumed before the size is judged. The server's format is only recorded; pixels are
// asked for in the format picked from the options.
int32_t RFBClientEngine::readServerInit()
{
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t format[16];
    uint32_t nameLength = 0;
    RFB_TRY(m_reader.readU16(width));
    RFB_TRY(m_reader.readU16(height));
    RFB_TRY(m_reader.read(format, sizeof format));
    RFB_TRY(m_reader.readU32(nameLength));
    // The name's length comes from the server and is bounded before the string is allocated.
    if (nameLength > kRFBMaxNameLength)
        return kRFBResultInvalidServerData;
    std::string name(nameLength, '\0');
    RFB_TRY(m_reader.read(name.data(), nameLength));
    m_desktopName = RFBUTF8FromServerText(name);
    m_serverFormat = RFBPixelFormat::decode(format);
    if (width == 0 || height == 0 || width > maxDimension() || height > maxDimension())
        return kRFBResultInvalidServerData;
    int32_t bitsPerPixel = m_options.bitsPerPixel;
    if (bitsPerPixel != 32 && bitsPerPixel != 16 && bitsPerPixel != 8)
        return kNResultFBUnsupportedColorDepth;
    m_format = RFBPixelFormat::forBitsPerPixel(bitsPerPixel);
    // The decoder holds a pointer to m_reader rather than to a stream. TLS has been set up by now,
    // so both read from the final stream.
    m_decoder = std::make_unique<RFBDecoder>(&m_reader, m_framebuffer.get());
    m_decoder->setPixelFormat(m_format);
    // The bitmap has no meaningful pixels yet. It turns valid in readFramebufferUpdate() when the
    // first full request has been covered.
    m_framebuffer->setValid(false);
    m_framebuffer->clearDirtyRect();
    if (m_framebuffer->setPhysicalSize(width, height) < 0)
        return kRFBResultDecoderError;
    return 0;
}

// The format's 16 bytes start at offset 4, after the type and three bytes of padding. The decoder
// is not told here; whoever changes the format later has to do that at the right moment.
int32_t RFBClientEngine::sendSetPixelFormat()
{
    uint8_t message[20] = { kClientSetPixelFormat };
    m_format.encode(message + 4);
    return write(message, sizeof message);
}

// Sends the complete list each time, because a new list replaces the old one at the server. The
// order states preference, first being best. It runs again when requestPixelFormat() adds the
// fence to the list.
int32_t RFBClientEngine::sendSetEncodings()
{
    std::vector<int32_t> encodings;
    // Unknown numbers, pseudo-encodings and repeats in the options are dropped, the first of a
    // repeat keeping its place.
    for (int32_t encoding : m_options.encodings) {
        if (isRealEncoding(encoding) && std::find(encodings.begin(), encodings.end(), encoding) == encodings.end())
            encodings.push_back(encoding);
    }
    // Raw is the encoding every server can fall back on, so it is added as the last choice if the
    // options leave it out.
    if (std::find(encodings.begin(), encodings.end(), kRFBEncodingRaw) == encodings.end())
        encodings.push_back(kRFBEncodingRaw);
    // Each of these may come back as a rectangle, and readPseudoRect() must have a case for it: an
    // unhandled one ends the connection.
    for (int32_t pseudo : { kRFBEncodingExtendedDesktopSize, kRFBEncodingDesktopSize, kRFBEncodingLastRect,
             kRFBEncodingCursor, kRFBEncodingXCursor })
        encodings.push_back(pseudo);
    if (m_options.extendedClipboard)
        encodings.push_back(kRFBEncodingExtendedClipboard);
    {
        // The scope ends before write() is called, as that takes the same lock.
        std::lock_guard lock(m_writeMutex);
        if (m_fenceAnnounced)
            encodings.push_back(kRFBEncodingFence);
    }
    // The ten levels are consecutive encodings, so level 6 is the base plus 6. A value outside 0
    // to 9 announces nothing and leaves the choice to the server. JPEG quality works the same way.
    if (m_options.compressLevel >= 0 && m_options.compressLevel <= 9)
        encodings.push_back(kRFBEncodingCompressLevel0 + m_options.compressLevel);
    if (m_options.jpegQuality >= 0 && m_options.jpegQuality <= 9)
        encodings.push_back(kRFBEncodingJPEGQuality0 + m_options.jpegQuality);
    std::vector<uint8_t> message(4 + 4 * encodings.size());
    message[0] = kClientSetEncodings;
    put16(&message[2], uint32_t(encodings.size()));
    for (size_t i = 0; i < encodings.size(); ++i)
        put32(&message[4 + 4 * i], uint32_t(encodings[i]));
    return write(message.data(), message.size());
}

// Asks for the whole screen from 0,0, whose zero bytes come from the initialiser. A full request
// restarts the count of covered pixels that decides when the framebuffer is valid. That count
// belongs to the reading thread, so other threads build their requests themselves.
int32_t RFBClientEngine::sendUpdateRequest(bool incremental)
{
    NIntSize size = m_framebuffer->size();
    uint8_t message[10] = { kClientUpdateRequest, uint8_t(incremental ? 1 : 0) };
    put16(message + 6, uint32_t(size.width));
    put16(message + 8, uint32_t(size.height));
    if (!incremental) {
        m_fullUpdateRequested = true;
        m_coveredPixels = 0;
    }
    m_wantFullUpdate = false;
    return write(message, sizeof message);
}

// Gives the end of the stream the same result as processMessage() does, so a caller sees one code
// for a closed connection.
int32_t RFBClientEngine::waitForMessage(double seconds)
{
    const int32_t result = m_reader.waitForData(seconds);
    return result == kNResultEOF ? kRFBResultClosedByServer : result;
}

int32_t RFBClientEngine::processMessage()
{
    int32_t result = readMessage();
    // The server closing its end is a closed connection in the VNC table, wherever a message stopped.
    return result == kNResultEOF ? kRFBResultClosedByServer : result;
}

// Reads one type byte and the whole body that belongs to it. Each branch must consume its message
// exactly, or the next type byte is taken from the middle of this one.
int32_t RFBClientEngine::readMessage()
{
    if (!m_decoder)
        return kNResultNotReady;
    uint8_t type = 0;
    RFB_TRY(m_reader.readU8(type));
    switch (type) {
    case kServerFramebufferUpdate:
        return readFramebufferUpdate();
    case kServerSetColourMapEntries: {
        // True colour only: the entries are read and dropped.
        uint8_t header[5];
        RFB_TRY(m_reader.read(header, sizeof header));
        // The header is a padding byte, the first colour and the count. Each entry is three 16-bit
        // values, so a count of 256 skips 1536 bytes.
        uint32_t count = uint32_t(header[3] << 8 | header[4]);
        return m_reader.skip(uint64_t(count) * 6);
    }
    case kServerBell:
        if (m_owner)
            m_owner->bell();
        return 0;
    case kServerCutText:
        return readServerCutText();
    case kServerFence:
        return readFence();
    default:
        return kRFBResultInvalidServerData;
    }
}

int32_t RFBClientEngine::readServerCutText()
{
    uint8_t padding[3];
    RFB_TRY(m_reader.read(padding, sizeof padding));
    uint32_t length = 0;
    RFB_TRY(m_reader.readU32(length));
    // A negative length is the extended clipboard, which only servers told of it send.
    if (m_options.extendedClipboard && (length & 0x80000000u) != 0)
        return readExtendedClipboard(uint32_t(-int64_t(int32_t(length))));
    // With the extended clipboard switched off, a length with its top bit set is simply a very
    // large one and ends here.
    if (length > kRFBMaxCutTextLength)
        return kRFBResultInvalidServerData;
    std::string text(length, '\0');
    RFB_TRY(m_reader.read(text.data(), length));
    if (m_owner)
        m_owner->serverCutText(RFBUTF8FromLatin1(text));
    return 0;
}

// Handles one action per message: caps, request, peek, notify, then provide. The payload is read
// in full first, so an action that is ignored still leaves the stream at the next message. The
// length includes the four bytes of flags.
int32_t RFBClientEngine::readExtendedClipboard(uint32_t length)
{
    if (length < 4 || length > kRFBMaxCutTextLength + 4096)
        return kRFBResultInvalidServerData;
    uint32_t flags = 0;
    RFB_TRY(m_reader.readU32(flags));
    std::vector<uint8_t> payload(length - 4);
    RFB_TRY(m_reader.read(payload.data(), payload.size()));
    if (flags & kClipCaps) {
        {
            // The lock is released before the reply, because sendExtendedClipboard() takes it
            // through write().
            std::lock_guard lock(m_writeMutex);
            m_clipboardCaps = flags | kClipCaps;
        }
        // Our own capabilities: text, up to our limit unasked, and every action.
        std::vector<uint8_t> caps(4);
        // One size follows for each format named in the flags. Text is the only one named, so the
        // payload is four bytes.
        put32(caps.data(), kClipMaxText);
        RFB_TRY(
            sendExtendedClipboard(kClipCaps | kClipRequest | kClipPeek | kClipNotify | kClipProvide | kClipText, caps));
        // Told after our own caps have gone out, so text the owner sends from this call follows
        // them.
        if (m_owner)
            m_owner->extendedClipboardAnnounced();
        return 0;
    }
    if (flags & kClipRequest) {
        if (flags & kClipText)
            return provideClipboardText();
        return 0;
    }
    if (flags & kClipPeek)
        return sendExtendedClipboard(kClipNotify | (m_localClipboard.empty() ? 0 : kClipText), {});
    if (flags & kClipNotify) {
        // Text is fetched as soon as the server says it has some; it arrives later as a separate
        // provide message.
        if (flags & kClipText)
            return sendExtendedClipboard(kClipRequest | kClipText, {});
        return 0;
    }
    if ((flags & kClipProvide) == 0 || (flags & kClipText) == 0)
        return 0;
    // One zlib stream per message: a size and the bytes for each format the flags name, lowest bit first.
    std::vector<uint8_t> inflated;
    // Zero initialisation gives inflateInit() null allocator hooks, which makes zlib use its own.
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return kNResultFail;
    stream.next_in = payload.data();
    stream.avail_in = uInt(payload.size());
    int status = Z_OK;
    uint8_t chunk[16384];
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        inflated.insert(inflated.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        // A small payload can inflate to a huge size. The check follows each chunk, so the buffer
        // passes the limit by no more than one chunk of 16384 bytes.
        if (inflated.size() > kRFBMaxCutTextLength + 8) {
            status = Z_DATA_ERROR;
            break;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    // Z_BUF_ERROR means the input ran out before the end mark, which happens when a sender flushes
    // its stream without finishing it. That is let through, and the size field below decides
    // whether the text is complete.
    if (status != Z_STREAM_END && status != Z_BUF_ERROR)
        return kRFBResultInvalidServerData;
    if (inflated.size() < 4)
        return kRFBResultInvalidServerData;
    const uint32_t size
        = uint32_t(inflated[0]) << 24 | uint32_t(inflated[1]) << 16 | uint32_t(inflated[2]) << 8 | inflated[3];
    // Subtracting from the length, known to be at least 4, avoids the wrap that adding 4 to a size
    // near 2^32 would cause. Ten inflated bytes allow a size of up to 6.
    if (size > inflated.size() - 4)
        return kRFBResultInvalidServerData;
    std::string text(reinterpret_cast<const char*>(inflated.data() + 4), size);
    // Nul-terminated, with CRLF line ends.
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    std::string lines;
    lines.reserve(text.size());
    // Drops a carriage return only when a line feed follows: "a\r\nb" becomes "a\nb", while a lone
    // one stays.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lines += text[i];
    }
    if (m_owner)
        m_owner->serverCutText(RFBUTF8FromServerText(lines));
    return 0;
}

// A negative length marks the extended form and counts the flags and payload. The caps reply has 4
// + 4 bytes, so it sends -8, FF FF FF F8, in a message of 16 bytes. Must not be called with
// m_writeMutex held.
int32_t RFBClientEngine::sendExtendedClipboard(uint32_t flags, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> message(12 + payload.size());
    message[0] = kClientCutText;
    put32(&message[4], uint32_t(-int32_t(4 + payload.size())));
    put32(&message[8], flags);
    if (!payload.empty())
        std::memcpy(message.data() + 12, payload.data(), payload.size());
    return write(message.data(), message.size());
}

// Answers a server's request with the text that sendCutText() stored. The text is copied under the
// lock, as another thread may replace it, and converted and packed outside it.
int32_t RFBClientEngine::provideClipboardText()
{
    std::string text;
    {
        std::lock_guard lock(m_writeMutex);
        text = m_localClipboard;
    }
    std::string lines;
    lines.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Adds the carriage return only where it is missing: "a\nb" becomes "a\r\nb", and text
        // that already has CRLF is unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            lines += '\r';
        lines += text[i];
    }
    // The terminating nul is part of the data and counts in the size, so "hi" is sent with size 3.
    lines += '\0';
    std::vector<uint8_t> plain(4 + lines.size());
    put32(plain.data(), uint32_t(lines.size()));
    std::memcpy(plain.data() + 4, lines.data(), lines.size());
    // compressBound() gives the worst case for the buffer; compress() then writes the real length
    // into the same variable, and the vector is cut to it.
    uLongf packedLength = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(packedLength);
    if (compress(packed.data(), &packedLength, plain.data(), uLong(plain.size())) != Z_OK)
        return kNResultFail;
    packed.resize(packedLength);
    return sendExtendedClipboard(kClipProvide | kClipText, packed);
}

// Pausing only sets the flag: the update already asked for still arrives, and
// readFramebufferUpdate() then sends no further request. Resuming has to send one to start the
// chain again.
int32_t RFBClientEngine::setUpdatesPaused(bool paused)
{
    {
        std::lock_guard lock(m_writeMutex);
        // A second resume must not send another request, or two would be in flight at once.
        if (m_paused == paused)
            return 0;
        m_paused = paused;
    }
    if (paused || !m_decoder)
        return 0;
    // From the caller's thread: a plain incremental request, leaving the reader's bookkeeping alone.
    NIntSize size = m_framebuffer->size();
    uint8_t message[10] = { kClientUpdateRequest, 1 };
    put16(message + 6, uint32_t(size.width));
    put16(message + 8, uint32_t(size.height));
    return write(message, sizeof message);
}

// ---- live pixel format

int32_t RFBClientEngine::bitsPerPixel() const
{
    std::lock_guard lock(m_writeMutex);
    return m_format.bitsPerPixel;
}

// May be called from any thread and only starts the change; the format in use changes later, on
// the reading thread. Returns 0 when the change is under way, waiting or unnecessary.
int32_t RFBClientEngine::requestPixelFormat(int32_t bitsPerPixel)
{
    if (bitsPerPixel != 32 && bitsPerPixel != 16 && bitsPerPixel != 8)
        return kNResultInvalidArguments;
    const RFBPixelFormat wanted = RFBPixelFormat::forBitsPerPixel(bitsPerPixel);
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_initialised)
            return kNResultNotReady;
        // Compares with the newest wish, not with the format in use. Take 32 bits in use and 16
        // pending: a call for 32 has to replace the pending 16, and comparing with m_format would
        // have ignored it.
        const RFBPixelFormat& latest = m_pendingFormat ? *m_pendingFormat : m_fencedFormat ? *m_fencedFormat : m_format;
        if (latest == wanted)
            return 0;
        m_pendingFormat = wanted;
        // One fenced change is in flight at a time. If there is one already, readFence() sends the
        // pending format when its answer comes.
        if (m_fenceSupported)
            return m_fencedFormat ? 0 : sendFencedPixelFormat();
        if (m_fenceAnnounced)
            return 0;
        // The lock ends with this scope, since sendSetEncodings() takes it again and now finds the
        // fence to be announced.
        m_fenceAnnounced = true;
    }
    // Asked for once: a server with fences answers with a fence request of its own, and the change goes behind a
    // fence then; until it does, the change waits for the end of the next update.
    return sendSetEncodings();
}

// The caller holds m_writeMutex and m_pendingFormat is set. Sends fence, format and full request,
// then moves the format from pending to fenced. m_format stays as it is, because pixels in the old
// format may still arrive before the answer.
int32_t RFBClientEngine::sendFencedPixelFormat()
{
    const RFBPixelFormat format = *m_pendingFormat;
    m_pendingFormat.reset();
    // The change was taken back before it was sent, as with 32 to 16 and back to 32.
    if (format == m_format)
        return 0;
    // SyncNext: what the server sends before its answer to the fence is in the old format, all after it in the new.
    uint8_t fence[9 + sizeof kFormatFenceMark] = { kClientFence };
    put32(fence + 4, kFenceRequest | kFenceBlockBefore | kFenceSyncNext);
    fence[8] = uint8_t(sizeof kFormatFenceMark);
    std::memcpy(fence + 9, kFormatFenceMark, sizeof kFormatFenceMark);
    uint8_t setFormat[20] = { kClientSetPixelFormat };
    format.encode(setFormat + 4);
    const NIntSize size = m_framebuffer->size();
    // Built by hand because this can run on a caller's thread with the lock held. readFence() does
    // the matching bookkeeping when the answer arrives.
    uint8_t request[10] = { kClientUpdateRequest, 0 };
    put16(request + 6, uint32_t(size.width));
    put16(request + 8, uint32_t(size.height));
    // All three go out under one hold of the lock, so no request from another thread can slip
    // between the fence and the new format.
    RFB_TRY(writeLocked(fence, sizeof fence));
    RFB_TRY(writeLocked(setFormat, sizeof setFormat));
    RFB_TRY(writeLocked(request, sizeof request));
    m_fencedFormat = format;
    return 0;
}

// For servers without fences, where a change waits for an update to end. On a still screen an
// incremental request may stay unanswered for a long time, so a full one is sent to bring an
// update. m_formatNudged keeps this to one per change.
int32_t RFBClientEngine::idle()
{
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_pendingFormat || m_fenceSupported || m_fencedFormat || m_paused || m_formatNudged)
            return 0;
    }
    m_formatNudged = true;
    return sendUpdateRequest(false);
}

// Called between the end of an update and the next request, the moment when no pixels are due and
// the format can change without a fence. With a fence available or in flight it leaves the change
// to that route.
int32_t RFBClientEngine::takePendingPixelFormat(bool screenCompleted)
{
    RFBPixelFormat format;
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_pendingFormat || m_fenceSupported || m_fencedFormat)
            return 0;
        // After the whole screen was asked for, the update that brought it answered every request on its way.
        if (m_formatNudged && !screenCompleted)
            return 0;
        m_formatNudged = false;
        format = *m_pendingFormat;
        m_pendingFormat.reset();
        if (format == m_format)
            return 0;
        uint8_t message[20] = { kClientSetPixelFormat };
        format.encode(message + 4);
        RFB_TRY(writeLocked(message, sizeof message));
        m_format = format;
    }
    // Done before another update is read. The decoder is used by the reading thread alone, so the
    // lock is not needed for it.
    m_decoder->setPixelFormat(format);
    // The whole screen again, every pixel of it in the new format.
    m_wantFullUpdate = true;
    return 0;
}

// A fence is either the server's request, answered with the same payload, or the answer to our own
// format change. Receiving a request is also the proof that the server has fences.
int32_t RFBClientEngine::readFence()
{
    uint8_t header[8];
    RFB_TRY(m_reader.read(header, sizeof header));
    // The header is three bytes of padding, the flags in bytes 3 to 6 and the payload length in
    // byte 7.
    const uint32_t flags = uint32_t(header[3]) << 24 | uint32_t(header[4]) << 16 | uint32_t(header[5]) << 8 | header[6];
    const uint8_t length = header[7];
    if (length > kFenceMaxPayload)
        return kRFBResultInvalidServerData;
    uint8_t payload[kFenceMaxPayload];
    RFB_TRY(m_reader.read(payload, length));
    std::optional<RFBPixelFormat> switched;
    {
        std::lock_guard lock(m_writeMutex);
        if (flags & kFenceRequest) {
            // Every message is handled in order here, so each kind of synchronisation holds by answering at once.
            m_fenceSupported = true;
            uint8_t answer[9 + kFenceMaxPayload] = { kClientFence };
            // Keeps the flags understood here and drops the request bit, which would make the
            // answer look like a new request.
            put32(answer + 4, flags & (kFenceBlockBefore | kFenceBlockAfter | kFenceSyncNext));
            answer[8] = length;
            std::memcpy(answer + 9, payload, length);
            RFB_TRY(writeLocked(answer, 9 + uint64_t(length)));
            // A change that waited for proof of fence support is sent now, after the answer.
            return m_pendingFormat && !m_fencedFormat ? sendFencedPixelFormat() : 0;
        }
        // An answer without our mark, or one that comes when no change is in flight, is ignored.
        if (!m_fencedFormat || length != sizeof kFormatFenceMark
            || std::memcmp(payload, kFormatFenceMark, sizeof kFormatFenceMark) != 0)
            return 0;
        switched = m_fencedFormat;
        m_fencedFormat.reset();
        m_formatNudged = false;
        // From here on incoming pixels are in the new format. It is set before a further pending
        // change is sent, because sendFencedPixelFormat() compares against it.
        m_format = *switched;
        if (m_pendingFormat)
            RFB_TRY(sendFencedPixelFormat());
    }
    m_decoder->setPixelFormat(*switched);
    // The request sent behind the fence asked for the whole screen.
    m_fullUpdateRequested = true;
    // Pixels decoded before the switch do not count towards the new full screen.
    m_coveredPixels = 0;
    return 0;
}

// Decodes the rectangles, settles whether the framebuffer is valid, lets a waiting format change
// in, then asks for the next update. The request goes last, so the server sends no faster than
// this client decodes.
int32_t RFBClientEngine::readFramebufferUpdate()
{
    uint8_t padding = 0;
    uint16_t count = 0;
    RFB_TRY(m_reader.readU8(padding));
    RFB_TRY(m_reader.readU16(count));
    if (m_owner)
        m_owner->updateBegan(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t header[12];
        RFB_TRY(m_reader.read(header, sizeof header));
        NIntRect rect = { header[0] << 8 | header[1], header[2] << 8 | header[3], header[4] << 8 | header[5],
            header[6] << 8 | header[7] };
        auto encoding
            = int32_t(uint32_t(header[8]) << 24 | uint32_t(header[9]) << 16 | uint32_t(header[10]) << 8 | header[11]);
        // Pixel rectangles go to the decoder and count as covered screen. Pseudo-rectangles carry
        // a cursor, a size or the end mark and cover nothing.
        if (isRealEncoding(encoding)) {
            RFB_TRY(m_decoder->decodeRect(encoding, rect));
            m_framebuffer->addDirtyRect(rect);
            m_coveredPixels += uint64_t(rect.width * rect.height);
            if (m_owner)
                m_owner->rectangleDecoded(encoding, rect);
            continue;
        }
        bool last = false;
        RFB_TRY(readPseudoRect(encoding, rect, last));
        if (m_owner)
            m_owner->rectangleDecoded(encoding, rect);
        // A server that does not know its rectangle count beforehand announces a large one and
        // ends early with LastRect.
        if (last)
            break;
    }
    // Valid once the answer to the full request has covered the screen: servers may send the
    // pseudo-encodings first and the pixels in a later update.
    NIntSize size = m_framebuffer->size();
    bool screenCompleted = false;
    // The size is read after the loop, as a rectangle may have changed it. At 1920 by 1080 the
    // count must reach 2073600, possibly over several updates. After a resize m_wantFullUpdate is
    // set and what came so far does not count.
    if (m_fullUpdateRequested && !m_wantFullUpdate && m_coveredPixels >= uint64_t(size.width * size.height)) {
        m_fullUpdateRequested = false;
        m_framebuffer->setValid(true);
        screenCompleted = true;
    }
    if (m_owner)
        m_owner->updateEnded();
    // No request is on its way now: a format asked of a server without fences goes before the next one.
    RFB_TRY(takePendingPixelFormat(screenCompleted));
    {
        std::lock_guard lock(m_writeMutex);
        // A full request is sent even while paused: after a resize or a format change the bitmap
        // has to be filled again.
        if (m_paused && !m_wantFullUpdate)
            return 0;
    }
    return sendUpdateRequest(!m_wantFullUpdate);
}

// Used for both kinds of resize rectangle. A size equal to the present one changes nothing: the
// pixels stay valid and the owner is not told.
int32_t RFBClientEngine::resizeFramebuffer(int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || width > maxDimension() || height > maxDimension())
        return kRFBResultInvalidServerData;
    NIntSize size = m_framebuffer->size();
    if (size.width == width && size.height == height)
        return 0;
    m_framebuffer->setValid(false);
    m_framebuffer->clearDirtyRect();
    if (m_framebuffer->setPhysicalSize(width, height) < 0)
        return kRFBResultDecoderError;
    // The new bitmap's pixels are undefined until the whole screen comes again.
    m_wantFullUpdate = true;
    // A full request already on its way was made for the old size, so its pixels must not make the
    // new bitmap valid. The next one goes out at the end of this update.
    m_fullUpdateRequested = false;
    if (m_owner)
        m_owner->desktopSizeChanged(width, height);
    return 0;
}

// The rectangle's fields change meaning with the encoding: a new size, a reason and status, or a
// cursor's size and hotspot. Data that follows must be read in full even when it is not used.
int32_t RFBClientEngine::readPseudoRect(int32_t encoding, const NIntRect& rect, bool& last)
{
    switch (encoding) {
    case kRFBEncodingLastRect:
        last = true;
        return 0;
    case kRFBEncodingDesktopSize:
        return resizeFramebuffer(int32_t(rect.width), int32_t(rect.height));
    case kRFBEncodingExtendedDesktopSize: {
        uint8_t header[4];
        RFB_TRY(m_reader.read(header, sizeof header));
        // The first byte is the number of screens, at most 255, followed by three bytes of padding
        // and 16 bytes for each screen.
        std::vector<RFBScreen> screens(header[0]);
        for (RFBScreen& screen : screens) {
            uint8_t entry[16];
            RFB_TRY(m_reader.read(entry, sizeof entry));
            screen.id = uint32_t(entry[0]) << 24 | uint32_t(entry[1]) << 16 | uint32_t(entry[2]) << 8 | entry[3];
            screen.x = uint16_t(entry[4] << 8 | entry[5]);
            screen.y = uint16_t(entry[6] << 8 | entry[7]);
            screen.width = uint16_t(entry[8] << 8 | entry[9]);
            screen.height = uint16_t(entry[10] << 8 | entry[11]);
            screen.flags = uint32_t(entry[12]) << 24 | uint32_t(entry[13]) << 16 | uint32_t(entry[14]) << 8 | entry[15];
        }
        // Receiving this rectangle shows that the server supports it; sendSetDesktopSize() refuses
        // to send until then.
        m_extendedDesktopSize = true;
        // Here x tells who caused the change and y whether it worked. The owner hears the status
        // only for its own requests, failures included.
        const auto reason = uint16_t(rect.x);
        const auto status = uint16_t(rect.y);
        if (reason == kResizeByThisClient && m_owner)
            m_owner->desktopSizeResult(status);
        // On a failure the size in the rectangle is not applied and the earlier screen list is
        // kept.
        if (status != 0)
            return 0;
        {
            // sendSetDesktopSize() may read the list from another thread.
            std::lock_guard lock(m_writeMutex);
            m_screens = std::move(screens);
        }
        return resizeFramebuffer(int32_t(rect.width), int32_t(rect.height));
    }
    case kRFBEncodingCursor:
    case kRFBEncodingXCursor:
        RFB_TRY(readCursor(encoding, rect));
        if (m_owner)
            m_owner->cursorChanged(int32_t(rect.width), int32_t(rect.height), int32_t(rect.x), int32_t(rect.y));
        return 0;
    default:
        // An encoding the client never announced: its length is unknown, so the stream is lost.
        return kRFBResultInvalidServerData;
    }
}

// Returns red in the lowest byte, then green and blue, with alpha left at zero for readCursor() to
// fill in. The bytes are read in little-endian order.
uint32_t RFBClientEngine::rgbaOfPixel(const uint8_t* bytes) const
{
    // Channels widened by their top bits, as the framebuffer's writers do.
    switch (m_format.bytesPerPixel()) {
    case 1:
        // Red is in bits 0 to 2, green in 3 to 5 and blue in 6 to 7. A byte of 0xFF gives 224, 224
        // and 192, as the low bits stay zero.
        return uint32_t((bytes[0] & 7) << 5) | uint32_t(((bytes[0] >> 3) & 7) << 5) << 8
            | uint32_t((bytes[0] >> 6) << 6) << 16;
    case 2: {
        uint32_t v = uint32_t(bytes[0] | bytes[1] << 8);
        // Five, six and five bits with red on top: 0xF800 gives red 31 << 3, or 248, and no green
        // or blue.
        return ((v >> 11) << 3) | (((v >> 5) & 63) << 2) << 8 | ((v & 31) << 3) << 16;
    }
    default: {
        const uint32_t v
            = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return ((v >> m_format.redShift) & 255) | ((v >> m_format.greenShift) & 255) << 8
            | ((v >> m_format.blueShift) & 255) << 16;
    }
    }
}

// Reads the shape's colours, then a one-bit mask, and builds an image of four bytes a pixel. The
// Cursor encoding sends pixels in the current format; XCursor sends two colours of three bytes and
// a bitmap that selects between them.
int32_t RFBClientEngine::readCursor(int32_t encoding, const NIntRect& rect)
{
    const uint64_t count = uint64_t(rect.width * rect.height);
    // Mask rows are padded to whole bytes, so a width of 17 takes 3. A 16 by 16 shape has 32 mask
    // bytes, and 6 + 32 colour bytes as an XCursor.
    const uint64_t maskRow = uint64_t(rect.width + 7) / 8;
    const uint64_t maskBytes = maskRow * uint64_t(rect.height);
    const bool xCursor = encoding == kRFBEncodingXCursor;
    const uint64_t colourBytes = xCursor ? (count > 0 ? 6 + maskBytes : 0) : count * uint64_t(m_format.bytesPerPixel());
    // Cleared first, so an empty or oversized shape, or a failed read, leaves no cursor rather
    // than the previous one.
    m_cursorImage.clear();
    m_cursorSize = { 0, 0 };
    // Shapes larger than any pointer are read past, not kept.
    if (rect.width > kRFBMaxCursorSide || rect.height > kRFBMaxCursorSide || count == 0)
        return m_reader.skip(colourBytes + (count > 0 ? maskBytes : 0));
    std::vector<uint8_t> colours(colourBytes);
    std::vector<uint8_t> mask(maskBytes);
    RFB_TRY(m_reader.read(colours.data(), colours.size()));
    RFB_TRY(m_reader.read(mask.data(), mask.size()));
    m_cursorImage.resize(count * 4);
    for (int64_t y = 0; y < rect.height; ++y) {
        for (int64_t x = 0; x < rect.width; ++x) {
            const uint64_t bit = uint64_t(y) * maskRow + uint64_t(x) / 8;
            // The leftmost pixel is the highest bit: x = 10 is bit 5 of the row's second byte.
            const bool opaque = (mask[bit] >> (7 - x % 8)) & 1;
            uint32_t rgba;
            if (xCursor) {
                // Foreground where the source bitmap is set, background elsewhere.
                const bool foreground = (colours[6 + bit] >> (7 - x % 8)) & 1;
                // The foreground colour is in the first three bytes and the background in the next
                // three; the bitmap starts at 6.
                const uint8_t* c = colours.data() + (foreground ? 0 : 3);
                rgba = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
            } else {
                rgba = rgbaOfPixel(colours.data() + uint64_t(y * rect.width + x) * uint64_t(m_format.bytesPerPixel()));
            }
            // Pixels outside the mask keep their colour but have alpha 0.
            rgba |= opaque ? 0xFF000000u : 0;
            std::memcpy(&m_cursorImage[uint64_t(y * rect.width + x) * 4], &rgba, 4);
        }
    }
    m_cursorSize = { rect.width, rect.height };
    return 0;
}

// The keysym starts at offset 4, after two bytes of padding that the initialiser leaves zero.
int32_t RFBClientEngine::sendKeyEvent(uint32_t keysym, bool down)
{
    uint8_t message[8] = { kClientKeyEvent, uint8_t(down ? 1 : 0) };
    put32(message + 4, keysym);
    return write(message, sizeof message);
}

// Positions outside the desktop are moved to its edge: on a width of 1920, x = 2000 becomes 1919.
// The inner maximum keeps the upper bound from falling below the lower one when the framebuffer
// has no size.
int32_t RFBClientEngine::sendPointerEvent(int32_t x, int32_t y, uint8_t buttonMask)
{
    NIntSize size = m_framebuffer->size();
    x = std::clamp<int32_t>(x, 0, std::max<int32_t>(0, int32_t(size.width) - 1));
    y = std::clamp<int32_t>(y, 0, std::max<int32_t>(0, int32_t(size.height) - 1));
    uint8_t message[6] = { kClientPointerEvent, buttonMask };
    put16(message + 2, uint32_t(x));
    put16(message + 4, uint32_t(y));
    return write(message, sizeof message);
}

// Either announces the text and keeps it for provideClipboardText(), or sends it at once as
// Latin-1, depending on what the server's caps allow.
int32_t RFBClientEngine::sendCutText(const std::string& text)
{
    uint32_t caps;
    {
        std::lock_guard lock(m_writeMutex);
        caps = m_clipboardCaps;
        // Without the extended clipboard no server will ask for the text, so there is no need to
        // keep it.
        if (caps != 0)
            m_localClipboard = text;
    }
    // Announced, and sent when the server asks. A server that takes no notify gets plain cut text: LibVNCServer
    // announces provide without notify, then drops the connection on an unasked provide (or, with a flushed
    // stream, discards its text), while it takes plain cut text.
    if (caps & kClipNotify) {
        if (text.size() > kRFBMaxCutTextLength)
            return kNResultInvalidArguments;
        return sendExtendedClipboard(kClipNotify | kClipText, {});
    }
    std::string latin1 = RFBLatin1FromUTF8(text);
    if (latin1.size() > kRFBMaxCutTextLength)
        return kNResultInvalidArguments;
    std::vector<uint8_t> message(8 + latin1.size());
    message[0] = kClientCutText;
    // The length follows three bytes of padding and counts the converted bytes, which can be fewer
    // than the UTF-8 ones: "é" is two bytes in UTF-8 and one here.
    put32(&message[4], uint32_t(latin1.size()));
    std::memcpy(message.data() + 8, latin1.data(), latin1.size());
    return write(message.data(), message.size());
}

// Only asks. The framebuffer changes when the server confirms with an ExtendedDesktopSize
// rectangle, and the outcome reaches the owner through desktopSizeResult().
int32_t RFBClientEngine::sendSetDesktopSize(int32_t width, int32_t height)
{
    if (!m_extendedDesktopSize)
        return kNResultNotImplemented;
    if (width < 1 || height < 1 || width > kRFBMaxDimension || height > kRFBMaxDimension)
        return kNResultInvalidArguments;
    // One screen covering the new size, keeping the id and flags of the server's first screen.
    RFBScreen screen;
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_screens.empty())
            screen = m_screens.front();
    }
    // The new size comes first, then the screen count at 6 and the one screen from 8: id,
    // position, size and flags. Its position, bytes 12 to 15, stays at zero.
    uint8_t message[24] = { kClientSetDesktopSize };
    put16(message + 2, uint32_t(width));
    put16(message + 4, uint32_t(height));
    message[6] = 1;
    put32(message + 8, screen.id);
    put16(message + 16, uint32_t(width));
    put16(message + 18, uint32_t(height));
    put32(message + 20, screen.flags);
    return write(message, sizeof message);
}
