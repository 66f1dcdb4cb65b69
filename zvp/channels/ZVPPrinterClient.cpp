/*
 * Runs the client side of printing over a "PRINTER" channel and codes the messages that travel on
 * it. Once the channel is confirmed open the client announces itself; the remote capabilities then
 * start a driver check or installation, and the printer list goes out when the driver is ready.
 * Incoming jobs are collected chunk by chunk in m_jobs until their end message, when the whole
 * document is handed to the printJob listeners. onMessage has dispatch handle each message under
 * m_moduleMutex and fires the listeners after releasing it, using the Outcome that dispatch filled
 * in. Replies carry the id of the message they answer.
 */
#include "zvp/channels/ZVPPrinterClient.h"

#include <algorithm>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"

N_REGISTER_CLASS(ZVPPrinterClient, MZVPPrinterClient)

namespace {
constexpr const char* kTag = "ZVPPrinterClient";
// The remote side's capabilities: it can check its printer driver, and install it.
constexpr uint32_t kCapabilityDriverCheck = 3;
constexpr uint32_t kCapabilityDriverInstall = 5;
// Driver statuses that ask for an installation.
constexpr int64_t kDriverMissing = -3;
constexpr int64_t kDriverOutdated = -5;
// Type and id in front of every body.
constexpr uint64_t kHeaderSize = 5;

// Returns the negative result of a failed read from the enclosing function, so it fits only
// functions returning int32_t. The do/while makes it one statement, which lets it stand as the
// body of an if without braces.
#define ZVP_READ(call)                                                                                                 \
    do {                                                                                                               \
        if (int32_t result_ = (call); result_ < 0)                                                                     \
            return result_;                                                                                            \
    } while (0)
} // namespace

namespace ZVPPrinterWire {

// Little-endian and fixed at four bytes: 05 01 00 00 gives 261. On short input neither *out nor
// the position changes. The subtraction is unsigned, so the position must never lie beyond the
// length.
int32_t readU32(NReadByteBuffer* reader, uint32_t* out)
{
    if (reader->length - reader->position < 4)
        return kNResultInsufficientData;
    const uint8_t* at = reader->bytes + reader->position;
    *out = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    reader->position += 4;
    return kNResultOK;
}

void writeU32(NWriteByteBuffer* writer, uint32_t value)
{
    const uint8_t bytes[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    (void)writer->appendBytes(bytes, 4);
}

// A varint byte count followed by that many bytes. *bytes borrows from the reader's buffer and is
// valid only as long as that buffer; copy what must outlive the message. A zero or negative count
// succeeds with a null pointer and length 0, so callers test the pointer to tell whether there is
// data.
int32_t readData(NReadByteBuffer* reader, const uint8_t** bytes, uint64_t* length)
{
    int64_t count = 0;
    ZVP_READ(reader->readVarint(&count));
    *bytes = nullptr;
    *length = 0;
    if (count <= 0)
        return kNResultOK;
    // Comparing against what remains, rather than adding the count to the position, keeps a huge
    // count from wrapping around.
    if (static_cast<uint64_t>(count) > reader->length - reader->position)
        return kNResultInsufficientData;
    *bytes = reader->bytes + reader->position;
    *length = static_cast<uint64_t>(count);
    reader->position += *length;
    return kNResultOK;
}

// An empty string comes back as null, so after a round trip null and empty can't be told apart.
int32_t readString(NReadByteBuffer* reader, NSmartPtr<NString>* out)
{
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ZVP_READ(readData(reader, &bytes, &length));
    *out = bytes ? NString::stringWithBytes(bytes, length, kNStringEncodingUTF8) : nullptr;
    return kNResultOK;
}

// Null and empty data are both written as a bare count of 0, the form that readData turns back
// into null.
void writeData(NWriteByteBuffer* writer, const NData* data)
{
    const uint64_t length = data ? data->length() : 0;
    (void)writer->writeVarint(static_cast<int64_t>(length));
    if (length > 0)
        (void)writer->appendBytes(data->bytes(), length);
}

void writeString(NWriteByteBuffer* writer, const NString* text)
{
    const std::string bytes = text ? text->stdString() : std::string();
    (void)writer->writeVarint(static_cast<int64_t>(bytes.size()));
    (void)writer->appendBytes(bytes.data(), bytes.size());
}

} // namespace ZVPPrinterWire

using namespace ZVPPrinterWire;

// ---- messages ----

int32_t ZVPPrinterMessage::decode(NReadByteBuffer*)
{
    // Default for messages that have no body: nothing is read and the reader stays where it is.
    return kNResultOK;
}

int32_t ZVPPrinterMessage::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

// Writes the one-byte type, the four-byte id and then the subclass's body. These first five bytes
// are the header that onMessage requires, so the two must change together.
int32_t ZVPPrinterMessage::encodeMessage(NWriteByteBuffer* writer)
{
    const uint8_t kind = type();
    (void)writer->appendBytes(&kind, 1);
    writeU32(writer, m_id);
    return encode(writer);
}

int32_t ZVPPrinterMessageServerCaps::decode(NReadByteBuffer* reader)
{
    uint32_t count = 0;
    ZVP_READ(reader->readUInt32(&count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = 0;
        ZVP_READ(reader->readUInt32(&code));
        m_codes.push_back(code);
    }
    return kNResultOK;
}

int32_t ZVPPrinterMessageServerCaps::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint(static_cast<int64_t>(m_codes.size()));
    for (uint32_t code : m_codes)
        (void)writer->writeVarint(code);
    return kNResultOK;
}

bool ZVPPrinterMessageServerCaps::hasCode(uint32_t code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

// Each entry is a u32 value, a name and a data block. The count only bounds the loop and reserves
// no memory: an entry takes at least four bytes, so a count larger than the body ends in an error
// once the bytes run out. Entries read before such an error stay in m_printers.
int32_t ZVPPrinterMessagePrinterList::decode(NReadByteBuffer* reader)
{
    uint32_t count = 0;
    ZVP_READ(readU32(reader, &count));
    m_printers.clear();
    for (uint32_t i = 0; i < count; ++i) {
        auto entry = nMake<ZVPPrinterDeviceInfo>();
        ZVP_READ(readU32(reader, &entry->m_value));
        ZVP_READ(readString(reader, &entry->m_name));
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        ZVP_READ(readData(reader, &bytes, &length));
        // Empty data leaves m_data unset instead of creating an empty object.
        if (bytes)
            entry->m_data = NData::dataWithBytes(bytes, length);
        m_printers.push_back(entry);
    }
    return kNResultOK;
}

int32_t ZVPPrinterMessagePrinterList::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, static_cast<uint32_t>(m_printers.size()));
    for (const auto& entry : m_printers) {
        writeU32(writer, entry->m_value);
        writeString(writer, entry->m_name.get());
        writeData(writer, entry->m_data.get());
    }
    return kNResultOK;
}

