/*
 * Turns the file-transfer messages into bytes and back. encodeMessage() writes the type byte and
 * the id, then the body through the class's encode(). On the way in, ZVPFileMessageForType() makes
 * an empty object for a type byte, and its decode() reads the body alone, so type and id must have
 * been read before. The ZVPFileWire helpers give the formats: fixed little-endian numbers,
 * varints, and strings, byte blocks and records with their length in front. Fields carry no names,
 * so encode() and decode() of a class must keep the same order. Decoded byte blocks point into the
 * message buffer.
 */
#include "zvp/files/ZVPFileMessages.h"

#include <string>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"

namespace {
// Leaves the calling function with the error when a read fails; results of zero or more go on. The
// do/while makes it a single statement, so it can follow an if without braces. Fields read before
// the failure keep their new values.
#define ZVP_READ(call)                                                                                                 \
    do {                                                                                                               \
        if (int32_t result_ = (call); result_ < 0)                                                                     \
            return result_;                                                                                            \
    } while (0)

// The test keeps the unsigned subtraction from wrapping: at position 10 of 8 bytes the answer is 0
// and not a huge number.
uint64_t remaining(const NReadByteBuffer* reader)
{
    return reader->position < reader->length ? reader->length - reader->position : 0;
}

// Directory entry record flags.
constexpr uint32_t kEntryHasSize = 1;
// This bit is the whole information; unlike the other entry flags it announces no field in the
// record.
constexpr uint32_t kEntryHidden = 2;
constexpr uint32_t kEntryLinkResolved = 4;
constexpr uint32_t kEntryHasCreation = 32;
constexpr uint32_t kEntryHasModification = 64;
// Status message flags.
constexpr uint64_t kStatusHasText1 = 1;
constexpr uint64_t kStatusHasText2 = 2;
} // namespace

