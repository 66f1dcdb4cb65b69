#include "clipboard/ZVVIRaderiController.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"

NString* const kZVClipboardHelperPathKey = NSTR("clipboard.helperPath");

namespace {

constexpr const char* kTag = "VIRaderiController";
// An X11 program needs these and nothing more of the environment.
constexpr const char* kPassedEnvironment[] = { "DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "HOME" };

bool writeAll(int descriptor, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

void closeDescriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// A reaped helper leaves no zombie; one that lingers after closing its output is given a moment.
void reapWithoutBlocking(pid_t process)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int status = 0;
        pid_t result = ::waitpid(process, &status, WNOHANG);
        if (result == process || (result < 0 && errno != EINTR))
            return;
        struct timespec pause { 0, 10000000 };
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

NSmartPtr<ZVVIRaderiController> ZVVIRaderiController::instance()
{
    return NClassFactory::singletonOf<ZVVIRaderiController>();
}

ZVVIRaderiController::ZVVIRaderiController()
{
    NLog(kTag, this, kNLogDebug, "constructor.");
    // A helper that died must not end this process on the next write: EPIPE says it instead.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
}

ZVVIRaderiController::~ZVVIRaderiController()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_running && m_process > 0)
            ::kill(m_process, SIGTERM);
        m_listeners = NMutableArray::array();
    }
    stopReader();
    closeDescriptor(m_inputWrite);
    closeDescriptor(m_outputRead);
    closeDescriptor(m_wakePipe[0]);
    closeDescriptor(m_wakePipe[1]);
}

void ZVVIRaderiController::stopReader()
{
    if (m_wakePipe[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] ssize_t written = ::write(m_wakePipe[1], &byte, 1);
    }
    std::vector<std::thread> readers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        readers.swap(m_readers);
    }
    for (auto& reader : readers) {
        if (reader.joinable())
            reader.join();
    }
}

void ZVVIRaderiController::setHelperPath(const NString* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_helperPath = path ? NString::stringWithStdString(path->stdString()) : nullptr;
}

NSmartPtr<NString> ZVVIRaderiController::helperPath() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_helperPath)
        return m_helperPath;
    return NAppSettings::stringForKey(NAppSettings::shared(), kZVClipboardHelperPathKey);
}

