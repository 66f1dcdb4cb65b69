// The protocol-neutral base of every remote session (VNC, RDP and the own protocol) and its
// factory. The application fills the init arguments, asks the factory for the implementation
// that accepts the computer's settings and then drives the session through the operations here,
// never naming a protocol.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVPRenderer.h"
#include "session/MZVRemoteConnector.h"
#include "session/ZVKeymap.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

class ZVRemoteConnection;

// Option bits of a connection, set by the application's session controller.
inline constexpr uint32_t kZVConnectionOptionClipboard = 0x1;
inline constexpr uint32_t kZVConnectionOptionDragAndDrop = 0x2;
inline constexpr uint32_t kZVConnectionOptionFileTransfer = 0x4;
inline constexpr uint32_t kZVConnectionOptionAutoReconnect = 0x8;
inline constexpr uint32_t kZVConnectionOptionIgnoreCertificate = 0x20;
inline constexpr uint32_t kZVConnectionOptionNoClipboardAutoSync = 0x80;
inline constexpr uint32_t kZVConnectionOptionForceAppleVirtualSession = 0x100;
inline constexpr uint32_t kZVConnectionOptionNoSleepNotification = 0x200;
inline constexpr uint32_t kZVConnectionOptionFileTransferOnly = 0x20000;
inline constexpr uint32_t kZVConnectionOptionNoConnectionReport = 0x80000;
inline constexpr uint32_t kZVConnectionOptionNoPeerUDP = 0x100000;
inline constexpr uint32_t kZVConnectionOptionNoPeerLocalTCP = 0x200000;

// The statistics of a connection as a dictionary (keys in ZVRemoteConnectionInfo.h).
class MZVRemoteConnectionInfo : public virtual MObject {
    N_CLASS_NAME(MZVRemoteConnectionInfo)
public:
    // Retained; null when the connection has none.
    virtual NSmartPtr<NDictionary> connectionInfo() const = 0;
};

// What the session controller hands the factory.
class ZVRemoteConnectionInitArgs final : public NObject {
    N_CLASS_NAME(ZVRemoteConnectionInitArgs)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVRemoteConnectionInitArgs> create();

    NSmartPtr<RFBServerSettings> settings; // copied by the connection
    NSmartPtr<ZVCommonCredential> commonCredential;
    NSmartPtr<SSHServerSettings> sshTunnelSettings;
    NSmartPtr<RDGServerSettings> rdGatewaySettings;
    NSmartPtr<NMutableDictionary> serverListOptions;
    uint32_t options = 0;
    NSmartPtr<NObject> auxiliary;
    double idleTimeout = -1.0; // seconds; negative for none

private:
    ZVRemoteConnectionInitArgs() = default;
    ~ZVRemoteConnectionInitArgs() override = default;
};

class ZVRemoteConnection : public NObject, public MZVRemoteConnectionInfo {
    N_CLASS_NAME(ZVRemoteConnection)
public:
    N_QUERY_INTERFACE(NObject, MZVRemoteConnectionInfo)

    // The first registered implementation that accepts the settings, initialised with the
    // arguments; null when none accepts (every candidate is released).
    static NSmartPtr<ZVRemoteConnection> create(const ZVRemoteConnectionInitArgs* args);
    // The implementation at position index of the registry's chain, or null.
    static NSmartPtr<ZVRemoteConnection> createImplementation(uint64_t index);

