// Support helpers of the RDP core: capture files in the classic pcap format, a doubly linked list, a stopwatch and
// profiler table, Windows time conversion, a bitmap file writer, and small directory and socket helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

struct pcap_header {
    uint32_t magic_number;
    uint16_t version_major;
    uint16_t version_minor;
    int32_t thiszone;
    uint32_t sigfigs;
    uint32_t snaplen;
    uint32_t network;
};

struct pcap_record_header {
    uint32_t ts_sec;
    uint32_t ts_usec;
    uint32_t incl_len;
    uint32_t orig_len;
};

struct pcap_record {
    pcap_record_header header;
    const void* data; // not copied: it must live until the flush
    uint32_t length;
    pcap_record* next;
};

struct rdpPcap {
    FILE* fp;
    const char* name;
    bool write;
    int64_t file_size;
    pcap_header header;
    pcap_record* head;
    pcap_record* tail;
    pcap_record* record;
};

rdpPcap* pcap_open(const char* path, bool write);
void pcap_close(rdpPcap* pcap);
bool pcap_add_record(rdpPcap* pcap, const void* data, uint32_t length);
void pcap_flush(rdpPcap* pcap);
bool pcap_has_next_record(rdpPcap* pcap);
bool pcap_get_next_record_header(rdpPcap* pcap, pcap_record* record);
// Reads incl_len bytes into the record's buffer, which must hold that many.
bool pcap_get_next_record_content(rdpPcap* pcap, pcap_record* record, void* buffer);
// Header and content; the content in a new buffer (std::free it) in *data. A record longer than the rest of the
// file fails.
bool pcap_get_next_record(rdpPcap* pcap, pcap_record* record, void** data);

struct LIST_ITEM {
    void* data;
    LIST_ITEM* prev;
    LIST_ITEM* next;
};
struct LIST {
    uint32_t count;
    LIST_ITEM* head;
    LIST_ITEM* tail;
};
LIST* list_new();
void list_free(LIST* list);
LIST_ITEM* list_enqueue(LIST* list, void* data);
void* list_dequeue(LIST* list);
void* list_peek(LIST* list);
void* list_next(LIST* list, void* data);
void* list_remove(LIST* list, void* data);
uint32_t list_count(const LIST* list);

struct STOPWATCH {
    clock_t start;
    clock_t end;
    double elapsed;
    uint64_t count;
};
STOPWATCH* stopwatch_create();
void stopwatch_free(STOPWATCH* stopwatch);
void stopwatch_reset(STOPWATCH* stopwatch);
void stopwatch_start(STOPWATCH* stopwatch);
void stopwatch_stop(STOPWATCH* stopwatch);
double stopwatch_get_elapsed_time_in_seconds(const STOPWATCH* stopwatch);
void stopwatch_get_elapsed_time_in_useconds(const STOPWATCH* stopwatch, uint32_t* seconds, uint32_t* microseconds);

struct PROFILER {
    const char* name;
    STOPWATCH* stopwatch;
};
PROFILER* profiler_create(const char* name);
void profiler_free(PROFILER* profiler);
void profiler_enter(PROFILER* profiler);
void profiler_exit(PROFILER* profiler);
void profiler_print_header();
void profiler_print(const PROFILER* profiler);
void profiler_print_footer();

// Windows time is FILETIME: 100 ns units since 1601-01-01.
// Wall-clock milliseconds since 1970 (CLOCK_REALTIME).
uint64_t get_wall_clock_ms();
uint64_t freerdp_windows_gmtime();
uint64_t freerdp_get_windows_time_from_unix_time(int64_t unixTime);
int64_t freerdp_get_unix_time_from_windows_time(uint64_t windowsTime);

// A bottom-up-declared (negative height: top-down rows) BMP of the image bytes.
bool freerdp_bitmap_write(const char* path, const void* data, int width, int height, int bitsPerPixel);
int create_directory_0700(const char* path);
bool string_contains_slash(const char* text);

int freerdp_uds_connect(const char* path);
// Bytes read, 0 when nothing is there yet, -1 when the peer closed or on an error.
int freerdp_tcp_read(int descriptor, void* buffer, int length);
int freerdp_tcp_write(int descriptor, const void* buffer, int length);
// Waits for readability; poll, so any descriptor number works.
int freerdp_tcp_wait_read(int descriptor);
void freerdp_tcp_disconnect(int descriptor);
bool freerdp_tcp_set_no_delay(int descriptor, bool enable);
