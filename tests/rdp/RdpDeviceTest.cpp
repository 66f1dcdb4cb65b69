// The device-redirection channel against crafted server PDUs over the loopback harness: the opening exchange and
// device lists by version, hostile PDUs; the shared folder's requests on a temporary folder (dispositions, reads and
// writes, information, volumes, directory listings with patterns, rename, delete-on-close) and the names that must
// not leave it (.., drive names, NUL, links out); the printers over stand-in print-system classes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NSystemPrinter.h"
#include "rdp/channels/RDPDeviceDisk.h"
#include "rdp/channels/RDPDevicePrinter.h"
#include "tests/rdp/RdpDeviceHarness.h"
#include "tests/rdp/RdpTestSupport.h"

using namespace std::string_literals;

namespace {

std::string le16(uint16_t v)
{
    return std::string { char(v), char(v >> 8) };
}
std::string le32(uint32_t v)
{
    return le16(uint16_t(v)) + le16(uint16_t(v >> 16));
}
std::string le64(uint64_t v)
{
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t get64(const std::vector<uint8_t>& b, size_t at)
{
    return get32(b, at) | uint64_t(get32(b, at + 4)) << 32;
}

std::string wide(const std::string& utf8, bool terminated = true)
{
    std::string out;
    for (char16_t unit : rdpdr_utf16(utf8))
        out += le16(uint16_t(unit));
    return terminated ? out + std::string(2, '\0') : out;
}
std::string hexOf(const std::vector<uint8_t>& bytes)
{
    return rdpHex(bytes.data(), bytes.size());
}

std::string core(uint16_t packetId, const std::string& body)
{
    return le16(0x4472) + le16(packetId) + body;
}
std::string announce(uint16_t major, uint16_t minor, uint32_t clientId)
{
    return core(0x496E, le16(major) + le16(minor) + le32(clientId));
}
std::string confirm(uint16_t major, uint16_t minor, uint32_t clientId)
{
    return core(0x4343, le16(major) + le16(minor) + le32(clientId));
}
std::string irp(
    uint32_t device, uint32_t file, uint32_t completion, uint32_t major, uint32_t minor, const std::string& body)
{
    return core(0x4952, le32(device) + le32(file) + le32(completion) + le32(major) + le32(minor) + body);
}

constexpr uint32_t kGenericAll = 0x10000000, kRead = 0x80000000, kDelete = 0x10000;

std::string createBody(
    const std::string& path, uint32_t disposition, uint32_t options = 0, uint32_t access = kGenericAll)
{
    const std::string name = path.empty() ? std::string() : wide(path);
    return le32(access) + le64(0) + le32(0) + le32(7) + le32(disposition) + le32(options) + le32(uint32_t(name.size()))
        + name;
}

struct Reply {
    bool answered = false;
    uint32_t status = 0;
    std::vector<uint8_t> body; // after the completion header
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = ::testing::TempDir() + "zv-rdpdr-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// A channel through the opening exchange with the share (and printers), the devices announced.
class DeviceChannel {
public:
    DeviceChannel(const char* share, bool printers = false)
        : harness(share, printers)
    {
        harness.pdu(announce(1, 12, 2));
        harness.pdu(core(0x5350, le16(0) + le16(0)));
        harness.pdu(confirm(1, 12, 2));
        harness.pdu(core(0x554C, ""));
        EXPECT_TRUE(harness.settle());
        opening = harness.takeSent();
    }

    Reply call(uint32_t major, uint32_t minor, uint32_t fileId, const std::string& body, uint32_t device = 1)
    {
        const uint32_t completion = ++m_completion;
        harness.pdu(irp(device, fileId, completion, major, minor, body));
        EXPECT_TRUE(harness.settle());
        Reply reply;
        for (const std::vector<uint8_t>& pdu : harness.takeSent()) {
            if (pdu.size() >= 16 && get32(pdu, 0) == 0x49434472 && get32(pdu, 8) == completion) {
                reply.answered = true;
                reply.status = get32(pdu, 12);
                reply.body.assign(pdu.begin() + 16, pdu.end());
            }
        }
        return reply;
    }
    Reply create(const std::string& path, uint32_t disposition, uint32_t options = 0, uint32_t access = kGenericAll)
    {
        return call(0, 0, 0, createBody(path, disposition, options, access));
    }
    // The FileId of an opened file, 0 on failure.
    uint32_t open(
        const std::string& path, uint32_t disposition = 1, uint32_t options = 0, uint32_t access = kGenericAll)
    {
        Reply reply = create(path, disposition, options, access);
        return reply.answered && reply.status == 0 && reply.body.size() >= 4 ? get32(reply.body, 0) : 0;
    }
    Reply close(uint32_t fileId) { return call(2, 0, fileId, std::string(32, '\0')); }
    Reply read(uint32_t fileId, uint32_t length, uint64_t offset)
    {
        return call(3, 0, fileId, le32(length) + le64(offset) + std::string(20, '\0'));
    }
    Reply write(uint32_t fileId, const std::string& data, uint64_t offset = 0)
    {
        return call(4, 0, fileId, le32(uint32_t(data.size())) + le64(offset) + std::string(20, '\0') + data);
    }
    Reply setInformation(uint32_t fileId, uint32_t infoClass, const std::string& buffer)
    {
        return call(6, 0, fileId, le32(infoClass) + le32(uint32_t(buffer.size())) + std::string(24, '\0') + buffer);
    }
    Reply rename(uint32_t fileId, const std::string& target, bool replace)
    {
        const std::string name = wide(target);
        return setInformation(
            fileId, 10, std::string(1, char(replace ? 1 : 0)) + '\0' + le32(uint32_t(name.size())) + name);
    }
    Reply queryDirectory(uint32_t fileId, uint32_t infoClass, bool initial, const std::string& path)
    {
        const std::string name = path.empty() ? std::string() : wide(path);
        return call(12, 1, fileId,
            le32(infoClass) + char(initial ? 1 : 0) + le32(uint32_t(name.size())) + std::string(23, '\0') + name);
    }
    // The names a directory query lists from the start, one per request.
    std::vector<std::string> list(uint32_t fileId, const std::string& path)
    {
        std::vector<std::string> names;
        for (bool initial = true;; initial = false) {
            Reply reply = queryDirectory(fileId, 12, initial, path);
            if (reply.status != 0 || names.size() > 100)
                break;
            const uint32_t nameLength = get32(reply.body, 12);
            std::u16string units;
            for (uint32_t i = 0; i < nameLength; i += 2)
                units += char16_t(reply.body[16 + i] | reply.body[17 + i] << 8);
            std::string text;
            for (char16_t unit : units) // ASCII in the tests that list
                text += unit < 0x80 ? char(unit) : '?';
            names.push_back(text);
        }
        return names;
    }

    RdpDeviceHarness harness;
    std::vector<std::vector<uint8_t>> opening;

private:
    uint32_t m_completion = 100;
};

// ---- the channel ----

TEST(RdpDeviceChannelTest, OpeningExchangeAndDeviceListsByVersion)
{
    TempFolder folder;
    RdpDeviceHarness harness(folder.path.c_str(), false, "MAC", "Documents");
    harness.pdu(announce(1, 12, 65539));
    ASSERT_TRUE(harness.settle());
    std::vector<std::vector<uint8_t>> sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hexOf(sent[0]),
        "72444343"
        "01000c00"
        "03000000");
    EXPECT_EQ(hexOf(sent[1]),
        "72444e43"
        "01000000"
        "00000000"
        "0a000000"
        "4d0041004300"
        "0000"
        "0000");

    // An unknown set of type 9 between known ones is stepped over; the answer is the fixed 84-byte set.
    const std::string general = le16(1) + le16(44) + std::string(40, '\0');
    harness.pdu(core(
        0x5350, le16(3) + le16(0) + general + le16(9) + le16(12) + std::string(8, 'x') + le16(4) + le16(8) + le32(2)));
    ASSERT_TRUE(harness.settle());
    sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 84u);
    EXPECT_EQ(hexOf(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 8)), "7244504305000000");
    EXPECT_EQ(get32(sent[0], 8), 0x002C0001u);
    EXPECT_EQ(get32(sent[0], 28), 0x0000FFFFu); // ioCode1
    EXPECT_EQ(get32(sent[0], 36), 7u); // extendedPDU
    EXPECT_EQ(get32(sent[0], 40), 1u); // extraFlags1

