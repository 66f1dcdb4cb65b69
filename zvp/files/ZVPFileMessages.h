// The FILE channel's messages. Unlike the tagged channels each is a fixed sequence of raw bytes and
// varints: type u8, the job id as a varint, then the type's body. Raw values are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NString.h"
#include "zvp/files/ZVPFileAsync.h"

enum ZVPFileMessageType : uint8_t {
    kZVPFileClientCaps = 1,
    kZVPFileServerCaps = 2,
    kZVPFileStatus = 3,
    kZVPFileOpen = 10,
    kZVPFileOpenReply = 11,
    kZVPFileRead = 12,
    kZVPFileReadReply = 13,
    kZVPFileWrite = 14,
    kZVPFileWriteReply = 15,
    kZVPFileClose = 18,
    kZVPFileGetIcon = 19,
    kZVPFileGetIconReply = 20,
    kZVPFileOpenDir = 30,
    kZVPFileOpenDirReply = 31,
    kZVPFileReadDir = 32,
    kZVPFileReadDirReply = 33,
    kZVPFileCloseDir = 34,
    kZVPFileCreateDir = 36,
    kZVPFileDelete = 40,
    kZVPFileMove = 42,
    kZVPFilePathStats = 43,
    kZVPFilePathStatsReply = 44,
    kZVPFileShares = 50,
    kZVPFileSharesReply = 51,
    kZVPFileSessionSend = 60,
    kZVPFileSessionReceive = 61,
    kZVPFileSessionFinish = 62,
    kZVPFileSessionCancel = 64,
    kZVPFileSessionStats = 65,
    kZVPFileSessionItem = 66,
    kZVPFileSessionData = 67,
    kZVPFileSessionLevelUp = 68,
};

// The field forms of the channel. Readers answer 0, -10 when the bytes end inside a field, -4 for a
// negative uvarint or a uvarint32 above 32 bits.
namespace ZVPFileWire {
int32_t readU8(NReadByteBuffer* reader, uint8_t* out);
int32_t readU32(NReadByteBuffer* reader, uint32_t* out);
void writeU8(NWriteByteBuffer* writer, uint8_t value);
void writeU32(NWriteByteBuffer* writer, uint32_t value);
// A count of 0 or less, or bytes that are no UTF-8, read as null; null writes count 0.
int32_t readString(NReadByteBuffer* reader, NSmartPtr<NString>* out);
void writeString(NWriteByteBuffer* writer, const NString* text);
// A uvarint count, then the bytes, referred to in place.
int32_t readBytes(NReadByteBuffer* reader, const uint8_t** bytes, uint64_t* length);
void writeBytes(NWriteByteBuffer* writer, const void* bytes, uint64_t length);
// A record: its varint length and a reader over exactly its bytes; -10 for a length of 0 or less or
// one past the message.
int32_t readRecord(NReadByteBuffer* reader, NReadByteBuffer* record);
int32_t readRecord32(NReadByteBuffer* reader, NReadByteBuffer* record);

// The channel's status numbers and the system's result codes; the two tables are not inverse.
int32_t resultForStatus(int64_t status);
int32_t statusForResult(int32_t result);
} // namespace ZVPFileWire

// Every message: the body after type and id, and the type.
class ZVPFileMessage {
public:
    virtual ~ZVPFileMessage() = default;
    virtual int32_t decode(NReadByteBuffer* reader);
    virtual int32_t encode(NWriteByteBuffer* writer);
    virtual uint8_t type() const = 0;
    // Type, id and body.
    int32_t encodeMessage(NWriteByteBuffer* writer);

    uint64_t m_id = 0;
};

