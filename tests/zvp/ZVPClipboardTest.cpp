// The CLIPBOARD channel on the channel harness: golden bytes and the record and dictionary rules of its messages;
// the client's transactions in both modes, the server's size limit, the identifier guard, unknown types; the
// proposal states with their alerts and answers, the local indexing, outgoing contracts served block by block,
// incoming contracts with their runners, and stop.
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "session/MZVPRenderer.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPClipboardClientImpl.h"
#include "zvp/channels/ZVPClipboardMessages.h"

namespace {

using Client = ZVPClipboardClientImpl;

// Returns a copy of the bytes the message writes into a fresh encoder, so the result outlives the
// encoder and its buffer. This is the bare body with no length prefix; ZVPChannelHarness::framed
// adds the prefix where a test compares what really goes over the channel.
Bytes encoded(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so doesn't
    // compile in a helper that returns one. After a failed encoding the bytes written so far are
    // still returned.
    EXPECT_EQ(message->encodeWithEncoder(encoder.get()), 0);
    NMutableData* data = encoder->buffer();
    return Bytes(data->bytes(), data->bytes() + data->length());
}

// Two lower-case digits for each byte with single spaces between them: { 0x00, 0x14 } gives "00
// 14". The space is added only once the text has something in it, so there is none in front, and
// no bytes give an empty string.
std::string hexOf(const Bytes& bytes)
{
    std::string text;
    // Two digits and the terminating zero need three characters.
    char pair[4];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text.append(text.empty() ? "" : " ").append(std::string(pair));
    }
    return text;
}

// Decodes the body as the handler does into a message of its type: the result, the type, the message.
struct Decoded {
    // The defaults describe a message that doesn't exist: result -1, type 255 and no object.
    // lastSent() returns exactly this when nothing was sent, so a check of the type or the result
    // fails there. The pointer from as() is borrowed from this object's message: using it within
    // one expression on a temporary is fine, but to keep it in a variable, the Decoded must be
    // kept in one first.
    int32_t result = -1;
    uint8_t type = 255;
    NSmartPtr<NObject> message;
    template <class T> T* as() const { return queryInterfaceAs<T>(message.get()); }
};

// Decodes in two steps: readType scans the body and gives the type in field 0, then the message
// object made for that type reads its own fields from the same decoder. A body without a readable
// type returns early with no message, and a type without a class gives -1. When the message's own
// decoding fails, the object stays in the result, so a test can look at the state the failure left
// behind.
Decoded decode(const Bytes& body)
{
    Decoded out;
    NBinaryDecoder decoder;
    out.result = ZVPScheme::readType(&decoder, body.data(), body.size(), &out.type);
    if (out.result < 0)
        return out;
    out.message = ZVPClipboardMessageForType(out.type);
    out.result = out.message ? queryInterfaceAs<MDataCoding>(out.message.get())->decodeWithDecoder(&decoder) : -1;
    return out;
}

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

// Takes the length from the string and not from a terminator, so zero bytes inside the text
// survive. The patterns of the large clipboard test contain them.
NSmartPtr<NData> bytesOf(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

std::string textOf(const NData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string("<none>");
}

// TYPE=DATA,... in the clipboard's order; TYPE alone for a promise.
std::string describe(const ZVClipboard* clipboard)
{
    if (clipboard == nullptr)
        return "<none>";
    std::string text;
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NString>(types->rawObjectAtIndex(i));
        // A type without data adds its name alone. Data that is present but empty would still add
        // the "=", so the two can be told apart in the text.
        NSmartPtr<NData> data = clipboard->dataForType(type);
        text.append(text.empty() ? "" : ",").append(type->stdString());
        if (data)
            text.append("=").append(textOf(data.get()));
    }
    return text;
}

// Builds a clipboard from pairs of type and data in the given order. The data "<promise>" is a
// marker that passes null, which declares the type without a value, so that exact text can't be
// used as real data here.
NSmartPtr<ZVClipboard> clipboardOf(const std::vector<std::pair<std::string, std::string>>& items)
{
    auto clipboard = nMake<ZVClipboard>();
    for (const auto& [type, data] : items)
        clipboard->setData(str(type).get(), data == "<promise>" ? nullptr : bytesOf(data).get());
    return clipboard;
}

// The callback fills a new dictionary, so only the keys it sets are in the message. The client
// replaces its earlier capabilities with each such message, so a test that wants to keep
// "fileContract" has to set it again.
Bytes serverCapsMessage(const std::function<void(NMutableDictionary*)>& fill)
{
    ZVPClipboardMessageServerCaps caps;
    auto dictionary = NMutableDictionary::dictionary();
    fill(dictionary.get());
    caps.m_caps = dictionary;
    return encoded(&caps);
}

// Sets the two fields that the promises, data and data request messages share, then encodes. The
// message itself picks the type on the wire, so callers pass a fresh one of the wanted class; a
// temporary lives long enough because the encoding ends within the call.
Bytes withClipboard(ZVPClipboardMessageWithClipboard* message, uint32_t sequence, ZVClipboard* clipboard)
{
    message->m_sequence = sequence;
    message->m_clipboard = clipboard;
    return encoded(message);
}

// The contract number decides what the client makes of the promises after a remote indexing: -1 is
// the default for an ordinary clipboard, -2 reports that the indexing failed, and a number such as
// 5 opens the incoming contract 5.
Bytes promisesMessage(uint32_t sequence, ZVClipboard* clipboard, int32_t contractId = -1)
{
    ZVPClipboardMessagePromises promises;
    promises.m_contractId = contractId;
    return withClipboard(&promises, sequence, clipboard);
}

// Status 0 is reported to the client's owner as success, another one such as 3 as "data-sent -1".
Bytes statusMessage(uint32_t sequence, uint8_t status)
{
    ZVPClipboardMessageStatus message;
    message.m_sequence = sequence;
    message.m_status = status;
    return encoded(&message);
}

// A null pointer leaves the data field unset, while "" would give the block data of length zero.
// The receiver sees the difference, so tests of failed blocks pass null.
Bytes blockMessage(int32_t tag, int32_t contract, int32_t file, int8_t status, int64_t offset, const char* data)
{
    ZVPClipboardMessageFileContractBlock block;
    block.m_tag = tag;
    block.m_contractId = contract;
    block.m_fileId = file;
    block.m_status = status;
    block.m_offset = offset;
    if (data)
        block.m_data = bytesOf(data);
    return encoded(&block);
}

Bytes blockRequestMessage(int32_t tag, int32_t contract, int32_t file, int64_t offset, int64_t length)
{
    ZVPClipboardMessageFileContractBlockRequest request;
    request.m_tag = tag;
    request.m_contractId = contract;
    request.m_fileId = file;
    request.m_offset = offset;
    request.m_length = length;
    return encoded(&request);
}

// Encodes a message with its default field values, made by the same type lookup the decoding uses.
// It works only for types that have a class, which is why the test of type 12 writes that body by
// hand.
Bytes bare(ZVPClipboardMessageType type)
{
    NSmartPtr<NObject> message = ZVPClipboardMessageForType(type);
    return encoded(queryInterfaceAs<MDataCoding>(message.get()));
}

// Runs the main loop in slices of 10 ms until the condition holds. Work queued on that loop, such
// as showing an alert, only gets its turn while the loop runs, so sleeping here would not bring it
// about. The condition is checked before the clock: one that already holds returns true without
// running the loop at all, and after the deadline the result is false.
bool pumpUntil(const std::function<bool()>& done, double seconds = 20)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + seconds;
    while (!done()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        loop->runForInterval(0.01);
    }
    return true;
}

// For checks that something did not happen, where there is no condition to wait for: 50 ms of the
// main loop let work that is already queued run before the test looks or the objects go away.
void drain()
{
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
}

// ---- messages ----

TEST(ClipboardMessageTest, GoldenBytes)
{
    // Field 0 holds the type, and a whole number that isn't negative is written doubled: accept is
    // type 10, so its value is 20, or 0x14. Cancel is 11 and gives 0x16, a new proposal is 9 and
    // gives 0x12. On the channel a length prefix comes first, doubled as well: two bytes give 04.
    EXPECT_EQ(hexOf(bare(kZVPClipboardFileContractProposalAccept)), "00 14");
    EXPECT_EQ(hexOf(ZVPChannelHarness::framed(bare(kZVPClipboardFileContractProposalAccept))), "04 00 14");
    EXPECT_EQ(hexOf(bare(kZVPClipboardFileContractProposalCancel)), "00 16");
    EXPECT_EQ(hexOf(bare(kZVPClipboardFileContractProposalNew)), "00 12");
    ZVPClipboardMessageFileContractClose close;
    close.m_contractId = 3;
    // Type 8 is written as 0x10, then 0x10 again is the key of field 1, and contract 3 is doubled
    // to 06.
    EXPECT_EQ(hexOf(encoded(&close)), "00 10 10 06");
    // 12 is the first number after cancel, the highest type used here; 255 is the value Decoded
    // starts with. Neither has a message class.
    for (uint8_t type : { uint8_t(12), uint8_t(255) })
        EXPECT_EQ(ZVPClipboardMessageForType(type), nullptr);
}

