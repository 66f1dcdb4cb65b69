// The byte forms behind the typed operations: text encodings, RTF, the Windows HTML block, DIBs from images,
// private types, Apple ScrapData, file URLs, whole-file lists and the text of the UUID chain.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NURL.h"
#include "clipboard/ZVClipboard.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"

namespace {

constexpr const char* kTag = "ZVClipboard";

NString* const kDragImageType = NSTR("com.apple.remotedesktop.dragimage-png");
NString* const kDynamicPrefix = NSTR("dyn.");

// ---- Windows HTML block

std::string_view bytesOf(const NData* data)
{
    if (data == nullptr || data->length() == 0 || data->bytes() == nullptr)
        return {};
    return { reinterpret_cast<const char*>(data->bytes()), size_t(data->length()) };
}

// The decimal number between two markers, as the foundation reads integers; false when the bytes are not UTF-8.
bool headerNumber(std::string_view block, size_t from, size_t to, int32_t& value)
{
    auto text = NString::stringWithBytes(block.data() + from, to - from, kNStringEncodingUTF8);
    if (!text)
        return false;
    value = text->intValue();
    return true;
}

// ---- ScrapData default tags

struct DefaultTags {
    NString* type;
    std::initializer_list<std::pair<const char*, const char*>> tags;
};

NSmartPtr<NArray> defaultTagsForType(const NString* type)
{
    static const DefaultTags table[] = {
        { kZVClipboardTypeUTF8Text,
            { { "com.apple.ostype", "utf8" }, { "com.apple.nspboard-type", "NSStringPboardType" } } },
        { kZVClipboardTypeUTF16Text, { { "com.apple.ostype", "utxt" } } },
        { kZVClipboardTypeJPEG,
            { { "com.apple.ostype", "JPEG" }, { "public.filename-extension", "jpeg" },
                { "public.mime-type", "image/jpeg" } } },
        { kZVClipboardTypePNG,
            { { "com.apple.ostype", "PNGf" }, { "com.apple.nspboard-type", "Apple PNG pasteboard type" },
                { "public.filename-extension", "png" }, { "public.mime-type", "image/png" } } },
        { kZVClipboardTypeGIF,
            { { "com.apple.ostype", "GIFf" }, { "public.filename-extension", "gif" },
                { "public.mime-type", "image/gif" } } },
        { kZVClipboardTypeTIFF,
            { { "com.apple.ostype", "TIFF" }, { "com.apple.nspboard-type", "NeXT TIFF v4.0 pasteboard type" },
                { "public.filename-extension", "tif" }, { "public.mime-type", "image/tiff" } } },
        { kZVClipboardTypeBMP,
            { { "com.apple.ostype", "BMP " }, { "public.filename-extension", "bmp" },
                { "public.mime-type", "image/bmp" } } },
        { kZVClipboardTypeRTF,
            { { "com.apple.ostype", "RTF " },
                { "com.apple.nspboard-type", "NeXT Rich Text Format v1.0 pasteboard type" },
                { "public.filename-extension", "rtf" }, { "public.mime-type", "text/rtf" } } },
        { kZVClipboardTypeFileURL, { { "com.apple.ostype", "furl" } } },
    };
    for (const auto& entry : table) {
        if (!NObjectEquals(entry.type, type))
            continue;
        auto tags = NMutableArray::array();
        for (const auto& [tagClass, tag] : entry.tags) {
            auto pair = NMutableDictionary::dictionary();
            pair->setObject(NString::stringWithUTF8String(tagClass), kZVClipboardTagClass);
            pair->setObject(NString::stringWithUTF8String(tag), kZVClipboardTag);
            tags->addObject(pair);
        }
        return tags;
    }
    return nullptr;
}

// ---- DIB

constexpr uint64_t kDIBHeaderSize = 40;

// A 32-bit BGRA bitmap whose rows are the bottom-up pixel rows of a DIB after its header: a decoder writing row y
// fills DIB row height - 1 - y, so the DIB needs no copy of the picture. Only for decoders that reach rows through
// rowAddress.
class DIBRows final : public NBitmap {
    N_CLASS_NAME(DIBRows)
public:
    N_QUERY_INTERFACE(NBitmap)

    DIBRows() { m_format = kNBitmapFormatBGRA32; }

