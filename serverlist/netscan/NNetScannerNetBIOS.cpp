#include "serverlist/netscan/NNetScannerNetBIOS.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/sockets/NSocketEndpoint.h"

namespace {

constexpr const char* kTag = "NNetScannerNetBIOS";
constexpr size_t kReceiveBuffer = 1024;
constexpr double kPollInterval = 0.01;
constexpr double kSendInterval = 0.001;
constexpr size_t kNameCountOffset = 56;
constexpr size_t kEntriesOffset = 57;
constexpr size_t kEntryLength = 18;

uint16_t readU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t readU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16
        | static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void writeU16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

} // namespace

NNetScannerNetBIOS::NNetScannerNetBIOS()
{
    NSmartPtr<NSocketEndpoint> any = NSocketEndpoint::createIPv4(0, 0);
    m_socket = NSocket::createBoundUDP(any);
}

NNetScannerNetBIOS::~NNetScannerNetBIOS()
{
    if (m_socket)
        m_socket->close();
}

bool NNetScannerNetBIOS::isAvailable()
{
    NRecursiveLock lock(m_mutex);
    return m_socket != nullptr;
}

void NNetScannerNetBIOS::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return;
    m_thread = NThread::threadWithSelector(NSelectorBind(this, &NNetScannerNetBIOS::run), kTag, true);
    m_thread->start();
}

void NNetScannerNetBIOS::stop()
{
    NRecursiveLock lock(m_mutex);
    if (!m_thread)
        return;
    NSmartPtr<NThread> thread = m_thread;
    thread->cancel();
    if (m_socket)
        m_socket->close();
    lock.unlock();
    thread->join();
    lock.lock();
    m_socket = nullptr;
    NLog(kTag, this, kNLogDebug, "Stopped NetBIOS %p thread %p", static_cast<const void*>(this),
        static_cast<const void*>(NThread::currentThread().get()));
    m_thread = nullptr;
}

size_t NNetScannerNetBIOS::encodeName(const char* name, uint8_t* buffer, uint8_t suffix)
{
    uint8_t plain[16] = {};
    if (std::strcmp(name, "*") == 0) {
        plain[0] = '*';
    } else {
        // "%-15.15s" and the suffix: blanks pad, longer names are cut.
        size_t length = std::min<size_t>(std::strlen(name), 15);
        std::memset(plain, ' ', 15);
        std::memcpy(plain, name, length);
        plain[15] = suffix;
    }
    buffer[0] = 32;
    for (size_t i = 0; i < 16; ++i) {
        const auto byte = static_cast<uint8_t>(std::toupper(plain[i]));
        buffer[1 + 2 * i] = static_cast<uint8_t>('A' + (byte >> 4));
        buffer[2 + 2 * i] = static_cast<uint8_t>('A' + (byte & 0x0F));
    }
    buffer[33] = 0;
    return 33;
}

std::array<uint8_t, NNetScannerNetBIOS::kQueryLength> NNetScannerNetBIOS::query(uint16_t transactionId)
{
    std::array<uint8_t, kQueryLength> datagram {};
    writeU16(&datagram[0], transactionId);
    writeU16(&datagram[2], 0x0010);
    writeU16(&datagram[4], 1);
    encodeName("*", &datagram[12], 0);
    writeU16(&datagram[46], 0x0021);
    writeU16(&datagram[48], 0x0001);
    return datagram;
}

std::optional<NNetScannerNetBIOS::Answer> NNetScannerNetBIOS::parseResponse(const uint8_t* bytes, size_t length)
{
    // Each field is read only when the datagram goes on past its end.
    auto holds = [length](size_t end) { return length > end; };
    if (bytes == nullptr || !holds(2))
        return std::nullopt;
    Answer answer;
    answer.transactionId = readU16(bytes);
    uint16_t* header[]
        = { &answer.flags, &answer.questions, &answer.answers, &answer.authorities, &answer.additionals };
    for (size_t i = 0; i < 5; ++i) {
        if (!holds(4 + 2 * i))
            return answer;
        *header[i] = readU16(bytes + 2 + 2 * i);
    }
    if (!holds(48))
        return answer;
    answer.type = readU16(bytes + 46);
    if (!holds(50))
        return answer;
    answer.classCode = readU16(bytes + 48);
    if (!holds(54))
        return answer;
    answer.timeToLive = readU32(bytes + 50);
    if (!holds(56))
        return answer;
    answer.dataLength = readU16(bytes + 54);
    if (!holds(kNameCountOffset + 1))
        return answer;
    answer.nameCount = bytes[kNameCountOffset];
    const size_t statistics = kEntriesOffset + kEntryLength * answer.nameCount;
    if (!holds(statistics))
        return answer;
    for (size_t i = 0; i < answer.nameCount; ++i) {
        const uint8_t* entry = bytes + kEntriesOffset + kEntryLength * i;
        Name name;
        std::memcpy(name.bytes.data(), entry, 15);
        name.suffix = entry[15];
        name.flags = readU16(entry + 16);
        answer.names.push_back(name);
    }
    // The statistics block: only its first field, the unit id, is of use.
    if (holds(statistics + 6)) {
        answer.hasUnitId = true;
        std::memcpy(answer.unitId.data(), bytes + statistics, 6);
    }
    return answer;
}