    // Version 1.12: the list on the client ID confirm is empty, the user-logged-on PDU brings the disk.
    harness.pdu(confirm(1, 12, 3));
    harness.pdu(core(0x554C, ""));
    ASSERT_TRUE(harness.settle());
    sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hexOf(sent[0]), "7244414400000000");
    ASSERT_EQ(sent[1].size(), 8u + 20 + 10);
    EXPECT_EQ(get32(sent[1], 4), 1u);
    EXPECT_EQ(get32(sent[1], 8), 8u); // file system
    EXPECT_EQ(get32(sent[1], 12), 1u);
    EXPECT_EQ(std::string(sent[1].begin() + 16, sent[1].begin() + 24), "Document");
    EXPECT_EQ(get32(sent[1], 24), 10u);
    EXPECT_EQ(std::string(sent[1].begin() + 28, sent[1].end()), std::string("Documents\0", 10));

    // Version 1.5 announces everything at the confirm already; a changed ClientId is adopted.
    harness.pdu(confirm(1, 5, 7));
    ASSERT_TRUE(harness.settle());
    sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(get32(sent[0], 4), 1u);
    EXPECT_EQ(harness.plugin->channel()->clientId(), 7);
    EXPECT_EQ(harness.plugin->channel()->versionMinor(), 5);
}

TEST(RdpDeviceChannelTest, NonAsciiNamesAreMaskedInDosNameAndAnnounceData)
{
    TempFolder folder;
    RdpDeviceHarness harness(folder.path.c_str(), false, "", "Bücher");
    harness.pdu(announce(1, 12, 1));
    harness.pdu(confirm(1, 12, 1));
    harness.pdu(core(0x554C, ""));
    ASSERT_TRUE(harness.settle());
    std::vector<std::vector<uint8_t>> sent = harness.takeSent();
    ASSERT_EQ(sent.size(), 4u);
    // An empty client name becomes the host name.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(get32(sent[1], 12), (std::strlen(host) + 1) * 2 + 2);
    const std::vector<uint8_t>& list = sent[3];
    EXPECT_EQ(std::string(list.begin() + 16, list.begin() + 24), "B__cher\0"s);
    EXPECT_EQ(std::string(list.begin() + 28, list.end()), "B__cher\0"s);
}

TEST(RdpDeviceChannelTest, HostilePdusAreDroppedUnanswered)
{
    TempFolder folder;
    DeviceChannel channel(folder.path.c_str());
    const std::vector<std::string> hostile = {
        std::string("\x72\x44\x6e", 3), // shorter than a header
        core(0x496E, "\x01\x00"), // announce without its fields
        core(0x4343, ""), // confirm without its fields
        core(0x6472, le32(1)), // device reply without the result
        core(0x4952, le32(1) + le32(0)), // a request header cut short
        irp(99, 0, 5, 0, 0, createBody("a", 2)), // an unknown device
        irp(1, 0, 6, 0, 0, createBody("a", 2).substr(0, 30)), // a create whose path is cut
        irp(1, 0, 7, 0, 0, le32(0) + le64(0) + le32(0) + le32(0) + le32(2) + le32(0) + le32(0xFFFFFFF0)),
        irp(1, 0, 8, 3, 0, le32(16)), // a read without its offset
        core(0x5350, le16(200) + le16(0) + le16(1) + le16(0)), // capability sets that stop short
        le16(0x5052) + le16(0x5043), // printer cache data without its EventId
        le16(0x5052) + le16(0x5543),
        le16(0x1234) + le16(0x5678),
        core(0x7777, ""),
    };
    for (const std::string& pdu : hostile)
        channel.harness.pdu(pdu);
    ASSERT_TRUE(channel.harness.settle());
    std::vector<std::vector<uint8_t>> sent = channel.harness.takeSent();
    // Only the capability PDU (whatever its sets) is answered.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(get32(sent[0], 0), 0x43504472u);
    EXPECT_FALSE(exists(folder.path + "/a"));
    // The channel still works afterwards.
    EXPECT_NE(channel.open("", 1), 0u);
}

// ---- the disk ----