    // Implementations call it first and then read their own settings.
    virtual void init(const ZVRemoteConnectionInitArgs* args);
    // Chooses the keymap tables: true unless the remote is a Mac.
    virtual bool remoteUsesWindowsKeys() const { return true; }
    virtual int32_t sendKeyEvent(uint32_t keysym, bool down) = 0;
    virtual bool isCancelled() const = 0;
    // Detaches every subscriber; implementations clear their own lists first, then call this.
    virtual void removeAllListeners();
    // True when the settings object is of the implementation's own settings kind.
    virtual bool acceptsSettings(const RFBServerSettings* settings) const = 0;
    virtual void cancel() = 0;
    virtual void start() = 0;
    virtual void continueWithInit() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setRenderer(MZVPRenderer* renderer);
    virtual void applyLiveSettings() = 0;
    // A copy of the current settings.
    virtual NSmartPtr<RFBServerSettings> settings() const = 0;
    virtual int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic) = 0;
    virtual int32_t sendScrollWheelEvent(int64_t x, int64_t y, uint32_t flags, float deltaX, float deltaY) = 0;
    virtual int32_t sendString(const NString* text, const NString* layout, uint32_t flag) = 0;
    virtual int32_t sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey) = 0;
    virtual NSmartPtr<NObject> lastError() const = 0;
    virtual bool isObserveOnly() const = 0;
    virtual bool isControlDenied() const { return false; }
    virtual bool supportsHorizontalScroll() const = 0;
    virtual bool supportsExtendedInput() const = 0;
    virtual bool isInputAllowed() const = 0;
    int32_t sendSyntheticPointerEvent(uint32_t buttons, int64_t x, int64_t y)
    {
        return sendPointerEvent(buttons, x, y, 1);
    }
    // -1: not supported.
    virtual int32_t setServerScale(double scale);
    // The scale of one remote display's picture; a connection of one display scales that one.
    virtual int32_t setServerScaleForDisplay(uint32_t displayId, double scale);
    virtual int32_t auxiliaryCommand();
    virtual NSmartPtr<NBitmap> cursorImage() const;
    virtual NIntPoint cursorPosition() const;
    virtual NIntPoint cursorHotSpot() const;
    // Whether file transfers run; the viewer asks before closing a session.
    virtual bool isBusy() const;
    // Keyboard: modifiers go out as the difference between the names the user holds and the keys
    // held on the remote side; shortcuts and Android keys through the keymap.
    virtual int32_t sendShortcut(const NString* name, const NString* layout);
    virtual int32_t sendDroidKey(int32_t keyCode, int32_t scanCode, const NString* characters, bool down);
    virtual int32_t changeKeyModifierState(const NString* name, bool down);
    virtual int32_t setPressedKeyModifiers(const NArray* names);
    // Toggle mode (willSendUp false) presses and releases Caps Lock only when the state changes.
    virtual int32_t changeCapsLockState(bool down, bool active, bool willSendUp);
    // Nudges the pointer at an edge (0 top, 1 left, 3 bottom, else right); -1 without a renderer.
    virtual int32_t sendDockBounce(uint32_t edge);
    virtual void releaseAllModifiers();
    // A copy of the modifier names the user holds locally.
    virtual NSmartPtr<NMutableArray> pressedKeyModifiers() const;
    NSmartPtr<NDictionary> connectionInfo() const override;
    virtual NSmartPtr<MZVPRenderer> renderer() const;

    void setFramebufferFormats(uint32_t format32, uint32_t format16);
    uint32_t framebufferFormat32() const;
    uint32_t framebufferFormat16() const;
    void setModifierMapping(NDictionary* mapping);
    NSmartPtr<NDictionary> modifierMapping() const;
    double cursorScale() const;
    uint32_t options() const;
    bool isClipboardEnabled() const;
    bool isDragAndDropEnabled() const;
    bool isFileTransferEnabled() const;
    bool isClipboardAutoSyncEnabled() const;
    bool isSleepNotificationEnabled() const;

    // Presses the keysyms of a chord in order and releases them in reverse; nested chords are typed
    // one after the other. Keys the modifiers already hold stay held.
    int32_t sendKeySequence(const NArray* sequence);
    // The caller holds the lock.
    int32_t syncModifiers();
    bool isModifierPressedOnRemote(const NString* name) const;
    bool isAnyModifierPressed() const;
    // Keys that produce no character (and space); only the low 16 bits count.
    static bool isNonCharacterKeysym(uint32_t keysym);
    // An Android key code (or, for key code 0, a Linux scan code) as a keysym; 0 or -1.
    static int32_t droidKeyToKeysym(int32_t keyCode, int32_t scanCode, uint32_t* keysym);
    // The modifier keysyms held on the remote side.
    std::vector<uint32_t> remoteModifierKeysyms() const;

    // Stores the peer's hardware address in the settings copy ("macAddress") when the ARP table
    // knows it; silent otherwise.
    void learnMacAddress(const NSocketAddress* address);
    // "TCP", "UDP" or "Relay" for a connection through the cloud gateway, else null.
    NSmartPtr<NString> transportModeName() const;
    static NSmartPtr<NString> transportModeNameForMode(int32_t mode);
    // The socket under a stack of streams (encryption, tunnels), or null.
    static NSmartPtr<NSocket> socketForInputStream(NInputStream* stream);

    // The keymap of this connection and the connection reporter; null until their
    // implementations are registered.
    NSmartPtr<ZVKeymap> keymap() const;
    NSmartPtr<NObject> connInfoReporter() const;
    NSmartPtr<NMutableDictionary> serverListOptions() const;
    NSmartPtr<NObject> auxiliary() const;
    NSmartPtr<ZVCommonCredential> commonCredential() const;
    NSmartPtr<SSHServerSettings> sshTunnelSettings() const;
    NSmartPtr<RDGServerSettings> rdGatewaySettings() const;
    // The connector of the current attempt (null when none is registered); implementations replace
    // it before a reconnect.
    NSmartPtr<MZVRemoteConnector> connector() const;
    void setConnector(MZVRemoteConnector* connector);

    // Idle time-out in microseconds; below 1 means none.
    int64_t idleLimit() const;
    // Microseconds of the monotonic clock at the last user input.
    uint64_t lastActivity() const;
    bool isPaused() const;
    // Whether the idle time-out has run out at `now`: never while paused or without a limit.
    bool idleLimitExceeded(uint64_t now) const;

    // Fired by the implementations; the connection comes first in every call.
    NSelectorList<ZVRemoteConnection*, int32_t> errorOccurred;
    NSelectorList<ZVRemoteConnection*, int32_t> authenticationFinished;
    NSelectorList<ZVRemoteConnection*, int64_t> framebufferProgress;
    NSelectorList<ZVRemoteConnection*> framebufferValidated;
    NSelectorList<ZVRemoteConnection*, int64_t, int64_t> desktopResized;
    NSelectorList<ZVRemoteConnection*, int64_t, int64_t> cursorMoved;
    NSelectorList<ZVRemoteConnection*, NBitmap*, int64_t, int64_t, double> cursorShapeChanged;
    NSelectorList<ZVRemoteConnection*, uint32_t> cursorStateChanged;
    NSelectorList<ZVRemoteConnection*> settingsChanged;
    NSelectorList<ZVRemoteConnection*> bellReceived;
    NSelectorList<ZVRemoteConnection*, NString*, NString*> reconnecting;
    NSelectorList<ZVRemoteConnection*> reconnectFinished;
    NSelectorList<ZVRemoteConnection*> fileClientReady;

