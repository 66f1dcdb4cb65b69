// The PRINTER channel: the remote side prints on this machine. The client checks (and if needed
// installs) the remote printer driver, announces the local printers, and receives print jobs, handing
// each finished one (document bytes and name) to its owner. Messages are byte-coded: type u8, the
// request's id as 4 raw bytes (little-endian), then the type's body.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/ZVListenerList.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NString.h"
#include "zvp/session/ZVPChannelClients.h"
#include "zvp/wire/ZVPClientModule.h"

enum ZVPPrinterMessageType : uint8_t {
    kZVPPrinterClientStart = 0,
    kZVPPrinterServerCaps = 1,
    kZVPPrinterPrinterList = 2,
    kZVPPrinterDriverCheck = 3,
    kZVPPrinterDriverStatus = 4,
    kZVPPrinterDriverInstall = 5,
    kZVPPrinterInstallStatus = 6,
    kZVPPrinterJobStart = 10,
    kZVPPrinterJobStartReply = 11,
    kZVPPrinterJobData = 20,
    kZVPPrinterJobDataReply = 21,
    kZVPPrinterJobEnd = 30,
    kZVPPrinterJobEndReply = 31,
    kZVPPrinterError = 100,
};

// The fixed-layout field forms of the channel.
namespace ZVPPrinterWire {
// 4 raw bytes, little-endian.
int32_t readU32(NReadByteBuffer* reader, uint32_t* out);
void writeU32(NWriteByteBuffer* writer, uint32_t value);
// A varint byte count and UTF-8; a count of 0 or less, or bytes that are no UTF-8, read as null.
int32_t readString(NReadByteBuffer* reader, NSmartPtr<NString>* out);
void writeString(NWriteByteBuffer* writer, const NString* text);
// A varint byte count and the bytes; count 0 or less: no data (null).
int32_t readData(NReadByteBuffer* reader, const uint8_t** bytes, uint64_t* length);
void writeData(NWriteByteBuffer* writer, const NData* data);
} // namespace ZVPPrinterWire

class ZVPPrinterMessage : public NObject {
    N_CLASS_NAME(ZVPPrinterMessage)
public:
    N_QUERY_INTERFACE(NObject)
    // The body after type and id.
    virtual int32_t decode(NReadByteBuffer* reader);
    virtual int32_t encode(NWriteByteBuffer* writer);
    virtual uint8_t type() const = 0;
    // Type, id and body.
    int32_t encodeMessage(NWriteByteBuffer* writer);

    uint32_t m_id = 0;
};

class ZVPPrinterMessageClientStart final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageClientStart)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterClientStart; }
};

class ZVPPrinterMessageServerCaps final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageServerCaps)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterServerCaps; }
    // Appends to the codes.
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;
    bool hasCode(uint32_t code) const;

    std::vector<uint32_t> m_codes;
};

// One entry of the printer list.
class ZVPPrinterDeviceInfo final : public NObject {
    N_CLASS_NAME(ZVPPrinterDeviceInfo)
public:
    N_QUERY_INTERFACE(NObject)
    uint32_t m_value = 0;
    NSmartPtr<NString> m_name;
    NSmartPtr<NData> m_data;
};

// One local printer as the owner supplies it.
class ZVPPrinterInfo final : public NObject {
    N_CLASS_NAME(ZVPPrinterInfo)
public:
    N_QUERY_INTERFACE(NObject)
    ZVPPrinterInfo() = default;
    ZVPPrinterInfo(uint32_t value, NString* name)
        : m_value(value)
        , m_name(name)
    {
    }
    uint32_t m_value = 0;
    NSmartPtr<NString> m_name;
};

class ZVPPrinterMessagePrinterList final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessagePrinterList)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterPrinterList; }
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    std::vector<NSmartPtr<ZVPPrinterDeviceInfo>> m_printers;
};

class ZVPPrinterMessageDriverCheck final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageDriverCheck)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterDriverCheck; }
};

class ZVPPrinterMessageDriverInstall final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageDriverInstall)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterDriverInstall; }
};

class ZVPPrinterMessageJobStart final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageJobStart)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterJobStart; }
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    NSmartPtr<NString> m_text1;
    NSmartPtr<NString> m_jobName;
};