namespace ZVPFileWire {

int32_t readU8(NReadByteBuffer* reader, uint8_t* out)
{
    if (remaining(reader) < 1)
        return kNResultInsufficientData;
    *out = reader->bytes[reader->position++];
    return kNResultOK;
}

int32_t readU32(NReadByteBuffer* reader, uint32_t* out)
{
    if (remaining(reader) < 4)
        return kNResultInsufficientData;
    // Lowest byte first: 2A 01 00 00 gives 0x2A + 0x100 = 298. Each byte is widened to 32 unsigned
    // bits before the shift, so a high top byte cannot overflow a signed int.
    const uint8_t* at = reader->bytes + reader->position;
    *out = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    reader->position += 4;
    return kNResultOK;
}

void writeU8(NWriteByteBuffer* writer, uint8_t value)
{
    (void)writer->appendBytes(&value, 1);
}

void writeU32(NWriteByteBuffer* writer, uint32_t value)
{
    // The casts keep the low eight bits of each shifted value, so 298 becomes 2A 01 00 00, the
    // same on a machine of either byte order.
    const uint8_t bytes[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    (void)writer->appendBytes(bytes, 4);
}

// A length of zero or less yields a null string and success. An empty string therefore comes back
// as null.
int32_t readString(NReadByteBuffer* reader, NSmartPtr<NString>* out)
{
    int64_t count = 0;
    ZVP_READ(reader->readVarint(&count));
    *out = nullptr;
    if (count <= 0)
        return kNResultOK;
    // Compared with what is left instead of being added to the position, where a huge length could
    // wrap round. The cast is sound because the count is positive here.
    if (static_cast<uint64_t>(count) > remaining(reader))
        return kNResultInsufficientData;
    *out = NString::stringWithBytes(reader->bytes + reader->position, static_cast<size_t>(count), kNStringEncodingUTF8);
    reader->position += static_cast<uint64_t>(count);
    return kNResultOK;
}

void writeString(NWriteByteBuffer* writer, const NString* text)
{
    // Null is written like an empty string, as length 0. The length counts bytes, not characters,
    // which is what readString() needs to find the end.
    const std::string bytes = text ? text->stdString() : std::string();
    (void)writer->writeVarint(static_cast<int64_t>(bytes.size()));
    (void)writer->appendBytes(bytes.data(), bytes.size());
}

// Copies nothing: the pointer leads into the reader's own buffer and is good only while that
// buffer lives. A length of 0 gives a null pointer.
int32_t readBytes(NReadByteBuffer* reader, const uint8_t** bytes, uint64_t* length)
{
    uint64_t count = 0;
    ZVP_READ(reader->readUInt64(&count));
    if (count > remaining(reader))
        return kNResultInsufficientData;
    *bytes = count ? reader->bytes + reader->position : nullptr;
    *length = count;
    reader->position += count;
    return kNResultOK;
}

void writeBytes(NWriteByteBuffer* writer, const void* bytes, uint64_t length)
{
    (void)writer->writeVarint(static_cast<int64_t>(length));
    if (length > 0)
        (void)writer->appendBytes(bytes, length);
}

namespace {
// Gives the record a reader of its own that starts at 0 and cannot run past the record's end. An
// empty or negative length is refused.
int32_t takeRecord(NReadByteBuffer* reader, int64_t length, NReadByteBuffer* record)
{
    if (length <= 0 || static_cast<uint64_t>(length) > remaining(reader))
        return kNResultInsufficientData;
    *record = NReadByteBuffer { reader->bytes + reader->position, static_cast<uint64_t>(length), 0 };
    // The outer reader skips the whole record, however much of it gets read. From position 10 a
    // record of 20 bytes leads to 30, even if its known fields take just 12, so extra fields at a
    // record's end do no harm.
    reader->position += static_cast<uint64_t>(length);
    return kNResultOK;
}
} // namespace

int32_t readRecord(NReadByteBuffer* reader, NReadByteBuffer* record)
{
    int64_t length = 0;
    ZVP_READ(reader->readVarint(&length));
    return takeRecord(reader, length, record);
}

// Differs from readRecord() only in how the length is read: as an unsigned 32-bit value, which
// cannot be negative.
int32_t readRecord32(NReadByteBuffer* reader, NReadByteBuffer* record)
{
    uint32_t length = 0;
    ZVP_READ(reader->readUInt32(&length));
    return takeRecord(reader, length, record);
}

// Translates a status number from the wire into a local result. Numbers not listed, -1 and -3
// among them, become kNResultFail.
int32_t resultForStatus(int64_t status)
{
    switch (status) {
    case 0:
        return kNResultOK;
    case -2:
        return kNResultEOF;
    case -4:
        return -8;
    case -5:
        return -5;
    case -7:
        return -7;
    case -8:
        return -503;
    case -9:
        return -506;
    case -10:
        return -507;
    case -11:
        return -509;
    default:
        return kNResultFail;
    }
}

// The way back is not an exact mirror. -503 goes out as -8 and returns as -503, but -8 and -501
// both go out as -4, which returns as -8. Results not listed, positive ones included, become -1.
int32_t statusForResult(int32_t result)
{
    switch (result) {
    case 0:
    case -1:
    case -5:
    case -7:
        return result;
    // Results -3 and -14 change places on the wire: -3 goes out as -14, and -14 as -3.
    case -3:
        return -14;
    case -8:
        return -4;
    case -9:
        return -12;
    case -14:
        return -3;
    case -15:
        return -13;
    case -103:
        return -2;
    case -501:
        return -4;
    case -503:
        return -8;
    case -506:
        return -9;
    case -507:
        return -10;
    case -509:
        return -11;
    default:
        return -1;
    }
}

} // namespace ZVPFileWire

using namespace ZVPFileWire;

// The order on the wire differs from the order in the struct. The values 900, 3, 0, 2, 1 give 3
// files, 2 folders, 1 link and 900 bytes. The third number has no place in the struct and is
// dropped; it must still be read to reach the folders.
int32_t ZVPFileReadStats(NReadByteBuffer* reader, ZVPFTUtilsStats* out)
{
    uint64_t bytes = 0, files = 0, forks = 0, folders = 0, links = 0;
    ZVP_READ(reader->readUInt64(&bytes));
    ZVP_READ(reader->readUInt64(&files));
    ZVP_READ(reader->readUInt64(&forks));
    ZVP_READ(reader->readUInt64(&folders));
    ZVP_READ(reader->readUInt64(&links));
    *out = ZVPFTUtilsStats { files, folders, links, bytes };
    return kNResultOK;
}

// Writes 0 in the third place, so that the reader finds folders and links where it expects them.
void ZVPFileWriteStats(NWriteByteBuffer* writer, const ZVPFTUtilsStats& stats)
{
    (void)writer->writeVarint(static_cast<int64_t>(stats.bytes));
    (void)writer->writeVarint(static_cast<int64_t>(stats.files));
    (void)writer->writeVarint(0);
    (void)writer->writeVarint(static_cast<int64_t>(stats.folders));
    (void)writer->writeVarint(static_cast<int64_t>(stats.links));
}

// The default for a message without a body: nothing is read and the reader stays where it is.
int32_t ZVPFileMessage::decode(NReadByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessage::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessage::encodeMessage(NWriteByteBuffer* writer)
{
    // The type comes from the object itself, so it always fits the encode() called below. The
    // result is that of the body; type and id are in the writer already when a body fails.
    writeU8(writer, type());
    (void)writer->writeVarint(static_cast<int64_t>(m_id));
    return encode(writer);
}

int32_t ZVPFileMessageClientCaps::decode(NReadByteBuffer* reader)
{
    return readU32(reader, &m_version);
}

int32_t ZVPFileMessageClientCaps::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_version);
    return kNResultOK;
}