    int32_t setSize(int64_t width, int64_t height) override
    {
        m_dib = nullptr;
        m_width = m_height = 0;
        if (width <= 0 || height <= 0 || width > kNImageMaxDimension || height > kNImageMaxDimension)
            return kNResultInvalidArguments;
        uint64_t length = kDIBHeaderSize + uint64_t(width) * 4 * uint64_t(height);
        // Every byte is written: the header by the caller, the rows by the decoder (which clears rows it fails on).
        auto dib = NMutableData::dataWithCapacity(length);
        if (!dib || !dib->setLength(length) || dib->mutableBytes() == nullptr)
            return kNResultFail;
        m_dib = dib;
        m_width = width;
        m_height = height;
        return kNResultOK;
    }
    int64_t bytesPerPixel() const override { return 4; }
    int64_t bytesPerRow() const override { return m_width * 4; }
    uint8_t* rowAddress(int64_t y) const override
    {
        return pixels() + uint64_t(m_height - 1 - y) * uint64_t(m_width) * 4;
    }
    uint8_t* data() const override { return m_dib ? pixels() : nullptr; }
    NIntSize size() const override { return { m_width, m_height }; }
    int64_t byteSize() const override { return m_dib ? m_width * 4 * m_height : -1; }

    NSmartPtr<NMutableData> dib() const { return m_dib; }

private:
    uint8_t* pixels() const { return m_dib->mutableBytes() + kDIBHeaderSize; }

    NSmartPtr<NMutableData> m_dib;
    int64_t m_width = 0;
    int64_t m_height = 0;
};

bool isPNG(const NData* data)
{
    return data != nullptr && data->length() >= 4 && std::memcmp(data->bytes(), "\x89PNG", 4) == 0;
}

void writeDIBHeader(uint8_t* p, NIntSize size)
{
    std::memset(p, 0, kDIBHeaderSize);
    auto put32 = [](uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(value >> (8 * i));
    };
    put32(p, uint32_t(kDIBHeaderSize));
    put32(p + 4, uint32_t(size.width));
    put32(p + 8, uint32_t(size.height));
    p[12] = 1;
    p[14] = 32;
}

} // namespace

// ---- Text

int32_t ZVClipboard::setString(const NString* string)
{
    static const struct {
        NString* type;
        NStringEncoding encoding;
    } forms[] = { { kZVClipboardTypeUTF8Text, kNStringEncodingUTF8 },
        { kZVClipboardTypeUTF16ExternalText, kNStringEncodingUTF16BE },
        { kZVClipboardTypeUTF16Text, kNStringEncodingUTF16LE } };
    for (const auto& form : forms) {
        NSmartPtr<NData> data;
        if (string != nullptr) {
            data = string->dataUsingEncoding(form.encoding);
            // Text the encoding cannot carry (a lone surrogate) is announced without data.
        }
        setData(form.type, data);
    }
    return 0;
}

NSmartPtr<NString> ZVClipboard::string() const
{
    if (auto data = itemDataForType(kZVClipboardTypeUTF8Text))
        return NString::stringWithData(data, kNStringEncodingUTF8);
    if (auto data = itemDataForType(kZVClipboardTypeUTF16ExternalText)) {
        const uint8_t* bytes = data->bytes();
        bool littleEndian = data->length() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
        return NString::stringWithData(data, littleEndian ? kNStringEncodingUTF16LE : kNStringEncodingUTF16BE);
    }
    if (auto data = itemDataForType(kZVClipboardTypeUTF16Text))
        return NString::stringWithData(data, kNStringEncodingUTF16LE);
    return nullptr;
}

int32_t ZVClipboard::setRTF(const NString* string)
{
    if (string == nullptr) {
        setData(kZVClipboardTypeRTF, nullptr);
        return 0;
    }
    auto data = string->dataUsingEncoding(kNStringEncodingUTF8);
    if (data)
        setData(kZVClipboardTypeRTF, data);
    return 0;
}

NSmartPtr<NString> ZVClipboard::rtf() const
{
    auto data = dataForType(kZVClipboardTypeRTF);
    return data ? NString::stringWithData(data, kNStringEncodingUTF8) : nullptr;
}

// ---- Windows HTML block

