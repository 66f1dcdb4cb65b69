/*
 * Runs the client's end of the CLIPBOARD channel: it exchanges capabilities, promises, data and
 * requests with the server and moves files through contracts. Remote promises leave their sequence
 * number in m_pending, which a later data request repeats and a data or status message clears.
 * Files go through a proposal, an alert the user answers and an indexing pass before a contract
 * exists whose blocks can be requested. The state is guarded by the recursive m_moduleMutex, and
 * message events fire with it held; joining an indexer or handing a received block to a contract
 * happens with it released. Ordinary messages and file blocks use separate reused encoders.
 */
#include "zvp/channels/ZVPClipboardClientImpl.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NLocalization.h"
#include "ngl/imaging/NColor.h"
#include "session/ZVPlatformHelper.h"

N_REGISTER_CLASS(ZVPClipboardClientImpl, ZVPClipboardClient)

namespace {

constexpr const char* kTag = "ZVPCbClient";
// The longest varint.
constexpr uint64_t kPrefixRoom = 10;

NString* const kCapFileContract = NSTR("fileContract");
NString* const kCapAutoSync = NSTR("autoSyncAvailable");
NString* const kCapPromises = NSTR("supportsPromises");
NString* const kCapFiles = NSTR("files");
NString* const kCapSavingDialog = NSTR("showsDialogForFileSaving");
NString* const kCapMaxSize = NSTR("maxSize");

// A null clipboard, or one without a type list, lists nothing.
bool lists(const ZVClipboard* clipboard, const NString* type)
{
    NSmartPtr<NArray> types = clipboard ? clipboard->types() : nullptr;
    return types && types->containsObject(const_cast<NString*>(type));
}

uint64_t dataSize(const ZVClipboard* clipboard)
{
    return static_cast<uint64_t>(clipboard->totalDataSize());
}

// Takes away the data but not the types themselves, so the receiver still learns what the
// clipboard held.
void emptyEveryType(ZVClipboard* clipboard)
{
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i) {
        if (auto* type = queryInterfaceAs<NString>(types->rawObjectAtIndex(i)))
            clipboard->removeDataForType(type);
    }
}

} // namespace

// m_encoder is built on m_gather, so the class must declare m_gather first: members are
// initialised in declaration order, not in the order of this list.
ZVPClipboardClientImpl::ZVPClipboardClientImpl()
    : m_identifier(NGUID::createGUID())
    , m_gather(nMake<ZVPClipboardGatherOutput>())
    , m_encoder(nMake<NBinaryEncoder>(m_gather.get()))
    , m_blockEncoder(nMake<NBinaryEncoder>())
    , m_clientCaps(NMutableDictionary::dictionary())
    , m_serverCaps(nMake<NDictionary>())
{
    NLog(kTag, this, kNLogDebug, "ctor.");
    m_blockEncoder->buffer()->keepCapacity();
    // This side offers file contracts and automatic sync from the start, but neither promises nor
    // plain files. setAutoSyncAvailable later changes the sync entry in this same dictionary.
    m_clientCaps->setBool(true, kCapFileContract);
    m_clientCaps->setBool(true, kCapAutoSync);
    m_clientCaps->setBool(false, kCapPromises);
    m_clientCaps->setBool(false, kCapFiles);
    setMessageLimit(kMessageLimit);
    addChannelErrorListener(this, &ZVPClipboardClientImpl::forwardFailure);
}

ZVPClipboardClientImpl::~ZVPClipboardClientImpl()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    // The indexer reports to this object: its thread ends first.
    if (m_indexer)
        m_indexer->stop();
    // Outgoing contracts outlive stop(): they end when the server sends a close for them, or here.
    for (auto& [id, outgoing] : m_outgoing)
        (void)outgoing.contract->close();
}

void ZVPClipboardClientImpl::forwardFailure(ZVPClientModule*, int32_t code, NString* text)
{
    failed.fire(this, code, text);
}

// Leaves ten bytes free in front of the body, because the length prefix is known only after the
// message has been encoded. m_length counts the body without that room.
void ZVPClipboardGatherOutput::reset()
{
    m_staged.assign(kPrefixRoom, 0);
    m_pieces.clear();
    m_length = 0;
}

// Short values are copied into m_staged; long ones are noted by address, with the staged position
// they follow. Six short bytes, a long value and four more short bytes give 20 staged bytes and
// one piece whose stagedEnd is 16.
int32_t ZVPClipboardGatherOutput::write(const void* bytes, uint64_t length)
{
    if (m_staged.size() < kPrefixRoom)
        reset();
    const auto* from = static_cast<const uint8_t*>(bytes);
    // The memory of a long value must stay valid and unchanged until flushTo has written it.
    // send() encodes and flushes within one call, while the message still holds its values.
    if (length >= kReferencedLength)
        m_pieces.push_back({ m_staged.size(), from, length });
    else
        m_staged.insert(m_staged.end(), from, from + length);
    m_length += length;
    return kNResultOK;
}

// Writes the prefix, then staged bytes and long values in their original order. The prefix is set
// against the end of its room: for a body of 300 bytes it takes two, so sending starts at offset 8
// and the body follows at 10 without a gap.
int32_t ZVPClipboardGatherOutput::flushTo(NOutputStream* stream)
{
    if (m_staged.size() < kPrefixRoom)
        reset();
    NWriteByteBuffer prefix;
    (void)prefix.writeVarint(static_cast<int64_t>(m_length));
    uint64_t sent = kPrefixRoom - prefix.length();
    std::memcpy(m_staged.data() + sent, prefix.bytes(), prefix.length());
    int32_t result = kNResultOK;
    for (const Piece& piece : m_pieces) {
        // Two long values in a row have the same stagedEnd, so no empty write falls between them.
        // After a failed write the loop still runs on, but writes nothing more.
        if (piece.stagedEnd > sent && result >= 0)
            result = stream->write(m_staged.data() + sent, piece.stagedEnd - sent);
        sent = piece.stagedEnd;
        if (result >= 0)
            result = stream->write(piece.bytes, piece.length);
    }
    // Sends the short bytes behind the last long value, or the whole message when there was no
    // long one.
    if (m_staged.size() > sent && result >= 0)
        result = stream->write(m_staged.data() + sent, m_staged.size() - sent);
    // The long values are the caller's: none is kept past the message.
    m_pieces.clear();
    return result < 0 ? result : kNResultOK;
}

