#include "features/chat/ZVChat.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"

namespace {

constexpr const char* kTag = "Chat";

NString* textOf(const NDictionary* dictionary, NString* key)
{
    return dictionary != nullptr ? dictionary->objectForKeyAs<NString>(key).get() : nullptr;
}

int64_t compareDialogs(NObject* first, NObject* second, void*)
{
    auto* a = queryInterfaceAs<ZVChatDialog>(first);
    auto* b = queryInterfaceAs<ZVChatDialog>(second);
    return a != nullptr && b != nullptr ? a->compare(b) : 0;
}

NSmartPtr<NDictionary> iqPacket(NDictionary* item)
{
    NSmartPtr<NMutableDictionary> packet = NMutableDictionary::dictionary();
    packet->setObject(NSTR("iq"), NSTR("tag"));
    packet->setObject(NArray::arrayWithObject(item), NSTR("content"));
    return packet;
}

} // namespace

N_REGISTER_MODULE(ZVChat)

NSmartPtr<ZVChat> ZVChat::shared()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, ZVChat::kClassName).as<ZVChat>();
}

ZVChat::ZVChat()
    : m_dialogsByUID(NMutableDictionary::dictionary())
    , m_dialogs(NMutableArray::array())
    , m_users(NMutableDictionary::dictionary())
    , m_keptPending(NMutableDictionary::dictionary())
{
}

ZVChat::~ZVChat()
{
    if (m_delegate != nullptr) {
        m_delegate->onChatStateChanged.removeTarget(this);
        m_delegate->onChatMessage.removeTarget(this);
    }
}

void ZVChat::sendPacket(const NDictionary* packet)
{
    if (m_delegate != nullptr)
        (void)m_delegate->sendMessage(packet);
}

void ZVChat::setDelegate(MZVChatDelegate* delegate)
{
    if (m_delegate != nullptr) {
        m_delegate->onChatStateChanged.removeTarget(this);
        m_delegate->onChatMessage.removeTarget(this);
    }
    m_delegate = delegate;
    if (m_delegate != nullptr) {
        m_delegate->onChatStateChanged.add(this, &ZVChat::transportStateChanged);
        m_delegate->onChatMessage.add(this, &ZVChat::transportPacketReceived);
    }
    transportStateChanged();
}

// ---- state

void ZVChat::transportStateChanged()
{
    if (m_delegate == nullptr)
        return;
    NSmartPtr<ZVChat> self(this);
    const bool connected = m_delegate->isConnected();
    const bool loggedInFlag = m_delegate->isLoggedIn();
    NLog(kTag, this, kNLogDebug, "transport connected: %d, logged in: %d.", int(connected), int(loggedInFlag));
    const bool loggedIn = connected && loggedInFlag;
    const bool justLoggedIn = loggedIn && m_notLoggedIn;
    m_notLoggedIn = !loggedIn;
    if (!loggedIn) {
        NLog(kTag, this, kNLogDebug, "clearing all dialogs.");
        clearDialogs();
    }
    if (justLoggedIn) {
        NLog(kTag, this, kNLogDebug, "just logged in, updating dialogs and resending messages.");
        requestChats();
        resendPendingMessages();
        return;
    }
    stateChanged.invokeAll(this);
}

// A dropped dialog's unconfirmed messages are kept, so that the resend after the next login has them.
void ZVChat::clearDialogs()
{
    NSmartPtr<NMutableArray> keys = m_dialogsByUID->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto dialog = m_dialogsByUID->objectForKeyAs<ZVChatDialog>(keys->rawObjectAtIndex(i));
        if (dialog != nullptr && dialog->hasPendingMessages() && dialog->chatUID() != nullptr)
            m_keptPending->setObject(NMutableArray::arrayWithArray(dialog->pendingMessages()), dialog->chatUID());
    }
    m_dialogsByUID->removeAllObjects();
    m_dialogs->removeAllObjects();
    m_users->removeAllObjects();
}