int32_t ZVPFileMessageServerCaps::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_version));
    int64_t count = 0;
    ZVP_READ(reader->readVarint(&count));
    m_codes.clear();
    // The count needs no limit of its own: the loop ends with the first read that finds no more
    // data. A negative count reads no codes.
    for (int64_t i = 0; i < count; ++i) {
        int64_t code = 0;
        ZVP_READ(reader->readVarint(&code));
        // Only the low eight bits are kept, so 300 would be stored as 44.
        m_codes.push_back(static_cast<uint8_t>(code));
    }
    // The limit is optional at the end of the message. When it is missing, m_limit keeps the value
    // it had.
    if (remaining(reader) == 0)
        return kNResultOK;
    int64_t limit = 0;
    ZVP_READ(reader->readVarint(&limit));
    // Cut to 16 bits: 70000 would become 4464.
    m_limit = static_cast<uint16_t>(limit);
    return kNResultOK;
}

int32_t ZVPFileMessageServerCaps::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_version);
    (void)writer->writeVarint(static_cast<int64_t>(m_codes.size()));
    for (uint8_t code : m_codes)
        (void)writer->writeVarint(code);
    (void)writer->writeVarint(m_limit);
    return kNResultOK;
}

// Flag 1 announces the first text and flag 2 the second, in that order. With flags 2 the second
// text follows the flags directly. A text that is not announced leaves its field as it was.
int32_t ZVPFileMessageStatus::decode(NReadByteBuffer* reader)
{
    int64_t status = 0, flags = 0;
    ZVP_READ(reader->readVarint(&status));
    m_status = static_cast<int32_t>(status);
    ZVP_READ(reader->readVarint(&flags));
    if (flags & kStatusHasText1)
        ZVP_READ(readString(reader, &m_text1));
    if (flags & kStatusHasText2)
        ZVP_READ(readString(reader, &m_text2));
    return kNResultOK;
}

int32_t ZVPFileMessageStatus::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint(m_status);
    // The flags are worked out from the texts that are set, so they cannot disagree with what
    // follows. An empty text that is not null is announced too and is read back as null.
    const int64_t flags = (m_text1 ? kStatusHasText1 : 0) | (m_text2 ? kStatusHasText2 : 0);
    (void)writer->writeVarint(flags);
    if (m_text1)
        writeString(writer, m_text1.get());
    if (m_text2)
        writeString(writer, m_text2.get());
    return kNResultOK;
}

int32_t ZVPFileMessageOpen::decode(NReadByteBuffer* reader)
{
    // The disposition comes before the access here, the reverse of the argument order of the file
    // manager's open().
    ZVP_READ(readU8(reader, &m_disposition));
    ZVP_READ(readU8(reader, &m_access));
    return readString(reader, &m_path);
}

int32_t ZVPFileMessageOpen::encode(NWriteByteBuffer* writer)
{
    writeU8(writer, m_disposition);
    writeU8(writer, m_access);
    writeString(writer, m_path.get());
    return kNResultOK;
}

int32_t ZVPFileMessageOpenReply::decode(NReadByteBuffer* reader)
{
    // The status takes four fixed bytes in this reply, while the status message carries its own as
    // a varint; the two are not interchangeable.
    ZVP_READ(readU32(reader, &m_status));
    ZVP_READ(readU32(reader, &m_handle));
    return reader->readUInt64(&m_size);
}

int32_t ZVPFileMessageOpenReply::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_status);
    writeU32(writer, m_handle);
    (void)writer->writeVarint(static_cast<int64_t>(m_size));
    return kNResultOK;
}

int32_t ZVPFileMessageRead::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_handle));
    ZVP_READ(reader->readUInt64(&m_offset));
    return reader->readUInt64(&m_length);
}

