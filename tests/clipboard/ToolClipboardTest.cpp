// zvtool clip against independent peers: Python's struct and plistlib read and write the byte forms, ImageMagick
// makes the PNG, TIFF and JPEG files and decodes them for comparison, and find walks the tree the indexer walks.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

#include "ClipboardTestSupport.h"
#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"

using namespace cliptest;

namespace {

// Wraps the word in single quotes, inside which the shell expands nothing. A quote within the word
// has to close the string, stand escaped and open it again, so it's becomes 'it'\''s'. An empty
// word becomes '' and still counts as an argument.
std::string shellWord(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The arguments go into the command line as they stand, so that one string can hold several
// options. A caller must therefore pass paths and free text through shellWord first. Standard
// error is dropped, which leaves the status and standard output to judge a run by.
interop::Outcome clip(const std::string& arguments, const std::string& input = "")
{
    return interop::run(shellWord(interop::zvtool()) + " clip " + arguments + " 2>/dev/null", input);
}

// ZV_SOURCE_DIR must be set, because the string is built straight from what getenv returns. The
// arguments need the same quoting as those of clip().
interop::Outcome peer(const std::string& arguments, const std::string& input = "")
{
    std::string script = std::string(std::getenv("ZV_SOURCE_DIR")) + "/tests/clipboard/clipboard_peer.py";
    return interop::run("/usr/bin/python3 " + shellWord(script) + " " + arguments, input);
}

// Comparing parsed trees instead of text keeps spacing in the JSON out of the expectations.
NSmartPtr<NObject> json(const std::string& text)
{
    return NJSON::objectFromString(str(text));
}

// Only builds the path. A folder such as files/sub still has to be created before a file is
// written into it.
std::string file(const std::string& name)
{
    return (interop::scratch() / name).string();
}

} // namespace

TEST(ClipboardInteropTest, TextFormsAndUUIDChainAgreeWithPython)
{
    // The four characters take one, two, three and four bytes in UTF-8. The last one, U+1F600,
    // also needs a surrogate pair in UTF-16: d83dde00 in big-endian order, 3dd800de in
    // little-endian.
    std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    auto ours = clip("text --set " + shellWord(text));
    // Python prints a type name and hex per line in the order the tool uses. The whole output is
    // compared, so the order of the three forms counts too.
    auto python = interop::python("t = sys.argv[1] if len(sys.argv) > 1 else sys.stdin.buffer.read().decode()\n"
                                  "for n, e in (('public.utf8-plain-text', 'utf-8'), "
                                  "('public.utf16-external-plain-text', 'utf-16-be'), "
                                  "('public.utf16-plain-text', 'utf-16-le')):\n"
                                  "    print(n, t.encode(e).hex())",
        text);
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.output, python.output);

    // The bytes ff fe are a little-endian byte order mark, and it overrides the big-endian order
    // of the type: 41 00 reads as A. The expected literal is split because an A right after \xBF
    // would be taken as one more hex digit.
    EXPECT_EQ(clip("text --type public.utf16-external-plain-text --hex fffe4100").output,
        "\xEF\xBB\xBF"
        "A");
    // ff is a whole byte but not valid UTF-8, so the data is refused with 3. A single f is half a
    // byte, so the argument itself is wrong and the status is 2.
    EXPECT_EQ(clip("text --type public.utf8-plain-text --hex ff").status, 3);
    EXPECT_EQ(clip("text --type public.utf8-plain-text --hex f").status, 2);

    auto uuids = interop::python("import uuid\nprint(' '.join(str(uuid.uuid4()).upper() for _ in range(3)))");
    // Cuts the newline that print adds, which would otherwise end the shell command line early and
    // show up in the expected text.
    std::string words = uuids.output.substr(0, uuids.output.size() - 1);
    auto joined = clip("uuids --join " + words);
    std::string expected = words;
    std::replace(expected.begin(), expected.end(), ' ', '\n');
    // The joined form has a newline between UUIDs and none after the last.
    EXPECT_EQ(joined.output, expected);
    // A line that is no UUID, here junk, is skipped, and the split form ends each UUID with a
    // newline.
    EXPECT_EQ(clip("uuids --split " + shellWord("junk\n" + joined.output + "\n")).output, expected + "\n");
    EXPECT_EQ(clip("uuids --join not-a-uuid").status, 2);
}

