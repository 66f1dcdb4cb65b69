/*
 * Turns events from the chat, the window and the dialog list into changes of the title bar, badge,
 * search field and dialog view. Requests to open a chat go to the list, which reports a selection
 * back through dialogSelected, and setSelectedDialog then fills the title bar and dialog view. The
 * chat's signals enter through the handlers subscribed in the constructor and dropped in the
 * destructor. A machine whose dialog is not yet known is remembered and tried again at each state
 * update.
 */
#include "features/chat/ZVChatWindowController.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "features/chat/ZVChatViewRules.h"

namespace {
constexpr const char* kTag = "ChatWindow";

// Gives the %s log format a printable string when a chat uid is null.
const char* orNull(const NString* text)
{
    return text != nullptr ? text->UTF8String() : "(null)";
}
} // namespace

// The delegate and window are kept as plain pointers, so they must stay valid for as long as
// events can reach the controller. Without a chat argument the shared instance is used, and the
// rest of the class still checks for a null chat.
ZVChatWindowController::ZVChatWindowController(ZVChatWindowControllerDelegate* delegate, MZVChatDelegate* chatDelegate,
    const NString* alertTitle, ZVChatWindowUI* window, ZVChatDialogListTable* listTable, ZVChatDialogViewUI* dialogView,
    ZVChat* chat)
    : m_delegate(delegate)
    , m_chatDelegate(chatDelegate)
    , m_alertTitle(const_cast<NString*>(alertTitle))
    , m_chat(chat != nullptr ? NSmartPtr<ZVChat>(chat) : ZVChat::shared())
    , m_window(window)
    , m_list(listTable)
    , m_dialogView(dialogView)
{
    if (m_chat != nullptr) {
        m_chat->setDelegate(chatDelegate);
        m_chat->stateChanged.add(this, &ZVChatWindowController::chatDidUpdateState);
        m_chat->unreadCountChanged.add(this, &ZVChatWindowController::chatDidUpdateUnreadCount);
        m_chat->textMessageReceived.add(this, &ZVChatWindowController::dialogDidReceiveTextMessage);
    }
    m_unreadCount = 0;
    m_list.setChat(m_chat);
    // Set before the first update, so that a selection reported during it already reaches
    // dialogSelected; the window and dialog view it needs are initialised by then.
    m_list.setDelegate(this);
    m_list.updateDialogs();
}

// The chat may outlive the controller, so its signals and delegate have to let go of it here. The
// list's delegate is cleared too, because the list is a member and is destroyed only after this
// body has run.
ZVChatWindowController::~ZVChatWindowController()
{
    NLog(kTag, nullptr, kNLogDebug, "dealloc.");
    m_dialogView.setDialog(nullptr);
    if (m_chat != nullptr) {
        m_chat->stateChanged.removeTarget(this);
        m_chat->unreadCountChanged.removeTarget(this);
        m_chat->textMessageReceived.removeTarget(this);
        m_chat->setDelegate(nullptr);
    }
    m_list.setDelegate(nullptr);
}

NSmartPtr<NString> ZVChatWindowController::windowTitle(const NString* productName)
{
    NSmartPtr<NString> format = NLocalizedString("%@ Chat", "[Mac] Chat - window title; product name");
    return NString::stringWithFormat(format, productName);
}

void ZVChatWindowController::openChatForMachineUID(const NString* machineUID)
{
    NLog(kTag, nullptr, kNLogDebug, "opening chat for machineUID: %N.", machineUID);
    ZVChatDialog* dialog = m_chat != nullptr ? m_chat->dialogForMachineUID(machineUID) : nullptr;
    if (dialog != nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "selecting dialog: %N.", dialog->chatUID());
        m_list.selectDialog(dialog);
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "no dialog for machineUID, make pending.");
    // A later request that also misses replaces this one, so just the latest machine is waited
    // for. chatDidUpdateState makes the next attempt. The cast is needed because the smart pointer
    // holds a non-const string.
    m_pendingMachineUID = const_cast<NString*>(machineUID);
}

void ZVChatWindowController::openChatForUserID(const NString* userID)
{
    NLog(kTag, nullptr, kNLogDebug, "opening chat for userID: %N.", userID);
    ZVChatDialog* dialog = m_chat != nullptr ? m_chat->dialogForUserID(userID) : nullptr;
    // Unlike a machine UID, a user ID that has no dialog is not remembered; the request ends here.
    if (dialog == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "no dialog for userID.");
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "selecting dialog: %N.", dialog->chatUID());
    m_list.selectDialog(dialog);
}