namespace {
// Bits of the flags varint in front of a job start's body. Each set bit announces one string, and
// the strings follow in bit order: flags 3 means m_text1 and then m_jobName, flags 2 means the
// name alone.
constexpr uint32_t kJobHasText1 = 1;
constexpr uint32_t kJobHasName = 2;
} // namespace

int32_t ZVPPrinterMessageJobStart::decode(NReadByteBuffer* reader)
{
    uint32_t flags = 0;
    ZVP_READ(reader->readUInt32(&flags));
    if (flags & kJobHasText1)
        ZVP_READ(readString(reader, &m_text1));
    if (flags & kJobHasName)
        ZVP_READ(readString(reader, &m_jobName));
    return kNResultOK;
}

// The flags follow the pointers, not the text lengths. An empty but non-null string is still
// announced and written with count 0, and decodes as null.
int32_t ZVPPrinterMessageJobStart::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint((m_text1 ? kJobHasText1 : 0) | (m_jobName ? kJobHasName : 0));
    if (m_text1)
        writeString(writer, m_text1.get());
    if (m_jobName)
        writeString(writer, m_jobName.get());
    return kNResultOK;
}

int32_t ZVPPrinterMessageJobStartReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_status));
    return readU32(reader, &m_jobNumber);
}

int32_t ZVPPrinterMessageJobStartReply::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_status);
    writeU32(writer, m_jobNumber);
    return kNResultOK;
}

// m_bytes points into the reader's buffer, so the decoded message must be used up before that
// buffer goes away; dispatch copies the bytes into the job's document at once.
int32_t ZVPPrinterMessageJobData::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_jobNumber));
    ZVP_READ(reader->readVarint(&m_position));
    return readData(reader, &m_bytes, &m_length);
}

int32_t ZVPPrinterMessageJobData::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_jobNumber);
    (void)writer->writeVarint(m_position);
    (void)writer->writeVarint(static_cast<int64_t>(m_length));
    (void)writer->appendBytes(m_bytes, m_length);
    return kNResultOK;
}

int32_t ZVPPrinterMessageStatusReply::decode(NReadByteBuffer* reader)
{
    uint32_t status = 0;
    ZVP_READ(readU32(reader, &status));
    // The signed status travels as its two's complement bit pattern: -1 is sent as FF FF FF FF and
    // the cast restores it.
    m_status = static_cast<int32_t>(status);
    return kNResultOK;
}

