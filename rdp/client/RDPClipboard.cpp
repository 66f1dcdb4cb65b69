#include "rdp/client/RDPClipboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NMemory.h"

namespace {

constexpr const char* kTag = "RDPClipboard";

struct FormatEntry {
    uint32_t id;
    uint32_t bit;
    const char* name;
};
constexpr FormatEntry kFormats[] = { { CB_FORMAT_RAW, 0x001, "CB_FORMAT_RAW" },
    { CB_FORMAT_TEXT, 0x004, "CB_FORMAT_TEXT" }, { CB_FORMAT_DIB, 0x080, "CB_FORMAT_DIB" },
    { CB_FORMAT_UNICODETEXT, 0x002, "CB_FORMAT_UNICODETEXT" }, { CB_FORMAT_DIBV5, 0x200, "CB_FORMAT_DIBV5" },
    { CB_FORMAT_RTF, 0x100, "CB_FORMAT_RTF" }, { CB_FORMAT_HTML, 0x040, "CB_FORMAT_HTML" },
    { CB_FORMAT_PNG, 0x008, "CB_FORMAT_PNG" }, { CB_FORMAT_JPEG, 0x010, "CB_FORMAT_JPEG" },
    { CB_FORMAT_GIF, 0x020, "CB_FORMAT_GIF" } };
constexpr uint32_t kPreference[] = { CB_FORMAT_HTML, CB_FORMAT_RTF, CB_FORMAT_UNICODETEXT, CB_FORMAT_TEXT,
    CB_FORMAT_PNG, CB_FORMAT_JPEG, CB_FORMAT_GIF, CB_FORMAT_DIBV5, CB_FORMAT_DIB, CB_FORMAT_RAW };

const FormatEntry* entryFor(uint32_t id)
{
    for (const FormatEntry& entry : kFormats)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

bool isText(const NString* type)
{
    return type != nullptr
        && (type->isEqual(kZVClipboardTypeUTF8Text) || type->isEqual(kZVClipboardTypeUTF16ExternalText)
            || type->isEqual(kZVClipboardTypeUTF16Text));
}

bool lists(const ZVClipboard* clipboard, NString* type)
{
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; types && i < types->count(); ++i)
        if (NSmartPtr<NObject> listed = types->objectAtIndex(i); listed && listed->isEqual(type))
            return true;
    return false;
}

bool listsText(const ZVClipboard* clipboard)
{
    return lists(clipboard, kZVClipboardTypeUTF8Text) || lists(clipboard, kZVClipboardTypeUTF16ExternalText)
        || lists(clipboard, kZVClipboardTypeUTF16Text);
}

// Lists a format's type without data; false for an id without one.
bool promise(ZVClipboard* clipboard, uint32_t id)
{
    switch (id) {
    case CB_FORMAT_TEXT:
    case CB_FORMAT_UNICODETEXT:
        clipboard->setString(nullptr);
        return true;
    case CB_FORMAT_DIB:
        clipboard->setDIB(nullptr);
        return true;
    case CB_FORMAT_DIBV5:
        clipboard->setDIBV5(nullptr);
        return true;
    case CB_FORMAT_HTML:
        clipboard->setHTML(nullptr);
        return true;
    case CB_FORMAT_RTF:
        clipboard->setRTF(nullptr);
        return true;
    case CB_FORMAT_PNG:
        clipboard->setPNG(nullptr);
        return true;
    case CB_FORMAT_JPEG:
        clipboard->setJPEG(nullptr);
        return true;
    case CB_FORMAT_GIF:
        clipboard->setGIF(nullptr);
        return true;
    default:
        return false;
    }
}

// The three text types straight from the server's UTF-16LE units: up to the first zero unit, CR-LF made LF, a lone
// surrogate made U+FFFD. Three plain passes (runs copied whole, a byte swap, the UTF-8 encoding) instead of the
// clipboard's own setString, which would convert the text three times more.
void storeWireText(ZVClipboard* clipboard, const uint8_t* data, size_t count)
{
    size_t end = 0;
    while (end < count && (data[2 * end] | data[2 * end + 1]) != 0)
        ++end;
    auto* little = static_cast<uint8_t*>(NMalloc(end * 2 + 1));
    auto* big = static_cast<uint8_t*>(NMalloc(end * 2 + 1));
    auto* utf8 = static_cast<uint8_t*>(NMalloc(end * 3 + 1));
    if (utf8 == nullptr || little == nullptr || big == nullptr) {
        NFreeIfNotNull(utf8);
        NFreeIfNotNull(little);
        NFreeIfNotNull(big);
        return;
    }
    // Little-endian: the runs between the CRs of CR-LF pairs, and lone surrogates replaced.
    size_t units = 0, run = 0;
    auto flush = [&](size_t to) {
        if (to > run) {
            std::memcpy(little + 2 * units, data + 2 * run, 2 * (to - run));
            units += to - run;
        }
    };
    for (size_t i = 0; i < end; ++i) {
        const uint8_t high = data[2 * i + 1];
        if (high == 0) {
            if (data[2 * i] == '\r' && i + 1 < end && data[2 * i + 2] == '\n' && data[2 * i + 3] == 0) {
                flush(i);
                run = i + 1;
            }
            continue;
        }
        if ((high & 0xF8) != 0xD8)
            continue;
        const bool paired = high < 0xDC && i + 1 < end && (data[2 * i + 3] & 0xFC) == 0xDC;
        if (paired) {
            ++i;
            continue;
        }
        flush(i);
        little[2 * units] = 0xFD;
        little[2 * units + 1] = 0xFF;
        ++units;
        run = i + 1;
    }
    flush(end);
    for (size_t i = 0; i < units; ++i) {
        big[2 * i] = little[2 * i + 1];
        big[2 * i + 1] = little[2 * i];
    }
    size_t u8 = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = uint32_t(little[2 * i]) | uint32_t(little[2 * i + 1]) << 8;
        if (cp < 0x80) {
            utf8[u8++] = uint8_t(cp);
        } else if (cp < 0x800) {
            utf8[u8++] = uint8_t(0xC0 | cp >> 6);
            utf8[u8++] = uint8_t(0x80 | (cp & 0x3F));
        } else if (cp >= 0xD800 && cp < 0xDC00) {
            // Paired by the pass above.
            cp = 0x10000 + ((cp - 0xD800) << 10) + ((uint32_t(little[2 * i + 2]) | uint32_t(little[2 * i + 3]) << 8) - 0xDC00);
            ++i;
            utf8[u8++] = uint8_t(0xF0 | cp >> 18);
            utf8[u8++] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
            utf8[u8++] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            utf8[u8++] = uint8_t(0x80 | (cp & 0x3F));
        } else {
            utf8[u8++] = uint8_t(0xE0 | cp >> 12);
            utf8[u8++] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            utf8[u8++] = uint8_t(0x80 | (cp & 0x3F));
        }
    }
    clipboard->setData(kZVClipboardTypeUTF8Text, NConstData::dataWithBytesNoCopy(utf8, u8, true).get());
    clipboard->setData(kZVClipboardTypeUTF16ExternalText, NConstData::dataWithBytesNoCopy(big, units * 2, true).get());
    clipboard->setData(kZVClipboardTypeUTF16Text, NConstData::dataWithBytesNoCopy(little, units * 2, true).get());
}