TEST(ClipboardInteropTest, WindowsHTMLBlockFromPython)
{
    // The é takes two bytes, so offsets counted in characters would differ from the byte offsets
    // that the Windows HTML format uses.
    std::string document = "<html>\r\n<body>\r\n<!--StartFragment--><p>caf\xC3\xA9</p><!--EndFragment-->\r\n</body>\r\n"
                           "</html>";
    ASSERT_EQ(peer("cfhtml " + shellWord(file("block.html")), document).status, 0);
    auto ours = clip("cfhtml " + shellWord(file("block.html")));
    EXPECT_EQ(ours.status, 0);
    std::string expected = document;
    // Each pass removes the CR of the first CRLF left, so the loop ends when only plain line feeds
    // remain. The tool is expected to return the document with its line ends changed this way,
    // behind a UTF-8 byte order mark.
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
        expected.erase(at, 1);
    EXPECT_EQ(ours.output, "\xEF\xBB\xBF" + expected);
    // EndHTML points far past the end of this short file, and the command has to fail instead of
    // reading up to it.
    interop::writeFile(file("bad.html"), "StartHTML:10\r\nEndHTML:999999\r\nStartFragment:0\r\n");
    EXPECT_EQ(clip("cfhtml " + shellWord(file("bad.html"))).status, 1);
}

TEST(ClipboardInteropTest, DIBOfImageMagickFilesReadsBackWithStruct)
{
    // Opaque pixels, so that the premultiplied bitmap equals the file's colours.
    std::string pixels;
    // The factors give the channels of a pixel different values, so swapped channels show up:
    // pixel 1 is 7, 252, 13, 255. Only the blue value needs the remainder, as i ends at 34 and 34
    // * 13 is 442.
    for (int i = 0; i < 7 * 5; ++i)
        pixels += std::string { char(i * 7), char(255 - i * 3), char(i * 13 % 256), char(0xFF) };
    interop::writeFile(file("pixels.rgba"), pixels);
    ASSERT_EQ(interop::run("convert -size 7x5 -depth 8 rgba:" + shellWord(file("pixels.rgba")) + " "
                  + shellWord(file("image.png")) + " && convert " + shellWord(file("image.png")) + " -compress lzw "
                  + shellWord(file("image.tif")) + " && convert " + shellWord(file("image.png")) + " -quality 95 "
                  + shellWord(file("image.jpg")))
                  .status,
        0);
    // JPEG loses detail, so its expected pixels are what ImageMagick decodes from the same file,
    // not the source pixels. Two decoders may round differently, hence the tolerance of 2 in the
    // table; PNG and TIFF must match exactly.
    auto decodedJPEG = interop::run("convert " + shellWord(file("image.jpg")) + " -depth 8 rgba:-").output;
    const struct {
        const char* kind;
        const char* path;
        std::string expected;
        int tolerance;
    } cases[] = { { "png", "image.png", pixels, 0 }, { "tiff", "image.tif", pixels, 0 },
        { "jpeg", "image.jpg", decodedJPEG, 2 } };
    for (const auto& entry : cases) {
        auto dib = clip("dib " + shellWord(file(entry.path)) + " --as " + entry.kind);
        ASSERT_EQ(dib.status, 0) << entry.kind;
        auto read = json(peer("dib-read", dib.output).output).as<NDictionary>();
        ASSERT_NE(read, nullptr) << entry.kind;
        // The eleven fields of the bitmap header: 40 bytes long, 7 by 5 pixels, one plane, 32 bits
        // per pixel, and zero for the rest.
        EXPECT_TRUE(NObjectEquals(read->objectForKey(NSTR("header")), json("[40, 7, 5, 1, 32, 0, 0, 0, 0, 0, 0]")))
            << entry.kind;
        std::string rows = unhex(utf8(read->stringForKey(NSTR("rows"))));
        // Must hold before the loop, which indexes both strings with the same i. For 7 by 5 pixels
        // of four bytes it is 140.
        ASSERT_EQ(rows.size(), entry.expected.size()) << entry.kind;
        // The casts through uint8_t matter where char is signed: 0xFF would otherwise count as -1
        // and lie 255 away from 0.
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_LE(std::abs(int(uint8_t(rows[i])) - int(uint8_t(entry.expected[i]))), entry.tolerance)
                << entry.kind << " byte " << i;
    }
    interop::writeFile(file("not-an-image"), "II*\0garbage");
    EXPECT_EQ(clip("dib " + shellWord(file("not-an-image")) + " --as tiff").status, 3);
}

