// Protocol-neutral clipboard content: a list of type identifiers with one item dictionary each, plus local file
// paths, the file list of a file-contract proposal, the chain of clipboard clients the content passed through and
// a drag image. Every protocol adapter and the local pasteboard convert to and from it.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NBitmap;

// Item dictionary keys and the type identifiers the clipboard knows.
extern NString* const kZVClipboardItemData;
extern NString* const kZVClipboardItemTags;
extern NString* const kZVClipboardTagClass;
extern NString* const kZVClipboardTag;

extern NString* const kZVClipboardTypeUTF8Text;
extern NString* const kZVClipboardTypeUTF16ExternalText;
extern NString* const kZVClipboardTypeUTF16Text;
extern NString* const kZVClipboardTypeRTF;
extern NString* const kZVClipboardTypeHTML;
extern NString* const kZVClipboardTypePNG;
extern NString* const kZVClipboardTypeJPEG;
extern NString* const kZVClipboardTypeGIF;
extern NString* const kZVClipboardTypeTIFF;
extern NString* const kZVClipboardTypeBMP;
extern NString* const kZVClipboardTypeDIB;
extern NString* const kZVClipboardTypeDIBV5;
extern NString* const kZVClipboardTypeURL;
extern NString* const kZVClipboardTypeFileURL;
extern NString* const kZVClipboardTypeFiles;
extern NString* const kZVClipboardTypeFileContract;
extern NString* const kZVClipboardTypeFileContractProposal;

class ZVClipboard : public NObject {
    N_CLASS_NAME(ZVClipboard)
public:
    N_QUERY_INTERFACE(NObject)

    ZVClipboard();

    NSmartPtr<NString> description() const override;

    // Generic content.
    NSmartPtr<NArray> types() const;
    NSmartPtr<NMutableDictionary> setData(const NString* type, NData* data);
    NSmartPtr<NMutableDictionary> itemForType(const NString* type) const;
    NSmartPtr<NData> dataForType(const NString* type) const;
    NSmartPtr<NArray> tagsForType(const NString* type) const;
    void setItems(const NDictionary* items, bool files);
    void setTypes(const NArray* types);
    void removeType(const NString* type);
    void removeDataForType(const NString* type);
    void clear();
    bool isEmpty() const;
    bool hasNoData() const;
    int64_t totalDataSize() const;
    NSmartPtr<NString> largestType() const;

    // Text, RTF and HTML.
    int32_t setString(const NString* string);
    NSmartPtr<NString> string() const;
    int32_t setRTF(const NString* string);
    int32_t setRTFData(NData* data);
    NSmartPtr<NString> rtf() const;
    int32_t setHTML(NData* data);
    // A Windows HTML clipboard block: the document between its StartHTML and EndHTML offsets; -1 when unusable.
    int32_t setHTMLFromCFHTML(const NData* block);
    NSmartPtr<NData> html() const;

    // Images.
    int32_t setPNG(NData* data);
    int32_t setJPEG(NData* data);
    int32_t setGIF(NData* data);
    int32_t setTIFF(NData* data);
    int32_t setBMP(NData* data);
    int32_t setDIB(NData* data);
    int32_t setDIBV5(NData* data);
    NSmartPtr<NData> png() const;
    NSmartPtr<NData> jpeg() const;
    NSmartPtr<NData> gif() const;
    NSmartPtr<NData> tiff() const;
    NSmartPtr<NData> bmp() const;
    // The DIB, made from the first of PNG, TIFF and JPEG (and stored) when none is present.
    NSmartPtr<NData> dib();

    NSmartPtr<NString> url() const;
    int32_t setFileContract(NData* data);
    NSmartPtr<NDictionary> fileContract() const;
    NSmartPtr<NArray> files() const;

    bool hasString() const;
    bool hasRTF() const;
    bool hasHTML() const;
    bool hasPNG() const;
    bool hasJPEG() const;
    bool hasGIF() const;
    bool hasTIFF() const;
    bool hasDIB() const;
    bool hasDIBV5() const;
    bool hasURL() const;
    bool hasFileURL() const;
    bool hasFiles() const;
    bool hasFileContract() const;

    static bool isStringType(const NString* type);
    static bool isRTFType(const NString* type);
    static bool isHTMLType(const NString* type);
    static bool isPNGType(const NString* type);
    static bool isJPEGType(const NString* type);
    static bool isBMPType(const NString* type);
    static bool isDIBType(const NString* type);
    static bool isDIBV5Type(const NString* type);
    static bool isTIFFType(const NString* type);
    static bool isFilesType(const NString* type);
    static bool isFileURLType(const NString* type);

    // A "dyn.zv-" type that this clipboard does not list yet.
    NSmartPtr<NString> newPrivateType() const;

    // Apple ScrapData: flavor groups in, one group out.
    int32_t setAppleScrapData(const NData* data);
    NSmartPtr<NMutableData> appleScrapData() const;

    // File paths, whole files and the file-contract proposal.
    void setFileURLs(const NArray* paths);
    NSmartPtr<NArray> filePaths() const { return m_filePaths; }
    static NSmartPtr<NData> filesDataForPaths(const NArray* paths);
    int32_t setFileContractProposal(const NArray* paths);
    NSmartPtr<NArray> fileContractProposal() const { return m_proposalPaths; }
    // The contract of a proposal list, built on the calling thread; "root" added when given.
    static NSmartPtr<NData> fileContractDataForPaths(const NArray* paths, const NString* root);

    // The chain of clipboard clients the content passed through.
    NSmartPtr<NArray> uuids() const { return m_uuids; }
    void setUUIDs(const NArray* uuids);
    bool addUUID(NGUID* uuid);
    bool hasUUID(const NGUID* uuid) const;
    static NSmartPtr<NString> stringFromUUIDs(const NArray* uuids);
    static NSmartPtr<NArray> uuidsFromString(const NString* text);

    NSmartPtr<NBitmap> dragImage() const;
    NSmartPtr<NData> dragImageData() const { return m_dragImageData; }

    // ScrapData primitives: 32-bit big-endian integers and length-prefixed UTF-8 strings. The readers advance the
    // cursor and answer false, leaving it, when the bytes end inside the value.
    static bool readUInt32(const NData* data, uint64_t& cursor, uint32_t& value);
    static bool readString(const NData* data, uint64_t& cursor, NSmartPtr<NString>& string);
    static bool readData(const NData* data, uint64_t& cursor, NSmartPtr<NData>& bytes);
    static void appendUInt32(NMutableData* out, uint32_t value);
    static void appendString(NMutableData* out, const NString* string);
    static void appendStringPair(NMutableData* out, const NString* first, const NString* second);
    static void appendData(NMutableData* out, const NData* data);

protected:
    ~ZVClipboard() override;

private:
    uint64_t indexOfType(const NString* type) const;
    bool listsType(const NString* type) const { return indexOfType(type) != NNotFound; }
    NSmartPtr<NData> itemDataForType(const NString* type) const;
    void listItem(const NString* type, NMutableDictionary* item);

    NSmartPtr<NMutableArray> m_types;
    NSmartPtr<NMutableArray> m_items;
    NSmartPtr<NMutableArray> m_proposalPaths;
    NSmartPtr<NMutableArray> m_filePaths;
    NSmartPtr<NMutableArray> m_uuids;
    NSmartPtr<NBitmap> m_dragImage;
    NSmartPtr<NData> m_dragImageData;
};
