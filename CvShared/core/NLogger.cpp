#include "CvShared/core/NLogger.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NFormatter.h"
#include "CvShared/text/NString.h"

namespace {

// The shared logger lives to the very end of the process: threads that still log while the
// process exits must never reach a destroyed logger. Lines are written at once, so nothing
// waits for a clean-up.
std::atomic<NLogger*> gSharedLogger { nullptr };

std::recursive_mutex& sharedLoggerMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

// The calling thread's POSIX handle (what std::thread::id holds on this platform).
uint64_t currentThreadId()
{
    std::thread::id id = std::this_thread::get_id();
    uint64_t value = 0;
    std::memcpy(&value, &id, std::min(sizeof(value), sizeof(id)));
    return value;
}

} // namespace

const NString* NLogEntry::message() const
{
    if (!m_message) {
        m_message = NMutableString::string();
        m_message->appendCFormatV(format, arguments);
    }
    return m_message;
}

const std::string& NLogEntry::messageUTF8() const
{
    // A message string made (or given) already is the text; otherwise the format goes straight to bytes.
    if (m_message) {
        m_messageUTF8.clear();
        NFormatterUTF8Sink sink(m_messageUTF8);
        sink.writeString(m_message);
    } else if (!m_hasMessageUTF8) {
        NFormatterUTF8Sink sink(m_messageUTF8);
        NFormatter::formatV(sink, format, std::strlen(format), arguments);
        sink.finish();
        m_hasMessageUTF8 = true;
    }
    return m_messageUTF8;
}

NLogger::NLogger()
{
    auto debugOutput = nMake<NLoggerOutputDebug>(NDebugOutputSink::shared(), kNLogInfo, false, false);
    setDebugOutput(debugOutput);
    setOSLogOutput(kNLogWarn);
}

NSmartPtr<NLogger> NLogger::shared()
{
    if (NLogger* logger = gSharedLogger.load(std::memory_order_acquire))
        return logger;
    std::lock_guard lock(sharedLoggerMutex());
    if (NLogger* logger = gSharedLogger.load(std::memory_order_acquire))
        return logger;
    auto* logger = new NLogger;
    logger->retain();
    gSharedLogger.store(logger, std::memory_order_release);
    logger->outputLevelsChanged();
    return logger;
}

bool NLogger::isMuted(const char* tag) const
{
    if (m_mutedTags.empty() || tag == nullptr)
        return false;
    for (const auto& muted : m_mutedTags) {
        if (muted == tag)
            return true;
    }
    return false;
}

void NLogger::logv(int32_t level, const char* tag, const void* object, const char* format, NFormatArgs arguments)
{
    std::lock_guard lock(m_mutex);
    if (isMuted(tag))
        return;
    NLogEntry entry;
    entry.time = NDate::currentTime();
    entry.level = level;
    entry.tag = tag;
    entry.object = object;
    entry.thread = currentThreadId();
    entry.json = m_json;
    entry.format = format != nullptr ? format : "";
    entry.arguments = arguments;
    // By index: an output's write may log, and so install or replace outputs, on this thread.
    for (size_t index = 0; index < m_outputs.size(); ++index) {
        NSmartPtr<NLoggerOutput> output = m_outputs[index];
        output->write(entry);
    }
}

std::vector<NSmartPtr<NLoggerOutput>> NLogger::outputs() const
{
    std::lock_guard lock(m_mutex);
    return m_outputs;
}

void NLogger::outputLevelsChanged()
{
    std::lock_guard lock(m_mutex);
    if (gSharedLogger.load(std::memory_order_acquire) != this)
        return;
    int32_t highest = -1;
    for (const auto& output : m_outputs)
        highest = std::max(highest, output->highestWrittenLevel());
    s_highestLevel.store(highest, std::memory_order_relaxed);
}

void NLogger::removeOutput(NLoggerOutput* output)
{
    for (auto it = m_outputs.begin(); it != m_outputs.end(); ++it) {
        if (it->get() == output) {
            m_outputs.erase(it);
            return;
        }
    }
}

void NLogger::replaceSlot(NSmartPtr<NLoggerOutput>& slot, NLoggerOutput* output)
{
    std::lock_guard lock(m_mutex);
    if (slot) {
        removeOutput(slot);
        slot = nullptr;
    }
    if (output != nullptr) {
        slot = output;
        m_outputs.emplace_back(output);
    }
    outputLevelsChanged();
}

void NLogger::setDebugOutput(NLoggerOutputDebug* output)
{
    replaceSlot(m_debugOutput, output);
}

