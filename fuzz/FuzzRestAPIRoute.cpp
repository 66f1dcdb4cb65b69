// A request from a local program through the REST API's routing and handlers: paths, queries, methods and
// JSON bodies over a server list with stored computers, groups, gateways and a cloud computer. Whatever
// comes in, the answer has a status of the API's own, and no stored secret is ever in it; the static router
// on the same path never answers with a file outside its folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CvShared/text/NJSON.h"
#include "app/webapi/WDispatcher.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPMessage.h"
#include "keychain/NKeychainMemory.h"
#include "settings/ZVCloudNames.h"

namespace {

const char kSecret[] = "fuzz-secret-7";
std::string gFolder;

struct Fixture {
    NSmartPtr<ZVServerListHeadless> list = nMake<ZVServerListHeadless>();
    NSmartPtr<WDispatcher> server;
    // The static router over "www" beside a file that no path may reach.
    NSmartPtr<NHTTPStaticRouter> router;

    Fixture()
    {
        char folder[] = "/tmp/fuzz-rest-api-XXXXXX";
        if (::mkdtemp(folder) == nullptr || list->initWithFolder(NString::stringWithUTF8String(folder), nMake<NKeychainMemory>()) < 0)
            std::abort();
        // The stored items of the run go with it.
        gFolder = folder;
        std::atexit([] { std::filesystem::remove_all(gFolder); });
        std::filesystem::create_directories(gFolder + "/www/sub");
        std::FILE* inside = std::fopen((gFolder + "/www/sub/inside.txt").c_str(), "w");
        std::FILE* outside = std::fopen((gFolder + "/outside.txt").c_str(), "w");
        if (inside == nullptr || outside == nullptr)
            std::abort();
        std::fputs("inside", inside);
        std::fputs("OUTSIDE", outside);
        std::fclose(inside);
        std::fclose(outside);
        router = nMake<NHTTPStaticRouter>(NSTR("/static"), NString::stringWithStdString(gFolder + "/www"));
        auto record = nMake<ZVServerInfo>(NSTR("Cloud"), NSTR("m1")->stringByAppendingString(ZVCloudDomainSuffix()));
        record->addConnection(NSTR("connectionTypeVNC"), 5901);
        record->addConnection(NSTR("connectionTypeRDP"), 3389);
        list->addCloudServer(ZVCloudSettings::createFromServerInfo(record, list));
        server = nMake<WDispatcher>(list.get());
        server->setServerActions(nMake<ZVServerActionsHeadless>(list.get()));
        server->setBasicAuthCredentials(NSTR("u"), NSTR("p"));
        NSmartPtr<NString> secret = NString::stringWithUTF8String(kSecret);
        for (const char* kind : { "connectionTypeVNC", "connectionTypeRDP", "connectionTypeZVP", "connectionTypeSSH" }) {
            NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
                NString::stringWithUTF8String(kind), NSTR("c"), NSTR("10.0.0.1"), list->keychain());
            computer->setServerUid(NString::stringWithUTF8String(kind));
            for (const char* key : { "vncPassword", "rdp.password", "zvp.password", "ssh.tunnelPassword" })
                computer->setValueForKey(secret, NString::stringWithUTF8String(key));
            list->saveServer(computer);
        }
        auto credential = nMake<ZVCommonCredential>(list->keychain());
        credential->setUid(NSTR("cred"));
        NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
        values->setObject(secret, NSTR("password"));
        credential->importDictionary(values);
        list->saveCommonCredential(credential);
    }
};

Fixture& fixture()
{
    static Fixture* instance = new Fixture;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NHTTPMessage> message = NHTTPMessage::newRequestParser();
    uint64_t consumed = 0;
    if (message->appendBytes(data, size, &consumed, 0) < 0 || !message->isHeaderComplete())
        return 0;
    NSmartPtr<NHTTPRequest> request = NHTTPRequest::requestWithMessage(message);
    if (request == nullptr)
        return 0;
    NSmartPtr<NHTTPResponse> response = fixture().server->route(request);
    ZV_FUZZ_CHECK(response != nullptr);
    const int32_t status = response->statusCode();
    ZV_FUZZ_CHECK(status == 200 || status == 400 || status == 401 || status == 404 || status == 500 || status == 501);
    NSmartPtr<NData> bytes = response->serializedData();
    ZV_FUZZ_CHECK(bytes != nullptr);
    const std::string text(reinterpret_cast<const char*>(bytes->bytes()), bytes->length());
    ZV_FUZZ_CHECK(text.find(kSecret) == std::string::npos);
    // The static router answers its prefix only, and never with a file outside its folder.
    NSmartPtr<NString> path = request->url() != nullptr ? request->url()->path() : nullptr;
    if (NSmartPtr<NHTTPResponse> file = fixture().router->responseForPath(path)) {
        ZV_FUZZ_CHECK(path->hasPrefix(NSTR("/static")));
        NSmartPtr<NData> body = file->dataBody();
        ZV_FUZZ_CHECK(body == nullptr || body->length() != 7 || std::memcmp(body->bytes(), "OUTSIDE", 7) != 0);
    } else {
        ZV_FUZZ_CHECK(path == nullptr || !path->hasPrefix(NSTR("/static")));
    }
    return 0;
}