int32_t ZVPFileMessageRead::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_handle);
    (void)writer->writeVarint(static_cast<int64_t>(m_offset));
    (void)writer->writeVarint(static_cast<int64_t>(m_length));
    return kNResultOK;
}

int32_t ZVPFileMessageReadReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_status));
    // The length is expected whatever the status says, so a reply without data still has to carry
    // a length of 0. The bytes stay in the message buffer and must be used or copied before it
    // goes.
    return readBytes(reader, &m_bytes, &m_length);
}

int32_t ZVPFileMessageReadReply::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_status);
    writeBytes(writer, m_bytes, m_length);
    return kNResultOK;
}

int32_t ZVPFileMessageWrite::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_handle));
    ZVP_READ(reader->readUInt64(&m_offset));
    // As with a read reply, m_bytes points into the message buffer and does not own the data.
    return readBytes(reader, &m_bytes, &m_length);
}

int32_t ZVPFileMessageWrite::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_handle);
    (void)writer->writeVarint(static_cast<int64_t>(m_offset));
    writeBytes(writer, m_bytes, m_length);
    return kNResultOK;
}

int32_t ZVPFileMessageWriteReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_status));
    return reader->readUInt64(&m_written);
}

int32_t ZVPFileMessageWriteReply::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_status);
    (void)writer->writeVarint(static_cast<int64_t>(m_written));
    return kNResultOK;
}

int32_t ZVPFileMessageClose::decode(NReadByteBuffer* reader)
{
    return readU32(reader, &m_handle);
}

int32_t ZVPFileMessageClose::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_handle);
    return kNResultOK;
}

int32_t ZVPFileMessageGetIcon::decode(NReadByteBuffer* reader)
{
    return readString(reader, &m_path);
}

int32_t ZVPFileMessageGetIcon::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_path.get());
    return kNResultOK;
}

// The flags decide which fields follow: the id first, then the image. A field that is not
// announced keeps its earlier value.
int32_t ZVPFileMessageGetIconReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(reader->readUInt32(&m_flags));
    if (m_flags & kHasIconId)
        ZVP_READ(reader->readUInt64(&m_iconId));
    if (m_flags & kHasImage)
        ZVP_READ(readBytes(reader, &m_image, &m_imageLength));
    return kNResultOK;
}

int32_t ZVPFileMessageGetIconReply::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint(m_flags);
    // Encoding goes by m_flags and not by whether the fields are filled, so whoever sets an id or
    // an image must set its bit as well, or it is not sent.
    if (m_flags & kHasIconId)
        (void)writer->writeVarint(static_cast<int64_t>(m_iconId));
    if (m_flags & kHasImage)
        writeBytes(writer, m_image, m_imageLength);
    return kNResultOK;
}

int32_t ZVPFileMessageOpenDir::decode(NReadByteBuffer* reader)
{
    return readString(reader, &m_path);
}

int32_t ZVPFileMessageOpenDir::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_path.get());
    return kNResultOK;
}

int32_t ZVPFileMessageReadDir::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_handle));
    return reader->readUInt32(&m_count);
}

int32_t ZVPFileMessageReadDir::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_handle);
    (void)writer->writeVarint(m_count);
    return kNResultOK;
}

namespace {
// Flags, kind and name are always there; the rest follows only when its bit is set. Flags 33 (1 +
// 32) mean a size and then a creation date, with no link kind between them.
int32_t readEntry(NReadByteBuffer* record, NSmartPtr<ZVPFileDirEntry>* out)
{
    uint32_t flags = 0;
    uint8_t kind = 0, linkKind = 0;
    NSmartPtr<NString> name;
    // Stays -1 when the record carries no size, which tells an unknown size from an empty file.
    int64_t size = -1;
    uint32_t created = 0, modified = 0;
    ZVP_READ(record->readUInt32(&flags));
    ZVP_READ(readU8(record, &kind));
    ZVP_READ(readString(record, &name));
    if (flags & kEntryHasSize)
        ZVP_READ(record->readVarint(&size));
    if (flags & kEntryLinkResolved)
        ZVP_READ(readU8(record, &linkKind));
    if (flags & kEntryHasCreation)
        ZVP_READ(readU32(record, &created));
    if (flags & kEntryHasModification)
        ZVP_READ(readU32(record, &modified));
    // A link kind counts only if its flag was set. The dates are whole seconds since 1970, and 0
    // is taken as no date, so the entry then holds null.
    const bool resolved = (flags & kEntryLinkResolved) != 0;
    *out = nMake<ZVPFileDirEntry>(kind, size, name.get(), (flags & kEntryHidden) != 0, resolved,
        resolved ? linkKind : uint8_t(0), created ? NDate::dateWithTimeIntervalSince1970(created).get() : nullptr,
        modified ? NDate::dateWithTimeIntervalSince1970(modified).get() : nullptr);
    return kNResultOK;
}
} // namespace

int32_t ZVPFileMessageReadDirReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU32(reader, &m_status));
    m_entries.clear();
    // A reply may end after the status. It then succeeds with an empty list, the old entries
    // having been cleared above.
    if (remaining(reader) == 0)
        return kNResultOK;
    uint32_t count = 0;
    ZVP_READ(readU32(reader, &count));
    for (uint32_t i = 0; i < count; ++i) {
        NReadByteBuffer record;
        // Each entry sits in its own record, so the next one starts in the right place even if
        // this one has fields that readEntry() does not read. One bad entry fails the whole
        // message, with the earlier ones still in the list.
        ZVP_READ(readRecord(reader, &record));
        NSmartPtr<ZVPFileDirEntry> entry;
        ZVP_READ(readEntry(&record, &entry));
        m_entries.push_back(entry);
    }
    return kNResultOK;
}

// The entry list is read but never written here. encodeMessage() has put the type and id into the
// writer by the time this result comes back, so the caller has to discard what it holds.
int32_t ZVPFileMessageReadDirReply::encode(NWriteByteBuffer*)
{
    return kNResultNotImplemented;
}

int32_t ZVPFileMessageCloseDir::decode(NReadByteBuffer* reader)
{
    return readU32(reader, &m_handle);
}

int32_t ZVPFileMessageCloseDir::encode(NWriteByteBuffer* writer)
{
    writeU32(writer, m_handle);
    return kNResultOK;
}

int32_t ZVPFileMessageCreateDir::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readString(reader, &m_path));
    uint8_t intermediates = 0;
    ZVP_READ(readU8(reader, &intermediates));
    // Any non-zero byte counts as true; encode() itself writes only 0 or 1.
    m_createIntermediates = intermediates != 0;
    return kNResultOK;
}

int32_t ZVPFileMessageCreateDir::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_path.get());
    writeU8(writer, m_createIntermediates ? 1 : 0);
    return kNResultOK;
}

int32_t ZVPFileMessageDelete::decode(NReadByteBuffer* reader)
{
    return readString(reader, &m_path);
}

int32_t ZVPFileMessageDelete::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_path.get());
    return kNResultOK;
}

int32_t ZVPFileMessageMove::decode(NReadByteBuffer* reader)
{
    // The source comes first. Both are plain strings, so a swapped order would decode without an
    // error and reverse the move.
    ZVP_READ(readString(reader, &m_source));
    return readString(reader, &m_destination);
}

int32_t ZVPFileMessageMove::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_source.get());
    writeString(writer, m_destination.get());
    return kNResultOK;
}

int32_t ZVPFileMessagePathStats::decode(NReadByteBuffer* reader)
{
    return readString(reader, &m_path);
}

int32_t ZVPFileMessagePathStats::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_path.get());
    return kNResultOK;
}

int32_t ZVPFileMessagePathStatsReply::decode(NReadByteBuffer* reader)
{
    ZVP_READ(ZVPFileReadStats(reader, &m_stats));
    int64_t final = 0;
    ZVP_READ(reader->readVarint(&final));
    // The closing number is a varint, not a byte, and any value but 0 sets the flag.
    m_final = final != 0;
    return kNResultOK;
}

int32_t ZVPFileMessagePathStatsReply::encode(NWriteByteBuffer* writer)
{
    ZVPFileWriteStats(writer, m_stats);
    (void)writer->writeVarint(m_final ? 1 : 0);
    return kNResultOK;
}

