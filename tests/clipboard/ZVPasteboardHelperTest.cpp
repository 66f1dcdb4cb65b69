// The desktop clipboard's reads and fills over MIME data in this process (Qt's headless platform), the private
// folder of pasted files, the coalesced change notice and the plain text of RTF.
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "ClipboardTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "clipboard/ZVRTFText.h"
#include "clipboard/qt/ZVPasteboardHelper.h"
#include "tests/ui-platform/QtTestSupport.h"

using namespace cliptest;
namespace fs = std::filesystem;

namespace {

std::string rtfText(const std::string& rtf)
{
    return ZVRTFPlainText(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
}

// Three outcomes stay apart here: "<absent>" when the type isn't listed, "<null>" from raw() when
// it is listed without data, and otherwise the bytes themselves.
std::string itemData(const NDictionary* items, const char* type)
{
    auto item = items->objectForKeyAs<NDictionary>(str(type));
    return item ? raw(item->objectForKeyAs<NData>(kZVClipboardItemData)) : std::string("<absent>");
}

std::string mimeTag(const NDictionary* items, const char* type)
{
    auto item = items->objectForKeyAs<NDictionary>(str(type));
    auto tags = item ? item->objectForKeyAs<NArray>(kZVClipboardItemTags) : nullptr;
    for (uint64_t i = 0; tags && i < tags->count(); ++i) {
        auto pair = tags->objectAtIndex(i).as<NDictionary>();
        if (utf8(pair->stringObjectForKey(kZVClipboardTagClass)) == "public.mime-type")
            return utf8(pair->stringObjectForKey(kZVClipboardTag));
    }
    return "<none>";
}

NSmartPtr<NMutableDictionary> mimeTagged(const char* mime)
{
    auto pair = NMutableDictionary::dictionary();
    pair->setObject(str("public.mime-type"), kZVClipboardTagClass);
    pair->setObject(str(mime), kZVClipboardTag);
    return pair;
}

// Tests that touch the clipboard or MIME data run on this fixture, while the RTF test works on
// plain bytes and does without it.
class PasteboardHelperTest : public QtTestApplication { };

// Keeps the arrival time of each notice in milliseconds, so that both their number and their delay
// can be checked.
class NoticeCounter final : public NObject {
public:
    void changed(NNotification*) { times.push_back(int64_t(NUptimeMicroseconds() / 1000)); }
    std::vector<int64_t> times;
};

} // namespace

// Font, colour and style tables, document info, pictures and groups opened with \* vanish whole,
// while the text around them joins up: "a", "b", "c" and "d" become "abcd". Input without an RTF
// header comes back unchanged, stray closing braces are skipped, and a hex escape cut off at the
// end adds nothing.
TEST(RTFPlainTextTest, KeepsTheTextAndDropsTheTables)
{
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        { "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hello\\par World}",
            "Hello\nWorld" },
        { "{\\rtf1 caf\\'e9 \\u8364? \\uc2\\u20320 xy z}", "caf\xC3\xA9 \xE2\x82\xAC \xE4\xBD\xA0 z" },
        { "{\\rtf1 a{\\*\\generator Writer;}b{\\info{\\title T}}c{\\stylesheet{\\s0 Normal;}}d}", "abcd" },
        { "{\\rtf1 x{\\pict\\pngblip 89504e47}y\\tab z\\line w}", "xy\tz\nw" },
        { "{\\rtf1 \\{braces\\} and \\\\ back\\~slash\\-}", "{braces} and \\ back\xC2\xA0slash" },
        { "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80" },
        { "{\\rtf1 \\'93quoted\\'94 \\emdash}", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94" },
        { "plain text", "plain text" },
        { "{\\rtf1 unterminated \\'", "unterminated " },
        { "}}}{\\rtf1 a}", "a" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtfText(c.rtf), c.text) << c.rtf;
}

TEST_F(PasteboardHelperTest, FillDerivesTextAndPutsEachTypeUnderItsTargets)
{
    auto html = nMake<ZVClipboard>();
    html->setHTML(bytes("<p>Hello <b>there</b></p>"));
    // The caller owns the returned object, hence the unique_ptr in each of these tests.
    std::unique_ptr<QMimeData> fromHTML(ZVPasteboardHelper::mimeDataFromClipboard(html, nullptr));
    EXPECT_EQ(fromHTML->data("text/html").toStdString(), "<p>Hello <b>there</b></p>");
    // The clipboard held HTML alone. Its text without the markup is offered under all three plain
    // text targets.
    for (const char* target : { "UTF8_STRING", "text/plain;charset=utf-8", "text/plain" })
        EXPECT_EQ(fromHTML->data(target).toStdString(), "Hello there") << target;
    // Filling also stores the derived text in the source clipboard, so the call changes its
    // argument.
    EXPECT_EQ(utf8(html->string()), "Hello there");

    auto rtf = nMake<ZVClipboard>();
    rtf->setRTFData(bytes("{\\rtf1{\\fonttbl{\\f0 Times;}}Rich\\par text}"));
    std::unique_ptr<QMimeData> fromRTF(ZVPasteboardHelper::mimeDataFromClipboard(rtf, nullptr));
    EXPECT_EQ(fromRTF->data("text/plain").toStdString(), "Rich\ntext");
    // One RTF item is offered under both of its common MIME names.
    EXPECT_TRUE(fromRTF->hasFormat("text/rtf"));
    EXPECT_TRUE(fromRTF->hasFormat("application/rtf"));

    auto other = nMake<ZVClipboard>();
    // A type without a mapping goes out under its own name, but one starting with "dyn." needs a
    // MIME tag to go out under. The untagged one is therefore dropped, and the tagged one appears
    // as application/x-thing and not under its dynamic name.
    other->setData(str("com.example.thing"), bytes("own"));
    other->setData(str("dyn.zv-untagged"), bytes("lost"));
    auto tagged = other->setData(str("dyn.zv-tagged"), bytes("mime"));
    auto tags = NMutableArray::array();
    tags->addObject(mimeTagged("application/x-thing"));
    // The item returned by setData() is still the clipboard's own, so tags added to it afterwards
    // reach the fill.
    tagged->setObject(tags, kZVClipboardItemTags);
    std::unique_ptr<QMimeData> fromOther(ZVPasteboardHelper::mimeDataFromClipboard(other, nullptr));
    QStringList formats = fromOther->formats();
    formats.sort();
    EXPECT_EQ(formats, (QStringList { "application/x-thing", "com.example.thing" }));
    EXPECT_EQ(fromOther->data("application/x-thing").toStdString(), "mime");

    auto empty = nMake<ZVClipboard>();
    std::unique_ptr<QMimeData> fromEmpty(ZVPasteboardHelper::mimeDataFromClipboard(empty, nullptr));
    // An empty clipboard gives an object with no formats, not a null pointer.
    EXPECT_TRUE(fromEmpty->formats().isEmpty());
}

TEST_F(PasteboardHelperTest, FilesAreWrittenPrivatelyAndOfferedAsURLLists)
{
    auto folder = ZVTempFilesFolder::create();
    ASSERT_TRUE(folder);
    std::string path = folder->path()->stdString();
    EXPECT_EQ(fs::path(path).parent_path().string(), std::string(std::getenv("XDG_DATA_HOME")) + "/zevolan");
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Group and others get no access to the folder, and the file written into it below has mode
    // 0600.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Of these five entries, "..", "x/y" and the empty name can't serve as a plain file name
    // inside the folder and are left out. The name "a.txt" comes twice on purpose.
    auto list = NMutableArray::array();
    for (const auto& [name, contents] : std::vector<std::pair<std::string, std::string>> {
             { "a.txt", "first" }, { "..", "x" }, { "x/y", "x" }, { "", "x" }, { "a.txt", "second" } }) {
        auto entry = NMutableDictionary::dictionary();
        entry->setObject(str(name), NSTR("name"));
        entry->setObject(bytes(contents), NSTR("contents"));
        list->addObject(entry);
    }
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setData(kZVClipboardTypeFiles, NPropertyListWriter::binaryData(list));
    std::unique_ptr<QMimeData> mimeData(ZVPasteboardHelper::mimeDataFromClipboard(clipboard, folder->path()));
    std::string url = "file://" + path + "/a.txt";
    // Both entries named "a.txt" yield a URL, although they share one file. Each line of a URI
    // list ends in CRLF.
    EXPECT_EQ(mimeData->data("text/uri-list").toStdString(), url + "\r\n" + url + "\r\n");
    // This format starts with the action "copy" and separates the URLs by single newlines, with
    // none at the end.
    EXPECT_EQ(mimeData->data("x-special/gnome-copied-files").toStdString(), "copy\n" + url + "\n" + url);
    std::ifstream written(path + "/a.txt");
    // The later entry overwrites the earlier one of the same name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "second");
    ASSERT_EQ(::stat((path + "/a.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A single directory entry shows that the rejected names left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 1);

    // Without a folder (a drag) the other types still go out.
    clipboard->setString(str("text too"));
    std::unique_ptr<QMimeData> dragged(ZVPasteboardHelper::mimeDataFromClipboard(clipboard, nullptr));
    EXPECT_FALSE(dragged->hasFormat("text/uri-list"));
    EXPECT_EQ(dragged->data("text/plain").toStdString(), "text too");

    // Releasing the object deletes the directory and the files in it, so it has to be held for as
    // long as the offered URLs are to work.
    folder = nullptr;
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PasteboardHelperTest, StaleFoldersOfDeadOwnersAreRemoved)
{
    auto parent = ZVTempFilesFolder::parentFolder();
    ASSERT_TRUE(parent);
    // The "zv." prefix makes a folder a candidate for removal. Here nobody alive owns it, and the
    // nested file shows that removal goes through the whole tree.
    fs::path stale = fs::path(parent->stdString()) / "zv.DEAD";
    fs::create_directories(stale / "inner");
    std::ofstream(stale / "inner" / "file") << "left";
    fs::path keep = fs::path(parent->stdString()) / "not-ours";
    fs::create_directories(keep);
    // Creating a folder also sweeps the parent, so the stale one is gone without a separate call,
    // while "not-ours" lacks the prefix and stays.
    auto live = ZVTempFilesFolder::create();
    ASSERT_TRUE(live);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(keep));
    // A live owner's folder stays.
    EXPECT_EQ(ZVTempFilesFolder::removeStale(parent), 0);
    EXPECT_TRUE(fs::exists(live->path()->stdString()));
    // The sweep leaves this folder alone, so the test has to remove it itself.
    fs::remove_all(keep);
}

TEST_F(PasteboardHelperTest, ReadsMappedTargetsUnderTheCap)
{
    QMimeData mimeData;
    mimeData.setData("text/plain", "words");
    mimeData.setData("text/html", "<i>w</i>");
    // The 5 MiB PNG is read and the smaller 3 MiB TIFF is not, so the cap applies to the running
    // total and not to a single type. The 1 KiB GIF still fits, so passing over one type doesn't
    // end the read.
    mimeData.setData("image/png", QByteArray(5 * 1024 * 1024, 'p'));
    mimeData.setData("image/tiff", QByteArray(3 * 1024 * 1024, 't'));
    mimeData.setData("image/gif", QByteArray(1024, 'g'));
    // This target, TIMESTAMP and the "dyn." name are all left out, while com.example.thing is kept
    // under its own name.
    mimeData.setData("application/x-unmapped", "skip");
    mimeData.setData("TIMESTAMP", "skip");
    mimeData.setData("dyn.ah62d4rv4gu8y", "skip");
    mimeData.setData("com.example.thing", "own");
    mimeData.setData("text/uri-list",
        "# comment\r\nfile:///tmp/a%20b\r\nfile://localhost/tmp/c\r\nfile://elsewhere/tmp/d\r\nhttp://x/y\r\n");
    auto items = ZVPasteboardHelper::itemsFromMimeData(&mimeData, true);
    EXPECT_EQ(itemData(items, "public.utf8-plain-text"), "words");
    EXPECT_EQ(mimeTag(items, "public.utf8-plain-text"), "text/plain");
    EXPECT_EQ(itemData(items, "public.html"), "<i>w</i>");
    EXPECT_EQ(itemData(items, "public.png").size(), 5u * 1024 * 1024);
    EXPECT_EQ(mimeTag(items, "public.png"), "image/png");
    EXPECT_EQ(itemData(items, "public.tiff"), "<absent>");
    EXPECT_EQ(itemData(items, "com.compuserve.gif").size(), 1024u);
    EXPECT_EQ(itemData(items, "com.example.thing"), "own");
    // File URLs are stored as an array with one item per URL, unlike the other types, which have a
    // single item each.
    auto urls = items->objectForKeyAs<NArray>(kZVClipboardTypeFileURL);
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->count(), 2u);
    EXPECT_EQ(raw(urls->objectAtIndex(0).as<NDictionary>()->objectForKeyAs<NData>(kZVClipboardItemData)),
        "file:///tmp/a%20b");
    EXPECT_EQ(raw(urls->objectAtIndex(1).as<NDictionary>()->objectForKeyAs<NData>(kZVClipboardItemData)),
        "file:///tmp/c");
    // The six keys are text, HTML, PNG, GIF, com.example.thing and the file URLs, whose array
    // counts once.
    EXPECT_EQ(items->count(), 6u);

    // Types only: every type with its tags and no data, but the file URLs keep theirs.
    auto types = ZVPasteboardHelper::itemsFromMimeData(&mimeData, false);
    EXPECT_EQ(itemData(types, "public.png"), "<null>");
    // The TIFF missing from the full read is listed here, since no data is loaded that could
    // exceed the cap.
    EXPECT_EQ(mimeTag(types, "public.tiff"), "image/tiff");
    auto typedURLs = types->objectForKeyAs<NArray>(kZVClipboardTypeFileURL);
    ASSERT_TRUE(typedURLs);
    EXPECT_EQ(typedURLs->count(), 2u);

    QMimeData nothing;
    EXPECT_EQ(ZVPasteboardHelper::itemsFromMimeData(&nothing, true)->count(), 0u);
}

TEST_F(PasteboardHelperTest, GeneralClipboardRoundTripAndOneNoticePerBurst)
{
    auto helper = nMake<ZVPasteboardHelper>();
    // Monitoring and the observer have to be in place before the first fill, or the burst would go
    // unnoticed.
    ASSERT_EQ(helper->startMonitoring(), 0);
    auto counter = nMake<NoticeCounter>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(counter.get(), &NoticeCounter::changed), kZVLocalPasteboardModifiedNotification, nullptr);
    // Taken before the first change and from the same clock as NoticeCounter, so the two times can
    // be subtracted.
    int64_t first = int64_t(NUptimeMicroseconds() / 1000);
    // The three fills follow each other without a pass of the event loop that this test runs
    // itself, which makes them one burst.
    for (const char* text : { "one", "two", "three" }) {
        auto clipboard = nMake<ZVClipboard>();
        clipboard->setString(str(text));
        ASSERT_EQ(ZVPasteboardHelper::fillGeneralPasteboard(clipboard, nullptr), 0);
    }
    auto items = ZVPasteboardHelper::itemsFromGeneralPasteboard();
    EXPECT_EQ(itemData(items, "public.utf8-plain-text"), "three");
    auto one = ZVPasteboardHelper::itemsForType(str("public.utf8-plain-text"));
    ASSERT_TRUE(one);
    EXPECT_EQ(itemData(one, "public.utf8-plain-text"), "three");
    // A type that isn't on the clipboard gives null, not an empty dictionary, and so does the
    // files type.
    EXPECT_FALSE(ZVPasteboardHelper::itemsForType(str("public.png")));
    EXPECT_FALSE(ZVPasteboardHelper::itemsForType(kZVClipboardTypeFiles));

    QElapsedTimer timer;
    timer.start();
    // The notice needs a running event loop to arrive. The 2.5 seconds have to outlast the
    // coalescing delay and leave time for an unwanted second notice to show.
    while (timer.elapsed() < 2500)
        QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(counter->times.size(), 1u);
    // The notice must not come before the delay has passed; 50 ms of slack allows for a timer that
    // fires a little early.
    EXPECT_GE(counter->times[0] - first, ZVPasteboardHelper::kCoalesceMilliseconds - 50);
    // The default center is shared by the whole process, so the counter is taken out before it
    // goes out of scope.
    NNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
}
