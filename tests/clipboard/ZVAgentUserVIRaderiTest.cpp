// The clipboard provider: the enable switch and the one own change, the clipboard from single types, the promise
// bookkeeping on Qt's headless platform, and the frames of the helper controller.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "ClipboardTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "clipboard/ZVAgentUserVIRaderi.h"
#include "clipboard/ZVVIRaderiController.h"
#include "clipboard/qt/ZVAgentUserVIRaderiLinux.h"
#include "tests/ui-platform/QtTestSupport.h"

using namespace cliptest;

namespace {

// The base with the clipboard replaced by a table of items per type.
class TableProvider final : public ZVAgentUserVIRaderi {
public:
    // Outer key is the requested type. The value is normally one item dictionary, which itself
    // maps a type to its item. Left null, the table answers null for each type.
    NSmartPtr<NDictionary> items;
    // Counts cancelPromiseKeeping calls, so a test can compare them with the change notifications
    // it received.
    int cancels = 0;

    // This wrapper and the three after it open the base's state to the tests. No real clipboard is
    // watched here, so a change happens only when a test calls clipboardModified itself.
    void monitor(bool on) { setMonitoring(on); }
    void promises(bool on) { setPromisesAvailable(on); }
    void markOwn() { setOwnChange(true); }
    bool own() const { return ownChange(); }

