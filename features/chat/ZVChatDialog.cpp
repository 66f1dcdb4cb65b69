/*
 * Keeps one chat's conversation: its participants and titles, the rows a list shows, the messages
 * still waiting for confirmation and the receipts owed to the service. Rows run from newest at
 * index 0 to oldest, with an NDate row between messages of different days. One mutable record per
 * message is shared by the rows, the pending list and the lookup by uid, so a change made through
 * one shows in the others. Packets come in through handlePacket and handleQuery, change that state
 * and then notify listeners with row indexes; outgoing packets go through the chat object passed
 * to the constructor.
 */
#include "features/chat/ZVChatDialog.h"

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NLocalization.h"

namespace {

constexpr const char* kTag = "ChatDialog";

// The returned pointer is borrowed: the temporary smart pointer is gone on return, so the value
// lives only as long as something else, normally the dictionary, holds it. A null dictionary reads
// like a missing key, which lets callers chain lookups without checks. numberOf and arrayOf work
// the same way.
NString* textOf(const NDictionary* dictionary, NString* key)
{
    return dictionary != nullptr ? dictionary->objectForKeyAs<NString>(key).get() : nullptr;
}

NNumber* numberOf(const NDictionary* dictionary, NString* key)
{
    return dictionary != nullptr ? dictionary->objectForKeyAs<NNumber>(key).get() : nullptr;
}

NArray* arrayOf(const NDictionary* dictionary, NString* key)
{
    return dictionary != nullptr ? dictionary->objectForKeyAs<NArray>(key).get() : nullptr;
}

// Signed 64-bit unless one is a floating-point number.
int compareNumbers(const NNumber* a, const NNumber* b)
{
    if (a->isFloatingPoint() || b->isFloatingPoint()) {
        const double x = a->doubleValue();
        const double y = b->doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Doubles hold integers exactly only up to 2^53, so two integer uids are compared as int64 and
    // neighbouring large ids stay distinct.
    const int64_t x = a->int64Value();
    const int64_t y = b->int64Value();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool isEmpty(const NString* text)
{
    return text == nullptr || text->length() == 0;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A cut at `at` that would separate a surrogate pair comes one unit earlier.
uint64_t safeCut(std::u16string_view units, uint64_t at)
{
    // A cut at 0 or at the end has a unit on one side only and cannot split a pair. With a pair at
    // units 4 and 5, a cut at 5 becomes 4, and the whole pair goes to the next piece.
    if (at > 0 && at < units.size() && isHighSurrogate(units[at - 1]) && isLowSurrogate(units[at]))
        return at - 1;
    return at;
}

NSmartPtr<NMutableDictionary> newPacket(const NString* chatUID, const char* tag, NArray* content)
{
    NSmartPtr<NMutableDictionary> packet = NMutableDictionary::dictionary();
    // requestHistory passes null here because its query carries the chat uid inside the item
    // instead of at the top level.
    if (chatUID != nullptr)
        packet->setObject(const_cast<NString*>(chatUID), NSTR("chatuid"));
    packet->setObject(NString::stringWithUTF8String(tag), NSTR("tag"));
    packet->setObject(content, NSTR("content"));
    return packet;
}

} // namespace

// The collections exist from the start, so the methods use them without null checks. The chat may
// be null: packets are then not sent and there is no own uid to compare with.
ZVChatDialog::ZVChatDialog(MZVChat* chat)
    : m_chat(chat)
    , m_participants(NMutableArray::array())
    , m_title(NString::emptyString())
    , m_subtitle(NString::emptyString())
    , m_senderRows(NMutableDictionary::dictionary())
    , m_rows(NMutableArray::array())
    , m_messagesByUID(NMutableDictionary::dictionary())
    , m_pending(NMutableArray::array())
    , m_pendingByTmpuid(NMutableDictionary::dictionary())
    , m_unreadToMark(NMutableArray::array())
{
}

ZVChatDialog::~ZVChatDialog()
{
    // The timer was made with a selector on this dialog, so it has to be stopped together with it.
    if (m_typingTimer != nullptr)
        m_typingTimer->invalidate();
}

NSmartPtr<NString> ZVChatDialog::description() const
{
    return NString::stringWithCFormat("<ZVChatDialog: %N, unread %llu\nparticipants %N>", m_chatUID.get(),
        (unsigned long long)m_unreadCount, m_participants.get());
}

// ---- chat records and titles

void ZVChatDialog::update(const NDictionary* chatRecord, const NDictionary* users)
{
    // Kept because participantName looks names up whenever titles are rebuilt, also later from
    // handleQuery, not just during this call.
    m_users = const_cast<NDictionary*>(users);
    m_chatUID = textOf(chatRecord, NSTR("chatuid"));
    NNumber* counter = numberOf(chatRecord, NSTR("counter"));
    // Set without invoking unreadCountChanged; only a "set-unread-counts" query announces a new
    // count.
    m_unreadCount = counter != nullptr ? counter->unsignedIntValue() : 0;
    m_participants = NMutableArray::array();
    if (NArray* participants = arrayOf(chatRecord, NSTR("participants"))) {
        for (uint64_t i = 0; i < participants->count(); ++i) {
            // The copy has to be mutable: handleQuery later casts the participant to
            // NMutableDictionary to set or remove "lastseen". Entries that are not dictionaries
            // are left out and so do not count towards m_isGroup.
            if (auto* participant = queryInterfaceAs<NDictionary>(participants->rawObjectAtIndex(i)))
                m_participants->addObject(participant->mutableCopy());
        }
    }
    m_isGroup = m_participants->count() > 1;
    updateTitles();
}

// Tries three sources in order: a participant with both "name" and "machineuid" is a computer and
// reads "name (machineuid)"; otherwise a non-empty name from the user directory is taken;
// otherwise the bare uid. The text is null if there is no uid either, so callers must check it.
ZVChatDialog::Name ZVChatDialog::participantName(const NDictionary* participant) const
{
    Name name;
    NString* given = textOf(participant, NSTR("name"));
    NString* machine = textOf(participant, NSTR("machineuid"));
    NString* uid = textOf(participant, NSTR("uid"));
    if (given != nullptr && machine != nullptr) {
        name.text = NString::stringWithCFormat("%N (%N)", given, machine);
        name.source = Name::kComputer;
        return name;
    }
    if (uid != nullptr && m_users != nullptr) {
        auto entry = m_users->objectForKeyAs<NDictionary>(uid);
        NString* entryName = textOf(entry, NSTR("name"));
        if (!isEmpty(entryName)) {
            name.text = entryName;
            name.source = Name::kUser;
            return name;
        }
    }
    name.text = uid;
    return name;
}

// Rebuilds both strings from nothing, so a participant that lost its name leaves no old title
// behind. It has to run after each change to the participants or their "lastseen", since the group
// subtitle counts who is online.
void ZVChatDialog::updateTitles()
{
    m_title = NString::emptyString();
    m_subtitle = NString::emptyString();
    if (m_isGroup) {
        NSmartPtr<NMutableString> title = NMutableString::string();
        for (uint64_t i = 0; i < m_participants->count(); ++i) {
            Name name = participantName(queryInterfaceAs<NDictionary>(m_participants->rawObjectAtIndex(i)));
            if (title->length() > 0)
                title->appendUTF8CString(", ");
            if (name.text != nullptr)
                title->appendString(name.text);
        }
        m_title = title;
        m_subtitle = groupSubtitle();
        return;
    }
    if (m_participants->count() == 0)
        return;
    auto* first = queryInterfaceAs<NDictionary>(m_participants->rawObjectAtIndex(0));
    Name name = participantName(first);
    if (isEmpty(name.text))
        return;
    m_title = name.text;
    NString* uid = textOf(first, NSTR("uid"));
    // Only a name from the user directory gets the uid as subtitle. With the fallback the title
    // already is the uid, and it would appear twice.
    if (name.source == Name::kUser && !isEmpty(uid))
        m_subtitle = uid;
}

NSmartPtr<NString> ZVChatDialog::groupSubtitle() const
{
    MZVChatDelegate* transport = m_chat != nullptr ? m_chat->delegate() : nullptr;
    const unsigned long count = (unsigned long)m_participants->count();
    // While the transport is disconnected, the "lastseen" values can no longer be followed, so
    // just the member count is shown. Having no transport at all counts as connected here, as it
    // does in statusSubtitle and isOnline.
    if (transport != nullptr && !transport->isConnected()) {
        NSmartPtr<NString> format = NLocalizedString("Members: %lu", "Chat - group dialog subtitle");
        return NString::stringWithFormat(format, count);
    }
    unsigned long online = 0;
    for (uint64_t i = 0; i < m_participants->count(); ++i) {
        auto* participant = queryInterfaceAs<NDictionary>(m_participants->rawObjectAtIndex(i));
        // A missing "lastseen" is what marks a participant as online. With three participants of
        // whom one has the key, the result is "Members: 3; online: 2".
        if (participant != nullptr && participant->objectForKey(NSTR("lastseen")) == nullptr)
            ++online;
    }
    NSmartPtr<NString> format = NLocalizedString("Members: %lu; online: %lu", "Chat - group dialog subtitle");
    return NString::stringWithFormat(format, count, online);
}

// Looks at the first participant only, also in a group. Null has two meanings, online or no
// participants, so callers that must tell them apart have to check the count as isOnline does.
NSmartPtr<NObject> ZVChatDialog::lastSeen() const
{
    if (m_participants->count() == 0)
        return nullptr;
    auto* first = queryInterfaceAs<NDictionary>(m_participants->rawObjectAtIndex(0));
    return first != nullptr ? first->objectForKey(NSTR("lastseen")) : nullptr;
}

NSmartPtr<NString> ZVChatDialog::statusSubtitle() const
{
    NSmartPtr<NObject> seen = lastSeen();
    if (seen != nullptr) {
        auto* date = queryInterfaceAs<NDate>(seen.get());
        // A value that is present but is not a date stands for a user who was never online;
        // compare sorts such dialogs behind the dated ones.
        if (date == nullptr)
            return NLocalizedString("Never been online", "Chat - single dialog subtitle");
        NSmartPtr<NDateFormatter> formatter = NDateFormatter::create();
        NSmartPtr<NString> when = formatter != nullptr ? formatter->stringFromDate(date) : nullptr;
        if (!isEmpty(when)) {
            NSmartPtr<NString> format = NLocalizedString("Last seen %N", "Chat - single dialog subtitle");
            return NString::stringWithFormat(format, when.get());
        }
    }
    MZVChatDelegate* transport = m_chat != nullptr ? m_chat->delegate() : nullptr;
    if (transport == nullptr || transport->isConnected())
        return NLocalizedString("Online", "Chat - single dialog subtitle");
    return NLocalizedString("Offline", "Chat - single dialog subtitle");
}

bool ZVChatDialog::isOnline() const
{
    MZVChatDelegate* transport = m_chat != nullptr ? m_chat->delegate() : nullptr;
    if (transport != nullptr && !transport->isConnected())
        return false;
    // Only a dialog with exactly one participant depends on that person's state. A group, or a
    // dialog without participants, counts as online as long as the transport is not disconnected.
    if (m_participants->count() == 1)
        return lastSeen() == nullptr;
    return true;
}

NSmartPtr<NString> ZVChatDialog::usernameForUserID(const NString* uid) const
{
    // The null test sits in the loop condition, so a null uid skips the loop and gives null, the
    // same answer as for an unknown user.
    for (uint64_t i = 0; uid != nullptr && i < m_participants->count(); ++i) {
        auto* participant = queryInterfaceAs<NDictionary>(m_participants->rawObjectAtIndex(i));
        NString* own = textOf(participant, NSTR("uid"));
        if (own != nullptr && own->isEqual(uid))
            return participantName(participant).text;
    }
    return nullptr;
}

// No value sorts first, then dates (earliest first), then other values; then the chat uid.
int ZVChatDialog::compare(const ZVChatDialog* other) const
{
    // Four dialogs whose users are online, last seen on Monday, last seen on Tuesday and never
    // online sort in exactly that order. Equal states fall through to the chat uid, which keeps
    // the order stable between sorts.
    NSmartPtr<NObject> mine = lastSeen();
    NSmartPtr<NObject> theirs = other->lastSeen();
    if (mine == nullptr && theirs != nullptr)
        return -1;
    if (mine != nullptr && theirs == nullptr)
        return 1;
    // Past the two checks above both values are null or both are set, so testing one is enough.
    if (mine != nullptr) {
        auto* a = queryInterfaceAs<NDate>(mine.get());
        auto* b = queryInterfaceAs<NDate>(theirs.get());
        if (a != nullptr && b == nullptr)
            return -1;
        if (a == nullptr && b != nullptr)
            return 1;
        if (a != nullptr) {
            const int order = NDate::compare(a, b);
            if (order != 0)
                return order;
        }
    }
    const int order = NString::compareNullable(m_chatUID, other->m_chatUID);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- rows

NSmartPtr<NObject> ZVChatDialog::rowAtIndex(uint64_t row) const
{
    return row < m_rows->count() ? m_rows->objectAtIndex(row) : nullptr;
}

// Joins name and uid so that two senders with the same username stay apart, as in "Ann[17]" and
// "Ann[23]". The result is the key of m_senderRows, so updateSenderRows and isFirstMessageOfGroup
// must both build it here. Null if the message has neither field.
NSmartPtr<NString> ZVChatDialog::senderKey(const NDictionary* message)
{
    NString* from = textOf(message, NSTR("from"));
    NString* username = textOf(message, NSTR("username"));
    if (from != nullptr && username != nullptr)
        return NString::stringWithCFormat("%N[%N]", username, from);
    if (from != nullptr)
        return from;
    return username;
}

bool ZVChatDialog::isFirstMessageOfGroup(uint64_t row) const
{
    auto* message = queryInterfaceAs<NDictionary>(rowAtIndex(row).get());
    NSmartPtr<NString> key = senderKey(message);
    if (key == nullptr)
        return true;
    auto rows = m_senderRows->objectForKeyAs<NIndexSet>(key);
    // The older neighbour is at row + 1 because the newest row is 0. A message starts a group when
    // that neighbour is not from the same sender; a date row belongs to no sender, so the first
    // message after it starts a new group too.
    return rows == nullptr || !rows->containsIndex(row + 1);
}

uint64_t ZVChatDialog::rowOfMessage(const NObject* message) const
{
    for (uint64_t i = 0; i < m_rows->count(); ++i) {
        // Compares object identity, not content, which works because the rows hold the same record
        // objects as m_pending and m_messagesByUID. UINT64_MAX means not found.
        if (m_rows->rawObjectAtIndex(i) == message)
            return i;
    }
    return UINT64_MAX;
}

// True only when both objects are message dictionaries with a "ts" date. A date row or a message
// without a time gives false, so no separator is added beside it. prependRow and insertRowAfter
// rely on this: after true they use the dictionary and its "ts" without checking them.
bool ZVChatDialog::isDifferentDay(const NObject* a, const NObject* b) const
{
    auto* first = queryInterfaceAs<NDictionary>(a);
    auto* second = queryInterfaceAs<NDictionary>(b);
    NSmartPtr<NDate> x = first != nullptr ? first->objectForKeyAs<NDate>(NSTR("ts")) : nullptr;
    NSmartPtr<NDate> y = second != nullptr ? second->objectForKeyAs<NDate>(NSTR("ts")) : nullptr;
    if (x == nullptr || y == nullptr)
        return false;
    int dayX = 0, monthX = 0, yearX = 0, dayY = 0, monthY = 0, yearY = 0;
    if (!x->components(false, &dayX, &monthX, &yearX, nullptr, nullptr, nullptr, nullptr)
        || !y->components(false, &dayY, &monthY, &yearY, nullptr, nullptr, nullptr, nullptr))
        return false;
    return dayX != dayY || monthX != monthY || yearX != yearY;
}

// Every sender's rows move with the insertion, also for a message that has no sender of its own.
void ZVChatDialog::updateSenderRows(const NDictionary* message, uint64_t row, uint64_t count)
{
    // The shift must come before the new row is added below, or the new index would be moved along
    // with the old ones.
    NSmartPtr<NMutableArray> keys = m_senderRows->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto rows = m_senderRows->objectForKeyAs<NMutableIndexSet>(keys->rawObjectAtIndex(i));
        if (rows != nullptr)
            rows->shiftIndexesStartingAtIndex(row, int64_t(count));
    }
    NSmartPtr<NString> key = senderKey(message);
    if (key == nullptr)
        return;
    auto rows = m_senderRows->objectForKeyAs<NMutableIndexSet>(key);
    if (rows == nullptr) {
        rows = NMutableIndexSet::indexSet();
        m_senderRows->setObject(rows, key);
    }
    rows->addIndex(row);
}

void ZVChatDialog::foldRows(NMutableIndexSet* accumulated, const NIndexSet* added)
{
    if (added == nullptr || added->count() == 0)
        return;
    // Keeps the collected indexes valid for the final row list: rows noted earlier move down to
    // make room for the later insertion. With {0} collected and {0, 1} added, {0} becomes {2} and
    // the result is {0, 1, 2}. The added indexes must form one unbroken run, which both insert
    // methods produce.
    accumulated->shiftIndexesStartingAtIndex(added->firstIndex(), int64_t(added->count()));
    accumulated->addIndexes(added);
}

NSmartPtr<NMutableIndexSet> ZVChatDialog::prependRow(NMutableDictionary* message)
{
    NSmartPtr<NMutableIndexSet> result = NMutableIndexSet::indexSet();
    if (m_rows->count() > 0 && isDifferentDay(m_rows->rawObjectAtIndex(0), message)) {
        auto* newest = queryInterfaceAs<NDictionary>(m_rows->rawObjectAtIndex(0));
        // The separator carries the time of the older message and lies between the two days. A
        // Tuesday message put before a Monday one gives Tuesday message, Monday date, Monday
        // message, and the returned set is {0, 1}.
        m_rows->insertObjectAtIndex(newest->objectForKey(NSTR("ts")), 0);
        result->addIndex(1);
    }
    m_rows->insertObjectAtIndex(message, 0);
    result->addIndex(0);
    updateSenderRows(message, 0, result->count());
    return result;
}

NSmartPtr<NMutableIndexSet> ZVChatDialog::insertRowAfter(uint64_t row, NMutableDictionary* message)
{
    NSmartPtr<NMutableIndexSet> result = NMutableIndexSet::indexSet();
    const uint64_t next = row + 1;
    if (next < m_rows->count() && isDifferentDay(m_rows->rawObjectAtIndex(next), message)) {
        auto* older = queryInterfaceAs<NDictionary>(m_rows->rawObjectAtIndex(next));
        m_rows->insertObjectAtIndex(older->objectForKey(NSTR("ts")), next);
        // The separator is at row + 1 for now, but the message is about to go in at that place and
        // push it to row + 2. The result names positions after all insertions, not during them.
        result->addIndex(row + 2);
    }
    if (next < m_rows->count()) {
        m_rows->insertObjectAtIndex(message, next);
        result->addIndex(next);
    } else {
        m_rows->addObject(message);
        result->addIndex(m_rows->count() - 1);
    }
    uint64_t messageRow = next;
    uint64_t count = result->count();
    if (isDifferentDay(m_rows->rawObjectAtIndex(row), message)) {
        m_rows->insertObjectAtIndex(message->objectForKey(NSTR("ts")), next);
        // The date goes in before the message, so the indexes gathered so far move by one first.
        // Appending a Monday message behind a single Tuesday row gives {1}, then {2}, and with the
        // date {1, 2}.
        result->shiftIndexesStartingAtIndex(next, 1);
        result->addIndex(next);
        messageRow = row + 2;
        count = result->count() - 1;
    }
    updateSenderRows(message, messageRow, count);
    return result;
}

// Adds one message and returns the indexes of the new rows, including any date row. An empty set
// means nothing was inserted, because the message is already there or cannot be placed. tmpuid is
// used only for local messages.
NSmartPtr<NMutableIndexSet> ZVChatDialog::addMessage(const NDictionary* message, bool local, uint32_t tmpuid)
{
    // A record of its own is made for the list, so sender, status and time set below stay out of
    // the item that sendMessage puts in its packet.
    NSmartPtr<NMutableDictionary> record = nMake<NMutableDictionary>(message);
    if (local) {
        NSmartPtr<NString> self = m_chat != nullptr ? m_chat->selfUID() : nullptr;
        record->setOrRemoveObject(self, NSTR("from"));
        record->setObject(NNumber::numberWithUnsignedInt(kStatusPending), NSTR("status"));
        record->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(NDate::currentTime()), NSTR("ts"));
        // Pending records have no "uid" yet. They are found by tmpuid until handleSent gives them
        // their uid and moves them to m_messagesByUID.
        m_pending->addObject(record);
        m_pendingByTmpuid->setObject(record, NNumber::numberWithUnsignedInt(tmpuid));
        return prependRow(record);
    }
    NNumber* uid = numberOf(record, NSTR("uid"));
    NString* hash = textOf(record, NSTR("hash"));
    NSmartPtr<NMutableIndexSet> result;
    if (m_rows->count() == 0) {
        result = prependRow(record);
    } else {
        // Without a uid there is no way to order the message among the others; only an empty list
        // takes it, in the branch above.
        if (uid == nullptr)
            return NMutableIndexSet::indexSet();
        // Walks from the oldest row to the newest and stops at the first one that is newer. With
        // rows 9, 5, 2 and an incoming 7, the rows 2 and 5 are passed, 9 is greater, and the
        // message goes in behind it: 9, 7, 5, 2. Date rows are skipped.
        for (uint64_t i = m_rows->count(); i-- > 0;) {
            auto* existing = queryInterfaceAs<NDictionary>(m_rows->rawObjectAtIndex(i));
            if (existing == nullptr)
                continue;
            NNumber* existingUID = numberOf(existing, NSTR("uid"));
            NString* existingHash = textOf(existing, NSTR("hash"));
            // The hash lets the service's copy of a message match a local row that still has no
            // uid to compare.
            if ((!isEmpty(hash) && existingHash != nullptr && hash->isEqual(existingHash))
                || (existingUID != nullptr && compareNumbers(uid, existingUID) == 0))
                return NMutableIndexSet::indexSet();
            // A row without a uid is still pending and counts as newer than the incoming message,
            // so received messages go in behind the user's unconfirmed ones.
            if (existingUID == nullptr || compareNumbers(uid, existingUID) < 0) {
                result = insertRowAfter(i, record);
                break;
            }
        }
        if (result == nullptr)
            result = prependRow(record);
    }
    if (uid != nullptr)
        m_messagesByUID->setObject(record, uid);
    return result;
}

// ---- sending

NSmartPtr<NMutableArray> ZVChatDialog::chunksOfText(const NString* text)
{
    NSmartPtr<NMutableArray> chunks = NMutableArray::array();
    if (isEmpty(text))
        return chunks;
    const std::u16string_view units = text->view();
    // Text beyond kMaxTextUnits is dropped without notice. This cut too avoids splitting a
    // surrogate pair, so the last chunk can end one unit short of the maximum.
    const uint64_t limit = safeCut(units, std::min<uint64_t>(units.size(), kMaxTextUnits));
    uint64_t at = 0;
    while (at < limit) {
        uint64_t end = std::min<uint64_t>(limit, at + kChunkUnits);
        // If chunks were 4 units long and a pair lay at units 3 and 4, the first chunk would end
        // at 3 and the second would start with the pair. kChunkUnits must be at least 2: with 1, a
        // pair would move the end back to the start and the loop would not advance.
        if (end < limit)
            end = safeCut(units, end);
        chunks->addObject(NString::stringWithCharacters(units.data() + at, end - at));
        at = end;
    }
    return chunks;
}

// Adding the time gives two messages with the same text different hashes. The time is not sent
// along as a field, so the hash serves only for comparing, as addMessage does.
NSmartPtr<NString> ZVChatDialog::hashOfBody(const NString* body, const NString* time)
{
    NSmartPtr<NString> joined = body->stringByAppendingString(time);
    return NMD5::hexDigestOfString(joined, 1);
}

void ZVChatDialog::sendMessage(const NString* text)
{
    NSmartPtr<NMutableArray> chunks = chunksOfText(text);
    if (chunks->count() == 0)
        return;
    NSmartPtr<NMutableArray> content = NMutableArray::array();
    NSmartPtr<NMutableIndexSet> inserted = NMutableIndexSet::indexSet();
    for (uint64_t i = 0; i < chunks->count(); ++i) {
        auto* chunk = queryInterfaceAs<NString>(chunks->rawObjectAtIndex(i));
        NSmartPtr<NString> time = NString::stringWithCFormat("%f", NDate::currentTime());
        NSmartPtr<NString> hash = hashOfBody(chunk, time);
        const uint32_t tmpuid = ++m_tmpuidCounter;
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(NSTR("chat"), NSTR("type"));
        item->setObject(chunk, NSTR("body"));
        item->setObject(NNumber::numberWithUnsignedInt(tmpuid), NSTR("tmpuid"));
        item->setOrRemoveObject(hash, NSTR("hash"));
        content->addObject(item);
        // Chunks are added in text order and each goes in at row 0, so the last chunk ends up as
        // the newest row. Folding turns the separate insertions into one index set for a single
        // notification.
        foldRows(inserted, addMessage(item, true, tmpuid));
    }
    // Listeners could release the last reference to this dialog, and members are still read after
    // the call; the local pointer keeps it alive until the method returns.
    NSmartPtr<ZVChatDialog> self(this);
    rowsInserted.invokeAll(this, inserted);
    // All chunks travel as items of one packet. The rows are already pending at this point, so
    // without a chat to send through they simply stay that way.
    NSmartPtr<NDictionary> packet = newPacket(m_chatUID, "message", content);
    if (m_chat != nullptr)
        m_chat->sendPacket(packet);
}

void ZVChatDialog::sendTyping()
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NSTR("typing"), NSTR("type"));
    NSmartPtr<NDictionary> packet = newPacket(m_chatUID, "presence", NArray::arrayWithObject(item));
    if (m_chat != nullptr)
        m_chat->sendPacket(packet);
}

