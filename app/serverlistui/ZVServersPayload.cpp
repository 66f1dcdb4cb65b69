#include "app/serverlistui/ZVServersPayload.h"

#include <random>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"

const char* const kZVServersMimeType = "application/zvservers";
const char* const kZVServersOriginMimeType = "application/x-zevolan-drag-origin";

namespace {

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

} // namespace

NSmartPtr<NData> ZVEncodeServersPayload(const std::string& categoryUid, const std::vector<ZVServerCellData>& rows)
{
    NSmartPtr<NMutableArray> servers = NMutableArray::array();
    for (const ZVServerCellData& row : rows) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(str(row.serverUid), NSTR("serveruid"));
        entry->setObject(str(row.name), NSTR("normalname"));
        entry->setObject(str(row.address), NSTR("normaladdress"));
        entry->setObject(NNumber::numberWithInt(row.connectionState), NSTR("connectionstate"));
        entry->setObject(str(row.username), NSTR("username"));
        entry->setObject(str(row.os), NSTR("serveros"));
        entry->setObject(str(row.osReadable), NSTR("serverosreadable"));
        if (row.isOnline)
            entry->setObject(NNumber::numberWithBool(*row.isOnline), NSTR("isonline"));
        if (row.hasMatchedStored)
            entry->setObject(NNumber::numberWithBool(*row.hasMatchedStored), NSTR("hasmatchedstored"));
        NSmartPtr<NMutableArray> protocols = NMutableArray::array();
        for (const std::string& label : row.protocols)
            protocols->addObject(str(label));
        entry->setObject(protocols, NSTR("protocolheuristics"));
        entry->setObject(NNumber::numberWithBool(row.isStoredScanner), NSTR("isstoredscanner"));
        entry->setObject(NNumber::numberWithBool(row.isCloud), NSTR("iscloud"));
        entry->setObject(NNumber::numberWithBool(row.isSelected), NSTR("isselected"));
        servers->addObject(entry);
    }
    NSmartPtr<NMutableDictionary> payload = NMutableDictionary::dictionary();
    payload->setObject(str(categoryUid), NSTR("categoryUID"));
    payload->setObject(servers, NSTR("servers"));
    return NPropertyListWriter::binaryData(payload);
}

bool ZVDecodeServersPayload(const NData* data, std::string& categoryUid, std::vector<std::string>& serverUids)
{
    categoryUid.clear();
    serverUids.clear();
    if (data == nullptr)
        return false;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    auto* payload = queryInterfaceAs<NDictionary>(root.get());
    if (payload == nullptr)
        return false;
    auto* category = queryInterfaceAs<NString>(payload->objectForKey(NSTR("categoryUID")).get());
    NSmartPtr<NObject> serversObject = payload->objectForKey(NSTR("servers"));
    auto* servers = queryInterfaceAs<NArray>(serversObject.get());
    if (servers == nullptr)
        return false;
    if (category != nullptr)
        categoryUid = category->stdString();
    for (uint64_t i = 0; i < servers->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(servers->rawObjectAtIndex(i));
        NSmartPtr<NObject> uidObject = entry != nullptr ? entry->objectForKey(NSTR("serveruid")) : nullptr;
        auto* uid = queryInterfaceAs<NString>(uidObject.get());
        // A uid with no UTF-8 form (half a surrogate pair) names no computer, as an empty one does.
        std::string text = uid != nullptr ? uid->stdString() : std::string();
        if (!text.empty())
            serverUids.push_back(std::move(text));
    }
    return true;
}

const std::string& ZVServersPayloadOrigin()
{
    static const std::string origin = [] {
        std::random_device device;
        std::uniform_int_distribution<uint64_t> any;
        return std::to_string(::getpid()) + ":" + std::to_string(any(device));
    }();
    return origin;
}