TEST(ClipboardMessageTest, ThePromisedTypeTravelsWithEmptyDataAndReadsBackWithoutData)
{
    auto clipboard = clipboardOf({ { "public.utf8-plain-text", "<promise>" }, { "public.html", "<b>" } });
    const Bytes body = promisesMessage(9, clipboard.get());
    Decoded back = decode(body);
    ASSERT_EQ(back.result, 0);
    auto* promises = back.as<ZVPClipboardMessagePromises>();
    ASSERT_NE(promises, nullptr);
    EXPECT_EQ(promises->m_sequence, 9u);
    EXPECT_EQ(promises->m_contractId, -1);
    EXPECT_EQ(describe(promises->m_clipboard.get()), "public.utf8-plain-text,public.html=<b>");
    NSmartPtr<NMutableDictionary> item = promises->m_clipboard->itemForType(str("public.utf8-plain-text").get());
    ASSERT_TRUE(item);
    // The item for the promised type exists, but it has no data entry at all. Empty data on the
    // wire is turned back into a missing value, so a receiver can't mistake a promise for an empty
    // text.
    EXPECT_EQ(item->objectForKey(kZVClipboardItemData), nullptr);
    // Field 3 is written also for -1; a message without it reads back with -1.
    NBinaryDecoder scan;
    ASSERT_EQ(scan.scanFields(body.data(), body.size()), 0);
    EXPECT_EQ(scan.countOfField(3), 1u);
    auto encoder = nMake<NBinaryEncoder>();
    (void)encoder->encodeUInt8(kZVPClipboardPromises, 0);
    (void)encoder->encodeUInt32(4, 1);
    (void)encoder->encodeEncoder(encoder->createEncoder().get(), 2);
    const Bytes short_(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
    Decoded withoutId = decode(short_);
    ASSERT_EQ(withoutId.result, 0);
    EXPECT_EQ(withoutId.as<ZVPClipboardMessagePromises>()->m_contractId, -1);
    EXPECT_EQ(describe(withoutId.as<ZVPClipboardMessagePromises>()->m_clipboard.get()), "");
    // No clipboard at all is an empty record; a missing record fails with -9 and leaves an empty clipboard.
    ZVPClipboardMessageData data;
    EXPECT_EQ(decode(encoded(&data)).result, 0);
    // Type 4 with sequence 1 and nothing more: 0x08 is 4 doubled, 0x10 is the key of field 1 and
    // 0x02 is 1 doubled. Field 2, the record, is absent.
    Bytes noRecord = { 0x00, 0x08, 0x10, 0x02 };
    Decoded missing = decode(noRecord);
    EXPECT_EQ(missing.result, -9);
    ASSERT_TRUE(missing.as<ZVPClipboardMessageData>()->m_clipboard);
    EXPECT_EQ(describe(missing.as<ZVPClipboardMessageData>()->m_clipboard.get()), "");
}

TEST(ClipboardMessageTest, CapabilityCountsThatDifferFailAndKeepTheDictionary)
{
    auto encoder = nMake<NBinaryEncoder>();
    (void)encoder->encodeUInt8(kZVPClipboardServerCaps, 0);
    // Keys are repeated in field 1 and values in field 2, and the two are matched by position.
    // Three keys against the two values below can't be matched, so the message has to be refused
    // as a whole.
    for (const char* key : { "files", "maxSize", "fileContract" })
        (void)encoder->encodeString(str(key).get(), 1);
    (void)encoder->encodeNumber(NNumber::numberWithBool(true).get(), 2);
    (void)encoder->encodeNumber(NNumber::numberWithInt64(100).get(), 2);
    const Bytes body(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
    NBinaryDecoder decoder;
    uint8_t type = 0;
    // The decoding is done by hand instead of through decode(), because the message has to hold a
    // dictionary before it reads. The type comes first here too: readType scans the body into the
    // decoder that the message then reads from.
    ASSERT_EQ(ZVPScheme::readType(&decoder, body.data(), body.size(), &type), 0);
    ZVPClipboardMessageServerCaps caps;
    auto old = NMutableDictionary::dictionary();
    old->setBool(true, NSTR("old"));
    caps.m_caps = old;
    EXPECT_EQ(caps.decodeWithDecoder(&decoder), -1);
    // Compares the pointers and not the contents: the failed decoding must leave the very same
    // dictionary object in place, neither emptied nor replaced by a partly filled one.
    EXPECT_EQ(caps.m_caps.get(), old.get());

    // Pairs by occurrence, whatever the dictionary's order.
    const Bytes good = serverCapsMessage([](NMutableDictionary* d) {
        d->setBool(true, NSTR("fileContract"));
        d->setInt64(100, NSTR("maxSize"));
        d->setBool(false, NSTR("files"));
    });
    Decoded back = decode(good);
    ASSERT_EQ(back.result, 0);
    NDictionary* read = back.as<ZVPClipboardMessageServerCaps>()->m_caps.get();
    EXPECT_EQ(read->count(), 3u);
    EXPECT_TRUE(read->boolForKey(NSTR("fileContract")));
    EXPECT_FALSE(read->boolForKey(NSTR("files")));
    EXPECT_EQ(read->intForKey(NSTR("maxSize")), 100);
}

TEST(ClipboardMessageTest, BlocksKeepTheirFieldsAndOptionalData)
{
    // 3 GiB is 3221225472, above the largest signed 32-bit number, 2147483647. An offset that lost
    // its upper half anywhere on the way would come back different.
    const int64_t threeGiB = 3ll << 30;
    Decoded without = decode(blockMessage(7, 2, 1, kZVPClipboardBlockUnreadable, threeGiB, nullptr));
    ASSERT_EQ(without.result, 0);
    auto* block = without.as<ZVPClipboardMessageFileContractBlock>();
    EXPECT_EQ(block->m_data, nullptr);
    EXPECT_EQ(block->m_offset, threeGiB);
    EXPECT_EQ(block->m_status, kZVPClipboardBlockUnreadable);
    Decoded with = decode(blockMessage(-1, 0, 0, 0, 0, "abc"));
    EXPECT_EQ(textOf(with.as<ZVPClipboardMessageFileContractBlock>()->m_data.get()), "abc");
    EXPECT_EQ(with.as<ZVPClipboardMessageFileContractBlock>()->m_tag, -1);
    Decoded request = decode(blockRequestMessage(5, 6, 7, threeGiB, 1 << 20));
    ASSERT_EQ(request.result, 0);
    auto* asked = request.as<ZVPClipboardMessageFileContractBlockRequest>();
    EXPECT_EQ(asked->m_tag, 5);
    EXPECT_EQ(asked->m_contractId, 6);
    EXPECT_EQ(asked->m_fileId, 7);
    EXPECT_EQ(asked->m_offset, threeGiB);
    EXPECT_EQ(asked->m_length, 1 << 20);
    // Every required field: a request cut after field 4 fails with -9.
    Bytes body = blockRequestMessage(5, 6, 7, 8, 9);
    NBinaryDecoder scan;
    ASSERT_EQ(scan.scanFields(body.data(), body.size()), 0);
    auto encoder = nMake<NBinaryEncoder>();
    (void)encoder->encodeUInt8(kZVPClipboardFileContractBlockRequest, 0);
    // Fields 1 to 3 get their own number as value and field 4 the offset. Field 5, the length, is
    // what is missing, and with it the request is complete.
    for (int field = 1; field <= 3; ++field)
        (void)encoder->encodeInt32(field, field);
    (void)encoder->encodeInt64(9, 4);
    EXPECT_EQ(
        decode(Bytes(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length())).result, -9);
}

// ---- the client ----

// The fake viewer renderer: the alerts it was asked to show.
class AlertRenderer final : public ZVGLRenderer {
    N_CLASS_NAME(AlertRenderer)
public:
    N_QUERY_INTERFACE(ZVGLRenderer)
    struct Shown {
        // What one call of showAlert passed, with the thread noted at the time of the call. The
        // strings are copied so that nothing depends on how long the caller's objects live.
        std::string text;
        std::string button;
        bool yes;
        double seconds;
        bool onMainThread;
    };
    void showAlert(NString* text, NString* button, NDictionary* style, double seconds) override
    {
        // Recording and reading take the same lock, so shown() gives a complete snapshot whichever
        // thread shows the alert.
        std::lock_guard lock(m_mutex);
        m_shown.push_back({ text->stdString(), button->stdString(), style->boolForKey(NSTR("yesButtonEnabled")),
            seconds, NMainThreadDispatcher::isMainThread() });
    }
    std::vector<Shown> shown()
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    // The alert rows shown, by their text.
    std::vector<int> rows()
    {
        // Translates each recorded text back to its number in the client's alert table, which
        // keeps the expectations short: { 2, 4, 6 } stands for three alerts in that order. Both
        // wordings of a row are tried, since the server's saving dialog changes the text of row 7.
        // A text that matches no row gives 0. The lock is taken inside shown() only; taking it
        // here too would hang, as the mutex is not recursive.
        std::vector<int> found;
        for (const Shown& shown : this->shown()) {
            int row = 0;
            for (int n = 1; n <= 9 && row == 0; ++n) {
                for (bool dialog : { false, true }) {
                    if (shown.text == ZVPClipboardClientImpl::alertText(n, dialog).text)
                        row = n;
                }
            }
            found.push_back(row);
        }
        return found;
    }
    // Fires the signal on the calling thread, and the tests read the client's new state right
    // after the call. In the tests 0 is the offer's button, -3 the other button, which also
    // cancels an indexing, and -2 an alert that faded without an answer.
    void answer(int32_t value) { alertAnswered.fire(this, value); }

private:
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

// The receiving side as a test sees it: what the client told it.
class FakeReceiver final : public ZVFileContract {
    N_CLASS_NAME(FakeReceiver)
public:
    N_QUERY_INTERFACE(ZVFileContract)
    void contractIdWillChange(int32_t) override { }
    void setContract(const NDictionary* contract) override { m_contract = const_cast<NDictionary*>(contract); }
    NSmartPtr<NDictionary> contract() const override { return m_contract; }
    int32_t receiveBlock(int32_t result, int32_t tag, int64_t offset, const NData* data) override
    {
        blocks.push_back({ result, tag, offset, textOf(data) });
        return 0;
    }
    // Counts the calls, because the tests need to see the difference between a contract the client
    // closed, which gives 1, and one that closed itself through its data source, which gives 0.
    int32_t close() override
    {
        ++closes;
        return 0;
    }
    // A plain pointer that holds no reference. The client passes itself here and sets it back to
    // null when it closes the contract, and the tests check both.
    void setDataSource(MZVClipboardFileContractDataSource* source) override { m_source = source; }
    MZVClipboardFileContractDataSource* dataSource() const override { return m_source; }
    NSmartPtr<NData> readBlock(int64_t, int64_t, int64_t) override { return nullptr; }

    struct Block {
        int32_t result;
        int32_t tag;
        int64_t offset;
        std::string data;
    };
    std::vector<Block> blocks;
    int closes = 0;

private:
    NSmartPtr<NDictionary> m_contract;
    MZVClipboardFileContractDataSource* m_source = nullptr;
};

// Does no transfer: run() notes the contract and returns at once, and the runner counts as
// finished only when a test sets the flag. That puts the moment at which the client may drop it in
// the test's hands.
class FakeRunner final : public ZVFileContractRunner {
    N_CLASS_NAME(FakeRunner)
public:
    N_QUERY_INTERFACE(ZVFileContractRunner)
    bool isFinished() override { return finished; }
    int32_t run(ZVFileContract* contract) override
    {
        ran = contract;
        runners().push_back(this);
        return 0;
    }
    // The client creates the runners itself, so this list is how a test gets hold of them and,
    // through ran, of their contracts. It holds references, which keeps both alive after the
    // client has let go of them. Being static it lasts from one test to the next, so the fixture
    // empties it before and after each.
    static std::vector<NSmartPtr<FakeRunner>>& runners()
    {
        static std::vector<NSmartPtr<FakeRunner>> all;
        return all;
    }
    bool finished = false;
    NSmartPtr<ZVFileContract> ran;
};

// Registers the fakes for the base classes, so the client's file transfers in this test program
// use them: the contract that a runner receives turns out to be a FakeReceiver.
N_REGISTER_CLASS(FakeReceiver, ZVFileContract)
N_REGISTER_CLASS(FakeRunner, ZVFileContractRunner)

struct Event {
    std::string name;
    std::string detail;
};

// Writes the client's signals down as text in the order they arrive, so a test can compare a whole
// course of events with one list, including what must not have been reported.
class Observer final : public NObject {
    N_CLASS_NAME(Observer)
public:
    N_QUERY_INTERFACE(NObject)
    void onStarted(ZVPClipboardClient*) { add("started", ""); }
    void onFailed(ZVPClipboardClient*, int32_t code, NString* text)
    {
        // The "-" stands for a missing text and keeps it apart from an empty one.
        add("failed", std::to_string(code) + " " + (text ? text->stdString() : "-"));
    }
    void onCaps(ZVPClipboardClient*, NDictionary* caps) { add("caps", std::to_string(caps->count())); }
    void onDataRequested(ZVPClipboardClient*, ZVClipboard* clipboard) { add("data-requested", describe(clipboard)); }
    void onDataSent(ZVPClipboardClient*, int32_t result) { add("data-sent", std::to_string(result)); }
    void onPromises(ZVPClipboardClient*, ZVClipboard* clipboard)
    {
        add("promises-received", describe(clipboard));
        // add() has taken and released the lock by now. Locking before that call would hang,
        // because the mutex is not recursive.
        std::lock_guard lock(mutex);
        last = clipboard;
    }
    void onWaiting(ZVPClipboardClient*) { add("waiting-for-data", ""); }
    void onData(ZVPClipboardClient*, ZVClipboard* clipboard, int32_t result)
    {
        add("data-received", describe(clipboard) + " " + std::to_string(result));
        std::lock_guard lock(mutex);
        // Replaced on every answer, so after a refused request, which brings no clipboard, this is
        // null.
        last = clipboard;
    }
    void add(const std::string& name, const std::string& detail)
    {
        std::lock_guard lock(mutex);
        events.push_back({ name, detail });
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(mutex);
        // One string for each event, the name and the detail with a space between: "data-sent 0".
        // An event without a detail is the name alone, such as "started".
        std::vector<std::string> all;
        for (const Event& event : events)
            all.push_back(event.name + (event.detail.empty() ? "" : " " + event.detail));
        return all;
    }
    // Empties the list of events only; the last clipboard stays.
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }

    std::mutex mutex;
    std::vector<Event> events;
    NSmartPtr<ZVClipboard> last;
};

// Runs a client against the harness in place of a server. After SetUp the client has asked for its
// channel but has no answer yet, so each test decides how the opening goes, mostly through open()
// or openWithFiles().
class ClipboardClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        FakeRunner::runners().clear();
        client = nMake<Client>();
        observer = nMake<Observer>();
        // The signals are connected, and the renderer is in place, before start(), so nothing the
        // client reports from the start on can be missed.
        client->started.add(observer.get(), &Observer::onStarted);
        client->failed.add(observer.get(), &Observer::onFailed);
        client->serverCapsReceived.add(observer.get(), &Observer::onCaps);
        client->dataRequested.add(observer.get(), &Observer::onDataRequested);
        client->dataSent.add(observer.get(), &Observer::onDataSent);
        client->promisesReceived.add(observer.get(), &Observer::onPromises);
        client->waitingForData.add(observer.get(), &Observer::onWaiting);
        client->dataReceived.add(observer.get(), &Observer::onData);
        renderer = nMake<AlertRenderer>();
        holder = nMake<ZVGLRendererHolderHeadless>();
        holder->addRenderer(renderer.get());
        client->setRendererHolder(holder.get());
        // Success here means that the open request went out. Until the harness confirms the
        // channel, the client refuses to send and returns -120.
        ASSERT_EQ(client->start(harness.source.get(), harness.destination.get()), 0);
        channel = harness.lastOpenedChannel();
    }
    void TearDown() override
    {
        client->stop();
        // Lets work that the client queued on the main loop run while the renderer, the observer
        // and the harness still exist; they are destroyed only after this function.
        drain();
        FakeRunner::runners().clear();
    }
    // Confirms the channel and waits for the client's first message, its capabilities. Then it
    // delivers the server's capabilities, if any, and clears both records. A test that starts with
    // open() can thus count messages and events from zero.
    void open(const std::function<void(NMutableDictionary*)>& caps = nullptr)
    {
        ASSERT_TRUE(harness.confirm(channel, 0));
        ASSERT_TRUE(harness.channel(channel)->waitForMessages(1));
        if (caps) {
            ASSERT_EQ(harness.deliverMessage(channel, serverCapsMessage(caps)), 0);
        }
        harness.channel(channel)->clear();
        observer->clear();
    }
    // With "fileContract" set by the server, proposals take the path with alerts and indexing.
    // Without it a proposal is sent like any other clipboard.
    void openWithFiles()
    {
        open([](NMutableDictionary* d) { d->setBool(true, NSTR("fileContract")); });
    }
    std::vector<Bytes> sent() { return harness.channel(channel)->messages(); }
    // Decodes the newest message. If nothing was sent it returns the default Decoded with type
    // 255, so a check of the type fails instead of reading past the end of an empty list.
    Decoded lastSent()
    {
        std::vector<Bytes> all = sent();
        return all.empty() ? Decoded() : decode(all.back());
    }
    // Hands a body to the client as if the server had sent it and returns the result of the
    // client's handling. The cuts are positions at which the message is split over several
    // deliveries; with none it arrives in one piece.
    int32_t deliver(const Bytes& body, const std::vector<size_t>& cuts = {})
    {
        return harness.deliverMessage(channel, body, cuts);
    }
    // At least that many alerts are enough, so an extra one doesn't run into the time limit. It
    // shows up when the test compares the exact list of rows.
    bool waitAlerts(size_t count)
    {
        return pumpUntil([&] { return renderer->shown().size() >= count; });
    }
    // Remote proposal accepted: state 4.
    void remoteIndexing()
    {
        ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
        // The alerts are counted over the whole test, so from the second call on this returns at
        // once. The answer below doesn't depend on the alert being visible: the client enters the
        // state of the remote proposal while it handles the message, and shows the alert later.
        ASSERT_TRUE(waitAlerts(1));
        renderer->answer(0);
        ASSERT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
    }

    // Declared first and so destroyed last: the client and its helpers are gone before the
    // transport they use.
    ZVPChannelHarness harness;
    NSmartPtr<Client> client;
    NSmartPtr<Observer> observer;
    NSmartPtr<AlertRenderer> renderer;
    NSmartPtr<ZVGLRendererHolderHeadless> holder;
    int64_t channel = -1;
};

