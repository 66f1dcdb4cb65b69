#include "app/serverlistui/ZVScannersPayload.h"

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"

const char* const kZVScannersMimeType = "application/zvscanners";

namespace {

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

} // namespace

NSmartPtr<NData> ZVEncodeScannerRowPayload(const ZVSidebarScannerRow& row)
{
    NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
    entry->setObject(str(row.scannerUid), NSTR("scanneruid"));
    if (!row.categoryUid.empty())
        entry->setObject(str(row.categoryUid), NSTR("categoryuid"));
    entry->setObject(NNumber::numberWithInt64(row.serversCount), NSTR("serverscount"));
    entry->setObject(str(row.name), NSTR("name"));
    entry->setObject(str(row.additionalInfo), NSTR("additionalinfo"));
    entry->setObject(NNumber::numberWithInt(row.scannerType), NSTR("scannertype"));
    entry->setObject(NNumber::numberWithBool(row.canBeRenamed), NSTR("canberenamed"));
    return NPropertyListWriter::binaryData(entry);
}

bool ZVDecodeScannerRowPayload(const NData* data, ZVSidebarScannerRow& row)
{
    row = ZVSidebarScannerRow();
    if (data == nullptr)
        return false;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    auto* entry = queryInterfaceAs<NDictionary>(root.get());
    if (entry == nullptr)
        return false;
    auto text = [entry](const char* key) {
        NSmartPtr<NObject> value = entry->objectForKey(NString::stringWithUTF8String(key));
        auto* string = queryInterfaceAs<NString>(value.get());
        return string != nullptr ? string->stdString() : std::string();
    };
    auto number = [entry](const char* key) -> NSmartPtr<NNumber> {
        NSmartPtr<NObject> value = entry->objectForKey(NString::stringWithUTF8String(key));
        return NSmartPtr<NNumber>(queryInterfaceAs<NNumber>(value.get()));
    };
    row.scannerUid = text("scanneruid");
    row.categoryUid = text("categoryuid");
    row.name = text("name");
    row.additionalInfo = text("additionalinfo");
    if (NSmartPtr<NNumber> count = number("serverscount"))
        row.serversCount = count->int64Value();
    if (NSmartPtr<NNumber> type = number("scannertype"))
        row.scannerType = type->intValue();
    if (NSmartPtr<NNumber> rename = number("canberenamed"))
        row.canBeRenamed = rename->boolValue();
    return !row.scannerUid.empty();
}
