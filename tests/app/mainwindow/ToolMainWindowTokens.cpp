// zvtool logintokens FRAGMENT: the main window's handling of the cloud login's tokens, with a gateway that records.
#include <QString>
#include <cstdio>

#include "MainWindowAlertBridge.h"
#include "ZvTool.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "serverlist/list/ZVServerList.h"

namespace {

int loginTokens(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    // A bare fragment is taken as the one of the login address.
    QString url = QString::fromStdString(words[0]);
    if (!url.contains(QLatin1Char('#')))
        url = QStringLiteral("zevolan://gsauth#") + url;
    auto bridge = nMake<MainWindowAlertBridge>();
    auto controller = nMake<ZVMainWindowControllerCore>(nMake<ZVServerList>().get());
    controller->setBridgeFactory([bridge](ZVMainWindowControllerCore*) { return bridge; });
    std::vector<std::string> tokens;
    ZVMainWindowHost host;
    host.setGatewayTokens = [&tokens](const NString* access, const NString*) { tokens.push_back(access->stdString()); };
    controller->setHost(host);
    controller->onAuthTokens(ZVApplicationDelegate::fragmentParameters(url));
    // The tokens themselves are secrets: only that they arrived.
    for (size_t i = 0; i < tokens.size(); ++i)
        std::printf("tokens set\n");
    for (const ZVMainWindowAlert& alert : bridge->alerts)
        std::printf("alert %s\t%s\n", alert.message.c_str(), alert.informative.c_str());
    controller->destroy();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("logintokens",
    "FRAGMENT (the gsauth address's fragment, or the whole address: \"tokens set\" or \"alert TITLE<TAB>TEXT\")",
    loginTokens);
