// The process-wide chat manager: binds itself to one transport, follows its login, keeps the user's
// chats as dialogs with the own user id and the user directory, routes every incoming packet, asks
// for the chat list and the undelivered messages after a login and sums the unread counts.
// Main thread only; takes no locks.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "features/chat/MZVChat.h"
#include "features/chat/ZVChatDialog.h"

// Keys of the message description handed out with textMessageReceived.
inline constexpr const char* kMessageDescriptionIsNewKey = "isNew";
inline constexpr const char* kMessageDescriptionFromKey = "from";
inline constexpr const char* kMessageDescriptionTextKey = "text";
inline constexpr const char* kMessageDescriptionUsernameKey = "username";

class ZVChat final : public NObject, public MZVChat {
    N_CLASS_NAME(ZVChat)
public:
    N_QUERY_INTERFACE(NObject, MZVChat)

    // The one chat of the process from the class registry, created on first use.
    static NSmartPtr<ZVChat> shared();

    ZVChat();

    // ---- MZVChat
    MZVChatDelegate* delegate() const override { return m_delegate; }
    NSmartPtr<NString> selfUID() const override { return m_selfUID; }
    void sendPacket(const NDictionary* packet) override;

    // Not retained; null unbinds. The state is evaluated again at once.
    void setDelegate(MZVChatDelegate* delegate);
    bool isNotLoggedIn() const { return m_notLoggedIn; }

    ZVChatDialog* dialogWithUID(const NString* chatUID) const;
    ZVChatDialog* dialogForMachineUID(const NString* machineUID) const;
    ZVChatDialog* dialogForUserID(const NString* userID) const;
    ZVChatDialog* firstUnreadDialog() const;
    NSmartPtr<NMutableArray> dialogsMatchingSearch(const NString* text) const;
    NSmartPtr<NMutableArray> users() const;
    NMutableArray* dialogs() const { return m_dialogs; }
    NMutableDictionary* userDirectory() const { return m_users; }

    void selectDialogWithUID(const NString* chatUID);
    void clearSelectedDialog();
    ZVChatDialog* selectedDialog() const { return m_selectedDialog; }

    // Own messages of dropped dialogs that the service never confirmed, by chat uid.
    NMutableDictionary* keptPendingMessages() const { return m_keptPending; }

    // The transport's events (also called by tests).
    void transportStateChanged();
    void transportPacketReceived(NDictionary* packet);

    NSelectorList<ZVChat*> stateChanged;
    NSelectorList<ZVChat*, uint64_t> unreadCountChanged;
    NSelectorList<ZVChatDialog*, NDictionary*> textMessageReceived;

protected:
    ~ZVChat() override;

private:
    void requestChats();
    void requestUndelivered();
    void sendQuery(const char* query);
    void handleQueries(const NArray* content);
    void handleSetChats(const NDictionary* item);
    void updateUsers(const NDictionary* users);
    void resendPendingMessages();
    void updateUnreadCount();
    void clearDialogs();
    ZVChatDialog* dialogWithParticipant(NString* key, const NString* value) const;
    void sortDialogs(NMutableArray* dialogs) const;

    MZVChatDelegate* m_delegate = nullptr;
    NSmartPtr<NString> m_selfUID;
    bool m_notLoggedIn = true;
    NSmartPtr<NMutableDictionary> m_dialogsByUID;
    NSmartPtr<NMutableArray> m_dialogs;
    NSmartPtr<ZVChatDialog> m_selectedDialog;
    NSmartPtr<NMutableDictionary> m_users;
    NSmartPtr<NMutableDictionary> m_keptPending;
};