void ZVChat::sendQuery(const char* query)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(query), NSTR("query"));
    sendPacket(iqPacket(item));
}

void ZVChat::requestChats()
{
    sendQuery("get-chats");
}

void ZVChat::requestUndelivered()
{
    sendQuery("get-undelivered");
}

void ZVChat::resendPendingMessages()
{
    NSmartPtr<NMutableArray> packets = NMutableArray::array();
    NSmartPtr<NMutableArray> keys = m_dialogsByUID->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto dialog = m_dialogsByUID->objectForKeyAs<ZVChatDialog>(keys->rawObjectAtIndex(i));
        if (dialog != nullptr && dialog->hasPendingMessages())
            packets->addObject(dialog->pendingMessagesPacket());
    }
    NSmartPtr<NMutableArray> kept = m_keptPending->allKeys();
    for (uint64_t i = 0; i < kept->count(); ++i) {
        NObject* chatUID = kept->rawObjectAtIndex(i);
        if (m_dialogsByUID->objectForKey(chatUID) != nullptr)
            continue;
        NSmartPtr<NMutableDictionary> packet = NMutableDictionary::dictionary();
        packet->setObject(chatUID, NSTR("chatuid"));
        packet->setObject(NSTR("message"), NSTR("tag"));
        packet->setObject(m_keptPending->objectForKey(chatUID), NSTR("content"));
        packets->addObject(packet);
    }
    for (uint64_t i = 0; i < packets->count(); ++i)
        sendPacket(queryInterfaceAs<NDictionary>(packets->rawObjectAtIndex(i)));
}

// ---- packets

void ZVChat::transportPacketReceived(NDictionary* packet)
{
    if (packet == nullptr)
        return;
    NSmartPtr<ZVChat> self(this);
    NSmartPtr<NDictionary> held(packet);
    NString* chatUID = textOf(packet, NSTR("chatuid"));
    if (chatUID == nullptr) {
        NString* tag = textOf(packet, NSTR("tag"));
        if (tag != nullptr && tag->isEqual(NSTR("iq"))) {
            if (auto content = packet->objectForKeyAs<NArray>(NSTR("content")))
                handleQueries(content);
        }
        return;
    }
    NSmartPtr<ZVChatDialog> dialog = dialogWithUID(chatUID);
    if (dialog == nullptr) {
        NLog(kTag, this, kNLogDebug, "no dialog with id: %N, dialogs: %d.", chatUID, int(m_dialogsByUID->count()));
        return;
    }
    if (!dialog->handlePacket(packet))
        return;
    auto content = packet->objectForKeyAs<NArray>(NSTR("content"));
    if (content == nullptr || content->count() == 0)
        return;
    auto* last = queryInterfaceAs<NDictionary>(content->rawObjectAtIndex(content->count() - 1));
    auto status = last != nullptr ? last->objectForKeyAs<NNumber>(NSTR("status")) : nullptr;
    NSmartPtr<NObject> from = last != nullptr ? last->objectForKey(NSTR("from")) : nullptr;
    NSmartPtr<NObject> body = last != nullptr ? last->objectForKey(NSTR("body")) : nullptr;
    if (status == nullptr || from == nullptr || body == nullptr)
        return;
    NSmartPtr<NMutableDictionary> description = NMutableDictionary::dictionary();
    description->setObject(NNumber::numberWithBool(status->int64Value() == 0 && !status->isFloatingPoint()),
        NString::stringWithUTF8String(kMessageDescriptionIsNewKey));
    description->setObject(from, NString::stringWithUTF8String(kMessageDescriptionFromKey));
    description->setObject(body, NString::stringWithUTF8String(kMessageDescriptionTextKey));
    description->setOrRemoveObject(
        last->objectForKey(NSTR("username")), NString::stringWithUTF8String(kMessageDescriptionUsernameKey));
    textMessageReceived.invokeAll(dialog, description);
}