// Bytes as UTF-8 with CR-LF made LF, or null when they are not UTF-8.
NSmartPtr<NString> textWithoutCR(const uint8_t* data, size_t length)
{
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\r' && i + 1 < length && data[i + 1] == '\n')
            continue;
        text += char(data[i]);
    }
    return NString::stringWithBytes(text.data(), text.size(), kNStringEncodingUTF8);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// The decimal number after a marker of a Windows HTML header, or -1.
int64_t headerOffset(const std::string_view& bytes, std::string_view marker)
{
    const size_t at = bytes.find(marker);
    if (at == std::string_view::npos)
        return -1;
    int64_t value = -1;
    for (size_t i = at + marker.size(); i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = (value < 0 ? 0 : value) * 10 + (bytes[i] - '0');
        if (value > int64_t(UINT32_MAX))
            return -1;
    }
    return value;
}

// "HTML Format" is defined with its header of offsets: a document without one gets it, the whole body as the
// fragment. Data that has a header already goes as it is.
NSmartPtr<NData> windowsHtml(const NData* html)
{
    if (html == nullptr)
        return nullptr;
    std::string_view bytes(reinterpret_cast<const char*>(html->bytes()), size_t(html->length()));
    if (bytes.find("StartHTML:") != std::string_view::npos)
        return NData::dataWithBytes(bytes.data(), bytes.size());
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    std::string document;
    size_t fragmentStart = 0, fragmentEnd = 0;
    const bool whole = bytes.find("<html") != std::string_view::npos || bytes.find("<HTML") != std::string_view::npos;
    if (whole) {
        document.assign(bytes);
        fragmentEnd = document.size();
    } else {
        document = "<html><body><!--StartFragment-->";
        fragmentStart = document.size();
        document.append(bytes);
        fragmentEnd = document.size();
        document += "<!--EndFragment--></body></html>";
    }
    static constexpr const char* kHeader
        = "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n";
    const size_t headerSize = size_t(std::snprintf(nullptr, 0, kHeader, size_t(0), size_t(0), size_t(0), size_t(0)));
    // Four offsets of at most 20 digits each fit, whatever the sizes.
    char header[160];
    const int written = std::snprintf(header, sizeof header, kHeader, headerSize, headerSize + document.size(),
        headerSize + fragmentStart, headerSize + fragmentEnd);
    std::string out(header, written > 0 ? std::min(size_t(written), sizeof header - 1) : 0);
    out += document;
    return NData::dataWithBytes(out.data(), out.size());
}

} // namespace