int32_t ZVPFileMessageShares::decode(NReadByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageShares::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSharesReply::decode(NReadByteBuffer* reader)
{
    uint32_t count = 0;
    ZVP_READ(reader->readUInt32(&count));
    m_shares.clear();
    for (uint32_t i = 0; i < count; ++i) {
        NReadByteBuffer record;
        // Each share is read from a record of its own, so a string inside it cannot reach into the
        // next share.
        ZVP_READ(readRecord32(reader, &record));
        NSmartPtr<NString> name, path, second;
        uint32_t flags = 0;
        ZVP_READ(readString(&record, &name));
        ZVP_READ(readString(&record, &path));
        ZVP_READ(readU32(&record, &flags));
        ZVP_READ(readString(&record, &second));
        // The constructor takes path, native path, name and flags, whereas the record holds name,
        // path, flags and native path. The strings have to be matched by meaning and not by
        // position.
        m_shares.push_back(nMake<ZVPFileClientShare>(path.get(), second.get(), name.get(), flags));
    }
    return kNResultOK;
}

int32_t ZVPFileMessageSharesReply::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint(static_cast<int64_t>(m_shares.size()));
    for (const auto& share : m_shares) {
        // The share is built in a buffer of its own first, because its length has to stand before
        // it in the message.
        NWriteByteBuffer record;
        writeString(&record, share->name());
        writeString(&record, share->path());
        writeU32(&record, share->flags());
        writeString(&record, share->nativePath());
        writeBytes(writer, record.bytes(), record.length());
    }
    return kNResultOK;
}

// ---- tree transfers ----

NString* const kZVPFileBackupDate = NSTR("kNFileManagerBackupDate");

namespace {
// The attribute record's fields: five dates (milliseconds since 2001) and the permissions.
constexpr uint32_t kAttributePermissions = 32;
// The index is also the bit number in the attribute flags and the place in the record, so the
// order of these keys is part of the format. Index 4 is the backup date.
NString* attributeDateKey(int index)
{
    switch (index) {
    case 0:
        return kNFileManagerFileCreationDate;
    case 1:
        return kNFileManagerFileModificationDate;
    case 2:
        return kNFileManagerAttributeModificationDate;
    case 3:
        return kNFileManagerAccessDate;
    default:
        return kZVPFileBackupDate;
    }
}
constexpr int kAttributeDates = 5;

// Bits 0 to 4 stand for the dates and the value 32 for the permissions. Flags 35 (1 + 2 + 32)
// bring a creation date, a modification date and the permissions. The result is handed out only
// when all announced fields could be read.
int32_t readAttributes(NReadByteBuffer* record, NSmartPtr<NDictionary>* out)
{
    uint32_t flags = 0;
    ZVP_READ(record->readUInt32(&flags));
    auto attributes = NMutableDictionary::dictionary();
    for (int index = 0; index < kAttributeDates; ++index) {
        if ((flags & (1u << index)) == 0)
            continue;
        // Milliseconds become seconds with a fraction: 1500 gives 1.5.
        int64_t milliseconds = 0;
        ZVP_READ(record->readVarint(&milliseconds));
        attributes->setObject(
            NDate::dateWithTimeIntervalSinceReferenceDate(static_cast<double>(milliseconds) / 1000.0).get(),
            attributeDateKey(index));
    }
    if (flags & kAttributePermissions) {
        uint32_t permissions = 0;
        ZVP_READ(record->readUInt32(&permissions));
        attributes->setObject(NNumber::numberWithUnsignedInt(permissions).get(), kNFilePosixPermissions);
    }
    *out = attributes;
    return kNResultOK;
}

void writeAttributes(NWriteByteBuffer* writer, const NDictionary* attributes)
{
    // The flags stand before the fields but are known only after them, so the fields are collected
    // in a separate buffer and joined on at the end.
    uint32_t flags = 0;
    NWriteByteBuffer fields;
    for (int index = 0; attributes && index < kAttributeDates; ++index) {
        NSmartPtr<NDate> date = attributes->dateForKey(attributeDateKey(index));
        if (!date)
            continue;
        // The bit is set in the same step that writes the date, so flags and fields stay in
        // agreement. The conversion drops fractions of a millisecond: 1.2345 seconds are sent as
        // 1234.
        flags |= 1u << index;
        (void)fields.writeVarint(static_cast<int64_t>(date->timeIntervalSinceReferenceDate() * 1000.0));
    }
    NSmartPtr<NNumber> permissions = attributes ? attributes->numberForKey(kNFilePosixPermissions) : nullptr;
    // Permissions of 0 are left out, so the receiver sees no permissions at all instead of a zero.
    if (permissions && permissions->unsignedIntValue() != 0) {
        flags |= kAttributePermissions;
        (void)fields.writeVarint(static_cast<int64_t>(permissions->unsignedIntValue()));
    }
    // Even without attributes the record holds its flags, so its length is never 0. That matters
    // because readRecord() refuses an empty record.
    NWriteByteBuffer record;
    (void)record.writeVarint(static_cast<int64_t>(flags));
    (void)record.appendBytes(fields.bytes(), fields.length());
    (void)writer->writeVarint(static_cast<int64_t>(record.length()));
    (void)writer->appendBytes(record.bytes(), record.length());
}
} // namespace