int32_t ZVClipboard::setHTMLFromCFHTML(const NData* block)
{
    std::string_view bytes = bytesOf(block);
    static constexpr std::string_view kStart = "StartHTML:", kEnd = "EndHTML:", kFragment = "StartFragment:";
    size_t start = bytes.find(kStart);
    if (start == std::string_view::npos)
        return -1;
    size_t end = bytes.find(kEnd, start + 1);
    if (end == std::string_view::npos)
        return -1;
    size_t fragment = bytes.find(kFragment, end + 1);
    if (fragment == std::string_view::npos)
        return -1;
    // The markers may overlap: "EndHTML:" is searched from the byte after the start of "StartHTML:".
    size_t startNumber = start + kStart.size(), endNumber = end + kEnd.size();
    if (end < startNumber || fragment < endNumber)
        return -1;
    int32_t startOffset = 0, endOffset = 0;
    if (!headerNumber(bytes, startNumber, end, startOffset) || !headerNumber(bytes, endNumber, fragment, endOffset))
        return -1;
    // The offsets come from the sender: both must lie inside the block, the end not before the start.
    if (startOffset < 0 || endOffset < startOffset || uint64_t(endOffset) > bytes.size())
        return -1;
    std::string_view document = bytes.substr(size_t(startOffset), size_t(endOffset - startOffset));
    if (!document.empty() && !NString::stringWithBytes(document.data(), document.size(), kNStringEncodingUTF8))
        return -1;
    auto html = NMutableData::dataWithCapacity(document.size() + 3);
    html->appendBytes("\xEF\xBB\xBF", 3);
    for (size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\r' && i + 1 < document.size() && document[i + 1] == '\n')
            continue;
        html->appendByte(uint8_t(document[i]));
    }
    return setHTML(html);
}

// ---- DIB

NSmartPtr<NData> ZVClipboard::dib()
{
    if (auto existing = itemDataForType(kZVClipboardTypeDIB))
        return existing;
    NSmartPtr<NData> image = png();
    if (!image)
        image = tiff();
    if (!image)
        image = jpeg();
    if (!image)
        return nullptr;
    if (isPNG(image)) {
        // The PNG decoder fills rows through rowAddress: straight into the DIB.
        auto rows = nMake<DIBRows>();
        if (NImageDecoder::decodeImage(image, rows) != 0 || !rows->dib())
            return nullptr;
        NSmartPtr<NMutableData> out = rows->dib();
        writeDIBHeader(out->mutableBytes(), rows->size());
        setDIB(out);
        return out;
    }
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    if (!bitmap || NImageDecoder::decodeImage(image, bitmap) != 0 || bitmap->data() == nullptr)
        return nullptr;
    NIntSize size = bitmap->size();
    if (size.width <= 0 || size.height <= 0 || size.width > kNImageMaxDimension || size.height > kNImageMaxDimension)
        return nullptr;
    uint64_t rowBytes = uint64_t(size.width) * 4;
    // Every byte is written below: the buffer is not cleared first.
    uint64_t length = kDIBHeaderSize + rowBytes * uint64_t(size.height);
    auto out = NMutableData::dataWithCapacity(length);
    if (!out || !out->setLength(length) || out->mutableBytes() == nullptr)
        return nullptr;
    writeDIBHeader(out->mutableBytes(), size);
    uint8_t* rows = out->mutableBytes() + kDIBHeaderSize;
    for (int64_t y = 0; y < size.height; ++y)
        std::memcpy(rows + uint64_t(y) * rowBytes, bitmap->rowAddress(size.height - 1 - y), rowBytes);
    setDIB(out);
    return out;
}

// ---- Private types

NSmartPtr<NString> ZVClipboard::newPrivateType() const
{
    for (;;) {
        char name[64];
        unsigned a = unsigned(NRandomNumber()), b = unsigned(NRandomNumber()), c = unsigned(NRandomNumber());
        std::snprintf(name, sizeof(name), "dyn.zv-%4.4x%4.4x%4.4x", a, b, c);
        auto type = NString::stringWithUTF8String(name);
        if (!listsType(type))
            return type;
    }
}

// ---- ScrapData

bool ZVClipboard::readUInt32(const NData* data, uint64_t& cursor, uint32_t& value)
{
    if (data == nullptr || cursor > data->length() || data->length() - cursor < 4)
        return false;
    const uint8_t* p = data->bytes() + cursor;
    value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    cursor += 4;
    return true;
}

