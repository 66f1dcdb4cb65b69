// The remote side of the file manager's tests: a client that lists a real tree like the local side, while
// shares, icons and copies answer as the test says.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CvShared/io/NFileManager.h"
#include "tests/features/FXTestSupport.h"
#include "zvp/files/ZVPFileManagerAsync.h"

inline std::string fxTreeText(NString* value)
{
    return value ? value->stdString() : std::string("(null)");
}

class TreeClient final : public NObject, public MZVFXFileClient {
    N_CLASS_NAME(TreeClient)
public:
    N_QUERY_INTERFACE(NObject, MZVFXFileClient, MZVPFileAsync)
    TreeClient()
        : files(nMake<ZVPFileManagerAsync>(NFileManager::defaultManager().get()))
    {
    }
    ~TreeClient() override { files->stop(); }

    NSmartPtr<MZVPFileJobOpen> open(NString* p, uint32_t a, uint32_t d) override { return files->open(p, a, d); }
    NSmartPtr<MZVPFileJobRead> read(uint32_t h, uint64_t o, void* b, uint32_t l) override
    {
        return files->read(h, o, b, l);
    }
    NSmartPtr<MZVPFileJobWrite> write(uint32_t h, uint64_t o, const void* d, uint64_t l) override
    {
        return files->write(h, o, d, l);
    }
    NSmartPtr<MZVPFileJobWithResult> close(uint32_t h) override { return files->close(h); }
    NSmartPtr<MZVPFileJobOpenDir> openDir(NString* path) override
    {
        auto found = scripted.find(fxTreeText(path));
        if (found == scripted.end())
            return files->openDir(path);
        auto listing = found->second;
        return nMake<FakeOpenDir>([this, listing](FakeOpenDir* job) {
            pending = listing;
            job->onComplete.post(job, 0, kScriptedHandle);
        });
    }
    NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t handle, uint32_t maximum) override
    {
        if (handle != kScriptedHandle)
            return files->readDir(handle, maximum);
        return nMake<FakeReadDir>([this](FakeReadDir* job) {
            NSmartPtr<NArray> batch = pending;
            pending = nullptr;
            job->onComplete.post(job, batch ? 0 : kNResultEOF, batch.get());
        });
    }
    NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t handle) override
    {
        if (handle != kScriptedHandle)
            return files->closeDir(handle);
        return nMake<FakeResult>([](FakeResult* job) { job->onComplete.post(job, 0, nullptr); });
    }
    NSmartPtr<MZVPFileJobWithResult> createDir(NString* p, bool i) override { return files->createDir(p, i); }
    NSmartPtr<MZVPFileJobWithResult> deleteItem(NString* p) override { return files->deleteItem(p); }
    NSmartPtr<MZVPFileJobWithResult> moveItem(NString* s, NString* d) override { return files->moveItem(s, d); }
    NSmartPtr<MZVPFileJobPathStats> pathStats(NString* p) override { return files->pathStats(p); }
    NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) override
    {
        ++iconRequests;
        return nMake<FakeIcon>([path = NSmartPtr<NString>(path)](FakeIcon* job) {
            job->onComplete.post(job, 0, 7, NData::dataWithBytes("ICON", 4).get(), path.get());
        });
    }
    void cancel(MZVPFileJob* job) override
    {
        if (dynamic_cast<ZVPFileManagerAsyncJob*>(job))
            files->cancel(job);
    }
    NSmartPtr<MZVPFileJobShares> shares() override
    {
        return nMake<FakeShares>([this](FakeShares* job) { job->onComplete.post(job, sharesResult, shareList.get()); });
    }
    NSmartPtr<MZVPFileJobSession> sendSession(NArray* sources, NString* destination) override
    {
        return session("send", sources, destination);
    }
    NSmartPtr<MZVPFileJobSession> receiveSession(NArray* sources, NString* destination) override
    {
        return session("receive", sources, destination);
    }
    int32_t sessionProgress(MZVPFileJob*, ZVPFileSessionProgress* out) override
    {
        *out = progress;
        return 0;
    }
    char16_t pathSeparator() override { return u'/'; }

    void finishSession(size_t index, int32_t result)
    {
        auto* job = queryInterfaceAs<FakeSession>(sessions.at(index).get());
        job->onComplete.post(job, result, nullptr);
    }

    static constexpr uint32_t kScriptedHandle = 0xFFFF0;
    NSmartPtr<ZVPFileManagerAsync> files;
    NSmartPtr<NArray> shareList;
    int32_t sharesResult = 0;
    std::map<std::string, NSmartPtr<NArray>> scripted;
    NSmartPtr<NArray> pending;
    int iconRequests = 0;
    std::vector<std::string> sessionCalls;
    std::vector<NSmartPtr<NObject>> sessions;
    ZVPFileSessionProgress progress;

private:
    NSmartPtr<MZVPFileJobSession> session(const char* kind, NArray* sources, NString* destination)
    {
        std::string call = std::string(kind) + " " + fxTreeText(destination);
        for (uint64_t i = 0; i < sources->count(); ++i)
            call.append(" ").append(fxTreeText(queryInterfaceAs<NString>(sources->objectAtIndex(i).get())));
        sessionCalls.push_back(call);
        auto job = nMake<FakeSession>();
        sessions.emplace_back(job.get());
        return job;
    }
};

