#include "rdp/core/utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "rdp/portability/Threads.h"

namespace {

constexpr long kRecordHeaderSize = 16;

bool writeAll(FILE* file, const void* data, size_t size)
{
    return size == 0 || std::fwrite(data, size, 1, file) == 1;
}

long remaining(rdpPcap* pcap)
{
    long position = std::ftell(pcap->fp);
    return position < 0 ? 0 : long(pcap->file_size - position);
}

template <typename T> void putLittle(uint8_t*& out, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        *out++ = uint8_t(uint64_t(value) >> (8 * i));
}

} // namespace

rdpPcap* pcap_open(const char* path, bool write)
{
    FILE* file = std::fopen(path, write ? "w+" : "r");
    if (!file) {
        std::perror("opening pcap dump");
        return nullptr;
    }
    auto* pcap = static_cast<rdpPcap*>(std::calloc(1, sizeof(rdpPcap)));
    pcap->fp = file;
    pcap->name = path;
    pcap->write = write;
    if (write) {
        pcap->header = { 0xA1B2C3D4, 2, 4, 0, 0, 0xFFFFFFFF, 0 };
        if (!writeAll(file, &pcap->header, sizeof pcap->header)) {
            pcap_close(pcap);
            return nullptr;
        }
    } else {
        std::fseek(file, 0, SEEK_END);
        pcap->file_size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(&pcap->header, sizeof pcap->header, 1, file) != 1) {
            pcap_close(pcap);
            return nullptr;
        }
    }
    return pcap;
}

bool pcap_add_record(rdpPcap* pcap, const void* data, uint32_t length)
{
    auto* record = static_cast<pcap_record*>(std::calloc(1, sizeof(pcap_record)));
    if (!record)
        return false;
    timeval now {};
    gettimeofday(&now, nullptr);
    record->header = { uint32_t(now.tv_sec), uint32_t(now.tv_usec), length, length };
    record->data = data;
    record->length = length;
    if (pcap->tail)
        pcap->tail->next = record;
    else
        pcap->head = record;
    pcap->tail = record;
    return true;
}

void pcap_flush(rdpPcap* pcap)
{
    while (pcap_record* record = pcap->head) {
        if (pcap->fp) {
            writeAll(pcap->fp, &record->header, sizeof record->header);
            writeAll(pcap->fp, record->data, record->length);
        }
        pcap->head = record->next;
        std::free(record);
    }
    pcap->tail = nullptr;
    if (pcap->fp)
        std::fflush(pcap->fp);
}

void pcap_close(rdpPcap* pcap)
{
    if (!pcap)
        return;
    pcap_flush(pcap);
    if (pcap->fp)
        std::fclose(pcap->fp);
    std::free(pcap);
}

bool pcap_has_next_record(rdpPcap* pcap)
{
    return remaining(pcap) > kRecordHeaderSize;
}

bool pcap_get_next_record_header(rdpPcap* pcap, pcap_record* record)
{
    if (remaining(pcap) < kRecordHeaderSize + 1)
        return false;
    if (std::fread(&record->header, sizeof record->header, 1, pcap->fp) != 1)
        return false;
    record->length = record->header.incl_len;
    return true;
}

bool pcap_get_next_record_content(rdpPcap* pcap, pcap_record* record, void* buffer)
{
    return record->length == 0 || std::fread(buffer, record->length, 1, pcap->fp) == 1;
}

bool pcap_get_next_record(rdpPcap* pcap, pcap_record* record, void** data)
{
    if (!pcap_has_next_record(pcap) || !pcap_get_next_record_header(pcap, record))
        return false;
    // The length comes from the file: never allocate more than the file still holds.
    if (long(record->length) > remaining(pcap))
        return false;
    void* buffer = std::malloc(record->length ? record->length : 1);
    if (!buffer || !pcap_get_next_record_content(pcap, record, buffer)) {
        std::free(buffer);
        return false;
    }
    record->data = buffer;
    *data = buffer;
    return true;
}

