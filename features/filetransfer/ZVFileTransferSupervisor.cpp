#include "features/filetransfer/ZVFileTransferSupervisor.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "features/filetransfer/ZVFXTask.h"

namespace {

constexpr const char* kTag = "FTSupervisor";
constexpr int32_t kDebug = 3;

NSmartPtr<NString> localizedWindowText(const char* english)
{
    return NLocalizedString(english, "[Desktop] File Transfer - transfers window");
}

std::string localizedText(const char* english)
{
    NSmartPtr<NString> text = localizedWindowText(english);
    return text ? text->stdString() : std::string(english);
}

} // namespace

NSmartPtr<ZVFileTransferSupervisor> ZVFileTransferSupervisor::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, ZVFileTransferSupervisor::kClassName)
        .as<ZVFileTransferSupervisor>();
}

ZVFileTransferSupervisor::ZVFileTransferSupervisor()
    : m_sessions(NMutableArray::array())
{
}

bool ZVFileTransferSupervisor::updateSession(NDictionary* session, int64_t managerID)
{
    if (session == nullptr)
        return false;
    const int64_t sessionID = ZVFTRow::integer(session, "sessionID");
    const int64_t state = ZVFTRow::integer(session, "state");
    for (uint64_t i = 0; i < m_sessions->count(); ++i) {
        auto* stored = queryInterfaceAs<NMutableDictionary>(m_sessions->objectAtIndex(i).get());
        if (ZVFTRow::integer(stored, "managerID") != managerID || ZVFTRow::integer(stored, "sessionID") != sessionID)
            continue;
        // A late report cannot reopen a copy that has moved on.
        if (state < ZVFTRow::integer(stored, "state"))
            return false;
        NSmartPtr<NMutableArray> keys = session->allKeys();
        for (uint64_t k = 0; k < keys->count(); ++k) {
            NObject* key = keys->objectAtIndex(k).get();
            stored->setObject(session->objectForKey(key).get(), key);
        }
        return false;
    }
    NLog(kTag, this, kDebug, "new session: manager %d, sessionID %d.", static_cast<int>(managerID),
        static_cast<int>(sessionID));
    auto copy = NMutableDictionary::dictionary();
    NSmartPtr<NMutableArray> keys = session->allKeys();
    for (uint64_t k = 0; k < keys->count(); ++k) {
        NObject* key = keys->objectAtIndex(k).get();
        copy->setObject(session->objectForKey(key).get(), key);
    }
    copy->setObject(NNumber::numberWithInt64(managerID).get(), NSTR("managerID"));
    m_sessions->addObject(copy.get());
    return true;
}

NSmartPtr<NString> ZVFileTransferSupervisor::revealPath(int index)
{
    if (index < 0 || static_cast<uint64_t>(index) >= m_sessions->count()) {
        NLog(kTag, this, kDebug, "invalid index %d.", index);
        return nullptr;
    }
    return ZVFTRow::text(queryInterfaceAs<NDictionary>(m_sessions->objectAtIndex(index).get()), "revealPath");
}

void ZVFileTransferSupervisor::stop(int index)
{
    NLogAction(kTag, this, "stop.");
    if (index < 0 || static_cast<uint64_t>(index) >= m_sessions->count()) {
        NLog(kTag, this, kDebug, "invalid index %d.", index);
        return;
    }
    NSmartPtr<NObject> session = m_sessions->objectAtIndex(index);
    NNotificationCenter::defaultCenter()->postNotification(
        NString::stringWithUTF8String(kZVFTSupervisorWantsToStopSession).get(), this, session.get());
}

void ZVFileTransferSupervisor::clear()
{
    NLogAction(kTag, this, "clear.");
    for (uint64_t i = m_sessions->count(); i-- > 0;) {
        const int64_t state
            = ZVFTRow::integer(queryInterfaceAs<NDictionary>(m_sessions->objectAtIndex(i).get()), "state");
        if (state == kStopped || state == kFinished)
            m_sessions->removeObjectAtIndex(i);
    }
    sessionsCleared();
}

// ---- rows ----

int64_t ZVFTRow::integer(NDictionary* session, const char* key)
{
    if (session == nullptr)
        return 0;
    auto number = session->objectForKeyAs<NNumber>(NString::stringWithUTF8String(key).get());
    return number ? number->int64Value() : 0;
}

NSmartPtr<NString> ZVFTRow::text(NDictionary* session, const char* key)
{
    return session ? session->objectForKeyAs<NString>(NString::stringWithUTF8String(key).get()) : nullptr;
}

