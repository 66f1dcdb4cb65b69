// The INPUT channel's client: turns every pointer, wheel, key, text, shortcut, display and pen-tablet
// call into one message sent at once, and reads the server's capabilities, which decide what may be
// sent, and its errors. It keeps no queue: input before the capabilities is refused.
#pragma once

#include <cstdint>

#include "CvShared/platform/NTabletEvents.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPInputMessages.h"
#include "zvp/session/ZVPChannelClients.h"

class ZVPInputClientImpl : public ZVPInputClient {
    N_CLASS_NAME(ZVPInputClientImpl)
public:
    N_QUERY_INTERFACE(ZVPInputClient)
    // The stream priority of the channel: input overtakes bulk channels.
    static constexpr int64_t kChannelPriority = 9;

    ZVPInputClientImpl();

    // The session's seam.
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override;
    void stop() override;
    int32_t sendPointer(
        uint32_t buttons, uint32_t flags, int64_t time, double x, double y, double dx, double dy) override;
    int32_t sendKey(uint32_t keysym, bool down, int64_t time) override;
    int32_t setMainDisplayId(uint32_t displayId) override;
    bool isControlAllowed() override;

    // Every send answers 0 once started, -120 before the capabilities and after stop. Times are seconds
    // since 2001-01-01 UTC.
    int32_t sendMouse(uint32_t buttons, uint8_t flag, double time, double x, double y, double dx, double dy);
    int32_t sendWheel(uint8_t flags, double time, double x, double y, float dx, float dy) override;
    int32_t sendKeyboard(int32_t keysym, bool down, double time);
    int32_t sendSetDisplay(uint32_t display);
    int32_t sendUnicode(NString* text, double time) override;
    int32_t sendShortcut(NString* name) override;
    // Also -120 while the server does not accept the record's type.
    int32_t sendTabletPoint(const NTabletPointEvent& event) override;
    int32_t sendTabletProximity(const NTabletProximityEvent& event) override;

    // The server's shortcut names once started, else null.
    NSmartPtr<NArray> serverShortcuts() override;
    bool supportsTabletPoint() override;
    bool hasServerCapability14() override;
    bool serverCapsFlag();
    // The capabilities as last received (kept after stop).
    bool serverFlag1();
    bool serverFlag4();
    std::vector<int64_t> serverTypes();
    bool isStarted();

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

private:
    int32_t sendIfStarted(MDataCoding* message);
    void forwardFailure(ZVPClientModule* module, int32_t code, NString* text);

    ZVPChannelSender m_sender;
    NSmartPtr<ZVPInputMessageServerCaps> m_serverCaps;
    bool m_started = false;
};
