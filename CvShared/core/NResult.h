// Result codes: 0 is success, negative values are errors in families, each with one fixed text.
#pragma once

#include <cstdint>

enum NResultCode : int32_t {
    kNResultOK = 0,
    kNResultFail = -1,
    kNResultTimeout = -2,
    kNResultCancelled = -3,
    kNResultOverflow = -4,
    kNResultInvalidArguments = -5,
    kNResultIncomplete = -6,
    kNResultNotImplemented = -7,
    kNResultNoPermission = -8,
    kNResultNotFound = -9,
    kNResultInsufficientData = -10,
    kNResultSocketAddressInUse = -100,
    kNResultSocketInProgress = -101,
    kNResultSocketEmpty = -102,
    kNResultEOF = -103,
    kNResultSocketConnectionRefused = -104,
    kNResultSocketHostUnreachable = -105,
    kNResultSocketResetByPeer = -106,
    kNResultSocketHostDown = -107,
    kNResultBufferFull = -110,
    kNResultNotReady = -120,
    kNResultZLibError = -130,
    kNResultZLibBufError = -131,
    kNResultFileIOError = -500,
    kNResultFileAccessDenied = -501,
    kNResultFileBusy = -502,
    kNResultFileExists = -503,
    kNResultFileReadOnlyFS = -504,
    kNResultFileInsufficientPermissions = -505,
    kNResultFileNoSuchFile = -506,
    kNResultServiceExists = -550,
    kNResultServiceMarkedForDelete = -551,
    kNResultServiceDoesNotExist = -552,
    kNResultServiceAlreadyRunning = -553,
    kNResultHTTPNoInternetConnection = -605,
    kNResultFBUnsupportedColorDepth = -1000,
    kNResultFBInvalidMessageFormat = -1001,
    kNResultFBDecoderInternalError = -1002,
    kNResultRFBAddressResolveError = -1500,
    kNResultRFBConnectionTimeout = -1501,
    kNResultRFBConnectionError = -1502,
    kNResultRFBVersionStringInvalid = -2000,
    kNResultRFBVersionUnsupported = -2001,
    kNResultRFBManagementAppOpen = -2002,
    kNResultRFBExtendedSecurityError = -2003,
    kNResultRFBAuthFailed = -2050,
    kNResultSSHFailed = -2105,
    kNResultSSHNegotiationFailed = -2106,
    kNResultSSHPublicKeyUnverified = -2107,
    kNResultSSHAuthenticationFailed = -2108,
    kNResultSSHPasswordExpired = -2109,
    kNResultSSHAuthenticationUnsupported = -2110,
    kNResultSSHFileNotFound = -2111,
    kNResultSSHChannelFailure = -2112,
    kNResultSSHRequestDenied = -2113,
    kNResultSSHKeyExchangeFailed = -2114,
    kNResultSSHPrivateKeyNotSet = -2115,
    kNResultSSHHostKeyChanged = -2116,
    kNResultSSHHostKeyNotAccepted = -2117,
    kNResultTLSFailure = -12000,
    kNResultTLSChainInvalid = -12001,
    kNResultTLSCommonNameMismatch = -12002,
    kNResultTLSSelfSigned = -12003,
    kNResultTLSAltNameMismatch = -12004,
    kNResultGSWrongMachineUID = -10001,
    kNResultGSTargetOffline = -10002,
    kNResultGSNoTunnelsFromServer = -10003,
    kNResultGSWrongAccessCode = -10008,
    kNResultGSNoTunnelsCanBeConnected = -10055,
};

// The outcome of an operation that can fail; callers must look at it.
struct [[nodiscard]] NResult {
    int32_t m_code = kNResultOK;

    constexpr NResult() = default;
    constexpr NResult(int32_t code)
        : m_code(code)
    {
    }
    constexpr bool ok() const { return m_code == kNResultOK; }
    constexpr bool failed() const { return m_code < 0; }
    constexpr operator int32_t() const { return m_code; }
};

// The fixed English text of a code; "Unknown" for codes the table does not list.
const char* NResultText(int32_t code);