// The encoding's result; what the channel makes of the write is not the caller's business.
int32_t ZVPClipboardClientImpl::send(MDataCoding* message)
{
    // The mutex covers everything from reset to flush, since all messages share one gather buffer
    // and stream. It is recursive, so methods that already hold it can call send().
    NRecursiveLock lock(m_moduleMutex);
    if (!isOpen())
        return kNResultNotReady;
    // Encoding merely fills the gather buffer, so a message that fails half way puts no bytes on
    // the channel.
    m_gather->reset();
    if (int32_t result = message->encodeWithEncoder(m_encoder.get()); result < 0)
        return result;
    (void)m_gather->flushTo(m_channelStream.get());
    return kNResultOK;
}

// The block's body is what follows the prefix room in the block encoder's buffer; prefix and body leave in one
// write.
void ZVPClipboardClientImpl::writeBlock()
{
    // With a 300-byte body the buffer holds 310 bytes. The two-byte prefix goes to offset 8, and
    // 302 bytes are written from there.
    NMutableData* data = m_blockEncoder->buffer();
    NWriteByteBuffer prefix;
    (void)prefix.writeVarint(static_cast<int64_t>(data->length() - kPrefixRoom));
    uint8_t* start = data->mutableBytes() + kPrefixRoom - prefix.length();
    std::memcpy(start, prefix.bytes(), prefix.length());
    (void)m_channelStream->write(start, data->length() - kPrefixRoom + prefix.length());
}

// The file's bytes are read straight into the encoder's buffer behind the reply's other fields and its data
// field's header: a block is neither allocated nor copied on its way to the channel.
int32_t ZVPClipboardClientImpl::sendBlock(
    ZVPClipboardMessageFileContractBlock* reply, ZVFileSendContract* contract, int64_t length)
{
    // Held while the file is read as well, because the block encoder's buffer is shared by all
    // contracts.
    NRecursiveLock lock(m_moduleMutex);
    if (!isOpen())
        return kNResultNotReady;
    using Block = ZVPClipboardMessageFileContractBlock;
    NMutableData* data = m_blockEncoder->buffer();
    (void)data->setLength(kPrefixRoom);
    // The data member is cleared so that the encoder writes the other fields alone; the data field
    // is added by hand below.
    reply->m_data = nullptr;
    reply->m_status = kZVPClipboardBlockOK;
    ZVP_CODE(reply->encodeWithEncoder(m_blockEncoder.get()));
    const uint64_t head = data->length();
    // The header's size depends on the data's length, which is unknown before the read. Space is
    // left for the length that was asked for.
    const uint64_t room = NBinaryEncoder::lengthHeaderSize(kNBinaryWireBytes, uint64_t(length), Block::kDataField);
    uint64_t count = 0;
    // If the buffer cannot grow or the file cannot be read, the half-built block is abandoned and
    // the same reply goes out through the ordinary encoder, with an error status and no data.
    if (!data->setLength(head + room + uint64_t(length))
        || contract->readBlockInto(reply->m_fileId, reply->m_offset, data->mutableBytes() + head + room, length, &count)
            < 0) {
        reply->m_status = kZVPClipboardBlockUnreadable;
        return send(reply);
    }
    // A short read at a file's end may take a shorter length header.
    const uint64_t used = NBinaryEncoder::lengthHeaderSize(kNBinaryWireBytes, count, Block::kDataField);
    if (used != room)
        std::memmove(data->mutableBytes() + head + used, data->mutableBytes() + head + room, count);
    (void)data->setLength(head);
    // With the buffer cut back to head, the header lands directly in front of the data. The length
    // set next takes the data bytes in again, so they must survive the shrinking and growing.
    ZVP_CODE(m_blockEncoder->encodeLengthHeader(kNBinaryWireBytes, count, Block::kDataField));
    (void)data->setLength(head + used + count);
    writeBlock();
    return kNResultOK;
}

// ---- Lifecycle

int32_t ZVPClipboardClientImpl::start(ZVPTransportSrc* source, ZVPTransportDest* destination)
{
    NLog(kTag, this, kNLogDebug, "starting clipboard.");
    int64_t channel = -1;
    // The 9 is the length of the name without its terminator. The channel number used later is the
    // one onOpenConfirm is given.
    return openChannel(source, destination, NData::dataWithBytes("CLIPBOARD", 9).get(), &channel);
}

void ZVPClipboardClientImpl::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    // A refused open reaches the listeners of failed through the channel error listener set in the
    // constructor.
    if (status != 0) {
        NLog(kTag, this, kNLogWarn, "clipboard open fail");
        reportChannelError(static_cast<int32_t>(status), "clipboard open fail");
        return;
    }
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "opened.");
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    NSmartPtr<NOutputStream> stream = channels ? channels->openChannel(channel) : nullptr;
    // Has to come before the capabilities are sent, because send() writes to this stream.
    setChannelStream(stream.get());
    started.fire(this);
    ZVPClipboardMessageClientCaps caps;
    caps.m_caps = m_clientCaps;
    (void)send(&caps);
}

void ZVPClipboardClientImpl::onChannelClosed(int64_t)
{
    NLog(kTag, this, kNLogDebug, "closed.");
}

