// The chat dialogs and the manager over a scripted transport, on the test clock.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "ChatJSON.h"
#include "ChatTestTransport.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NTimer.h"
#include "features/chat/ZVChat.h"

namespace {

// Drives ZVChat and its dialogs from outside: tests feed JSON packets in through the scripted
// transport's receive(), collect what the chat sends with take(), and compare both sides as object
// trees. The fixture makes a new transport, chat and recorder for each test, and signedIn() brings
// them to the logged-in state with a known chat list. Recorder turns the events of chat and
// dialogs into plain values that can be compared in order. Time moves only when a test sets the
// test clock, which starts at kStart, so timeouts and hashes are repeatable.
constexpr double kStart = 1000.0;

using chattest::ScriptedTransport;

::testing::AssertionResult equalsJSON(const NObject* actual, const std::string& expected)
{
    // The expectation goes through the same reader as the packets, so its "$date" entries are
    // compared as NDate objects. Text that does not parse fails here instead of looking like a
    // mismatch.
    NSmartPtr<NObject> wanted = chatjson::parse(expected);
    if (wanted == nullptr)
        return ::testing::AssertionFailure() << "bad expectation " << expected;
    if (actual != nullptr && actual->isEqual(wanted))
        return ::testing::AssertionSuccess();
    // The writer takes a non-const pointer but only reads from it, hence the cast.
    return ::testing::AssertionFailure() << chatjson::text(const_cast<NObject*>(actual)) << "\n  expected "
                                         << chatjson::text(wanted);
}

// Gives null for a missing content array, an index past the end or an entry that is not a
// dictionary, so a test can also use it to show that a packet has no further item. The result is a
// raw pointer into the packet, which has to outlive it.
NDictionary* item(const NDictionary* packet, uint64_t index)
{
    auto content = packet->objectForKeyAs<NArray>(NSTR("content"));
    return content != nullptr && index < content->count()
        ? queryInterfaceAs<NDictionary>(content->rawObjectAtIndex(index))
        : nullptr;
}

std::string textFor(const NDictionary* dictionary, const char* key)
{
    auto value
        = dictionary != nullptr ? dictionary->objectForKeyAs<NString>(NString::stringWithUTF8String(key)) : nullptr;
    return value != nullptr ? value->stdString() : "<none>";
}

// The -1 stands for a missing number; rows() depends on it to recognise messages without a uid.
int64_t numberFor(const NDictionary* dictionary, const char* key)
{
    auto value
        = dictionary != nullptr ? dictionary->objectForKeyAs<NNumber>(NString::stringWithUTF8String(key)) : nullptr;
    return value != nullptr ? value->int64Value() : -1;
}

// Flattens the ranges into single indexes: the ranges (0, length 1) and (3, length 2) give 0, 3,
// 4. A null set gives an empty list.
std::vector<uint64_t> indexes(const NIndexSet* set)
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; set != nullptr && i < set->rangeCount(); ++i) {
        NRange range = set->rangeAt(i);
        for (uint64_t k = range.location; k < range.location + range.length; ++k)
            out.push_back(k);
    }
    return out;
}

// Keeps copies of what each event carried, in order of arrival, so tests can check the number and
// order of events as well as their contents, even after the rows have moved on.
class Recorder final : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)

    void watch(ZVChatDialog* dialog)
    {
        // Only events from this call on are recorded. signedIn() calls it after the chat list was
        // applied, so what the list itself raised on the dialog is not in the vectors.
        dialog->rowsInserted.add(this, &Recorder::inserted);
        dialog->rowsUpdated.add(this, &Recorder::updated);
        dialog->typingChanged.add(this, &Recorder::typing);
        dialog->unreadCountChanged.add(this, &Recorder::unread);
        dialog->onlineStatusChanged.add(this, &Recorder::online);
    }
    void watch(ZVChat* chat)
    {
        chat->stateChanged.add(this, &Recorder::state);
        chat->unreadCountChanged.add(this, &Recorder::total);
        chat->textMessageReceived.add(this, &Recorder::text);
    }
    void inserted(ZVChatDialog*, NIndexSet* rows) { insertions.push_back(indexes(rows)); }
    void updated(ZVChatDialog*, NIndexSet* rows, NDictionary* map)
    {
        // Each event adds one entry to updates and one to maps, so the same index in both belongs
        // to the same event.
        updates.push_back(indexes(rows));
        std::map<int64_t, int64_t> pairs;
        NSmartPtr<NMutableArray> keys = map->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            auto* key = queryInterfaceAs<NNumber>(keys->rawObjectAtIndex(i));
            // The casts are unchecked: keys and values both have to be NNumber. A key is a
            // temporary uid and its value the uid that replaces it.
            pairs[key->int64Value()] = map->objectForKeyAs<NNumber>(key)->int64Value();
        }
        maps.push_back(pairs);
    }
    void typing(ZVChatDialog*, bool on) { typings.push_back(on); }
    void unread(ZVChatDialog*, uint64_t count) { unreads.push_back(count); }
    void online(ZVChatDialog*) { ++onlines; }
    void state(ZVChat*) { ++states; }
    void total(ZVChat*, uint64_t count) { totals.push_back(count); }
    void text(ZVChatDialog*, NDictionary* description) { texts.push_back(chatjson::text(description)); }

    // One inner list per event, not per row: a message of one chunk and then one of three give { 0
    // } and { 0, 1, 2 }.
    std::vector<std::vector<uint64_t>> insertions;
    std::vector<std::vector<uint64_t>> updates;
    std::vector<std::map<int64_t, int64_t>> maps;
    std::vector<bool> typings;
    std::vector<uint64_t> unreads;
    int onlines = 0;
    int states = 0;
    std::vector<uint64_t> totals;
    std::vector<std::string> texts;
};

