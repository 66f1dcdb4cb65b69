#include "clipboard/ZVClipboard.h"

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "ngl/imaging/NBitmap.h"

NString* const kZVClipboardItemData = NSTR("data");
NString* const kZVClipboardItemTags = NSTR("tags");
NString* const kZVClipboardTagClass = NSTR("tagClass");
NString* const kZVClipboardTag = NSTR("tag");

NString* const kZVClipboardTypeUTF8Text = NSTR("public.utf8-plain-text");
NString* const kZVClipboardTypeUTF16ExternalText = NSTR("public.utf16-external-plain-text");
NString* const kZVClipboardTypeUTF16Text = NSTR("public.utf16-plain-text");
NString* const kZVClipboardTypeRTF = NSTR("public.rtf");
NString* const kZVClipboardTypeHTML = NSTR("public.html");
NString* const kZVClipboardTypePNG = NSTR("public.png");
NString* const kZVClipboardTypeJPEG = NSTR("public.jpeg");
NString* const kZVClipboardTypeGIF = NSTR("com.compuserve.gif");
NString* const kZVClipboardTypeTIFF = NSTR("public.tiff");
NString* const kZVClipboardTypeBMP = NSTR("com.microsoft.bmp");
NString* const kZVClipboardTypeDIB = NSTR("com.microsoft.dib");
NString* const kZVClipboardTypeDIBV5 = NSTR("com.microsoft.dibv5");
NString* const kZVClipboardTypeURL = NSTR("public.url");
NString* const kZVClipboardTypeFileURL = NSTR("public.file-url");
NString* const kZVClipboardTypeFiles = NSTR("com.corvane.files");
NString* const kZVClipboardTypeFileContract = NSTR("com.corvane.file-contract");
NString* const kZVClipboardTypeFileContractProposal = NSTR("com.corvane.file-contract-proposal");

namespace {

bool sameType(const NString* a, const NString* b)
{
    return a != nullptr && NObjectEquals(a, b);
}

} // namespace

ZVClipboard::ZVClipboard()
    : m_types(NMutableArray::array())
    , m_items(NMutableArray::array())
    , m_filePaths(NMutableArray::array())
    , m_uuids(NMutableArray::array())
{
}

ZVClipboard::~ZVClipboard() = default;

NSmartPtr<NString> ZVClipboard::description() const
{
    if (hasNoData())
        return NString::stringWithCFormat("ZVClipboard\ntypes: %N", m_types.get());
    return NString::stringWithCFormat("ZVClipboard\ntypes: %N\ncontents: %N", m_types.get(), m_items.get());
}

uint64_t ZVClipboard::indexOfType(const NString* type) const
{
    if (type == nullptr)
        return NNotFound;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (NObjectEquals(m_types->rawObjectAtIndex(i), type))
            return i;
    }
    return NNotFound;
}

NSmartPtr<NArray> ZVClipboard::types() const
{
    return m_types;
}

void ZVClipboard::listItem(const NString* type, NMutableDictionary* item)
{
    uint64_t index = indexOfType(type);
    if (index != NNotFound) {
        m_items->replaceObjectAtIndex(index, item);
        return;
    }
    m_types->addObject(const_cast<NString*>(type));
    m_items->addObject(item);
}

NSmartPtr<NMutableDictionary> ZVClipboard::setData(const NString* type, NData* data)
{
    if (type == nullptr)
        return nullptr;
    auto item = NMutableDictionary::dictionary();
    if (data != nullptr)
        item->setObject(data, kZVClipboardItemData);
    listItem(type, item);
    return item;
}

NSmartPtr<NMutableDictionary> ZVClipboard::itemForType(const NString* type) const
{
    uint64_t index = indexOfType(type);
    if (index == NNotFound)
        return nullptr;
    return m_items->objectAtIndex(index).as<NMutableDictionary>();
}

NSmartPtr<NData> ZVClipboard::itemDataForType(const NString* type) const
{
    uint64_t index = indexOfType(type);
    if (index == NNotFound)
        return nullptr;
    auto item = m_items->objectAtIndex(index).as<NDictionary>();
    return item ? item->dataForKey(kZVClipboardItemData) : nullptr;
}

NSmartPtr<NData> ZVClipboard::dataForType(const NString* type) const
{
    return itemDataForType(type);
}

NSmartPtr<NArray> ZVClipboard::tagsForType(const NString* type) const
{
    uint64_t index = indexOfType(type);
    if (index == NNotFound)
        return nullptr;
    auto item = m_items->objectAtIndex(index).as<NDictionary>();
    return item ? item->arrayForKey(kZVClipboardItemTags) : nullptr;
}

