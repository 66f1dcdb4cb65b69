#include "connector/ZVConnInfoGSImpl.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThread.h"
#include "session/ZVRemoteConnection.h"

N_REGISTER_CLASS(ZVConnInfoGSImpl, ZVConnInfoGS)

namespace {

constexpr const char kTag[] = "ZVConnInfoGS";

bool isType(const NString* type, const char* name)
{
    return type != nullptr && type->stdString() == name;
}

} // namespace

ZVConnInfoGSImpl::~ZVConnInfoGSImpl()
{
    NLog(kTag, this, kNLogDebug, "dtor");
}

NSmartPtr<NMutableDictionary> ZVConnInfoGSImpl::startedParameters(const RFBServerSettings* settings, uint32_t options,
    const NDictionary* connectorInfo, const NString* token, const NString* reconnectToken)
{
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    if (settings) {
        if (usesCloudAgent(settings))
            parameters->setOrRemoveObject(settings->stringForKey(NSTR("agent.machineUID")), NSTR("target_machine_uid"));
        else
            parameters->setOrRemoveObject(settings->address(), NSTR("target_addr"));
        NSmartPtr<NString> type = settings->connectionType();
        if (isType(type, "connectionTypeVNC"))
            parameters->setObject(NSTR("vnc"), NSTR("type"));
        else if (isType(type, "connectionTypeRDP"))
            parameters->setObject(NSTR("rdp"), NSTR("type"));
        else if (isType(type, "connectionTypeZVP"))
            parameters->setObject(
                (options & kZVConnectionOptionFileTransferOnly) != 0 ? NSTR("zvp_ft") : NSTR("zvp"), NSTR("type"));
        parameters->setObject(NNumber::numberWithInt(settings->port()), NSTR("target_port"));
    }
    parameters->setOrRemoveObject(const_cast<NString*>(token), NSTR("token"));
    if (connectorInfo)
        parameters->setObject(const_cast<NDictionary*>(connectorInfo), NSTR("info"));
    if (reconnectToken)
        parameters->setObject(const_cast<NString*>(reconnectToken), NSTR("reconnect_token"));
    return parameters;
}

void ZVConnInfoGSImpl::post(std::function<void()> work)
{
    NSmartPtr<NMainThreadDispatcher> dispatcher = NMainThreadDispatcher::shared();
    if (!dispatcher)
        return;
    dispatcher->perform(nMake<NObjectExecutor>(NSelector::withFunction(std::move(work))), false);
}

void ZVConnInfoGSImpl::reportStarted(
    const RFBServerSettings* settings, uint32_t options, const NDictionary* connectorInfo, const NString*, NObject*)
{
    NSmartPtr<RFBServerSettings> copy = settings ? RFBServerSettings::copySettings(settings) : nullptr;
    NSmartPtr<NDictionary> info = connectorInfo ? connectorInfo->copy().as<NDictionary>() : nullptr;
    {
        NRecursiveLock lock(m_mutex);
        m_lastReport = NUptimeMicroseconds();
    }
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    post([self, copy, options, info] { self->sendStarted(copy, options, info); });
}

void ZVConnInfoGSImpl::reportOngoing()
{
    NRecursiveLock lock(m_mutex);
    if (!m_token)
        return;
    const double scale = m_gateway ? m_gateway->delayScale() : 1.0;
    const uint64_t now = NUptimeMicroseconds();
    if (double(now - m_lastReport) < double(kOngoingMicroseconds) * scale)
        return;
    m_lastReport = now;
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    post([self] { self->sendOngoing(); });
}

void ZVConnInfoGSImpl::reportFinished(uint64_t first, uint64_t second, uint8_t flags, NObject* extra)
{
    {
        NRecursiveLock lock(m_mutex);
        m_finishing = true;
        m_finishFirst = first;
        m_finishSecond = second;
        m_finishFlags = flags;
        m_finishExtra = extra;
    }
    // The report may outlive the connection that releases this reporter.
    NClassFactory::shared()->releaseAfterDelay(this, kFinishHoldSeconds);
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    post([self] { self->sendFinished(); });
}

bool ZVConnInfoGSImpl::signedIn() const
{
    return m_gateway && m_gateway->userEmail();
}