std::vector<uint8_t> rdp_clipboard_text_to_utf16(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2 + 4);
    auto unit = [&](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        uint32_t cp = 0xFFFD;
        if (n == 1) {
            cp = c < 0x80 ? c : 0xFFFD;
        } else if (i + n <= text.size()) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        i += n;
        if (cp == '\n')
            unit('\r');
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    out.insert(out.end(), 4, 0);
    return out;
}

RDPClipboard::RDPClipboard() = default;
RDPClipboard::~RDPClipboard() = default;

NSmartPtr<NObject> RDPClipboard::copy() const
{
    return nMake<RDPClipboard>();
}

NString* RDPClipboard::typeForFormat(uint32_t format)
{
    switch (format) {
    case CB_FORMAT_TEXT:
    case CB_FORMAT_UNICODETEXT:
        return kZVClipboardTypeUTF8Text;
    case CB_FORMAT_DIB:
        return kZVClipboardTypeDIB;
    case CB_FORMAT_DIBV5:
        return kZVClipboardTypeDIBV5;
    case CB_FORMAT_RTF:
        return kZVClipboardTypeRTF;
    case CB_FORMAT_HTML:
        return kZVClipboardTypeHTML;
    case CB_FORMAT_PNG:
        return kZVClipboardTypePNG;
    case CB_FORMAT_JPEG:
        return kZVClipboardTypeJPEG;
    case CB_FORMAT_GIF:
        return kZVClipboardTypeGIF;
    default:
        return nullptr;
    }
}

int32_t RDPClipboard::takeFormatList(const RDP_CB_FORMAT_LIST_EVENT* list)
{
    const uint32_t count = list != nullptr && list->formats != nullptr ? list->numFormats : 0;
    NLog(kTag, this, kNLogDebug, "cbFormatListEvent with num %d", int(count));
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = list->formats[i];
        NLog(kTag, this, kNLogDebug, "CB %x %d", id, int(list->rawFormatDataSize));
        const FormatEntry* entry = entryFor(id);
        if (entry == nullptr) {
            NLog(kTag, this, kNLogDebug, "CB_FORMAT unknown %d", int(id));
            continue;
        }
        NLog(kTag, this, kNLogDebug, "%s", entry->name);
        mask |= entry->bit;
        promise(this, id);
    }
    m_serverFormatMask = mask;
    for (uint32_t id : kPreference)
        if (mask & entryFor(id)->bit) {
            m_format = id;
            m_formatChosen = true;
            break;
        }
    return 0;
}

