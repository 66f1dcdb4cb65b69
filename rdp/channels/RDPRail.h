// The remote-application channel "rail": the order records the session and the channel exchange as class-3
// events, the order reader and writer, and the static channel plug-in with its handshake.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CvShared/threads/NThread.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/channel_event.h"

// Order types on the wire.
inline constexpr uint16_t RDP_RAIL_ORDER_EXEC = 0x0001;
inline constexpr uint16_t RDP_RAIL_ORDER_ACTIVATE = 0x0002;
inline constexpr uint16_t RDP_RAIL_ORDER_SYSPARAM = 0x0003;
inline constexpr uint16_t RDP_RAIL_ORDER_SYSCOMMAND = 0x0004;
inline constexpr uint16_t RDP_RAIL_ORDER_HANDSHAKE = 0x0005;
inline constexpr uint16_t RDP_RAIL_ORDER_NOTIFY_EVENT = 0x0006;
inline constexpr uint16_t RDP_RAIL_ORDER_WINDOWMOVE = 0x0008;
inline constexpr uint16_t RDP_RAIL_ORDER_LOCALMOVESIZE = 0x0009;
inline constexpr uint16_t RDP_RAIL_ORDER_MINMAXINFO = 0x000A;
inline constexpr uint16_t RDP_RAIL_ORDER_CLIENTSTATUS = 0x000B;
inline constexpr uint16_t RDP_RAIL_ORDER_SYSMENU = 0x000C;
inline constexpr uint16_t RDP_RAIL_ORDER_LANGBARINFO = 0x000D;
inline constexpr uint16_t RDP_RAIL_ORDER_GET_APPID_REQ = 0x000E;
inline constexpr uint16_t RDP_RAIL_ORDER_GET_APPID_RESP = 0x000F;
inline constexpr uint16_t RDP_RAIL_ORDER_HANDSHAKE_EX = 0x0013;
inline constexpr uint16_t RDP_RAIL_ORDER_EXEC_RESULT = 0x0080;

// Event types of class 3: from the channel to the application 1-7, from the application to the channel 8-16.
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS = 1;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS = 2;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_SYSPARAM = 3;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_MINMAXINFO = 4;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE = 5;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_APPID_RESP = 6;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CHANNEL_LANGBARINFO = 7;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS = 8;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_EXEC_REMOTE_APP = 9;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE = 10;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_SYSMENU = 11;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND = 12;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT = 13;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE = 14;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_APPID_REQ = 15;
inline constexpr uint16_t RDP_EVENT_TYPE_RAIL_CLIENT_LANGBARINFO = 16;

// System parameters (MS-RDPERP numbers) and the mask bits of the ones the client sends.
inline constexpr uint32_t SPI_SETHIGHCONTRAST = 0x0043;
inline constexpr uint32_t RAIL_SPI_DISPLAYCHANGE = 0xF001;
inline constexpr uint32_t RAIL_SPI_TASKBARPOS = 0xF000;
inline constexpr uint32_t SPI_SETDRAGFULLWINDOWS = 0x0025;
inline constexpr uint32_t SPI_SETKEYBOARDPREF = 0x0045;
inline constexpr uint32_t SPI_SETKEYBOARDCUES = 0x100B;
inline constexpr uint32_t SPI_SETMOUSEBUTTONSWAP = 0x0021;
inline constexpr uint32_t SPI_SETWORKAREA = 0x002F;
inline constexpr uint32_t SPI_SETSCREENSAVEACTIVE = 0x0011;
inline constexpr uint32_t SPI_SETSCREENSAVESECURE = 0x0077;
inline constexpr uint32_t SPI_MASK_SET_HIGH_CONTRAST = 0x80;
inline constexpr uint32_t SPI_MASK_SET_DISPLAY_CHANGE = 0x40;
inline constexpr uint32_t SPI_MASK_SET_WORK_AREA = 0x10;
inline constexpr uint32_t SPI_MASK_SET_DRAG_FULL_WINDOWS = 0x08;
inline constexpr uint32_t SPI_MASK_SET_KEYBOARD_PREF = 0x04;
inline constexpr uint32_t SPI_MASK_SET_MOUSE_BUTTON_SWAP = 0x02;
inline constexpr uint32_t SPI_MASK_SET_KEYBOARD_CUES = 0x01;

struct RAIL_HIGH_CONTRAST {
    uint32_t flags;
    uint32_t colorSchemeLength;
    RAIL_UNICODE_STRING colorScheme;
};

// Events 1, 3 and 8.
struct RAIL_SYSPARAM_ORDER {
    uint32_t param;
    uint32_t params; // mask of the parameters to send
    uint8_t keyboardCues, mouseButtonSwap, keyboardPref, dragFullWindows;
    RECTANGLE_16 workArea, taskbarPos, displayChange;
    RAIL_HIGH_CONTRAST highContrast;
    uint8_t screenSaverActive, screenSaverSecure;
};
static_assert(sizeof(RAIL_SYSPARAM_ORDER) == 72 && offsetof(RAIL_SYSPARAM_ORDER, highContrast.colorScheme) == 48);

struct RAIL_EXEC_RESULT_ORDER {
    uint16_t flags, execResult;
    uint32_t rawResult;
    RAIL_UNICODE_STRING exeOrFile;
};
static_assert(sizeof(RAIL_EXEC_RESULT_ORDER) == 24 && offsetof(RAIL_EXEC_RESULT_ORDER, exeOrFile) == 8);

