// The VNC client's protocol engine over the pair of streams a connector delivers: the version and
// security handshake, the initialisation, then the server's messages one at a time and the client's
// input, cut text and resize messages. It runs on its caller's thread and reports to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"
#include "session/RFBFramebuffer.h"
#include "vnc/RFBDecoder.h"
#include "vnc/RFBProtocol.h"
#include "vnc/RFBReader.h"

class NSSLCertificate;
class NSSLStream;

// What the engine asks and tells its owner. Every call comes on the engine's caller's thread.
class MRFBClientEngineOwner {
public:
    virtual ~MRFBClientEngineOwner() = default;
    // One of the offered types (3.7 and later) or the server's choice (3.3, one entry); anything
    // that is not offered, or -1, ends the handshake with -2052.
    virtual int32_t chooseSecurityType(const std::vector<uint8_t>& offered);
    // One of the VeNCrypt subtypes the server offers; the other security types it offered come along.
    virtual int32_t chooseVeNCryptSubtype(const std::vector<int32_t>& subtypes, const std::vector<uint8_t>& others);
    // The password of VNC authentication.
    virtual std::string password() { return {}; }
    // The user name of the types that send one (Plain, Diffie-Hellman, MS-Logon).
    virtual std::string userName() { return {}; }
    // An X.509 certificate of VeNCrypt that the system does not trust for the host: whether to go on with it.
    virtual bool confirmCertificate(NSSLCertificate* /*certificate*/) { return false; }
    // VeNCrypt's TLS is up and its certificate accepted, the user name or password not sent yet: an owner that
    // put off asking for them asks now. A negative answer (cancelled) ends the handshake.
    virtual int32_t credentialsNeeded() { return 0; }
    // The server accepted the security handshake; a negative answer (cancelled) ends the handshake.
    virtual int32_t securityAccepted() { return 0; }
    virtual void updateBegan(uint32_t /*rectangles*/) { }
    virtual void rectangleDecoded(int32_t /*encoding*/, const NIntRect& /*rect*/) { }
    virtual void updateEnded() { }
    virtual void bell() { }
    // UTF-8.
    virtual void serverCutText(const std::string& /*text*/) { }
    virtual void desktopSizeChanged(int32_t /*width*/, int32_t /*height*/) { }
    virtual void cursorChanged(int32_t /*width*/, int32_t /*height*/, int32_t /*hotX*/, int32_t /*hotY*/) { }
    // The server's answer to setDesktopSize: 0 done, 1 prohibited, 2 out of resources, 3 invalid layout.
    virtual void desktopSizeResult(int32_t /*status*/) { }
    // The server announced the extended clipboard.
    virtual void extendedClipboardAnnounced() { }
};

struct RFBClientOptions {
    int32_t maxVersion = kRFBVersion38;
    bool shared = true;
    int32_t bitsPerPixel = 32;
    // Real encodings in the owner's order of preference; Raw and the pseudo-encodings follow.
    std::vector<int32_t> encodings = RFBDefaultEncodings();
    // 0 to 9, or -1 to leave the server's default.
    int32_t compressLevel = -1;
    int32_t jpegQuality = -1;
    // The largest side a server may announce: 16384, lower where memory is scarce.
    int32_t maxDimension = kRFBMaxDimension;
    // The name X.509 certificates are checked against; their check is skipped when not wanted.
    std::string hostName;
    bool verifyCertificate = true;
    // The framebuffer to draw into (one that outlives this engine); a new one when null.
    NSmartPtr<RFBFramebuffer> framebuffer;
    // Announce the extended clipboard (UTF-8 text).
    bool extendedClipboard = true;
};

// One screen of the server's layout as ExtendedDesktopSize reports it.
struct RFBScreen {
    uint32_t id = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t flags = 0;
};

class RFBClientEngine : public NObject {
    N_CLASS_NAME(RFBClientEngine)
public:
    N_QUERY_INTERFACE(NObject)

    RFBClientEngine(
        NInputStream* input, NOutputStream* output, MRFBClientEngineOwner* owner, const RFBClientOptions& options);

    // Version, security, initialisation; then the pixel format, the encodings and the first full
    // update request go out. 0 or the failure; errorDetail() holds the server's reason when it gave one.
    int32_t handshake();
    // 0 when a server message has begun to come within the time, -102 when none did; -2006 when the server closed
    // the connection.
    int32_t waitForMessage(double seconds);
    // Reads and handles one server message; after an update the next request goes out. -2006 when
    // the server closed the connection.
    int32_t processMessage();

    // While paused no update requests go out; resuming asks for the changes since.
    int32_t setUpdatesPaused(bool paused);
    // A new pixel format for the session, from any thread (8, 16 or 32 bits). The server learns it when no update
    // can be on its way in the old one: behind a fence at once where the server has fences, else with the request
    // after the next update; the whole screen then comes again in the new format.
    int32_t requestPixelFormat(int32_t bitsPerPixel);
    // The format updates are decoded in.
    int32_t bitsPerPixel() const;
    // The reader found no message in its wait. A format change waiting for an update on a still screen then asks
    // for the whole screen once, and goes after the update that brought it.
    int32_t idle();
    int32_t sendKeyEvent(uint32_t keysym, bool down);
    // Buttons 1 to 3 in bits 0 to 2, the wheel as buttons 4 to 7 in bits 3 to 6.
    int32_t sendPointerEvent(int32_t x, int32_t y, uint8_t buttonMask);
    // UTF-8 text: announced through the extended clipboard when the server has it, else sent as
    // ISO 8859-1.
    int32_t sendCutText(const std::string& text);
    // -7 until the server announced ExtendedDesktopSize.
    int32_t sendSetDesktopSize(int32_t width, int32_t height);

