// The support helpers: pcap capture files, the linked list, the stopwatch, Windows time and bitmap files.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "rdp/core/utils.h"

namespace {

std::string temporaryPath(const char* name)
{
    return testing::TempDir() + name + std::to_string(getpid());
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TEST(RdpPcap, WritesQueuedRecordsInOrderAndReadsThemBack)
{
    std::string path = temporaryPath("capture.pcap");
    const char first[] = "first";
    const uint8_t second[] = { 1, 2, 3 };
    rdpPcap* writer = pcap_open(path.c_str(), true);
    ASSERT_NE(writer, nullptr);
    pcap_add_record(writer, first, 5);
    pcap_add_record(writer, second, 3);
    pcap_flush(writer);
    EXPECT_EQ(fileBytes(path).size(), 24u + 2 * 16 + 5 + 3);
    pcap_close(writer);
    std::vector<uint8_t> bytes = fileBytes(path);
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t> { 0xD4, 0xC3, 0xB2, 0xA1 }));

    rdpPcap* reader = pcap_open(path.c_str(), false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->header.snaplen, 0xFFFFFFFFu);
    pcap_record record {};
    void* data = nullptr;
    ASSERT_TRUE(pcap_get_next_record(reader, &record, &data));
    EXPECT_EQ(record.header.orig_len, 5u);
    EXPECT_EQ(std::memcmp(data, first, 5), 0);
    std::free(data);
    ASSERT_TRUE(pcap_get_next_record(reader, &record, &data));
    EXPECT_EQ(std::memcmp(data, second, 3), 0);
    std::free(data);
    EXPECT_FALSE(pcap_has_next_record(reader));
    pcap_close(reader);
    unlink(path.c_str());
}

TEST(RdpPcap, EndsOnExactly16BytesAndOnOverlongRecords)
{
    std::string path = temporaryPath("short.pcap");
    {
        rdpPcap* writer = pcap_open(path.c_str(), true);
        pcap_close(writer);
        std::ofstream file(path, std::ios::binary | std::ios::app);
        // A record header that claims 1000 bytes, with 4 bytes behind it.
        const uint8_t header[20] = { 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0, 0xE8, 3, 0, 0, 9, 9, 9, 9 };
        file.write(reinterpret_cast<const char*>(header), 16);
        rdpPcap* reader = nullptr;
        file.close();
        reader = pcap_open(path.c_str(), false);
        EXPECT_FALSE(pcap_has_next_record(reader)) << "exactly 16 bytes remain";
        pcap_close(reader);
        file.open(path, std::ios::binary | std::ios::app);
        file.write(reinterpret_cast<const char*>(header + 16), 4);
    }
    rdpPcap* reader = pcap_open(path.c_str(), false);
    EXPECT_TRUE(pcap_has_next_record(reader));
    pcap_record record {};
    void* data = nullptr;
    EXPECT_FALSE(pcap_get_next_record(reader, &record, &data)) << "a length beyond the file";
    pcap_close(reader);
    unlink(path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(pcap_open("/nonexistent/dir/x.pcap", false), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("opening pcap dump"), std::string::npos);
}

TEST(RdpList, QueueOrderRemovalAndTail)
{
    LIST* list = list_new();
    int a = 0, b = 0, c = 0, other = 0;
    list_enqueue(list, &a);
    list_enqueue(list, &b);
    list_enqueue(list, &c);
    EXPECT_EQ(list_next(list, &a), &b);
    EXPECT_EQ(list_next(list, &c), nullptr);
    EXPECT_EQ(list_remove(list, &other), nullptr);
    EXPECT_EQ(list_count(list), 3u);
    EXPECT_EQ(list_remove(list, &c), &c);
    EXPECT_EQ(list->tail->data, &b) << "removing the tail updates the tail";
    list_enqueue(list, &c);
    EXPECT_EQ(list_dequeue(list), &a);
    EXPECT_EQ(list_peek(list), &b);
    list_free(list);
}

TEST(RdpSupport, StopwatchWindowsTimeAndBitmap)
{
    STOPWATCH* stopwatch = stopwatch_create();
    stopwatch_start(stopwatch);
    stopwatch_stop(stopwatch);
    stopwatch_start(stopwatch);
    stopwatch_stop(stopwatch);
    EXPECT_EQ(stopwatch->count, 2u);
    stopwatch->elapsed = 2.5 * CLOCKS_PER_SEC;
    uint32_t seconds = 0, microseconds = 0;
    stopwatch_get_elapsed_time_in_useconds(stopwatch, &seconds, &microseconds);
    EXPECT_EQ(seconds, 2u);
    EXPECT_EQ(microseconds, 500000u);
    EXPECT_DOUBLE_EQ(stopwatch_get_elapsed_time_in_seconds(stopwatch), 2.5);
    stopwatch_reset(stopwatch);
    EXPECT_EQ(stopwatch->count, 0u);
    stopwatch_free(stopwatch);

    EXPECT_EQ(freerdp_get_windows_time_from_unix_time(0), 116444736000000000ULL);
    for (int64_t t : { int64_t(0), int64_t(86400), int64_t(1234567890) })
        EXPECT_EQ(freerdp_get_unix_time_from_windows_time(freerdp_get_windows_time_from_unix_time(t)), t);
    EXPECT_GT(freerdp_windows_gmtime(), 116444736000000000ULL + 10000000ULL * 1600000000ULL);

    std::string path = temporaryPath("image.bmp");
    const uint8_t pixels[2 * 2 * 4] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    ASSERT_TRUE(freerdp_bitmap_write(path.c_str(), pixels, 2, 2, 32));
    std::vector<uint8_t> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 54u + 16);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[2], 70); // file size
    EXPECT_EQ(bytes[10], 54); // data offset
    EXPECT_EQ(bytes[14], 40); // header size
    int32_t height;
    std::memcpy(&height, &bytes[22], 4);
    EXPECT_EQ(height, -2) << "top-down rows";
    EXPECT_EQ(bytes[28], 32);
    EXPECT_EQ(bytes[54], 1);
    unlink(path.c_str());

    EXPECT_TRUE(string_contains_slash("a/b"));
    EXPECT_FALSE(string_contains_slash("ab"));
    EXPECT_FALSE(string_contains_slash(nullptr));
    std::string directory = temporaryPath("private-dir");
    ASSERT_EQ(create_directory_0700(directory.c_str()), 0);
    struct stat info { };
    stat(directory.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    rmdir(directory.c_str());
}

TEST(RdpSupport, SocketHelpers)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    char buffer[8];
    EXPECT_EQ(freerdp_tcp_read(pair[0], buffer, sizeof buffer), 0) << "nothing there yet";
    EXPECT_EQ(freerdp_tcp_write(pair[1], "abc", 3), 3);
    EXPECT_EQ(freerdp_tcp_wait_read(pair[0]), 0);
    EXPECT_EQ(freerdp_tcp_read(pair[0], buffer, sizeof buffer), 3);
    freerdp_tcp_disconnect(pair[1]);
    EXPECT_EQ(freerdp_tcp_read(pair[0], buffer, sizeof buffer), -1) << "the peer closed";
    freerdp_tcp_disconnect(pair[0]);
    freerdp_tcp_disconnect(-1);

    std::string path = temporaryPath("uds");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int client = freerdp_uds_connect(path.c_str());
    EXPECT_GE(client, 0);
    freerdp_tcp_disconnect(client);
    close(listener);
    unlink(path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(freerdp_uds_connect(path.c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("connect"), std::string::npos);
}

} // namespace