// Covers the cases the tests count on: U2 has no "lastseen" and counts as online, U3 has one and
// counts as offline, g1 holds both, and the last chat has no uid. Only c1 has a counter, so the
// unread sum is 2. U9 has neither name nor image and stays out of the user directory.
const char* kChats = R"({"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1",
    "users": {"U2": {"info": {"name": "Bob"}}, "U3": {"info": {"name": "Carol"}}, "U9": {"other": 1}},
    "chats": [{"chatuid": "c1", "counter": 2, "participants": [{"uid": "U2"}]},
              {"chatuid": "c2", "participants": [{"uid": "U3", "lastseen": {"$date": "2026-03-01T12:00:00Z"}}]},
              {"chatuid": "g1", "participants": [{"uid": "U2"}, {"uid": "U3", "lastseen": {"$date": "2026-03-01T12:00:00Z"}}]},
              {"participants": [{"uid": "U4"}]}]}]})";

class ChatModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is set before the objects are made, so nothing in them starts from the real
        // time.
        NTimer::setTestTime(kStart);
        transport = nMake<ScriptedTransport>();
        chat = nMake<ZVChat>();
        recorder = nMake<Recorder>();
        recorder->watch(chat);
    }
    void TearDown() override
    {
        // The chat is unbound while the test clock is still in force and the transport still
        // exists.
        chat->setDelegate(nullptr);
        NTimer::clearTestTime();
    }

    // Logged in with the chat list applied; the packets so far are dropped.
    ZVChatDialog* signedIn(const char* dialog = "c1")
    {
        // The flags are set before binding because a chat bound to a logged-in transport asks for
        // its list at once; bound earlier, it would wait for a state change.
        transport->connected = transport->loggedIn = true;
        chat->setDelegate(transport);
        transport->receive(kChats);
        // Drops the "get-chats" and "get-undelivered" requests, so the next take() holds only what
        // the test itself caused.
        transport->take();
        ZVChatDialog* found = chat->dialogWithUID(NSTR_FROM(dialog));
        if (found != nullptr)
            recorder->watch(found);
        // The pointer is raw and may be null for an unknown uid. A logout or a new list without
        // this chat removes the dialog from the chat, so a test that goes on using it afterwards
        // needs its own reference.
        return found;
    }
    static NSmartPtr<NString> NSTR_FROM(const char* text) { return NString::stringWithUTF8String(text); }

    // message(10, "U2") gives uid 10, from "U2", status 0, body "m10" and a time of 12:00 UTC on
    // 2026-03-01. The hour is fixed, so messages of one day have equal times and only their uids
    // tell them apart.
    static std::string message(
        int uid, const char* from, const char* day = "2026-03-01", int status = 0, const char* hash = nullptr)
    {
        std::string text = R"({"uid": )" + std::to_string(uid) + R"(, "from": ")" + from + R"(", "status": )"
            + std::to_string(status) + R"(, "body": "m)" + std::to_string(uid) + R"(", "ts": {"$date": ")" + day
            + R"(T12:00:00Z"})";
        if (hash != nullptr)
            text += std::string(R"(, "hash": ")") + hash + "\"";
        return text + "}";
    }
    // The items are pasted in unchanged, so each has to be a complete JSON object. All of them
    // travel in one packet, which matters where a test counts events per batch.
    static std::string messages(const char* chatUID, const std::vector<std::string>& items)
    {
        std::string text = std::string(R"({"chatuid": ")") + chatUID + R"(", "tag": "message", "content": [)";
        for (size_t i = 0; i < items.size(); ++i)
            text += (i > 0 ? "," : "") + items[i];
        return text + "]}";
    }
    // The uids of the rows from row 0 ("D" for a date marker, "P" for a message without uid).
    static std::string rows(const ZVChatDialog* dialog)
    {
        std::string out;
        for (uint64_t i = 0; i < dialog->rowCount(); ++i) {
            NSmartPtr<NObject> row = dialog->rowAtIndex(i);
            if (!out.empty())
                out += " ";
            // Date markers are rows of their own, holding an NDate where a message row holds a
            // dictionary, so the type decides before any uid is read.
            if (queryInterfaceAs<NDate>(row.get()) != nullptr) {
                out += "D";
                continue;
            }
            const int64_t uid = numberFor(queryInterfaceAs<NDictionary>(row.get()), "uid");
            out += uid < 0 ? "P" : std::to_string(uid);
        }
        return out;
    }

    NSmartPtr<ScriptedTransport> transport;
    NSmartPtr<ZVChat> chat;
    NSmartPtr<Recorder> recorder;
};

// ---- sending

