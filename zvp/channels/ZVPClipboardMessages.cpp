/*
 * Writes and reads the clipboard channel's messages field by field through the coder interfaces.
 * An encode method writes its type code first and its numbered fields after it; a decode method
 * leaves the type code to its caller, who can turn that code into a default message with
 * ZVPClipboardMessageForType. Clipboard content passes through one shared pair, encodeClipboard
 * and decodeClipboard, which ZVPClipboardMessageWithClipboard uses for its nested record. Both
 * have a path for binary coders that spares copies of large values and a general path for other
 * coders.
 */
#include "zvp/channels/ZVPClipboardMessages.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"
#include "zvp/channels/ZVPChannelMessage.h"

using ZVPScheme::hasField;
using ZVPScheme::writeType;

namespace {

constexpr int64_t kKeyField = 1;
constexpr int64_t kValueField = 2;
// The nested record has no type code of its own, so its numbering is separate from the messages'
// and may start at 0.
constexpr int64_t kRecordTypeField = 0;
constexpr int64_t kRecordDataField = 1;

// Takes the bytes of an encoder over it and keeps only their number: the size of a record before it is written.
class ByteCounter final : public NOutputStream {
    N_CLASS_NAME(ByteCounter)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void*, uint64_t length) override
    {
        m_count += length;
        return kNResultOK;
    }
    uint64_t m_count = 0;
};

// Writes type and data strictly in pairs, since decodeClipboard joins the k-th type to the k-th
// data by position alone. A null clipboard or a null list of types writes nothing and still
// succeeds.
int32_t encodeRecordFields(MDataEncoder* encoder, const ZVClipboard* clipboard)
{
    NSmartPtr<NArray> types = clipboard ? clipboard->types() : nullptr;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NString>(types->rawObjectAtIndex(i));
        // An entry that is no string is skipped before either field is written, so the pairs stay
        // aligned.
        if (type == nullptr)
            continue;
        ZVP_CODE(encoder->encodeString(type, kRecordTypeField));
        NSmartPtr<NData> data = clipboard->dataForType(type);
        // A type without data still writes a field of length 0. Were it left out, the data of
        // later types would move up by one: with a promise first and 3 bytes second, the promise
        // would receive the 3 bytes.
        ZVP_CODE(encoder->encodeBytes(data ? data->bytes() : nullptr, data ? data->length() : 0, kRecordDataField));
    }
    return kNResultOK;
}

// Values from this size get a block of their own in huge pages: a clipboard of many megabytes then costs a few
// page faults instead of one per 4 KiB.
constexpr uint64_t kHugeValue = 4 << 20;
// Serves both as the alignment of the block and as the unit its size is rounded to.
constexpr uint64_t kHugePage = 2 << 20;
// Values from this size stay where they lie in a received block the decoder was given.
constexpr uint64_t kKeptValue = 64 << 10;

// Bytes within another data object, which it keeps alive.
class DataWithin final : public NData {
    N_CLASS_NAME(DataWithin)
public:
    N_QUERY_INTERFACE(NData)
    DataWithin(NData* owner, const uint8_t* bytes, uint64_t length)
        : m_owner(owner)
        , m_bytes(bytes)
        , m_length(length)
    {
    }
    const uint8_t* bytes() const override { return m_bytes; }
    uint64_t length() const override { return m_length; }

private:
    // Holds a reference to the whole block, so even one 64 KiB value keeps all of a much larger
    // received block in memory. The block's bytes must not change while such a value exists.
    const NSmartPtr<NData> m_owner;
    const uint8_t* const m_bytes;
    const uint64_t m_length;
};