protected:
    ZVRemoteConnection();
    ~ZVRemoteConnection() override;

    // For the implementations: input time, pause state and remote cursor.
    // The uptime in microseconds that it stored.
    uint64_t recordActivity();
    void setPaused(bool paused);
    void setCursorPosition(int64_t x, int64_t y);
    void setCursorImage(NBitmap* image, int64_t hotSpotX, int64_t hotSpotY, double scale);
    // The settings copy itself (not a copy), for the implementations; null before init.
    NSmartPtr<RFBServerSettings> settingsObject() const;

    mutable NRecursiveMutex m_lock;

private:
    NSmartPtr<NMutableDictionary> m_serverListOptions;
    NSmartPtr<NObject> m_auxiliary;
    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<ZVCommonCredential> m_commonCredential;
    NSmartPtr<SSHServerSettings> m_sshTunnelSettings;
    NSmartPtr<RDGServerSettings> m_rdGatewaySettings;
    NSmartPtr<NMutableArray> m_wantedModifiers;
    NSmartPtr<NMutableArray> m_remoteModifiers;
    NSmartPtr<ZVKeymap> m_keymap;
    uint32_t m_options = 0;
    NIntPoint m_cursorPosition { -1, -1 };
    NSmartPtr<NBitmap> m_cursorImage;
    NIntPoint m_cursorHotSpot { 0, 0 };
    double m_cursorScale = 1.0;
    uint32_t m_framebufferFormat32;
    uint32_t m_framebufferFormat16;
    NSmartPtr<NDictionary> m_modifierMapping;
    uint8_t m_capsLockState = 0;
    NSmartPtr<NObject> m_thread;
    NSmartPtr<MZVRemoteConnector> m_connector;
    NSmartPtr<MZVPRenderer> m_renderer;
    NSmartPtr<NObject> m_connInfoReporter;
    uint64_t m_lastActivity;
    int64_t m_idleLimit = -1;
    bool m_paused = false;
};