TEST_F(ChatModelTest, CutsTextsIntoChunksOfAtMost4000UnitsOfTheFirst128000)
{
    // One character that takes two UTF-16 units, so a cut by unit count can fall in its middle.
    const std::u16string pair = u"\U0001F600";
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<uint64_t> chunks;
    };
    // In the fifth case the text has 3999 + 2 + 1 = 4002 units and a cut at 4000 would separate
    // the halves of the pair. The first chunk therefore stops at 3999 and the second takes the
    // pair and the "z", 3 units. With 3998 units in front, the pair ends exactly at 4000 and
    // nothing has to move.
    const std::vector<Case> cases = {
        { "one unit", u"a", { 1 } },
        { "exactly one chunk", std::u16string(4000, u'a'), { 4000 } },
        { "one more", std::u16string(4001, u'a'), { 4000, 1 } },
        { "three chunks", std::u16string(9000, u'b'), { 4000, 4000, 1000 } },
        { "a pair across the cut", std::u16string(3999, u'a') + pair + u"z", { 3999, 3 } },
        { "a pair ending at the cut", std::u16string(3998, u'a') + pair + u"z", { 4000, 1 } },
    };
    for (const Case& test : cases) {
        NSmartPtr<NMutableArray> chunks = ZVChatDialog::chunksOfText(NString::stringWithUTF16(test.text));
        std::vector<uint64_t> lengths;
        for (uint64_t i = 0; i < chunks->count(); ++i)
            lengths.push_back(queryInterfaceAs<NString>(chunks->rawObjectAtIndex(i))->length());
        EXPECT_EQ(lengths, test.chunks) << test.name;
    }
    NSmartPtr<NMutableArray> longest
        = ZVChatDialog::chunksOfText(NString::stringWithUTF16(std::u16string(130000, u'c')));
    // 130000 units are first limited to 128000, which makes 32 chunks of 4000; the last 2000 units
    // are not sent.
    ASSERT_EQ(longest->count(), 32u);
    EXPECT_EQ(queryInterfaceAs<NString>(longest->lastObject().get())->length(), 4000u);
    // The pair that the 128000 limit would split is left out whole, so the last chunk is still valid UTF-8.
    NSmartPtr<NMutableArray> limited
        = ZVChatDialog::chunksOfText(NString::stringWithUTF16(std::u16string(127999, u'd') + pair + u"zz"));
    ASSERT_EQ(limited->count(), 32u);
    auto* last = queryInterfaceAs<NString>(limited->lastObject().get());
    // The limit falls inside the pair, so 127999 units remain: 31 chunks of 4000 make 124000, and
    // 3999 are left for the last one.
    EXPECT_EQ(last->length(), 3999u);
    EXPECT_NE(NMD5::hexDigestOfString(last, 1), nullptr);
    EXPECT_EQ(ZVChatDialog::chunksOfText(NString::emptyString())->count(), 0u);
}

TEST_F(ChatModelTest, SendsOnePacketWithAChunkPerMessageAndPendingRows)
{
    ZVChatDialog* dialog = signedIn();
    ASSERT_NE(dialog, nullptr);
    // The expected hash below can be a constant because the clock stands still at kStart.
    dialog->sendMessage(NSTR("abc"));
    std::vector<NSmartPtr<NDictionary>> sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    // The hash is the upper-case MD5 of the body followed by the "%f" time.
    EXPECT_TRUE(equalsJSON(sent[0], R"({"chatuid": "c1", "tag": "message", "content": [{"type": "chat", "body": "abc",
        "tmpuid": 1, "hash": "AF228757787764A0BFC617B76609BE48"}]})"));

    dialog->sendMessage(NString::stringWithUTF16(std::u16string(9000, u'x')));
    sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    // The temporary uids go on from the first send, which used 1. The 9000 units make three
    // chunks, so they take 2, 3 and 4 in the order of the text.
    std::vector<int64_t> tmpuids;
    for (uint64_t i = 0; i < 3; ++i)
        tmpuids.push_back(numberFor(item(sent[0], i), "tmpuid"));
    EXPECT_EQ(tmpuids, (std::vector<int64_t> { 2, 3, 4 }));
    EXPECT_EQ(item(sent[0], 3), nullptr);
    EXPECT_EQ(dialog->rowCount(), 4u);
    // The second send inserts its three rows at the top in one event, and the row of "abc" moves
    // from 0 to 3.
    EXPECT_EQ(recorder->insertions, (std::vector<std::vector<uint64_t>> { { 0 }, { 0, 1, 2 } }));
    // Row 0 is the last chunk; every own message is pending and from the user.
    auto* newest = queryInterfaceAs<NDictionary>(dialog->rowAtIndex(0).get());
    EXPECT_EQ(numberFor(newest, "tmpuid"), 4);
    EXPECT_EQ(numberFor(newest, "status"), 3);
    EXPECT_EQ(textFor(newest, "from"), "U1");
    EXPECT_TRUE(dialog->hasPendingMessages());

    // Text without any unit gives no chunks, so there is neither a packet nor a row.
    dialog->sendMessage(NSTR(""));
    dialog->sendMessage(nullptr);
    EXPECT_TRUE(transport->take().empty());
    EXPECT_EQ(dialog->rowCount(), 4u);
}

// ---- receiving

TEST_F(ChatModelTest, OrdersReceivedMessagesByUidAndDropsDuplicates)
{
    struct Case {
        const char* name;
        std::vector<std::string> batches;
        std::string rows;
    };
    // Rows are listed from the newest. A repeated uid or a repeated hash adds no row, even with
    // another status. A message without a uid is taken only while the dialog is empty. The date
    // marker sits between two days whichever of the messages came first.
    const std::vector<Case> cases = {
        { "out of order", { message(10, "U2"), message(12, "U2"), message(11, "U2") }, "12 11 10" },
        { "the same uid again", { message(10, "U2"), message(11, "U2"), message(11, "U2", "2026-03-01", 2) }, "11 10" },
        { "the same hash again", { message(10, "U2", "2026-03-01", 0, "H"), message(11, "U2", "2026-03-01", 0, "H") },
            "10" },
        { "the first one needs no uid", { R"({"from": "U2", "body": "x"})" }, "P" },
        { "later ones do", { message(10, "U2"), R"({"from": "U2", "body": "x"})" }, "10" },
        { "a day apart", { message(10, "U2", "2026-03-01"), message(11, "U2", "2026-03-02") }, "11 D 10" },
        { "older, a day apart", { message(11, "U2", "2026-03-02"), message(10, "U2", "2026-03-01") }, "11 D 10" },
    };
    for (const Case& test : cases) {
        ZVChatDialog* dialog = signedIn();
        ASSERT_NE(dialog, nullptr);
        // Each message goes in a packet of its own, so ordering and duplicate checks work against
        // rows that are already there.
        for (const std::string& batch : test.batches)
            transport->receive(messages("c1", { batch }));
        EXPECT_EQ(rows(dialog), test.rows) << test.name;
        // The old chat is unbound before the login flags are cleared, so it does not react to that
        // change. The next round then signs in with a new chat and an empty dialog; the dialog
        // pointer of this round must not be used after the chat is replaced.
        chat->setDelegate(nullptr);
        transport->setState(false, false);
        chat = nMake<ZVChat>();
    }
}