void ZVPClipboardClientImpl::stop()
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "stopping clipboard.");
    // closeOwnChannel runs without this hold on the mutex; the remaining state is taken down after
    // it, under the mutex again.
    lock.unlock();
    closeOwnChannel();
    lock.lock();
    setChannelStream(nullptr);
    setRendererHolder(nullptr);
    // An indexing that ends while its thread is joined announces nothing.
    m_proposalState = kProposalEmpty;
    stopIndexer(lock);
    // The map is emptied before the contracts are closed, so a closeContract call made meanwhile
    // finds no entry and cannot disturb the loop.
    std::map<int32_t, NSmartPtr<ZVFileContract>> incoming;
    incoming.swap(m_incoming);
    for (auto& [id, contract] : incoming) {
        // Cleared first, so that the closing contract has no source left through which to send
        // requests or a close message.
        contract->setDataSource(nullptr);
        (void)contract->close();
    }
    m_runners.clear();
}

// Expects the caller's lock to be held, and returns with it held. Unlocking gives up one level of
// the recursive mutex, so the caller must not hold it a second time. State can change during the
// gap: callers set m_proposalState beforehand.
void ZVPClipboardClientImpl::stopIndexer(NRecursiveLock& lock)
{
    NSmartPtr<ZVPClipboardFileIndexator> indexer;
    indexer = m_indexer;
    // Cleared before the mutex is released, so another caller that gets in during the join finds
    // no indexer to stop.
    m_indexer = nullptr;
    if (!indexer)
        return;
    // Its thread may be waiting for the lock to report.
    lock.unlock();
    indexer->stop();
    lock.lock();
}

// ---- Renderers and alerts

void ZVPClipboardClientImpl::attachToRenderer(MZVPRenderer* renderer)
{
    // A window's session draws through a holder of its views: the alerts follow that holder's renderers.
    if (auto* views = queryInterfaceAs<ZVGLRendererHolder>(renderer)) {
        setRendererHolder(views);
        return;
    }
    // Renderers that cannot show alerts are passed over.
    auto* alerting = queryInterfaceAs<ZVGLRenderer>(renderer);
    if (alerting == nullptr)
        return;
    NSmartPtr<ZVGLRendererHolder> holder;
    {
        NRecursiveLock lock(m_moduleMutex);
        holder = m_holder;
    }
    // The first single renderer creates a holder without views, and later ones join it. An
    // existing holder is kept, so attaching a second renderer does not push out the first.
    if (!holder) {
        holder = nMake<ZVGLRendererHolderHeadless>();
        setRendererHolder(holder.get());
    }
    holder->addRenderer(alerting);
}

// Moves the subscription from the old holder to the new one. With null it just unsubscribes, and
// the refresh then empties the list of alert renderers.
void ZVPClipboardClientImpl::setRendererHolder(ZVGLRendererHolder* holder)
{
    NRecursiveLock lock(m_moduleMutex);
    if (m_holder.get() != holder) {
        if (m_holder)
            m_holder->changed.removeTarget(this);
        m_holder = holder;
        if (m_holder)
            m_holder->changed.add(this, &ZVPClipboardClientImpl::onHolderChanged);
    }
    refreshRenderers();
}

void ZVPClipboardClientImpl::onHolderChanged(ZVGLRendererHolder*)
{
    refreshRenderers();
}

// Rebuilds the list from nothing. The old subscriptions go first, because a renderer that stays
// would otherwise be subscribed twice and report one answer two times.
void ZVPClipboardClientImpl::refreshRenderers()
{
    NRecursiveLock lock(m_moduleMutex);
    for (auto& renderer : m_alertRenderers)
        renderer->alertAnswered.removeTarget(this);
    m_alertRenderers.clear();
    if (!m_holder)
        return;
    NSmartPtr<NArray> renderers = m_holder->renderers();
    for (uint64_t i = 0; renderers && i < renderers->count(); ++i) {
        auto* renderer = queryInterfaceAs<ZVGLRenderer>(renderers->rawObjectAtIndex(i));
        if (renderer == nullptr)
            continue;
        m_alertRenderers.emplace_back(renderer);
        renderer->alertAnswered.add(this, &ZVPClipboardClientImpl::onRendererAlert);
    }
}

// Each row gives the text, its translation comment, the button, its comment, whether the yes
// button is enabled, and the seconds. The yes button is enabled just for the two offers to send or
// receive files. savingDialog changes nothing but the text for files that were sent.
ZVPClipboardClientImpl::AlertText ZVPClipboardClientImpl::alertText(int32_t alert, bool savingDialog)
{
    constexpr const char* kText = "[ClipboardAlert] text";
    constexpr const char* kGray = "[ClipboardAlert] gray button text";
    constexpr const char* kButton = "[ClipboardAlert] button";
    switch (alert) {
    case kAlertSendFiles:
        return { "You have copied files into pasteboard.", kText, "Send to remote computer", kButton, true, 20 };
    case kAlertReceiveFiles:
        return { "You have copied files to the clipboard on remote computer.", kText, "Receive clipboard", kButton,
            true, 20 };
    case kAlertIndexing:
        return { "Indexing files in the clipboard, please wait", kText, "OK", kGray, false, -1 };
    case kAlertRemoteIndexing:
        return { "Indexing files in the clipboard on the remote machine, please wait", kText, "OK", kGray, false, -1 };
    case kAlertCanceled:
        return { "Clipboard canceled", kText, "OK", kGray, false, 4 };
    case kAlertRemoteCanceled:
        return { "Clipboard canceled on remote device", kText, "OK", kGray, false, 4 };
    case kAlertFilesSent:
        return { savingDialog ? "Files were sent. Select save destination on the remote computer."
                              : "Files were sent. Paste the contents on the remote computer.",
            "[ClipboardAlert] files ready, paste on remote", "OK", kGray, false, 4 };
    case kAlertIndexingFailed:
        return { "Failed to index files in the clipboard.", kText, "OK", kGray, false, 4 };
    // This is the row for kAlertFilesReady, which has no case of its own; an unknown alert number
    // gets it too.
    default:
        return { "Files are ready to transfer.", "[ClipboardAlert] ", "Start Transfer", kButton, false, 4 };
    }
}