int32_t ZVPFileMessageSessionSend::decode(NReadByteBuffer* reader)
{
    return readString(reader, &m_destination);
}

int32_t ZVPFileMessageSessionSend::encode(NWriteByteBuffer* writer)
{
    writeString(writer, m_destination.get());
    return kNResultOK;
}

int32_t ZVPFileMessageSessionReceive::decode(NReadByteBuffer* reader)
{
    int64_t count = 0;
    ZVP_READ(reader->readVarint(&count));
    m_paths.clear();
    // Every path takes a byte at least: a count past the message cannot be read.
    if (count > 0 && static_cast<uint64_t>(count) > remaining(reader))
        return kNResultInsufficientData;
    for (int64_t index = 0; index < count; ++index) {
        NSmartPtr<NString> path;
        ZVP_READ(readString(reader, &path));
        m_paths.push_back(path);
    }
    return kNResultOK;
}

// A null path still takes up its length of 0, so the count written first always fits the strings
// that follow.
int32_t ZVPFileMessageSessionReceive::encode(NWriteByteBuffer* writer)
{
    (void)writer->writeVarint(static_cast<int64_t>(m_paths.size()));
    for (const auto& path : m_paths)
        writeString(writer, path.get());
    return kNResultOK;
}

int32_t ZVPFileMessageSessionFinish::decode(NReadByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSessionFinish::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSessionCancel::decode(NReadByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSessionCancel::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSessionStats::decode(NReadByteBuffer* reader)
{
    return ZVPFileReadStats(reader, &m_stats);
}

int32_t ZVPFileMessageSessionStats::encode(NWriteByteBuffer* writer)
{
    ZVPFileWriteStats(writer, m_stats);
    return kNResultOK;
}

// The kind decides the layout: only a file has a size and only a symbolic link has a target, so a
// folder's name is followed directly by the attribute record.
int32_t ZVPFileMessageSessionItem::decode(NReadByteBuffer* reader)
{
    ZVP_READ(readU8(reader, &m_kind));
    ZVP_READ(readString(reader, &m_name));
    if (m_kind == kFile)
        ZVP_READ(reader->readVarint(&m_size));
    if (m_kind == kSymbolicLink)
        ZVP_READ(readString(reader, &m_target));
    NReadByteBuffer record {};
    // The record itself must be complete, or the message fails. Only its contents may be faulty,
    // and since the reader has already moved past the record, that does not disturb anything after
    // it.
    ZVP_READ(readRecord(reader, &record));
    // A block that does not read whole leaves the item without attributes.
    NSmartPtr<NDictionary> attributes;
    if (readAttributes(&record, &attributes) == kNResultOK)
        m_attributes = attributes;
    return kNResultOK;
}

int32_t ZVPFileMessageSessionItem::encode(NWriteByteBuffer* writer)
{
    writeU8(writer, m_kind);
    writeString(writer, m_name.get());
    if (m_kind == kFile)
        (void)writer->writeVarint(m_size);
    if (m_kind == kSymbolicLink)
        writeString(writer, m_target.get());
    // Written for every kind, even with null attributes, because decode() always expects the
    // record.
    writeAttributes(writer, m_attributes.get());
    return kNResultOK;
}

// The data is borrowed from the message buffer, so it has to be written out or copied before the
// buffer is reused.
int32_t ZVPFileMessageSessionData::decode(NReadByteBuffer* reader)
{
    return readBytes(reader, &m_bytes, &m_length);
}

int32_t ZVPFileMessageSessionData::encode(NWriteByteBuffer* writer)
{
    writeBytes(writer, m_bytes, m_length);
    return kNResultOK;
}

int32_t ZVPFileMessageSessionLevelUp::decode(NReadByteBuffer*)
{
    return kNResultOK;
}

int32_t ZVPFileMessageSessionLevelUp::encode(NWriteByteBuffer*)
{
    return kNResultOK;
}

// The caller owns the new object, whose fields are still to be filled by decode(). An unknown type
// gives null, which has to be tested before use. A new message class needs its case here, or it
// can be sent but not received.
std::unique_ptr<ZVPFileMessage> ZVPFileMessageForType(uint8_t type)
{
    switch (type) {
    case kZVPFileClientCaps:
        return std::make_unique<ZVPFileMessageClientCaps>();
    case kZVPFileServerCaps:
        return std::make_unique<ZVPFileMessageServerCaps>();
    case kZVPFileStatus:
        return std::make_unique<ZVPFileMessageStatus>();
    case kZVPFileOpen:
        return std::make_unique<ZVPFileMessageOpen>();
    case kZVPFileOpenReply:
        return std::make_unique<ZVPFileMessageOpenReply>();
    case kZVPFileRead:
        return std::make_unique<ZVPFileMessageRead>();
    case kZVPFileReadReply:
        return std::make_unique<ZVPFileMessageReadReply>();
    case kZVPFileWrite:
        return std::make_unique<ZVPFileMessageWrite>();
    case kZVPFileWriteReply:
        return std::make_unique<ZVPFileMessageWriteReply>();
    case kZVPFileClose:
        return std::make_unique<ZVPFileMessageClose>();
    case kZVPFileGetIcon:
        return std::make_unique<ZVPFileMessageGetIcon>();
    case kZVPFileGetIconReply:
        return std::make_unique<ZVPFileMessageGetIconReply>();
    case kZVPFileOpenDir:
        return std::make_unique<ZVPFileMessageOpenDir>();
    case kZVPFileReadDir:
        return std::make_unique<ZVPFileMessageReadDir>();
    case kZVPFileReadDirReply:
        return std::make_unique<ZVPFileMessageReadDirReply>();
    case kZVPFileCloseDir:
        return std::make_unique<ZVPFileMessageCloseDir>();
    case kZVPFileCreateDir:
        return std::make_unique<ZVPFileMessageCreateDir>();
    case kZVPFileDelete:
        return std::make_unique<ZVPFileMessageDelete>();
    case kZVPFileMove:
        return std::make_unique<ZVPFileMessageMove>();
    case kZVPFilePathStats:
        return std::make_unique<ZVPFileMessagePathStats>();
    case kZVPFilePathStatsReply:
        return std::make_unique<ZVPFileMessagePathStatsReply>();
    case kZVPFileShares:
        return std::make_unique<ZVPFileMessageShares>();
    case kZVPFileSharesReply:
        return std::make_unique<ZVPFileMessageSharesReply>();
    case kZVPFileSessionSend:
        return std::make_unique<ZVPFileMessageSessionSend>();
    case kZVPFileSessionReceive:
        return std::make_unique<ZVPFileMessageSessionReceive>();
    case kZVPFileSessionFinish:
        return std::make_unique<ZVPFileMessageSessionFinish>();
    case kZVPFileSessionCancel:
        return std::make_unique<ZVPFileMessageSessionCancel>();
    case kZVPFileSessionStats:
        return std::make_unique<ZVPFileMessageSessionStats>();
    case kZVPFileSessionItem:
        return std::make_unique<ZVPFileMessageSessionItem>();
    case kZVPFileSessionData:
        return std::make_unique<ZVPFileMessageSessionData>();
    case kZVPFileSessionLevelUp:
        return std::make_unique<ZVPFileMessageSessionLevelUp>();
    default:
        return nullptr;
    }
}

// ---- the contract's records ----

ZVPFileDirEntry::ZVPFileDirEntry(uint8_t kind, int64_t size, NString* name, bool hidden, bool linkTargetValid,
    uint8_t linkTargetKind, NDate* creationDate, NDate* modificationDate)
    : m_kind(kind)
    , m_size(size)
    , m_name(name)
    , m_hidden(hidden)
    , m_linkTargetValid(linkTargetValid)
    , m_linkTargetKind(linkTargetValid ? linkTargetKind : uint8_t(0))
    , m_creationDate(creationDate)
    , m_modificationDate(modificationDate)
{
}

// The dates are passed as objects for %N, while kind and size are cast to exactly the types that
// their format letters demand.
NSmartPtr<NString> ZVPFileDirEntry::description() const
{
    return NString::stringWithFormat(NSTR("<FileDirEntry: type 0x%02x, size %lld, [%N], c: %N, m: %N>\n"),
        static_cast<unsigned>(m_kind), static_cast<long long>(m_size), m_name.get(), m_creationDate.get(),
        m_modificationDate.get());
}

NSmartPtr<NString> ZVPFileClientShare::description() const
{
    // The %s format needs real characters, so a null string is shown as NULL. The local copies
    // also keep the c_str() pointers valid until the text is made.
    const std::string path = m_path ? m_path->stdString() : std::string("NULL");
    const std::string name = m_name ? m_name->stdString() : std::string("NULL");
    return NString::stringWithFormat(
        NSTR("<FileClientShare: [%s], [%s], flags 0x%08x>\n"), path.c_str(), name.c_str(), m_flags);
}