void ZVClipboard::setItems(const NDictionary* items, bool files)
{
    clear();
    if (items == nullptr)
        return;
    NDictionaryIterator iterator(items, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        auto type = key.as<NString>();
        auto item = value.as<NDictionary>();
        if (!type || !item)
            continue;
        if (files && (isFilesType(type) || isFileURLType(type)))
            continue;
        // The item object itself is kept; a caller's immutable item is held as given.
        uint64_t index = indexOfType(type);
        if (index != NNotFound) {
            m_items->replaceObjectAtIndex(index, item);
        } else {
            m_types->addObject(type);
            m_items->addObject(item);
        }
    }
}

void ZVClipboard::setTypes(const NArray* types)
{
    clear();
    if (types == nullptr)
        return;
    for (uint64_t i = 0; i < types->count(); ++i) {
        m_types->addObject(types->rawObjectAtIndex(i));
        m_items->addObject(NMutableDictionary::dictionary());
    }
}

void ZVClipboard::removeType(const NString* type)
{
    uint64_t index = indexOfType(type);
    if (index == NNotFound)
        return;
    m_types->removeObjectAtIndex(index);
    m_items->removeObjectAtIndex(index);
}

void ZVClipboard::removeDataForType(const NString* type)
{
    auto item = itemForType(type);
    if (item)
        item->setObject(NMutableData::data(), kZVClipboardItemData);
}

void ZVClipboard::clear()
{
    m_types->removeAllObjects();
    m_items->removeAllObjects();
    m_filePaths->removeAllObjects();
    m_dragImage = nullptr;
    m_dragImageData = nullptr;
}

bool ZVClipboard::isEmpty() const
{
    return m_types->count() == 0;
}

bool ZVClipboard::hasNoData() const
{
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        auto item = m_items->objectAtIndex(i).as<NDictionary>();
        if (item && item->objectForKey(kZVClipboardItemData))
            return false;
    }
    return true;
}

int64_t ZVClipboard::totalDataSize() const
{
    int64_t total = 0;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        auto data = itemDataForType(NSmartPtr<NObject>(m_types->objectAtIndex(i)).as<NString>());
        if (data)
            total += int64_t(data->length());
    }
    return total;
}

NSmartPtr<NString> ZVClipboard::largestType() const
{
    NSmartPtr<NString> largest;
    uint64_t best = 0;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        auto type = m_types->objectAtIndex(i).as<NString>();
        auto data = itemDataForType(type);
        if (data && data->length() > best) {
            best = data->length();
            largest = type;
        }
    }
    return largest;
}

// ---- Typed setters and getters

int32_t ZVClipboard::setRTFData(NData* data)
{
    setData(kZVClipboardTypeRTF, data);
    return 0;
}

int32_t ZVClipboard::setHTML(NData* data)
{
    setData(kZVClipboardTypeHTML, data);
    return 0;
}

NSmartPtr<NData> ZVClipboard::html() const
{
    return dataForType(kZVClipboardTypeHTML);
}

#define ZV_CLIPBOARD_BYTES(Name, Getter, Type)                                                                         \
    int32_t ZVClipboard::set##Name(NData* data)                                                                        \
    {                                                                                                                  \
        setData(Type, data);                                                                                           \
        return 0;                                                                                                      \
    }                                                                                                                  \
    NSmartPtr<NData> ZVClipboard::Getter() const                                                                       \
    {                                                                                                                  \
        return dataForType(Type);                                                                                      \
    }

ZV_CLIPBOARD_BYTES(PNG, png, kZVClipboardTypePNG)
ZV_CLIPBOARD_BYTES(JPEG, jpeg, kZVClipboardTypeJPEG)
ZV_CLIPBOARD_BYTES(GIF, gif, kZVClipboardTypeGIF)
ZV_CLIPBOARD_BYTES(TIFF, tiff, kZVClipboardTypeTIFF)
ZV_CLIPBOARD_BYTES(BMP, bmp, kZVClipboardTypeBMP)
#undef ZV_CLIPBOARD_BYTES

int32_t ZVClipboard::setDIB(NData* data)
{
    setData(kZVClipboardTypeDIB, data);
    return 0;
}

int32_t ZVClipboard::setDIBV5(NData* data)
{
    setData(kZVClipboardTypeDIBV5, data);
    return 0;
}

int32_t ZVClipboard::setFileContract(NData* data)
{
    setData(kZVClipboardTypeFileContract, data);
    return 0;
}

NSmartPtr<NString> ZVClipboard::url() const
{
    auto data = dataForType(kZVClipboardTypeURL);
    return data ? NString::stringWithData(data, kNStringEncodingUTF8) : nullptr;
}

NSmartPtr<NDictionary> ZVClipboard::fileContract() const
{
    auto data = dataForType(kZVClipboardTypeFileContract);
    return data ? NPropertyList::read(data).as<NDictionary>() : nullptr;
}

