// The change notificator over inotify. The inotify descriptor is a read source of the run
// loop of the thread that started watching; each wake-up drains every queued event and
// calls the listeners once.
#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"

namespace {

class InotifySource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(InotifySource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative, MRunLoopSource)
    explicit InotifySource(int fd)
        : m_fd(fd)
    {
    }
    ~InotifySource() override { close(m_fd); }
    int32_t descriptor() const override { return m_fd; }

private:
    const int m_fd;
};

// A file is written; a directory is written when entries come, go or are renamed, and on request
// also when a file in it was written.
uint32_t watchMask(const char* path, bool writtenEntries)
{
    struct stat info { };
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | (writtenEntries ? IN_CLOSE_WRITE : 0);
    return IN_MODIFY;
}

class NFSChangeNotificatorInotify final : public NFSChangeNotificator {
    N_CLASS_NAME(NFSChangeNotificatorInotify)
public:
    N_QUERY_INTERFACE(NFSChangeNotificator)

    int32_t start() override;
    void stop() override;

protected:
    ~NFSChangeNotificatorInotify() override { stop(); }

private:
    void onReadable(MRunLoopSource* source, int32_t bits);
    bool drain();

    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<InotifySource> m_source;
};

int32_t NFSChangeNotificatorInotify::start()
{
    if (m_source)
        return kNResultOK;
    const char* path = m_path ? m_path->UTF8String() : nullptr;
    NSmartPtr<NRunLoop> runLoop = NRunLoop::currentRunLoop();
    if (path == nullptr || !runLoop)
        return kNResultFail;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return NResultPosix::lastError();
    auto source = nMake<InotifySource>(fd);
    if (inotify_add_watch(fd, path, watchMask(path, m_reportsWrittenEntries)) < 0)
        return NResultPosix::lastError();
    int32_t result = runLoop->addSource(source, NSelectorMake(this, &NFSChangeNotificatorInotify::onReadable),
        kNRunLoopKindRead, "NFSChangeNotificator");
    if (result < 0)
        return result;
    m_runLoop = runLoop;
    m_source = source;
    return kNResultOK;
}

void NFSChangeNotificatorInotify::stop()
{
    if (!m_source)
        return;
    // Unregistered before the descriptor closes with the source.
    (void)m_runLoop->removeSource(m_source, kNRunLoopKindRead);
    m_source = nullptr;
    m_runLoop = nullptr;
}

// Reads every queued event; true when there was at least one.
bool NFSChangeNotificatorInotify::drain()
{
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        ssize_t length = read(m_source->descriptor(), buffer, sizeof buffer);
        if (length > 0) {
            any = true;
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        return any;
    }
}

void NFSChangeNotificatorInotify::onReadable(MRunLoopSource*, int32_t)
{
    if (!m_source || !drain() || m_listeners.count() == 0)
        return;
    NSmartPtr<NFSChangeNotificator> self(this);
    NSmartPtr<NString> path = m_path;
    m_listeners.invokeAll(path, this);
}

} // namespace

N_REGISTER_CLASS(NFSChangeNotificatorInotify, NFSChangeNotificator)