struct RAIL_MINMAXINFO_ORDER {
    uint32_t windowId;
    uint16_t maxWidth, maxHeight, maxPosX, maxPosY, minTrackWidth, minTrackHeight, maxTrackWidth, maxTrackHeight;
};
static_assert(sizeof(RAIL_MINMAXINFO_ORDER) == 20);

struct RAIL_LOCALMOVESIZE_ORDER {
    uint32_t windowId;
    bool isMoveSizeStart;
    uint16_t moveSizeType, posX, posY;
};
static_assert(sizeof(RAIL_LOCALMOVESIZE_ORDER) == 12);

struct RAIL_GET_APPID_RESP_ORDER {
    uint32_t windowId;
    RAIL_UNICODE_STRING applicationId; // points at the inline buffer
    uint8_t applicationIdBuffer[512];
};
static_assert(sizeof(RAIL_GET_APPID_RESP_ORDER) == 536);

struct RAIL_LANGBAR_INFO_ORDER {
    uint32_t languageBarStatus;
};
struct RAIL_ACTIVATE_ORDER {
    uint32_t windowId;
    bool enabled;
};
static_assert(sizeof(RAIL_ACTIVATE_ORDER) == 8);
struct RAIL_SYSMENU_ORDER {
    uint32_t windowId;
    int16_t left, top;
};
struct RAIL_SYSCOMMAND_ORDER {
    uint32_t windowId;
    uint16_t command;
};
struct RAIL_NOTIFY_EVENT_ORDER {
    uint32_t windowId, notifyIconId, message;
};
struct RAIL_WINDOW_MOVE_ORDER {
    uint32_t windowId;
    int16_t left, top, right, bottom;
};
struct RAIL_GET_APPID_REQ_ORDER {
    uint32_t windowId;
};

// The texts of the remote program the client starts (UTF-8).
struct RailSettings {
    std::string program, workingDir, arguments;
};

class railPlugin;

// The name of an order type in the log lines.
const char* rail_order_name(uint16_t orderType);

class rdpRailOrder {
public:
    rdpRailOrder(railPlugin* plugin, RailSettings settings);
    ~rdpRailOrder();

    // One order from the server (the stream at its start).
    void receivePdu(wStream* s);
    void sendHandshake();
    void sendClientStatus(uint32_t flags);
    void sendExec();
    void sendSysParams(const RAIL_SYSPARAM_ORDER& sysparam);
    void sendActivate(const RAIL_ACTIVATE_ORDER& order);
    void sendSysMenu(const RAIL_SYSMENU_ORDER& order);
    void sendSysCommand(const RAIL_SYSCOMMAND_ORDER& order);
    void sendNotifyEvent(const RAIL_NOTIFY_EVENT_ORDER& order);
    void sendWindowMove(const RAIL_WINDOW_MOVE_ORDER& order);
    void sendGetAppIdRequest(const RAIL_GET_APPID_REQ_ORDER& order);
    void sendLangBarInfo(const RAIL_LANGBAR_INFO_ORDER& order);
    // The handshake answer and the client's defaults for the application (event 1).
    void processHandshake(uint32_t buildNumber);

    RAIL_SYSPARAM_ORDER sysparam {}; // the client's, as last sent or prepared
    uint16_t execFlags = 0;

private:
    void sendPdu(uint16_t orderType, wStream* body);
    void sendOneSysParam(uint32_t param, const RAIL_SYSPARAM_ORDER& sysparam);

    railPlugin* m_plugin;
    RailSettings m_settings;
};

class railPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(railPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)

    explicit railPlugin(RailSettings settings);

    void onConnected() override;
    void onReceive(NSmartPtr<wStream> stream) override;
    void onEvent(RDP_EVENT* event) override;
    void onTerminated() override;
    bool usesWorkerThread() const override { return false; }
    const char* channelName() const override { return "rail"; }
    uint32_t channelOptions() const override { return 0xC0A00000; }

    // A copy of a new system-parameter record, and its parameters sent.
    void updateSysParams(const RAIL_SYSPARAM_ORDER& sysparam);
    // A copy of the record goes to the application as a class-3 event of that type.
    void notifyApplication(uint16_t eventType, const void* record);
    // One order to the server.
    void sendPdu(NSmartPtr<wStream> stream);

    // Milliseconds for the handshake wait; tests replace it and call checkHandshakeTimeout themselves instead of
    // the waiting thread.
    void setClock(std::function<uint64_t()> clock, bool withThread);
    // A server that stayed silent for 2 s after the channel opened gets the client's handshake unasked.
    void checkHandshakeTimeout();
    // True for the first handshake of either side; the server's is answered only then.
    bool takeServerHandshake();
    bool handshakeEx() const { return m_handshakeEx; }
    void setHandshakeEx() { m_handshakeEx = true; }

protected:
    ~railPlugin() override;

private:
    void waitForHandshake();
    void stopWaiting();

    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
    RailSettings m_settings;
    std::unique_ptr<rdpRailOrder> m_order;
    bool m_handshakeEx = false;
    bool m_handshakeSeen = false; // from the server, or sent by the client after the wait
    bool m_stopWaiting = false;
    uint64_t m_connectedAt = 0;
    std::function<uint64_t()> m_clock;
    bool m_withThread = true;
    NSmartPtr<NThread> m_waiter;
};