NSmartPtr<NMutableDictionary> ZVPClipboardClientImpl::alertStyle(bool yesButtonEnabled)
{
    auto style = NMutableDictionary::dictionary();
    // Without a helper or the bitmap, the style simply lacks its background entry.
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::instance()) {
        if (NSmartPtr<NBitmap> background = helper->bitmapNamed(NSTR("tooltip_bg")))
            style->setObject(background.get(), NSTR("background"));
    }
    style->setInt64(2, NSTR("position"));
    style->setObject(NColor::whiteColor().get(), NSTR("textColor"));
    for (NString* key : { NSTR("paddingTop"), NSTR("paddingBottom"), NSTR("paddingLeft"), NSTR("paddingRight") })
        style->setInt64(16, key);
    style->setObject(NColor::colorWithRGBA(114, 114, 114, 255).get(), NSTR("normalButtonBackground"));
    style->setObject(NColor::colorWithRGBA(146, 146, 146, 255).get(), NSTR("pushedButtonBackground"));
    style->setObject(NColor::colorWithRGBA(130, 130, 130, 255).get(), NSTR("hoveredButtonBackground"));
    style->setBool(yesButtonEnabled, NSTR("yesButtonEnabled"));
    return style;
}

void ZVPClipboardClientImpl::showAlert(int32_t alert)
{
    NRecursiveLock lock(m_moduleMutex);
    const AlertText row = alertText(alert, serverShowsDialogForFileSaving());
    NLog(kTag, this, kNLogDebug, "alert %d: %s", alert, row.text);
    for (const auto& renderer : m_alertRenderers) {
        NSmartPtr<NString> text = NLocalizedString(row.text, row.comment);
        NSmartPtr<NString> button = NLocalizedString(row.button, row.buttonComment);
        NSmartPtr<NMutableDictionary> style = alertStyle(row.yesButton);
        NSmartPtr<ZVGLRenderer> target = renderer;
        const double seconds = row.seconds;
        // The function may run after this method has returned and the renderer list has changed,
        // so it captures counted references and a copy of the seconds rather than anything by
        // reference.
        NSelector::performOnMainThread(NSelector::withFunction([target, text, button, style, seconds] {
            target->showAlert(text.get(), button.get(), style.get(), seconds);
        }).get(),
            false);
    }
}

void ZVPClipboardClientImpl::onRendererAlert(ZVGLRenderer*, int32_t answer)
{
    alertAnswered(answer);
}

// Steps the file proposal on. A local copy goes from kProposalLocal through yes to
// kProposalLocalIndexing, and indexingFinished returns it to kProposalEmpty. Answers that do not
// fit the current state, such as a second yes while indexing, change nothing.
void ZVPClipboardClientImpl::alertAnswered(int32_t answer)
{
    NRecursiveLock lock(m_moduleMutex);
    if (answer == ZVGLRenderer::kAlertYes && m_proposalState == kProposalLocal) {
        m_proposalState = kProposalLocalIndexing;
        NSmartPtr<ZVPClipboardFileIndexator> earlier;
        earlier = m_indexer;
        m_indexer = nMake<ZVPClipboardFileIndexator>(this, m_proposalClipboard.get());
        showAlert(kAlertIndexing);
        // The new indexer is already in place when the old one is joined. The mutex is released
        // for the join, since the old thread may be waiting for it to report.
        if (earlier) {
            lock.unlock();
            earlier->stop();
            lock.lock();
        }
    } else if (answer == ZVGLRenderer::kAlertYes && m_proposalState == kProposalRemote) {
        // The server now does the indexing. Its next promises message is taken as the outcome by
        // onPromises and goes to remoteFilesReady.
        m_proposalState = kProposalRemoteIndexing;
        ZVPClipboardMessageFileContractProposalAccept accept;
        (void)send(&accept);
        showAlert(kAlertRemoteIndexing);
    } else if (answer == ZVGLRenderer::kAlertOther && m_proposalState == kProposalLocalIndexing) {
        // Set before the join, so a result that arrives while the thread is ending meets the state
        // check in indexingFinished and is dropped.
        m_proposalState = kProposalEmpty;
        stopIndexer(lock);
        showAlert(kAlertCanceled);
    } else if (answer == ZVGLRenderer::kAlertOther && m_proposalState == kProposalRemoteIndexing) {
        m_proposalState = kProposalEmpty;
        ZVPClipboardMessageFileContractProposalCancel cancel;
        (void)send(&cancel);
        showAlert(kAlertRemoteCanceled);
    } else if (answer == ZVGLRenderer::kAlertFaded && m_proposalState <= kProposalRemote) {
        // Reached just for states up to kProposalRemote, so an alert that fades during indexing
        // does not cancel it. The comparison depends on the order of the constants: the indexing
        // states must stay above kProposalRemote.
        NLog(kTag, this, kNLogDebug, "CB-FC state is Empty");
        m_proposalState = kProposalEmpty;
    }
}

// ---- Capabilities

bool ZVPClipboardClientImpl::serverFlag(const char* key)
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->boolForKey(NString::stringWithUTF8String(key).get());
}

// Answers from this side's own capabilities, which setAutoSyncAvailable changes, not from what the
// server announced. The methods below use it to tell automatic from manual mode.
bool ZVPClipboardClientImpl::isAutoSyncAvailable()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_clientCaps->boolForKey(kCapAutoSync);
}

bool ZVPClipboardClientImpl::serverSupportsFileContract()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->boolForKey(kCapFileContract);
}

bool ZVPClipboardClientImpl::serverSupportsFiles()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->boolForKey(kCapFiles);
}

bool ZVPClipboardClientImpl::serverShowsDialogForFileSaving()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps->boolForKey(kCapSavingDialog);
}

