#include "rdp/core/freerdp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "rdp/core/connection.h"
#include "rdp/core/crypto.h"
#include "rdp/core/errors.h"
#include "rdp/core/nla.h"
#include "rdp/core/settings.h"

namespace {

constexpr const char* kTag = "freerdp";

constexpr uint32_t kJapaneseInputMethodLayout = 0xE0010411;
constexpr uint32_t CHANNEL_FLAG_FIRST = 0x01;
constexpr uint32_t CHANNEL_FLAG_LAST = 0x02;
constexpr uint32_t CHANNEL_FLAG_SHOW_PROTOCOL = 0x10;
constexpr uint32_t CHANNEL_OPTION_SHOW_PROTOCOL = 0x00200000;

} // namespace

freerdp::freerdp()
{
    channelSend = [](freerdp* instance, uint16_t channelId, const uint8_t* data, size_t size) {
        return instance->context != nullptr && freerdp_channel_send(instance->context->rdp, channelId, data, size);
    };
}

freerdp::~freerdp()
{
    freeContext();
}

bool freerdp::newContext()
{
    freeContext();
    rdpSettings* settings = freerdp_settings_new(this);
    if (settings == nullptr)
        return false;
    settings->serverMode = false;
    context = static_cast<rdpContext*>(std::calloc(1, std::max<uint64_t>(contextSize, sizeof(rdpContext))));
    if (context == nullptr) {
        freerdp_settings_free(settings);
        return false;
    }
    m_rdp = rdp_new(settings);
    context->instance = this;
    context->rdp = m_rdp.get();
    context->settings = settings;
    context->update = m_rdp->update.get();
    m_rdp->update->context = context;
    m_rdp->onLogonError = [this](uint32_t type, uint32_t data) {
        for (const auto& handler : logonErrorHandlers)
            handler(type, data);
    };
    // NLA asks the owner for what the settings lack, for this attempt only.
    m_rdp->nlaAuthenticate = [this](RdpCoreConnection* core) {
        CredsspAuthenticate ask;
        if (owner != nullptr)
            ask = [this](std::string* user, std::string* password, std::string* domain, bool* userSet,
                      bool* passwordSet, bool* domainSet) {
                char* values[3]
                    = { *userSet ? strdup(user->c_str()) : nullptr, *passwordSet ? strdup(password->c_str()) : nullptr,
                          *domainSet ? strdup(domain->c_str()) : nullptr };
                const bool answered = owner->authenticate(this, &values[0], &values[1], &values[2]);
                std::string* texts[3] = { user, password, domain };
                bool* set[3] = { userSet, passwordSet, domainSet };
                for (int i = 0; i < 3; ++i) {
                    *set[i] = values[i] != nullptr;
                    texts[i]->assign(values[i] != nullptr ? values[i] : "");
                    if (values[i] != nullptr) {
                        crypto_cleanse(values[i], std::strlen(values[i]));
                        std::free(values[i]);
                    }
                }
                return answered;
            };
        return transport_connect_nla(core, ask);
    };
    m_rdp->onChannelData
        = [this](uint16_t channelId, const uint8_t* data, size_t size, uint32_t flags, uint32_t total) {
              if (owner != nullptr)
                  owner->receiveChannelData(this, channelId, data, size, flags, total);
          };
    return true;
}

void freerdp::freeContext()
{
    if (context == nullptr)
        return;
    rdpSettings* settings = context->settings;
    m_rdp = nullptr;
    freerdp_settings_free(settings);
    std::free(context);
    context = nullptr;
}