    const std::string& errorDetail() const { return m_errorDetail; }
    int32_t version() const { return m_version; }
    int32_t securityType() const { return m_securityType; }
    // The VeNCrypt subtype, or -1.
    int32_t veNCryptSubtype() const { return m_subtype; }
    // "TLS", "X.509", "DH" ... for the statistics; "None" without encryption of the stream.
    const char* encryptionName() const;
    bool hasExtendedClipboard() const;
    // Bytes read from and written to the connection's streams.
    uint64_t bytesIn() const { return m_reader.bytesRead(); }
    uint64_t bytesOut() const;
    // UTF-8.
    const std::string& desktopName() const { return m_desktopName; }
    const RFBPixelFormat& serverPixelFormat() const { return m_serverFormat; }
    RFBFramebuffer* framebuffer() const { return m_framebuffer.get(); }
    bool supportsDesktopSize() const { return m_extendedDesktopSize; }
    // The last cursor shape as RGBA32 rows with straight alpha (mask bits give 0 or 255); empty for a
    // hidden cursor or one above kRFBMaxCursorSide.
    const std::vector<uint8_t>& cursorImage() const { return m_cursorImage; }
    NIntSize cursorSize() const { return m_cursorSize; }
    std::vector<RFBScreen> screens() const
    {
        std::lock_guard lock(m_writeMutex);
        return m_screens;
    }

private:
    int32_t readMessage();
    int32_t negotiateSecurity();
    int32_t readReason(uint32_t limit);
    int32_t readSecurityResult();
    int32_t negotiateVeNCrypt(const std::vector<uint8_t>& offered);
    int32_t startTLS(bool x509);
    int32_t checkCertificate(NSSLStream* tls, const NString* host);
    int32_t sendPlain();
    int32_t answerVNCAuth();
    int32_t answerDH();
    int32_t answerMSLogon2();
    int32_t readServerCutText();
    int32_t readExtendedClipboard(uint32_t length);
    int32_t sendExtendedClipboard(uint32_t flags, const std::vector<uint8_t>& payload);
    int32_t provideClipboardText();
    int32_t readServerInit();
    int32_t sendSetPixelFormat();
    int32_t sendSetEncodings();
    int32_t sendUpdateRequest(bool incremental);
    int32_t readFence();
    // Under m_writeMutex: the asked format behind a fence, then the request for the whole screen in it.
    int32_t sendFencedPixelFormat();
    // On the reader's thread between updates: the asked format taken and announced, without a fence.
    int32_t takePendingPixelFormat(bool screenCompleted);
    int32_t readFramebufferUpdate();
    int32_t readPseudoRect(int32_t encoding, const NIntRect& rect, bool& last);
    int32_t resizeFramebuffer(int32_t width, int32_t height);
    int32_t readCursor(int32_t encoding, const NIntRect& rect);
    uint32_t rgbaOfPixel(const uint8_t* bytes) const;
    int32_t write(const void* bytes, uint64_t length);
    // The same with m_writeMutex held.
    int32_t writeLocked(const void* bytes, uint64_t length);
    int32_t maxDimension() const;

    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NObject> m_tls;
    // Input comes from the caller's thread and requests from the reader's: one write at a time.
    mutable std::mutex m_writeMutex;
    uint64_t m_bytesOut = 0;
    bool m_paused = false;
    int32_t m_subtype = -1;
    // Extended clipboard: the server's capabilities (0 until announced) and the text it may ask for.
    uint32_t m_clipboardCaps = 0;
    std::string m_localClipboard;
    MRFBClientEngineOwner* m_owner;
    RFBClientOptions m_options;
    RFBReader m_reader;
    NSmartPtr<RFBFramebuffer> m_framebuffer;
    std::unique_ptr<RFBDecoder> m_decoder;

    int32_t m_version = 0;
    int32_t m_securityType = -1;
    std::string m_errorDetail;
    std::string m_desktopName;
    RFBPixelFormat m_serverFormat;
    // Read by the reader without the lock; written under m_writeMutex.
    RFBPixelFormat m_format;
    // A live format change (under m_writeMutex): asked and not yet sent; sent behind the fence, until its answer.
    std::optional<RFBPixelFormat> m_pendingFormat;
    std::optional<RFBPixelFormat> m_fencedFormat;
    // Fences are announced only once a format change asks for them; the server shows it has them with a fence
    // request of its own.
    bool m_fenceAnnounced = false;
    bool m_fenceSupported = false;
    // The reader's own: the whole screen was asked for so that a waiting format change gets an update to follow.
    bool m_formatNudged = false;
    // Set once the handshake has sent the first format: a change asked before that is refused.
    bool m_initialised = false;
    // Set by the reader, read by whoever asks for a new size.
    std::atomic<bool> m_extendedDesktopSize = false;
    std::vector<RFBScreen> m_screens; // under m_writeMutex
    std::vector<uint8_t> m_cursorImage;
    NIntSize m_cursorSize;
    // The next request asks for the whole screen: at the start and after a resize.
    bool m_wantFullUpdate = true;
    bool m_fullUpdateRequested = false;
    uint64_t m_coveredPixels = 0;
};