void ZVChatWindowController::openFirstUnreadChat()
{
    ZVChatDialog* dialog = m_chat != nullptr ? m_chat->firstUnreadDialog() : nullptr;
    if (dialog == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "selecting dialog: %N.", dialog->chatUID());
    m_list.selectDialog(dialog);
}

NSmartPtr<NArray> ZVChatWindowController::chatUsers() const
{
    // Callers get an empty array rather than null when there is no chat.
    if (m_chat == nullptr)
        return NMutableArray::array();
    return m_chat->users();
}

void ZVChatWindowController::updateBadge()
{
    // Runs on a new count and also on miniaturize and deminiaturize, since the window is told its
    // miniaturized state together with the label.
    m_window->setBadgeLabel(ZVChatViewRules::badgeLabel(m_unreadCount), m_window->isMiniaturized());
}

void ZVChatWindowController::setSelectedDialog(ZVChatDialog* dialog)
{
    if (dialog == nullptr) {
        // Empty strings rather than null, because the window leaves a line unchanged for null and
        // the previous dialog's title would stay.
        m_window->setTitleBar(NString::emptyString(), NString::emptyString());
        m_dialogView.setDialog(nullptr);
        return;
    }
    // Keeps the dialog alive to the end of the method, even if a reaction to markAsRead drops the
    // last other reference.
    NSmartPtr<ZVChatDialog> held = dialog;
    NLog(kTag, nullptr, kNLogDebug, "showing dialog: %N.", dialog->chatUID());
    // Messages count as read only while the window is key. A dialog shown in a background window
    // stays unread until windowDidBecomeKey makes the same two calls.
    if (m_window->isKeyWindow()) {
        dialog->setAutoRead(true);
        dialog->markAsRead();
    }
    NSmartPtr<NString> subtitle = dialog->subtitle();
    // The dialog's own subtitle wins; a null or empty one falls back to the status text.
    if (subtitle == nullptr || subtitle->length() == 0)
        subtitle = dialog->statusSubtitle();
    m_window->setTitleBar(dialog->title(), subtitle);
    m_dialogView.setDialog(dialog);
}

void ZVChatWindowController::dialogSelected(ZVChatDialog* dialog, ZVChatDialogListController*)
{
    setSelectedDialog(dialog);
}

void ZVChatWindowController::windowDidBecomeKey()
{
    // Asks the chat for the selection, as this class keeps no copy of the selected dialog.
    ZVChatDialog* dialog = m_chat != nullptr ? m_chat->selectedDialog() : nullptr;
    if (dialog == nullptr)
        return;
    dialog->setAutoRead(true);
    dialog->markAsRead();
}

void ZVChatWindowController::windowDidResignKey()
{
    // Stops automatic reading, so messages that arrive in the background can stay unread until the
    // window is key again.
    if (ZVChatDialog* dialog = m_chat != nullptr ? m_chat->selectedDialog() : nullptr)
        dialog->setAutoRead(false);
}

void ZVChatWindowController::windowWillClose()
{
    if (m_delegate != nullptr)
        m_delegate->chatWindowWillClose();
}

bool ZVChatWindowController::shouldPresentNotification() const
{
    NLog(kTag, nullptr, kNLogDebug, "shouldPresentNotification:");
    // With the window key the user already sees the chat, so a notification is held back.
    return !m_window->isKeyWindow();
}

void ZVChatWindowController::chatDidUpdateState(ZVChat* chat)
{
    const bool notLoggedIn = chat->isNotLoggedIn();
    if (notLoggedIn) {
        NLog(kTag, nullptr, kNLogDebug, "chat is not logged in, disabling controls.");
        // The field's text goes and so does the filter it set: nothing else would tell the list.
        m_window->clearSearchField();
        m_list.setSearchString(nullptr);
        m_window->setSearchFieldEnabled(false);
    } else {
        // A disabled search field is the trace left by an earlier update without login. The first
        // update after login therefore clears the dialog view and the not-logged-in label with it,
        // while later ones find the field enabled and keep the shown dialog. The check has to come
        // before the field is enabled again.
        if (!m_window->isSearchFieldEnabled())
            setSelectedDialog(nullptr);
        m_window->setSearchFieldEnabled(true);
    }
    m_list.updateDialogs();
    // After the list's update, which clears a selection the chat has lost together with its dialogs and
    // would put the select-a-chat text in its place.
    if (notLoggedIn)
        m_dialogView.showNotLoggedInLabel();
    if (m_pendingMachineUID == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "have pending machineUID: %s, checking.", m_pendingMachineUID->UTF8String());
    // Tried after the list's update, so a dialog that came with this state can already be listed.
    // On a miss the UID stays pending for the next state change; on a hit it is cleared, so later
    // updates don't pull the selection back.
    if (ZVChatDialog* dialog = chat->dialogForMachineUID(m_pendingMachineUID)) {
        NLog(kTag, nullptr, kNLogDebug, "selecting dialog: %s.", orNull(dialog->chatUID()));
        m_list.selectDialog(dialog);
        m_pendingMachineUID = nullptr;
    }
}

