// The CLIPBOARD channel's client: announces and delivers the local clipboard under transaction numbers within the
// server's size limit, passes the remote one to the session, and carries files copied to a clipboard: proposals
// the user accepts in an in-viewer alert, the local indexing into a contract, outgoing contracts served block by
// block, and incoming contracts fetched for the local side through their runners. Its only lock is the channel
// module's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "CvShared/core/NGUID.h"
#include "CvShared/io/NStream.h"
#include "clipboard/ZVFileContract.h"
#include "clipboard/ZVPClipboardFileIndexator.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPClipboardMessages.h"
#include "zvp/session/ZVPChannelClients.h"

// The writes of one encoded message: its small pieces gathered behind room for the length prefix, its large
// values (clipboard data) left where they lie and written from there, so that a clipboard of many megabytes is
// not copied on its way to the channel.
class ZVPClipboardGatherOutput final : public NOutputStream {
    N_CLASS_NAME(ZVPClipboardGatherOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    // Values at least this long are written from where they lie.
    static constexpr uint64_t kReferencedLength = 64 << 10;

    // Keeps a long value's address: it must stay unchanged until flushTo.
    int32_t write(const void* bytes, uint64_t length) override;
    // Empties it for the next message.
    void reset();
    // The length prefix and the pieces in order onto the stream: the first write failure, or 0.
    int32_t flushTo(NOutputStream* stream);

private:
    // A long value, written once the staged bytes before stagedEnd have gone.
    struct Piece {
        uint64_t stagedEnd;
        const uint8_t* bytes;
        uint64_t length;
    };
    std::vector<uint8_t> m_staged;
    std::vector<Piece> m_pieces;
    uint64_t m_length = 0;
};

class ZVPClipboardClientImpl : public ZVPClipboardClient,
                               public MZVClipboardFileContractDataSource,
                               public MZVPClipboardFileIndexatorDelegate {
    N_CLASS_NAME(ZVPClipboardClientImpl)
public:
    N_QUERY_INTERFACE(ZVPClipboardClient, MZVClipboardFileContractDataSource, MZVPClipboardFileIndexatorDelegate)

    // Clipboards may carry images and documents: the channel takes messages this long.
    static constexpr uint64_t kMessageLimit = 128ull << 20;
    // The most a block request gets, what a receiving contract asks for.
    static constexpr int64_t kMaxBlockLength = 1048576;

    // The proposal states of files offered through the clipboard.
    enum ProposalState : int32_t {
        kProposalEmpty = 0,
        kProposalLocal = 1,
        kProposalRemote = 2,
        kProposalLocalIndexing = 3,
        kProposalRemoteIndexing = 4,
    };
    // The alerts, numbered as the user sees them come.
    enum Alert : int32_t {
        kAlertSendFiles = 1,
        kAlertReceiveFiles = 2,
        kAlertIndexing = 3,
        kAlertRemoteIndexing = 4,
        kAlertCanceled = 5,
        kAlertRemoteCanceled = 6,
        kAlertFilesSent = 7,
        kAlertIndexingFailed = 8,
        kAlertFilesReady = 9,
    };

    ZVPClipboardClientImpl();

    // The session's seam.
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination) override;
    void stop() override;
    void setAutomaticSync(bool enabled) override { setAutoSyncAvailable(enabled); }
    // A renderer that shows alerts joins a holder of the client's own when none was set.
    void attachToRenderer(MZVPRenderer* renderer) override;
    void setRendererHolder(ZVGLRendererHolder* holder) override;
    int32_t sendClipboardPromises(ZVClipboard* clipboard) override;
    // The clipboard is pruned in place to the server's limit.
    int32_t sendClipboardData(ZVClipboard* clipboard) override;
    int32_t sendClipboardDataRequest(ZVClipboard* clipboard) override;

    void setAutoSyncAvailable(bool on);
    void refreshRenderers();
    // 0 yes, -3 the other button, -2 faded away unanswered.
    void alertAnswered(int32_t answer);