NSmartPtr<NDictionary> ZVChatDialog::pendingMessagesPacket() const
{
    // These records also carry "from", "status" and "ts", which the first send left out. Their
    // tmpuids are unchanged, so a later "sent" presence still finds them.
    return newPacket(m_chatUID, "message", m_pending);
}

// Takes over unconfirmed records from elsewhere and keeps using the same objects. They must be
// mutable, since handleSent writes into them; other entries, and those without a tmpuid, are
// skipped. The array must run from oldest to newest: a, then b, gives the rows b, a.
void ZVChatDialog::adoptPendingMessages(const NArray* pending)
{
    NSmartPtr<NMutableIndexSet> inserted = NMutableIndexSet::indexSet();
    for (uint64_t i = 0; pending != nullptr && i < pending->count(); ++i) {
        auto* message = queryInterfaceAs<NMutableDictionary>(pending->rawObjectAtIndex(i));
        NNumber* tmpuid = numberOf(message, NSTR("tmpuid"));
        if (tmpuid == nullptr)
            continue;
        // New messages of this dialog must not reuse a temporary id still waiting for its "sent".
        if (tmpuid->unsignedIntValue() > m_tmpuidCounter)
            m_tmpuidCounter = tmpuid->unsignedIntValue();
        m_pending->addObject(message);
        m_pendingByTmpuid->setObject(message, NNumber::numberWithUnsignedInt(tmpuid->unsignedIntValue()));
        foldRows(inserted, prependRow(message));
    }
    if (inserted->count() > 0) {
        NSmartPtr<ZVChatDialog> self(this);
        rowsInserted.invokeAll(this, inserted);
    }
}