TEST_F(ChatModelTest, DateMarkerIsTheOlderMessagesOwnTime)
{
    ZVChatDialog* dialog = signedIn();
    transport->receive(messages("c1", { message(10, "U2", "2026-03-01"), message(11, "U2", "2026-03-02") }));
    ASSERT_EQ(rows(dialog), "11 D 10");
    auto* older = queryInterfaceAs<NDictionary>(dialog->rowAtIndex(2).get());
    // This compares pointers: the marker row is the very "ts" object of the older message, not an
    // equal copy.
    EXPECT_EQ(dialog->rowAtIndex(1).get(), older->objectForKey(NSTR("ts")).get());
    // One batch, one event with every new row.
    EXPECT_EQ(recorder->insertions, (std::vector<std::vector<uint64_t>> { { 0, 1, 2 } }));
}

// Own messages of the same day as the received ones: no date markers between them.
void sameDayAsTheMessages()
{
    // The test clock counts seconds from the reference date, so the calendar time is converted to
    // that scale. Half past twelve is shortly after the fixed noon of the received messages, on
    // the same day.
    NTimer::setTestTime(NDate::dateWithISO8601String(NSTR("2026-03-01T12:30:00Z"))->timeIntervalSinceReferenceDate());
}

TEST_F(ChatModelTest, ReceivedMessagesGoBelowPendingOwnMessages)
{
    // At kStart the own messages would fall on another day than the received ones, and "D" rows
    // would appear in the expected lists.
    sameDayAsTheMessages();
    ZVChatDialog* dialog = signedIn();
    transport->receive(messages("c1", { message(10, "U2") }));
    dialog->sendMessage(NSTR("one"));
    dialog->sendMessage(NSTR("two"));
    transport->receive(messages("c1", { message(20, "U2") }));
    // Message 20 came after both own messages but goes in beneath them: unconfirmed rows stay on
    // top whatever arrives.
    EXPECT_EQ(rows(dialog), "P P 20 10");
    // The service's copy of the older pending message reaches its row by the hash and is dropped.
    auto* pending = queryInterfaceAs<NDictionary>(dialog->rowAtIndex(1).get());
    // The copy has uid 30, which no row has, so only the hash can match it to the pending row.
    // That row still shows as "P" afterwards, as it does not take over the uid from the copy.
    transport->receive(messages("c1",
        { R"({"uid": 30, "from": "U1", "body": "one", "status": 0, "hash": ")" + textFor(pending, "hash") + "\"}" }));
    EXPECT_EQ(rows(dialog), "P P 20 10");
}

TEST_F(ChatModelTest, ConfirmsPendingMessagesFromTheSentPresence)
{
    ZVChatDialog* dialog = signedIn();
    dialog->sendMessage(NSTR("one"));
    transport->take();
    // Different lengths, or none: nothing changes.
    transport->receive(
        R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "sent", "uids": [5], "tmpuids": [1, 2]},
        {"type": "sent", "uids": [], "tmpuids": []}]})");
    // The first entry has one uid for two temporary ones and the second has none at all, and
    // neither raises an update event.
    EXPECT_TRUE(recorder->updates.empty());
    transport->receive(
        R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "sent", "uids": [5, 6], "tmpuids": [1, 2]}]})");
    ASSERT_EQ(recorder->updates.size(), 1u);
    EXPECT_EQ(recorder->updates[0], (std::vector<uint64_t> { 0 }));
    // No message has the temporary uid 2, yet the map holds the whole list of pairs while the
    // index set names only the row that changed.
    EXPECT_EQ(recorder->maps[0], (std::map<int64_t, int64_t> { { 1, 5 }, { 2, 6 } }));
    auto* row = queryInterfaceAs<NDictionary>(dialog->rowAtIndex(0).get());
    EXPECT_EQ(numberFor(row, "uid"), 5);
    EXPECT_EQ(numberFor(row, "status"), 0);
    EXPECT_FALSE(dialog->hasPendingMessages());
    // Then delivered and read by uid, whatever the status was.
    transport->receive(R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "read", "uids": [5, 99]},
        {"type": "delivered", "uids": [5]}]})");
    // The entries are applied in order: "read" sets 2, then "delivered" puts it back to 1. The row
    // fetched before shows the change, since the same dictionary is updated in place.
    EXPECT_EQ(numberFor(row, "status"), 1);
    // One event from "sent" and one from each of the two later entries; the unknown uid 99 does
    // not keep uid 5 from being handled.
    EXPECT_EQ(recorder->updates.size(), 3u);
}

