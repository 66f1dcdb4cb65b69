// The one plain record of connection settings that every layer of the RDP client reads: created with the
// defaults below, overwritten by the session owner before connecting, filled further while connecting.
#pragma once

#include <cstddef>
#include <cstdint>

struct rdpCertificate;
class MRDPCertificateOwner;

struct rdpChannelDef {
    char name[8];
    uint32_t options;
    uint16_t channelId;
    uint8_t joined;
    uint8_t reserved[17];
};
static_assert(sizeof(rdpChannelDef) == 32);

struct rdpMonitorDef {
    int32_t x, y, width, height;
    uint32_t isPrimary;
    uint32_t physicalWidth, physicalHeight, orientation, desktopScaleFactor, deviceScaleFactor, attributes;
};
static_assert(sizeof(rdpMonitorDef) == 44);

struct rdpAutoReconnectCookie {
    uint8_t bytes[28];
};
struct rdpTimeZoneInfo {
    uint8_t bytes[108];
};
struct rdpBitmapCacheCellInfo {
    uint32_t numEntries;
    uint8_t persistent;
};
struct rdpGlyphCacheDefinition {
    uint16_t cacheEntries;
    uint16_t cacheMaximumCellSize;
};

// The largest desktop side the session draws (the software GDI's limit, and the most the client asks for): a server
// that announces a larger desktop, or one with no width or height, is refused.
inline constexpr uint32_t kRdpMaxDesktopSide = 8192;

// Security protocols of the negotiation (requestedProtocols / selectedProtocol).
inline constexpr uint32_t PROTOCOL_RDP = 0x00000000;
inline constexpr uint32_t PROTOCOL_SSL = 0x00000001;
inline constexpr uint32_t PROTOCOL_HYBRID = 0x00000002;
inline constexpr uint32_t PROTOCOL_RDSTLS = 0x00000004;
inline constexpr uint32_t PROTOCOL_HYBRID_EX = 0x00000008;

struct rdpSettings {
    void* instance;
    // Who decides on certificates the system does not trust (the instance's owner); may be absent.
    MRDPCertificateOwner* certificateOwner;
    uint8_t serverMode;
    uint32_t serverPort;
    uint32_t rdpVersion;
    uint32_t desktopWidth, desktopHeight;
    uint32_t colorDepth;
    uint32_t clientBuild;
    char clientHostName[32];
    uint32_t channelCount, channelDefArraySize;
    rdpChannelDef* channelDefArray;
    uint32_t monitorCount, monitorDefArraySize;
    rdpMonitorDef* monitorDefArray;
    char* clientDir;
    uint8_t autoReconnectionEnabled;
    rdpAutoReconnectCookie* clientAutoReconnectCookie;
    rdpAutoReconnectCookie* serverAutoReconnectCookie;
    rdpTimeZoneInfo* clientTimeZone;
    uint32_t performanceFlags;
    uint8_t negotiateSecurityLayer;
    uint8_t rdpSecurity, tlsSecurity, nlaSecurity, extSecurity;
    uint8_t nlaPermitted;
    uint8_t restrictedAdminModeRequired;
    uint8_t protocolsFlag;
    uint32_t negotiationProtocols;
    char* computerName;
    uint8_t gatewayHttpTransport, gatewayRpcTransport;
    uint32_t numIconCaches, numIconCacheEntries;
    uint8_t receivedCapabilities[32];
    uint8_t refreshRect, suppressOutput, fastPathOutput, saltedChecksum;
    uint8_t desktopResize;
    uint8_t orderSupport[32];
    uint8_t bitmapCacheV3, altSecFrameMarker;
    uint8_t persistentBitmapCache;
    uint32_t bitmapCacheV2NumCells;
    rdpBitmapCacheCellInfo bitmapCacheV2CellInfo[5];
    uint8_t colorPointer;
    uint32_t pointerCacheSize;
    uint32_t keyboardLayout, keyboardType, keyboardSubType, keyboardFunctionKeys;
    uint8_t fastPathInput;
    uint32_t glyphSupportLevel;
    rdpGlyphCacheDefinition glyphCache[10];
    rdpGlyphCacheDefinition fragCache;
    uint32_t offscreenSupportLevel, offscreenCacheSize, offscreenCacheEntries;
    uint32_t virtualChannelChunkSize;
    uint8_t soundBeeps;
    uint32_t multifragMaxRequestSize;
    uint8_t largePointer;
    uint32_t frameAcknowledge;
    uint32_t drawNineGridCacheSize, drawNineGridCacheEntries;
    uint8_t drawGdiPlus;
    uint32_t staticChannelArraySize;
    void** staticChannelArray;

    // Written by the owner before connecting, or filled while connecting.
    char* serverHostname;
    char* username;
    char* password;
    char* domain;
    uint32_t connectionType;
    uint8_t networkAutoDetect, supportGraphicsPipeline;
    uint32_t desktopScaleFactor, deviceScaleFactor;
    uint8_t consoleSession, useMultimon;
    char* alternateShell;
    char* shellWorkingDirectory;
    uint8_t autoLogonEnabled, compressionEnabled;
    uint8_t remoteConsoleAudio, audioPlayback, audioCapture;
    uint8_t disableWallpaper, disableFullWindowDrag, disableMenuAnimations, disableThemes, allowFontSmoothing,
        allowDesktopComposition;
    uint8_t ignoreCertificate;
    uint8_t softwareGdi;
    char* gatewayHostname;
    uint32_t gatewayPort;
    char* gatewayUsername;
    char* gatewayPassword;
    char* gatewayDomain;
    uint8_t gatewayEnabled, gatewayBypassLocal;
    uint32_t osMajorType, osMinorType;
    uint8_t remoteFxCodec;
    uint32_t remoteFxCodecMode;
    uint8_t remoteFxCaptureFlag, nsCodec;
    uint8_t authenticationOnly;
    uint8_t recordSurfaceCommands, replaySurfaceCommands;
    char* recordFile;
    char* replayFile;
    uint8_t bitmapCacheEnabled, unicodeInput, hasHorizontalWheel;
    uint8_t encryption;
    uint32_t encryptionMethods;
    uint8_t remoteApplicationMode, hiDefRemoteApp;
    uint32_t selectedProtocol;
    uint32_t clientRandomLength;
    uint8_t* clientRandom;
    uint32_t redirectionCookieLength;
    uint8_t* redirectionCookie;
    uint32_t routingTokenLength;
    uint8_t* routingToken;
    // Preconnection PDU (session selection): sent before the connection request when sendPreconnectionPdu is set.
    uint8_t sendPreconnectionPdu;
    uint32_t preconnectionId;
    char* preconnectionBlob;
    uint32_t redirectedSessionId;
    rdpCertificate* serverCertificate;
};

rdpSettings* freerdp_settings_new(void* instance);
void freerdp_settings_free(rdpSettings* settings);
// Replaces an owned string of the record with a copy of value (null clears it); false when memory is short.
bool freerdp_settings_set_string(char** field, const char* value);