// Picks the cheapest way to get one value out of the record: a view into storage, a copy into huge
// pages, or the decoder's own decodeData, which is also the fallback whenever one of the other
// ways is not open.
int32_t decodeValue(MDataDecoder* decoder, NSmartPtr<NData>* out, uint64_t index, NData* storage)
{
    auto* binary = queryInterfaceAs<NBinaryDecoder>(decoder);
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    // Looking in place only yields a pointer and a length, so nothing is copied before the size is
    // known. If that fails, decodeData reads the same field again and its result is the one
    // reported.
    if (binary == nullptr || binary->decodeBytesInPlace(&bytes, &length, kRecordDataField, index) < 0)
        return decoder->decodeData(out, kRecordDataField, index);
    // The view is allowed only if the value lies wholly inside storage, because the reference to
    // storage is what keeps those bytes alive. A child decoder working on memory of its own fails
    // this test and its values are copied.
    if (storage != nullptr && length >= kKeptValue && bytes >= storage->bytes()
        && bytes + length <= storage->bytes() + storage->length()) {
        *out = nMake<DataWithin>(storage, bytes, length);
        return kNResultOK;
    }
    if (length < kHugeValue)
        return decoder->decodeData(out, kRecordDataField, index);
    // Rounds up to whole huge pages, as aligned_alloc wants a size that is a multiple of the
    // alignment. A value of 5 MiB gets 6 MiB, while one of exactly 4 MiB stays at 4 MiB.
    const uint64_t size = (length + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, size);
    // Running out of memory here is not yet an error; the decoder may still manage with an
    // ordinary block.
    if (block == nullptr)
        return decoder->decodeData(out, kRecordDataField, index);
    (void)::madvise(block, size, MADV_HUGEPAGE);
    // The copy follows madvise because pages are assigned on first write; advice given afterwards
    // would come too late for those faults. The advice is only a hint, so its result is ignored.
    // The data object gets the true length, not the rounded size.
    std::memcpy(block, bytes, length);
    *out = NConstData::dataWithOwnedBytes(block, length);
    return kNResultOK;
}

} // namespace

// On the binary path encodeRecordFields runs twice over the same clipboard, once to count and once
// to write. The length header is right only if both runs produce the same bytes, so the clipboard
// must not change in between.
int32_t ZVPClipboardMessage::encodeClipboard(MDataEncoder* encoder, const ZVClipboard* clipboard, int64_t field)
{
    if (auto* binary = queryInterfaceAs<NBinaryEncoder>(encoder)) {
        // The record's size is counted first, so that its fields go straight into the message: a clipboard of
        // many megabytes is neither copied twice nor given a buffer of its own.
        auto counter = nMake<ByteCounter>();
        // This encoder writes to the counter instead of a buffer, so the count covers field
        // headers as well as contents.
        ZVP_CODE(encodeRecordFields(nMake<NBinaryEncoder>(counter.get()).get(), clipboard));
        ZVP_CODE(binary->encodeLengthHeader(kNBinaryWireMessage, counter->m_count, field));
        // The length header is already part of buffer->length() here. With 20 bytes in the buffer
        // and 5,000,000 counted, room for 5,000,020 is requested at once, instead of growing step
        // by step. The result is dropped since this only saves reallocation. An encoder without a
        // buffer skips the step.
        if (NMutableData* buffer = binary->buffer())
            (void)buffer->reserveCapacity(buffer->length() + counter->m_count);
        return encodeRecordFields(binary, clipboard);
    }
    // Other encoders offer no length header, so the record is built in a child encoder and then
    // nested as a whole.
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    if (!child)
        return kNResultFail;
    ZVP_CODE(encodeRecordFields(child.get(), clipboard));
    return encoder->encodeEncoder(child.get(), field);
}

// Fills a separate clipboard and hands it over only after the last pair, so the caller never sees
// half a record. A record without types succeeds and gives an empty clipboard, not null; a null
// clipboard therefore comes back as an empty one.
int32_t ZVPClipboardMessage::decodeClipboard(
    MDataDecoder* decoder, NSmartPtr<ZVClipboard>* member, int64_t field, NData* storage)
{
    *member = nMake<ZVClipboard>();
    NSmartPtr<MDataDecoder> child;
    ZVP_CODE(decoder->decodeDecoder(&child, field, 0));
    // The number of types alone sets the number of rounds; data fields beyond it are not read.
    const uint64_t count = child->countOfField(kRecordTypeField);
    auto read = nMake<ZVClipboard>();
    for (uint64_t k = 0; k < count; ++k) {
        NSmartPtr<NString> type;
        NSmartPtr<NData> data;
        ZVP_CODE(child->decodeString(&type, kRecordTypeField, k));
        ZVP_CODE(decodeValue(child.get(), &data, k, storage));
        if (!type)
            return kNResultFail;
        // Empty data is a promise: the type is listed without data.
        read->setData(type.get(), data && data->length() > 0 ? data.get() : nullptr);
    }
    *member = read;
    return kNResultOK;
}

