/*
 * Checks a downloaded archive's Ed25519 signature, then unpacks it beside itself and hands back a
 * path only when each step held. verify drives the sequence: signature, folder name, extraction,
 * lookup of the named folder; an empty string stands for a failure at any of them. The helpers
 * only report failure, so removing a half-written tree is up to verify. Extraction changes the
 * working folder of the whole process while it runs, so nothing that uses relative paths may run
 * at the same time.
 */
#include "app/updater/NCSVerifier.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "NCSVerifier";

bool readFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    // Opening at the end lets tellg give the size, so the buffer is allocated once.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    // An empty file counts as read; the read is skipped because an empty vector may have no
    // buffer.
    return size == 0 || bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Whitespace is dropped first, so a wrapped signature decodes too. A 64-byte signature is 88
// characters ending in "==": EVP_DecodeBlock reports 66 bytes, and the two padding signs bring
// that down to 64.
bool decodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return false;
    out.assign(clean.size() / 4 * 3, 0);
    const int written
        = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (written < 0)
        return false;
    size_t length = size_t(written);
    // EVP_DecodeBlock counts padding as zero bytes, so one byte goes for each trailing "=".
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i)
        --length;
    out.resize(length);
    return true;
}

// A link target that stays inside the extracted tree: relative, without "..".
bool safeLinkTarget(const char* target)
{
    if (target == nullptr || target[0] == '/' || target[0] == 0)
        return false;
    const std::string text(target);
    size_t start = 0;
    // With "<=" the last component is looked at even when it is empty. Whole components are
    // compared: "a/../b" is refused at the second one, while "a..b" passes.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool NCSVerifier::checkSignature(const std::string& file, const std::string& signature) const
{
    NLog(kTag, this, kNLogDebug, "Checking signature of file at [%s].", file.c_str());
    std::vector<unsigned char> raw;
    // An Ed25519 signature is exactly 64 bytes; other lengths are refused before the file is read.
    if (m_publicKey.empty() || !decodeBase64(signature, raw) || raw.size() != 64) {
        NLog(kTag, this, kNLogWarn, "No usable signature or key.");
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!readFile(file, bytes))
        return false;
    // The BIO reads straight from m_publicKey without copying it. The parsed key stands on its
    // own, so the BIO can go before the key is used.
    BIO* bio = BIO_new_mem_buf(m_publicKey.data(), int(m_publicKey.size()));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    bool good = false;
    if (key != nullptr && EVP_PKEY_id(key) == EVP_PKEY_ED25519) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest, hence the null, and OpenSSL verifies it in one call
        // over the whole message, which is why the file is held in memory. Only 1 means valid;
        // errors can be 0 or negative.
        good = context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestVerify(context, raw.data(), raw.size(), bytes.data(), bytes.size()) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(key);
    if (!good)
        NLog(kTag, this, kNLogWarn, "File is not signed correctly.");
    return good;
}

// Stops at the first entry that fails and leaves what was written until then, so the caller has to
// remove the folder.
bool NCSVerifier::extract(const std::string& archivePath, const std::string& folder)
{
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    struct archive* writer = archive_write_disk_new();
    archive_write_disk_set_options(writer,
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // Entries are written relative to the extraction folder, so that libarchive's own refusal of absolute
    // names applies to the names in the archive; the working folder is restored afterwards.
    const int previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The archive is opened before the folder changes, so a relative archivePath still resolves
    // from the old working folder.
    bool good = previous >= 0 && archive_read_open_filename(reader, archivePath.c_str(), 65536) == ARCHIVE_OK
        && ::chdir(folder.c_str()) == 0;
    struct archive_entry* entry = nullptr;
    while (good) {
        const int next = archive_read_next_header(reader, &entry);
        if (next == ARCHIVE_EOF)
            break;
        // Stricter than libarchive asks for: a mere warning on a header also fails the extraction.
        if (next != ARCHIVE_OK) {
            good = false;
            break;
        }
        const char* entryName = archive_entry_pathname(entry);
        // The entry owns the returned text; the copy keeps the name valid for the log lines below.
        const std::string ownName = entryName != nullptr ? entryName : "";
        const char* name = entryName != nullptr ? ownName.c_str() : nullptr;
        const mode_t type = archive_entry_filetype(entry);
        // Only plain files, folders and symbolic links are accepted; devices, pipes and sockets
        // end the extraction.
        if (name == nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            || (type == AE_IFLNK && !safeLinkTarget(archive_entry_symlink(entry)))) {
            NLog(kTag, nullptr, kNLogWarn, "Refusing archive entry [%s].", name != nullptr ? name : "");
            good = false;
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            NLog(kTag, nullptr, kNLogWarn, "Extract failed at [%s]: %s.", name, archive_error_string(writer));
            good = false;
            break;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = ARCHIVE_OK;
        while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
                status = ARCHIVE_FATAL;
                break;
            }
        }
        // The inner loop has to end with ARCHIVE_EOF; any other status means a read or write
        // failed midway.
        if (status != ARCHIVE_EOF || archive_write_finish_entry(writer) != ARCHIVE_OK)
            good = false;
    }
    archive_read_free(reader);
    // Freeing the writer also applies delayed folder times and permissions by relative name, so it
    // comes before the return to the previous folder.
    archive_write_free(writer);
    if (previous >= 0) {
        if (::fchdir(previous) != 0)
            good = false;
        ::close(previous);
    }
    return good;
}

std::string NCSVerifier::verify(const std::string& archive, const std::string& bundleName, const std::string& signature)
{
    if (archive.empty() || m_publicKey.empty()) {
        NLog(kTag, this, kNLogWarn, "No data for verification specified.");
        return std::string();
    }
    // The signature covers the archive's bytes and is checked before anything in it is unpacked.
    if (!checkSignature(archive, signature))
        return std::string();
    // Without a folder name nothing is unpacked, and the archive's own path is the result.
    if (bundleName.empty())
        return archive;
    // The name must be a single path component, since it is appended to the extraction folder
    // below.
    if (bundleName.find('/') != std::string::npos || bundleName == "." || bundleName == "..")
        return std::string();
    const std::string folder = std::filesystem::path(archive).parent_path().string() + "/extracted";
    // Leftovers of an earlier run go first: mkdir fails on an existing folder, and old files would
    // mix with new ones.
    removeTree(folder);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::string();
    NLog(kTag, this, kNLogDebug, "Extracting into [%s].", folder.c_str());
    if (!extract(archive, folder)) {
        NLog(kTag, this, kNLogWarn, "Verification failed, removing extracted files.");
        removeTree(folder);
        return std::string();
    }
    const std::string candidate = folder + "/" + bundleName;
    struct stat info { };
    // lstat does not follow links, so a symbolic link with the expected name is not taken for the
    // folder.
    if (::lstat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        NLog(kTag, this, kNLogWarn, "No executable found at [%s].", candidate.c_str());
        removeTree(folder);
        return std::string();
    }
    return candidate;
}

std::string NCSVerifier::makePrivateFolder()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path; otherwise "/tmp" is used.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/zevolan-update-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
}

void NCSVerifier::removeTree(const std::string& path)
{
    // With an error code remove_all does not throw on file system errors; a missing path is no
    // error either.
    std::error_code error;
    std::filesystem::remove_all(path, error);
}