// ---- receiving

bool ZVChatDialog::handlePacket(const NDictionary* packet)
{
    NString* tag = textOf(packet, NSTR("tag"));
    NArray* content = arrayOf(packet, NSTR("content"));
    if (tag == nullptr || content == nullptr)
        return false;
    // Listeners run while the content is still being read, so both the dialog and the array are
    // held until the method returns.
    NSmartPtr<ZVChatDialog> self(this);
    NSmartPtr<NArray> items(content);
    // The result is true only if messages were really inserted. Presences give false even when
    // handled, and so does a packet of nothing but duplicates.
    if (tag->isEqual(NSTR("message")))
        return handleMessages(items);
    if (tag->isEqual(NSTR("presence")))
        handlePresences(items);
    return false;
}

// A message without "from" is not the user's own.
bool ZVChatDialog::isOwn(const NDictionary* message) const
{
    NString* from = textOf(message, NSTR("from"));
    NSmartPtr<NString> self = m_chat != nullptr ? m_chat->selfUID() : nullptr;
    return from != nullptr && self != nullptr && from->isEqual(self);
}

bool ZVChatDialog::handleMessages(const NArray* messages)
{
    NSmartPtr<NMutableIndexSet> inserted = NMutableIndexSet::indexSet();
    NSmartPtr<NMutableArray> deliver = NMutableArray::array();
    NSmartPtr<NMutableArray> read = NMutableArray::array();
    for (uint64_t i = 0; i < messages->count(); ++i) {
        auto* message = queryInterfaceAs<NDictionary>(messages->rawObjectAtIndex(i));
        if (message == nullptr)
            continue;
        NSmartPtr<NMutableIndexSet> rows = addMessage(message, false, 0);
        // A duplicate gets no second receipt and does not enter the list of messages to mark as
        // read.
        if (rows->count() == 0)
            continue;
        foldRows(inserted, rows);
        NNumber* uid = numberOf(message, NSTR("uid"));
        if (isOwn(message) || uid == nullptr)
            continue;
        NNumber* status = numberOf(message, NSTR("status"));
        const int64_t value = status != nullptr ? status->int64Value() : 0;
        // A message the service has only as sent still needs both receipts, one already delivered
        // needs just the read one, and any other status needs none. A missing status is taken as
        // 0.
        if (value == kStatusSent) {
            deliver->addObject(uid);
            read->addObject(uid);
        } else if (value == kStatusDelivered) {
            read->addObject(uid);
        }
    }
    // Must come before the receipts below: they change the status of these same rows and invoke
    // rowsUpdated, so listeners have to know about the rows first.
    if (inserted->count() > 0)
        rowsInserted.invokeAll(this, inserted);
    stopTyping();
    if (!m_autoRead) {
        NLog(kTag, this, kNLogDebug, "marking as delivered: %N.", deliver.get());
        sendDelivered(deliver);
        // The read receipts wait here until markAsRead is called. With auto-read set, "read" is
        // sent at once and no separate "delivered" goes out.
        m_unreadToMark->addObjectsFromArray(read);
    } else {
        if (read->count() > 0)
            NLog(kTag, this, kNLogDebug, "auto-read flag is set, marking as read: %N.", read.get());
        sendRead(read);
    }
    // Any handled message packet lifts the hold on history requests, so the next older page can be
    // asked for without waiting out kHistoryInterval.
    m_lastHistoryRequest = 0;
    return inserted->count() > 0;
}