// Gives 0 when the server named no maximum, which sendClipboardData takes as no limit.
uint32_t ZVPClipboardClientImpl::serverMaxSize()
{
    NRecursiveLock lock(m_moduleMutex);
    NSmartPtr<NNumber> limit = m_serverCaps->numberObjectForKey(kCapMaxSize);
    return limit ? limit->unsignedIntValue() : 0;
}

// New capabilities replace the dictionary instead of changing it here, so a caller keeps the set
// it was given.
NSmartPtr<NDictionary> ZVPClipboardClientImpl::serverCaps()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverCaps;
}

int32_t ZVPClipboardClientImpl::proposalState()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_proposalState;
}

uint32_t ZVPClipboardClientImpl::pendingTransaction()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_pending;
}

size_t ZVPClipboardClientImpl::outgoingContractCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_outgoing.size();
}

size_t ZVPClipboardClientImpl::incomingContractCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_incoming.size();
}

size_t ZVPClipboardClientImpl::runnerCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_runners.size();
}

void ZVPClipboardClientImpl::setAutoSyncAvailable(bool on)
{
    NRecursiveLock lock(m_moduleMutex);
    // An unchanged value sends nothing, so repeated calls cost no messages.
    if (m_clientCaps->boolForKey(kCapAutoSync) == on)
        return;
    // The promised data is no longer expected. Left set, the number would make the next status
    // message count as a failed receive instead of the result of a send.
    if (!on && m_pending != 0) {
        NLog(kTag, this, kNLogDebug, "autosync disabled with pending trx, finalize it.");
        m_pending = 0;
    }
    // Must precede the send, because the message encodes this same dictionary.
    m_clientCaps->setBool(on, kCapAutoSync);
    NLog(kTag, this, kNLogDebug, "sending changed ClientCaps.");
    ZVPClipboardMessageClientCaps caps;
    caps.m_caps = m_clientCaps;
    (void)send(&caps);
}

// ---- Sending the local clipboard

int32_t ZVPClipboardClientImpl::sendClipboardPromises(ZVClipboard* clipboard)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!isOpen()) {
        NLog(kTag, this, kNLogDebug, "send promises: clipboard client not ready, ignoring");
        return kNResultNotReady;
    }
    if (clipboard == nullptr)
        return kNResultInvalidArguments;
    // Clipboards are stamped with the same identifier in both directions. A refusal ends the send
    // quietly with an OK result, which keeps a clipboard from travelling round between the two
    // sides.
    if (!clipboard->addUUID(m_identifier.get())) {
        NLog(kTag, this, kNLogDebug, "sendClipboardPromises add UUID: EPIC FAIL");
        return kNResultOK;
    }
    // A file proposal sends nothing yet: the clipboard is kept for the indexer and the user is
    // asked first. While an indexing runs on either side, a new proposal is dropped so that it
    // cannot replace the one in progress.
    if (serverSupportsFileContract() && lists(clipboard, kZVClipboardTypeFileContractProposal)) {
        if (m_proposalState == kProposalLocalIndexing || m_proposalState == kProposalRemoteIndexing)
            return kNResultOK;
        m_proposalState = kProposalLocal;
        m_proposalClipboard = clipboard;
        showAlert(kAlertSendFiles);
        return kNResultOK;
    }
    // The data that answers these promises carries the same number. From 4, the promises go out as
    // 5, and in automatic mode sendClipboardData sends 5 again.
    ++m_sequence;
    if (!serverSupportsFiles() && lists(clipboard, kZVClipboardTypeFiles)) {
        NLog(kTag, this, kNLogDebug, "removing file promise.");
        clipboard->removeType(kZVClipboardTypeFiles);
    }
    int32_t contractId = kZVPClipboardNoContract;
    if (serverSupportsFileContract() && lists(clipboard, kZVClipboardTypeFileContract))
        contractId = registerOutgoing(clipboard, &lock);
    return sendPromises(clipboard, contractId);
}

// Uses m_sequence as it stands; both callers have raised it just before.
int32_t ZVPClipboardClientImpl::sendPromises(ZVClipboard* clipboard, int32_t contractId)
{
    NLog(kTag, this, kNLogDebug, "sending: [%d] Promises.", m_sequence);
    ZVPClipboardMessagePromises promises;
    promises.m_sequence = m_sequence;
    promises.m_clipboard = clipboard;
    promises.m_contractId = contractId;
    return send(&promises);
}

// Creates the contract for the clipboard's files and returns its id. With a lock passed,
// setContract runs with that lock released; with null, the caller's hold stays in place.
int32_t ZVPClipboardClientImpl::registerOutgoing(ZVClipboard* clipboard, NRecursiveLock* unlockDuringSetup)
{
    NSmartPtr<ZVFileSendContract> contract = ZVFileSendContract::create();
    // Taken before the mutex can be released, so two registrations that overlap still get
    // different ids.
    const int32_t id = m_contractCounter++;
    contract->setContractId(id);
    NSmartPtr<NDictionary> dictionary = clipboard->fileContract();
    if (unlockDuringSetup)
        unlockDuringSetup->unlock();
    contract->setContract(dictionary.get());
    if (unlockDuringSetup)
        unlockDuringSetup->lock();
    NSmartPtr<NArray> paths = dictionary ? dictionary->arrayForKey(NSTR("paths")) : nullptr;
    // Entered once it is set up, so a block request cannot find a half-prepared contract. The path
    // count bounds the file ids in onBlockRequest: with 3 paths, ids 0 to 2 pass and 3 is refused;
    // without paths, none pass.
    m_outgoing.try_emplace(id, Outgoing { contract, paths ? paths->count() : 0 });
    return id;
}