LIST* list_new()
{
    return static_cast<LIST*>(std::calloc(1, sizeof(LIST)));
}

void list_free(LIST* list)
{
    if (!list)
        return;
    while (list->head)
        list_dequeue(list);
    std::free(list);
}

LIST_ITEM* list_enqueue(LIST* list, void* data)
{
    auto* item = static_cast<LIST_ITEM*>(std::calloc(1, sizeof(LIST_ITEM)));
    if (!item)
        return nullptr;
    item->data = data;
    item->prev = list->tail;
    if (list->tail)
        list->tail->next = item;
    else
        list->head = item;
    list->tail = item;
    list->count++;
    return item;
}

namespace {

void unlink(LIST* list, LIST_ITEM* item)
{
    if (item->prev)
        item->prev->next = item->next;
    else
        list->head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        list->tail = item->prev;
    list->count--;
    std::free(item);
}

LIST_ITEM* itemOf(LIST* list, void* data)
{
    for (LIST_ITEM* item = list->head; item; item = item->next)
        if (item->data == data)
            return item;
    return nullptr;
}

} // namespace

void* list_dequeue(LIST* list)
{
    LIST_ITEM* item = list->head;
    if (!item)
        return nullptr;
    void* data = item->data;
    unlink(list, item);
    return data;
}

void* list_peek(LIST* list)
{
    return list->head ? list->head->data : nullptr;
}

void* list_next(LIST* list, void* data)
{
    LIST_ITEM* item = itemOf(list, data);
    return item && item->next ? item->next->data : nullptr;
}

void* list_remove(LIST* list, void* data)
{
    LIST_ITEM* item = itemOf(list, data);
    if (!item)
        return nullptr;
    unlink(list, item);
    return data;
}

uint32_t list_count(const LIST* list)
{
    return list->count;
}

STOPWATCH* stopwatch_create()
{
    return static_cast<STOPWATCH*>(std::calloc(1, sizeof(STOPWATCH)));
}

void stopwatch_free(STOPWATCH* stopwatch)
{
    std::free(stopwatch);
}

void stopwatch_reset(STOPWATCH* stopwatch)
{
    *stopwatch = {};
}

void stopwatch_start(STOPWATCH* stopwatch)
{
    stopwatch->start = std::clock();
    stopwatch->count++;
}

void stopwatch_stop(STOPWATCH* stopwatch)
{
    stopwatch->end = std::clock();
    stopwatch->elapsed += double(stopwatch->end - stopwatch->start);
}

double stopwatch_get_elapsed_time_in_seconds(const STOPWATCH* stopwatch)
{
    return stopwatch->elapsed / double(CLOCKS_PER_SEC);
}

void stopwatch_get_elapsed_time_in_useconds(const STOPWATCH* stopwatch, uint32_t* seconds, uint32_t* microseconds)
{
    double total = stopwatch->elapsed * (1000000.0 / double(CLOCKS_PER_SEC));
    *seconds = uint32_t(total / 1000000.0);
    *microseconds = uint32_t(total - double(*seconds) * 1000000.0);
}

PROFILER* profiler_create(const char* name)
{
    auto* profiler = static_cast<PROFILER*>(std::calloc(1, sizeof(PROFILER)));
    profiler->name = name;
    profiler->stopwatch = stopwatch_create();
    return profiler;
}

void profiler_free(PROFILER* profiler)
{
    if (!profiler)
        return;
    stopwatch_free(profiler->stopwatch);
    std::free(profiler);
}

void profiler_enter(PROFILER* profiler)
{
    stopwatch_start(profiler->stopwatch);
}

void profiler_exit(PROFILER* profiler)
{
    stopwatch_stop(profiler->stopwatch);
}

void profiler_print_header()
{
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "                                             |-----------------------|\n");
    std::fprintf(stderr, "                PROFILER                     |    elapsed seconds    |\n");
    std::fprintf(stderr, "|--------------------------------------------|-----------------------|\n");
    std::fprintf(stderr, "| code section                  | iterations |     total |      avg. |\n");
    std::fprintf(stderr, "|-------------------------------|------------|-----------|-----------|\n");
}

