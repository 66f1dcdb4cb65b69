// The RDP session's rules that need no connection: input conversion (keys, mouse buttons, wheel), the user-name
// split, the certificate store's keys, result codes of failed connects and which results end a session for good,
// the reconnect back-off, the performance profiles, the desktop size and scale profiles and the monitor layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "rdp/channels/RDPDispPlugin.h"

class ZVDisplayConfig;

struct rdpSettings;

// A request queued from an application thread to the session thread.
struct RDPInputEvent {
    enum Kind : uint8_t { kMouse, kExtendedMouse, kKeyboard, kUnicode };
    Kind kind;
    uint16_t flags; // pointer flags (mouse kinds)
    uint16_t x, y;
    uint32_t code; // keyboard: scan code in the low byte, 0x100 extended, 0x200 extended-1; Unicode: a UTF-16 unit
    bool down;

    bool operator==(const RDPInputEvent&) const = default;
};

namespace rdp_rules {

// The scan code (set 1, with 0x100 for an extended key) of a Windows virtual key, or 0 for none.
uint32_t scanCodeForVirtualKey(uint32_t virtualKey);
// The keyboard events for a key: Pause (virtual key 0x13) is Control with extended-1 and then Num Lock, both with
// the same state; an unknown key gives none.
std::vector<RDPInputEvent> keyEvents(uint32_t virtualKey, bool down);
// The Windows keyboard layout (the input locale of the client core data) of a keyboard layout name such as
// "de-DE"; US English for an unknown or missing name.
uint32_t keyboardLayoutId(const std::string& name);
// The keyboard flags the core sends for a queued code.
uint16_t keyboardFlags(uint32_t code, bool down);
// Button changes against the previous mask (0x1 left, 0x2 middle, 0x4 right, 0x8 and 0x10 the extra buttons), each
// with the position; a move when nothing changed.
std::vector<RDPInputEvent> mouseEvents(uint16_t previous, uint16_t buttons, uint16_t x, uint16_t y);
// The wheel notches of a scroll: vertical first, then horizontal when the server has the horizontal wheel.
std::vector<RDPInputEvent> wheelEvents(float deltaX, float deltaY, uint16_t x, uint16_t y, bool horizontalWheel);

// "DOMAIN\user" with an empty domain becomes both; a backslash first or last, or a given domain, changes nothing.
bool splitUserName(std::string& user, std::string& domain);
// The certificate store's key of an endpoint: the host in lower case, a colon, the port.
std::string certificateStoreKey(const std::string& host, uint32_t port);

// The result of a connect that failed with a core connect error (10001 and up).
int32_t resultForConnectError(uint32_t connectError);
// Results after which the session neither reconnects nor goes on.
bool isTerminalResult(int32_t result);
// The result of a logon-error notice (type, data) of the server.
int32_t logonErrorResult(int32_t type, uint32_t data);
// The next reconnect wait: doubled, at most eight times the first (2 s: 2, 4, 8, 16, 16 ...).
double nextReconnectDelay(double delay, double first = 2.0);

// The connection type and performance flags of a profile; false leaves them as they are.
bool performanceProfile(const std::string& profile, uint32_t* connectionType, uint32_t* flags);
// The flags of the custom profile from the experience switches.
uint32_t customPerformanceFlags(bool fontSmoothing, bool composition, bool wallpaper, bool drag, bool animations,
    bool theming, bool shadow, bool cursorSettings);

// Desktop and device scale (percent) of a scale profile; 0 and 0 are not sent.
void scaleFactors(const std::string& scaleProfile, const std::string& sizeProfile, bool optimizeForRetina,
    double retinaScale, uint32_t* desktopScale, uint32_t* deviceScale);
bool isFitToWindowProfile(const std::string& profile);
bool isFullScreenProfile(const std::string& profile);

// One DISPLAYCONTROL_MONITOR_LAYOUT entry (40 bytes, little-endian). The physical size is in millimetres; 0 when
// unknown (servers ignore it then).
std::vector<uint8_t> monitorLayoutEntry(bool primary, int32_t left, int32_t top, uint32_t width, uint32_t height,
    uint32_t physicalWidthMm, uint32_t physicalHeightMm, uint32_t desktopScale, uint32_t deviceScale);

// The display-control monitor layout of the local displays, one entry per display in the configuration's order:
// the main display primary, each at its logical origin relative to the main display's (the layout's origin is the
// primary's top left), with its logical size, its pixel size as the physical size, orientation 0 and the two scale
// factors. Empty without a configuration or a display.
std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitorLayout(
    const ZVDisplayConfig* config, uint32_t desktopScale, uint32_t deviceScale);
} // namespace rdp_rules

// Accepted server certificates by endpoint under "host:port" (host in lower case), kept in the computer's settings
// under "rdp.certStore": the DER certificate itself, so that a changed one can be shown beside it, or its SHA-1
// digest (20 bytes) where only that is known (standard RDP security's server key, stores of earlier versions).
class RDPCertStore final : public NObject {
    N_CLASS_NAME(RDPCertStore)
public:
    N_QUERY_INTERFACE(NObject)

    // A store over a mutable copy of the stored dictionary (empty when null).
    static NSmartPtr<RDPCertStore> create(const NDictionary* stored);

    // The SHA-1 digest of what was accepted for the endpoint, or null.
    NSmartPtr<NData> digestForEndpoint(const std::string& host, uint32_t port) const;
    // What was accepted for the endpoint as it is kept: the DER certificate or its digest; null for none.
    NSmartPtr<NData> acceptedForEndpoint(const std::string& host, uint32_t port) const;
    // Accepts the certificate (DER) or, without one, the digest.
    void setAccepted(const std::string& host, uint32_t port, NData* certificate, NData* digest);
    // The dictionary to store back.
    NSmartPtr<NDictionary> dictionary() const { return m_entries; }

private:
    ~RDPCertStore() override = default;
    NSmartPtr<NMutableDictionary> m_entries;
};