TEST_F(ChatModelTest, ReportsDeliveredAndReadByStatusAtArrival)
{
    ZVChatDialog* dialog = signedIn();
    // The status at arrival decides what is still to be reported: 10 (status 0) needs delivered
    // and later read, 11 (status 1) only read, and 12 (status 2) nothing. Message 13 is the user's
    // own and is left out of both reports.
    transport->receive(messages("c1",
        { message(10, "U2", "2026-03-01", 0), message(11, "U2", "2026-03-01", 1), message(12, "U2", "2026-03-01", 2),
            message(13, "U1", "2026-03-01", 0), R"({"uid": 14, "body": "no sender", "status": 0})" }));
    std::vector<NSmartPtr<NDictionary>> sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    // A message without "from" is not the user's own.
    EXPECT_TRUE(equalsJSON(
        sent[0], R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "delivered", "uids": [10, 14]}]})"));
    dialog->markAsRead();
    sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(equalsJSON(
        sent[0], R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "read", "uids": [10, 11, 14]}]})"));
    // Row 4 is uid 10, below 14, 13, 12 and 11. Marking as read also sets the local status to 2,
    // which is why the second call finds nothing to send.
    EXPECT_EQ(numberFor(queryInterfaceAs<NDictionary>(dialog->rowAtIndex(4).get()), "status"), 2);
    dialog->markAsRead();
    EXPECT_TRUE(transport->take().empty());

    // Auto-read: read at once, nothing left to mark.
    dialog->setAutoRead(true);
    // Message 20 has status 0, but with auto-read a single "read" report covers it and no
    // "delivered" report goes out first.
    transport->receive(messages("c1", { message(20, "U2", "2026-03-01", 0), message(21, "U2", "2026-03-01", 1) }));
    sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(equalsJSON(
        sent[0], R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "read", "uids": [20, 21]}]})"));
    dialog->markAsRead();
    EXPECT_TRUE(transport->take().empty());
}

TEST_F(ChatModelTest, UnreadCountsWhileReadAreAnnouncedOnlyWhenFalling)
{
    ZVChatDialog* dialog = signedIn();
    // The packet has no "chatuid", so it goes to the manager, which hands the count to the dialog
    // and then forms its sum.
    auto counts = [&](int value) {
        transport->receive(R"({"tag": "iq", "content": [{"query": "set-unread-counts", "counts": {"c1": )"
            + std::to_string(value) + "}}]}");
    };
    counts(3);
    EXPECT_EQ(dialog->unreadCount(), 3u);
    dialog->setAutoRead(true);
    counts(2);
    counts(3);
    counts(0);
    // After the first 3, auto-read is on: the fall to 2 is announced, the rise back to 3 is not,
    // and the fall to 0 is.
    EXPECT_EQ(recorder->unreads, (std::vector<uint64_t> { 3, 2, 0 }));
    EXPECT_EQ(dialog->unreadCount(), 0u);
    // The manager's sum leaves out the dialog being read, and is announced every time.
    counts(4);
    EXPECT_EQ(recorder->totals.back(), 0u);
    dialog->setAutoRead(false);
    counts(4);
    EXPECT_EQ(recorder->totals.back(), 4u);
    // Six calls of counts() and one sum from the chat list applied in signedIn().
    EXPECT_EQ(recorder->totals.size(), 7u);
}

TEST_F(ChatModelTest, HistoryIsAskedAtMostEveryTenSecondsUnlessMessagesCame)
{
    ZVChatDialog* dialog = signedIn();
    auto history = [&] {
        // take() is called straight after the request, and only its first packet is looked at.
        // Packets from earlier steps have to be taken before history() is called, or one of them
        // would be mistaken for the request.
        dialog->requestHistory();
        std::vector<NSmartPtr<NDictionary>> sent = transport->take();
        return sent.empty() ? std::string("none") : chatjson::text(item(sent[0], 0));
    };
    EXPECT_TRUE(
        equalsJSON(chatjson::parse(history()), R"({"chatuid": "c1", "query": "get-history", "from": 0, "count": 30})"));
    // No time has passed and no messages came in between, so the second request is held back.
    EXPECT_EQ(history(), "none");
    // Half a second past the ten-second limit, so the next request may go out by time alone.
    NTimer::setTestTime(kStart + 10.5);
    dialog->sendMessage(NSTR("pending only"));
    transport->take();
    // Only pending messages: the newest page.
    EXPECT_EQ(numberFor(chatjson::parse(history()).as<NDictionary>(), "from"), 0);
    transport->receive(messages("c1", { message(40, "U2"), message(41, "U2") }));
    transport->take();
    // The clock has not moved since the last request, so it is the arrival of messages that lifts
    // the limit. The page starts from 40, the oldest uid the dialog holds.
    EXPECT_EQ(numberFor(chatjson::parse(history()).as<NDictionary>(), "from"), 40);
    EXPECT_EQ(history(), "none");
}

TEST_F(ChatModelTest, TypingEndsAfterFiveSecondsOrWithMessages)
{
    ZVChatDialog* dialog = signedIn();
    const std::string typing = R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "typing"}]})";
    transport->receive(typing);
    EXPECT_TRUE(dialog->isTyping());
    NTimer::setTestTime(kStart + 4);
    transport->receive(typing);
    // The second packet at 4 s moves the end from 5 s to 9 s, so typing is still on at 8.9 and off
    // at 9.1.
    NTimer::setTestTime(kStart + 8.9);
    EXPECT_TRUE(dialog->isTyping()) << "renewed at 4 s";
    NTimer::setTestTime(kStart + 9.1);
    EXPECT_FALSE(dialog->isTyping());
    // A renewal is announced as well, which gives the second true.
    EXPECT_EQ(recorder->typings, (std::vector<bool> { true, true, false }));
    transport->receive(typing);
    transport->receive(messages("c1", { message(10, "U2") }));
    EXPECT_FALSE(dialog->isTyping());
    // Goes well past the five seconds of the last typing packet to show that no second false
    // follows the one raised by the message.
    NTimer::setTestTime(kStart + 30);
    EXPECT_EQ(recorder->typings, (std::vector<bool> { true, true, false, true, false }));

    dialog->sendTyping();
    std::vector<NSmartPtr<NDictionary>> sent = transport->take();
    ASSERT_FALSE(sent.empty());
    // The packet is the last one, since the "delivered" report for message 10 was sent before it.
    EXPECT_TRUE(equalsJSON(sent.back(), R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "typing"}]})"));
}