// Writes key and value together for each string key, which keeps the two counts equal as
// decodeWithDecoder demands. Keys of another class are dropped along with their values.
int32_t ZVPClipboardMessageCaps::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, m_type));
    if (!m_caps)
        return kNResultOK;
    NDictionaryIterator iterator(m_caps.get(), true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        auto* name = queryInterfaceAs<NString>(key.get());
        if (name == nullptr)
            continue;
        ZVP_CODE(encoder->encodeString(name, kKeyField));
        ZVP_CODE(encoder->encodeObject(value.get(), kValueField));
    }
    return kNResultOK;
}

int32_t ZVPClipboardMessageCaps::decodeWithDecoder(MDataDecoder* decoder)
{
    // Pairs are matched by position, so unequal counts would leave a key or a value without its
    // partner.
    const uint64_t count = decoder->countOfField(kKeyField);
    if (count != decoder->countOfField(kValueField))
        return kNResultFail;
    auto caps = NMutableDictionary::dictionary();
    int32_t result = kNResultOK;
    for (uint64_t k = 0; k < count; ++k) {
        NSmartPtr<NString> key;
        NSmartPtr<NObject> value;
        result = decoder->decodeString(&key, kKeyField, k);
        if (result >= 0)
            result = decoder->decodeObject(&value, kValueField, k);
        // Leaves the loop rather than the method, so the assignment below still runs. If the third
        // of five pairs fails, m_caps holds the first two and the caller gets the error. A null
        // key without an error is merely skipped.
        if (result < 0)
            break;
        if (key)
            caps->setObject(value.get(), key.get());
    }
    // What was read before a failure replaces the dictionary too.
    m_caps = caps;
    return result;
}

int32_t ZVPClipboardMessageWithClipboard::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, m_type));
    ZVP_CODE(encoder->encodeUInt32(m_sequence, 1));
    ZVP_CODE(encodeClipboard(encoder, m_clipboard.get(), 2));
    if (m_type == kZVPClipboardPromises)
        return encoder->encodeInt32(m_contractId, 3);
    return kNResultOK;
}

// m_type comes from the constructor, not from the decoder, so the object must already be of the
// class that fits the message. m_storage has to be set before this call, or long values are
// copied.
int32_t ZVPClipboardMessageWithClipboard::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_sequence, 1, 0));
    ZVP_CODE(decodeClipboard(decoder, &m_clipboard, 2, m_storage.get()));
    // A promise without the field is accepted and m_contractId keeps its value,
    // kZVPClipboardNoContract in a new message.
    if (m_type == kZVPClipboardPromises && hasField(decoder, 3))
        return decoder->decodeInt32(&m_contractId, 3, 0);
    return kNResultOK;
}

int32_t ZVPClipboardMessageStatus::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPClipboardStatus));
    ZVP_CODE(encoder->encodeUInt32(m_sequence, 1));
    return encoder->encodeUInt8(m_status, 2);
}

int32_t ZVPClipboardMessageStatus::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeUInt32(&m_sequence, 1, 0));
    return decoder->decodeUInt8(&m_status, 2, 0);
}

int32_t ZVPClipboardMessageFileContractBlock::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPClipboardFileContractBlock));
    ZVP_CODE(encoder->encodeInt32(m_tag, 1));
    ZVP_CODE(encoder->encodeInt32(m_contractId, 2));
    ZVP_CODE(encoder->encodeInt32(m_fileId, 3));
    ZVP_CODE(encoder->encodeInt8(m_status, 4));
    ZVP_CODE(encoder->encodeInt64(m_offset, 5));
    // Data that is present but empty still writes the field, so the reader can tell it from no
    // data at all.
    if (m_data)
        return encoder->encodeBytes(m_data->bytes(), m_data->length(), kDataField);
    return kNResultOK;
}