void ZVChat::handleQueries(const NArray* content)
{
    for (uint64_t i = 0; i < content->count(); ++i) {
        auto* item = queryInterfaceAs<NDictionary>(content->rawObjectAtIndex(i));
        NString* query = textOf(item, NSTR("query"));
        if (query == nullptr)
            continue;
        if (query->isEqual(NSTR("set-chats"))) {
            handleSetChats(item);
            updateUnreadCount();
            stateChanged.invokeAll(this);
            requestUndelivered();
            continue;
        }
        bool matched = false;
        NSmartPtr<NMutableArray> keys = m_dialogsByUID->allKeys();
        for (uint64_t k = 0; k < keys->count() && !matched; ++k) {
            auto dialog = m_dialogsByUID->objectForKeyAs<ZVChatDialog>(keys->rawObjectAtIndex(k));
            matched = dialog != nullptr && dialog->handleQuery(item);
        }
        if (query->isEqual(NSTR("set-unread-counts")))
            updateUnreadCount();
        if (matched) {
            sortDialogs(m_dialogs);
            stateChanged.invokeAll(this);
        }
    }
}

void ZVChat::updateUsers(const NDictionary* users)
{
    m_users->removeAllObjects();
    if (users == nullptr)
        return;
    NSmartPtr<NMutableArray> keys = users->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NObject* uid = keys->rawObjectAtIndex(i);
        auto user = users->objectForKeyAs<NDictionary>(uid);
        auto info = user != nullptr ? user->objectForKeyAs<NDictionary>(NSTR("info")) : nullptr;
        if (info == nullptr)
            continue;
        NString* name = textOf(info, NSTR("name"));
        auto image = info->objectForKeyAs<NDictionary>(NSTR("profileimage"));
        if (name == nullptr && image == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setOrRemoveObject(name, NSTR("name"));
        entry->setOrRemoveObject(image, NSTR("profileimage"));
        m_users->setObject(entry, uid);
    }
}

void ZVChat::handleSetChats(const NDictionary* item)
{
    m_selfUID = textOf(item, NSTR("selfuid"));
    updateUsers(item->objectForKeyAs<NDictionary>(NSTR("users")));
    NSmartPtr<NMutableDictionary> byUID = NMutableDictionary::dictionary();
    NSmartPtr<NMutableArray> table = NMutableArray::array();
    auto chats = item->objectForKeyAs<NArray>(NSTR("chats"));
    for (uint64_t i = 0; chats != nullptr && i < chats->count(); ++i) {
        auto* record = queryInterfaceAs<NDictionary>(chats->rawObjectAtIndex(i));
        NString* chatUID = textOf(record, NSTR("chatuid"));
        if (chatUID == nullptr)
            continue;
        NSmartPtr<ZVChatDialog> dialog = dialogWithUID(chatUID);
        const bool created = dialog == nullptr;
        if (created)
            dialog = nMake<ZVChatDialog>(this);
        NSmartPtr<NMutableDictionary> users = NMutableDictionary::dictionary();
        auto participants = record->objectForKeyAs<NArray>(NSTR("participants"));
        for (uint64_t p = 0; participants != nullptr && p < participants->count(); ++p) {
            NString* uid = textOf(queryInterfaceAs<NDictionary>(participants->rawObjectAtIndex(p)), NSTR("uid"));
            NSmartPtr<NObject> entry = uid != nullptr ? m_users->objectForKey(uid) : nullptr;
            if (entry != nullptr)
                users->setObject(entry, uid);
        }
        dialog->update(record, users);
        if (created) {
            if (auto kept = m_keptPending->objectForKeyAs<NArray>(chatUID)) {
                dialog->adoptPendingMessages(kept);
                m_keptPending->removeObjectForKey(chatUID);
            }
        }
        byUID->setObject(dialog, chatUID);
        table->addObject(dialog);
    }
    sortDialogs(table);
    m_dialogsByUID = byUID;
    m_dialogs = table;
}

void ZVChat::sortDialogs(NMutableArray* dialogs) const
{
    dialogs->sortUsingFunction(&compareDialogs);
}