TEST(RdpDeviceDiskTest, CreateDispositionsAndPaths)
{
    TempFolder folder;
    ::mkdir((folder.path + "/Reports").c_str(), 0755);
    writeFile(folder.path + "/Reports/a.txt", "report");
    DeviceChannel channel(folder.path.c_str());

    struct Case {
        const char* path;
        uint32_t disposition, options;
        uint32_t status;
        int information;
    };
    const Case cases[] = {
        { "\\Reports\\a.txt", 1, 0, 0, 0 },
        { "\\", 1, 0, 0, 0 },
        { "", 1, 0, 0, 0 },
        { "\\Reports\\", 1, 0, 0, 0 },
        { "\\Reports\\a.txt", 2, 0, 0xC0000035, 0 },
        { "\\Reports", 2, 1, 0xC0000035, 0 },
        { "\\missing.txt", 1, 0, 0xC000000F, 0 },
        { "\\missing.txt", 4, 0, 0xC000000F, 0 },
        { "\\missing", 1, 1, 0xC000000F, 0 },
        { "\\new.txt", 3, 0, 0, 1 },
        { "\\new.txt", 5, 0, 0, 3 },
        { "\\new.txt", 0, 0, 0, 0 },
        { "\\Made", 2, 1, 0, 0 },
        { "\\Made\\Deeper", 3, 1, 0, 1 },
        { "\\nowhere\\x.txt", 3, 0, 0xC000000F, 0 },
    };
    std::vector<uint32_t> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " disposition " + std::to_string(c.disposition));
        Reply reply = channel.create(c.path, c.disposition, c.options);
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
        ASSERT_EQ(reply.body.size(), 5u);
        EXPECT_EQ(reply.body[4], c.information);
        if (c.status == 0) {
            EXPECT_NE(get32(reply.body, 0), 0u);
            ids.push_back(get32(reply.body, 0));
        } else {
            EXPECT_EQ(get32(reply.body, 0), 0u);
        }
    }
    // Ids come from the one counter after the device's own: all different.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GT(ids.front(), 1u);
    struct stat info { };
    ASSERT_EQ(::stat((folder.path + "/Made/Deeper").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The share's creation masks: files 0666 and folders 0777 under the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
    ASSERT_EQ(::stat((folder.path + "/new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(readFile(folder.path + "/Reports/a.txt"), "report");
}

TEST(RdpDeviceDiskTest, NamesThatWouldLeaveTheShareAreRefused)
{
    TempFolder outside;
    writeFile(outside.path + "/secret.txt", "secret");
    TempFolder folder;
    ::mkdir((folder.path + "/inner").c_str(), 0755);
    writeFile(folder.path + "/inner/ok.txt", "ok");
    ASSERT_EQ(::symlink(outside.path.c_str(), (folder.path + "/outdir").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path + "/secret.txt").c_str(), (folder.path + "/outfile").c_str()), 0);
    ASSERT_EQ(::symlink("../../", (folder.path + "/inner/up").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path + "/planted.txt").c_str(), (folder.path + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("inner/ok.txt", (folder.path + "/link-in").c_str()), 0);
    DeviceChannel channel(folder.path.c_str());

    const std::string outsideName = outside.path.substr(outside.path.rfind('/') + 1);
    const std::vector<std::string> refused = {
        "\\..\\..\\etc\\passwd",
        "\\..\\" + outsideName + "\\secret.txt",
        "\\inner\\..\\..\\x",
        "..",
        "C:\\Windows\\win.ini",
        "\\file.txt:stream",
        "\\outdir\\secret.txt",
        "\\outfile",
        "\\inner\\up\\etc\\passwd",
        std::string("\\inner\\ok.txt\0\\..\\..\\x", 23),
        "/../x",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        for (uint32_t disposition : { 1u, 3u, 5u }) {
            Reply reply = channel.call(0, 0, 0,
                le32(kGenericAll) + le64(0) + le32(0) + le32(7) + le32(disposition) + le32(0)
                    + le32(uint32_t(wide(name).size())) + wide(name));
            ASSERT_TRUE(reply.answered);
            EXPECT_EQ(reply.status, 0xC0000022u);
        }
    }
    // A link that leads out is not created through either.
    EXPECT_EQ(channel.create("\\dangling", 5).status, 0xC0000022u);
    EXPECT_FALSE(exists(outside.path + "/planted.txt"));
    EXPECT_EQ(readFile(outside.path + "/secret.txt"), "secret");

    // A link that stays inside works; odd but harmless names are plain names here.
    const uint32_t linked = channel.open("\\link-in");
    ASSERT_NE(linked, 0u);
    Reply read = channel.read(linked, 10, 0);
    EXPECT_EQ(std::string(read.body.begin() + 4, read.body.end()), "ok");
    EXPECT_NE(channel.open("\\inner\\.\\ok.txt"), 0u);
    EXPECT_NE(channel.open("\\\\inner\\\\ok.txt"), 0u);

    // A rename cannot move a file out either.
    const uint32_t file = channel.open("\\inner\\ok.txt");
    EXPECT_EQ(channel.rename(file, "\\..\\" + outsideName + "\\moved.txt", true).status, 0xC0000022u);
    EXPECT_EQ(channel.rename(file, "\\outdir\\moved.txt", true).status, 0xC0000022u);
    EXPECT_FALSE(exists(outside.path + "/moved.txt"));
    EXPECT_TRUE(exists(folder.path + "/inner/ok.txt"));
}

TEST(RdpDeviceDiskTest, PathsThroughParentLinksOpenWhileTheSystemRenames)
{
    // Resolving ".." beneath the share, the kernel asks for another try when anything on the system was renamed
    // meanwhile; a file then must neither fail to open nor leak out.
    TempFolder outside;
    TempFolder folder;
    ::mkdir((folder.path + "/inner").c_str(), 0755);
    writeFile(folder.path + "/inner/ok.txt", "ok");
    ASSERT_EQ(::symlink("../inner/ok.txt", (folder.path + "/inner/back").c_str()), 0);
    ASSERT_EQ(::symlink("../../", (folder.path + "/inner/up").c_str()), 0);
    const int share = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(share, 0);
    std::atomic<bool> done { false };
    std::thread renamer([&] {
        const std::string a = outside.path + "/a", b = outside.path + "/b";
        writeFile(a, "");
        while (!done.load())
            if (::rename(a.c_str(), b.c_str()) == 0)
                ::rename(b.c_str(), a.c_str());
    });
    int failedOpens = 0, leaks = 0;
    for (int i = 0; i < 3000; ++i) {
        const int fd = rdpdr_open_beneath(share, "inner/back", O_RDONLY);
        failedOpens += fd < 0;
        if (fd >= 0)
            ::close(fd);
        const int out = rdpdr_open_beneath(share, "inner/up/.", O_RDONLY | O_DIRECTORY);
        leaks += out != -EACCES;
        if (out >= 0)
            ::close(out);
    }
    done = true;
    renamer.join();
    ::close(share);
    EXPECT_EQ(failedOpens, 0);
    EXPECT_EQ(leaks, 0);
}

TEST(RdpDeviceDiskTest, TheCarefulWalkFollowsNoLink)
{
    TempFolder outside;
    writeFile(outside.path + "/secret.txt", "secret");
    TempFolder folder;
    ::mkdir((folder.path + "/inner").c_str(), 0755);
    writeFile(folder.path + "/inner/ok.txt", "ok");
    ::symlink(outside.path.c_str(), (folder.path + "/outdir").c_str());
    ::symlink("inner", (folder.path + "/indir").c_str());
    ::symlink("inner/ok.txt", (folder.path + "/infile").c_str());
    const int share = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(share, 0);
    struct Case {
        const char* path;
        int flags;
        int result; // 0 for a descriptor, else -errno
    } const cases[] = {
        { "inner/ok.txt", O_RDONLY, 0 },
        { ".", O_RDONLY | O_DIRECTORY, 0 },
        { "inner/new.txt", O_RDWR | O_CREAT, 0 },
        { "inner/missing.txt", O_RDONLY, -ENOENT },
        { "outdir/secret.txt", O_RDONLY, -EACCES },
        { "outdir/planted.txt", O_RDWR | O_CREAT, -EACCES },
        { "indir/ok.txt", O_RDONLY, -EACCES },
        { "infile", O_RDONLY, -EACCES },
        { "inner/ok.txt/x", O_RDONLY, -EACCES },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = rdpdr_walk_beneath(share, c.path, c.flags, 0666);
        if (c.result == 0) {
            EXPECT_GE(fd, 0);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, c.result);
        }
    }
    ::close(share);
    EXPECT_FALSE(exists(outside.path + "/planted.txt"));
    EXPECT_TRUE(exists(folder.path + "/inner/new.txt"));
}

TEST(RdpDeviceDiskTest, ReadsAndWrites)
{
    TempFolder folder;
    writeFile(folder.path + "/data.bin", "0123456789");
    std::string big(3u << 20, 'b');
    writeFile(folder.path + "/big.bin", big);
    DeviceChannel channel(folder.path.c_str());
    const uint32_t file = channel.open("\\data.bin");
    ASSERT_NE(file, 0u);

    Reply reply = channel.read(file, 4, 3);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(get32(reply.body, 0), 4u);
    EXPECT_EQ(std::string(reply.body.begin() + 4, reply.body.end()), "3456");
    // Past the end: nothing, and success.
    reply = channel.read(file, 100, 50);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.body.size(), 4u);
    EXPECT_EQ(get32(reply.body, 0), 0u);
    // A huge Length is not allocated: at most a mebibyte comes back.
    const uint32_t bigFile = channel.open("\\big.bin");
    reply = channel.read(bigFile, 0xFFFFFFFF, 0);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(get32(reply.body, 0), 1u << 20);
    EXPECT_EQ(reply.body.size(), 4u + (1u << 20));

    reply = channel.write(file, "AB", 8);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(hexOf(reply.body), "0200000000");
    EXPECT_EQ(readFile(folder.path + "/data.bin"), "01234567AB");
    // A write whose Length runs past the PDU is dropped, nothing written.
    EXPECT_FALSE(channel.call(4, 0, file, le32(1000) + le64(0) + std::string(20, '\0') + "xyz").answered);
    EXPECT_EQ(readFile(folder.path + "/data.bin"), "01234567AB");

    // A directory has no data; an unknown FileId fails.
    const uint32_t root = channel.open("\\");
    EXPECT_EQ(channel.read(root, 4, 0).status, 0xC0000001u);
    EXPECT_EQ(channel.write(root, "x").status, 0xC0000001u);
    reply = channel.read(4242, 4, 0);
    EXPECT_EQ(reply.status, 0xC0000001u);
    EXPECT_EQ(hexOf(reply.body), "00000000");
    reply = channel.write(4242, "x");
    EXPECT_EQ(hexOf(reply.body), "0000000000");

    // A read-only open cannot write.
    const uint32_t readOnly = channel.open("\\data.bin", 1, 0, kRead);
    EXPECT_EQ(channel.write(readOnly, "zz").status, 0xC0000001u);
    EXPECT_EQ(channel.close(file).status, 0u);
    EXPECT_EQ(channel.close(file).status, 0xC0000001u);
}

TEST(RdpDeviceDiskTest, InformationQueriesAndTimes)
{
    TempFolder folder;
    writeFile(folder.path + "/plain.txt", "12345");
    writeFile(folder.path + "/.hidden", "");
    writeFile(folder.path + "/ro.txt", "");
    ::chmod((folder.path + "/ro.txt").c_str(), 0444);
    struct timespec times[2] = { { 1000000000, 0 }, { 1100000000, 0 } };
    ::utimensat(AT_FDCWD, (folder.path + "/plain.txt").c_str(), times, 0);
    DeviceChannel channel(folder.path.c_str());
    const uint64_t filetime2004 = 1100000000ull * 10000000 + 116444736000000000ull;

    const uint32_t plain = channel.open("\\plain.txt");
    Reply basic = channel.call(5, 0, plain, le32(4));
    ASSERT_EQ(basic.body.size(), 4u + 36);
    EXPECT_EQ(get32(basic.body, 0), 36u);
    EXPECT_EQ(get64(basic.body, 4), filetime2004); // creation = modification
    EXPECT_EQ(get64(basic.body, 12), 1000000000ull * 10000000 + 116444736000000000ull);
    EXPECT_EQ(get64(basic.body, 20), filetime2004);
    EXPECT_EQ(get32(basic.body, 36), 0u);
    Reply standard = channel.call(5, 0, plain, le32(5));
    ASSERT_EQ(standard.body.size(), 4u + 22);
    EXPECT_EQ(get64(standard.body, 4), 5u);
    EXPECT_EQ(get64(standard.body, 12), 5u);
    EXPECT_EQ(get32(standard.body, 20), 1u);
    EXPECT_EQ(standard.body[25], 0); // not a directory
    EXPECT_EQ(channel.call(5, 0, plain, le32(99)).status, 0xC0000001u);
    EXPECT_EQ(get32(channel.call(5, 0, channel.open("\\.hidden"), le32(35)).body, 4), 0x02u);
    EXPECT_EQ(get32(channel.call(5, 0, channel.open("\\ro.txt", 1, 0, kRead), le32(35)).body, 4), 0x01u);
    const uint32_t temporary = channel.open("\\temp.txt", 2, 0x1000, kGenericAll | kDelete);
    EXPECT_EQ(get32(channel.call(5, 0, temporary, le32(35)).body, 4), 0x100u);
    Reply folderTag = channel.call(5, 0, channel.open("\\"), le32(35));
    EXPECT_EQ(get32(folderTag.body, 4), 0x10u);

    // LastWriteTime 0 and -1 change nothing; a FILETIME sets the modification time, the access time stays.
    const auto setBasic = [&](uint64_t lastWrite, uint32_t attributes) {
        return channel.setInformation(plain, 4, le64(0) + le64(0) + le64(lastWrite) + le64(0) + le32(attributes));
    };
    for (uint64_t unchanged : { 0ull, ~0ull }) {
        Reply reply = setBasic(unchanged, 0);
        EXPECT_EQ(reply.status, 0u);
        EXPECT_EQ(get32(reply.body, 0), 36u);
        struct stat info { };
        ::stat((folder.path + "/plain.txt").c_str(), &info);
        EXPECT_EQ(info.st_mtime, 1100000000);
    }
    EXPECT_EQ(setBasic(1200000000ull * 10000000 + 116444736000000000ull + 5555555, 0x01).status, 0u);
    struct stat info { };
    ::stat((folder.path + "/plain.txt").c_str(), &info);
    EXPECT_EQ(info.st_mtime, 1200000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 0);
    EXPECT_EQ(info.st_atime, 1000000000);
    EXPECT_EQ(info.st_mode & S_IWUSR, 0u); // READONLY took the owner's write bit
    EXPECT_EQ(setBasic(0, 0x80).status, 0u); // NORMAL: writable again
    ::stat((folder.path + "/plain.txt").c_str(), &info);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);

    // The position is kept for the server.
    EXPECT_EQ(channel.setInformation(plain, 14, le64(3)).status, 0u);
    Reply position = channel.call(5, 0, plain, le32(14));
    EXPECT_EQ(hexOf(position.body), "080000000300000000000000");
    EXPECT_EQ(channel.setInformation(plain, 14, "ab").status, 0xC0000001u);

    // End of file cuts or extends.
    EXPECT_EQ(channel.setInformation(plain, 20, le64(2)).status, 0u);
    EXPECT_EQ(readFile(folder.path + "/plain.txt"), "12");
    EXPECT_EQ(channel.setInformation(plain, 19, le64(4)).status, 0u);
    EXPECT_EQ(readFile(folder.path + "/plain.txt"), std::string("12\0\0", 4));
    Reply unknown = channel.setInformation(plain, 77, "abcd");
    EXPECT_EQ(unknown.status, 0xC0000001u);
    EXPECT_EQ(get32(unknown.body, 0), 4u);
    EXPECT_EQ(channel.call(5, 0, 999, le32(4)).status, 0xC0000001u);
}

TEST(RdpDeviceDiskTest, VolumeQueries)
{
    TempFolder folder;
    DeviceChannel channel(folder.path.c_str());
    Reply volume = channel.call(10, 0, 0, le32(1) + le32(0) + std::string(24, '\0'));
    EXPECT_EQ(volume.status, 0u);
    ASSERT_EQ(volume.body.size(), 4u + 33);
    EXPECT_EQ(get32(volume.body, 0), 33u);
    EXPECT_EQ(get32(volume.body, 16), 16u);
    EXPECT_EQ(std::string(volume.body.begin() + 21, volume.body.end()), wide("RADOZIR"));
    Reply attribute = channel.call(10, 0, 0, le32(5));
    ASSERT_EQ(attribute.body.size(), 4u + 24);
    EXPECT_EQ(get32(attribute.body, 4), 7u);
    EXPECT_EQ(get32(attribute.body, 8), 255u);
    EXPECT_EQ(get32(attribute.body, 12), 12u);
    EXPECT_EQ(std::string(attribute.body.begin() + 16, attribute.body.end()), wide("FAT32"));
    Reply size = channel.call(10, 0, 0, le32(3));
    ASSERT_EQ(size.body.size(), 4u + 24);
    EXPECT_GT(get64(size.body, 4), 0u);
    EXPECT_EQ(get32(size.body, 20), 1u);
    EXPECT_GT(get32(size.body, 24), 0u);
    EXPECT_EQ(channel.call(10, 0, 0, le32(7)).body.size(), 4u + 32);
    EXPECT_EQ(hexOf(channel.call(10, 0, 0, le32(4)).body), "080000000700000000000000");
    for (uint32_t unsupported : { 2u, 6u, 40u }) {
        Reply reply = channel.call(10, 0, 0, le32(unsupported));
        EXPECT_EQ(reply.status, 0xC0000001u);
        EXPECT_EQ(hexOf(reply.body), "00000000");
    }
}

TEST(RdpDeviceDiskTest, DirectoryQueriesWithPatterns)
{
    TempFolder folder;
    writeFile(folder.path + "/a.txt", "aaa");
    writeFile(folder.path + "/b.doc", "");
    ::mkdir((folder.path + "/sub").c_str(), 0755);
    DeviceChannel channel(folder.path.c_str());
    const uint32_t root = channel.open("\\");

    // The pattern ignores case and leaves out "." and "..".
    EXPECT_EQ(channel.list(root, "\\*.TXT"), std::vector<std::string> { "a.txt" });
    EXPECT_EQ(channel.list(root, "\\?.doc"), std::vector<std::string> { "b.doc" });
    Reply done = channel.queryDirectory(root, 12, false, "");
    EXPECT_EQ(done.status, 0x80000006u);
    EXPECT_EQ(hexOf(done.body), "0000000000");
    // No path: every entry, "." and ".." included, in the order of the directory stream.
    std::vector<std::string> all = channel.list(root, "");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string> { ".", "..", "a.txt", "b.doc", "sub" }));
    std::vector<std::string> star = channel.list(root, "\\*");
    EXPECT_EQ(star.size(), 3u);

    // Each class's layout; FileBothDirectoryInformation keeps the Reserved byte before the short name.
    const size_t name = wide("a.txt", false).size();
    struct Layout {
        uint32_t infoClass;
        size_t fixed;
    };
    for (const Layout& layout : { Layout { 1, 64 }, Layout { 2, 68 }, Layout { 3, 94 }, Layout { 12, 12 } }) {
        SCOPED_TRACE(layout.infoClass);
        Reply reply = channel.queryDirectory(root, layout.infoClass, true, "\\a.txt");
        ASSERT_EQ(reply.status, 0u);
        EXPECT_EQ(get32(reply.body, 0), layout.fixed + name);
        ASSERT_EQ(reply.body.size(), 4 + layout.fixed + name);
        EXPECT_EQ(std::string(reply.body.end() - long(name), reply.body.end()), wide("a.txt", false));
        if (layout.infoClass != 12) {
            EXPECT_EQ(get64(reply.body, 4 + 40), 3u); // EndOfFile
            EXPECT_EQ(get32(reply.body, 4 + 60), name); // FileNameLength
        }
    }
    EXPECT_EQ(channel.queryDirectory(root, 99, true, "\\*").status, 0x80000006u);
    Reply sub = channel.queryDirectory(root, 1, true, "\\sub");
    EXPECT_EQ(get32(sub.body, 4 + 56), 0x10u);
    // A file is not listed; an unknown FileId fails.
    EXPECT_EQ(channel.queryDirectory(channel.open("\\a.txt"), 1, true, "\\*").status, 0x80000006u);
    EXPECT_EQ(channel.queryDirectory(4242, 1, true, "\\*").status, 0xC0000001u);

    // A change notification stays pending; other minor functions are not supported.
    EXPECT_FALSE(channel.call(12, 2, root, le32(0) + le32(0x17)).answered);
    Reply other = channel.call(12, 5, root, "");
    EXPECT_EQ(other.status, 0xC00000BBu);
    EXPECT_EQ(hexOf(other.body), "00000000");
    EXPECT_EQ(hexOf(channel.call(14, 0, root, le32(0) + le32(0) + le32(0)).body), "00000000");
    Reply unknownMajor = channel.call(9, 0, root, "");
    EXPECT_EQ(unknownMajor.status, 0xC00000BBu);
    EXPECT_TRUE(unknownMajor.body.empty());
}