void ZVChatDialog::handlePresences(const NArray* presences)
{
    for (uint64_t i = 0; i < presences->count(); ++i) {
        auto* presence = queryInterfaceAs<NDictionary>(presences->rawObjectAtIndex(i));
        NString* type = textOf(presence, NSTR("type"));
        if (type == nullptr)
            continue;
        if (type->isEqual(NSTR("typing")))
            startTyping();
        else if (type->isEqual(NSTR("sent")))
            handleSent(presence);
        else if (type->isEqual(NSTR("delivered")))
            setStatus(arrayOf(presence, NSTR("uids")), kStatusDelivered);
        else if (type->isEqual(NSTR("read")))
            setStatus(arrayOf(presence, NSTR("uids")), kStatusRead);
    }
}

void ZVChatDialog::handleSent(const NDictionary* presence)
{
    NArray* uids = arrayOf(presence, NSTR("uids"));
    NArray* tmpuids = arrayOf(presence, NSTR("tmpuids"));
    // The arrays are matched by position: uids 501, 502 with tmpuids 3, 4 mean that local message
    // 3 became 501 and 4 became 502. With different lengths the pairs could not be trusted, so the
    // whole presence is ignored.
    if (uids == nullptr || tmpuids == nullptr || uids->count() == 0 || uids->count() != tmpuids->count())
        return;
    NSmartPtr<NMutableIndexSet> changed = NMutableIndexSet::indexSet();
    NSmartPtr<NMutableDictionary> mapping = NMutableDictionary::dictionary();
    for (uint64_t i = 0; i < uids->count(); ++i) {
        auto* uid = queryInterfaceAs<NNumber>(uids->rawObjectAtIndex(i));
        auto* tmpuid = queryInterfaceAs<NNumber>(tmpuids->rawObjectAtIndex(i));
        if (uid == nullptr || tmpuid == nullptr)
            continue;
        // Recorded before the pending lookup, so listeners also get pairs for which this dialog
        // has no waiting message. They are told only if at least one row changed.
        mapping->setObject(uid, tmpuid);
        auto message = m_pendingByTmpuid->objectForKeyAs<NMutableDictionary>(tmpuid);
        if (message == nullptr)
            continue;
        message->setObject(uid, NSTR("uid"));
        message->setObject(NNumber::numberWithUnsignedInt(kStatusSent), NSTR("status"));
        // From here on "delivered" and "read" presences can find the message by its uid, and
        // removing it from both pending collections keeps it from being sent again.
        m_messagesByUID->setObject(message, uid);
        m_pending->removeObject(message);
        m_pendingByTmpuid->removeObjectForKey(tmpuid);
        const uint64_t row = rowOfMessage(message);
        if (row != UINT64_MAX)
            changed->addIndex(row);
    }
    if (changed->count() > 0)
        rowsUpdated.invokeAll(this, changed, mapping);
}

