// One chat of the signed-in cloud user: its participants and their presence, the rows of the message
// table (messages and date markers, row 0 the newest), pending own messages, the unread count and the
// other side's typing. Turns the user's actions into chat packets and applies the packets of its chat.
// Main thread only; nothing is stored on disk.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NIndexSet.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NTimer.h"
#include "features/chat/MZVChat.h"

class ZVChatDialog final : public NObject {
    N_CLASS_NAME(ZVChatDialog)
public:
    N_QUERY_INTERFACE(NObject)

    // Message statuses.
    static constexpr uint32_t kStatusSent = 0;
    static constexpr uint32_t kStatusDelivered = 1;
    static constexpr uint32_t kStatusRead = 2;
    static constexpr uint32_t kStatusPending = 3;
    static constexpr uint32_t kStatusNotSent = 4;

    static constexpr uint64_t kMaxTextUnits = 128000;
    static constexpr uint64_t kChunkUnits = 4000;
    static constexpr double kTypingSeconds = 5.0;
    static constexpr double kHistoryInterval = 10.0;
    static constexpr int32_t kHistoryPage = 30;

    // The chat owns its dialogs and outlives them: it is not retained.
    explicit ZVChatDialog(MZVChat* chat);

    NSmartPtr<NString> description() const override;

    // ---- used by the manager
    // Takes the chat record's uid, counter and participants; rows and messages stay.
    void update(const NDictionary* chatRecord, const NDictionary* users);
    // "message" and "presence" packets; true when rows were inserted.
    bool handlePacket(const NDictionary* packet);
    // True only when a "set-user-status" applied to this dialog.
    bool handleQuery(const NDictionary* item);
    bool hasPendingMessages() const { return m_pending->count() > 0; }
    NSmartPtr<NDictionary> pendingMessagesPacket() const;
    NMutableArray* pendingMessages() const { return m_pending; }
    // Own messages kept from an earlier dialog of the same chat: shown at the top and pending again.
    void adoptPendingMessages(const NArray* pending);
    int compare(const ZVChatDialog* other) const;
    void setAutoRead(bool autoRead) { m_autoRead = autoRead; }
    bool isAutoRead() const { return m_autoRead; }
    uint64_t unreadCount() const { return m_unreadCount; }
    NMutableArray* participants() const { return m_participants; }
    NString* chatUID() const { return m_chatUID; }
    bool isGroup() const { return m_isGroup; }

    // ---- used by the user interface
    NString* title() const { return m_title; }
    NString* subtitle() const { return m_subtitle; }
    NSmartPtr<NString> statusSubtitle() const;
    bool isOnline() const;
    bool isTyping() const { return m_typingTimer != nullptr; }
    uint64_t rowCount() const { return m_rows->count(); }
    NSmartPtr<NObject> rowAtIndex(uint64_t row) const;
    bool isFirstMessageOfGroup(uint64_t row) const;
    NSmartPtr<NString> usernameForUserID(const NString* uid) const;
    MZVChat* chat() const { return m_chat; }
    void sendMessage(const NString* text);
    void sendTyping();
    void markAsRead();
    void requestHistory();

    // The chunks a text is sent as: at most kChunkUnits UTF-16 units each, of the first kMaxTextUnits,
    // never cut inside a surrogate pair.
    static NSmartPtr<NMutableArray> chunksOfText(const NString* text);
    // The content hash of a body sent at a time given as its "%f" text.
    static NSmartPtr<NString> hashOfBody(const NString* body, const NString* time);
    // "username[from]", "from" or "username"; null when the message has neither.
    static NSmartPtr<NString> senderKey(const NDictionary* message);

    NSelectorList<ZVChatDialog*> onlineStatusChanged;
    NSelectorList<ZVChatDialog*, NIndexSet*> rowsInserted;
    NSelectorList<ZVChatDialog*, NIndexSet*, NDictionary*> rowsUpdated;
    NSelectorList<ZVChatDialog*, uint64_t> unreadCountChanged;
    NSelectorList<ZVChatDialog*, bool> typingChanged;

protected:
    ~ZVChatDialog() override;

private:
    struct Name {
        NSmartPtr<NString> text;
        enum Source { kNone, kUser, kComputer } source = kNone;
    };
    Name participantName(const NDictionary* participant) const;
    void updateTitles();
    NSmartPtr<NString> groupSubtitle() const;
    NSmartPtr<NObject> lastSeen() const;

    NSmartPtr<NMutableIndexSet> addMessage(const NDictionary* message, bool local, uint32_t tmpuid);
    NSmartPtr<NMutableIndexSet> prependRow(NMutableDictionary* message);
    NSmartPtr<NMutableIndexSet> insertRowAfter(uint64_t row, NMutableDictionary* message);
    bool isDifferentDay(const NObject* a, const NObject* b) const;
    void updateSenderRows(const NDictionary* message, uint64_t row, uint64_t count);
    static void foldRows(NMutableIndexSet* accumulated, const NIndexSet* added);
    uint64_t rowOfMessage(const NObject* message) const;

    bool handleMessages(const NArray* messages);
    void handlePresences(const NArray* presences);
    void handleSent(const NDictionary* presence);
    void setStatus(const NArray* uids, uint32_t status);
    void sendDelivered(const NArray* uids);
    void sendRead(const NArray* uids);
    void sendPresence(const char* type, const NArray* uids);
    void startTyping();
    void stopTyping();
    void typingTimerFired(NTimer* timer);
    bool isOwn(const NDictionary* message) const;

    MZVChat* m_chat;
    NSmartPtr<NString> m_chatUID;
    NSmartPtr<NMutableArray> m_participants;
    NSmartPtr<NDictionary> m_users;
    bool m_isGroup = false;
    NSmartPtr<NString> m_title;
    NSmartPtr<NString> m_subtitle;
    uint64_t m_unreadCount = 0;
    NSmartPtr<NMutableDictionary> m_senderRows;
    NSmartPtr<NMutableArray> m_rows;
    NSmartPtr<NMutableDictionary> m_messagesByUID;
    NSmartPtr<NMutableArray> m_pending;
    NSmartPtr<NMutableDictionary> m_pendingByTmpuid;
    NSmartPtr<NMutableArray> m_unreadToMark;
    uint32_t m_tmpuidCounter = 0;
    double m_lastHistoryRequest = 0;
    NSmartPtr<NTimer> m_typingTimer;
    bool m_autoRead = false;
};