TEST(RdpDeviceDiskTest, ComposedAndDecomposedNames)
{
    TempFolder folder;
    writeFile(folder.path
            + "/caf"
              "e\xCC\x81"
              ".txt",
        "nfd"); // e + U+0301 on disk
    writeFile(folder.path + "/r\xC3\xA9sum\xC3\xA9.txt", "nfc"); // U+00E9 on disk
    DeviceChannel channel(folder.path.c_str());
    // Each name opens in the form it is stored in and in the other one.
    for (const char* name : { "\\caf\xC3\xA9.txt", "\\cafe\xCC\x81.txt" }) {
        const uint32_t file = channel.open(name);
        ASSERT_NE(file, 0u) << name;
        Reply reply = channel.read(file, 10, 0);
        EXPECT_EQ(std::string(reply.body.begin() + 4, reply.body.end()), "nfd");
    }
    for (const char* name : { "\\r\xC3\xA9sum\xC3\xA9.txt", "\\re\xCC\x81sume\xCC\x81.txt" }) {
        const uint32_t file = channel.open(name);
        ASSERT_NE(file, 0u) << name;
        Reply reply = channel.read(file, 10, 0);
        EXPECT_EQ(std::string(reply.body.begin() + 4, reply.body.end()), "nfc");
    }
    // A listing reports the name as stored; a pattern in either form finds it.
    const uint32_t root = channel.open("\\");
    for (const char* pattern : { "\\caf\xC3\xA9*", "\\cafe\xCC\x81*" }) {
        Reply reply = channel.queryDirectory(root, 12, true, pattern);
        ASSERT_EQ(reply.status, 0u) << pattern;
        EXPECT_EQ(std::string(reply.body.begin() + 16, reply.body.end()), wide("cafe\xCC\x81.txt", false));
    }
    // A new file keeps the name as received.
    ASSERT_NE(channel.open("\\na\xC3\xAFve.txt", 2), 0u);
    EXPECT_TRUE(exists(folder.path + "/na\xC3\xAFve.txt"));
    // A name that is not UTF-16 fails plainly.
    Reply bad = channel.call(0, 0, 0,
        le32(kGenericAll) + le64(0) + le32(0) + le32(7) + le32(3) + le32(0) + le32(4)
            + std::string("\x00\xD8\x41\x00", 4));
    EXPECT_EQ(bad.status, 0xC0000001u);
}