void ZVChatDialog::setStatus(const NArray* uids, uint32_t status)
{
    NSmartPtr<NMutableIndexSet> changed = NMutableIndexSet::indexSet();
    for (uint64_t i = 0; uids != nullptr && i < uids->count(); ++i) {
        auto* uid = queryInterfaceAs<NNumber>(uids->rawObjectAtIndex(i));
        auto message = uid != nullptr ? m_messagesByUID->objectForKeyAs<NMutableDictionary>(uid) : nullptr;
        // Uids with no record here, such as messages older than the loaded history, are passed
        // over.
        if (message == nullptr)
            continue;
        message->setObject(NNumber::numberWithUnsignedInt(status), NSTR("status"));
        const uint64_t row = rowOfMessage(message);
        if (row != UINT64_MAX)
            changed->addIndex(row);
    }
    if (changed->count() > 0) {
        // rowsUpdated also expects a map from temporary to final ids; a change of status assigns
        // none, so it is empty.
        NSmartPtr<NDictionary> empty = NMutableDictionary::dictionary();
        rowsUpdated.invokeAll(this, changed, empty);
    }
}

void ZVChatDialog::sendPresence(const char* type, const NArray* uids)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NString::stringWithUTF8String(type), NSTR("type"));
    item->setObject(NArray::arrayWithArray(uids), NSTR("uids"));
    NSmartPtr<NDictionary> packet = newPacket(m_chatUID, "presence", NArray::arrayWithObject(item));
    if (m_chat != nullptr)
        m_chat->sendPacket(packet);
}