int32_t ZVPPrinterMessageStatusReply::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, static_cast<uint32_t>(m_status));
    return kNResultOK;
}

// The body is either first, code, text or just code, text. Take FD FF FF FF 02 61 62: the longer
// form reads the first four bytes, finds only three left for the code and fails; the shorter form
// then gives code -3 and text "ab", using up all seven bytes. Members are assigned only once a
// form has matched, so a failed decode leaves them unchanged.
int32_t ZVPPrinterMessageError::decode(NReadByteBuffer* reader)
{
    // Each form must account for the whole body; the three-field one is tried first.
    const uint64_t start = reader->position;
    uint32_t first = 0, code = 0;
    NSmartPtr<NString> text;
    if (readU32(reader, &first) == kNResultOK && readU32(reader, &code) == kNResultOK
        && readString(reader, &text) == kNResultOK && reader->position == reader->length) {
        m_first = first;
        m_code = static_cast<int32_t>(code);
        m_text = text;
        return kNResultOK;
    }
    // The failed attempt may have moved the position, so the second form has to start again from
    // the saved one.
    reader->position = start;
    ZVP_READ(readU32(reader, &code));
    ZVP_READ(readString(reader, &text));
    if (reader->position != reader->length)
        return kNResultFail;
    m_first = 0;
    m_code = static_cast<int32_t>(code);
    m_text = text;
    return kNResultOK;
}

// Writes the three-field form in every case; an error decoded from the short form goes out with a
// first field of 0.
int32_t ZVPPrinterMessageError::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_first);
    writeU32(writer, static_cast<uint32_t>(m_code));
    writeString(writer, m_text.get());
    return kNResultOK;
}

// ---- the client ----

void ZVPPrinterClient::start(ZVPTransportSrc* source, ZVPTransportDest* destination)
{
    NLog(kTag, this, kNLogDebug, "starting printer");
    // The number stored here is dropped, as onOpenConfirm is given the channel it works with.
    int64_t channel = -1;
    (void)openChannel(source, destination, NData::dataWithBytes("PRINTER", 7).get(), &channel);
}

// Jobs still being received are discarded without a printJob event. Clearing m_started also makes
// dispatch ignore error messages from the remote side until capabilities arrive again. The lock is
// released before the channel is closed.
void ZVPPrinterClient::stop()
{
    {
        NRecursiveLock lock(m_moduleMutex);
        m_started = false;
        m_jobs.clear();
    }
    closeOwnChannel();
}

void ZVPPrinterClient::setPrinters(NArray* printers)
{
    NRecursiveLock lock(m_moduleMutex);
    m_printers = printers;
    // Before the driver is ready the list is only stored, and driverBecameReady sends it later. Id
    // 0 is used because this list answers no message.
    if (m_started && m_driverReady)
        sendPrinterList(0);
}

bool ZVPPrinterClient::isStarted()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_started;
}

bool ZVPPrinterClient::isDriverReady()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_driverReady;
}

uint64_t ZVPPrinterClient::jobCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_jobs.size();
}

uint32_t ZVPPrinterClient::finishedJobNumber()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_finishedJobNumber;
}

// A confirmed channel does not yet make the client started: that waits for the server's
// capabilities in dispatch. The stream is set before the start message goes out, and both happen
// under the lock.
void ZVPPrinterClient::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    if (status < 0) {
        NLog(kTag, this, kNLogWarn, "printer open failed");
        reportChannelError(static_cast<int32_t>(status), "printer open channel fail");
        return;
    }
    NRecursiveLock lock(m_moduleMutex);
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    setChannelStream(channels ? channels->openChannel(channel).get() : nullptr);
    NLog(kTag, this, kNLogDebug, "printer opened");
    ZVPPrinterMessageClientStart message;
    (void)send(&message);
}

void ZVPPrinterClient::onChannelClosed(int64_t)
{
    // The cast picks the overload taking an NString; a bare nullptr would fit the one taking a C
    // string as well.
    reportChannelError(kNResultEOF, static_cast<NString*>(nullptr));
}

int32_t ZVPPrinterClient::send(ZVPPrinterMessage* message)
{
    NWriteByteBuffer writer;
    if (int32_t result = message->encodeMessage(&writer); result < 0)
        return result;
    return sendMessage(writer.bytes(), writer.length());
}