std::string NNetScannerNetBIOS::nameText(const Name& name)
{
    std::string text;
    for (uint8_t byte : name.bytes) {
        if (byte == 0)
            break;
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    return text;
}

void NNetScannerNetBIOS::applyAnswer(const Answer& answer, NNetScannerServer* host)
{
    host->setNetbiosReplied(true);
    bool named = false;
    for (const Name& name : answer.names) {
        if (name.isGroup())
            continue;
        std::string text = nameText(name);
        if (name.suffix == 0x00 && !named) {
            // The first unique workstation name decides, even when it is blank.
            named = true;
            NSmartPtr<NString> trimmed = NString::stringWithUTF8String(text.c_str())->stringByTrimmingWhitespace();
            if (trimmed && trimmed->length() > 0)
                host->setNetbiosName(trimmed);
        } else if (name.suffix == 0x03) {
            host->setNetbiosUser(NString::stringWithUTF8String(text.c_str()));
        }
    }
    if (answer.hasUnitId)
        host->setMacAddress(NData::dataWithBytes(answer.unitId.data(), answer.unitId.size()));
}

double NNetScannerNetBIOS::passDelay(float srtt, float rttvar, uint32_t pass)
{
    double delay = std::floor(static_cast<double>(srtt + 4.0f * rttvar) * pass);
    return std::clamp(delay, 2.0, 60.0);
}

int32_t NNetScannerNetBIOS::sendQuery(uint32_t ipv4, double epoch)
{
    const double now = NMonotonicSeconds();
    const auto transactionId = static_cast<uint16_t>(static_cast<uint64_t>((now - epoch) * 1000.0) & 0xFFFF);
    std::array<uint8_t, kQueryLength> datagram = query(transactionId);
    NSmartPtr<NSocketEndpoint> target = NSocketEndpoint::createIPv4(ipv4, kPort);
    uint64_t sent = 0;
    int32_t result = m_socket->sendTo(datagram.data(), datagram.size(), &sent, target);
    m_sendTimes[ipv4] = now;
    return result;
}

void NNetScannerNetBIOS::handleAnswer(const Answer& answer, NNetScannerServer* host, double received)
{
    applyAnswer(answer, host);
    if (onServerFound.count() > 0) {
        NSmartPtr<NNetScannerServer> held(host);
        m_mutex.unlock();
        onServerFound.invokeAll(this, host);
        m_mutex.lock();
    }
    // The host's own send time, not the transaction id, which wraps after 65 seconds.
    NSmartPtr<NSocketAddress> address = host->firstAddress();
    auto sentAt = address ? m_sendTimes.find(address->ipv4Address()) : m_sendTimes.end();
    if (sentAt == m_sendTimes.end())
        return;
    const auto sample = static_cast<float>(received - sentAt->second);
    const float error = sample - m_srtt;
    m_srtt += 0.125f * error;
    m_rttvar += 0.25f * (std::fabs(error) - m_rttvar);
}

void NNetScannerNetBIOS::run()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NSocket> socket = m_socket;
    NSmartPtr<NArray> servers = m_servers;
    std::vector<uint8_t> buffer(kReceiveBuffer);
    const double epoch = std::floor(NMonotonicSeconds());
    m_srtt = 0.0f;
    m_rttvar = 0.75f;
    double lastSend = NMonotonicSeconds();
    uint64_t next = 0;
    // Without hosts there is nobody to ask, and a pass would never come round.
    for (uint32_t pass = 1; socket && servers->count() > 0 && pass <= kPasses; ++pass) {
        const double passStart = NMonotonicSeconds();
        bool passOver = false;
        while (!passOver) {
            if (NThread::isCurrentThreadCancelled())
                return;
            lock.unlock();
            int32_t result = socket->pollReadWithTimeout(kPollInterval);
            lock.lock();
            if (NThread::isCurrentThreadCancelled())
                return;
            if (result != kNResultSocketEmpty && result != kNResultOK) {
                NLog(kTag, this, kNLogDebug, "socket result %d", result);
                break;
            }
            if (result == kNResultOK) {
                uint64_t received = 0;
                NSmartPtr<NSocketEndpoint> sender;
                int32_t read = socket->receiveFrom(buffer.data(), buffer.size(), &received, &sender);
                if (read < 0) {
                    NLog(kTag, this, kNLogDebug, "recvfrom failed");
                    if (read == kNResultSocketEmpty)
                        continue;
                    NLog(kTag, this, kNLogDebug, "fail on socket, exiting");
                    break;
                }
                const double receivedAt = NMonotonicSeconds();
                std::optional<Answer> answer = parseResponse(buffer.data(), static_cast<size_t>(received));
                if (!answer) {
                    NLog(kTag, this, kNLogDebug, "parse_response returned NULL");
                    continue;
                }
                NSmartPtr<NNetScannerServer> host = sender ? findServerByAddress(sender->address()) : nullptr;
                if (host && !host->netbiosReplied())
                    handleAnswer(*answer, host, receivedAt);
                if (NThread::isCurrentThreadCancelled())
                    return;
            }
            if (NMonotonicSeconds() - lastSend <= kSendInterval)
                continue;
            auto* host = queryInterfaceAs<NNetScannerServer>(servers->rawObjectAtIndex(next));
            NSmartPtr<NSocketAddress> address = host ? host->firstAddress() : nullptr;
            if (host && !host->netbiosReplied() && address && address->family() == NSocketAddress::kFamilyIPv4) {
                (void)sendQuery(address->ipv4Address(), epoch);
                lastSend = NMonotonicSeconds();
            }
            if (++next >= servers->count()) {
                next = 0;
                passOver = true;
            }
        }
        // Answers that come during the wait are read in the next pass.
        const double until = passStart + passDelay(m_srtt, m_rttvar, pass);
        while (NMonotonicSeconds() < until) {
            if (NThread::isCurrentThreadCancelled())
                return;
            lock.unlock();
            NThread::sleepForInterval(kPollInterval);
            lock.lock();
        }
    }
    if (NThread::isCurrentThreadCancelled())
        return;
    if (onFinished.count() > 0) {
        lock.unlock();
        onFinished.invokeAll(this);
    }
}
