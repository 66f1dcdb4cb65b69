// Option bits of a connection, set by the application's session controller; the connection and
// its connector read them.
#pragma once

#include <cstdint>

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
