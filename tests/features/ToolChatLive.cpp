// zvtool chat live: the chat manager over the cloud scanner's transport, signed in with a token
// through the server list, on a storage folder of the run's own under the home folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "ToolChatSession.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"

namespace {

int chatLive(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--gateway", "--token", "--ca", "--poll-timeout" }, {}, 0, 0 }))
        return 2;
    const std::string gatewayURL = zvtool::option(arguments, "--gateway");
    const std::string token = zvtool::option(arguments, "--token");
    if (gatewayURL.empty() || token.empty())
        return zvtool::usageError("chat live needs --gateway URL and --token T");
    double pollTimeout = ZVNetScannerInet::kPollTimeout;
    if (!zvtool::doubleOption(arguments, "--poll-timeout", ZVNetScannerInet::kPollTimeout, 0.1, 3600, pollTimeout))
        return 2;
    const std::string ca = zvtool::option(arguments, "--ca");
    // The TLS layer reads the trusted certificates on first use.
    if (!ca.empty())
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    const char* home = std::getenv("HOME");
    const std::string root = std::string(home != nullptr ? home : "/tmp") + "/zvtool-chat-live";
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "zvtool: cannot use the storage under %s\n", root.c_str());
        return 1;
    }
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    NSmartPtr<ZVServerList> list = ZVServerList::instance();
    list->init(NString::stringWithStdString(root), names, nullptr, nullptr, NSTR("zvtool"), NSTR("zv-l"),
        NSTR(ZEVOLAN_VERSION));
    list->setCloudServerURL(NString::stringWithStdString(gatewayURL));
    list->start();
    ZVNetScannerInet* scanner = list->inetScanner();
    ZVGSConnection* gateway = list->gsConnection();
    if (scanner == nullptr || gateway == nullptr) {
        std::fprintf(stderr, "zvtool: no cloud account\n");
        list->stop();
        return 1;
    }
    scanner->setPollTimeout(pollTimeout);
    NSmartPtr<ZVChat> chat = ZVChat::shared();
    auto session = nMake<chattool::Session>(chat, nullptr);
    chat->setDelegate(scanner);
    gateway->setTokens(NString::stringWithStdString(token), nullptr);
    list->connectCloud();

    const int status = chattool::runLines(session, true);
    session->close();
    chat->setDelegate(nullptr);
    list->stop();
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

ZV_TOOL_COMMAND("chat live",
    "--gateway URL --token T [--ca FILE] [--poll-timeout S] (the chat manager through the cloud account's "
    "transport; the input lines of chat run without state and clock)",
    chatLive);