void ZVChat::updateUnreadCount()
{
    uint64_t total = 0;
    for (uint64_t i = 0; i < m_dialogs->count(); ++i) {
        auto* dialog = queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(i));
        if (dialog != nullptr && !dialog->isAutoRead())
            total += dialog->unreadCount();
    }
    NSmartPtr<ZVChat> self(this);
    unreadCountChanged.invokeAll(this, total);
}

// ---- look-ups and selection

ZVChatDialog* ZVChat::dialogWithUID(const NString* chatUID) const
{
    return chatUID != nullptr ? m_dialogsByUID->objectForKeyAs<ZVChatDialog>(chatUID).get() : nullptr;
}

ZVChatDialog* ZVChat::dialogWithParticipant(NString* key, const NString* value) const
{
    if (value == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> keys = m_dialogsByUID->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto dialog = m_dialogsByUID->objectForKeyAs<ZVChatDialog>(keys->rawObjectAtIndex(i));
        NMutableArray* participants = dialog != nullptr ? dialog->participants() : nullptr;
        for (uint64_t p = 0; participants != nullptr && p < participants->count(); ++p) {
            NString* found = textOf(queryInterfaceAs<NDictionary>(participants->rawObjectAtIndex(p)), key);
            if (found != nullptr && found->isEqual(value))
                return dialog;
        }
    }
    return nullptr;
}

ZVChatDialog* ZVChat::dialogForMachineUID(const NString* machineUID) const
{
    return dialogWithParticipant(NSTR("machineuid"), machineUID);
}

ZVChatDialog* ZVChat::dialogForUserID(const NString* userID) const
{
    return dialogWithParticipant(NSTR("uid"), userID);
}

ZVChatDialog* ZVChat::firstUnreadDialog() const
{
    NSmartPtr<NMutableArray> keys = m_dialogsByUID->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto dialog = m_dialogsByUID->objectForKeyAs<ZVChatDialog>(keys->rawObjectAtIndex(i));
        if (dialog != nullptr && dialog->unreadCount() != 0)
            return dialog;
    }
    return nullptr;
}

NSmartPtr<NMutableArray> ZVChat::dialogsMatchingSearch(const NString* text) const
{
    NSmartPtr<NMutableArray> found = NMutableArray::array();
    for (uint64_t i = 0; i < m_dialogs->count(); ++i) {
        auto* dialog = queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(i));
        if (dialog == nullptr)
            continue;
        if (text == nullptr || text->length() == 0
            || (dialog->title() != nullptr
                && dialog->title()->rangeOfString(text, kNCompareCaseInsensitive).location != INT64_MAX))
            found->addObject(dialog);
    }
    return found;
}

NSmartPtr<NMutableArray> ZVChat::users() const
{
    NSmartPtr<NMutableArray> uids = NMutableArray::array();
    for (uint64_t i = 0; i < m_dialogs->count(); ++i) {
        auto* dialog = queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(i));
        if (dialog == nullptr || dialog->participants()->count() != 1)
            continue;
        NString* uid = textOf(queryInterfaceAs<NDictionary>(dialog->participants()->rawObjectAtIndex(0)), NSTR("uid"));
        if (uid != nullptr && !uids->containsObject(uid))
            uids->addObject(uid);
    }
    return uids;
}

void ZVChat::selectDialogWithUID(const NString* chatUID)
{
    for (uint64_t i = 0; i < m_dialogs->count(); ++i) {
        if (auto* dialog = queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(i)))
            dialog->setAutoRead(false);
    }
    if (ZVChatDialog* dialog = dialogWithUID(chatUID))
        m_selectedDialog = dialog;
}

void ZVChat::clearSelectedDialog()
{
    for (uint64_t i = 0; i < m_dialogs->count(); ++i) {
        if (auto* dialog = queryInterfaceAs<ZVChatDialog>(m_dialogs->rawObjectAtIndex(i)))
            dialog->setAutoRead(false);
    }
    m_selectedDialog = nullptr;
}