// Splits off the header and passes the body on. For 02 07 00 00 00 the type is 2, the id 7 and the
// body empty, which is still a valid length.
int32_t ZVPPrinterClient::onMessage(const uint8_t* bytes, uint64_t length)
{
    if (length < kHeaderSize)
        return kNResultInsufficientData;
    // Reading starts at position 1, behind the type byte. The length check above guarantees the
    // four id bytes, which is why the result of readU32 can be ignored.
    NReadByteBuffer reader { bytes, length, 1 };
    uint32_t id = 0;
    (void)readU32(&reader, &id);
    Outcome outcome;
    int32_t result;
    {
        NRecursiveLock lock(m_moduleMutex);
        result = dispatch(bytes[0], id, &reader, &outcome);
    }
    // The listeners run without the client's lock: the owner calls in under its own.
    if (outcome.ready)
        ready.fire(this);
    if (outcome.failed)
        reportChannelError(outcome.failure, outcome.failureText.get());
    if (outcome.finished) {
        {
            // The number is stored before printJob fires, so a listener that calls
            // finishedJobNumber() gets the job it is being handed.
            NRecursiveLock lock(m_moduleMutex);
            m_finishedJobNumber = outcome.finished->m_jobNumber;
        }
        printJob.fire(this, outcome.finished->m_document.get(), outcome.finished->m_jobName.get());
    }
    return result;
}

namespace {
NSmartPtr<NString> failureText(const char* prefix, int64_t value)
{
    return NString::stringWithUTF8String((std::string(prefix) + std::to_string(value)).c_str());
}
} // namespace

// Must run with m_moduleMutex held, since it changes the job list and state flags directly.
// Anything meant for listeners goes into the outcome instead of being fired here. A negative
// return means the body could not be decoded or the type is unknown; a failure reported by the
// remote side is a handled message and returns OK.
int32_t ZVPPrinterClient::dispatch(uint8_t type, uint32_t id, NReadByteBuffer* reader, Outcome* outcome)
{
    switch (type) {
    case kZVPPrinterServerCaps: {
        ZVP_READ(m_serverCaps->decode(reader));
        NLog(kTag, this, kNLogDebug, "got server caps, inform we've started");
        // Started means only that the capabilities have arrived. The ready event can therefore
        // fire while isDriverReady() is still false.
        m_started = true;
        outcome->ready = true;
        runDriverCheck(id);
        return kNResultOK;
    }
    case kZVPPrinterDriverStatus: {
        NLog(kTag, this, kNLogDebug, "driver status reply message.");
        int64_t status = 0;
        ZVP_READ(reader->readVarint(&status));
        NLog(kTag, this, kNLogDebug, "driver status: [%d].", status);
        // Status 0 means the driver can be used, and -3 or -5 requests an installation whose
        // result arrives as an install status. Any other value is reported: -4 gives "driver
        // version check failed with printer error -4".
        if (status == 0) {
            driverBecameReady(id);
        } else if (status == kDriverMissing || status == kDriverOutdated) {
            ZVPPrinterMessageDriverInstall install;
            install.m_id = id;
            (void)send(&install);
        } else {
            outcome->failed = true;
            outcome->failure = kNResultFail;
            outcome->failureText = failureText("driver version check failed with printer error ", status);
        }
        return kNResultOK;
    }
    case kZVPPrinterInstallStatus: {
        NLog(kTag, this, kNLogDebug, "install driver reply message.");
        int64_t status = 0;
        ZVP_READ(reader->readVarint(&status));
        NLog(kTag, this, kNLogDebug, "driver installation status: [%d].", status);
        if (status == 0) {
            driverBecameReady(id);
        } else {
            outcome->failed = true;
            outcome->failure = kNResultFail;
            outcome->failureText = failureText("driver installation failed with printer error ", status);
        }
        return kNResultOK;
    }
    case kZVPPrinterJobStart: {
        ZVPPrinterMessageJobStart start;
        ZVP_READ(start.decode(reader));
        auto job = nMake<ZVPPrinterClientJob>();
        job->m_jobNumber = m_nextJobNumber++;
        job->m_jobName = start.m_jobName;
        job->m_text1 = start.m_text1;
        m_jobs.push_back(job);
        // The job number is chosen on this side, and this reply tells it to the remote side, whose
        // data and end messages must then carry it.
        ZVPPrinterMessageJobStartReply reply;
        reply.m_id = id;
        reply.m_jobNumber = job->m_jobNumber;
        (void)send(&reply);
        ++m_nextJobNumber;
        return kNResultOK;
    }
    case kZVPPrinterJobData: {
        ZVPPrinterMessageJobData data;
        ZVP_READ(data.decode(reader));
        ZVPPrinterMessageJobDataReply reply;
        reply.m_id = id;
        // Failure is the starting value, so an unknown job number and an oversized job both answer
        // with it; only an appended chunk changes it to OK.
        reply.m_status = kNResultFail;
        if (ZVPPrinterClientJob* job = findJob(data.m_jobNumber)) {
            // Checked before appending, so a document may reach exactly kMaxJobSize but not pass
            // it. takeJob removes the list's reference, after which job may dangle and must not be
            // used. Later chunks for the dropped number find no job and are answered with a
            // failure.
            if (job->m_document->length() + data.m_length > kMaxJobSize) {
                NLog(kTag, this, kNLogWarn, "print job %d too large, dropped", data.m_jobNumber);
                (void)takeJob(data.m_jobNumber);
                outcome->failed = true;
                outcome->failure = kNResultFail;
                outcome->failureText = NString::stringWithUTF8String("print job too large");
            } else {
                (void)job->m_document->appendBytes(data.m_bytes, data.m_length);
                reply.m_status = kNResultOK;
            }
        }
        (void)send(&reply);
        return kNResultOK;
    }
    case kZVPPrinterJobEnd: {
        uint32_t number = 0;
        ZVP_READ(readU32(reader, &number));
        // The job leaves the list here but lives on through the outcome until onMessage has fired
        // printJob. For an unknown number the result is null: the reply reports failure and no
        // event fires.
        NSmartPtr<ZVPPrinterClientJob> job = takeJob(number);
        ZVPPrinterMessageJobEndReply reply;
        reply.m_id = id;
        reply.m_status = job ? kNResultOK : kNResultFail;
        (void)send(&reply);
        outcome->finished = job;
        return kNResultOK;
    }
    case kZVPPrinterError: {
        NLog(kTag, this, kNLogDebug, "error from server");
        ZVPPrinterMessageError error;
        ZVP_READ(error.decode(reader));
        // The message is decoded either way, so a malformed one is still an error, but listeners
        // hear of it only after the capabilities have arrived.
        if (m_started) {
            outcome->failed = true;
            outcome->failure = error.m_code;
            outcome->failureText = error.m_text;
        }
        return kNResultOK;
    }
    default:
        return kNResultFail;
    }
}

