// Checks a downloaded update archive: its Ed25519 signature over the archive bytes against the pinned public
// key, then, only when that holds, extracts it beside the archive with libarchive's safe extraction and finds the
// program folder inside. One instance per check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class NCSVerifier {
public:
    // publicKey: PEM ("-----BEGIN PUBLIC KEY-----"); without one nothing verifies.
    explicit NCSVerifier(std::string publicKey)
        : m_publicKey(std::move(publicKey))
    {
    }

    // The path of bundleName inside the extracted archive, or empty. signature is base64; the archive's folder
    // must be private to this user (the extraction goes beside it).
    std::string verify(const std::string& archive, const std::string& bundleName, const std::string& signature);
    // The signature check alone.
    bool checkSignature(const std::string& file, const std::string& signature) const;
    // Every entry stays below folder and no symbolic link points out of it, or the whole extraction fails.
    static bool extract(const std::string& archive, const std::string& folder);

    // A new 0700 folder under the temporary folder; empty on failure.
    static std::string makePrivateFolder();
    static void removeTree(const std::string& path);

private:
    std::string m_publicKey;
};
