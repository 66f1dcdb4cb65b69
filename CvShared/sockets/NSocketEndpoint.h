// Where a socket goes: NSocketEndpoint is an address with a port, NHostEndpoint a host name with
// a port that is resolved only when a connection is made.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/sockets/NSocketAddress.h"

class NData;
class NString;
class NURL;

class NSocketEndpoint : public NObject {
    N_CLASS_NAME(NSocketEndpoint)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NSocketEndpoint> create(NSocketAddress* address, int64_t port);
    static NSmartPtr<NSocketEndpoint> createIPv4(uint32_t ipv4, int64_t port);
    static NSmartPtr<NSocketEndpoint> createIPv6(const NSocketAddress::IPv6Bytes& bytes, int64_t port);
    // Null when the text is no numeric address.
    static NSmartPtr<NSocketEndpoint> createWithString(const NString* text, int64_t port);
    // A local-domain endpoint: port -1.
    static NSmartPtr<NSocketEndpoint> createUnix(const NString* path);
    // Address and port from a platform record; null when it cannot be read.
    static NSmartPtr<NSocketEndpoint> createWithSockaddr(const void* record, uint64_t length);
    static NSmartPtr<NSocketEndpoint> createWithSockaddrData(const NData* record);
    // "ip://ADDRESS:PORT" or "unix://PATH"; null for other schemes and for host names.
    static NSmartPtr<NSocketEndpoint> createWithURL(const NURL* url);

    NSocketAddress* address() const { return m_address.get(); }
    int64_t port() const { return m_port; }
    void setPort(int32_t port) { m_port = port; }
    NSmartPtr<NURL> URL() const;
    // Refills the held address in place from a record and takes its port.
    int32_t setSockaddr(const void* record, uint64_t length);
    NSmartPtr<NData> sockaddrData() const;
    int32_t getSockaddr(void* buffer, uint64_t capacity, uint64_t* outLength) const;
    // The addresses first, then the ports: -1, 0 or 1.
    virtual int32_t compare(const NSocketEndpoint* other) const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // "ADDRESS:PORT" (an IPv6 address without brackets), or the path alone.
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;

    NSocketEndpoint(NSocketAddress* address, int64_t port);

protected:
    ~NSocketEndpoint() override = default;

private:
    NSmartPtr<NSocketAddress> m_address;
    int64_t m_port = 0;
};

class NHostEndpoint : public NObject {
    N_CLASS_NAME(NHostEndpoint)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NHostEndpoint> create(const NString* host, int64_t port);

    NString* host() const { return m_host.get(); }
    int64_t port() const { return m_port; }

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override { return nullptr; }

    NHostEndpoint(const NString* host, int64_t port);

protected:
    ~NHostEndpoint() override = default;

private:
    NSmartPtr<NString> m_host;
    int64_t m_port = 0;
};