TEST_F(ClipboardClientTest, OpensTheChannelAndSendsItsCapabilities)
{
    // The channel was requested but not confirmed, and all three ways of sending report that with
    // -120 instead of queueing the clipboard for later.
    EXPECT_EQ(client->sendClipboardPromises(clipboardOf({ { "public.utf8-plain-text", "x" } }).get()), -120);
    EXPECT_EQ(client->sendClipboardData(clipboardOf({}).get()), -120);
    EXPECT_EQ(client->sendClipboardDataRequest(clipboardOf({}).get()), -120);
    ASSERT_EQ(harness.transport->opens().size(), 1u);
    EXPECT_EQ(harness.transport->opens()[0].second, "CLIPBOARD");
    ASSERT_TRUE(harness.confirm(channel, 0));
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(1));
    EXPECT_EQ(observer->names(), std::vector<std::string> { "started" });
    Decoded caps = decode(sent()[0]);
    ASSERT_EQ(caps.type, kZVPClipboardClientCaps);
    NDictionary* dictionary = caps.as<ZVPClipboardMessageClientCaps>()->m_caps.get();
    EXPECT_EQ(dictionary->count(), 4u);
    EXPECT_TRUE(dictionary->boolForKey(NSTR("fileContract")));
    EXPECT_TRUE(dictionary->boolForKey(NSTR("autoSyncAvailable")));
    // Looks for the key itself before reading it as false, because the client has to state that it
    // doesn't support promises rather than leave the key out.
    EXPECT_NE(dictionary->objectForKey(NSTR("supportsPromises")), nullptr);
    EXPECT_FALSE(dictionary->boolForKey(NSTR("supportsPromises")));
    EXPECT_FALSE(dictionary->boolForKey(NSTR("files")));

    // The same value sends nothing; a change sends the capabilities again.
    client->setAutoSyncAvailable(true);
    EXPECT_EQ(sent().size(), 1u);
    client->setAutoSyncAvailable(false);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_FALSE(lastSent().as<ZVPClipboardMessageClientCaps>()->m_caps->boolForKey(NSTR("autoSyncAvailable")));
    EXPECT_FALSE(client->isAutoSyncAvailable());

    // The server's dictionary replaces the previous one.
    ASSERT_EQ(deliver(serverCapsMessage([](NMutableDictionary* d) {
        // 4000000000 doesn't fit a signed 32-bit number, whose maximum is 2147483647, so a limit
        // read through a narrower type would come out wrong.
        d->setInt64(4000000000ll, NSTR("maxSize"));
        d->setBool(true, NSTR("showsDialogForFileSaving"));
    })),
        0);
    EXPECT_EQ(client->serverMaxSize(), 4000000000u);
    EXPECT_TRUE(client->serverShowsDialogForFileSaving());
    ASSERT_EQ(deliver(serverCapsMessage([](NMutableDictionary* d) { d->setBool(true, NSTR("files")); })), 0);
    // The second dictionary has no "maxSize", and nothing of the first one is kept. 0 means that
    // the server set no limit.
    EXPECT_EQ(client->serverMaxSize(), 0u);
    EXPECT_TRUE(client->serverSupportsFiles());
    EXPECT_FALSE(client->serverShowsDialogForFileSaving());
}