// ---- titles and presence

TEST_F(ChatModelTest, TitlesAndPresenceLines)
{
    signedIn();
    ZVChatDialog* bob = chat->dialogWithUID(NSTR("c1"));
    ZVChatDialog* carol = chat->dialogWithUID(NSTR("c2"));
    ZVChatDialog* group = chat->dialogWithUID(NSTR("g1"));
    ASSERT_TRUE(bob != nullptr && carol != nullptr && group != nullptr);
    EXPECT_EQ(bob->title()->stdString(), "Bob");
    EXPECT_EQ(bob->subtitle()->stdString(), "U2");
    EXPECT_EQ(bob->statusSubtitle()->stdString(), "Online");
    EXPECT_TRUE(bob->isOnline());
    EXPECT_EQ(group->title()->stdString(), "Bob, Carol");
    // U2 is the one online; U3 has a "lastseen" date and counts as offline.
    EXPECT_EQ(group->subtitle()->stdString(), "Members: 2; online: 1");
    EXPECT_TRUE(group->isGroup());
    EXPECT_FALSE(carol->isOnline());
    NSmartPtr<NDateFormatter> formatter = NDateFormatter::create();
    NSmartPtr<NDate> seen = NDate::dateWithISO8601String(NSTR("2026-03-01T12:00:00Z"));
    // The expected text is made with a formatter created here, so the test does not depend on one
    // fixed way of writing dates.
    EXPECT_EQ(carol->statusSubtitle()->stdString(), "Last seen " + formatter->stringFromDate(seen)->stdString());
    EXPECT_EQ(bob->usernameForUserID(NSTR("U2"))->stdString(), "Bob");
    EXPECT_EQ(bob->unreadCount(), 2u);

    // The flag is changed without any state event, so the two checks below show that the dialog
    // looks at the connection when it is asked.
    transport->connected = false;
    EXPECT_EQ(bob->statusSubtitle()->stdString(), "Offline");
    EXPECT_FALSE(bob->isOnline());

    // The other forms of names.
    transport->connected = true;
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1", "chats": [
        {"chatuid": "m1", "participants": [{"uid": "U7", "name": "Office", "machineuid": "M1", "lastseen": "never"}]},
        {"chatuid": "u1", "participants": [{"uid": "U8"}]}]}]})");
    // The new list no longer names c1, c2 and g1, so the raw pointers to those dialogs must not be
    // used from here on.
    ZVChatDialog* machine = chat->dialogWithUID(NSTR("m1"));
    ZVChatDialog* unknown = chat->dialogWithUID(NSTR("u1"));
    ASSERT_TRUE(machine != nullptr && unknown != nullptr);
    EXPECT_EQ(machine->title()->stdString(), "Office (M1)");
    EXPECT_EQ(machine->subtitle()->stdString(), "");
    EXPECT_EQ(machine->statusSubtitle()->stdString(), "Never been online");
    // Without a known name the uid becomes the title, and the subtitle stays empty instead of
    // repeating it.
    EXPECT_EQ(unknown->title()->stdString(), "U8");
    EXPECT_EQ(unknown->subtitle()->stdString(), "");
    EXPECT_EQ(chat->dialogForMachineUID(NSTR("M1")), machine);
    EXPECT_EQ(chat->dialogForUserID(NSTR("U8")), unknown);
}

TEST_F(ChatModelTest, SenderRowsFollowInsertions)
{
    sameDayAsTheMessages();
    ZVChatDialog* dialog = signedIn();
    transport->receive(messages("c1", { message(10, "U2"), message(11, "U2"), message(12, "U3") }));
    dialog->sendMessage(NSTR("mine"));
    // Rows: own, 12 (U3), 11 (U2), 10 (U2).
    EXPECT_TRUE(dialog->isFirstMessageOfGroup(0));
    // Groups are runs of one sender counted from the oldest message, so the first of a group is
    // its lowest row on screen. Uid 11 in row 2 follows 10 from the same sender and is not a
    // first; uid 10 in row 3 is.
    EXPECT_TRUE(dialog->isFirstMessageOfGroup(1));
    EXPECT_FALSE(dialog->isFirstMessageOfGroup(2));
    EXPECT_TRUE(dialog->isFirstMessageOfGroup(3));
    // A message without a sender still moves the others' rows.
    transport->receive(messages("c1", { R"({"uid": 13, "body": "nobody", "status": 2})" }));
    ASSERT_EQ(rows(dialog), "P 13 12 11 10");
    // Uid 13 went in at row 1, which moves 12, 11 and 10 to rows 2, 3 and 4. The answers for 11
    // and 10 have to move with them.
    EXPECT_TRUE(dialog->isFirstMessageOfGroup(1));
    EXPECT_FALSE(dialog->isFirstMessageOfGroup(3));
    EXPECT_TRUE(dialog->isFirstMessageOfGroup(4));
}

// ---- the manager

TEST_F(ChatModelTest, TheSharedChatComesFromTheClassRegistry)
{
    NSmartPtr<ZVChat> shared = ZVChat::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ZVChat::shared().get(), shared.get());
    EXPECT_STREQ(shared->className(), "ZVChat");
    auto* interface = queryInterfaceAs<MZVChat>(shared.get());
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->delegate(), nullptr);
    EXPECT_TRUE(shared->isNotLoggedIn());
}