void ZVChatWindowController::chatDidUpdateUnreadCount(ZVChat*, uint64_t count)
{
    m_unreadCount = int64_t(count);
    updateBadge();
    // Sent on every count change, not just when crossing zero: going from 1 to 2 reports true
    // again, and from 2 to 0 reports false.
    if (m_delegate != nullptr)
        m_delegate->chatWindowDidChangeUnreadMessages(m_unreadCount >= 1);
}

void ZVChatWindowController::activate()
{
    // A delegate that returns true has brought the window forward itself, so the window is not
    // activated a second time.
    if (m_delegate != nullptr && m_delegate->chatWindowWantsActivation())
        return;
    m_window->activateWindow();
}

void ZVChatWindowController::dialogDidReceiveTextMessage(ZVChatDialog* dialog, NDictionary* description)
{
    // Holds the dialog while activation and selection run other code that might release it.
    NSmartPtr<ZVChatDialog> held = dialog;
    NSmartPtr<NNumber> isNewNumber = description != nullptr
        ? description->objectForKeyAs<NNumber>(NString::stringWithUTF8String(kMessageDescriptionIsNewKey))
        : nullptr;
    // A missing description or flag counts as not new, so such a message only refreshes the list.
    const bool isNew = isNewNumber != nullptr && isNewNumber->boolValue();
    NSmartPtr<NString> text = description != nullptr
        ? description->objectForKeyAs<NString>(NString::stringWithUTF8String(kMessageDescriptionTextKey))
        : nullptr;
    NSmartPtr<NString> from = description != nullptr
        ? description->objectForKeyAs<NString>(NString::stringWithUTF8String(kMessageDescriptionFromKey))
        : nullptr;
    const bool isKey = m_window->isKeyWindow();
    NLog(kTag, nullptr, kNLogDebug, "didReceiveTextMessage: (isKeyWindow: %d, isNew: %d, shouldShowOnNew: %d).",
        int(isKey), int(isNew), int(m_shouldShowWindowOnNewMessage));
    // All four conditions must hold. A new message with text but no sender, arriving in the
    // background, neither raises the window nor posts a notification.
    if (!isKey && isNew && text != nullptr && from != nullptr) {
        if (m_shouldShowWindowOnNewMessage) {
            NLog(kTag, nullptr, kNLogDebug, "activating app and focusing chat window.");
            activate();
            m_list.selectDialog(dialog);
        } else {
            ZVChatNotification notification;
            notification.title = m_alertTitle;
            notification.subtitle = NString::stringWithFormat(
                NLocalizedString("Message from %@", "[Mac] Chat - user notification subtitle; cloud id (email)"),
                from.get());
            notification.text = text;
            notification.actionTitle = NLocalizedString("View message", "[Mac] Chat - user notification action button");
            // Comes back through notificationActivated, which uses it to find the dialog to
            // select.
            notification.dialogUID = dialog != nullptr ? dialog->chatUID() : nullptr;
            NLog(kTag, nullptr, kNLogDebug, "posting user notification.");
            m_window->postNotification(notification);
        }
    }
    // Runs for every message, whichever branch was taken.
    m_list.updateDialogs();
}

void ZVChatWindowController::notificationActivated(const NString* dialogUID, int reason)
{
    NLog(kTag, nullptr, kNLogDebug, "didActivateNotification: (reason: %d).", reason);
    m_window->removeDeliveredNotifications();
    // Activation comes before selection, so a window that is key by then has the dialog marked as
    // read in setSelectedDialog; if it becomes key later, windowDidBecomeKey does that. A null uid
    // still brings the window forward but leaves the selection alone.
    activate();
    if (dialogUID != nullptr && m_chat != nullptr)
        m_list.selectDialog(m_chat->dialogWithUID(dialogUID));
}