int32_t ZVVIRaderiController::openConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_running && m_process > 0)
        ::kill(m_process, SIGTERM);
    m_running = false;

    auto path = helperPath();
    if (!path || path->length() == 0 || path->stdString()[0] != '/') {
        NLog(kTag, this, kNLogDebug, "helper process spawn error: %d.", ENOENT);
        return -1;
    }

    int output[2] = { -1, -1 };
    int input[2] = { -1, -1 };
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) {
        NLog(kTag, this, kNLogInfo, "fcntl F_GETFD error %s (result %d).", std::strerror(errno), -1);
        closeDescriptor(output[0]);
        closeDescriptor(output[1]);
        return -1;
    }

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGHUP, SIGINT, SIGABRT, SIGTERM })
        sigaddset(&defaults, signal);
    sigset_t empty;
    sigemptyset(&empty);
    int error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawnattr_setsigdefault %d.", error);
    // The caller's blocked signals are no business of the helper: SIGTERM must reach it.
    if (error == 0 && (error = posix_spawnattr_setsigmask(&attributes, &empty)) != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawnattr_setsigmask %d.", error);
    if (error == 0
        && (error = posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)))
            != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawnattr_setflags %d.", error);
    bool actionsMade = false;
    if (error == 0) {
        error = posix_spawn_file_actions_init(&actions);
        if (error != 0)
            NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawn_file_actions_init %d.", error);
        actionsMade = error == 0;
    }
    if (error == 0 && (error = posix_spawn_file_actions_adddup2(&actions, input[0], 0)) != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawn_file_actions_adddup2 stdin %d.", error);
    if (error == 0 && (error = posix_spawn_file_actions_adddup2(&actions, output[1], 1)) != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawn_file_actions_adddup2 stdout %d.", error);
    // The helper may outlive this program: it must not hold the caller's standard error open.
    if (error == 0 && (error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) != 0)
        NLog(kTag, this, kNLogInfo, "(openConnection) posix_spawn_file_actions_addopen stderr %d.", error);
    if (error != 0) {
        if (actionsMade)
            posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int* descriptor : { &output[0], &output[1], &input[0], &input[1] })
            closeDescriptor(*descriptor);
        return -1;
    }

    std::vector<std::string> environment;
    for (const char* name : kPassedEnvironment) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> environmentPointers;
    for (auto& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string program = path->stdString();
    char* arguments[] = { program.data(), nullptr };

    pid_t process = -1;
    error = posix_spawn(&process, program.c_str(), &actions, &attributes, arguments, environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeDescriptor(input[0]);
    closeDescriptor(output[1]);
    if (error != 0) {
        NLog(kTag, this, kNLogDebug, "helper process spawn error: %d.", error);
        closeDescriptor(input[1]);
        closeDescriptor(output[0]);
        return -1;
    }

    m_running = true;
    m_gone = false;
    m_process = process;
    // The earlier helper's reader ends on its own when that helper's output ends.
    closeDescriptor(m_inputWrite);
    closeDescriptor(m_outputRead);
    m_inputWrite = input[1];
    m_outputRead = output[0];
    int readDescriptor = ::fcntl(m_outputRead, F_DUPFD_CLOEXEC, 0);
    m_readers.emplace_back(&ZVVIRaderiController::readHelperOutput, this, readDescriptor, process);
    return 0;
}

NSmartPtr<NData> ZVVIRaderiController::frame(const NData* data, bool promises)
{
    uint32_t length = data ? uint32_t(data->length()) : 0;
    auto message = NMutableData::dataWithLength(5 + uint64_t(length));
    uint8_t* bytes = message->mutableBytes();
    bytes[0] = promises ? kCommandPromises : kCommandPasteboard;
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = uint8_t(length >> (8 * i));
    if (length > 0)
        std::memcpy(bytes + 5, data->bytes(), length);
    return message;
}

int32_t ZVVIRaderiController::send(const NData* data, bool promises)
{
    int descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        descriptor = m_inputWrite;
    }
    NLog(kTag, this, kNLogDebug, "sending %s to VIRaderi.", promises ? "promises" : "pasteboard");
    NLog(kTag, this, kNLogDebug, "sending command 0x%x.", promises ? kCommandPromises : kCommandPasteboard);
    if (descriptor < 0)
        return -1;
    auto message = frame(data, promises);
    // Messages from several threads never interleave.
    std::lock_guard<std::mutex> sending(m_sendMutex);
    if (!writeAll(descriptor, message->bytes(), message->length())) {
        NLog(kTag, this, kNLogDebug, "result %s.", std::strerror(errno));
        return -1;
    }
    NLog(kTag, this, kNLogDebug, "write data (%d).", int32_t(message->length() - 5));
    return 0;
}

void ZVVIRaderiController::addHelperDataListener(NCallback<NNumber*>* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (listener)
        m_listeners->addObject(listener);
}

void ZVVIRaderiController::removeHelperDataListeners(const void* target)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (uint64_t i = m_listeners->count(); i > 0; --i) {
        auto selector = m_listeners->objectAtIndex(i - 1).as<NSelectorBase>();
        if (selector && selector->isTarget(target))
            m_listeners->removeObjectAtIndex(i - 1);
    }
}

void ZVVIRaderiController::readHelperOutput(int descriptor, pid_t process)
{
    NLog(kTag, this, kNLogDebug, "helper thread started.");
    while (true) {
        struct pollfd watched[2] = { { descriptor, POLLIN, 0 }, { m_wakePipe[0], POLLIN, 0 } };
        int ready = ::poll(watched, m_wakePipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (watched[1].revents & POLLIN) != 0)
            break;
        uint8_t byte = 0;
        ssize_t count = ::read(descriptor, &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            NLog(kTag, this, kNLogDebug, "result %s.", count == 0 ? "end of stream" : std::strerror(errno));
            break;
        }
        NLog(kTag, this, kNLogDebug, "data from helper: %x, %d.", byte, int32_t(count));
        NSmartPtr<NArray> listeners;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            listeners = NArray::arrayWithArray(m_listeners);
        }
        // Called without the lock: a listener may take its own lock and then send.
        m_lastByte = byte;
        auto number = NNumber::numberWithInt(kHelperDataNumber);
        for (uint64_t i = 0; i < listeners->count(); ++i) {
            if (auto* listener = queryInterfaceAs<NCallback<NNumber*>>(listeners->objectAtIndex(i).get()))
                listener->perform(number.get());
        }
    }
    NLog(kTag, this, kNLogDebug, "helper thread finished.");
    ::close(descriptor);
    reapWithoutBlocking(process);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (process == m_process)
        m_gone = true;
    m_goneCondition.notify_all();
}

bool ZVVIRaderiController::waitUntilGone(double seconds)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    return m_goneCondition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_gone; });
}

pid_t ZVVIRaderiController::helperProcess() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_process;
}

bool ZVVIRaderiController::isRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_running;
}

int32_t ZVVIRaderiController::outputReadDescriptor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_outputRead;
}

int32_t ZVVIRaderiController::inputWriteDescriptor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_inputWrite;
}

N_REGISTER_CLASS(ZVVIRaderiController, ZVVIRaderiController)
