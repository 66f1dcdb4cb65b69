// The device-redirection channel ("rdpdr", MS-RDPEFS with the printer PDUs of MS-RDPEPC) for the client: the
// announce and name exchange, capabilities, the device list, and the dispatch of the server's I/O requests to the
// devices (the redirected disk and printers), which answer them from threads of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"
#include "rdp/channels/RDPClipboardChannel.h"
#include "rdp/portability/wStream.h"

class RDPSVCPlugin;
class RDPDeviceManager;
class RDPIRP;

// Components and packet ids.
inline constexpr uint16_t RDPDR_CTYP_CORE = 0x4472;
inline constexpr uint16_t RDPDR_CTYP_PRN = 0x5052;
inline constexpr uint16_t PAKID_CORE_SERVER_ANNOUNCE = 0x496E;
inline constexpr uint16_t PAKID_CORE_CLIENTID_CONFIRM = 0x4343;
inline constexpr uint16_t PAKID_CORE_CLIENT_NAME = 0x434E;
inline constexpr uint16_t PAKID_CORE_SERVER_CAPABILITY = 0x5350;
inline constexpr uint16_t PAKID_CORE_CLIENT_CAPABILITY = 0x4350;
inline constexpr uint16_t PAKID_CORE_DEVICELIST_ANNOUNCE = 0x4441;
inline constexpr uint16_t PAKID_CORE_DEVICE_REPLY = 0x6472;
inline constexpr uint16_t PAKID_CORE_DEVICE_IOREQUEST = 0x4952;
inline constexpr uint16_t PAKID_CORE_DEVICE_IOCOMPLETION = 0x4943;
inline constexpr uint16_t PAKID_CORE_USER_LOGGEDON = 0x554C;
inline constexpr uint16_t PAKID_PRN_CACHE_DATA = 0x5043;
inline constexpr uint16_t PAKID_PRN_USING_XPS = 0x5543;

// Device types.
inline constexpr uint32_t RDPDR_DTYP_PRINT = 4;
inline constexpr uint32_t RDPDR_DTYP_FILESYSTEM = 8;
inline constexpr uint32_t RDPDR_DTYP_SMARTCARD = 0x20;

// Major functions of I/O requests.
inline constexpr uint32_t IRP_MJ_CREATE = 0;
inline constexpr uint32_t IRP_MJ_CLOSE = 2;
inline constexpr uint32_t IRP_MJ_READ = 3;
inline constexpr uint32_t IRP_MJ_WRITE = 4;
inline constexpr uint32_t IRP_MJ_QUERY_INFORMATION = 5;
inline constexpr uint32_t IRP_MJ_SET_INFORMATION = 6;
inline constexpr uint32_t IRP_MJ_QUERY_VOLUME_INFORMATION = 10;
inline constexpr uint32_t IRP_MJ_DIRECTORY_CONTROL = 12;
inline constexpr uint32_t IRP_MJ_DEVICE_CONTROL = 14;
inline constexpr uint32_t IRP_MN_QUERY_DIRECTORY = 1;
inline constexpr uint32_t IRP_MN_NOTIFY_CHANGE_DIRECTORY = 2;

// The NTSTATUS values the devices answer with.
inline constexpr uint32_t STATUS_SUCCESS = 0;
inline constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr uint32_t STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr uint32_t STATUS_NO_MORE_FILES = 0x80000006;
inline constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
inline constexpr uint32_t STATUS_DEVICE_BUSY = 0x80000011;
inline constexpr uint32_t STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr uint32_t STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
inline constexpr uint32_t STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101;
inline constexpr uint32_t STATUS_PRINT_QUEUE_FULL = 0xC00000C6;

// The abstract redirected device. Its requests are queued for a thread of its own (startThread), which runs them
// one at a time in arrival order through processIRP.
class RDPDevice : public NObject {
    N_CLASS_NAME(RDPDevice)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void start() = 0;
    virtual void stop();
    // Queues the request for the device's thread.
    virtual void irpRequest(NSmartPtr<RDPIRP> irp);