bool ZVClipboard::readData(const NData* data, uint64_t& cursor, NSmartPtr<NData>& bytes)
{
    uint64_t at = cursor;
    uint32_t length = 0;
    if (!readUInt32(data, at, length) || data->length() - at < length)
        return false;
    bytes = length > 0 ? NData::dataWithBytes(data->bytes() + at, length) : nullptr;
    cursor = at + length;
    return true;
}

bool ZVClipboard::readString(const NData* data, uint64_t& cursor, NSmartPtr<NString>& string)
{
    uint64_t at = cursor;
    NSmartPtr<NData> bytes;
    if (!readData(data, at, bytes))
        return false;
    string = bytes ? NString::stringWithData(bytes, kNStringEncodingUTF8) : nullptr;
    cursor = at;
    return true;
}

void ZVClipboard::appendUInt32(NMutableData* out, uint32_t value)
{
    uint8_t bytes[4] = { uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value) };
    out->appendBytes(bytes, 4);
}

void ZVClipboard::appendData(NMutableData* out, const NData* data)
{
    uint64_t length = data ? data->length() : 0;
    appendUInt32(out, uint32_t(length));
    if (length > 0)
        out->appendBytes(data->bytes(), length);
}

void ZVClipboard::appendString(NMutableData* out, const NString* string)
{
    appendData(out, string ? string->dataUsingEncoding(kNStringEncodingUTF8) : nullptr);
}

void ZVClipboard::appendStringPair(NMutableData* out, const NString* first, const NString* second)
{
    appendString(out, first);
    appendString(out, second);
}

int32_t ZVClipboard::setAppleScrapData(const NData* data)
{
    clear();
    if (data == nullptr || data->length() < 1 || data->bytes() == nullptr)
        return 0;
    uint64_t cursor = 0;
    // A count or length that reaches past the end ends the reading with what was filled so far.
    while (cursor < data->length()) {
        uint32_t flavorCount = 0;
        if (!readUInt32(data, cursor, flavorCount))
            return 0;
        NLog(kTag, this, kNLogDebug, "filling with Apple ScrapData, flavorCount %d.", int32_t(flavorCount));
        for (uint32_t i = 0; i < flavorCount; ++i) {
            NSmartPtr<NString> type;
            if (!readString(data, cursor, type))
                return 0;
            if (type) {
                NLog(kTag, this, kNLogDebug, "flavor[%d] UTI: %N.", int32_t(i), type.get());
            } else {
                type = newPrivateType();
                NLog(kTag, this, kNLogDebug, "flavor[%d] dynamic UTI: %N.", int32_t(i), type.get());
            }
            bool fileURL = isFileURLType(type);
            bool dragImage = NObjectEquals(type, kDragImageType);
            uint32_t reserved = 0, tagCount = 0;
            if (!readUInt32(data, cursor, reserved) || !readUInt32(data, cursor, tagCount))
                return 0;
            NSmartPtr<NMutableArray> tags = tagCount > 0 ? NMutableArray::array() : nullptr;
            for (uint32_t t = 0; t < tagCount; ++t) {
                NSmartPtr<NString> tagClass, tag;
                if (!readString(data, cursor, tagClass) || !readString(data, cursor, tag))
                    return 0;
                NLog(kTag, this, kNLogDebug, "flavor[%d] tag: %N :: %N.", int32_t(i), tagClass.get(), tag.get());
                auto pair = NMutableDictionary::dictionary();
                if (tagClass)
                    pair->setObject(tagClass, kZVClipboardTagClass);
                if (tag)
                    pair->setObject(tag, kZVClipboardTag);
                tags->addObject(pair);
            }
            NSmartPtr<NData> bytes;
            if (!readData(data, cursor, bytes))
                return 0;
            if (fileURL) {
                if (!bytes)
                    continue;
                auto text = NString::stringWithData(bytes, kNStringEncodingUTF8);
                auto url = text ? NURL::URLWithString(text) : nullptr;
                auto path = url ? url->path() : nullptr;
                if (path) {
                    NLog(kTag, this, kNLogDebug, "flavor[%d] adding file path: %N", int32_t(i), path.get());
                    m_filePaths->addObject(path);
                }
                continue;
            }
            if (dragImage) {
                if (!bytes)
                    continue;
                auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
                if (!bitmap || NImageDecoder::decodeImage(bytes, bitmap) != 0) {
                    NLog(kTag, this, kNLogDebug, "dragImage decoding failed.");
                    m_dragImage = nullptr;
                    m_dragImageData = nullptr;
                } else {
                    NIntSize size = bitmap->size();
                    NLog(kTag, this, kNLogDebug, "found dragImage %dx%d.", int32_t(size.width), int32_t(size.height));
                    m_dragImage = bitmap;
                    m_dragImageData = bytes;
                }
                continue;
            }
            auto item = setData(type, bytes);
            if (tags)
                item->setObject(tags, kZVClipboardItemTags);
        }
    }
    return 0;
}