TEST_F(ChatModelTest, BindingFollowsTheTransportsLogin)
{
    chat->setDelegate(transport);
    // Binding raises one state event even though the transport is not logged in; the request for
    // the list waits for the login.
    EXPECT_EQ(recorder->states, 1);
    EXPECT_TRUE(transport->take().empty());
    EXPECT_TRUE(chat->isNotLoggedIn());
    transport->setState(true, true);
    std::vector<NSmartPtr<NDictionary>> sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(equalsJSON(sent[0], R"({"tag": "iq", "content": [{"query": "get-chats"}]})"));
    EXPECT_EQ(recorder->states, 1) << "a fresh login raises nothing";
    // Bound while logged in: asked at once.
    auto other = nMake<ZVChat>();
    other->setDelegate(transport);
    EXPECT_EQ(transport->take().size(), 1u);
    // The second chat is unbound before the list arrives, so the packets taken next come from the
    // first chat alone.
    other->setDelegate(nullptr);

    transport->receive(kChats);
    sent = transport->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(equalsJSON(sent[0], R"({"tag": "iq", "content": [{"query": "get-undelivered"}]})"));
    EXPECT_EQ(chat->dialogs()->count(), 3u) << "a chat without uid is left out";
    EXPECT_EQ(chat->selfUID()->stdString(), "U1");
    // The sum is 2 because c1 is the only listed chat with a counter.
    EXPECT_EQ(recorder->totals, (std::vector<uint64_t> { 2 }));
    // Online dialogs first, then by chat uid.
    std::vector<std::string> order;
    for (uint64_t i = 0; i < chat->dialogs()->count(); ++i)
        order.push_back(queryInterfaceAs<ZVChatDialog>(chat->dialogs()->rawObjectAtIndex(i))->chatUID()->stdString());
    // c1 and g1 both have U2, who is online, so they come before c2 although "c2" sorts ahead of
    // "g1".
    EXPECT_EQ(order, (std::vector<std::string> { "c1", "g1", "c2" }));
    EXPECT_EQ(chat->users()->count(), 2u);
    EXPECT_EQ(chat->userDirectory()->count(), 2u) << "entries without name or image are left out";

    // Still connected but no longer logged in: that alone empties the dialog table.
    transport->setState(true, false);
    EXPECT_EQ(chat->dialogs()->count(), 0u);
    // The binding raised one event and the login none, so the list and the logout together add
    // two.
    EXPECT_EQ(recorder->states, 3);
}

TEST_F(ChatModelTest, ChatListKeepsKnownDialogsAndDropsUnlistedOnes)
{
    ZVChatDialog* dialog = signedIn();
    transport->receive(messages("c1", { message(10, "U2") }));
    // Holds a reference of its own, so the checks below can use the dialog even if the new list
    // were to replace it in the table.
    NSmartPtr<ZVChatDialog> kept(dialog);
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1",
        "chats": [{"chatuid": "c1", "counter": 5, "participants": [{"uid": "U2"}]}]}]})");
    EXPECT_EQ(chat->dialogWithUID(NSTR("c1")), kept.get());
    // The received message is still there: a known dialog takes over the new counter but keeps its
    // rows.
    EXPECT_EQ(kept->rowCount(), 1u);
    EXPECT_EQ(kept->unreadCount(), 5u);
    EXPECT_EQ(chat->dialogWithUID(NSTR("c2")), nullptr);
    EXPECT_EQ(chat->dialogs()->count(), 1u);
}

TEST_F(ChatModelTest, RoutesPacketsByChatUid)
{
    signedIn();
    // No dialog: dropped. An "iq" with a chat uid goes to that dialog, whose packet handler ignores it.
    transport->receive(messages("nope", { message(1, "U2") }));
    transport->receive(
        R"({"chatuid": "c1", "tag": "iq", "content": [{"query": "set-unread-counts", "counts": {"c1": 9}}]})");
    // Still the 2 from the chat list; the 9 was not applied because the chat uid sent the packet
    // past the manager's own queries.
    EXPECT_EQ(chat->dialogWithUID(NSTR("c1"))->unreadCount(), 2u);
    transport->receive(R"({"tag": "message", "content": [{"query": "set-chats"}]})");
    transport->receive(R"({"tag": "iq", "content": "not an array"})");
    // Neither the right query under the wrong tag nor content that is not an array changes the
    // table.
    EXPECT_EQ(chat->dialogs()->count(), 3u);
    // The last message of a batch is announced.
    transport->receive(messages("c1", { message(10, "U2"), message(11, "U2", "2026-03-01", 1) }));
    ASSERT_EQ(recorder->texts.size(), 1u);
    // The announced message is 11, which came with status 1, so "isNew" is false although 10 in
    // the same batch had status 0.
    EXPECT_TRUE(equalsJSON(chatjson::parse(recorder->texts[0]), R"({"isNew": false, "from": "U2", "text": "m11"})"));
    transport->receive(messages("c1", { message(11, "U2") }));
    EXPECT_EQ(recorder->texts.size(), 1u) << "nothing inserted, nothing announced";
}