// A check is preferred to an installation: codes 3 and 5 together lead to a check, and 5 alone to
// an immediate installation. With neither code there is nothing to wait for and the driver counts
// as ready at once.
void ZVPPrinterClient::runDriverCheck(uint32_t id)
{
    if (m_serverCaps->hasCode(kCapabilityDriverCheck)) {
        ZVPPrinterMessageDriverCheck check;
        check.m_id = id;
        (void)send(&check);
    } else if (m_serverCaps->hasCode(kCapabilityDriverInstall)) {
        ZVPPrinterMessageDriverInstall install;
        install.m_id = id;
        (void)send(&install);
    } else {
        driverBecameReady(id);
    }
}

void ZVPPrinterClient::driverBecameReady(uint32_t id)
{
    m_driverReady = true;
    // sendPrinterList dereferences m_printers, so it can't be called before a list is set.
    // setPrinters sends the list itself if it comes later.
    if (m_printers)
        sendPrinterList(id);
}

// Needs the lock held and m_printers set. Array items that are not ZVPPrinterInfo are skipped, so
// the list sent can be shorter than the array. Only the value and the name are filled in for each
// entry.
void ZVPPrinterClient::sendPrinterList(uint32_t id)
{
    ZVPPrinterMessagePrinterList list;
    list.m_id = id;
    for (uint64_t i = 0; i < m_printers->count(); ++i) {
        NSmartPtr<NObject> item = m_printers->objectAtIndex(i);
        auto* printer = queryInterfaceAs<ZVPPrinterInfo>(item.get());
        if (printer == nullptr)
            continue;
        auto entry = nMake<ZVPPrinterDeviceInfo>();
        entry->m_value = printer->m_value;
        entry->m_name = printer->m_name;
        list.m_printers.push_back(entry);
    }
    (void)send(&list);
}

// The pointer is borrowed from m_jobs and stays good only while the lock is held and the job is in
// the list.
ZVPPrinterClientJob* ZVPPrinterClient::findJob(uint32_t number)
{
    for (const auto& job : m_jobs) {
        if (job->m_jobNumber == number)
            return job.get();
    }
    return nullptr;
}

NSmartPtr<ZVPPrinterClientJob> ZVPPrinterClient::takeJob(uint32_t number)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if ((*it)->m_jobNumber == number) {
            // Takes a reference before erasing, because the list may hold the last one. The loop
            // has to end here, as erasing invalidates the iterator.
            NSmartPtr<ZVPPrinterClientJob> job = *it;
            m_jobs.erase(it);
            return job;
        }
    }
    return nullptr;
}
