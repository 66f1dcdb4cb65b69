#include "rdp/core/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "rdp/core/certificate.h"
#include "rdp/portability/Threads.h"

namespace {

char* copyOf(const char* text)
{
    return text != nullptr ? ::strdup(text) : nullptr;
}

void freeWiped(char* text)
{
    if (text != nullptr) {
        volatile char* p = text;
        while (*p != '\0')
            *p++ = '\0';
        std::free(text);
    }
}

} // namespace

rdpSettings* freerdp_settings_new(void* instance)
{
    auto* settings = static_cast<rdpSettings*>(std::calloc(1, sizeof(rdpSettings)));
    if (settings == nullptr)
        return nullptr;
    settings->instance = instance;
    settings->serverMode = instance == nullptr;
    settings->serverPort = 3389;
    settings->rdpVersion = 7;
    settings->desktopWidth = 1024;
    settings->desktopHeight = 768;
    settings->colorDepth = 16;
    settings->clientBuild = 2600;
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0) {
        // The name is cut to the field, as the wire carries it.
        const size_t length = std::min(std::strlen(host), sizeof(settings->clientHostName) - 1);
        std::memcpy(settings->clientHostName, host, length);
        settings->clientHostName[length] = '\0';
    }
    settings->channelDefArraySize = 32;
    settings->channelDefArray = static_cast<rdpChannelDef*>(std::calloc(32, sizeof(rdpChannelDef)));
    settings->monitorDefArraySize = 32;
    settings->monitorDefArray = static_cast<rdpMonitorDef*>(std::calloc(32, sizeof(rdpMonitorDef)));
    settings->clientDir = copyOf("C:\\Windows\\System32\\mstscax.dll");
    settings->autoReconnectionEnabled = true;
    settings->clientAutoReconnectCookie
        = static_cast<rdpAutoReconnectCookie*>(std::calloc(1, sizeof(rdpAutoReconnectCookie)));
    settings->serverAutoReconnectCookie
        = static_cast<rdpAutoReconnectCookie*>(std::calloc(1, sizeof(rdpAutoReconnectCookie)));
    settings->clientTimeZone = static_cast<rdpTimeZoneInfo*>(std::calloc(1, sizeof(rdpTimeZoneInfo)));
    settings->performanceFlags = 7;
    settings->negotiateSecurityLayer = true;
    settings->rdpSecurity = true;
    settings->tlsSecurity = true;
    settings->nlaSecurity = true;
    settings->extSecurity = false;
    settings->nlaPermitted = true;
    settings->negotiationProtocols = 255;
    uint32_t size = 0;
    getComputerNameEx(0, nullptr, &size);
    if (size != 0) {
        settings->computerName = static_cast<char*>(std::calloc(size + 1, 1));
        if (settings->computerName != nullptr && !getComputerNameEx(0, settings->computerName, &size)) {
            std::free(settings->computerName);
            settings->computerName = nullptr;
        }
    }
    settings->gatewayHttpTransport = true;
    settings->gatewayRpcTransport = true;
    settings->numIconCaches = 3;
    settings->numIconCacheEntries = 12;
    settings->refreshRect = true;
    settings->suppressOutput = true;
    settings->fastPathOutput = true;
    settings->saltedChecksum = true;
    settings->desktopResize = true;
    for (int index : { 0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27 })
        settings->orderSupport[index] = 1;
    settings->bitmapCacheV2NumCells = 5;
    const uint32_t cells[5] = { 600, 600, 2048, 4096, 2048 };
    for (int i = 0; i < 5; ++i)
        settings->bitmapCacheV2CellInfo[i] = { cells[i], 0 };
    settings->colorPointer = true;
    settings->pointerCacheSize = 20;
    settings->keyboardType = 4;
    settings->keyboardFunctionKeys = 12;
    settings->fastPathInput = true;
    settings->glyphSupportLevel = 2;
    const uint16_t glyphCells[10] = { 4, 4, 8, 8, 16, 32, 64, 128, 256, 256 };
    for (int i = 0; i < 10; ++i)
        settings->glyphCache[i] = { uint16_t(i == 9 ? 64 : 254), glyphCells[i] };
    settings->fragCache = { 256, 256 };
    settings->offscreenSupportLevel = 1;
    settings->offscreenCacheSize = 7680;
    settings->offscreenCacheEntries = 2000;
    settings->virtualChannelChunkSize = 1600;
    settings->soundBeeps = true;
    settings->multifragMaxRequestSize = 2097152;
    settings->largePointer = true;
    settings->frameAcknowledge = 2;
    settings->drawNineGridCacheSize = 2560;
    settings->drawNineGridCacheEntries = 256;
    settings->staticChannelArraySize = 16;
    settings->staticChannelArray = static_cast<void**>(std::calloc(16, sizeof(void*)));
    if (settings->channelDefArray == nullptr || settings->monitorDefArray == nullptr || settings->clientDir == nullptr
        || settings->clientAutoReconnectCookie == nullptr || settings->serverAutoReconnectCookie == nullptr
        || settings->clientTimeZone == nullptr || settings->staticChannelArray == nullptr) {
        freerdp_settings_free(settings);
        return nullptr;
    }
    return settings;
}

void freerdp_settings_free(rdpSettings* settings)
{
    if (settings == nullptr)
        return;
    std::free(settings->channelDefArray);
    std::free(settings->monitorDefArray);
    std::free(settings->clientDir);
    std::free(settings->clientAutoReconnectCookie);
    std::free(settings->serverAutoReconnectCookie);
    std::free(settings->clientTimeZone);
    std::free(settings->computerName);
    std::free(settings->staticChannelArray);
    for (char* text : { settings->serverHostname, settings->username, settings->domain, settings->alternateShell,
             settings->shellWorkingDirectory, settings->gatewayHostname, settings->gatewayUsername,
             settings->gatewayDomain, settings->recordFile, settings->replayFile, settings->preconnectionBlob })
        std::free(text);
    // Secrets are wiped before their memory goes back.
    freeWiped(settings->password);
    freeWiped(settings->gatewayPassword);
    if (settings->clientRandom != nullptr) {
        std::memset(settings->clientRandom, 0, settings->clientRandomLength);
        std::free(settings->clientRandom);
    }
    std::free(settings->redirectionCookie);
    std::free(settings->routingToken);
    certificate_free(settings->serverCertificate);
    std::free(settings);
}

bool freerdp_settings_set_string(char** field, const char* value)
{
    char* copy = copyOf(value);
    if (value != nullptr && copy == nullptr)
        return false;
    std::free(*field);
    *field = copy;
    return true;
}
