// The chat window's controller: binds the chat manager to its transport, follows the chat's state, unread
// count and new messages, keeps the badge, brings the window forward or posts a desktop notification for a
// message that arrives while the window is not active, and opens dialogs when the main window asks.
// Toolkit-free: the window, the list's table and the dialog view are the toolkit's.
#pragma once

#include <cstdint>
#include <string>

#include "features/chat/ZVChat.h"
#include "features/chat/ZVChatDialogListController.h"
#include "features/chat/ZVChatDialogViewController.h"

// Every notice is optional: the defaults do nothing.
class ZVChatWindowControllerDelegate {
public:
    virtual void chatWindowWillClose() { }
    virtual void chatWindowDidChangeUnreadMessages(bool /*hasUnread*/) { }
    // True when the delegate activates the application and shows the window in the controller's place.
    virtual bool chatWindowWantsActivation() { return false; }

protected:
    ~ZVChatWindowControllerDelegate() = default;
};

// One desktop notification for a message.
struct ZVChatNotification {
    NSmartPtr<NString> title;
    NSmartPtr<NString> subtitle;
    NSmartPtr<NString> text;
    NSmartPtr<NString> actionTitle;
    // The dialog's chat uid; null when the dialog is not known (no identifier, no user information).
    NSmartPtr<NString> dialogUID;
};

// The window as the controller sees it.
class ZVChatWindowUI {
public:
    virtual bool isKeyWindow() const = 0;
    virtual bool isMiniaturized() const = 0;
    // Activates the application and brings the window forward as the key window.
    virtual void activateWindow() = 0;
    // "" clears it; the window also shows it while miniaturized.
    virtual void setBadgeLabel(const std::string& label, bool miniaturized) = 0;
    virtual bool isSearchFieldEnabled() const = 0;
    virtual void setSearchFieldEnabled(bool enabled) = 0;
    virtual void clearSearchField() = 0;
    // A null text leaves the line unchanged.
    virtual void setTitleBar(const NString* title, const NString* subtitle) = 0;
    virtual void postNotification(const ZVChatNotification& notification) = 0;
    virtual void removeDeliveredNotifications() = 0;

protected:
    ~ZVChatWindowUI() = default;
};

class ZVChatWindowController final : public ZVChatDialogListControllerDelegate {
public:
    // The transport is retained while the controller lives; the chat is the process's shared one unless given.
    ZVChatWindowController(ZVChatWindowControllerDelegate* delegate, MZVChatDelegate* chatDelegate,
        const NString* alertTitle, ZVChatWindowUI* window, ZVChatDialogListTable* listTable,
        ZVChatDialogViewUI* dialogView, ZVChat* chat = nullptr);
    ~ZVChatWindowController();
    ZVChatWindowController(const ZVChatWindowController&) = delete;
    ZVChatWindowController& operator=(const ZVChatWindowController&) = delete;

    // The window title: "%@ Chat" with the product name.
    static NSmartPtr<NString> windowTitle(const NString* productName);

    void setShouldShowWindowOnNewMessage(bool show) { m_shouldShowWindowOnNewMessage = show; }
    bool shouldShowWindowOnNewMessage() const { return m_shouldShowWindowOnNewMessage; }
    void openChatForMachineUID(const NString* machineUID);
    void openChatForUserID(const NString* userID);
    void openFirstUnreadChat();
    NSmartPtr<NArray> chatUsers() const;
    void updateBadge();
    void setSelectedDialog(ZVChatDialog* dialog);

    // Window events.
    void windowDidResize() { m_dialogView.windowDidResize(); }
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowDidMiniaturize() { updateBadge(); }
    void windowDidDeminiaturize() { updateBadge(); }
    void windowWillClose();
    // The search field's text changed by the user.
    void searchTextDidChange(const NString* text) { m_list.setSearchString(text); }
    // A notification of this program was clicked; null when it carried no dialog.
    void notificationActivated(const NString* dialogUID, int reason);
    bool shouldPresentNotification() const;

    ZVChat* chat() const { return m_chat; }
    ZVChatDialogListController& list() { return m_list; }
    ZVChatDialogViewController& dialogView() { return m_dialogView; }
    int64_t unreadCount() const { return m_unreadCount; }
    const NString* pendingMachineUID() const { return m_pendingMachineUID; }

    // ZVChatDialogListControllerDelegate
    void dialogSelected(ZVChatDialog* dialog, ZVChatDialogListController* list) override;

private:
    void chatDidUpdateState(ZVChat* chat);
    void chatDidUpdateUnreadCount(ZVChat* chat, uint64_t count);
    void dialogDidReceiveTextMessage(ZVChatDialog* dialog, NDictionary* description);
    void activate();

    ZVChatWindowControllerDelegate* m_delegate;
    NSmartPtr<MZVChatDelegate> m_chatDelegate;
    NSmartPtr<NString> m_alertTitle;
    NSmartPtr<ZVChat> m_chat;
    ZVChatWindowUI* m_window;
    ZVChatDialogListController m_list;
    ZVChatDialogViewController m_dialogView;
    int64_t m_unreadCount = 0;
    NSmartPtr<NString> m_pendingMachineUID;
    bool m_shouldShowWindowOnNewMessage = false;
};
