// The install token's file on POSIX: created exclusively with mode 0600, never through a link.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "http/NHTTPAsyncServer.h"

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenLength = kTokenBytes * 2;

// Takes exactly 64 characters, digits and lowercase a to f only. An uppercase digit fails, which
// is why installToken lowercases the text before writing it.
bool isToken(const std::string& text)
{
    if (text.size() != kTokenLength)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The token of an existing file: only a regular file of this user that nobody else can read.
NSmartPtr<NString> readToken(int descriptor)
{
    struct stat info;
    // Tests the open descriptor, not the path, so the file judged is the file read. Mode 0640
    // leaves 040 under the mask and is refused; 0600 leaves 0.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return nullptr;
    // Two bytes beyond the token: one for the newline, one to show excess length. A file of 70 hex
    // digits yields 66 characters here and fails isToken.
    char buffer[kTokenLength + 2];
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0)
        return nullptr;
    std::string text(buffer, static_cast<size_t>(count));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return isToken(text) ? NString::stringWithUTF8String(text.c_str()) : nullptr;
}

} // namespace

NSmartPtr<NString> NHTTPAsyncServer::installToken(const NString* path)
{
    if (path == nullptr)
        return nullptr;
    std::string file = path->stdString();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0) {
            NSmartPtr<NString> token = readToken(descriptor);
            ::close(descriptor);
            // An existing file is final: when readToken refuses it, the caller gets null and the
            // file stays as it is.
            return token;
        }
        // Only a missing file leads on to creation. A link at the path makes open fail with
        // another error and ends here.
        if (errno != ENOENT)
            return nullptr;
        uint8_t bytes[kTokenBytes];
        if (NRandomBytes(bytes, sizeof bytes) != kNResultOK)
            return nullptr;
        NSmartPtr<NString> token = NData::dataWithBytes(bytes, sizeof bytes)->hexString();
        descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue; // another process made it first: read theirs
            return nullptr;
        }
        std::string text = token != nullptr ? token->lowercaseString()->stdString() + "\n" : std::string();
        // The umask may have cleared bits of the mode given to open, so it is set again. A short
        // write counts as failure.
        bool written = !text.empty() && ::fchmod(descriptor, 0600) == 0
            && ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(descriptor);
        // A partial file left behind would be refused by readToken on later calls.
        if (!written) {
            ::unlink(file.c_str());
            return nullptr;
        }
        return token->lowercaseString();
    }
    return nullptr;
}