// The server may confirm the open before the request's write returns: by then the channel has its handler.
class ProbeStream final : public NOutputStream {
    N_CLASS_NAME(ProbeStream)
public:
    N_QUERY_INTERFACE(NOutputStream)
    // The number a fresh source gives its first channel.
    static constexpr int64_t kFirstChannel = 1;
    int32_t write(const void*, uint64_t) override
    {
        // Looks at the source in the middle of the write, which is the earliest moment at which a
        // server could react to the request. Every write sets the flag again, so the test reads it
        // before stop() can cause another one.
        if (source)
            handlerKnown = source->handlerForChannel(kFirstChannel) != nullptr;
        return 0;
    }
    ZVPTransportSrc* source = nullptr;
    bool handlerKnown = false;
};

// The smallest set of channels a destination can work with: each number gets the same control
// stream, so every write on a channel passes through the probe, and sending whole messages fails.
class ProbeChannels final : public NObject, public MMultichannelDest {
    N_CLASS_NAME(ProbeChannels)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest)
    NSmartPtr<NOutputStream> openChannel(int64_t) override { return control; }
    int32_t sendMessage(int64_t, const void*, uint64_t, double) override { return -1; }
    NSmartPtr<ProbeStream> control = nMake<ProbeStream>();
};

TEST(ClipboardChannelOpenTest, TheChannelHasItsHandlerBeforeTheOpenRequestLeaves)
{
    auto channels = nMake<ProbeChannels>();
    auto destination = nMake<ZVPTransportDest>();
    destination->enableVarintFraming();
    destination->setMultichannelDest(channels.get());
    auto source = nMake<ZVPTransportSrc>(destination.get());
    // Has to be set before start(). The open request is written during that call, and without a
    // source the probe would leave its flag at false.
    channels->control->source = source.get();
    auto client = nMake<Client>();
    ASSERT_EQ(client->start(source.get(), destination.get()), 0);
    EXPECT_TRUE(channels->control->handlerKnown);
    client->stop();
    destination->cancel();
    source->cancel();
}

TEST_F(ClipboardClientTest, OpenFailureIsReported)
{
    ASSERT_TRUE(harness.confirm(channel, -5));
    // The server's code -5 reaches the owner unchanged. This is the only event: a channel that
    // failed to open reports no "started".
    EXPECT_EQ(observer->names(), std::vector<std::string> { "failed -5 clipboard open fail" });
}

TEST_F(ClipboardClientTest, TransactionsWithAutomaticSynchronisation)
{
    open();
    // The local clipboard: promises under a new number, the data under the same one.
    ASSERT_EQ(client->sendClipboardPromises(clipboardOf({ { "public.utf8-plain-text", "hello" } }).get()), 0);
    Decoded promises = lastSent();
    ASSERT_EQ(promises.type, kZVPClipboardPromises);
    // Numbers given out by the client begin at 1. The promises and the data that follows on the
    // server's request share one number, by which the server matches them; sending the data
    // doesn't count further.
    EXPECT_EQ(promises.as<ZVPClipboardMessagePromises>()->m_sequence, 1u);
    EXPECT_EQ(promises.as<ZVPClipboardMessagePromises>()->m_contractId, -1);
    ASSERT_EQ(deliver(withClipboard(nMake<ZVPClipboardMessageDataRequest>().get(), 1,
                  clipboardOf({ { "public.utf8-plain-text", "<promise>" } }).get())),
        0);
    ASSERT_EQ(client->sendClipboardData(clipboardOf({ { "public.utf8-plain-text", "hello" } }).get()), 0);
    Decoded data = lastSent();
    ASSERT_EQ(data.type, kZVPClipboardData);
    EXPECT_EQ(data.as<ZVPClipboardMessageData>()->m_sequence, 1u);
    EXPECT_EQ(describe(data.as<ZVPClipboardMessageData>()->m_clipboard.get()), "public.utf8-plain-text=hello");
    // No transaction from the remote side is pending at this point, so both statuses concern the
    // data just sent: 0 becomes "data-sent 0" and 3 becomes "data-sent -1".
    ASSERT_EQ(deliver(statusMessage(1, 0)), 0);
    ASSERT_EQ(deliver(statusMessage(1, 3)), 0);

    // The remote clipboard: its number stays pending until the data.
    ASSERT_EQ(deliver(promisesMessage(77, clipboardOf({ { "public.html", "<promise>" } }).get())), 0);
    // 77 was chosen by the server. The client keeps it and puts it on its request, as the data has
    // to be asked for under the number that promised it. The arrival of the data resets it to 0.
    EXPECT_EQ(client->pendingTransaction(), 77u);
    ASSERT_EQ(client->sendClipboardDataRequest(clipboardOf({ { "public.html", "<promise>" } }).get()), 0);
    EXPECT_EQ(lastSent().as<ZVPClipboardMessageDataRequest>()->m_sequence, 77u);
    ASSERT_EQ(deliver(withClipboard(
                  nMake<ZVPClipboardMessageData>().get(), 77, clipboardOf({ { "public.html", "<i>" } }).get())),
        0);
    EXPECT_EQ(client->pendingTransaction(), 0u);
    // A request with nothing pending goes out under 0; a status while a transaction is pending is the answer to the
    // request, never a data status.
    ASSERT_EQ(client->sendClipboardDataRequest(clipboardOf({ { "public.html", "<promise>" } }).get()), 0);
    EXPECT_EQ(lastSent().as<ZVPClipboardMessageDataRequest>()->m_sequence, 0u);
    ASSERT_EQ(deliver(promisesMessage(78, clipboardOf({ { "public.html", "<promise>" } }).get())), 0);
    ASSERT_EQ(deliver(statusMessage(78, 1)), 0);
    EXPECT_EQ(client->pendingTransaction(), 0u);
    // The two "waiting-for-data" events belong to the two requests, under 77 and under 0. The last
    // line comes from the status for 78: that transaction was still pending, so the owner gets a
    // failed reception without a clipboard instead of a "data-sent".
    EXPECT_EQ(observer->names(),
        (std::vector<std::string> { "data-requested public.utf8-plain-text", "data-sent 0", "data-sent -1",
            "promises-received public.html", "waiting-for-data", "data-received public.html=<i> 0", "waiting-for-data",
            "promises-received public.html", "data-received <none> -1" }));

    // Switching off ends the pending transaction.
    ASSERT_EQ(deliver(promisesMessage(79, clipboardOf({ { "public.html", "<promise>" } }).get())), 0);
    client->setAutoSyncAvailable(false);
    EXPECT_EQ(client->pendingTransaction(), 0u);
}

