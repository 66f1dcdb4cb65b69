// The SSH host keys the user accepted, by host and port, in a file of OpenSSH's known_hosts format that the
// program keeps for itself: one line "[host]:port type base64" per server (the plain host for port 22), so that
// ssh-keygen lists and checks it as it does its own. Lines of other kinds (hashed names, patterns, markers) are
// kept as they are and never match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CvShared/core/NObject.h"

class NString;

class NSSHKnownHosts final {
public:
    // A host key in its SSH wire form, which names its type first.
    using Key = std::vector<uint8_t>;

    // The name a line carries for host:port: "host" for port 22, else "[host]:port"; the host in lower case.
    static std::string hostName(const std::string& host, int64_t port);
    // The keys TEXT lists for host:port, in the order of their lines.
    static std::vector<Key> keysFor(std::string_view text, const std::string& host, int64_t port);
    // TEXT without its lines for host:port, and one line for KEY at the end; TEXT itself for a host no line can
    // name (a blank, comma, bracket or pattern sign in it).
    static std::string withKey(std::string_view text, const std::string& host, int64_t port, const Key& key);

    // The type a key's wire form names ("ssh-ed25519"); empty when it names none.
    static std::string keyType(const Key& key);
    // The type as OpenSSH shows it beside a fingerprint ("ED25519", "RSA", "ECDSA").
    static std::string keyKind(const Key& key);
    // "SHA256:" and the unpadded base64 of the key's SHA-256 hash, as OpenSSH prints it.
    static std::string fingerprint(const Key& key);

    // The program's file: "known_hosts" in its data folder.
    static NSmartPtr<NString> defaultPath();
    // The file's keys for host:port; none when it cannot be read.
    static std::vector<Key> keysInFile(const NString* path, const std::string& host, int64_t port);
    // Makes KEY the one accepted key for host:port in the file (written whole, then renamed into place); 0 or -1.
    // One process-wide lock keeps two sessions from losing each other's lines.
    static int32_t rememberInFile(const NString* path, const std::string& host, int64_t port, const Key& key);
};
