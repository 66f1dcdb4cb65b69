// Fake file operations for the file manager's tasks: every job records what was asked and waits until
// the test delivers its outcome (or answers at once through a responder), and a recorder of a task's
// event texts and state changes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "features/filetransfer/ZVFXTask.h"

template <class Interface> class FakeFileJob final : public NObject, public Interface {
    N_CLASS_NAME(FakeFileJob)
public:
    N_QUERY_INTERFACE(NObject, Interface, MZVPFileJob)
    explicit FakeFileJob(std::function<void(FakeFileJob*)> onStart = {})
        : m_onStart(std::move(onStart))
    {
    }
    void start() override
    {
        started = true;
        if (m_onStart)
            m_onStart(this);
    }
    bool started = false;

private:
    std::function<void(FakeFileJob*)> m_onStart;
};

using FakeOpenDir = FakeFileJob<MZVPFileJobOpenDir>;
using FakeReadDir = FakeFileJob<MZVPFileJobReadDir>;
using FakeResult = FakeFileJob<MZVPFileJobWithResult>;
using FakeStats = FakeFileJob<MZVPFileJobPathStats>;
using FakeIcon = FakeFileJob<MZVPFileJobGetIcon>;
using FakeShares = FakeFileJob<MZVPFileJobShares>;
using FakeSession = FakeFileJob<MZVPFileJobSession>;

class FakeFiles final : public NObject, public MZVFXFileClient {
    N_CLASS_NAME(FakeFiles)
public:
    N_QUERY_INTERFACE(NObject, MZVFXFileClient, MZVPFileAsync)

    // "OP ARGS" per job made, in order; "cancel N" for a cancelled job (N its index among the jobs).
    std::vector<std::string> calls;
    std::vector<NSmartPtr<NObject>> jobs;
    // Answers a read at once when set.
    std::function<void(FakeReadDir*)> readDirResponder;
    ZVPFileSessionProgress progress;

    template <class J> J* job(size_t index) { return queryInterfaceAs<J>(jobs.at(index).get()); }
    template <class J> J* last() { return queryInterfaceAs<J>(jobs.back().get()); }

    NSmartPtr<MZVPFileJobOpen> open(NString*, uint32_t, uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobRead> read(uint32_t, uint64_t, void*, uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobWrite> write(uint32_t, uint64_t, const void*, uint64_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobWithResult> close(uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobOpenDir> openDir(NString* path) override { return make<FakeOpenDir>("openDir " + s(path)); }
    NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t handle, uint32_t maximum) override
    {
        auto job = nMake<FakeReadDir>(readDirResponder);
        add(job.get(), "readDir " + std::to_string(handle) + " " + std::to_string(maximum));
        return job;
    }
    NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t handle) override
    {
        return make<FakeResult>("closeDir " + std::to_string(handle));
    }
    NSmartPtr<MZVPFileJobWithResult> createDir(NString* path, bool intermediates) override
    {
        return make<FakeResult>("createDir " + s(path) + " " + std::to_string(intermediates));
    }
    NSmartPtr<MZVPFileJobWithResult> deleteItem(NString* path) override { return make<FakeResult>("delete " + s(path)); }
    NSmartPtr<MZVPFileJobWithResult> moveItem(NString* from, NString* to) override
    {
        return make<FakeResult>("move " + s(from) + " " + s(to));
    }
    NSmartPtr<MZVPFileJobPathStats> pathStats(NString* path) override { return make<FakeStats>("stats " + s(path)); }
    NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) override { return make<FakeIcon>("icon " + s(path)); }
    void cancel(MZVPFileJob* job) override
    {
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (dynamic_cast<MZVPFileJob*>(jobs[i].get()) == job)
                calls.push_back("cancel " + std::to_string(i));
        }
    }
    NSmartPtr<MZVPFileJobShares> shares() override { return make<FakeShares>("shares"); }
    NSmartPtr<MZVPFileJobSession> sendSession(NArray* sources, NString* destination) override
    {
        return make<FakeSession>("send " + std::to_string(sources->count()) + " " + s(destination));
    }
    NSmartPtr<MZVPFileJobSession> receiveSession(NArray* sources, NString* destination) override
    {
        return make<FakeSession>("receive " + std::to_string(sources->count()) + " " + s(destination));
    }
    int32_t sessionProgress(MZVPFileJob*, ZVPFileSessionProgress* out) override
    {
        *out = progress;
        return 0;
    }
    char16_t pathSeparator() override { return u'/'; }

private:
    static std::string s(NString* text) { return text ? text->stdString() : "-"; }
    void add(NObject* job, const std::string& call)
    {
        jobs.emplace_back(job);
        calls.push_back(call);
    }
    template <class J> NSmartPtr<J> make(const std::string& call)
    {
        auto job = nMake<J>();
        add(job.get(), call);
        return job;
    }
};

// Every event text as "event TEXT" and every state change as "state S" in the order they came.
class TaskRecorder final : public NObject {
    N_CLASS_NAME(TaskRecorder)
public:
    N_QUERY_INTERFACE(NObject)
    void listen(ZVFXTask* task)
    {
        task->onEvent.add(this, &TaskRecorder::onEvent);
        task->onStateChanged.add(this, &TaskRecorder::onState);
    }
    void onEvent(ZVFXTask*, NString* text)
    {
        const std::string line = text ? text->stdString() : std::string("-");
        events.push_back(line);
        log.push_back("event " + line);
    }
    void onState(ZVFXTask* task) { log.push_back("state " + std::to_string(task->state())); }

    std::vector<std::string> events;
    std::vector<std::string> log;
};

// Serves the main run loop until the condition holds; false after the seconds.
inline bool serveUntil(const std::function<bool()>& done, double seconds = 30)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop->runForInterval(0.002);
    }
    return true;
}

// Lets the outcomes already queued run.
inline void serve() { NMainThreadLoop::mainRunLoop()->runForInterval(0.01); }