// Values of many megabytes leave from where they lie and a large received value gets a block of its own: the
// bytes on the channel are the record written field by field into a nested message, and read back whole.
TEST_F(ClipboardClientTest, LargeClipboardsTravelByteForByte)
{
    open();
    // The multiplication alone would repeat every 256 bytes. The added i / 4093 shifts the values
    // now and then, so blocks that were swapped or doubled are noticed: byte 0 is the seed, byte
    // 256 is the seed again, but byte 4096 is the seed plus 1.
    auto pattern = [](size_t length, uint8_t seed) {
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>(i * 131 + seed + i / 4093);
        return text;
    };
    // 5 MiB and 3 bytes, 5242883 in all, so the value doesn't end on a round block size. Next to
    // it stand a medium value, a tiny one and a promise, which brings the different ways of
    // writing a value together in one message.
    const std::string big = pattern((5u << 20) + 3, 1);
    const std::string medium = pattern(100000, 2);
    auto clipboard = clipboardOf({ { "public.utf8-plain-text", big }, { "public.html", "<b>" },
        { "public.png", medium }, { "public.rtf", "<promise>" } });
    ASSERT_EQ(client->sendClipboardData(clipboard.get()), 0);
    std::vector<Bytes> bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    Decoded data = decode(bodies[0]);
    ASSERT_EQ(data.type, kZVPClipboardData);

    // Builds the expected body step by step: the type in field 0, the sequence in field 1, and in
    // field 2 a nested record in which field 0 with the type's name and field 1 with its data
    // alternate. The sequence is taken from the decoded message, so the comparison doesn't depend
    // on how the client counts. A promise is written as data of length zero.
    auto expected = nMake<NBinaryEncoder>();
    (void)expected->encodeUInt8(kZVPClipboardData, 0);
    (void)expected->encodeUInt32(data.as<ZVPClipboardMessageData>()->m_sequence, 1);
    auto record = nMake<NBinaryEncoder>();
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NString>(types->rawObjectAtIndex(i));
        NSmartPtr<NData> value = clipboard->dataForType(type);
        (void)record->encodeString(type, 0);
        (void)record->encodeBytes(value ? value->bytes() : nullptr, value ? value->length() : 0, 1);
    }
    (void)expected->encodeEncoder(record.get(), 2);
    NMutableData* want = expected->buffer();
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print more than 5 MB of bytes on a
    // failure. The comparisons of the large texts below do the same.
    EXPECT_TRUE(bodies[0] == Bytes(want->bytes(), want->bytes() + want->length()));

    auto remote = clipboardOf({ { "public.utf8-plain-text", big }, { "public.png", medium } });
    ASSERT_EQ(deliver(withClipboard(nMake<ZVPClipboardMessageData>().get(), 2, remote.get())), 0);
    NSmartPtr<ZVClipboard> received;
    {
        std::lock_guard lock(observer->mutex);
        received = observer->last;
    }
    ASSERT_TRUE(received);
    EXPECT_TRUE(textOf(received->dataForType(NSTR("public.utf8-plain-text")).get()) == big);
    EXPECT_TRUE(textOf(received->dataForType(NSTR("public.png")).get()) == medium);

    // The same cut over deliveries, as the transport hands them on, then a second clipboard cut the same way:
    // values kept where the first one was reassembled stay as they came.
    auto cutAt = [](size_t length) {
        // The first piece has 1000 bytes and the others 64 KiB at most. A body of 200000 bytes is
        // cut at 1000, 66536, 132072 and 197608, places that have nothing to do with where its
        // values begin.
        std::vector<size_t> cuts;
        for (size_t at = 1000; at < length; at += 65536)
            cuts.push_back(at);
        return cuts;
    };
    auto receivedNow = [&] {
        std::lock_guard lock(observer->mutex);
        return observer->last;
    };
    const Bytes first = withClipboard(nMake<ZVPClipboardMessageData>().get(), 3, remote.get());
    ASSERT_EQ(deliver(first, cutAt(first.size())), 0);
    NSmartPtr<ZVClipboard> cut = receivedNow();
    // A different object from the one received before shows that the cut message was delivered as
    // a clipboard of its own, and that the check isn't reading the earlier one.
    ASSERT_TRUE(cut && cut != received);
    const std::string other = pattern(300000, 9);
    auto second = clipboardOf({ { "public.utf8-plain-text", other }, { "public.png", other } });
    const Bytes next = withClipboard(nMake<ZVPClipboardMessageData>().get(), 4, second.get());
    ASSERT_EQ(deliver(next, cutAt(next.size())), 0);
    NSmartPtr<ZVClipboard> later = receivedNow();
    ASSERT_TRUE(later && later != cut);
    // The first clipboard is read again only after the second has arrived in full. If its values
    // still pointed into memory used for reassembling messages, they would now show bytes of the
    // second.
    EXPECT_TRUE(textOf(cut->dataForType(NSTR("public.utf8-plain-text")).get()) == big);
    EXPECT_TRUE(textOf(cut->dataForType(NSTR("public.png")).get()) == medium);
    EXPECT_TRUE(textOf(later->dataForType(NSTR("public.utf8-plain-text")).get()) == other);
    EXPECT_TRUE(textOf(later->dataForType(NSTR("public.png")).get()) == other);
}

TEST_F(ClipboardClientTest, TransactionsInManualMode)
{
    open();
    client->setAutoSyncAvailable(false);
    observer->clear();
    // Without automatic synchronisation, promises and data requests from the server are accepted
    // with 0 but have no effect: no transaction becomes pending, and the list at the end contains
    // no event for either.
    ASSERT_EQ(deliver(promisesMessage(5, clipboardOf({ { "public.html", "<promise>" } }).get())), 0);
    ASSERT_EQ(deliver(withClipboard(nMake<ZVPClipboardMessageDataRequest>().get(), 5,
                  clipboardOf({ { "public.html", "<promise>" } }).get())),
        0);
    EXPECT_EQ(client->pendingTransaction(), 0u);
    // In manual mode no promises come first, so the data takes a new number itself, here 1. The
    // request below counts on from there and goes out under 2, where in automatic mode it would
    // carry the number of the pending transaction, or 0 without one.
    ASSERT_EQ(client->sendClipboardData(clipboardOf({ { "public.utf8-plain-text", "a" } }).get()), 0);
    EXPECT_EQ(lastSent().as<ZVPClipboardMessageData>()->m_sequence, 1u);
    ASSERT_EQ(client->sendClipboardDataRequest(clipboardOf({ { "public.utf8-plain-text", "<promise>" } }).get()), 0);
    EXPECT_EQ(lastSent().as<ZVPClipboardMessageDataRequest>()->m_sequence, 2u);
    ASSERT_EQ(deliver(withClipboard(nMake<ZVPClipboardMessageData>().get(), 2,
                  clipboardOf({ { "public.utf8-plain-text", "remote" } }).get())),
        0);
    ASSERT_EQ(deliver(statusMessage(1, 0)), 0);
    EXPECT_EQ(observer->names(),
        (std::vector<std::string> {
            "waiting-for-data", "data-received public.utf8-plain-text=remote 0", "data-sent 0" }));
}

// The server's limit: by hand the biggest types lose their data until the rest fits; automatically every type does.
// A type without data reads back as a type alone.
TEST_F(ClipboardClientTest, PrunesToTheServersLimit)
{
    struct Case {
        // A limit of 0 means that the message leaves "maxSize" out. An empty sent text means that
        // no message may leave, and an empty event that the owner hears nothing.
        int64_t limit;
        bool automatic;
        std::string sent;
        std::string event;
    };
    open();
    // Together the values have 580 bytes. By hand with a limit of 100 the 500 go first and the
    // remaining 80 fit; with a limit of 10 the 80 go as well, no data is left, and nothing is
    // sent. Automatically both lose their data at once, yet the types still go out. Only the data
    // counts: with its 22 characters of type name the small entry would come to 102 and not fit
    // into 100.
    const std::string small(80, 's'), big(500, 'b');
    for (const Case& c : std::vector<Case> {
             { 100, false, "public.utf8-plain-text=" + small + ",public.html", "" },
             { 10, false, "", "data-sent -1" },
             { 100, true, "public.utf8-plain-text,public.html", "" },
             { 0, false, "public.utf8-plain-text=" + small + ",public.html=" + big, "" },
         }) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.automatic ? " automatic" : " manual"));
        ASSERT_EQ(deliver(serverCapsMessage([&](NMutableDictionary* d) {
            if (c.limit != 0)
                d->setInt64(c.limit, NSTR("maxSize"));
        })),
            0);
        client->setAutoSyncAvailable(c.automatic);
        // Cleared after the mode is set, because a change of the mode sends the client's
        // capabilities again, and that message would be counted as the clipboard.
        harness.channel(channel)->clear();
        observer->clear();
        auto clipboard = clipboardOf({ { "public.utf8-plain-text", small }, { "public.html", big } });
        // Returns 0 in every case, also when nothing could be sent. That outcome is reported
        // through the event "data-sent -1" instead.
        ASSERT_EQ(client->sendClipboardData(clipboard.get()), 0);
        if (c.sent.empty()) {
            EXPECT_TRUE(sent().empty());
        } else {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(describe(lastSent().as<ZVPClipboardMessageData>()->m_clipboard.get()), c.sent);
        }
        EXPECT_EQ(
            observer->names(), c.event.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.event });
    }
}

