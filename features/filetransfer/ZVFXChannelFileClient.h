// The FILE channel client as the remote side of the file manager's tasks.
#pragma once

#include "features/filetransfer/ZVFXTask.h"
#include "zvp/files/ZVPFileClient.h"

// Adapts a ZVPFileClient to the interface the file manager's tasks work with. Each call goes on
// with its arguments unchanged and returns the client's own job, so no state of a transfer is kept
// here and nothing is checked or translated on the way.
class ZVFXChannelFileClient final : public NObject, public MZVFXFileClient {
    N_CLASS_NAME(ZVFXChannelFileClient)
public:
    // MZVPFileAsync is listed as well, because code that handles both sides alike, such as
    // ZVFXController::filesOf(), works with that base interface.
    N_QUERY_INTERFACE(NObject, MZVFXFileClient, MZVPFileAsync)
    explicit ZVFXChannelFileClient(ZVPFileClient* client)
        : m_client(client)
    {
    }

    ZVPFileClient* client() const { return m_client.get(); }

    NSmartPtr<MZVPFileJobOpen> open(NString* path, uint32_t access, uint32_t disposition) override
    {
        return m_client->open(path, access, disposition);
    }
    NSmartPtr<MZVPFileJobRead> read(uint32_t handle, uint64_t offset, void* buffer, uint32_t length) override
    {
        return m_client->read(handle, offset, buffer, length);
    }
    NSmartPtr<MZVPFileJobWrite> write(uint32_t handle, uint64_t offset, const void* data, uint64_t length) override
    {
        return m_client->write(handle, offset, data, length);
    }
    NSmartPtr<MZVPFileJobWithResult> close(uint32_t handle) override { return m_client->close(handle); }
    NSmartPtr<MZVPFileJobOpenDir> openDir(NString* path) override { return m_client->openDir(path); }
    NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t handle, uint32_t maximum) override
    {
        return m_client->readDir(handle, maximum);
    }
    NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t handle) override { return m_client->closeDir(handle); }
    NSmartPtr<MZVPFileJobWithResult> createDir(NString* path, bool createIntermediates) override
    {
        return m_client->createDir(path, createIntermediates);
    }
    NSmartPtr<MZVPFileJobWithResult> deleteItem(NString* path) override { return m_client->deleteItem(path); }
    NSmartPtr<MZVPFileJobWithResult> moveItem(NString* source, NString* destination) override
    {
        return m_client->moveItem(source, destination);
    }
    NSmartPtr<MZVPFileJobPathStats> pathStats(NString* path) override { return m_client->pathStats(path); }
    NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) override { return m_client->getIcon(path); }
    void cancel(MZVPFileJob* job) override { m_client->cancel(job); }

    NSmartPtr<MZVPFileJobShares> shares() override { return m_client->shares(); }
    // The session calls are the ones whose names differ from the client's: sendSession becomes
    // sendItems, and receiveSession becomes receiveItems.
    NSmartPtr<MZVPFileJobSession> sendSession(NArray* sources, NString* destination) override
    {
        return m_client->sendItems(sources, destination);
    }
    NSmartPtr<MZVPFileJobSession> receiveSession(NArray* sources, NString* destination) override
    {
        return m_client->receiveItems(sources, destination);
    }
    // Progress is asked for by job, so the caller keeps the job that sendSession() or
    // receiveSession() returned.
    int32_t sessionProgress(MZVPFileJob* job, ZVPFileSessionProgress* out) override
    {
        return m_client->sessionProgress(job, out);
    }
    // The channel's paths are POSIX-style on every server.
    char16_t pathSeparator() override { return u'/'; }

private:
    // The reference keeps the client alive as long as this adapter, and const fixes it at
    // construction. The calls dereference it without a check, so the constructor needs a client
    // that is not null.
    const NSmartPtr<ZVPFileClient> m_client;
};