void profiler_print(const PROFILER* profiler)
{
    double seconds = stopwatch_get_elapsed_time_in_seconds(profiler->stopwatch);
    uint64_t count = profiler->stopwatch->count;
    double average = count ? seconds / double(count) : 0.0;
    std::fprintf(stderr, "| %-30.30s| %'10lu | %'9f | %'9f |\n", profiler->name, static_cast<unsigned long>(count),
        seconds, average);
}

void profiler_print_footer()
{
    std::fprintf(stderr, "|--------------------------------------------------------------------|\n");
}

uint64_t freerdp_windows_gmtime()
{
    uint64_t now = 0;
    getSystemTimeAsFileTime(&now);
    return now;
}

uint64_t freerdp_get_windows_time_from_unix_time(int64_t unixTime)
{
    return fileTimeFromUnixTime(unixTime);
}

int64_t freerdp_get_unix_time_from_windows_time(uint64_t windowsTime)
{
    return unixTimeFromFileTime(windowsTime);
}

bool freerdp_bitmap_write(const char* path, const void* data, int width, int height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0)
        return false;
    FILE* file = std::fopen(path, "w+b");
    if (!file) {
        std::fprintf(stderr, "failed to open file %s\n", path);
        return false;
    }
    uint32_t imageSize = uint32_t(width) * uint32_t(height) * uint32_t(bitsPerPixel / 8);
    uint8_t header[54];
    uint8_t* out = header;
    *out++ = 'B';
    *out++ = 'M';
    putLittle<uint32_t>(out, imageSize + 54);
    putLittle<uint16_t>(out, 0);
    putLittle<uint16_t>(out, 0);
    putLittle<uint32_t>(out, 54);
    putLittle<uint32_t>(out, 40);
    putLittle<int32_t>(out, width);
    putLittle<int32_t>(out, -height);
    putLittle<uint16_t>(out, 1);
    putLittle<uint16_t>(out, uint16_t(bitsPerPixel));
    putLittle<uint32_t>(out, 0);
    putLittle<uint32_t>(out, imageSize);
    putLittle<int32_t>(out, width);
    putLittle<int32_t>(out, height);
    putLittle<uint32_t>(out, 0);
    putLittle<uint32_t>(out, 0);
    bool written = writeAll(file, header, sizeof header) && writeAll(file, data, imageSize);
    return std::fclose(file) == 0 && written;
}

int create_directory_0700(const char* path)
{
    return mkdir(path, 0700);
}

bool string_contains_slash(const char* text)
{
    return text && std::strchr(text, '/') != nullptr;
}

int freerdp_uds_connect(const char* path)
{
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        std::perror("socket");
        return -1;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        std::perror("connect");
        close(descriptor);
        return -1;
    }
    return descriptor;
}

int freerdp_tcp_read(int descriptor, void* buffer, int length)
{
    ssize_t received = recv(descriptor, buffer, size_t(length), 0);
    if (received == 0)
        return -1;
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        std::perror("recv");
        return -1;
    }
    return int(received);
}

int freerdp_tcp_write(int descriptor, const void* buffer, int length)
{
    ssize_t sent = send(descriptor, buffer, size_t(length), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        std::perror("send");
    }
    return int(sent);
}

int freerdp_tcp_wait_read(int descriptor)
{
    if (descriptor < 1) {
        std::fprintf(stderr, "Invalid socket to watch: %d\n", descriptor);
        return 0;
    }
    pollfd entry { descriptor, POLLIN, 0 };
    int ready;
    do
        ready = poll(&entry, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready > 0 ? 0 : -1;
}

void freerdp_tcp_disconnect(int descriptor)
{
    if (descriptor == -1)
        return;
    shutdown(descriptor, SHUT_RDWR);
    close(descriptor);
}

bool freerdp_tcp_set_no_delay(int descriptor, bool enable)
{
    int value = enable ? 1 : 0;
    return setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

uint64_t get_wall_clock_ms()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