TEST_F(ClipboardClientTest, AClipboardThatPassedThroughTheClientIsNotSentBack)
{
    open();
    ASSERT_EQ(deliver(withClipboard(nMake<ZVPClipboardMessageData>().get(), 3,
                  clipboardOf({ { "public.utf8-plain-text", "echo" } }).get())),
        0);
    NSmartPtr<ZVClipboard> received = observer->last;
    ASSERT_TRUE(received);
    // A received clipboard carries the client's identifier. Sending looks for it and skips such a
    // clipboard, returning 0 without a message; otherwise two sides that follow their clipboards
    // automatically could pass the same contents back and forth.
    EXPECT_TRUE(received->hasUUID(client->identifier().get()));
    EXPECT_EQ(client->sendClipboardPromises(received.get()), 0);
    EXPECT_EQ(client->sendClipboardData(received.get()), 0);
    EXPECT_TRUE(sent().empty());
    // A fresh clipboard goes, once.
    auto fresh = clipboardOf({ { "public.utf8-plain-text", "new" } });
    EXPECT_EQ(client->sendClipboardPromises(fresh.get()), 0);
    // The first sending marked this clipboard as well, so the second call succeeds without sending
    // anything.
    EXPECT_EQ(client->sendClipboardPromises(fresh.get()), 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ClipboardClientTest, TypesTheServerMayNotSendFail)
{
    open();
    for (uint8_t type : { 0, 10, 11, 12 }) {
        SCOPED_TRACE(int(type));
        // Makes a transaction pending in each round, so the check below shows that a message which
        // fails to decode also ends the transaction instead of leaving the client waiting for its
        // data.
        ASSERT_EQ(deliver(promisesMessage(5, clipboardOf({ { "public.html", "<promise>" } }).get())), 0);
        observer->clear();
        // Types 10 and 11 are accept and cancel, which have a message class but are not accepted
        // from the server. Type 12 has no class, so its body is written out: 12 doubled is 24, or
        // 0x18.
        Bytes body = type < 12 ? bare(static_cast<ZVPClipboardMessageType>(type)) : Bytes { 0x00, 0x18 };
        EXPECT_EQ(deliver(body), -1);
        EXPECT_EQ(client->pendingTransaction(), 0u);
        EXPECT_EQ(observer->names(), std::vector<std::string> { "failed -1 decoding message fail" });
    }
    // A message that misses a required field fails with its code.
    observer->clear();
    // Type 5 with only field 1 set. The code -9 of the message's own decoding is passed on to the
    // owner, unlike the -1 for a type that isn't accepted.
    EXPECT_EQ(deliver({ 0x00, 0x0a, 0x10, 0x02 }), -9);
    EXPECT_EQ(observer->names(), std::vector<std::string> { "failed -9 decoding message fail" });
}

TEST_F(ClipboardClientTest, TakesMessagesUpToTheChannelLimit)
{
    open();
    // A prefix announcing 128 MiB is waited for; one past it fails at once.
    NWriteByteBuffer within, past;
    (void)within.writeVarint(static_cast<int64_t>(Client::kMessageLimit));
    (void)past.writeVarint(static_cast<int64_t>(Client::kMessageLimit) + 1);
    // Only the prefix is delivered. The result 0 means that the client waits for the body, so no
    // 128 MiB have to be made up for this test.
    EXPECT_EQ(harness.deliver(channel, Bytes(within.bytes(), within.bytes() + within.length())), 0);
    // The second prefix needs a channel of its own: on the first one, all further bytes would
    // count as part of the announced body.
    ZVPChannelHarness other;
    auto second = nMake<Client>();
    ASSERT_EQ(second->start(other.source.get(), other.destination.get()), 0);
    EXPECT_EQ(other.deliver(other.lastOpenedChannel(), Bytes(past.bytes(), past.bytes() + past.length())), -1);
    second->stop();
}

// ---- proposals ----

TEST_F(ClipboardClientTest, RemoteProposalAcceptedAndCancelled)
{
    openWithFiles();
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    ASSERT_TRUE(waitAlerts(1));
    EXPECT_EQ(client->proposalState(), Client::kProposalRemote);
    // Accepting changes the state and sends the accept message within the call. The alerts are
    // shown later through the main loop, which is why the states are checked at once but the
    // alerts only after waiting for them.
    renderer->answer(0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(hexOf(harness.channel(channel)->bytes()), "04 00 14");
    // A new proposal while the remote side indexes changes nothing.
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
    // During a remote indexing this answer cancels it. The server is told with a cancel message
    // and alert 6 replaces alert 4.
    renderer->answer(-3);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    EXPECT_EQ(hexOf(sent().back()), "00 16");
    ASSERT_TRUE(waitAlerts(3));
    // Row 2 is the offer, row 4 the remote indexing and row 6 its cancellation. The repeated
    // proposal in between added no alert.
    EXPECT_EQ(renderer->rows(), (std::vector<int> { 2, 4, 6 }));
    std::vector<AlertRenderer::Shown> shown = renderer->shown();
    EXPECT_EQ(shown[0].button, "Receive clipboard");
    EXPECT_TRUE(shown[0].yes);
    EXPECT_EQ(shown[0].seconds, 20);
    EXPECT_EQ(shown[1].button, "OK");
    EXPECT_FALSE(shown[1].yes);
    EXPECT_EQ(shown[1].seconds, -1);
    EXPECT_EQ(shown[2].seconds, 4);
    for (const auto& alert : shown)
        EXPECT_TRUE(alert.onMainThread);
}

TEST_F(ClipboardClientTest, AlertsFollowTheRenderersOfTheHolder)
{
    openWithFiles();
    auto later = nMake<AlertRenderer>();
    holder->addRenderer(later.get());
    holder->removeRenderer(renderer.get());
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    ASSERT_TRUE(pumpUntil([&] { return later->shown().size() == 1; }));
    // Only the renderers that draw the session now show alerts and answer them.
    renderer->answer(0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemote);
    later->answer(0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
    // Gives an alert wrongly sent to the removed renderer the time to arrive before the list is
    // found empty.
    drain();
    EXPECT_TRUE(renderer->shown().empty());
    // Without a holder nothing is shown and no answer arrives.
    client->setRendererHolder(nullptr);
    // Counts the listeners on the signal: letting go of the holder also disconnects the client
    // from the renderers it held, and a renderer added to that holder afterwards isn't connected
    // any more.
    EXPECT_EQ(later->alertAnswered.count(), 0u);
    holder->addRenderer(renderer.get());
    EXPECT_EQ(renderer->alertAnswered.count(), 0u);
}

// A window's session renders through a holder of its views, which it hands to the client as its renderer.
class ViewsHolder final : public ZVGLRendererHolder, public MZVPRenderer {
    N_CLASS_NAME(ViewsHolder)
public:
    N_QUERY_INTERFACE(ZVGLRendererHolder, MZVPRenderer)
    NSmartPtr<NArray> renderers() override { return m_views->renderers(); }
    void addRenderer(ZVGLRenderer* renderer) override
    {
        // The view is added before the signal fires, so a listener that asks for the renderers in
        // response finds the new one among them.
        m_views->addRenderer(renderer);
        changed.fire(this);
    }
    void removeRenderer(ZVGLRenderer* renderer) override { m_views->removeRenderer(renderer); }
    void removeLayer(NObject*) override { }
    NIntRect desktopRect() const override { return {}; }
    void setDesktopRect(int64_t, int64_t, int64_t, int64_t) override { }
    void setDisplayArrangement(bool) override { }
    void refresh() override { }

private:
    NSmartPtr<ZVGLRendererHolderHeadless> m_views = nMake<ZVGLRendererHolderHeadless>();
};

TEST_F(ClipboardClientTest, AlertsReachTheViewsOfASessionThatRendersThroughAHolder)
{
    openWithFiles();
    // Takes the fixture's holder away first, so the alert below can only reach the view through
    // the session's renderer.
    client->setRendererHolder(nullptr);
    auto views = nMake<ViewsHolder>();
    client->attachToRenderer(views.get());
    // The view comes after the session handed its renderer over, as a window's does.
    auto view = nMake<AlertRenderer>();
    views->addRenderer(view.get());
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    ASSERT_TRUE(pumpUntil([&] { return view->shown().size() == 1; }));
    view->answer(0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
}

TEST_F(ClipboardClientTest, AnswersThatFitNoStateChangeNothing)
{
    openWithFiles();
    // No proposal is open, so neither the known answers nor an unknown one such as 7 may change
    // the state or send a message.
    for (int32_t answer : { 0, -3, -2, 7 })
        renderer->answer(answer);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    // Faded away unanswered: back to empty.
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    renderer->answer(-2);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    // The other button of the offer is no answer either.
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    renderer->answer(-3);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemote);
    // An offer that fades away is dropped on this side only: the server gets no cancel message for
    // it.
    EXPECT_TRUE(sent().empty());
    drain();
}

TEST_F(ClipboardClientTest, RemoteFilesReady)
{
    openWithFiles();
    // Indexing failed on the remote side: alert 8, no contract.
    remoteIndexing();
    // The number -2 ends the indexing as failed. The message still counts as ordinary promises, so
    // transaction 4 becomes pending, unlike the promises with a contract below, which the owner
    // doesn't hear of.
    ASSERT_EQ(deliver(promisesMessage(4, clipboardOf({ { "public.html", "<promise>" } }).get(), -2)), 0);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    EXPECT_EQ(client->incomingContractCount(), 0u);
    EXPECT_EQ(client->pendingTransaction(), 4u);

    // Files ready: an incoming contract 5 with its runner; the owner hears nothing of these promises.
    remoteIndexing();
    NSmartPtr<NData> contractData = NPropertyListWriter::binaryData(
        NMutableDictionary::dictionaryWithObject(NMutableArray::array().get(), NSTR("paths")).get());
    auto offered = clipboardOf({});
    (void)offered->setFileContract(contractData.get());
    observer->clear();
    ASSERT_EQ(deliver(promisesMessage(6, offered.get(), 5)), 0);
    EXPECT_EQ(client->incomingContractCount(), 1u);
    EXPECT_EQ(client->runnerCount(), 1u);
    ASSERT_EQ(FakeRunner::runners().size(), 1u);
    // Found through the runner that the client started. The plain pointer stays valid to the end
    // of the test, even after the contract is closed, because the list of runners holds the runner
    // and the runner holds its contract.
    auto* receiver = queryInterfaceAs<FakeReceiver>(FakeRunner::runners()[0]->ran.get());
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->contractId(), 5);
    ASSERT_TRUE(receiver->contract());
    EXPECT_NE(receiver->contract()->arrayForKey(NSTR("paths")), nullptr);
    // The client itself is the source: the contract's requests for blocks and its closing go
    // through it and out on the channel.
    EXPECT_EQ(receiver->dataSource(), queryInterfaceAs<MZVClipboardFileContractDataSource>(client.get()));
    auto* identifiers = queryInterfaceAs<NString>(receiver->clipboardUUIDs().get());
    ASSERT_NE(identifiers, nullptr);
    EXPECT_EQ(identifiers->stdString(), client->identifier()->string()->stdString());
    EXPECT_TRUE(observer->names().empty());
    ASSERT_TRUE(waitAlerts(6));
    EXPECT_EQ(renderer->rows(), (std::vector<int> { 2, 4, 8, 2, 4, 9 }));

    // The contract asks for blocks and closes itself through the client.
    EXPECT_EQ(receiver->dataSource()->requestBlock(5, 2, 2, 3ll << 30, 1048576), 0);
    Decoded sentRequest = lastSent();
    auto* request = sentRequest.as<ZVPClipboardMessageFileContractBlockRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->m_tag, 2);
    EXPECT_EQ(request->m_contractId, 5);
    EXPECT_EQ(request->m_offset, 3ll << 30);
    EXPECT_EQ(request->m_length, 1048576);
    // The contract ends itself here, so the client sends the close message, where 5 doubled is 0a,
    // and forgets the contract. It doesn't call close() on it in turn, hence the count of 0 below.
    EXPECT_EQ(receiver->dataSource()->closeContract(5), 0);
    EXPECT_EQ(hexOf(sent().back()), "00 10 10 0a");
    EXPECT_EQ(client->incomingContractCount(), 0u);
    EXPECT_EQ(receiver->closes, 0);
}

TEST_F(ClipboardClientTest, PromisesEndingARemoteIndexingInManualModeAreIgnored)
{
    openWithFiles();
    remoteIndexing();
    client->setAutoSyncAvailable(false);
    // Manual mode ignores promises before looking at the contract number, so the message doesn't
    // end the indexing, and the client stays in the state it was in.
    ASSERT_EQ(deliver(promisesMessage(4, clipboardOf({}).get(), 5)), 0);
    EXPECT_EQ(client->proposalState(), Client::kProposalRemoteIndexing);
    EXPECT_EQ(client->incomingContractCount(), 0u);
}

TEST_F(ClipboardClientTest, BlockRepliesReachTheirIncomingContract)
{
    openWithFiles();
    remoteIndexing();
    ASSERT_EQ(deliver(promisesMessage(6, clipboardOf({}).get(), 5)), 0);
    ASSERT_EQ(FakeRunner::runners().size(), 1u);
    NSmartPtr<FakeReceiver> receiver(queryInterfaceAs<FakeReceiver>(FakeRunner::runners()[0]->ran.get()));
    const int64_t threeGiB = 3ll << 30;
    EXPECT_EQ(deliver(blockMessage(1, 5, 1, kZVPClipboardBlockOK, threeGiB, "bytes")), 0);
    // A block without data is passed on too; what it means is left to the receiving contract.
    EXPECT_EQ(deliver(blockMessage(1, 5, 1, kZVPClipboardBlockOK, threeGiB + 5, nullptr)), 0);
    ASSERT_EQ(receiver->blocks.size(), 2u);
    EXPECT_EQ(receiver->blocks[0].tag, 1);
    EXPECT_EQ(receiver->blocks[0].offset, threeGiB);
    EXPECT_EQ(receiver->blocks[0].data, "bytes");
    EXPECT_EQ(receiver->blocks[1].data, "<none>");
    struct Case {
        int32_t contract;
        int8_t status;
        int32_t result;
    };
    // None of these replies may touch the open contract. Contract 6 is unknown, so every status
    // for it fails. For the known contract 5, the status "unknown contract" and the undefined
    // status 9 fail, and the contract stays open.
    for (const Case& c :
        std::vector<Case> { { 6, kZVPClipboardBlockOK, -1 }, { 5, kZVPClipboardBlockUnknownContract, -1 }, { 5, 9, -1 },
            { 6, kZVPClipboardBlockFailed, -1 }, { 6, kZVPClipboardBlockUnreadable, -1 } }) {
        SCOPED_TRACE(std::to_string(c.contract) + " status " + std::to_string(c.status));
        EXPECT_EQ(deliver(blockMessage(1, c.contract, 1, c.status, 0, nullptr)), c.result);
    }
    EXPECT_EQ(client->incomingContractCount(), 1u);
    // A failed block closes its contract.
    EXPECT_EQ(deliver(blockMessage(1, 5, 1, kZVPClipboardBlockFailed, 0, nullptr)), 0);
    EXPECT_EQ(client->incomingContractCount(), 0u);
    EXPECT_EQ(receiver->closes, 1);
    EXPECT_EQ(receiver->dataSource(), nullptr);
    remoteIndexing();
    ASSERT_EQ(deliver(promisesMessage(7, clipboardOf({}).get(), 8)), 0);
    NSmartPtr<FakeReceiver> second(queryInterfaceAs<FakeReceiver>(FakeRunner::runners().back()->ran.get()));
    EXPECT_EQ(deliver(blockMessage(1, 8, 1, kZVPClipboardBlockUnreadable, 0, nullptr)), 0);
    EXPECT_EQ(second->closes, 1);
}

TEST_F(ClipboardClientTest, LaterRunnersSupersedeFinishedOnes)
{
    openWithFiles();
    for (int32_t id : { 1, 2 }) {
        remoteIndexing();
        ASSERT_EQ(deliver(promisesMessage(id, clipboardOf({}).get(), id)), 0);
    }
    ASSERT_EQ(FakeRunner::runners().size(), 2u);
    NSmartPtr<FakeRunner> first = FakeRunner::runners()[0];
    // The second runner made the client release the first, but as the first hadn't finished, the
    // client still keeps it: two runners are counted.
    EXPECT_TRUE(first->isReleased());
    EXPECT_FALSE(FakeRunner::runners()[1]->isReleased());
    EXPECT_EQ(client->runnerCount(), 2u);
    // Once it has finished, the arrival of the third runner removes it, so the count stays at two,
    // now the second and the third.
    first->finished = true;
    remoteIndexing();
    ASSERT_EQ(deliver(promisesMessage(3, clipboardOf({}).get(), 3)), 0);
    EXPECT_EQ(client->runnerCount(), 2u);
    // The two references left are the local variable and the list of runners. A third would mean
    // that the client still holds on to it.
    EXPECT_EQ(first->retainCount(), 2u);

    // Stop closes every incoming contract, drops the runners and closes the channel.
    std::vector<NSmartPtr<FakeReceiver>> receivers;
    // Collects the contracts before stop(), since the client drops its own references to them and
    // to their runners there.
    for (const auto& runner : FakeRunner::runners())
        receivers.emplace_back(queryInterfaceAs<FakeReceiver>(runner->ran.get()));
    client->stop();
    for (const auto& receiver : receivers) {
        EXPECT_EQ(receiver->closes, 1);
        EXPECT_EQ(receiver->dataSource(), nullptr);
    }
    EXPECT_EQ(client->incomingContractCount(), 0u);
    EXPECT_EQ(client->runnerCount(), 0u);
    EXPECT_EQ(harness.transport->closes(), std::vector<int64_t> { channel });
    EXPECT_EQ(client->sendClipboardData(clipboardOf({}).get()), -120);
    // The renderers' answers no longer reach it.
    EXPECT_EQ(renderer->alertAnswered.count(), 0u);
}

// ---- local files ----

class ClipboardFilesTest : public ClipboardClientTest {
protected:
    // Adds two files to the running client: one of five bytes and one of 1.5 MiB, longer than a
    // single block can be.
    void SetUp() override
    {
        ClipboardClientTest::SetUp();
        writeTextFile(folder.path("a.txt"), "alpha");
        std::string big(1536 * 1024, 'x');
        // The first byte of the second mebibyte. The block that starts at offset 1048576 has to
        // begin with "yx", so a block read one byte off would be noticed.
        big[1048576] = 'y';
        writeTextFile(folder.path("big.bin"), big);
    }
    // Only names the files. The client indexes them after the offer was answered, so a path may be
    // named that doesn't exist, which the test of the failing indexing uses.
    NSmartPtr<ZVClipboard> proposal(const std::vector<std::string>& names)
    {
        auto paths = NMutableArray::array();
        for (const auto& name : names)
            paths->addObject(folder.string(name).get());
        auto clipboard = nMake<ZVClipboard>();
        EXPECT_EQ(clipboard->setFileContractProposal(paths.get()), 0);
        return clipboard;
    }
    // A clipboard with a contract that this process indexed, as the local pasteboard gives it.
    NSmartPtr<ZVClipboard> indexed(const std::vector<std::string>& names)
    {
        auto paths = NMutableArray::array();
        for (const auto& name : names)
            paths->addObject(folder.string(name).get());
        auto clipboard = clipboardOf({ { "public.utf8-plain-text", "names" } });
        (void)clipboard->setFileContract(ZVClipboard::fileContractDataForPaths(paths.get(), nullptr).get());
        return clipboard;
    }
    // Clears the channel first, so the message returned can only be the answer to this request.
    // The client answers while it handles the delivery, and no waiting is needed.
    Decoded ask(int32_t tag, int32_t contract, int32_t file, int64_t offset, int64_t length)
    {
        harness.channel(channel)->clear();
        EXPECT_EQ(deliver(blockRequestMessage(tag, contract, file, offset, length)), 0);
        return lastSent();
    }

    TempDirectory folder;
};

TEST_F(ClipboardFilesTest, OutgoingContractsServeBlocksWithinTheirFiles)
{
    openWithFiles();
    ASSERT_EQ(client->sendClipboardPromises(indexed({ "a.txt", "big.bin" }).get()), 0);
    // Outgoing contracts are numbered from 0 by the client; the next one gets 1 even while the
    // first is still open.
    EXPECT_EQ(lastSent().as<ZVPClipboardMessagePromises>()->m_contractId, 0);
    EXPECT_EQ(client->outgoingContractCount(), 1u);
    struct Case {
        int32_t contract, file;
        int64_t offset, length;
        int8_t status;
        std::string data;
    };
    const std::vector<Case> cases = {
        { 0, 0, 0, 1048576, kZVPClipboardBlockOK, "alpha" },
        { 0, 0, 2, 2, kZVPClipboardBlockOK, "ph" },
        { 0, 0, 5, 10, kZVPClipboardBlockOK, "" },
        { 3, 0, 0, 10, kZVPClipboardBlockUnknownContract, "<none>" },
        { 0, 2, 0, 10, kZVPClipboardBlockFailed, "<none>" },
        { 0, -1, 0, 10, kZVPClipboardBlockFailed, "<none>" },
        { 0, 0, -1, 10, kZVPClipboardBlockFailed, "<none>" },
        { 0, 0, 0, -1, kZVPClipboardBlockFailed, "<none>" },
    };
    // File 0 has the five bytes "alpha". A length past its end is cut to what is there, offset 2
    // with length 2 gives "ph", and offset 5, exactly the end, is a good block of length zero. The
    // two files have the numbers 0 and 1, so 2 and -1 fail, as do a negative offset and a negative
    // length. The reply repeats tag, contract, file and offset of the request in each case, also
    // on a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.contract) + "/" + std::to_string(c.file) + " at " + std::to_string(c.offset));
        Decoded reply = ask(42, c.contract, c.file, c.offset, c.length);
        ASSERT_EQ(reply.type, kZVPClipboardFileContractBlock);
        auto* block = reply.as<ZVPClipboardMessageFileContractBlock>();
        EXPECT_EQ(block->m_tag, 42);
        EXPECT_EQ(block->m_contractId, c.contract);
        EXPECT_EQ(block->m_fileId, c.file);
        EXPECT_EQ(block->m_offset, c.offset);
        EXPECT_EQ(block->m_status, c.status);
        EXPECT_EQ(textOf(block->m_data.get()), c.data);
    }
    // A length beyond what any receiver asks for gets one block of 1 MiB, not an allocation of that length.
    Decoded huge = ask(1, 0, 1, 0, int64_t(1) << 62);
    ASSERT_EQ(huge.as<ZVPClipboardMessageFileContractBlock>()->m_status, kZVPClipboardBlockOK);
    EXPECT_EQ(huge.as<ZVPClipboardMessageFileContractBlock>()->m_data->length(), 1048576u);
    // From offset 1048576 a file of 1572864 bytes has 524288 left, so the block is shorter than
    // asked for.
    Decoded rest = ask(1, 0, 1, 1048576, 1048576);
    EXPECT_EQ(textOf(rest.as<ZVPClipboardMessageFileContractBlock>()->m_data.get()).substr(0, 2), "yx");
    EXPECT_EQ(rest.as<ZVPClipboardMessageFileContractBlock>()->m_data->length(), 512u * 1024);

    // The server closes the contract: later requests are for an unknown contract; stop keeps outgoing ones.
    ASSERT_EQ(client->sendClipboardPromises(indexed({ "a.txt" }).get()), 0);
    EXPECT_EQ(lastSent().as<ZVPClipboardMessagePromises>()->m_contractId, 1);
    ZVPClipboardMessageFileContractClose close;
    close.m_contractId = 0;
    ASSERT_EQ(deliver(encoded(&close)), 0);
    EXPECT_EQ(client->outgoingContractCount(), 1u);
    EXPECT_EQ(
        ask(1, 0, 0, 0, 10).as<ZVPClipboardMessageFileContractBlock>()->m_status, kZVPClipboardBlockUnknownContract);
    // Stopping ends the incoming contracts but not this one, number 1, which was not closed by the
    // server.
    client->stop();
    EXPECT_EQ(client->outgoingContractCount(), 1u);
}