TEST(RdpDeviceDiskTest, RenameHonoursReplaceIfExists)
{
    TempFolder folder;
    writeFile(folder.path + "/old.txt", "old");
    writeFile(folder.path + "/taken.txt", "taken");
    ::mkdir((folder.path + "/dir").c_str(), 0755);
    DeviceChannel channel(folder.path.c_str());
    const uint32_t file = channel.open("\\old.txt");
    Reply refused = channel.rename(file, "\\taken.txt", false);
    EXPECT_EQ(refused.status, 0xC0000035u);
    EXPECT_EQ(readFile(folder.path + "/taken.txt"), "taken");
    EXPECT_EQ(channel.rename(file, "\\taken.txt", true).status, 0u);
    EXPECT_FALSE(exists(folder.path + "/old.txt"));
    EXPECT_EQ(readFile(folder.path + "/taken.txt"), "old");
    // The file follows its new name: into a folder, then queried there.
    EXPECT_EQ(channel.rename(file, "\\dir\\moved.txt", false).status, 0u);
    EXPECT_EQ(readFile(folder.path + "/dir/moved.txt"), "old");
    EXPECT_EQ(get64(channel.call(5, 0, file, le32(5)).body, 12), 3u);
    EXPECT_EQ(channel.rename(file, "\\nowhere\\x.txt", false).status, 0xC0000001u);
    EXPECT_EQ(channel.rename(channel.open("\\"), "\\x", false).status, 0xC0000022u);
    // A rename and delete-on-close remove the file under its new name.
    EXPECT_EQ(channel.setInformation(file, 13, "\x01").status, 0u);
    EXPECT_EQ(channel.close(file).status, 0u);
    EXPECT_FALSE(exists(folder.path + "/dir/moved.txt"));
}