    bool isAutoSyncAvailable();
    bool serverSupportsFileContract();
    bool serverSupportsFiles();
    bool serverShowsDialogForFileSaving();
    uint32_t serverMaxSize();
    NSmartPtr<NDictionary> serverCaps();
    NSmartPtr<NGUID> identifier() const { return m_identifier; }
    int32_t proposalState();
    uint32_t pendingTransaction();
    size_t outgoingContractCount();
    size_t incomingContractCount();
    size_t runnerCount();

    // MZVClipboardFileContractDataSource: what the receiving contracts call.
    int32_t requestBlock(int32_t contractId, int32_t tag, int32_t fileId, int64_t offset, int64_t length) override;
    int32_t closeContract(int32_t contractId) override;
    void addRunner(ZVFileContractRunner* runner) override;
    // MZVPClipboardFileIndexatorDelegate: the indexer's thread at its end.
    void indexingFinished(NData* data, int32_t result) override;

    // The alert's texts, button title, whether its button is enabled and its seconds (-1 until answered).
    struct AlertText {
        const char* text;
        const char* comment;
        const char* button;
        const char* buttonComment;
        bool yesButton;
        double seconds;
    };
    static AlertText alertText(int32_t alert, bool savingDialog);
    // The overlay's style: the tooltip background, colours and paddings.
    static NSmartPtr<NMutableDictionary> alertStyle(bool yesButtonEnabled);

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

protected:
    ~ZVPClipboardClientImpl() override;

private:
    struct Outgoing {
        NSmartPtr<ZVFileSendContract> contract;
        uint64_t fileCount = 0;
    };

    int32_t send(MDataCoding* message);
    void writeBlock();
    int32_t sendBlock(ZVPClipboardMessageFileContractBlock* reply, ZVFileSendContract* contract, int64_t length);
    bool isOpen() const { return m_channelStream != nullptr; }
    bool serverFlag(const char* key);
    void showAlert(int32_t alert);
    void onRendererAlert(ZVGLRenderer* renderer, int32_t answer);
    void onHolderChanged(ZVGLRendererHolder* holder);
    void forwardFailure(ZVPClientModule* module, int32_t code, NString* text);
    // Stops and drops the indexer with the lock released while its thread is joined.
    void stopIndexer(NRecursiveLock& lock);
    int32_t registerOutgoing(ZVClipboard* clipboard, NRecursiveLock* unlockDuringSetup);
    int32_t sendPromises(ZVClipboard* clipboard, int32_t contractId);

    int32_t onPromises(MDataDecoder* decoder);
    int32_t onBlockRequest(MDataDecoder* decoder);
    int32_t onBlock(MDataDecoder* decoder, NRecursiveLock& lock);
    void remoteFilesReady(ZVPClipboardMessagePromises* message);

    const NSmartPtr<NGUID> m_identifier;
    // Every outgoing message is encoded through this one gathering output; a file block into the buffer of
    // m_blockEncoder, whose block stays allocated between blocks.
    const NSmartPtr<ZVPClipboardGatherOutput> m_gather;
    const NSmartPtr<NBinaryEncoder> m_encoder;
    const NSmartPtr<NBinaryEncoder> m_blockEncoder;
    NSmartPtr<NMutableDictionary> m_clientCaps;
    NSmartPtr<NDictionary> m_serverCaps;
    uint32_t m_sequence = 0;
    uint32_t m_pending = 0;
    NSmartPtr<ZVGLRendererHolder> m_holder;
    std::vector<NSmartPtr<ZVGLRenderer>> m_alertRenderers;

    int32_t m_proposalState = kProposalEmpty;
    NSmartPtr<ZVClipboard> m_proposalClipboard;
    NSmartPtr<ZVPClipboardFileIndexator> m_indexer;
    int32_t m_contractCounter = 0;
    std::map<int32_t, Outgoing> m_outgoing;
    // Kept until the contract closes itself, fails or the client stops: a runner's release must not leave the
    // table pointing at a freed contract.
    std::map<int32_t, NSmartPtr<ZVFileContract>> m_incoming;
    std::vector<NSmartPtr<ZVFileContractRunner>> m_runners;
};