void ZVChatDialog::sendDelivered(const NArray* uids)
{
    if (uids == nullptr || uids->count() == 0)
        return;
    // The copy is shared by the packet and the status update, so listeners that change the
    // caller's array cannot make the two differ. sendRead does the same.
    NSmartPtr<NArray> copy = NArray::arrayWithArray(uids);
    sendPresence("delivered", copy);
    setStatus(copy, kStatusDelivered);
}

void ZVChatDialog::sendRead(const NArray* uids)
{
    if (uids == nullptr || uids->count() == 0)
        return;
    NSmartPtr<NArray> copy = NArray::arrayWithArray(uids);
    sendPresence("read", copy);
    setStatus(copy, kStatusRead);
}

void ZVChatDialog::markAsRead()
{
    if (m_unreadToMark->count() == 0)
        return;
    NLog(kTag, this, kNLogDebug, "dialog activated, marking as read: %N.", m_unreadToMark.get());
    NSmartPtr<NArray> uids = NArray::arrayWithArray(m_unreadToMark);
    // Emptied before sending, because sendRead notifies listeners; if one of them calls markAsRead
    // again, it finds nothing left and no receipt goes out twice.
    m_unreadToMark->removeAllObjects();
    sendRead(uids);
}

void ZVChatDialog::requestHistory()
{
    const double now = NDate::currentTime();
    // 0 stands for "not held back", also on a clock that reads less than the interval since 2001.
    if (m_lastHistoryRequest != 0 && !(now - m_lastHistoryRequest > kHistoryInterval))
        return;
    // Without a message that has a uid (none, or only pending ones) the newest page is asked for.
    NSmartPtr<NNumber> from = NNumber::numberWithInt(0);
    // The search starts at the last row, which is the oldest, and steps over date rows and pending
    // messages. For rows with uids 9, 7 and 4 the request starts from 4.
    for (uint64_t i = m_rows->count(); i-- > 0;) {
        NNumber* uid = numberOf(queryInterfaceAs<NDictionary>(m_rows->rawObjectAtIndex(i)), NSTR("uid"));
        if (uid != nullptr) {
            from = uid;
            break;
        }
    }
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setOrRemoveObject(m_chatUID, NSTR("chatuid"));
    item->setObject(NSTR("get-history"), NSTR("query"));
    item->setObject(from, NSTR("from"));
    item->setObject(NNumber::numberWithInt(kHistoryPage), NSTR("count"));
    NSmartPtr<NDictionary> packet = newPacket(nullptr, "iq", NArray::arrayWithObject(item));
    if (m_chat != nullptr)
        m_chat->sendPacket(packet);
    // Holds back further requests, for example while a list keeps scrolling at its end, until the
    // interval has passed or handleMessages sets this to 0.
    m_lastHistoryRequest = now;
}