#define ZVP_FILE_MESSAGE(Name, Code)                                                                                   \
    class Name final : public ZVPFileMessage {                                                                         \
    public:                                                                                                            \
        uint8_t type() const override { return Code; }                                                                 \
        int32_t decode(NReadByteBuffer* reader) override;                                                              \
        int32_t encode(NWriteByteBuffer* writer) override;

ZVP_FILE_MESSAGE(ZVPFileMessageClientCaps, kZVPFileClientCaps)
uint32_t m_version = 1;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageServerCaps, kZVPFileServerCaps)
uint32_t m_version = 0;
std::vector<uint8_t> m_codes;
uint16_t m_limit = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageStatus, kZVPFileStatus)
int32_t m_status = 0;
NSmartPtr<NString> m_text1;
NSmartPtr<NString> m_text2;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageOpen, kZVPFileOpen)
uint8_t m_disposition = 0;
uint8_t m_access = 0;
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageOpenReply, kZVPFileOpenReply)
uint32_t m_status = 0;
uint32_t m_handle = 0;
uint64_t m_size = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageRead, kZVPFileRead)
uint32_t m_handle = 0;
uint64_t m_offset = 0;
uint64_t m_length = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageReadReply, kZVPFileReadReply)
uint32_t m_status = 0;
const uint8_t* m_bytes = nullptr;
uint64_t m_length = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageWrite, kZVPFileWrite)
uint32_t m_handle = 0;
uint64_t m_offset = 0;
const uint8_t* m_bytes = nullptr;
uint64_t m_length = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageWriteReply, kZVPFileWriteReply)
uint32_t m_status = 0;
uint64_t m_written = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageClose, kZVPFileClose)
uint32_t m_handle = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageGetIcon, kZVPFileGetIcon)
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageGetIconReply, kZVPFileGetIconReply)
static constexpr uint32_t kHasIconId = 1;
static constexpr uint32_t kHasImage = 2;
uint32_t m_flags = 0;
uint64_t m_iconId = 0;
const uint8_t* m_image = nullptr;
uint64_t m_imageLength = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageOpenDir, kZVPFileOpenDir)
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageReadDir, kZVPFileReadDir)
uint32_t m_handle = 0;
uint32_t m_count = 0;
}
;

// Read only: writing it answers -7.
ZVP_FILE_MESSAGE(ZVPFileMessageReadDirReply, kZVPFileReadDirReply)
uint32_t m_status = 0;
std::vector<NSmartPtr<ZVPFileDirEntry>> m_entries;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageCloseDir, kZVPFileCloseDir)
uint32_t m_handle = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageCreateDir, kZVPFileCreateDir)
NSmartPtr<NString> m_path;
bool m_createIntermediates = false;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageDelete, kZVPFileDelete)
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageMove, kZVPFileMove)
NSmartPtr<NString> m_source;
NSmartPtr<NString> m_destination;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessagePathStats, kZVPFilePathStats)
NSmartPtr<NString> m_path;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessagePathStatsReply, kZVPFilePathStatsReply)
ZVPFTUtilsStats m_stats;
bool m_final = false;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageShares, kZVPFileShares)
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSharesReply, kZVPFileSharesReply)
std::vector<NSmartPtr<ZVPFileClientShare>> m_shares;
}
;

// ---- tree transfers ----

ZVP_FILE_MESSAGE(ZVPFileMessageSessionSend, kZVPFileSessionSend)
NSmartPtr<NString> m_destination;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionReceive, kZVPFileSessionReceive)
std::vector<NSmartPtr<NString>> m_paths;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionFinish, kZVPFileSessionFinish)
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionCancel, kZVPFileSessionCancel)
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionStats, kZVPFileSessionStats)
ZVPFTUtilsStats m_stats;
}
;

// One folder, file or link of a tree. The attributes travel as a record of flags and fields; the
// dictionary uses the file manager's keys (dates as NDate, permissions as an unsigned number).
ZVP_FILE_MESSAGE(ZVPFileMessageSessionItem, kZVPFileSessionItem)
enum Kind : uint8_t { kFile = 0, kSymbolicLink = 1, kFolder = 2 };
uint8_t m_kind = kFile;
NSmartPtr<NString> m_name;
int64_t m_size = 0;
NSmartPtr<NString> m_target;
NSmartPtr<NDictionary> m_attributes;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionData, kZVPFileSessionData)
const uint8_t* m_bytes = nullptr;
uint64_t m_length = 0;
}
;

ZVP_FILE_MESSAGE(ZVPFileMessageSessionLevelUp, kZVPFileSessionLevelUp)
}
;

#undef ZVP_FILE_MESSAGE

// The message class of a type the client reads or writes, fields at their defaults; null for the
// directory-open reply (read in place) and the types without a class here.
std::unique_ptr<ZVPFileMessage> ZVPFileMessageForType(uint8_t type);

// The statistics block of messages 44 and 65: bytes, files, forks (written 0, ignored), folders, links.
int32_t ZVPFileReadStats(NReadByteBuffer* reader, ZVPFTUtilsStats* out);
void ZVPFileWriteStats(NWriteByteBuffer* writer, const ZVPFTUtilsStats& stats);

// The backup date of an item's attribute record, which the file manager has no key for.
extern NString* const kZVPFileBackupDate;