TEST(ClipboardInteropTest, ScrapDataBothWaysWithStruct)
{
    std::string spec = R"({"groups": [
        [{"type": "public.utf8-plain-text", "data": "6869"},
         {"type": "", "tags": [["com.apple.ostype", "ABCD"]], "data": "00ff"}],
        [{"type": "public.file-url", "data": "66696c653a2f2f2f746d702f6120622f63"},
         {"type": "public.rtf", "tags": [["public.mime-type", "text/rtf"]]}]]})";
    auto scrap = peer("scrap-write", spec);
    ASSERT_EQ(scrap.status, 0);
    interop::writeFile(file("scrap"), scrap.output);
    auto decoded = json(clip("scrap-decode " + shellWord(file("scrap"))).output).as<NDictionary>();
    ASSERT_NE(decoded, nullptr);
    auto types = decoded->arrayForKey(NSTR("types"));
    // Three and not four, because the file address is reported under filePaths instead of among
    // the types.
    ASSERT_EQ(types->count(), 3u);
    EXPECT_TRUE(NObjectEquals(
        types->objectAtIndex(0), json(R"({"type": "public.utf8-plain-text", "data": "6869", "tags": null})")));
    // An item without a type name gets a made-up one with this prefix, and its tags are kept to
    // tell what it was.
    auto privateType = types->objectAtIndex(1).as<NDictionary>();
    EXPECT_TRUE(privateType->stringForKey(NSTR("type"))->hasPrefix(NSTR("dyn.zv-")));
    EXPECT_TRUE(NObjectEquals(privateType->objectForKey(NSTR("tags")), json(R"([["com.apple.ostype", "ABCD"]])")));
    EXPECT_TRUE(NObjectEquals(types->objectAtIndex(2),
        json(R"({"type": "public.rtf", "data": null, "tags": [["public.mime-type", "text/rtf"]]})")));
    EXPECT_TRUE(NObjectEquals(decoded->objectForKey(NSTR("filePaths")), json(R"(["/tmp/a b/c"])")));

    // The way back covers the gaps: a dyn.zv- type goes out with an empty name, null data as empty
    // data and a null tag value as an empty string. public.png is given no tags and has to gain
    // its well-known ones.
    auto encoded = clip("scrap-encode",
        R"({"types": [{"type": "public.png", "data": "89"}, {"type": "dyn.zv-1234", "data": null, "tags": null},
            {"type": "public.utf8-plain-text", "data": "", "tags": [["x", null]]}]})");
    ASSERT_EQ(encoded.status, 0);
    auto read = json(peer("scrap-read", encoded.output).output);
    EXPECT_TRUE(NObjectEquals(read, json(R"({"types": [
        {"type": "public.png", "data": "89", "tags": [["com.apple.ostype", "PNGf"],
            ["com.apple.nspboard-type", "Apple PNG pasteboard type"], ["public.filename-extension", "png"],
            ["public.mime-type", "image/png"]]},
        {"type": "", "data": "", "tags": []},
        {"type": "public.utf8-plain-text", "data": "", "tags": [["x", ""]]}]})")))
        << encoded.output;
}