int32_t ZVPClipboardClientImpl::sendClipboardData(ZVClipboard* clipboard)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!isOpen()) {
        NLog(kTag, this, kNLogDebug, "send data: clipboard client not ready, ignoring");
        return kNResultNotReady;
    }
    if (clipboard == nullptr)
        return kNResultInvalidArguments;
    if (!clipboard->addUUID(m_identifier.get())) {
        NLog(kTag, this, kNLogDebug, "sendClipboardData add UUID: EPIC FAIL");
        return kNResultOK;
    }
    NLog(kTag, this, kNLogDebug, "sending clipboard data.");
    NLog(kTag, this, kNLogDebug, "clipboard size: %u.", static_cast<uint32_t>(dataSize(clipboard)));
    const uint64_t limit = serverMaxSize();
    if (!isAutoSyncAvailable()) {
        // A manual send starts an exchange of its own and needs a new number; in automatic mode
        // the number of the promises is kept.
        ++m_sequence;
        // The biggest types lose their data until the rest fits.
        while (limit != 0 && dataSize(clipboard) > limit) {
            // With a limit of 100 and types of 80, 50 and 10 bytes, the 80 go first and the
            // remaining 60 fit. Without a largest type the loop ends, as it could make no more
            // progress.
            NSmartPtr<NString> largest = clipboard->largestType();
            if (!largest)
                break;
            NLog(kTag, this, kNLogDebug, "removing [%N]", largest.get());
            clipboard->removeDataForType(largest.get());
        }
        // The result is OK although nothing was sent: the failure is reported through dataSent. A
        // clipboard that was empty from the start also ends here when there is a limit.
        if (limit != 0 && dataSize(clipboard) == 0) {
            NLog(kTag, this, kNLogDebug, "final clipboard is empty (contents don't fit at all?), cancel sending.");
            dataSent.fire(this, kNResultFail);
            return kNResultOK;
        }
    } else if (limit != 0 && dataSize(clipboard) > limit) {
        // The data answers the server's request for the last promises: it gets the list of types alone.
        NLog(kTag, this, kNLogDebug, "clipboard size is too big (%u > %u), removing data.",
            static_cast<uint32_t>(dataSize(clipboard)), static_cast<uint32_t>(limit));
        // Other than in manual mode, nothing is dropped type by type: one byte over the limit
        // costs the data of the whole clipboard.
        emptyEveryType(clipboard);
    }
    NLog(kTag, this, kNLogDebug, "final clipboard size: %u.", static_cast<uint32_t>(dataSize(clipboard)));
    NLog(kTag, this, kNLogDebug, "sending: [%d] Data.", m_sequence);
    ZVPClipboardMessageData data;
    data.m_sequence = m_sequence;
    data.m_clipboard = clipboard;
    return send(&data);
}

int32_t ZVPClipboardClientImpl::sendClipboardDataRequest(ZVClipboard* clipboard)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!isOpen()) {
        NLog(kTag, this, kNLogDebug, "send data request: clipboard client not ready, ignoring");
        return kNResultNotReady;
    }
    NLog(kTag, this, kNLogDebug, "sending clipboard data request.");
    // In automatic mode the request repeats the number of the last promises received, so the
    // server can tell which are meant. In manual mode it opens an exchange with a new number.
    const uint32_t sequence = isAutoSyncAvailable() ? m_pending : ++m_sequence;
    // Fires before the request is encoded, so listeners hear of the wait even if the send then
    // fails.
    waitingForData.fire(this);
    NLog(kTag, this, kNLogDebug, "sending: [%d] DataRequest.", sequence);
    ZVPClipboardMessageDataRequest request;
    request.m_sequence = sequence;
    request.m_clipboard = clipboard;
    return send(&request);
}

// ---- Receiving

int32_t ZVPClipboardClientImpl::onMessage(const uint8_t* bytes, uint64_t length)
{
    NRecursiveLock lock(m_moduleMutex);
    NBinaryDecoder decoder;
    uint8_t type = 0;
    // The decoder has scanned the whole body after this, and the cases below read their message
    // from it without a second scan.
    if (int32_t result = ZVPScheme::readType(&decoder, bytes, length, &type); result < 0)
        return result;
    if (type != kZVPClipboardFileContractBlock && type != kZVPClipboardFileContractBlockRequest)
        NLog(kTag, this, kNLogDebug, "got message from server: %d.", type);
    switch (type) {
    case kZVPClipboardServerCaps: {
        ZVPClipboardMessageServerCaps caps;
        if (int32_t result = caps.decodeWithDecoder(&decoder); result < 0)
            return result;
        NLog(kTag, this, kNLogDebug, "got: ServerCaps: %N", caps.m_caps.get());
        // Stored before the event, so a listener that asks this object about the server gets the
        // new answers.
        m_serverCaps = caps.m_caps;
        serverCapsReceived.fire(this, m_serverCaps.get());
        return kNResultOK;
    }
    case kZVPClipboardPromises:
        return onPromises(&decoder);
    case kZVPClipboardDataRequest: {
        ZVPClipboardMessageDataRequest request;
        if (int32_t result = request.decodeWithDecoder(&decoder); result < 0)
            return result;
        NLog(kTag, this, kNLogDebug, "got: [%d] DataRequest.", request.m_sequence);
        // In manual mode the server's request is no error: it is logged and the message counts as
        // handled.
        if (!isAutoSyncAvailable())
            NLog(kTag, this, kNLogDebug, "DataRequest in manual mode, ignoring.");
        else
            dataRequested.fire(this, request.m_clipboard.get());
        return kNResultOK;
    }
    case kZVPClipboardData: {
        ZVPClipboardMessageData data;
        data.m_storage = messageStorage();
        if (int32_t result = data.decodeWithDecoder(&decoder); result < 0)
            return result;
        NLog(kTag, this, kNLogDebug, "got: [%d] Data.", data.m_sequence);
        if (!data.m_clipboard->addUUID(m_identifier.get()))
            return kNResultOK;
        dataReceived.fire(this, data.m_clipboard.get(), kNResultOK);
        // Cleared after the event, so a handler that asks for pendingTransaction() still sees the
        // number the data belongs to.
        m_pending = 0;
        return kNResultOK;
    }
    case kZVPClipboardStatus: {
        ZVPClipboardMessageStatus status;
        if (int32_t result = status.decodeWithDecoder(&decoder); result < 0)
            return result;
        NLog(kTag, this, kNLogDebug, "got: [%d] Status.", status.m_sequence);
        NLog(kTag, this, kNLogDebug, "status: %d.", status.m_status);
        // One status message serves both directions. While remote data is awaited it means that
        // data will not come, whatever its code; otherwise it is the outcome of this side's last
        // send.
        if (m_pending != 0)
            dataReceived.fire(this, nullptr, kNResultFail);
        else
            dataSent.fire(this, status.m_status == 0 ? kNResultOK : kNResultFail);
        m_pending = 0;
        return kNResultOK;
    }
    case kZVPClipboardFileContractBlock:
        return onBlock(&decoder, lock);
    case kZVPClipboardFileContractBlockRequest:
        return onBlockRequest(&decoder);
    case kZVPClipboardFileContractClose: {
        ZVPClipboardMessageFileContractClose close;
        if (int32_t result = close.decodeWithDecoder(&decoder); result < 0)
            return result;
        NLog(kTag, this, kNLogDebug, "got: [%d] FileContract close.", close.m_contractId);
        auto found = m_outgoing.find(close.m_contractId);
        if (found != m_outgoing.end()) {
            // This reference keeps the contract alive once its entry is erased. Erasing before
            // closing means that no lookup can return a contract that is being closed.
            NSmartPtr<ZVFileSendContract> contract = found->second.contract;
            m_outgoing.erase(found);
            (void)contract->close();
        }
        return kNResultOK;
    }
    case kZVPClipboardFileContractProposalNew:
        NLog(kTag, this, kNLogDebug, "got: FileContract ProposalNew.");
        // Ignored while an indexing runs. A local proposal still waiting for its answer is
        // replaced, so a later yes accepts the remote files.
        if (m_proposalState <= kProposalRemote) {
            m_proposalState = kProposalRemote;
            showAlert(kAlertReceiveFiles);
        }
        return kNResultOK;
    default:
        NLog(kTag, this, kNLogWarn, "unknown message: %d.", type);
        m_pending = 0;
        return kNResultFail;
    }
}