// ---- typing

void ZVChatDialog::startTyping()
{
    // Each further "typing" presence replaces the timer, so the indicator lasts kTypingSeconds
    // from the latest one. Listeners get true every time, not only on the first.
    if (m_typingTimer != nullptr)
        m_typingTimer->invalidate();
    m_typingTimer = NTimer::timer(NSelectorMake(this, &ZVChatDialog::typingTimerFired), false, nullptr, kTypingSeconds);
    NSmartPtr<ZVChatDialog> self(this);
    typingChanged.invokeAll(this, true);
}

void ZVChatDialog::stopTyping()
{
    if (m_typingTimer != nullptr) {
        m_typingTimer->invalidate();
        m_typingTimer = nullptr;
    }
    // Listeners are told false even if no timer was running, which happens with every message
    // packet; they must accept repeated calls.
    NSmartPtr<ZVChatDialog> self(this);
    typingChanged.invokeAll(this, false);
}

void ZVChatDialog::typingTimerFired(NTimer* timer)
{
    // A timer that startTyping has already replaced must not end the newer typing period.
    if (timer != m_typingTimer.get())
        return;
    stopTyping();
}

// ---- queries

bool ZVChatDialog::handleQuery(const NDictionary* item)
{
    NString* query = textOf(item, NSTR("query"));
    if (query == nullptr)
        return false;
    if (query->isEqual(NSTR("set-user-status"))) {
        NString* uid = textOf(item, NSTR("uid"));
        // Only a dialog with one participant takes a status change here; groups leave their
        // participants' "lastseen" as it is.
        if (m_participants->count() != 1 || uid == nullptr)
            return false;
        auto* participant = queryInterfaceAs<NMutableDictionary>(m_participants->rawObjectAtIndex(0));
        NString* own = textOf(participant, NSTR("uid"));
        if (own == nullptr || !own->isEqual(uid))
            return false;
        NString* status = textOf(item, NSTR("status"));
        // Online is stored by removing the key, in line with lastSeen and groupSubtitle, which
        // read a missing "lastseen" as online.
        if (status != nullptr && status->isEqual(NSTR("online")))
            participant->removeObjectForKey(NSTR("lastseen"));
        else
            participant->setOrRemoveObject(item->objectForKey(NSTR("lastseen")), NSTR("lastseen"));
        updateTitles();
        NSmartPtr<ZVChatDialog> self(this);
        onlineStatusChanged.invokeAll(this);
        return true;
    }
    if (query->isEqual(NSTR("set-unread-counts"))) {
        // The counts are keyed by chat uid, so one item can cover several chats. A dialog takes
        // just its own entry and still returns false, so it does not claim the item for itself.
        auto counts = item->objectForKeyAs<NDictionary>(NSTR("counts"));
        NNumber* count = m_chatUID != nullptr ? numberOf(counts, m_chatUID) : nullptr;
        if (count == nullptr)
            return false;
        const uint64_t value = count->unsignedIntValue();
        const uint64_t previous = m_unreadCount;
        m_unreadCount = value;
        // With auto-read on, a rise is stored but not announced, since arriving messages are
        // marked as read anyway: 2 to 5 is silent, 5 to 0 is announced. With it off, every count
        // is announced, even an unchanged one.
        if (!m_autoRead || value < previous) {
            NSmartPtr<ZVChatDialog> self(this);
            unreadCountChanged.invokeAll(this, value);
        }
        return false;
    }
    return false;
}
