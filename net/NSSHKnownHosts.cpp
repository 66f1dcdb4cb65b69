#include "net/NSSHKnownHosts.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <openssl/sha.h>

#include "CvShared/core/NData.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NString.h"

namespace {

// Far above any key line; a longer line is no line of ours.
constexpr size_t kLongestLine = 16384;

std::mutex& fileLock()
{
    static std::mutex lock;
    return lock;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The blank-separated fields of a line, at most COUNT of them.
std::vector<std::string_view> fields(std::string_view line, size_t count)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (out.size() < count) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at >= line.size())
            break;
        size_t end = at;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// Whether the comma-separated names of a line's first field hold NAME (or, for port 22, "[host]:22").
bool namesHost(std::string_view names, const std::string& name, const std::string& withPort)
{
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find(',', at);
        if (end == std::string_view::npos)
            end = names.size();
        const std::string candidate = lowerCase(names.substr(at, end - at));
        if (candidate == name || (!withPort.empty() && candidate == withPort))
            return true;
        at = end + 1;
    }
    return false;
}

// A host a line can name: no blank, comma, bracket, comment sign or line break that would make it another line's.
bool isNameable(const std::string& host)
{
    return !host.empty() && host.size() < 256 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return c > ' ' && c < 127 && c != ',' && c != '[' && c != ']' && c != '#' && c != '*' && c != '?';
    });
}

// The key of a line for host:port: its type field must be the type its key names.
bool keyOfLine(std::string_view line, const std::string& host, int64_t port, NSSHKnownHosts::Key& key)
{
    if (line.size() > kLongestLine || !isNameable(host))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::vector<std::string_view> parts = fields(line, 3);
    if (parts.size() < 3 || parts[0].front() == '#' || parts[0].front() == '@')
        return false;
    const std::string name = NSSHKnownHosts::hostName(host, port);
    const std::string withPort = port == 22 ? "[" + lowerCase(host) + "]:22" : std::string();
    if (!namesHost(parts[0], name, withPort))
        return false;
    NSmartPtr<NString> text = NString::stringWithStdString(std::string(parts[2]));
    NSmartPtr<NMutableData> decoded = text != nullptr ? NBase64Decode(text) : nullptr;
    if (decoded == nullptr || decoded->length() == 0)
        return false;
    key.assign(decoded->bytes(), decoded->bytes() + decoded->length());
    return NSSHKnownHosts::keyType(key) == parts[1];
}

// Each line as it stands, without its line feed: kept lines are written back byte for byte.
template <class Visit> void eachLine(std::string_view text, Visit visit)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        visit(text.substr(at, end - at));
        at = end + 1;
    }
}

std::string fileText(const NString* path)
{
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    NSmartPtr<NData> data = files != nullptr && path != nullptr ? files->contentsAtPath(path) : nullptr;
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

} // namespace

std::string NSSHKnownHosts::hostName(const std::string& host, int64_t port)
{
    const std::string lower = lowerCase(host);
    return port == 22 ? lower : "[" + lower + "]:" + std::to_string(port);
}

std::vector<NSSHKnownHosts::Key> NSSHKnownHosts::keysFor(std::string_view text, const std::string& host, int64_t port)
{
    std::vector<Key> keys;
    eachLine(text, [&](std::string_view line) {
        Key key;
        if (keyOfLine(line, host, port, key))
            keys.push_back(std::move(key));
    });
    return keys;
}

std::string NSSHKnownHosts::withKey(std::string_view text, const std::string& host, int64_t port, const Key& key)
{
    if (!isNameable(host))
        return std::string(text);
    std::string out;
    eachLine(text, [&](std::string_view line) {
        Key listed;
        if (keyOfLine(line, host, port, listed))
            return;
        out.append(line);
        out += '\n';
    });
    NSmartPtr<NString> encoded = NBase64EncodeBytes(key.data(), key.size());
    out += hostName(host, port) + " " + keyType(key) + " " + (encoded != nullptr ? encoded->stdString() : "") + "\n";
    return out;
}

std::string NSSHKnownHosts::keyType(const Key& key)
{
    if (key.size() < 4)
        return std::string();
    const uint32_t length = uint32_t(key[0]) << 24 | uint32_t(key[1]) << 16 | uint32_t(key[2]) << 8 | key[3];
    if (length == 0 || length > 64 || length > key.size() - 4)
        return std::string();
    std::string type(key.begin() + 4, key.begin() + 4 + length);
    const bool printable = std::all_of(type.begin(), type.end(), [](unsigned char c) { return c > ' ' && c < 127; });
    return printable ? type : std::string();
}

std::string NSSHKnownHosts::keyKind(const Key& key)
{
    const std::string type = keyType(key);
    if (type == "ssh-ed25519")
        return "ED25519";
    if (type == "ssh-rsa")
        return "RSA";
    if (type == "ssh-dss")
        return "DSA";
    if (type.rfind("ecdsa-", 0) == 0)
        return "ECDSA";
    if (type == "ssh-ed448")
        return "ED448";
    return type;
}

std::string NSSHKnownHosts::fingerprint(const Key& key)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(key.data(), key.size(), digest);
    NSmartPtr<NString> encoded = NBase64EncodeBytes(digest, sizeof digest);
    std::string text = "SHA256:" + (encoded != nullptr ? encoded->stdString() : std::string());
    while (text.back() == '=')
        text.pop_back();
    return text;
}

NSmartPtr<NString> NSSHKnownHosts::defaultPath()
{
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    NSmartPtr<NString> folder
        = directories != nullptr ? directories->applicationSupportDirectory(NSTR("zevolan"), true) : nullptr;
    return folder != nullptr ? folder->stringByAppendingPathComponent(NSTR("known_hosts")) : nullptr;
}

std::vector<NSSHKnownHosts::Key> NSSHKnownHosts::keysInFile(const NString* path, const std::string& host, int64_t port)
{
    std::lock_guard<std::mutex> guard(fileLock());
    return keysFor(fileText(path), host, port);
}

int32_t NSSHKnownHosts::rememberInFile(const NString* path, const std::string& host, int64_t port, const Key& key)
{
    NSmartPtr<NFileManager> files = NFileManager::defaultManager();
    if (files == nullptr || path == nullptr || keyType(key).empty() || !isNameable(host) || port < 1 || port > 65535)
        return -1;
    std::lock_guard<std::mutex> guard(fileLock());
    const std::string text = withKey(fileText(path), host, port, key);
    return files->writeFileAtPath(path, NData::dataWithBytes(text.data(), text.size())) == 0 ? 0 : -1;
}