int32_t ZVPClipboardClientImpl::onPromises(MDataDecoder* decoder)
{
    auto promises = nMake<ZVPClipboardMessagePromises>();
    if (int32_t result = promises->decodeWithDecoder(decoder); result < 0)
        return result;
    NLog(kTag, this, kNLogDebug, "got: [%d] Promises.", promises->m_sequence);
    if (!promises->m_clipboard->addUUID(m_identifier.get()))
        return kNResultOK;
    if (!isAutoSyncAvailable()) {
        NLog(kTag, this, kNLogDebug, "Promises in manual mode, ignoring.");
        return kNResultOK;
    }
    // After an accepted proposal these promises report the server's indexing, so they go to the
    // contract path and promisesReceived does not fire.
    if (serverSupportsFileContract() && m_proposalState == kProposalRemoteIndexing) {
        remoteFilesReady(promises.get());
        return kNResultOK;
    }
    // Set before the event, because a handler may request the data at once and
    // sendClipboardDataRequest uses this number.
    m_pending = promises->m_sequence;
    promisesReceived.fire(this, promises->m_clipboard.get());
    return kNResultOK;
}

void ZVPClipboardClientImpl::remoteFilesReady(ZVPClipboardMessagePromises* message)
{
    m_proposalState = kProposalEmpty;
    const int32_t id = message->m_contractId;
    showAlert(id == kZVPClipboardIndexingFailed ? kAlertIndexingFailed : kAlertFilesReady);
    // Ids from 0 up name a contract; for a negative one there is nothing to fetch, and just the
    // alert and the pending number remain.
    if (id >= 0) {
        NSmartPtr<ZVFileContract> contract = ZVFileContract::create();
        if (contract) {
            contract->setContractId(id);
            NSmartPtr<NDictionary> dictionary = message->m_clipboard->fileContract();
            contract->setContract(dictionary.get());
            // The data source and the entry in m_incoming must both exist before the runner
            // starts: it may ask for blocks at once, and onBlock looks up their replies there.
            contract->setDataSource(this);
            m_incoming.try_emplace(id, contract);
            contract->setClipboardUUIDs(ZVClipboard::stringFromUUIDs(message->m_clipboard->uuids().get()).get());
            if (NSmartPtr<ZVFileContractRunner> runner = ZVFileContractRunner::create()) {
                // A runner that fails to start is logged but still kept; addRunner clears it away
                // on a later call once it reports that it has finished.
                if (int32_t result = runner->run(contract.get()); result != 0)
                    NLog(kTag, this, kNLogDebug, "Failed to set cb as clipboard: (%d)", result);
                addRunner(runner.get());
            }
        }
    }
    m_pending = message->m_sequence;
}

int32_t ZVPClipboardClientImpl::onBlockRequest(MDataDecoder* decoder)
{
    ZVPClipboardMessageFileContractBlockRequest request;
    if (int32_t result = request.decodeWithDecoder(decoder); result < 0)
        return result;
    ZVPClipboardMessageFileContractBlock reply;
    // The reply repeats the request's tag, ids and offset, so the server can match it to what it
    // asked for, in refusals too.
    reply.m_tag = request.m_tag;
    reply.m_contractId = request.m_contractId;
    reply.m_fileId = request.m_fileId;
    reply.m_offset = request.m_offset;
    // An unknown contract and an impossible file, offset or length get different statuses. A valid
    // request for more than kMaxBlockLength bytes is answered with a shorter block.
    auto found = m_outgoing.find(request.m_contractId);
    if (found == m_outgoing.end()) {
        NLog(kTag, this, kNLogDebug, "sending error: [%d] FileContract block.", request.m_contractId);
        reply.m_status = kZVPClipboardBlockUnknownContract;
    } else if (request.m_fileId < 0 || static_cast<uint64_t>(request.m_fileId) >= found->second.fileCount
        || request.m_offset < 0 || request.m_length < 0) {
        // The server's numbers name a file and a place in it; anything else is refused before any file is touched.
        reply.m_status = kZVPClipboardBlockFailed;
    } else {
        (void)sendBlock(&reply, found->second.contract.get(), std::min(request.m_length, kMaxBlockLength));
        return kNResultOK;
    }
    (void)send(&reply);
    // A refused request has still been handled: the refusal travels in the reply's status and is
    // not a failure of this message.
    return kNResultOK;
}

