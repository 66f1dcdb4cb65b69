// One channel of an SSH session. Every library call runs under the channel's lock, so that an input
// stream and an output stream of the same channel can be used from different threads.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

struct _LIBSSH2_CHANNEL;
class NSSHInputStream;
class NSSHOutputStream;
class NSSHSession;
class NSocket;
class NString;

class NSSHChannel final : public NObject {
    N_CLASS_NAME(NSSHChannel)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<NSSHInputStream> inputStream();
    NSmartPtr<NSSHOutputStream> outputStream();

    // Raw library results: a byte count, 0, or the library's (negative) error number.
    int64_t read(void* buffer, uint64_t length);
    int64_t readStderr(void* buffer, uint64_t length);
    // With outBlockDirections, the directions the session waits in are read under the same lock,
    // so that they belong to this call even while another thread uses the channel.
    int64_t write(const void* bytes, uint64_t length, int32_t* outBlockDirections = nullptr);
    int64_t writeStderr(const void* bytes, uint64_t length);
    // The receive window the server may still fill, in bytes.
    uint64_t readWindow();
    // Grows the receive window (not forced): 0 or the library's error number.
    int32_t adjustReceiveWindow(uint64_t bytes);
    // 0 while open, -103 once the server sent end of data and nothing is left, else the mapped error.
    int32_t eofStatus();
    // Tells the server that no more data will come from this side: 0, -101 would block, else the mapped failure.
    int32_t sendEndOfData();
    int32_t flush();
    int32_t blockDirections();
    int32_t setEnvironment(const NString* name, const NString* value);
    int32_t requestPty(const NString* terminal, const NString* modes, int32_t width, int32_t height, int32_t pixelWidth,
        int32_t pixelHeight);
    int32_t setPtySize(int32_t width, int32_t height, int32_t pixelWidth, int32_t pixelHeight);
    int32_t startShell();

    NSocket* socket() const { return m_socket.get(); }
    NSSHSession* session() const { return m_session.get(); }

    NSSHChannel(NSocket* socket, NSSHSession* session, _LIBSSH2_CHANNEL* channel);

protected:
    ~NSSHChannel() override;

private:
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NSSHSession> m_session;
    _LIBSSH2_CHANNEL* m_channel;
    NRecursiveMutex m_mutex;
};