int32_t RDPClipboard::setRequestedFormat(int32_t format)
{
    NLog(kTag, this, kNLogDebug, "format %d", int(format));
    if (format < 0 || !promise(this, uint32_t(format)))
        return -1;
    m_format = uint32_t(format);
    m_formatChosen = true;
    return 0;
}

void RDPClipboard::setFormat(uint32_t format)
{
    m_format = format;
    m_formatChosen = true;
}

uint32_t RDPClipboard::format()
{
    if (m_formatChosen)
        return m_format;
    NSmartPtr<NArray> types = this->types();
    if (!types || types->count() == 0)
        return m_format;
    NSmartPtr<NString> first = types->objectAtIndex(0).as<NString>();
    uint32_t derived = 0;
    if (isText(first.get()))
        derived = CB_FORMAT_UNICODETEXT;
    else if (isHTMLType(first.get()))
        derived = CB_FORMAT_HTML;
    else if (isPNGType(first.get()))
        derived = CB_FORMAT_PNG;
    else if (isJPEGType(first.get()))
        derived = CB_FORMAT_JPEG;
    else if (isDIBV5Type(first.get()))
        derived = CB_FORMAT_DIBV5;
    else if (isDIBType(first.get()))
        derived = CB_FORMAT_DIB;
    else
        return m_format;
    m_format = derived;
    m_formatChosen = true;
    return m_format;
}

const uint32_t* RDPClipboard::buildFormatList(uint32_t* count)
{
    m_offeredFormats.clear();
    if (lists(this, kZVClipboardTypePNG))
        m_offeredFormats.push_back(CB_FORMAT_PNG);
    if (lists(this, kZVClipboardTypeJPEG))
        m_offeredFormats.push_back(CB_FORMAT_JPEG);
    if (lists(this, kZVClipboardTypeDIB))
        m_offeredFormats.push_back(CB_FORMAT_DIB);
    if (lists(this, kZVClipboardTypeDIBV5))
        m_offeredFormats.push_back(CB_FORMAT_DIBV5);
    if (listsText(this))
        m_offeredFormats.push_back(CB_FORMAT_UNICODETEXT);
    if (lists(this, kZVClipboardTypeHTML))
        m_offeredFormats.push_back(CB_FORMAT_HTML);
    if (lists(this, kZVClipboardTypeRTF))
        m_offeredFormats.push_back(CB_FORMAT_RTF);
    if (count != nullptr)
        *count = uint32_t(m_offeredFormats.size());
    return m_offeredFormats.data();
}

