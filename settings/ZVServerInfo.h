// The record of one computer found by a scanner (on the local network or in the cloud account), and
// one connection such a computer offers.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"

// One offered service: its connection type, port, the RFB version a VNC server announced (0.0
// otherwise) and whether it was announced over TCP (false when only over UDP).
class ZVServerInfoConnection final : public NObject {
    N_CLASS_NAME(ZVServerInfoConnection)
public:
    N_QUERY_INTERFACE(NObject)

    ZVServerInfoConnection(const NString* connectionType, int64_t port, int32_t rfbMajor, int32_t rfbMinor);

    NString* connectionType() const { return m_connectionType; }
    int64_t port() const { return m_port; }
    int32_t rfbMajor() const { return m_rfbMajor; }
    int32_t rfbMinor() const { return m_rfbMinor; }
    bool announcedOverTCP() const { return m_announcedOverTCP; }
    void setAnnouncedOverTCP(bool flag) { m_announcedOverTCP = flag; }
    // The serverUid of the stored computer or cloud entry the server list matched this offer with.
    NString* matchedStoredUid() const { return m_matchedStoredUid; }
    void setMatchedStoredUid(const NString* uid) { m_matchedStoredUid = const_cast<NString*>(uid); }
    // Apple's Screen Sharing announces RFB 3.889.
    bool isAppleRFB() const { return m_rfbMajor == 3 && m_rfbMinor == 889; }

    // "VNC", "VNC:5901", "RDP", "SSH:2222", "OMRA"...; null for any other type.
    NSmartPtr<NString> label() const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

private:
    NSmartPtr<NString> m_connectionType;
    int64_t m_port;
    int32_t m_rfbMajor;
    int32_t m_rfbMinor;
    NSmartPtr<NString> m_matchedStoredUid;
    bool m_announcedOverTCP = true;
};

class ZVServerInfo final : public NObject {
    N_CLASS_NAME(ZVServerInfo)
public:
    N_QUERY_INTERFACE(NObject)

    ZVServerInfo(const NString* name, const NString* host);

    NString* name() const { return m_name; }
    NString* host() const { return m_host; }
    // The record's own list, kept in rank order.
    NMutableArray* connections() const { return m_connections; }

    void addConnection(const NString* connectionType, int64_t port);
    void addVNCConnection(int64_t port, int32_t rfbMajor, int32_t rfbMinor);
    void addZVPConnection(int64_t port, bool announcedOverTCP);
    // NNotFound when there is none.
    uint64_t indexOfConnectionType(const NString* connectionType) const;
    uint64_t indexOfConnection(const NString* connectionType, int32_t port) const;
    // The VNC, RDP and own-protocol connections, in list order.
    NSmartPtr<NMutableArray> remoteDesktopConnections() const;

    // The host without the cloud domain suffix that ends it; null for a computer not in the cloud.
    NSmartPtr<NString> cloudMachineId() const;
    bool isOnline() const;

    bool announced() const { return m_announced; }
    void setAnnounced(bool flag) { m_announced = flag; }
    NSocketAddress* address() const { return m_address; }
    void setAddress(NSocketAddress* address) { m_address = address; }
    NArray* groups() const { return m_groups; }
    // Kept only when not empty.
    void setGroups(const NArray* groups);
    NDictionary* info() const { return m_info; }
    void setInfo(const NDictionary* info) { m_info = const_cast<NDictionary*>(info); }
    bool cloudOnline() const { return m_cloudOnline; }
    void setCloudOnline(bool flag) { m_cloudOnline = flag; }
    bool zvpAvailable() const { return m_zvpAvailable; }
    void setZvpAvailable(bool flag) { m_zvpAvailable = flag; }
    bool zvpFileTransfer() const { return m_zvpFileTransfer; }
    void setZvpFileTransfer(bool flag) { m_zvpFileTransfer = flag; }
    bool reachable() const { return m_reachable; }
    void setReachable(bool flag) { m_reachable = flag; }
    bool supportsChat() const { return m_supportsChat; }
    bool allowsSystemReporting() const { return m_allowsSystemReporting; }
    bool allowsSystemActions() const { return m_allowsSystemActions; }
    // supportsChat: the capabilities contain "chat".
    void setCapabilities(const NArray* capabilities);
    // "allow_system_reporting" and "allow_system_actions"; null clears both.
    void setPermissions(const NDictionary* permissions);
    NString* serverUid() const { return m_serverUid; }
    void setServerUid(const NString* uid) { m_serverUid = const_cast<NString*>(uid); }
    NString* os() const { return m_os; }
    void setOs(const NString* os) { m_os = const_cast<NString*>(os); }
    NString* osName() const { return m_osName; }
    void setOsName(const NString* text) { m_osName = const_cast<NString*>(text); }
    NString* osVersion() const { return m_osVersion; }
    void setOsVersion(const NString* text) { m_osVersion = const_cast<NString*>(text); }
    NString* osEdition() const { return m_osEdition; }
    void setOsEdition(const NString* text) { m_osEdition = const_cast<NString*>(text); }
    // -1 when unknown.
    int64_t sessionCount() const { return m_sessionCount; }
    void setSessionCount(int64_t count) { m_sessionCount = count; }

    // Compares the machine id, connections, name, host, address and session count.
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // Records are shared, never copied.
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NString> description() const override;

private:
    void appendAndSort(NSmartPtr<ZVServerInfoConnection> connection);

    NSmartPtr<NString> m_name;
    NSmartPtr<NString> m_host;
    NSmartPtr<NMutableArray> m_connections;
    bool m_announced = false;
    NSmartPtr<NSocketAddress> m_address;
    NSmartPtr<NArray> m_groups;
    NSmartPtr<NDictionary> m_info;
    bool m_cloudOnline = false;
    bool m_zvpAvailable = false;
    bool m_zvpFileTransfer = false;
    bool m_supportsChat = false;
    bool m_allowsSystemReporting = false;
    bool m_allowsSystemActions = false;
    bool m_reachable = false;
    NSmartPtr<NString> m_serverUid;
    NSmartPtr<NString> m_os;
    NSmartPtr<NString> m_osName;
    NSmartPtr<NString> m_osVersion;
    NSmartPtr<NString> m_osEdition;
    int64_t m_sessionCount = -1;
};