NSmartPtr<NString> ZVFTRow::sizeStringForSize(uint64_t bytes)
{
    if (bytes >= 1073741824ull)
        return NString::stringWithStdString(ZVFXText::format("%.2f %s", static_cast<double>(bytes) / 1073741824.0, "GB"));
    if (bytes >= 1048576ull)
        return NString::stringWithStdString(ZVFXText::format("%.1f %s", static_cast<double>(bytes) / 1048576.0, "MB"));
    return NString::stringWithStdString(ZVFXText::format("%.1f %s", static_cast<double>(bytes) / 1024.0, "KB"));
}

NSmartPtr<NString> ZVFTRow::statusStringForErrorCode(uint16_t code, bool isTransmitter)
{
    switch (code) {
    case 0:
        return localizedWindowText(isTransmitter ? "Sent" : "Received");
    case 1:
        return localizedWindowText("File transfer is not allowed.");
    case 2:
        return localizedWindowText("Item is not available.");
    case 3:
        return localizedWindowText("Unable to write to destination");
    case 4:
        return localizedWindowText("Disk full");
    case 1000:
        return localizedWindowText("Access denied");
    default:
        return localizedWindowText("File transfer failed");
    }
}

NSmartPtr<NString> ZVFTRow::statusText(NDictionary* session)
{
    const bool transmitter = integer(session, "isTransmitter") != 0;
    const auto code = static_cast<uint16_t>(integer(session, "errorCode"));
    switch (integer(session, "state")) {
    case ZVFileTransferSupervisor::kStarting:
        return localizedWindowText("Starting...");
    case ZVFileTransferSupervisor::kCalculating:
        return localizedWindowText("Calculating size...");
    case ZVFileTransferSupervisor::kTransferring: {
        const std::string pattern = localizedText("%@ of %@");
        const std::string sent = sizeStringForSize(static_cast<uint64_t>(integer(session, "bytesSent")))->stdString();
        const std::string total
            = sizeStringForSize(static_cast<uint64_t>(integer(session, "transmissionSize")))->stdString();
        std::string out = pattern;
        const size_t first = out.find("%@");
        if (first != std::string::npos)
            out.replace(first, 2, sent);
        const size_t second = out.find("%@", first == std::string::npos ? 0 : first + sent.size());
        if (second != std::string::npos)
            out.replace(second, 2, total);
        return NString::stringWithStdString(out);
    }
    case ZVFileTransferSupervisor::kStopped:
        return code == 0 ? localizedWindowText("Canceled") : statusStringForErrorCode(code, transmitter);
    case ZVFileTransferSupervisor::kFinished:
        return statusStringForErrorCode(code, transmitter);
    default:
        return NSTR("");
    }
}

NSmartPtr<NString> ZVFTRow::mainText(NDictionary* session)
{
    const bool transmitter = integer(session, "isTransmitter") != 0;
    std::string out = localizedText(transmitter ? "%@ to %@" : "%@ from %@");
    NSmartPtr<NString> name = text(session, "name"), server = text(session, "serverName");
    const std::string values[2] = { name ? name->stdString() : std::string(), server ? server->stdString() : std::string() };
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = out.find("%@", from);
        if (at == std::string::npos)
            break;
        out.replace(at, 2, value);
        from = at + value.size();
    }
    return NString::stringWithStdString(out);
}

double ZVFTRow::progressValue(NDictionary* session)
{
    const int64_t state = integer(session, "state");
    if (state < ZVFileTransferSupervisor::kTransferring)
        return -1.0;
    if (state > ZVFileTransferSupervisor::kTransferring)
        return -2.0;
    const auto total = static_cast<uint64_t>(integer(session, "transmissionSize"));
    // A copy under way whose size is not known yet keeps a moving bar rather than losing it.
    if (total == 0)
        return -1.0;
    return static_cast<double>(static_cast<uint64_t>(integer(session, "bytesSent"))) / static_cast<double>(total);
}

bool ZVFTRow::stopEnabled(NDictionary* session)
{
    const int64_t state = integer(session, "state");
    return state != ZVFileTransferSupervisor::kStopped && state != ZVFileTransferSupervisor::kFinished;
}

bool ZVFTRow::revealEnabled(NDictionary* session) { return showsFileIcon(session); }

bool ZVFTRow::showsFileIcon(NDictionary* session)
{
    return integer(session, "isTransmitter") != 0 || integer(session, "state") == ZVFileTransferSupervisor::kFinished;
}