    // Looks the type up as a dictionary. A missing table and a missing type both end in null,
    // which the base has to take as "nothing for this type".
    NSmartPtr<NDictionary> itemsForType(const NString* type) override
    {
        auto found = items ? items->objectForKeyAs<NDictionary>(type) : nullptr;
        return found ? NSmartPtr<NDictionary>(found) : nullptr;
    }
    int32_t setClipboard(ZVClipboard*) override { return 0; }
    int32_t makePromise(MZVClipboardPromiseDataSource*, const NArray*, ZVFileContract*) override { return 0; }
    int32_t keepPromise(MZVClipboardPromiseDataSource*, ZVClipboard*) override { return 0; }
    int32_t cancelPromiseKeeping(MZVClipboardPromiseDataSource*) override
    {
        ++cancels;
        return 0;
    }
    NSmartPtr<ZVClipboard> clipboard() override { return nullptr; }
    NSmartPtr<ZVClipboard> clipboardTypes() override { return nullptr; }
};

class Counter final : public NObject {
public:
    int calls = 0;
    void called() { ++calls; }
};

// Builds one item with its data and an empty tag list, so the tags key is present even though the
// tests here give no tags.
NSmartPtr<NMutableDictionary> item(const std::string& data)
{
    auto entry = NMutableDictionary::dictionary();
    entry->setObject(bytes(data), kZVClipboardItemData);
    entry->setObject(NMutableArray::array(), kZVClipboardItemTags);
    return entry;
}

NSmartPtr<NArray> list(const std::vector<std::string>& words)
{
    auto array = NMutableArray::array();
    for (const auto& word : words)
        array->addObject(str(word));
    return array;
}

TEST(ClipboardProviderBaseTest, SwitchesAndTheOneOwnChange)
{
    auto provider = nMake<TableProvider>();
    auto counter = nMake<Counter>();
    // The listener is registered with a plain pointer to the counter, and the same pointer is the
    // key for taking it off again at the end of the test.
    provider->addChangeListener(NSelectorMake(counter.get(), &Counter::called));
    EXPECT_FALSE(provider->isAutoSyncAvailable());
    EXPECT_FALSE(provider->supportsPromises());
    // setEnabled has not been called yet, so the two checks after these switches also show that a
    // provider starts out enabled.
    provider->monitor(true);
    provider->promises(true);
    EXPECT_TRUE(provider->isAutoSyncAvailable());
    EXPECT_TRUE(provider->supportsPromises());

    struct Case {
        const char* name;
        bool enabled;
        bool markOwn;
        int changes;
        int calls;
        bool ownLeft;
    };
    // In "own change then another" the flag is set once and two changes follow: the first consumes
    // the flag silently, the second is reported, so calls is 1. While disabled, two changes give
    // no call and do not consume the flag either, so it is still set afterwards.
    const Case cases[] = {
        { "plain change", true, false, 1, 1, false },
        { "own change then another", true, true, 2, 1, false },
        { "own change alone", true, true, 1, 0, false },
        { "disabled ignores and keeps the own flag", false, true, 2, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        counter->calls = 0;
        provider->cancels = 0;
        provider->setEnabled(c.enabled);
        if (c.markOwn)
            provider->markOwn();
        for (int i = 0; i < c.changes; ++i)
            provider->clipboardModified();
        EXPECT_EQ(counter->calls, c.calls);
        // A reported change also cancels promise keeping, once per report; a swallowed own change
        // or a disabled provider cancels nothing.
        EXPECT_EQ(provider->cancels, c.calls);
        EXPECT_EQ(provider->own(), c.ownLeft);
        // Monitoring and promises were switched on once before the loop. Disabling masks both
        // answers without losing the settings, because enabling brings them back.
        EXPECT_EQ(provider->isAutoSyncAvailable(), c.enabled);
        EXPECT_EQ(provider->supportsPromises(), c.enabled);
        // Puts the provider back for the next case. Once enabled, the extra change uses up an own
        // flag that the disabled case left behind; the counters it may raise are reset at the top
        // of the loop.
        provider->setEnabled(true);
        provider->clipboardModified();
    }
    provider->removeChangeListeners(counter.get());
    counter->calls = 0;
    provider->clipboardModified();
    EXPECT_EQ(counter->calls, 0);
}

TEST(ClipboardProviderBaseTest, ClipboardForTypes)
{
    auto provider = nMake<TableProvider>();
    auto table = NMutableDictionary::dictionary();
    auto png = NMutableDictionary::dictionary();
    // The item sits under the type's own name inside the dictionary for that type, hence the same
    // key on both levels.
    png->setObject(item("\x89PNG"), kZVClipboardTypePNG);
    table->setObject(png, kZVClipboardTypePNG);
    auto urls = NMutableDictionary::dictionary();
    // Here the value is an array instead of a single item. The result below must leave this type
    // out and still deliver the PNG.
    urls->setObject(NArray::arrayWithObject(item("file:///tmp/a")), kZVClipboardTypeFileURL);
    table->setObject(urls, kZVClipboardTypeFileURL);
    provider->items = table;

    EXPECT_EQ(provider->clipboardForTypes(nullptr), nullptr);
    // When none of the requested types has an item the answer is null, not an empty clipboard.
    EXPECT_EQ(provider->clipboardForTypes(list({ "public.html", "public.rtf" })), nullptr);
    auto clipboard = provider->clipboardForTypes(list({ "public.png", "public.file-url" }));
    ASSERT_NE(clipboard, nullptr);
    auto types = clipboard->types();
    ASSERT_EQ(types->count(), 1u);
    EXPECT_EQ(utf8(types->objectAtIndex(0).as<NString>()), "public.png");
    EXPECT_EQ(raw(clipboard->png()), "\x89PNG");
}

// A remote side that answers each request at once, on the caller's thread.
class Source final : public NObject, public MZVClipboardPromiseDataSource {
    N_CLASS_NAME(Source)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardPromiseDataSource)

    ZVAgentUserVIRaderi* provider = nullptr;
    // One entry per request: the type name, with " last" or " reserved" appended when those
    // arguments are set, so a single string comparison checks the three arguments.
    std::vector<std::string> requests;
    int cancels = 0;

    void requestPromisedData(const NString* type, bool last, int32_t reserved) override
    {
        requests.push_back(utf8(type) + (last ? " last" : "") + (reserved != 0 ? " reserved" : ""));
        auto clipboard = nMake<ZVClipboard>();
        if (utf8(type) == "public.utf8-plain-text")
            clipboard->setString(str("remote text"));
        // The promise is kept inside the request, before it returns. For types other than plain
        // text the clipboard handed over is empty.
        provider->keepPromise(this, clipboard);
    }
    void promiseKeepingCancelled() override { ++cancels; }
};

// Qt's clipboard needs a running QGuiApplication, so this test uses a fixture where the others use
// plain TEST.
class ClipboardPromiseTest : public QtTestApplication { };

TEST_F(ClipboardPromiseTest, RequestsServedOnceAndCancels)
{
    auto provider = ZVAgentUserVIRaderi::create().as<ZVAgentUserVIRaderiLinux>();
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(provider->supportsPromises());
    EXPECT_TRUE(provider->supportsFileContract());
    auto first = nMake<Source>();
    first->provider = provider;
    ASSERT_EQ(provider->makePromise(first, list({ "public.utf8-plain-text", "com.corvane.files" }), nullptr), 0);
    // Making the promise already puts MIME data on Qt's clipboard. It announces formats for both
    // promised types although the source has not been asked for data yet.
    const QMimeData* announced = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(announced, nullptr);
    QStringList formats = announced->formats();
    EXPECT_TRUE(formats.contains("text/uri-list"));
    EXPECT_TRUE(formats.contains("text/plain"));

    struct Step {
        const char* name;
        const char* type;
        int32_t result;
        const char* request;
    };
    // The first request lacks " last" because the files are still promised. A promise is served
    // once: asking again gives -1, as for a type never promised, and neither refusal reaches the
    // source.
    const Step steps[] = {
        { "text while files pending", "public.utf8-plain-text", 0, "public.utf8-plain-text" },
        { "served type refused", "public.utf8-plain-text", -1, nullptr },
        { "never promised refused", "public.png", -1, nullptr },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        size_t before = first->requests.size();
        EXPECT_EQ(provider->requestPromisedData(str(step.type)), step.result);
        if (step.request) {
            ASSERT_EQ(first->requests.size(), before + 1);
            EXPECT_EQ(first->requests.back(), step.request);
        } else {
            EXPECT_EQ(first->requests.size(), before);
        }
    }
    // The delivered data stays on the clipboard for later pastes.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/plain").toStdString(), "remote text");
    EXPECT_EQ(provider->pendingTypes()->count(), 1u);

    // A request from another thread is refused at once.
    int32_t fromThread = 0;
    // The join comes before the result is read, since the lambda writes it through a reference.
    std::thread([&] { fromThread = provider->requestPromisedData(str("com.corvane.files")); }).join();
    EXPECT_EQ(fromThread, -1);
    EXPECT_EQ(provider->pendingTypes()->count(), 1u);

    // Another data source's promise tells the first one its promises are gone.
    auto second = nMake<Source>();
    second->provider = provider;
    // The first source still had its files promise open, so it is told once. The new source has a
    // single promise, and its request below therefore carries " last".
    ASSERT_EQ(provider->makePromise(second, list({ "public.utf8-plain-text" }), nullptr), 0);
    EXPECT_EQ(first->cancels, 1);
    EXPECT_EQ(second->cancels, 0);
    EXPECT_EQ(provider->requestPromisedData(str("public.utf8-plain-text")), 0);
    ASSERT_EQ(second->requests.size(), 1u);
    EXPECT_EQ(second->requests[0], "public.utf8-plain-text last");

    ASSERT_EQ(provider->makePromise(second, list({ "public.html" }), nullptr), 0);
    provider->stopPromiseKeeping();
    // The count covers both the second promise by the same source and the stop: together they
    // bring exactly one cancellation.
    EXPECT_EQ(second->cancels, 1);
    EXPECT_EQ(provider->requestPromisedData(str("public.html")), -1);
    EXPECT_EQ(second->requests.size(), 1u);
}

TEST(ClipboardHelperControllerTest, Frames)
{
    struct Case {
        const char* name;
        std::string data;
        bool promises;
        std::string head;
    };
    // A frame is one byte chosen by the promises flag, the data length as four little-endian
    // bytes, then the data. 300 is 0x012c, so the length reads 2c 01 00 00. The heads are built
    // with an explicit size of 5 because they contain zero bytes.
    const Case cases[] = {
        { "empty pasteboard", "", false, std::string("\x34\0\0\0\0", 5) },
        { "300 bytes", std::string(300, 'x'), false, std::string("\x34\x2c\x01\0\0", 5) },
        { "promises", "abc", true, std::string("\x12\x03\0\0\0", 5) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = ZVVIRaderiController::frame(bytes(c.data), c.promises);
        EXPECT_EQ(raw(frame), c.head + c.data);
    }
}

TEST(ClipboardHelperControllerTest, WithoutHelperPathNothingStarts)
{
    auto controller = nMake<ZVVIRaderiController>();
    // The setter reports nothing about a relative path; the failure shows when the connection is
    // opened, and send then fails too instead of starting the helper itself.
    controller->setHelperPath(str("relative/helper"));
    EXPECT_EQ(controller->openConnection(), -1);
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(controller->send(bytes("x"), false), -1);
}

} // namespace