void NLogger::setStdErrOutput(NLoggerOutput* output)
{
    replaceSlot(m_stdErrOutput, output);
}

void NLogger::setStdOutOutput(NLoggerOutput* output)
{
    replaceSlot(m_stdOutOutput, output);
}

void NLogger::setOSLogOutput(int32_t level)
{
    replaceSlot(m_osLogOutput, level < 1 ? nullptr : nMake<NLoggerOutputOSLog>(level).get());
}

void NLogger::setMemoryOutput(int64_t capacity)
{
    replaceSlot(
        m_memoryOutput, capacity < 1 ? nullptr : nMake<NLoggerOutputMemory>(static_cast<uint64_t>(capacity)).get());
}

NSmartPtr<NArray> NLogger::memoryLines() const
{
    std::lock_guard lock(m_mutex);
    auto* memory = queryInterfaceAs<NLoggerOutputMemory>(m_memoryOutput.get());
    if (memory == nullptr)
        return nullptr;
    return memory->lines();
}

NSmartPtr<NLoggerOutputDebug> NLogger::debugOutput() const
{
    std::lock_guard lock(m_mutex);
    return queryInterfaceAs<NLoggerOutputDebug>(m_debugOutput.get());
}

NResult NLogger::addOutput(NLoggerOutput* output)
{
    if (output == nullptr)
        return kNResultInvalidArguments;
    std::lock_guard lock(m_mutex);
    m_outputs.emplace_back(output);
    outputLevelsChanged();
    return kNResultOK;
}

void NLogger::muteModule(const NString* tag)
{
    if (tag == nullptr)
        return;
    std::lock_guard lock(m_mutex);
    m_mutedTags.push_back(tag->stdString());
}

void NLogger::setJSON(bool json)
{
    std::lock_guard lock(m_mutex);
    m_json = json;
}

NSmartPtr<NLoggerOutput> NLogger::createStreamOutput(int32_t level, NOutputStream* stream)
{
    return nMake<NLoggerOutputStream>(level, stream);
}

NSmartPtr<NLoggerOutput> NLogger::createFileOutput(int32_t level, const NString* path)
{
    NSmartPtr<NOutputStream> stream;
    if (NLogStreams::openFileForAppending(path, stream) != 0)
        return nullptr;
    return nMake<NLoggerOutputStream>(level, stream);
}

void NLogV(const char* tag, const void* object, int32_t level, const char* format, NFormatArgs args)
{
    NLogger::shared()->logv(level, tag, object, format, args);
}

void NLogActionV(const char* tag, const void* object, const char* format, NFormatArgs args)
{
    std::string actionFormat = "action: ";
    actionFormat.append(format != nullptr ? format : "");
    NLogger::shared()->logv(kNLogInfo, tag, object, actionFormat.c_str(), args);
}

void NLogString(const char* tag, const void* object, int32_t level, const NObject* printed)
{
    NLog(tag, object, level, "%N", printed);
}

void NLogHexDump(const char* tag, const void* object, int32_t level, const void* bytes, uint64_t length)
{
    if (level > NLogger::highestLevel() || bytes == nullptr)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (uint64_t offset = 0; offset < length; offset += 16) {
        std::string line = NHexDumpLine(data + offset, std::min<uint64_t>(16, length - offset), offset);
        NLog(tag, object, level, "%s", line.c_str());
    }
}

std::string NLogShortIdentifier(const std::string& identifier)
{
    constexpr size_t kShown = 8;
    return identifier.size() <= kShown ? std::string("<redacted>") : identifier.substr(0, kShown) + "...";
}

std::string NLogShortQueryValues(const std::string& url, const std::vector<std::string>& keys)
{
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return url;
    const size_t fragment = url.find('#', query);
    const size_t stop = fragment == std::string::npos ? url.size() : fragment;
    std::string out = url.substr(0, query + 1);
    for (size_t at = query + 1; at <= stop;) {
        size_t end = url.find('&', at);
        if (end == std::string::npos || end > stop)
            end = stop;
        const std::string pair = url.substr(at, end - at);
        const size_t equals = pair.find('=');
        const bool shortened
            = equals != std::string::npos && std::find(keys.begin(), keys.end(), pair.substr(0, equals)) != keys.end();
        out += shortened ? pair.substr(0, equals + 1) + NLogShortIdentifier(pair.substr(equals + 1)) : pair;
        if (end < stop)
            out += "&";
        at = end + 1;
    }
    return out + url.substr(stop);
}