NSmartPtr<NMutableData> ZVClipboard::appleScrapData() const
{
    auto out = NMutableData::data();
    appendUInt32(out, uint32_t(m_types->count()));
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        auto type = m_types->objectAtIndex(i).as<NString>();
        NLog(kTag, this, kNLogInfo, "[%d] type %N.", int32_t(i), type.get());
        appendString(out, type && !type->hasPrefix(kDynamicPrefix) ? type.get() : nullptr);
        appendUInt32(out, 0);
        auto item = m_items->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NArray> tags = item ? item->arrayForKey(kZVClipboardItemTags) : nullptr;
        if (!tags)
            tags = defaultTagsForType(type);
        appendUInt32(out, tags ? uint32_t(tags->count()) : 0);
        for (uint64_t t = 0; tags && t < tags->count(); ++t) {
            auto pair = tags->objectAtIndex(t).as<NDictionary>();
            appendStringPair(out, pair ? pair->stringForKey(kZVClipboardTagClass).get() : nullptr,
                pair ? pair->stringForKey(kZVClipboardTag).get() : nullptr);
        }
        appendData(out, item ? item->dataForKey(kZVClipboardItemData).get() : nullptr);
    }
    return out;
}

// ---- File URLs and whole files

void ZVClipboard::setFileURLs(const NArray* paths)
{
    m_filePaths->removeAllObjects();
    if (paths == nullptr || paths->count() == 0)
        return;
    m_filePaths->addObjectsFromArray(paths);
    for (uint64_t i = 0; i < paths->count(); ++i) {
        auto path = paths->objectAtIndex(i).as<NString>();
        auto data = path ? path->dataUsingEncoding(kNStringEncodingUTF8) : nullptr;
        setData(kZVClipboardTypeFileURL, data);
    }
}

NSmartPtr<NData> ZVClipboard::filesDataForPaths(const NArray* paths)
{
    if (paths == nullptr)
        return nullptr;
    auto files = NFileManager::defaultManager();
    auto list = NMutableArray::array();
    for (uint64_t i = 0; i < paths->count(); ++i) {
        auto path = paths->objectAtIndex(i).as<NString>();
        if (!path)
            continue;
        NLog(kTag, nullptr, kNLogDebug, "processing path [%N].", path.get());
        bool isDirectory = false;
        if (!files->fileExistsAtPath(path, true, &isDirectory) || isDirectory)
            continue;
        auto entry = NMutableDictionary::dictionary();
        entry->setObject(path->lastPathComponent(), NSTR("name"));
        if (auto contents = files->contentsAtPath(path))
            entry->setObject(contents, NSTR("contents"));
        list->addObject(entry);
    }
    if (list->count() == 0)
        return nullptr;
    return NPropertyListWriter::binaryData(list);
}

// ---- UUID chain

NSmartPtr<NString> ZVClipboard::stringFromUUIDs(const NArray* uuids)
{
    auto text = NMutableString::string();
    for (uint64_t i = 0; uuids && i < uuids->count(); ++i) {
        auto uuid = uuids->objectAtIndex(i).as<NGUID>();
        if (!uuid)
            continue;
        if (text->length() > 0)
            text->appendCharacter(u'\n');
        text->appendString(uuid->string());
    }
    return text;
}

NSmartPtr<NArray> ZVClipboard::uuidsFromString(const NString* text)
{
    auto uuids = NMutableArray::array();
    if (text == nullptr || text->length() == 0)
        return uuids;
    auto parts = text->componentsSeparatedByString(NSTR("\n"));
    for (uint64_t i = 0; parts && i < parts->count(); ++i) {
        auto part = parts->objectAtIndex(i).as<NString>();
        if (auto uuid = NGUID::guidWithString(part))
            uuids->addObject(uuid);
    }
    return uuids;
}