int32_t ZVPClipboardClientImpl::onBlock(MDataDecoder* decoder, NRecursiveLock& lock)
{
    ZVPClipboardMessageFileContractBlock block;
    if (int32_t result = block.decodeWithDecoder(decoder); result < 0)
        return result;
    auto found = m_incoming.find(block.m_contractId);
    if (block.m_status == kZVPClipboardBlockOK) {
        if (found == m_incoming.end()) {
            NLog(kTag, this, kNLogWarn, "Invalid FC msg #1");
            return kNResultFail;
        }
        // With the mutex released, another thread may erase the entry, so the contract is held by
        // its own reference and the iterator is not used again.
        NSmartPtr<ZVFileContract> contract = found->second;
        // The contract takes its own lock and may call back from other threads with it held.
        lock.unlock();
        (void)contract->receiveBlock(0, block.m_tag, block.m_offset, block.m_data.get());
        // The caller's lock object has to be held again on return, as onMessage expects.
        lock.lock();
        return kNResultOK;
    }
    if (block.m_status == kZVPClipboardBlockFailed || block.m_status == kZVPClipboardBlockUnreadable) {
        NLog(kTag, this, kNLogDebug, "Failed to request data block for contract (closing): %d", block.m_contractId);
        if (found == m_incoming.end()) {
            NLog(kTag, this, kNLogWarn, "Invalid FC msg #2");
            return kNResultFail;
        }
        NSmartPtr<ZVFileContract> contract = found->second;
        // The entry and the data source are removed before the close, so the contract cannot call
        // closeContract and no close message goes back to the server.
        m_incoming.erase(found);
        contract->setDataSource(nullptr);
        (void)contract->close();
        return kNResultOK;
    }
    NLog(kTag, this, kNLogWarn, "Invalid FC msg #3");
    return kNResultFail;
}

// ---- The receiving contracts' data source

int32_t ZVPClipboardClientImpl::requestBlock(
    int32_t contractId, int32_t tag, int32_t fileId, int64_t offset, int64_t length)
{
    // Needs no lock of its own: the request is a local, and send() takes the mutex for the shared
    // encoder.
    ZVPClipboardMessageFileContractBlockRequest request;
    request.m_tag = tag;
    request.m_contractId = contractId;
    request.m_fileId = fileId;
    request.m_length = length;
    request.m_offset = offset;
    return send(&request);
}

int32_t ZVPClipboardClientImpl::closeContract(int32_t contractId)
{
    NRecursiveLock lock(m_moduleMutex);
    NSmartPtr<ZVFileContract> kept;
    // An id without an entry is no error here: the close message is still sent.
    if (auto found = m_incoming.find(contractId); found != m_incoming.end()) {
        kept = found->second;
        m_incoming.erase(found);
    }
    NLog(kTag, this, kNLogDebug, "sending close File Contract: contract: %d", contractId);
    ZVPClipboardMessageFileContractClose close;
    close.m_contractId = contractId;
    const int32_t result = send(&close);
    // The contract may be closing itself from inside this call: it goes once the lock is left.
    lock.unlock();
    kept = nullptr;
    return result;
}

void ZVPClipboardClientImpl::addRunner(ZVFileContractRunner* runner)
{
    NRecursiveLock lock(m_moduleMutex);
    // Adding a runner marks all earlier ones as released, but drops just those that have finished.
    // The others stay referenced until a later call finds them done, or stop() clears the list. A
    // null runner does this tidying alone.
    for (auto& kept : m_runners)
        kept->setReleased(true);
    std::erase_if(m_runners, [](const NSmartPtr<ZVFileContractRunner>& kept) { return kept->isFinished(); });
    if (runner != nullptr)
        m_runners.emplace_back(runner);
}

// ---- The local indexing

void ZVPClipboardClientImpl::indexingFinished(NData* data, int32_t result)
{
    NRecursiveLock lock(m_moduleMutex);
    // A result counts only while it is awaited: a cancel or stop() has already set the state to
    // empty, and a late report then ends here.
    if (m_proposalState != kProposalLocalIndexing)
        return;
    m_proposalState = kProposalEmpty;
    if (result < 0 || data == nullptr) {
        // Nothing was indexed: promises built from nothing would offer the server an empty contract.
        NLog(kTag, this, kNLogDebug, "indexing failed: %d", result);
        showAlert(kAlertIndexingFailed);
        return;
    }
    showAlert(kAlertFilesSent);
    // Before the types are examined below, the index is stored in the clipboard as its file
    // contract, which registerOutgoing reads back.
    NSmartPtr<ZVClipboard> clipboard = m_proposalClipboard;
    (void)clipboard->setFileContract(data);
    ++m_sequence;
    if (!serverSupportsFiles() && lists(clipboard.get(), kZVClipboardTypeFiles)) {
        NLog(kTag, this, kNLogDebug, "removing file promise.");
        clipboard->removeType(kZVClipboardTypeFiles);
    }
    int32_t contractId = kZVPClipboardNoContract;
    // Null keeps the mutex held while the contract is set up, unlike the call in
    // sendClipboardPromises, so the clipboard and sequence number cannot change before the
    // promises go out.
    if (serverSupportsFileContract() && lists(clipboard.get(), kZVClipboardTypeFileContract))
        contractId = registerOutgoing(clipboard.get(), nullptr);
    (void)sendPromises(clipboard.get(), contractId);
}