int32_t ZVPClipboardMessageFileContractBlock::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeInt32(&m_tag, 1, 0));
    ZVP_CODE(decoder->decodeInt32(&m_contractId, 2, 0));
    ZVP_CODE(decoder->decodeInt32(&m_fileId, 3, 0));
    ZVP_CODE(decoder->decodeInt8(&m_status, 4, 0));
    ZVP_CODE(decoder->decodeInt64(&m_offset, 5, 0));
    if (hasField(decoder, kDataField))
        return decoder->decodeData(&m_data, kDataField, 0);
    return kNResultOK;
}

// Field 4 is the length here but the status in ZVPClipboardMessageFileContractBlock; the other
// field numbers agree.
int32_t ZVPClipboardMessageFileContractBlockRequest::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPClipboardFileContractBlockRequest));
    ZVP_CODE(encoder->encodeInt32(m_tag, 1));
    ZVP_CODE(encoder->encodeInt32(m_contractId, 2));
    ZVP_CODE(encoder->encodeInt32(m_fileId, 3));
    ZVP_CODE(encoder->encodeInt64(m_length, 4));
    return encoder->encodeInt64(m_offset, 5);
}

int32_t ZVPClipboardMessageFileContractBlockRequest::decodeWithDecoder(MDataDecoder* decoder)
{
    ZVP_CODE(decoder->decodeInt32(&m_tag, 1, 0));
    ZVP_CODE(decoder->decodeInt32(&m_contractId, 2, 0));
    ZVP_CODE(decoder->decodeInt32(&m_fileId, 3, 0));
    ZVP_CODE(decoder->decodeInt64(&m_length, 4, 0));
    return decoder->decodeInt64(&m_offset, 5, 0);
}

int32_t ZVPClipboardMessageFileContractClose::encodeWithEncoder(MDataEncoder* encoder)
{
    ZVP_CODE(writeType(encoder, kZVPClipboardFileContractClose));
    return encoder->encodeInt32(m_contractId, 1);
}

int32_t ZVPClipboardMessageFileContractClose::decodeWithDecoder(MDataDecoder* decoder)
{
    return decoder->decodeInt32(&m_contractId, 1, 0);
}

int32_t ZVPClipboardMessageProposal::encodeWithEncoder(MDataEncoder* encoder)
{
    return writeType(encoder, m_type);
}

// Each class passes or writes the same code it is listed under here, so a message made for a type
// encodes itself with that type again. Callers must be ready for null, which codes from 12 upward
// give.
NSmartPtr<NObject> ZVPClipboardMessageForType(uint8_t type)
{
    switch (type) {
    case kZVPClipboardClientCaps:
        return nMake<ZVPClipboardMessageClientCaps>();
    case kZVPClipboardServerCaps:
        return nMake<ZVPClipboardMessageServerCaps>();
    case kZVPClipboardPromises:
        return nMake<ZVPClipboardMessagePromises>();
    case kZVPClipboardDataRequest:
        return nMake<ZVPClipboardMessageDataRequest>();
    case kZVPClipboardData:
        return nMake<ZVPClipboardMessageData>();
    case kZVPClipboardStatus:
        return nMake<ZVPClipboardMessageStatus>();
    case kZVPClipboardFileContractBlock:
        return nMake<ZVPClipboardMessageFileContractBlock>();
    case kZVPClipboardFileContractBlockRequest:
        return nMake<ZVPClipboardMessageFileContractBlockRequest>();
    case kZVPClipboardFileContractClose:
        return nMake<ZVPClipboardMessageFileContractClose>();
    case kZVPClipboardFileContractProposalNew:
        return nMake<ZVPClipboardMessageFileContractProposalNew>();
    case kZVPClipboardFileContractProposalAccept:
        return nMake<ZVPClipboardMessageFileContractProposalAccept>();
    case kZVPClipboardFileContractProposalCancel:
        return nMake<ZVPClipboardMessageFileContractProposalCancel>();
    default:
        return nullptr;
    }
}