    uint32_t id = 0;
    uint32_t type = 0;
    NSmartPtr<NString> name;
    NSmartPtr<wStream> announceData; // the DeviceData of the device list announce; null until start
    RDPDeviceManager* manager = nullptr; // not retained: the manager owns its devices

protected:
    RDPDevice() = default;
    ~RDPDevice() override;

    // Runs one request on the device's thread; it completes or discards it.
    virtual void processIRP(RDPIRP* irp) = 0;
    void startThread(const char* threadName);

private:
    void threadMain();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<NSmartPtr<RDPIRP>> m_irpQueue;
    NSmartPtr<NThread> m_thread;
    bool m_cancelled = false;
};

class RDPDeviceManager : public NObject {
    N_CLASS_NAME(RDPDeviceManager)
public:
    N_QUERY_INTERFACE(NObject)

    explicit RDPDeviceManager(RDPSVCPlugin* plugin)
        : plugin(plugin)
    {
    }

    void addDevice(RDPDevice* device);
    NSmartPtr<RDPDevice> findDevice(uint32_t id) const;
    NSmartPtr<NArray> devices() const;
    void startAll();
    void stopAll();
    // The one source of device ids, file ids and print job ids.
    uint32_t takeId() { return nextId.fetch_add(1); }

    // Requests made and not yet answered or dropped; waits until none is left (true) or the time ran out.
    bool waitRequestsDone(double seconds);
    void requestBegan();
    void requestEnded();

    RDPSVCPlugin* plugin; // not retained
    std::atomic<uint32_t> nextId { 1 };

protected:
    ~RDPDeviceManager() override = default;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_outstanding = 0;
    NSmartPtr<NMutableArray> m_devices = NMutableArray::array();
};

// One I/O request of the server and the completion built for it.
class RDPIRP : public NObject {
    N_CLASS_NAME(RDPIRP)
public:
    N_QUERY_INTERFACE(NObject)

    // The request for the device named at the stream's pointer, or null when there is no such device or the header
    // is short.
    static NSmartPtr<RDPIRP> create(RDPDeviceManager* manager, NSmartPtr<wStream> stream);

    // Writes the status into the completion and sends it.
    void complete();
    // The request is never answered.
    void discard() { }

    NSmartPtr<RDPDeviceManager> manager;
    NSmartPtr<wStream> requestStream;
    NSmartPtr<wStream> completionStream;
    NSmartPtr<RDPDevice> device;
    uint32_t fileId = 0;
    uint32_t completionId = 0;
    uint32_t majorFunction = 0;
    uint32_t minorFunction = 0;
    uint32_t ioStatus = STATUS_SUCCESS;

    RDPIRP() = default;

protected:
    ~RDPIRP() override;

private:
    bool m_counted = false;
};

class RDPDRChannel : public RDPChannel {
    N_CLASS_NAME(RDPDRChannel)
public:
    N_QUERY_INTERFACE(RDPChannel)

    RDPDRChannel(RDPSVCPlugin* plugin, const NString* clientName);

    void start() override;
    void processPDU(NSmartPtr<wStream> stream) override;

    RDPDeviceManager* deviceManager() const { return m_devices.get(); }
    uint16_t versionMajor() const { return m_versionMajor; }
    uint16_t versionMinor() const { return m_versionMinor; }
    uint16_t clientId() const { return m_clientId; }

protected:
    ~RDPDRChannel() override;

    // Sends through the plug-in, or drops without one.
    virtual void sendPacket(NSmartPtr<wStream> stream);

private:
    void sendAnnounceReply();
    void sendClientName();
    void sendCapabilities();
    void sendDeviceList(bool userLoggedOn);
    void processCore(uint16_t packetId, NSmartPtr<wStream> stream);
    void processPrinter(uint16_t packetId, wStream* stream);

    NSmartPtr<RDPDeviceManager> m_devices;
    NSmartPtr<NString> m_clientName;
    uint16_t m_versionMajor = 0;
    uint16_t m_versionMinor = 0;
    uint16_t m_clientId = 0;
    char m_computerName[256] {};
};

// Helpers the devices share: a PDU of the given size with the channel's header, UTF-16LE text of a UTF-8 string.
NSmartPtr<wStream> rdpdr_new_packet(uint16_t component, uint16_t packetId, size_t bodySize);
std::u16string rdpdr_utf16(const std::string& utf8);