int32_t RDPClipboard::takeData(const uint8_t* data, uint32_t length)
{
    if (!m_formatChosen)
        return 0;
    if (data == nullptr)
        length = 0;
    switch (m_format) {
    case CB_FORMAT_UNICODETEXT: {
        NLog(kTag, this, kNLogDebug, "processing UNICODE TEXT.");
        storeWireText(this, data, length / 2);
        return 0;
    }
    case CB_FORMAT_TEXT: {
        // The server's text ends at its terminating zero byte.
        size_t end = 0;
        while (end < length && data[end] != 0)
            ++end;
        bool ascii = true;
        for (size_t i = 0; i < end; ++i)
            ascii = ascii && data[i] < 0x80;
        NLog(kTag, this, kNLogDebug, "processing TEXT.");
        if (ascii)
            if (NSmartPtr<NString> text
                = NString::stringWithBytes(end != 0 ? data : reinterpret_cast<const uint8_t*>(""), end,
                    kNStringEncodingUTF8))
                setString(text.get());
        return 0;
    }
    case CB_FORMAT_DIB: {
        NLog(kTag, this, kNLogDebug, "processing DIB.");
        if (length < 40)
            return 0;
        const uint16_t bitCount = uint16_t(data[14] | data[15] << 8);
        const uint32_t colorsUsed = le32(data + 32);
        uint64_t offset = 54;
        if (bitCount <= 8)
            offset += 4 * uint64_t(colorsUsed != 0 ? colorsUsed : (1u << bitCount));
        auto bmp = NMutableData::dataWithCapacity(uint64_t(length) + 14);
        bmp->setLength(uint64_t(length) + 14);
        uint8_t* out = bmp->mutableBytes();
        out[0] = 'B';
        out[1] = 'M';
        putLE32(out + 2, uint32_t(uint64_t(length) + 14));
        putLE32(out + 6, 0);
        putLE32(out + 10, uint32_t(offset));
        std::memcpy(out + 14, data, length);
        setBMP(bmp.get());
        return 0;
    }
    case CB_FORMAT_RTF:
        NLog(kTag, this, kNLogDebug, "processing RTF.");
        if (length >= 1)
            if (NSmartPtr<NString> rtf = textWithoutCR(data, length))
                setRTF(rtf.get());
        return 0;
    case CB_FORMAT_HTML: {
        NLog(kTag, this, kNLogDebug, "processing HTML.");
        if (length < 1)
            return 0;
        // The offsets come from the server: the document they name must lie inside the bytes.
        const std::string_view bytes(reinterpret_cast<const char*>(data), length);
        const int64_t start = headerOffset(bytes, "StartHTML:"), end = headerOffset(bytes, "EndHTML:");
        if (start < 0 || end < start || end > int64_t(length)) {
            NLog(kTag, this, kNLogDebug, "HTML offsets %lld..%lld outside %u bytes", (long long)start,
                (long long)end, length);
            return 0;
        }
        setHTMLFromCFHTML(NData::dataWithBytes(data, length).get());
        return 0;
    }
    case CB_FORMAT_PNG:
    case CB_FORMAT_JPEG:
    case CB_FORMAT_GIF:
    case CB_FORMAT_DIBV5: {
        NLog(kTag, this, kNLogDebug, m_format == CB_FORMAT_DIBV5 ? "processing DIBV5." : "processing image.");
        // The picture is kept under the type that was promised for it.
        if (length != 0)
            setData(typeForFormat(m_format), NData::dataWithBytes(data, length).get());
        return 0;
    }
    case CB_FORMAT_RAW:
        return 0;
    default:
        NLog(kTag, this, kNLogDebug, "unknown format %d", int(m_format));
        return -1;
    }
}

NSmartPtr<NData> RDPClipboard::dataForFormat(int32_t format) const
{
    return dataForFormat(this, format);
}

NSmartPtr<NData> RDPClipboard::dataForFormat(const ZVClipboard* clipboard, int32_t format)
{
    if (clipboard == nullptr)
        return nullptr;
    switch (uint32_t(format)) {
    case CB_FORMAT_TEXT:
    case CB_FORMAT_UNICODETEXT: {
        NSmartPtr<NString> text = clipboard->string();
        if (!text)
            return nullptr;
        const char* utf8 = text->UTF8String();
        if (utf8 == nullptr)
            return nullptr;
        const std::vector<uint8_t> units = rdp_clipboard_text_to_utf16(utf8);
        return NData::dataWithBytes(units.data(), units.size());
    }
    case CB_FORMAT_DIB: {
        NSmartPtr<NData> bmp = clipboard->bmp();
        if (!bmp || bmp->length() < 15)
            return nullptr;
        return NData::dataWithBytes(bmp->bytes() + 14, bmp->length() - 14);
    }
    case CB_FORMAT_RTF: {
        NSmartPtr<NString> rtf = clipboard->rtf();
        const char* utf8 = rtf ? rtf->UTF8String() : nullptr;
        return utf8 != nullptr ? NData::dataWithBytes(utf8, std::strlen(utf8)) : nullptr;
    }
    case CB_FORMAT_HTML:
        return windowsHtml(clipboard->html().get());
    case CB_FORMAT_PNG:
        return clipboard->png();
    case CB_FORMAT_JPEG:
        return clipboard->jpeg();
    case CB_FORMAT_RAW:
    case CB_FORMAT_GIF:
        return nullptr;
    default:
        NLog(kTag, clipboard, kNLogDebug, "unknown format %d", int(format));
        return nullptr;
    }
}
