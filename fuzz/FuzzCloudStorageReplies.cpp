// What a storage server and the cloud folder hand the synchronisation: the first byte picks a listing
// reply (JSON, its entries and their remote paths), the local state file, or length-prefixed fields of
// the keychain's records.
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "fuzz/FuzzSupport.h"
#include "serverlist/storage/NCloudFileStorageDropbox.h"

namespace {

void listingReply(const NData* body)
{
    int32_t parse = 0;
    NSmartPtr<NObject> result = NHTTPJSONMessage::decodeBody(body, NSTR("application/json; charset=utf-8"), parse);
    auto* reply = queryInterfaceAs<NDictionary>(result.get());
    NSmartPtr<NArray> entries = reply != nullptr ? reply->objectForKeyAs<NArray>(NSTR("entries")) : nullptr;
    for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
        NSmartPtr<NCloudDropboxEntry> entry = nMake<NCloudDropboxEntry>(queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i)));
        (void)entry->isFolder();
        (void)entry->contentHash();
        (void)entry->clientMtime();
        std::string relative;
        if (!NCloudFileStorageDropbox::relativePathOfRemote(entry->pathDisplay(), relative))
            continue;
        // An accepted path stays inside the folder: plain components only.
        const std::string wrapped = "/" + relative + "/";
        ZV_FUZZ_CHECK(!relative.empty() && relative[0] != '/');
        ZV_FUZZ_CHECK(wrapped.find("//") == std::string::npos);
        ZV_FUZZ_CHECK(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos);
        ZV_FUZZ_CHECK(relative.find('\0') == std::string::npos);
    }
}

void localState(const NData* data)
{
    NSmartPtr<NDropboxLocalState> state = nMake<NDropboxLocalState>();
    state->load(data);
    NSmartPtr<NDropboxLocalState> again = nMake<NDropboxLocalState>();
    again->load(state->exportData());
    ZV_FUZZ_CHECK(again->modified == state->modified && again->deleted == state->deleted);
}

void fields(const NData* data)
{
    NReadByteBuffer reader { data->bytes(), data->length(), 0 };
    while (reader.position < reader.length) {
        NSmartPtr<NData> field;
        const uint64_t before = reader.position;
        if (reader.readData(field) < 0)
            break;
        ZV_FUZZ_CHECK(reader.position > before && reader.position <= reader.length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    NSmartPtr<NData> rest = NData::dataWithBytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        listingReply(rest);
        break;
    case 1:
        localState(rest);
        break;
    default:
        fields(rest);
        break;
    }
    return 0;
}