void ZVConnInfoGSImpl::sendStarted(const RFBServerSettings* settings, uint32_t options, const NDictionary* info)
{
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    NSmartPtr<ZVGSConnection> shared = ZVGSConnection::shared();
    m_gateway = shared && shared->userEmail() ? shared : nullptr;
    if (!m_gateway)
        return;
    m_token = NGUID::createGUID()->string();
    m_info = const_cast<NDictionary*>(info);
    NSmartPtr<NMutableDictionary> parameters = startedParameters(settings, options, info, m_token, m_reconnectToken);
    NLog(kTag, this, kNLogDebug,
        m_reconnectToken ? "sending connection_started (reconnect)" : "sending connection_started (initial)");
    NLog(kTag, this, kNLogDebug, "%N", parameters.get());
    m_parameters = parameters;
    enqueue(m_gateway->createMessage(NSTR("connection_started"), parameters, false), true);
}

void ZVConnInfoGSImpl::sendOngoing()
{
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    if (!signedIn() || !m_parameters)
        return;
    NLog(kTag, this, kNLogDebug, "sending %N", NSTR("connection_ongoing"));
    NSmartPtr<NDictionary> parameters = m_parameters->copy().as<NDictionary>();
    enqueue(m_gateway->createMessage(NSTR("connection_ongoing"), parameters, false), false);
}

void ZVConnInfoGSImpl::sendFinished()
{
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    if (!signedIn() || !m_token) {
        endFinishing();
        return;
    }
    NLog(kTag, this, kNLogDebug, "sending connection_finished");
    enqueue(m_gateway->createMessage(
                NSTR("connection_finished"), NDictionary::dictionaryWithObject(m_token, NSTR("token")), false),
        false);
    m_reconnectToken = m_token;
    m_token = nullptr;
    m_parameters = nullptr;
}

void ZVConnInfoGSImpl::enqueue(ZVGSMessage* message, bool started)
{
    if (!message)
        return;
    m_pending->addObject(message);
    if (started)
        message->didSucceed.add(this, &ZVConnInfoGSImpl::startedDone);
    else
        message->didSucceed.add(this, &ZVConnInfoGSImpl::reportDone);
    message->didFail.add(this, &ZVConnInfoGSImpl::reportFailed);
    pump();
}

void ZVConnInfoGSImpl::pump()
{
    if (m_sending)
        return;
    if (m_pending->count() == 0) {
        m_inFlight = nullptr;
        return;
    }
    m_sending = true;
    m_inFlight = this;
    NSmartPtr<ZVGSMessage> next = m_pending->objectAtIndex(0).as<ZVGSMessage>();
    next->send();
}

void ZVConnInfoGSImpl::completed(ZVGSMessage* message)
{
    m_pending->removeObject(message);
    m_sending = false;
    pump();
}

void ZVConnInfoGSImpl::startedDone(ZVGSMessage* message, NDictionary*)
{
    // The last reference may go with the report: not while the mutex is held.
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "conn %N finished", message->name().get());
    m_reconnectToken = m_token;
    completed(message);
}

void ZVConnInfoGSImpl::reportDone(ZVGSMessage* message, NDictionary* reply)
{
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "conn info msg %N finished", message->name().get());
    if (NSmartPtr<NObject> ticket = reply ? reply->objectForKey(NSTR("ticket")) : nullptr) {
        NLog(kTag, this, kNLogDebug, "ticket updated");
        if (m_parameters)
            m_parameters->setObject(ticket, NSTR("ticket"));
    }
    completed(message);
    endFinishing();
}

void ZVConnInfoGSImpl::reportFailed(ZVGSMessage* message, int32_t)
{
    NSmartPtr<ZVConnInfoGSImpl> self(this);
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "conn info msg %N failed", message->name().get());
    completed(message);
    endFinishing();
}

void ZVConnInfoGSImpl::endFinishing()
{
    if (!m_finishing)
        return;
    m_finishing = false;
    NClassFactory::shared()->releaseNow(this);
}

NSmartPtr<NString> ZVConnInfoGSImpl::token() const
{
    NRecursiveLock lock(m_mutex);
    return m_token;
}

NSmartPtr<NString> ZVConnInfoGSImpl::reconnectToken() const
{
    NRecursiveLock lock(m_mutex);
    return m_reconnectToken;
}

uint64_t ZVConnInfoGSImpl::pendingCount() const
{
    NRecursiveLock lock(m_mutex);
    return m_pending->count();
}