TEST(RdpDeviceDiskTest, DeleteOnCloseRemovesNamesNeverWhatLinksReach)
{
    TempFolder outside;
    writeFile(outside.path + "/keep.txt", "keep");
    TempFolder folder;
    writeFile(folder.path + "/gone.txt", "x");
    ::mkdir((folder.path + "/empty").c_str(), 0755);
    ::mkdir((folder.path + "/full").c_str(), 0755);
    writeFile(folder.path + "/full/inside.txt", "x");
    ASSERT_EQ(::symlink(outside.path.c_str(), (folder.path + "/full/link").c_str()), 0);
    writeFile(folder.path + "/target.txt", "t");
    ASSERT_EQ(::symlink("target.txt", (folder.path + "/alias").c_str()), 0);
    DeviceChannel channel(folder.path.c_str());

    // DELETE with FILE_DELETE_ON_CLOSE: gone after the close; without DELETE access the option does nothing.
    uint32_t id = channel.open("\\gone.txt", 1, 0x1000, kRead);
    EXPECT_EQ(channel.close(id).status, 0u);
    EXPECT_TRUE(exists(folder.path + "/gone.txt"));
    id = channel.open("\\gone.txt", 1, 0x1000, kRead | kDelete);
    EXPECT_TRUE(exists(folder.path + "/gone.txt"));
    EXPECT_EQ(hexOf(channel.close(id).body), "0000000000");
    EXPECT_FALSE(exists(folder.path + "/gone.txt"));

    // An empty folder marked by the disposition goes with rmdir; a full one cannot be marked.
    id = channel.open("\\empty", 1, 1);
    EXPECT_EQ(channel.setInformation(id, 13, "\x01").status, 0u);
    EXPECT_EQ(channel.close(id).status, 0u);
    EXPECT_FALSE(exists(folder.path + "/empty"));
    id = channel.open("\\full", 1, 1);
    Reply full = channel.setInformation(id, 13, "\x01");
    EXPECT_EQ(full.status, 0xC0000101u);
    EXPECT_EQ(get32(full.body, 0), 1u);
    EXPECT_EQ(channel.close(id).status, 0u);
    EXPECT_TRUE(exists(folder.path + "/full/inside.txt"));
    // Opened for deletion it is still removed with rmdir only: the close reports the folder not empty.
    id = channel.open("\\full", 1, 0x1001, kGenericAll | kDelete);
    EXPECT_EQ(channel.close(id).status, 0xC0000101u);
    EXPECT_TRUE(exists(folder.path + "/full/inside.txt"));
    EXPECT_EQ(readFile(outside.path + "/keep.txt"), "keep");

    // A disposition of false clears the mark; a link is removed itself, its target stays.
    id = channel.open("\\target.txt");
    EXPECT_EQ(channel.setInformation(id, 13, "\x01").status, 0u);
    EXPECT_EQ(channel.setInformation(id, 13, std::string("\0", 1)).status, 0u);
    channel.close(id);
    EXPECT_TRUE(exists(folder.path + "/target.txt"));
    id = channel.open("\\alias", 1, 0x1000, kGenericAll | kDelete);
    channel.close(id);
    EXPECT_FALSE(exists(folder.path + "/alias"));
    EXPECT_EQ(readFile(folder.path + "/target.txt"), "t");
    // A disposition request without a buffer marks the file.
    id = channel.open("\\target.txt");
    EXPECT_EQ(channel.setInformation(id, 13, "").status, 0u);
    channel.close(id);
    EXPECT_FALSE(exists(folder.path + "/target.txt"));
}