NSmartPtr<NArray> ZVClipboard::files() const
{
    auto data = dataForType(kZVClipboardTypeFiles);
    return data ? NPropertyList::read(data).as<NArray>() : nullptr;
}

bool ZVClipboard::hasString() const
{
    return listsType(kZVClipboardTypeUTF8Text) || listsType(kZVClipboardTypeUTF16ExternalText)
        || listsType(kZVClipboardTypeUTF16Text);
}

bool ZVClipboard::hasRTF() const
{
    return listsType(kZVClipboardTypeRTF);
}
bool ZVClipboard::hasHTML() const
{
    return listsType(kZVClipboardTypeHTML);
}
bool ZVClipboard::hasPNG() const
{
    return listsType(kZVClipboardTypePNG);
}
bool ZVClipboard::hasJPEG() const
{
    return listsType(kZVClipboardTypeJPEG);
}
bool ZVClipboard::hasGIF() const
{
    return listsType(kZVClipboardTypeGIF);
}
bool ZVClipboard::hasTIFF() const
{
    return listsType(kZVClipboardTypeTIFF);
}
bool ZVClipboard::hasDIB() const
{
    return listsType(kZVClipboardTypeDIB);
}
bool ZVClipboard::hasDIBV5() const
{
    return listsType(kZVClipboardTypeDIBV5);
}
bool ZVClipboard::hasURL() const
{
    return listsType(kZVClipboardTypeURL);
}
bool ZVClipboard::hasFileURL() const
{
    return listsType(kZVClipboardTypeFileURL);
}
bool ZVClipboard::hasFiles() const
{
    return listsType(kZVClipboardTypeFiles);
}
bool ZVClipboard::hasFileContract() const
{
    return listsType(kZVClipboardTypeFileContract);
}

bool ZVClipboard::isStringType(const NString* type)
{
    return sameType(type, kZVClipboardTypeUTF8Text) || sameType(type, kZVClipboardTypeUTF16ExternalText)
        || sameType(type, kZVClipboardTypeUTF16Text);
}

bool ZVClipboard::isRTFType(const NString* type)
{
    return sameType(type, kZVClipboardTypeRTF);
}
bool ZVClipboard::isHTMLType(const NString* type)
{
    return sameType(type, kZVClipboardTypeHTML);
}
bool ZVClipboard::isPNGType(const NString* type)
{
    return sameType(type, kZVClipboardTypePNG);
}
bool ZVClipboard::isJPEGType(const NString* type)
{
    return sameType(type, kZVClipboardTypeJPEG);
}
bool ZVClipboard::isBMPType(const NString* type)
{
    return sameType(type, kZVClipboardTypeBMP);
}
bool ZVClipboard::isDIBType(const NString* type)
{
    return sameType(type, kZVClipboardTypeDIB);
}
bool ZVClipboard::isDIBV5Type(const NString* type)
{
    return sameType(type, kZVClipboardTypeDIBV5);
}
bool ZVClipboard::isTIFFType(const NString* type)
{
    return sameType(type, kZVClipboardTypeTIFF);
}
bool ZVClipboard::isFilesType(const NString* type)
{
    return sameType(type, kZVClipboardTypeFiles);
}
bool ZVClipboard::isFileURLType(const NString* type)
{
    return sameType(type, kZVClipboardTypeFileURL);
}

// ---- Proposal and UUID chain

int32_t ZVClipboard::setFileContractProposal(const NArray* paths)
{
    if (paths == nullptr) {
        m_proposalPaths = nullptr;
        m_types->removeAllObjects();
        m_items->removeAllObjects();
        setData(kZVClipboardTypeFileContractProposal, nullptr);
        return 0;
    }
    m_proposalPaths = NMutableArray::arrayWithArray(paths);
    if (paths->count() == 0)
        return -1;
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(paths);
    if (!data)
        return -1;
    m_types->removeAllObjects();
    m_items->removeAllObjects();
    setData(kZVClipboardTypeFileContractProposal, data);
    return 0;
}

void ZVClipboard::setUUIDs(const NArray* uuids)
{
    m_uuids = uuids ? NMutableArray::arrayWithArray(uuids) : NMutableArray::array();
}

bool ZVClipboard::addUUID(NGUID* uuid)
{
    if (uuid == nullptr || hasUUID(uuid))
        return false;
    m_uuids->addObject(uuid);
    return true;
}

bool ZVClipboard::hasUUID(const NGUID* uuid) const
{
    return uuid != nullptr && m_uuids->containsObject(uuid);
}

NSmartPtr<NBitmap> ZVClipboard::dragImage() const
{
    return m_dragImage;
}