TEST_F(ClipboardFilesTest, AFileThatCannotBeReadIsAnsweredWithStatus3)
{
    openWithFiles();
    ASSERT_EQ(client->sendClipboardPromises(indexed({ "a.txt" }).get()), 0);
    // The contract exists and the file is gone before the first request. A file that was already
    // open would still be readable after this, so the answer shows that the client opens it when a
    // block is asked for.
    ASSERT_EQ(::unlink(folder.path("a.txt").c_str()), 0);
    EXPECT_EQ(ask(1, 0, 0, 0, 10).as<ZVPClipboardMessageFileContractBlock>()->m_status, kZVPClipboardBlockUnreadable);
}

TEST_F(ClipboardFilesTest, FilePromisesLeaveUnlessTheServerTakesThem)
{
    openWithFiles();
    auto clipboard = clipboardOf({ { "com.corvane.files", "list" }, { "public.utf8-plain-text", "x" } });
    ASSERT_EQ(client->sendClipboardPromises(clipboard.get()), 0);
    // The type for files is taken out while the rest of the clipboard is sent as usual.
    EXPECT_EQ(describe(lastSent().as<ZVPClipboardMessagePromises>()->m_clipboard.get()), "public.utf8-plain-text=x");
    // This dictionary replaces the earlier one and has no "fileContract". It allows files but at
    // the same time ends the support for contracts, which the proposal below relies on.
    ASSERT_EQ(deliver(serverCapsMessage([](NMutableDictionary* d) { d->setBool(true, NSTR("files")); })), 0);
    auto kept = clipboardOf({ { "com.corvane.files", "list" } });
    ASSERT_EQ(client->sendClipboardPromises(kept.get()), 0);
    EXPECT_EQ(describe(lastSent().as<ZVPClipboardMessagePromises>()->m_clipboard.get()), "com.corvane.files=list");
    // Without the server's file contracts a proposal is an ordinary clipboard.
    ASSERT_EQ(client->sendClipboardPromises(proposal({ "a.txt" }).get()), 0);
    EXPECT_EQ(lastSent().type, kZVPClipboardPromises);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
}