TEST(ClipboardInteropTest, FilesDataReadsBackWithPlistlib)
{
    std::filesystem::create_directories(file("files/sub"));
    interop::writeFile(file("files/a.txt"), "alpha");
    // The length is given because a string built from the bare literal would end at its first
    // byte, which is zero.
    interop::writeFile(file("files/b.bin"), std::string("\0\xFF", 2));
    auto data = clip("files-data " + shellWord(file("files/a.txt")) + " " + shellWord(file("files/sub")) + " "
        + shellWord(file("files/b.bin")));
    ASSERT_EQ(data.status, 0);
    // The folder passed between the two files leaves no entry. When a folder is all there is, the
    // command ends with 3.
    EXPECT_TRUE(NObjectEquals(json(peer("plist-json", data.output).output),
        json(R"([{"name": "a.txt", "contents": "616c706861"}, {"name": "b.bin", "contents": "00ff"}])")));
    EXPECT_EQ(clip("files-data " + shellWord(file("files/sub"))).status, 3);
}

TEST(ClipboardInteropTest, IndexOfATreeEqualsFind)
{
    std::string root = file("tree");
    // The tree holds the cases a walk can get wrong: an empty file, a link to a file, a link to a
    // folder outside top, a link back to a parent, and a link to nothing. chmod 600 gives one file
    // a known mode.
    ASSERT_EQ(interop::run("mkdir -p " + shellWord(root + "/top/a/b") + " " + shellWord(root + "/elsewhere") + " && cd "
                  + shellWord(root)
                  + " && printf 12345 > top/five && printf '' > top/a/empty && head -c 70000 "
                    "/dev/urandom > top/a/b/big && printf in > elsewhere/in && ln -s five top/link-file && ln -s "
                    "../../elsewhere top/a/link-folder && ln -s .. top/a/b/loop && ln -s missing top/dangling && "
                    "chmod 600 top/five")
                  .status,
        0);
    auto outcome = clip("index --dir " + shellWord(root + "/top") + " --read 0:0:10");
    ASSERT_EQ(outcome.status, 0);
    std::istringstream lines(outcome.output);
    std::string line;
    std::getline(lines, line);
    auto result = json(line).as<NDictionary>();
    ASSERT_NE(result, nullptr) << outcome.output;
    EXPECT_EQ(result->int64ForKey(NSTR("result")), 0);
    EXPECT_EQ(result->int64ForKey(NSTR("calls")), 1);
    auto contract = result->dictionaryForKey(NSTR("contract"));
    ASSERT_NE(contract, nullptr);
    // The root is the parent of the folder passed in, which is why the paths in the contract begin
    // with /top.
    EXPECT_EQ(utf8(contract->stringForKey(NSTR("native_root"))), root);

    // find follows links as the walk does; a link to a file is an "is_sym" entry in the contract.
    auto found = interop::run("cd " + shellWord(root)
        + " && find -L top -printf '/%p\\t%y\\t%s\\t%m\\n' 2>/dev/null; "
          "find top -type l -printf '/%p\\t%l\\n'");
    std::map<std::string, std::string> expected, links;
    std::istringstream findLines(found.output);
    while (std::getline(findLines, line)) {
        auto tab = line.find('\t');
        std::string path = line.substr(0, tab), rest = line.substr(tab + 1);
        // The two find runs share one output and are told apart by their tabs: a walked item has
        // three, a link with its target has one.
        if (std::count(line.begin(), line.end(), '\t') == 1)
            links[path] = rest;
        else
            expected[path] = rest;
    }
    std::map<std::string, std::string> ours;
    std::vector<std::string> order;
    auto paths = contract->arrayForKey(NSTR("paths"));
    for (uint64_t i = 0; i < paths->count(); ++i) {
        auto entry = paths->objectAtIndex(i).as<NDictionary>();
        std::string path = utf8(entry->stringForKey(NSTR("path")));
        order.push_back(path);
        if (entry->boolForKey(NSTR("is_dir"))) {
            ours[path] = "d";
        } else if (entry->boolForKey(NSTR("is_sym"))) {
            ours[path] = "l " + utf8(entry->stringForKey(NSTR("dest")));
            EXPECT_EQ(links[path], utf8(entry->stringForKey(NSTR("dest")))) << path;
        } else {
            char mode[16];
            // Octal without a leading zero, as find prints %m, so that 0600 gives 600 on both
            // sides.
            std::snprintf(mode, sizeof(mode), "%llo",
                (unsigned long long)(entry->int64ForKey(NSTR("kNFilePosixPermissions")) & 07777));
            ours[path] = "f\t" + std::to_string(entry->int64ForKey(NSTR("size"))) + "\t" + mode;
        }
    }
    std::map<std::string, std::string> theirs;
    for (const auto& [path, rest] : expected) {
        std::istringstream fields(rest);
        std::string type, size, mode;
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, mode, '\t');
        if (type == "l")
            continue; // a dangling link, which the contract leaves out
        // Only a link to a file is expected as a link. A link to a folder is expected as a folder,
        // with its contents below it.
        if (links.count(path) && type == "f")
            theirs[path] = "l " + links[path];
        else
            theirs[path] = type == "d" ? "d" : "f\t" + size + "\t" + mode;
    }
    // The loop is listed as a folder but not walked; find reports it without descending as well.
    theirs["/top/a/b/loop"] = "d";
    EXPECT_EQ(ours, theirs);
    // The map folds repeated paths into one entry, so a path listed twice shows only in the length
    // of the list.
    EXPECT_EQ(order.size(), ours.size()) << "every item once";
    // Each folder's entry comes before its contents.
    for (size_t i = 0; i < order.size(); ++i) {
        // The parent of /top/five is /top. For /top itself the result is empty, and there is no
        // entry to look for.
        std::string parent = order[i].substr(0, order[i].rfind('/'));
        if (!parent.empty()) {
            EXPECT_LT(size_t(std::find(order.begin(), order.end(), parent) - order.begin()), i) << order[i];
        }
    }
    // The first block of the first file entry, as the sending side serves it.
    std::string first;
    for (const auto& path : order) {
        if (ours[path][0] == 'f') {
            first = path;
            break;
        }
    }
    std::getline(lines, line);
    // Files are requested by their position in the paths of the contract, folders and links
    // included.
    size_t firstIndex = size_t(std::find(order.begin(), order.end(), first) - order.begin());
    auto block = clip("index --dir " + shellWord(root + "/top") + " --read " + std::to_string(firstIndex)
        + ":0:10 --read " + std::to_string(firstIndex) + ":99999999:10 --read 0:0:10 --read 0:0:2000000");
    std::istringstream blockLines(block.output);
    // Skips the line with the contract; one line for each --read follows, in the order given.
    std::getline(blockLines, line);
    std::string expectedBytes = interop::readFile(root + first).substr(0, 10);
    std::getline(blockLines, line);
    EXPECT_EQ(line, hex(expectedBytes));
    // A read past the end of a file gives an empty line, which differs from the null of a refused
    // read.
    std::getline(blockLines, line);
    EXPECT_EQ(line, "");
    std::getline(blockLines, line);
    EXPECT_EQ(line, "null") << "the folder /top";
    std::getline(blockLines, line);
    EXPECT_EQ(line, "null") << "a block longer than any receiver asks";
}