int32_t freerdp::connect(const RdpConnector* connector, double timeout)
{
    if (context == nullptr)
        return -1;
    RdpCoreConnection* rdp = context->rdp;
    rdpSettings* settings = context->settings;
    int32_t r = owner != nullptr ? owner->preConnect(this, connector, timeout) : 0;
    if (settings->keyboardLayout == kJapaneseInputMethodLayout) {
        settings->keyboardType = 7;
        settings->keyboardSubType = 2;
        settings->keyboardFunctionKeys = 12;
    }
    if (r < 0) {
        rdp_set_connect_error(rdp, FREERDP_ERROR_PRE_CONNECT_FAILED);
        NLog(kTag, this, kNLogDebug, "%s:%d: freerdp_pre_connect failed\n", "freerdp.cpp", __LINE__);
        return r;
    }
    if (connector != nullptr && connector->input && connector->output)
        transport_attach(
            rdp->transport.get(), connector->input.get(), connector->output.get(), connector->address.get());
    r = rdp_client_connect_sequence(rdp, timeout);
    // A gateway's refusal names its HRESULT in the description of the error.
    if (r < 0 && !m_errorDescription && !rdp->errorDescription.empty())
        setErrorDescription(NString::stringWithUTF8String(rdp->errorDescription.c_str()).get());
    if (settings->authenticationOnly) {
        NLog(kTag, this, kNLogDebug, "%s:%d: Authentication only, exit status %d\n", "freerdp.cpp", __LINE__, r);
        return -1;
    }
    if (r >= 0) {
        r = owner != nullptr ? owner->postConnect(this) : 0;
        if (r < 0) {
            NLog(kTag, this, kNLogDebug, "freerdp_post_connect failed\n");
            rdp_set_connect_error(rdp, FREERDP_ERROR_POST_CONNECT_FAILED);
        }
        return r;
    }
    if (r == kRdpSequenceTlsFailed) {
        rdp_set_connect_error(rdp, FREERDP_ERROR_TLS_CONNECT_FAILED);
        return r;
    }
    rdp_set_connect_error(rdp, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
    return r;
}

bool freerdp::disconnect(bool sendNotice)
{
    return context != nullptr && rdp_client_disconnect(context->rdp, sendNotice);
}

bool freerdp::shallDisconnect() const
{
    return context != nullptr && context->rdp->disconnect;
}

int32_t freerdp::lastError() const
{
    return context != nullptr ? context->rdp->lastError : 0;
}

void freerdp::setLastError(uint32_t rawError)
{
    if (context != nullptr && context->rdp->lastError == 0)
        context->rdp->lastError = rdp_error_to_result_code(rawError);
}

uint32_t freerdp::connectError() const
{
    return context != nullptr ? context->rdp->connectError : 0;
}

bool freerdp_channel_send(RdpCoreConnection* rdp, uint16_t channelId, const uint8_t* data, size_t size)
{
    rdpSettings* settings = rdp->settings;
    const rdpChannelDef* channel = nullptr;
    const uint32_t count = std::min(settings->channelCount, settings->channelDefArraySize);
    for (uint32_t i = 0; i < count; ++i)
        if (settings->channelDefArray[i].channelId == channelId && channelId != 0)
            channel = &settings->channelDefArray[i];
    if (channel == nullptr) {
        NLog("channel", rdp, kNLogDebug, "freerdp_channel_send: unknown channel_id %d", int(channelId));
        return false;
    }
    if (size < 1)
        return true;
    const size_t chunk = std::max<uint32_t>(settings->virtualChannelChunkSize, 1);
    std::vector<uint8_t> pdu;
    for (size_t offset = 0; offset < size; offset += chunk) {
        const size_t length = std::min(chunk, size - offset);
        uint32_t flags = 0;
        if (offset == 0)
            flags |= CHANNEL_FLAG_FIRST;
        if (offset + length == size)
            flags |= CHANNEL_FLAG_LAST;
        if (channel->options & CHANNEL_OPTION_SHOW_PROTOCOL)
            flags |= CHANNEL_FLAG_SHOW_PROTOCOL;
        pdu.clear();
        for (uint32_t value : { uint32_t(size), flags })
            for (int i = 0; i < 4; ++i)
                pdu.push_back(uint8_t(value >> (8 * i)));
        pdu.insert(pdu.end(), data + offset, data + offset + length);
        if (!rdp_send_on_channel(rdp, channelId, 0, pdu.data(), pdu.size()))
            return false;
    }
    return true;
}

void rdp_set_last_error_from_channel(rdpContext* context, uint32_t code)
{
    if (context == nullptr || context->rdp == nullptr || code == 0 || context->rdp->lastError != 0)
        return;
    rdp_set_last_error(context->rdp, rdp_error_to_result_code(code));
}