class ZVPPrinterMessageJobStartReply final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageJobStartReply)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterJobStartReply; }
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    uint32_t m_status = 0;
    uint32_t m_jobNumber = 0;
};

class ZVPPrinterMessageJobData final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageJobData)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterJobData; }
    // The data refers to the reader's bytes in place.
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    uint32_t m_jobNumber = 0;
    int64_t m_position = 0;
    const uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
};

// The reply to a data or an end message: a status of 0, or -1 when no job has the number.
class ZVPPrinterMessageStatusReply : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageStatusReply)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    int32_t m_status = 0;
};

class ZVPPrinterMessageJobDataReply final : public ZVPPrinterMessageStatusReply {
    N_CLASS_NAME(ZVPPrinterMessageJobDataReply)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessageStatusReply)
    uint8_t type() const override { return kZVPPrinterJobDataReply; }
};

class ZVPPrinterMessageJobEndReply final : public ZVPPrinterMessageStatusReply {
    N_CLASS_NAME(ZVPPrinterMessageJobEndReply)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessageStatusReply)
    uint8_t type() const override { return kZVPPrinterJobEndReply; }
};

class ZVPPrinterMessageError final : public ZVPPrinterMessage {
    N_CLASS_NAME(ZVPPrinterMessageError)
public:
    N_QUERY_INTERFACE(ZVPPrinterMessage)
    uint8_t type() const override { return kZVPPrinterError; }
    // The three-field form (first value, code, text); servers that leave out the first value send
    // (code, text), read when the three-field form does not fit the body.
    int32_t decode(NReadByteBuffer* reader) override;
    int32_t encode(NWriteByteBuffer* writer) override;

    uint32_t m_first = 0;
    int32_t m_code = 0;
    NSmartPtr<NString> m_text;
};

// One incoming print job.
class ZVPPrinterClientJob final : public NObject {
    N_CLASS_NAME(ZVPPrinterClientJob)
public:
    N_QUERY_INTERFACE(NObject)
    uint32_t m_jobNumber = 0;
    NSmartPtr<NMutableData> m_document = nMake<NMutableData>();
    // Remote text: the viewer sanitises it before it names a file.
    NSmartPtr<NString> m_jobName;
    NSmartPtr<NString> m_text1;
};

class ZVPPrinterClient : public ZVPClientModule, public MZVPPrinterClient {
    N_CLASS_NAME(ZVPPrinterClient)
public:
    N_QUERY_INTERFACE(ZVPClientModule, MZVPPrinterClient)
    // A job larger than this is dropped: a remote side must not grow our memory without end.
    static constexpr uint64_t kMaxJobSize = 256ull << 20;

    void start(ZVPTransportSrc* source, ZVPTransportDest* destination) override;
    void stop() override;
    void setPrinters(NArray* printers) override;

    bool isStarted();
    bool isDriverReady();
    uint64_t jobCount();
    // The number of the job that the print-job listeners are being given.
    uint32_t finishedJobNumber();

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

private:
    // What a message asks of the listeners once the lock is released.
    struct Outcome {
        bool ready = false;
        NSmartPtr<ZVPPrinterClientJob> finished;
        bool failed = false;
        int32_t failure = 0;
        NSmartPtr<NString> failureText;
    };

    int32_t dispatch(uint8_t type, uint32_t id, NReadByteBuffer* reader, Outcome* outcome);
    int32_t send(ZVPPrinterMessage* message);
    void runDriverCheck(uint32_t id);
    void driverBecameReady(uint32_t id);
    void sendPrinterList(uint32_t id);
    NSmartPtr<ZVPPrinterClientJob> takeJob(uint32_t number);
    ZVPPrinterClientJob* findJob(uint32_t number);

    bool m_started = false;
    bool m_driverReady = false;
    NSmartPtr<NArray> m_printers;
    NSmartPtr<ZVPPrinterMessageServerCaps> m_serverCaps = nMake<ZVPPrinterMessageServerCaps>();
    std::vector<NSmartPtr<ZVPPrinterClientJob>> m_jobs;
    uint32_t m_nextJobNumber = 0;
    uint32_t m_finishedJobNumber = 0;
};