TEST(ClipboardInteropTest, IndexStoppedReportsOnce)
{
    std::string root = file("stopped");
    ASSERT_EQ(interop::run("mkdir -p " + shellWord(root) + " && cd " + shellWord(root)
                  + " && for d in 1 2 3 4 5 6 7 8; do mkdir $d; for f in 1 2 3 4 5 6 7 8; do : > $d/$f; done; done")
                  .status,
        0);
    std::set<int64_t> results;
    // Depending on timing, the stop comes before or after the walk is done, so both ends are
    // accepted: 0 with a contract or -3 without one. What must hold either way is that the report
    // comes exactly once.
    for (const char* after : { "0", "1", "5" }) {
        auto outcome = clip("index --dir " + shellWord(root) + " --stop-after-ms " + after);
        ASSERT_EQ(outcome.status, 0);
        auto result = json(outcome.output).as<NDictionary>();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->int64ForKey(NSTR("calls")), 1);
        int64_t code = result->int64ForKey(NSTR("result"));
        EXPECT_TRUE(code == 0 || code == -3) << code;
        EXPECT_EQ(result->dictionaryForKey(NSTR("contract")) != nullptr, code == 0);
        results.insert(code);
    }
    // With nothing to index there is still a report, with the result -1.
    auto none = clip("index");
    EXPECT_EQ(json(none.output).as<NDictionary>()->int64ForKey(NSTR("result")), -1);
}