TEST_F(ClipboardFilesTest, LocalProposalIndexedAndAnnounced)
{
    openWithFiles();
    // A local proposal replaces a remote one.
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    ASSERT_EQ(client->sendClipboardPromises(proposal({ "a.txt", "big.bin" }).get()), 0);
    EXPECT_EQ(client->proposalState(), Client::kProposalLocal);
    // Replacing the remote offer sends nothing to the server, and the local files aren't announced
    // before the user has agreed.
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(waitAlerts(2));
    renderer->answer(0);
    // The indexing goes on after the answer has returned, so the test waits for the promises it
    // ends with.
    ASSERT_TRUE(harness.channel(channel)->waitForMessages(1));
    // A proposal and a remote offer during the indexing change nothing.
    Decoded promises = lastSent();
    ASSERT_EQ(promises.type, kZVPClipboardPromises);
    EXPECT_EQ(promises.as<ZVPClipboardMessagePromises>()->m_contractId, 0);
    EXPECT_EQ(promises.as<ZVPClipboardMessagePromises>()->m_sequence, 1u);
    NSmartPtr<NDictionary> contract = promises.as<ZVPClipboardMessagePromises>()->m_clipboard->fileContract();
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->arrayForKey(NSTR("paths"))->count(), 2u);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    ASSERT_TRUE(waitAlerts(4));
    // Row 2 belongs to the remote offer that was replaced, then follow the local offer, its
    // indexing and the files-sent alert.
    EXPECT_EQ(renderer->rows(), (std::vector<int> { 2, 1, 3, 7 }));
    EXPECT_EQ(renderer->shown()[1].button, "Send to remote computer");
    EXPECT_EQ(renderer->shown()[3].text, "Files were sent. Paste the contents on the remote computer.");
    // The contract is served.
    harness.channel(channel)->clear();
    ASSERT_EQ(deliver(blockRequestMessage(0, 0, 0, 0, 100)), 0);
    EXPECT_EQ(textOf(lastSent().as<ZVPClipboardMessageFileContractBlock>()->m_data.get()), "alpha");
}

TEST_F(ClipboardFilesTest, ProposalsDuringTheIndexingAreRefused)
{
    // A folder of many files: its walk outlasts the few calls below by far.
    std::filesystem::create_directories(folder.path("tree"));
    for (int i = 0; i < 10000; ++i)
        writeTextFile(folder.path("tree/f" + std::to_string(i)), "x");
    openWithFiles();
    // A folder is proposed as a dictionary with its path and "is_dir", where a plain file is given
    // by its path alone.
    auto tree = NMutableDictionary::dictionary();
    tree->setObject(folder.string("tree").get(), NSTR("path"));
    tree->setObject(NNumber::trueNumber(), NSTR("is_dir"));
    auto walk = nMake<ZVClipboard>();
    ASSERT_EQ(walk->setFileContractProposal(NMutableArray::arrayWithObject(tree.get()).get()), 0);
    ASSERT_EQ(client->sendClipboardPromises(walk.get()), 0);
    renderer->answer(0);
    // A refused proposal returns 0 as well. That it was refused shows in the state and in the
    // alerts, which have no second row 1.
    EXPECT_EQ(client->sendClipboardPromises(proposal({ "a.txt" }).get()), 0);
    ASSERT_EQ(deliver(bare(kZVPClipboardFileContractProposalNew)), 0);
    EXPECT_EQ(client->proposalState(), Client::kProposalLocalIndexing);
    // The indexing's button cancels it.
    renderer->answer(-3);
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    ASSERT_TRUE(waitAlerts(3));
    // Time for a late alert of the cancelled walk. Only rows 1, 3 and 5 may be there: a 7 or an 8
    // would mean that the result of the indexing was still used.
    drain();
    EXPECT_EQ(renderer->rows(), (std::vector<int> { 1, 3, 5 }));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ClipboardFilesTest, AFailedIndexingShowsAlert8AndSendsNothing)
{
    openWithFiles();
    ASSERT_EQ(deliver(serverCapsMessage([](NMutableDictionary* d) {
        // Has to be set again, as this message replaces the capabilities from openWithFiles().
        d->setBool(true, NSTR("fileContract"));
        d->setBool(true, NSTR("showsDialogForFileSaving"));
    })),
        0);
    ASSERT_EQ(client->sendClipboardPromises(proposal({ "missing" }).get()), 0);
    renderer->answer(0);
    ASSERT_TRUE(waitAlerts(3));
    EXPECT_EQ(renderer->rows(), (std::vector<int> { 1, 3, 8 }));
    EXPECT_EQ(client->proposalState(), Client::kProposalEmpty);
    EXPECT_TRUE(sent().empty());
    // A failed indexing leaves no contract behind, and the client is ready for the next proposal,
    // which goes through below.
    EXPECT_EQ(client->outgoingContractCount(), 0u);
    // With the server's saving dialog, the files-sent alert says so.
    ASSERT_EQ(client->sendClipboardPromises(proposal({ "a.txt" }).get()), 0);
    renderer->answer(0);
    ASSERT_TRUE(waitAlerts(6));
    // The sixth alert of the test: the failed proposal showed three, and this one shows the offer,
    // the indexing and the files-sent alert, whose wording depends on the server's capability.
    EXPECT_EQ(renderer->shown()[5].text, "Files were sent. Select save destination on the remote computer.");
}

TEST(ClipboardAlertStyleTest, StyleOfTheOverlay)
{
    NSmartPtr<NMutableDictionary> style = ZVPClipboardClientImpl::alertStyle(true);
    EXPECT_TRUE(style->boolForKey(NSTR("yesButtonEnabled")));
    // The argument decides whether the alert has its confirming button, which the offers need and
    // the plain notices don't.
    EXPECT_FALSE(ZVPClipboardClientImpl::alertStyle(false)->boolForKey(NSTR("yesButtonEnabled")));
    EXPECT_EQ(style->intForKey(NSTR("position")), 2);
    for (const char* key : { "paddingTop", "paddingBottom", "paddingLeft", "paddingRight" })
        EXPECT_EQ(style->intForKey(str(key).get()), 16) << key;
    for (const char* key :
        { "textColor", "normalButtonBackground", "pushedButtonBackground", "hoveredButtonBackground" })
        EXPECT_NE(style->objectForKey(str(key).get()), nullptr) << key;
    // The headless helper has no tooltip image.
    EXPECT_EQ(style->objectForKey(NSTR("background")), nullptr);
}

} // namespace
