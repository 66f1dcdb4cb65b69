// Multi-touch input over the dynamic channel "Microsoft::Windows::RDS::Input": callers report touches through
// the client context, and a thread "RDPEIPlugin" gathers the changed contacts into touch frames and writes them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "CvShared/threads/NThread.h"
#include "rdp/channels/ZVWTS.h"

class wStream;
class RDPEIPlugin;

inline constexpr const char* kRdpeiChannelName = "Microsoft::Windows::RDS::Input";
inline constexpr uint16_t EVENTID_SC_READY = 1;
inline constexpr uint16_t EVENTID_CS_READY = 2;
inline constexpr uint16_t EVENTID_TOUCH = 3;
inline constexpr uint16_t EVENTID_SUSPEND_TOUCH = 4;
inline constexpr uint16_t EVENTID_RESUME_TOUCH = 5;
inline constexpr uint32_t CONTACT_FLAG_DOWN = 0x01;
inline constexpr uint32_t CONTACT_FLAG_UPDATE = 0x02;
inline constexpr uint32_t CONTACT_FLAG_UP = 0x04;
inline constexpr uint32_t CONTACT_FLAG_INRANGE = 0x08;
inline constexpr uint32_t CONTACT_FLAG_INCONTACT = 0x10;
inline constexpr uint32_t CONTACT_FLAG_CANCELED = 0x20;
inline constexpr uint32_t CONTACT_DATA_CONTACTRECT_PRESENT = 0x0001;
inline constexpr uint32_t CONTACT_DATA_ORIENTATION_PRESENT = 0x0002;
inline constexpr uint32_t CONTACT_DATA_PRESSURE_PRESENT = 0x0004;

// The variable-length integers of the touch PDUs; false (nothing written) for a value outside the forms written.
bool rdpei_write_2byte_unsigned(wStream* s, uint32_t value);
bool rdpei_write_2byte_signed(wStream* s, int32_t value);
bool rdpei_write_4byte_unsigned(wStream* s, uint32_t value);
bool rdpei_write_4byte_signed(wStream* s, int32_t value);
bool rdpei_write_8byte_unsigned(wStream* s, uint64_t value);

class MZVRDPExtendedInput : public virtual MObject {
    N_CLASS_NAME(MZVRDPExtendedInput)
public:
    // Each returns the contact id, or -1 (no free contact, or no active contact of that external id).
    virtual int32_t TouchBegin(uint32_t externalId, int32_t x, int32_t y) = 0;
    virtual int32_t TouchUpdate(uint32_t externalId, int32_t x, int32_t y) = 0;
    virtual int32_t TouchEnd(uint32_t externalId, int32_t x, int32_t y) = 0;
};

class RDPEIClientContext : public NObject, public MZVRDPExtendedInput {
    N_CLASS_NAME(RDPEIClientContext)
public:
    N_QUERY_INTERFACE(NObject, MZVRDPExtendedInput)

    explicit RDPEIClientContext(RDPEIPlugin* plugin)
        : m_plugin(plugin)
    {
    }
    int32_t TouchBegin(uint32_t externalId, int32_t x, int32_t y) override;
    int32_t TouchUpdate(uint32_t externalId, int32_t x, int32_t y) override;
    int32_t TouchEnd(uint32_t externalId, int32_t x, int32_t y) override;

private:
    ~RDPEIClientContext() override = default;
    RDPEIPlugin* m_plugin; // the plug-in owns the context
};

class RDPEIPlugin : public NObject, public ZVWTSPlugin {
    N_CLASS_NAME(RDPEIPlugin)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSPlugin)

    struct Contact {
        uint32_t contactId = 0;
        uint32_t fieldsPresent = 0;
        int32_t x = 0, y = 0;
        uint32_t contactFlags = 0;
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        uint32_t orientation = 0;
        uint32_t pressure = 0;
    };

    RDPEIPlugin();

    NSmartPtr<NString> GetName() override;
    uint32_t Initialize(ZVWTSVirtualChannelManager* manager) override;
    uint32_t Terminated() override;

    MZVRDPExtendedInput* context() const { return m_context.get(); }
    int32_t touchBegin(uint32_t externalId, int32_t x, int32_t y);
    int32_t touchUpdate(uint32_t externalId, int32_t x, int32_t y);
    int32_t touchEnd(uint32_t externalId, int32_t x, int32_t y);

    // Handlers run after CS_READY went out (on the session thread).
    void addReadyHandler(std::function<void()> handler);
    // Wall-clock milliseconds; tests put their own clock in place before the first touch.
    void setClock(std::function<uint64_t()> clock);
    // Until every change has gone out in a frame (true), or the time ran out.
    bool waitFramesSent(double seconds);

    // One PDU from the server: SC_READY is answered; the result is always 0.
    uint32_t receive(const uint8_t* data, uint32_t size);
    void channelOpened(ZVWTSVirtualChannel* channel);
    void channelClosed(ZVWTSVirtualChannel* channel);

    static constexpr uint16_t kMaxTouchContacts = 10;

protected:
    ~RDPEIPlugin() override;

private:
    struct Entry {
        int32_t x = 0, y = 0;
        bool dirty = false;
        bool active = false;
        uint32_t contactId = 0;
        uint32_t externalId = 0;
        Contact data;
    };
    void setContact(Entry& entry, int32_t x, int32_t y, uint32_t flags);
    Entry* activeEntry(uint32_t externalId);
    void threadMain();
    void buildFrame();
    void sendFrame();
    uint32_t sendReady();
    uint32_t write(const wStream* s);

    std::recursive_mutex m_mutex;
    std::condition_variable_any m_condition;
    std::condition_variable_any m_sentCondition;
    NSmartPtr<ZVWTSListenerCallback> m_listener;
    NSmartPtr<RDPEIClientContext> m_context;
    std::vector<Entry> m_contacts;
    std::vector<Contact> m_frame;
    uint32_t m_frameCount = 0;
    uint64_t m_currentFrameTime = 0, m_previousFrameTime = 0, m_frameOffset = 0;
    bool m_framesSent = false; // the first frame's offset is 0 whatever the clock says
    NSmartPtr<NThread> m_thread;
    bool m_running = false;
    bool m_stop = false;
    bool m_building = false;
    std::vector<std::function<void()>> m_ready;
    std::function<uint64_t()> m_clock;
    NSmartPtr<ZVWTSVirtualChannel> m_channel; // the open input channel, if any
};