TEST(RdpDeviceDiskTest, FilesLeftOpenAreClosedAndMarkedOnesRemovedAtTheEnd)
{
    TempFolder folder;
    writeFile(folder.path + "/marked.txt", "x");
    {
        DeviceChannel channel(folder.path.c_str());
        EXPECT_NE(channel.open("\\marked.txt", 1, 0x1000, kGenericAll | kDelete), 0u);
        EXPECT_NE(channel.open("\\", 1), 0u);
        // Requests queued at the end are dropped unanswered.
        for (int i = 0; i < 50; ++i)
            channel.harness.pdu(irp(1, 0, 1000 + i, 0, 0, createBody("\\", 1)));
    }
    EXPECT_FALSE(exists(folder.path + "/marked.txt"));
}

// ---- the printers ----

struct PrintLog {
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, std::string> documents;
    bool refuse = false;

    void add(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};
PrintLog gPrintLog;

class FakeEnumerator final : public NSystemPrinterEnumerator {
    N_CLASS_NAME(FakeEnumerator)
public:
    N_QUERY_INTERFACE(NSystemPrinterEnumerator)
    NSmartPtr<NMutableArray> printers() override
    {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        list->addObject(nMake<NSystemPrinterInfo>(NSTR("Office"), true).get());
        list->addObject(nMake<NSystemPrinterInfo>(NSTR("Lab"), false).get());
        return list;
    }
};

class FakeJob final : public NSystemPrinterJob {
    N_CLASS_NAME(FakeJob)
public:
    N_QUERY_INTERFACE(NSystemPrinterJob)
    NResult start(const NString* title, const NString* printer) override
    {
        if (gPrintLog.refuse)
            return NResult(kNResultFail);
        m_title = title->stdString();
        m_printer = printer->stdString();
        gPrintLog.add("start " + m_printer);
        m_open = true;
        return NResult();
    }
    int32_t write(const void* bytes, int32_t size) override
    {
        m_data.append(static_cast<const char*>(bytes), size_t(size));
        return 100;
    }
    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        gPrintLog.add("close " + m_printer);
        std::lock_guard lock(gPrintLog.mutex);
        gPrintLog.documents[m_title] = m_data;
    }
    void cancel() override
    {
        if (!m_open)
            return;
        m_open = false;
        gPrintLog.add("cancel " + m_printer + " " + m_data);
    }

private:
    std::string m_title, m_printer, m_data;
    bool m_open = false;
};

class RdpDevicePrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        NClassFactory::shared()->registerClass(
            FakeEnumerator::kClassName, NSystemPrinterEnumerator::kClassName,
            []() -> NObject* { return new FakeEnumerator; }, 0);
        NClassFactory::shared()->registerClass(
            FakeJob::kClassName, NSystemPrinterJob::kClassName, []() -> NObject* { return new FakeJob; }, 0);
    }
    void SetUp() override
    {
        gPrintLog.take();
        gPrintLog.refuse = false;
    }
};

TEST_F(RdpDevicePrinterTest, DestinationsAreAnnouncedAsPrinters)
{
    TempFolder folder;
    DeviceChannel channel(folder.path.c_str(), true);
    ASSERT_GE(channel.opening.size(), 5u);
    const std::vector<uint8_t>& list = channel.opening.back();
    ASSERT_EQ(get32(list, 4), 3u);
    // The disk first (id 1, 6-byte data "Files"), then PRN1 Office (default) and PRN2 Lab.
    size_t at = 8 + 20 + 6;
    const struct {
        uint32_t id;
        const char* dosName;
        uint32_t flags;
        const char* printer;
    } expected[] = { { 2, "PRN1", 2, "Office" }, { 3, "PRN2", 0, "Lab" } };
    for (const auto& printer : expected) {
        EXPECT_EQ(get32(list, at), 4u);
        EXPECT_EQ(get32(list, at + 4), printer.id);
        EXPECT_EQ(std::string(list.begin() + long(at) + 8, list.begin() + long(at) + 16),
            std::string(printer.dosName) + std::string(4, '\0'));
        const uint32_t dataLength = get32(list, at + 16);
        const size_t data = at + 20;
        EXPECT_EQ(get32(list, data), printer.flags);
        EXPECT_EQ(get32(list, data + 12), 50u); // "MS Publisher Imagesetter" and its terminator
        const uint32_t printLength = get32(list, data + 16);
        EXPECT_EQ(printLength, wide(printer.printer).size());
        EXPECT_EQ(dataLength, 24 + 50 + printLength);
        EXPECT_EQ(std::string(list.begin() + long(data) + 24, list.begin() + long(data) + 74),
            wide("MS Publisher Imagesetter"));
        EXPECT_EQ(std::string(list.begin() + long(data) + 74, list.begin() + long(data) + 74 + printLength),
            wide(printer.printer));
        at = data + dataLength;
    }
    EXPECT_EQ(at, list.size());
}

TEST_F(RdpDevicePrinterTest, OneJobPerServerJob)
{
    DeviceChannel channel(nullptr, true);
    constexpr uint32_t kLab = 2; // PRN2 without a disk
    const auto write = [&](uint32_t device, uint32_t job, const std::string& data) {
        return channel.call(4, 0, job, le32(uint32_t(data.size())) + le64(0) + std::string(20, '\0') + data, device);
    };
    Reply created = channel.call(0, 0, 0, createBody("", 0), kLab);
    ASSERT_EQ(created.status, 0u);
    const uint32_t job = get32(created.body, 0);
    EXPECT_GT(job, 2u);
    for (const char* part : { "%!PS-", "page one ", "page two" }) {
        Reply written = write(kLab, job, part);
        EXPECT_EQ(written.status, 0u);
        EXPECT_EQ(get32(written.body, 0), std::strlen(part));
    }
    // The other printer's device does not find this printer's job.
    EXPECT_EQ(write(1, job, "x").status, 0xC0000001u);
    Reply closed = channel.call(2, 0, job, std::string(32, '\0'), kLab);
    EXPECT_EQ(closed.status, 0u);
    EXPECT_EQ(hexOf(closed.body), "00000000");
    EXPECT_EQ(gPrintLog.take(), (std::vector<std::string> { "start Lab", "close Lab" }));
    ASSERT_EQ(gPrintLog.documents.size(), 1u);
    EXPECT_EQ(gPrintLog.documents.begin()->second, "%!PS-page one page two");
    EXPECT_EQ(gPrintLog.documents.begin()->first.rfind("Zevolan Print Job ", 0), 0u);
    EXPECT_EQ(gPrintLog.documents.begin()->first.size(), 18u + 14);
    gPrintLog.documents.clear();

    // A closed job, or one never made, is not found; a second create cancels the unfinished first job.
    Reply stale = write(kLab, job, "x");
    EXPECT_EQ(stale.status, 0xC0000001u);
    EXPECT_EQ(hexOf(stale.body), "0000000000");
    EXPECT_EQ(channel.call(2, 0, 12345, std::string(32, '\0'), kLab).status, 0xC0000001u);
    const uint32_t first = get32(channel.call(0, 0, 0, createBody("", 0), kLab).body, 0);
    write(kLab, first, "half");
    const uint32_t second = get32(channel.call(0, 0, 0, createBody("", 0), kLab).body, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(write(kLab, first, "x").status, 0xC0000001u);
    EXPECT_EQ(gPrintLog.take(), (std::vector<std::string> { "start Lab", "cancel Lab half", "start Lab" }));
    EXPECT_EQ(hexOf(channel.call(14, 0, second, le32(0) + le32(0), kLab).body), "00000000");
    EXPECT_EQ(channel.call(5, 0, second, le32(4), kLab).status, 0xC00000BBu);
    // The job left open at the end is cancelled, not printed.
    channel.harness.settle();
}

TEST_F(RdpDevicePrinterTest, NoPrintSystemMeansQueueFull)
{
    DeviceChannel channel(nullptr, true);
    gPrintLog.refuse = true;
    Reply created = channel.call(0, 0, 0, createBody("", 0), 1);
    EXPECT_EQ(created.status, 0xC00000C6u);
    EXPECT_EQ(hexOf(created.body), "00000000");
}

TEST(RdpPrintJobTitleTest, TitleCarriesTheLocalTimeZeroPadded)
{
    struct tm moment { };
    moment.tm_year = 2021 - 1900;
    moment.tm_mon = 2;
    moment.tm_mday = 5;
    moment.tm_hour = 9;
    moment.tm_min = 7;
    moment.tm_sec = 3;
    EXPECT_EQ(RDPPrintJobMac::titleFor(moment), "Zevolan Print Job 20210305090703");
}

} // namespace
