// Bulk decompression of server-to-client payloads: MPPC with the 8 KB (RDP 4.0) and 64 KB (RDP 5.0) histories and
// RDP 6.0 bulk compression. One decompressor per session keeps the shared history across PDUs; the plain bytes of
// a call lie in that history until the next call. Also the compressor context the core keeps for outgoing data,
// which stays empty: nothing the client sends is compressed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t PACKET_COMPR_TYPE_MASK = 0x0F;
inline constexpr uint32_t PACKET_COMPRESSED = 0x20;
inline constexpr uint32_t PACKET_AT_FRONT = 0x40;
inline constexpr uint32_t PACKET_FLUSHED = 0x80;
inline constexpr uint32_t kBulkHistorySize = 65536;

struct BulkDecompressor {
    uint8_t* history;
    uint16_t* offsetCache; // RDP 6.0: the four last copy offsets
    uint8_t* historyLast;
    uint8_t* historyPos;
};

// Allocates a zeroed 64 KB history and the offset cache; false when memory cannot be had.
bool bulk_decompressor_init(BulkDecompressor* dec);
// Frees both; a second call is harmless.
void bulk_decompressor_free(BulkDecompressor* dec);

// Decodes one payload by the type in flags & 0x0F (0 8K MPPC, 1 64K MPPC, 2 RDP 6.0): 1 with the plain bytes at
// history[*outOffset, *outOffset + *outLength), 0 on failure (unknown type, RDP 6.1, a copy or literal past the
// history end, an undecodable code). Nothing is written outside the history.
int mppc_decompress_by_type(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength);
int decompress_rdp_4(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength);
int decompress_rdp_5(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength);
int decompress_rdp_6(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength);

// The outgoing side: a context per connection that never compresses.
struct BulkCompressor {
    uint32_t protocolType; // 1 RDP 4.0, 2 RDP 5.0
    uint32_t historySize;
};

// Null for a type other than 1 or 2.
BulkCompressor* bulk_compressor_new(uint32_t protocolType);
void bulk_compressor_free(BulkCompressor* compressor);
// Always 0: outgoing data goes uncompressed.
int bulk_compress(BulkCompressor* compressor, const uint8_t* data, int length);