TEST_F(ChatModelTest, UserStatusReSortsTheTable)
{
    signedIn();
    // Signing in has already raised state events, so the test counts from here.
    const int before = recorder->states;
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-user-status", "uid": "U3", "status": "online"}]})");
    EXPECT_EQ(recorder->states, before + 1);
    // c2 was last behind g1. Now that all three are online, the chat uid alone decides and the
    // order is c1, c2, g1.
    EXPECT_EQ(queryInterfaceAs<ZVChatDialog>(chat->dialogs()->rawObjectAtIndex(1))->chatUID()->stdString(), "c2");
    EXPECT_TRUE(chat->dialogWithUID(NSTR("c2"))->isOnline());
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-user-status", "uid": "U2", "status": "away",
        "lastseen": {"$date": "2026-03-02T12:00:00Z"}}]})");
    EXPECT_FALSE(chat->dialogWithUID(NSTR("c1"))->isOnline());
    // That c1 is last shows that g1 still counts as online: of two offline dialogs, c1 would come
    // before g1.
    EXPECT_EQ(queryInterfaceAs<ZVChatDialog>(chat->dialogs()->lastObject().get())->chatUID()->stdString(), "c1");
    // A user without a one-to-one dialog, and the group: nothing.
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-user-status", "uid": "U5", "status": "online"}]})");
    // Three status packets but two events: the one for U5 finds no dialog and raises nothing.
    EXPECT_EQ(recorder->states, before + 2);
    EXPECT_FALSE(
        chat->dialogWithUID(NSTR("g1"))
            ->handleQuery(
                chatjson::parse(R"({"query": "set-user-status", "uid": "U2", "status": "online"})").as<NDictionary>()));
}

TEST_F(ChatModelTest, SearchMatchesTitlesIgnoringCase)
{
    signedIn();
    transport->receive(R"({"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1", "chats": [
        {"chatuid": "a", "participants": [{"uid": "U1", "name": "Anna", "machineuid": "x"}]},
        {"chatuid": "b", "participants": [{"uid": "JOANNE"}]},
        {"chatuid": "c", "participants": [{"uid": "Bert"}]}]}]})");
    auto titles = [&](const NString* text) {
        std::vector<std::string> out;
        NSmartPtr<NMutableArray> found = chat->dialogsMatchingSearch(text);
        for (uint64_t i = 0; i < found->count(); ++i)
            out.push_back(queryInterfaceAs<ZVChatDialog>(found->rawObjectAtIndex(i))->title()->stdString());
        return out;
    };
    // The match may lie anywhere in the title: "ann" starts "Anna (x)" and sits in the middle of
    // "JOANNE". Null and empty text both match every title.
    EXPECT_EQ(titles(NSTR("ann")), (std::vector<std::string> { "Anna (x)", "JOANNE" }));
    EXPECT_EQ(titles(NSTR("")), (std::vector<std::string> { "Anna (x)", "JOANNE", "Bert" }));
    EXPECT_EQ(titles(nullptr).size(), 3u);
    chat->selectDialogWithUID(NSTR("b"));
    EXPECT_EQ(chat->selectedDialog()->chatUID()->stdString(), "b");
    chat->selectDialogWithUID(NSTR("none"));
    // An unknown uid leaves the current selection as it is; only clearSelectedDialog() removes it.
    EXPECT_EQ(chat->selectedDialog()->chatUID()->stdString(), "b");
    chat->clearSelectedDialog();
    EXPECT_EQ(chat->selectedDialog(), nullptr);
}

TEST_F(ChatModelTest, UnconfirmedMessagesSurviveAConnectionLossAndAreResent)
{
    ZVChatDialog* dialog = signedIn();
    transport->receive(messages("c1", { message(10, "U2") }));
    dialog->sendMessage(NSTR("lost?"));
    // The last packet is the own message, behind the "delivered" report for uid 10. The hash is
    // copied into a string because the taken packets are gone after this statement.
    const std::string hash = textFor(item(transport->take().back(), 0), "hash");
    transport->setState(false, false);
    EXPECT_EQ(chat->dialogs()->count(), 0u);
    transport->setState(true, true);
    std::vector<NSmartPtr<NDictionary>> sent = transport->take();
    // The unconfirmed message goes out right after the request for the list, before any dialog
    // exists again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(equalsJSON(sent[0], R"({"tag": "iq", "content": [{"query": "get-chats"}]})"));
    EXPECT_EQ(textFor(sent[1], "chatuid"), "c1");
    EXPECT_EQ(textFor(sent[1], "tag"), "message");
    NDictionary* resent = item(sent[1], 0);
    EXPECT_EQ(textFor(resent, "body"), "lost?");
    // The temporary uid and the hash are those of the first sending, so the resent message can
    // still be matched to it. It also carries the "status", "from" and "ts" of the kept row, which
    // the first sending left out.
    EXPECT_EQ(numberFor(resent, "tmpuid"), 1);
    EXPECT_EQ(numberFor(resent, "status"), 3);
    EXPECT_EQ(textFor(resent, "from"), "U1");
    EXPECT_NE(resent->objectForKey(NSTR("ts")), nullptr);
    EXPECT_EQ(textFor(resent, "hash"), hash);

    // The dialog made again shows them and goes on counting after them.
    transport->receive(kChats);
    ZVChatDialog* again = chat->dialogWithUID(NSTR("c1"));
    ASSERT_NE(again, nullptr);
    // Only the pending message was carried over; the received message 10 is not in the new dialog.
    EXPECT_EQ(rows(again), "P");
    again->sendMessage(NSTR("next"));
    sent = transport->take();
    // The first packet is the "get-undelivered" request that follows the list, the second is the
    // new message.
    ASSERT_EQ(sent.size(), 2u);
    // The kept message already holds 1, so counting from the start again would give two messages
    // the same temporary uid and the "sent" report could not tell them apart.
    EXPECT_EQ(numberFor(item(sent[1], 0), "tmpuid"), 2);
    transport->receive(
        R"({"chatuid": "c1", "tag": "presence", "content": [{"type": "sent", "uids": [11, 12], "tmpuids": [1, 2]}]})");
    EXPECT_EQ(rows(again), "12 11");
    EXPECT_FALSE(again->hasPendingMessages());
    // The confirmation also empties the manager's list of kept messages, so a later login has
    // nothing from here to send again.
    EXPECT_EQ(chat->keptPendingMessages()->count(), 0u);
}

} // namespace
