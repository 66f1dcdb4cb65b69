/*
 * Runs the default NFileManager on real files and checks its answers against direct system calls.
 * A test builds its scene in its own TempDirectory with helpers or plain POSIX calls, calls the
 * manager, then looks at the disk with stat, readTextFile or pathExists, so the manager is not its
 * own witness. Result codes are compared exactly where the reason matters: a missing item, a bad
 * argument and a general failure are told apart. Two tests add concurrency, one with threads that
 * start together and one with a forked writer that is killed.
 */
#include "CvShared/io/NFileManager.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NError.h"
#include "CvShared/core/NNumber.h"
#include "FilesTestSupport.h"

namespace {

NSmartPtr<NFileManager> manager()
{
    return NFileManager::defaultManager();
}

// The length is taken from the string, so text with zero bytes in it goes through whole.
NSmartPtr<NData> dataOf(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

// A null result becomes "<null>", which keeps a failed read apart from an empty file, whose text
// is "".
std::string textOf(const NData* data)
{
    return data == nullptr ? std::string("<null>")
                           : std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

// The output of a shell command, for comparing with the system's own tools.
std::string commandOutput(const std::string& command)
{
    // Stays empty when the command cannot be started, so a comparison with it fails instead of
    // crashing.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    // The buffer has no terminator, so each piece is appended by its count; fread gives 0 at the
    // end of the output and stops the loop.
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    ::pclose(pipe);
    // Tools end their output with a newline that the compared text lacks.
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

} // namespace

// Both calls must give the same object, so state kept in the manager is shared by its callers.
TEST(NFileManagerTest, DefaultManagerIsTheRegisteredSingleton)
{
    NSmartPtr<NFileManager> first = manager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), manager().get());
    EXPECT_STREQ(first->className(), "NFileManagerPosix");
}

TEST(NFileManagerTest, WholeFileReadsAndWrites)
{
    TempDirectory directory;
    // Data of length zero is valid content even with a null byte pointer. A null NData object is
    // something else and is refused further down.
    EXPECT_EQ(manager()->writeFileAtPath(directory.string("empty"), NData::dataWithBytes(nullptr, 0)), kNResultOK);
    NSmartPtr<NData> empty = manager()->contentsAtPath(directory.string("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0u);
    // contentsAtPath answers a failure only with null; readFileAtPath returns the reason and
    // passes the data through its second argument.
    EXPECT_EQ(manager()->contentsAtPath(directory.string("missing")), nullptr);
    NSmartPtr<NData> out;
    EXPECT_EQ(manager()->readFileAtPath(directory.string("missing"), out), kNResultFileNoSuchFile);

    EXPECT_EQ(manager()->writeFileAtPath(directory.string("null"), nullptr), kNResultFail);
    // The refusal must come before the file is opened, or an empty file would be left behind.
    EXPECT_FALSE(pathExists(directory.path("null")));

    EXPECT_EQ(manager()->writeFileAtPath(directory.string("f"), dataOf("first version")), kNResultOK);
    // The second text is shorter than the first, so old bytes left at the end would show up as
    // "secondersion".
    EXPECT_EQ(manager()->writeFileAtPath(directory.string("f"), dataOf("second")), kNResultOK);
    EXPECT_EQ(textOf(manager()->contentsAtPath(directory.string("f"))), "second");
    // Nothing but the file is left in the folder.
    NSmartPtr<NMutableArray> names = manager()->contentsOfDirectoryAtPath(directory.string(), nullptr);
    ASSERT_NE(names, nullptr);
    // The two are "empty" and "f". A temporary file left by a write, or a file made by one of the
    // failed calls, would raise the count.
    EXPECT_EQ(names->count(), 2u);

    // The system's reason, for the caller to tell.
    EXPECT_EQ(manager()->writeFileAtPath(directory.string("no/such/folder/f"), dataOf("x")), kNResultFileNoSuchFile);
}

TEST(NFileManagerTest, WholeFileWriteKeepsModeAndLinks)
{
    TempDirectory directory;
    writeTextFile(directory.path("private"), "old");
    // Mode 0600 differs from what a newly created file normally gets, so a write that replaces the
    // file without carrying the mode over is caught.
    ASSERT_EQ(::chmod(directory.path("private").c_str(), 0600), 0);
    EXPECT_EQ(manager()->writeFileAtPath(directory.string("private"), dataOf("new")), kNResultOK);
    struct stat status;
    ASSERT_EQ(::stat(directory.path("private").c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The target is relative and is resolved from the folder of the link, so it names the file
    // written above.
    ASSERT_EQ(::symlink("private", directory.path("link").c_str()), 0);
    EXPECT_EQ(manager()->writeFileAtPath(directory.string("link"), dataOf("through the link")), kNResultOK);
    // The write has to land in the target. Putting a new file in place of the link would leave
    // "private" with its old text and fail this check or the next.
    EXPECT_TRUE(manager()->isSymbolicLinkAtPath(directory.string("link")));
    EXPECT_EQ(readTextFile(directory.path("private")), "through the link");

    // Something that is not a regular file is written in place, not replaced.
    EXPECT_EQ(manager()->writeFileAtPath(NSTR("/dev/null"), dataOf("discarded")), kNResultOK);
    // Replacing the path with a new file would turn the character device into a regular file.
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// A writer killed at any moment leaves the old or the new file, never a mixture or a stub.
TEST(NFileManagerTest, FoldersMadeAtOnceByOthersAreNoFailure)
{
    // Several makers of one deep path at once (two instances starting together): each finds a folder another made
    // between its look and its mkdir, and every one succeeds.
    TempDirectory directory;
    // Each round uses a new top folder, r0, r1 and so on, so all four levels are missing when the
    // threads start.
    for (int round = 0; round < 40; ++round) {
        NSmartPtr<NString> path = directory.string(std::string("r").append(std::to_string(round)).append("/a/b/c"));
        // A start gate: every thread takes one off and spins until the count is 0, so the eight
        // calls begin as close together as possible.
        std::atomic<int> waiting { 8 };
        std::atomic<int> failures { 0 };
        std::vector<std::thread> makers;
        for (int i = 0; i < 8; ++i)
            makers.emplace_back([&] {
                --waiting;
                while (waiting.load() > 0) { }
                // Failures are only counted here and judged by the test's own thread after the
                // joins.
                if (manager()->createDirectoryAtPath(path, true, nullptr) != kNResultOK)
                    ++failures;
            });
        for (std::thread& maker : makers)
            maker.join();
        // Must follow the joins: a failed ASSERT returns from the test, and destroying a thread
        // that is still joinable ends the process.
        ASSERT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST(NFileManagerTest, KilledWriterLeavesOldOrNewFile)
{
    TempDirectory directory;
    const std::string path = directory.path("state");
    // 4 MiB, large enough that a write takes a while and the kill has a fair chance of landing
    // inside it.
    const size_t size = 4 << 20;
    // The file starts as a complete "a" version, so there is an old file to keep even if the first
    // write is cut short.
    writeTextFile(path, std::string(size, 'a'));
    for (int round = 0; round < 6; ++round) {
        // The child uses this pipe to tell the parent that it has reached the chosen write.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child's loop has no end, so it never returns into the test framework or runs the
        // destructor of the TempDirectory it shares with the parent. Only the signal stops it.
        if (child == 0) {
            ::close(ready[0]);
            NSmartPtr<NString> target = NString::stringWithStdString(path);
            // Both versions are built before the loop, so the time after the ready byte goes into
            // writing and not into filling buffers.
            NSmartPtr<NData> contents[] = { dataOf(std::string(size, 'a')), dataOf(std::string(size, 'b')) };
            for (int i = 0;; ++i) {
                // The byte is sent just before write number "round", counted from 0. In round 3
                // the child completes a, b and a, sends the byte and begins a "b" write, so the
                // rounds meet both directions of change.
                if (i == round)
                    (void)!::write(ready[1], "g", 1);
                (void)manager()->writeFileAtPath(target, contents[i % 2]);
            }
        }
        ::close(ready[1]);
        char signal = 0;
        // Blocks until the child is ready. The parent has closed its own write end, so a child
        // that dies early gives a count of 0 here instead of a wait without end.
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the file is read; otherwise it might
        // still be changing it.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        const std::string text = readTextFile(path);
        // The length catches a stub; the comparison that follows catches a full-length mixture of
        // the two versions.
        ASSERT_EQ(text.size(), size) << round;
        EXPECT_TRUE(text == std::string(size, 'a') || text == std::string(size, 'b')) << round;
    }
}

TEST(NFileManagerTest, AttributesAgreeWithStat)
{
    TempDirectory directory;
    writeTextFile(directory.path("f"), "twelve bytes");
    ASSERT_EQ(::chmod(directory.path("f").c_str(), 0640), 0);
    NSmartPtr<NDictionary> attributes = manager()->attributesOfItemAtPath(directory.string("f"), nullptr);
    ASSERT_NE(attributes, nullptr);
    // The format gives size, raw mode in hex, user id, group id and modification time in whole
    // seconds. For this file it begins "12 81a0", as 0100640 in octal is 81a0 in hex.
    const std::string reference = commandOutput("stat -c '%s %f %u %g %Y' '" + directory.path("f") + "'");
    char mine[128];
    NSmartPtr<NDate> modified
        = NSmartPtr<NObject>(attributes->objectForKey(kNFileManagerFileModificationDate)).as<NDate>();
    ASSERT_NE(modified, nullptr);
    // The fields, their order and their bases must match the stat format above; the cast of the
    // time drops the fraction that %Y does not print.
    std::snprintf(mine, sizeof mine, "%lld %x %u %u %lld",
        static_cast<long long>(attributes->int64ForKey(kNFileManagerFileSize)),
        static_cast<unsigned>(attributes->intForKey(kNFilePosixPermissions)),
        static_cast<unsigned>(attributes->intForKey(kNFileOwnerAccountID)),
        static_cast<unsigned>(attributes->intForKey(kNFileGroupOwnerAccountID)),
        static_cast<long long>(modified->timeIntervalSince1970()));
    EXPECT_EQ(std::string(mine), reference);
    // Despite its name the value holds the whole st_mode: 0100000 for a regular file plus the
    // permissions 0640.
    EXPECT_EQ(attributes->intForKey(kNFilePosixPermissions), 0100640);
    EXPECT_TRUE(NObjectEquals(attributes->objectForKey(kNFileManagerFileType), kNFileManagerFileTypeRegular));

    ASSERT_EQ(::symlink("f", directory.path("link").c_str()), 0);
    // Attributes describe the link itself; following it would give the type of "f", which is
    // regular.
    NSmartPtr<NDictionary> link = manager()->attributesOfItemAtPath(directory.string("link"), nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(NObjectEquals(link->objectForKey(kNFileManagerFileType), kNFileManagerFileTypeSymbolicLink));

    // Starts with an error of another code, so the check below proves that the call puts its own
    // error in place of an existing one.
    NSmartPtr<NError> error = NError::errorWithCode(1);
    EXPECT_EQ(manager()->attributesOfItemAtPath(directory.string("missing"), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kNResultFileNoSuchFile);
}

TEST(NFileManagerTest, SettingAttributes)
{
    TempDirectory directory;
    writeTextFile(directory.path("f"), "x");
    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    // 33188 is 0100644 in octal, the form in which attributesOfItemAtPath gives a mode. The type
    // bits must be accepted and only 0644 applied.
    attributes->setObject(NNumber::numberWithUnsignedInt(33188), kNFilePosixPermissions);
    // An unknown key is passed over and does not make the call fail.
    attributes->setObject(NNumber::numberWithInt(1), NSTR("kNSomethingElse"));
    attributes->setObject(NDate::dateWithTimeIntervalSince1970(1000000000.5), kNFileManagerFileModificationDate);
    EXPECT_EQ(manager()->setAttributesOfItemAtPath(attributes, directory.string("f")), kNResultOK);
    struct stat status;
    ASSERT_EQ(::stat(directory.path("f").c_str(), &status), 0);
    // The wider mask 07777 also shows that no set-id or sticky bit was turned on.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);

    NSmartPtr<NMutableDictionary> wrongDate = NMutableDictionary::dictionary();
    // A number under a date key is a value of the wrong type and gives kNResultInvalidArguments,
    // while a null dictionary gives kNResultFail.
    wrongDate->setObject(NNumber::numberWithInt(5), kNFileManagerFileCreationDate);
    EXPECT_EQ(manager()->setAttributesOfItemAtPath(wrongDate, directory.string("f")), kNResultInvalidArguments);
    EXPECT_EQ(manager()->setAttributesOfItemAtPath(nullptr, directory.string("f")), kNResultFail);
    EXPECT_EQ(manager()->clearFinderFlagsAtPath(directory.string("f")), kNResultOK);
}

TEST(NFileManagerTest, RemovingATreeNeverFollowsLinksOut)
{
    TempDirectory directory;
    // "outside" lies beside the tree and is reached from it only through links, one to the folder
    // and one to the file in it.
    const std::string outside = directory.path("outside");
    const std::string tree = directory.path("tree");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    writeTextFile(outside + "/keep", "precious");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
    writeTextFile(tree + "/a", "a");
    writeTextFile(tree + "/sub/deeper/b", "b");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep").c_str(), (tree + "/file-link").c_str()), 0);

    // The walk has to unlink both links without entering them. Descending through "to-outside"
    // would delete "keep".
    EXPECT_EQ(manager()->removeItemAtPath(NString::stringWithStdString(tree)), kNResultOK);
    EXPECT_FALSE(pathExists(tree));
    EXPECT_EQ(readTextFile(outside + "/keep"), "precious");

    // A link to a folder given as the path is removed as a link.
    ASSERT_EQ(::symlink(outside.c_str(), directory.path("top-link").c_str()), 0);
    EXPECT_EQ(manager()->removeItemAtPath(directory.string("top-link")), kNResultOK);
    EXPECT_FALSE(pathExists(directory.path("top-link")));
    EXPECT_EQ(readTextFile(outside + "/keep"), "precious");

    EXPECT_EQ(manager()->removeItemAtPath(directory.string("missing")), kNResultFileNoSuchFile);
    // An empty path is refused as an argument and not looked up, so its code differs from that of
    // a missing item.
    EXPECT_EQ(manager()->removeItemAtPath(NSTR("")), kNResultInvalidArguments);
}

TEST(NFileManagerTest, RemovingATreeWithALockedFolderReportsIt)
{
    // Permission bits do not stop root, so the folder would be emptied and the expected failure
    // would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root enters every folder";
    TempDirectory directory;
    const std::string tree = directory.path("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/locked").c_str(), 0755), 0);
    writeTextFile(tree + "/locked/f", "f");
    // With mode 0 the folder can be neither listed nor entered. "f" therefore stays, "locked" is
    // not empty, and "tree" cannot be removed either.
    ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0), 0);
    // Any negative code will do; what matters is that a partly failed removal is not reported as
    // success.
    EXPECT_LT(manager()->removeItemAtPath(NString::stringWithStdString(tree)), 0);
    EXPECT_TRUE(pathExists(tree));
}

TEST(NFileManagerTest, CreatingFolders)
{
    TempDirectory directory;
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("a/b/c"), true, nullptr), kNResultOK);
    bool isDirectory = false;
    EXPECT_TRUE(manager()->fileExistsAtPath(directory.string("a/b/c"), &isDirectory));
    EXPECT_TRUE(isDirectory);
    // With the flag for parents set, an existing folder counts as success. Without it the same
    // call gives kNResultFileExists, and a missing parent is an error too.
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("a/b/c"), true, nullptr), kNResultOK);
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("a/b/c"), false, nullptr), kNResultFileExists);
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("x/y"), false, nullptr), kNResultFileNoSuchFile);

    writeTextFile(directory.path("a/file"), "in the way");
    // A regular file stands where a parent folder is needed. Merely finding that "a/file" exists
    // must not pass for success.
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("a/file/c/d"), true, nullptr), kNResultFail);
    EXPECT_FALSE(pathExists(directory.path("a/file/c")));
    EXPECT_EQ(manager()->createDirectoryAtPath(NSTR(""), true, nullptr), kNResultInvalidArguments);

    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    attributes->setObject(NNumber::numberWithUnsignedInt(0700), kNFilePosixPermissions);
    EXPECT_EQ(manager()->createDirectoryAtPath(directory.string("p/q"), true, attributes), kNResultOK);
    struct stat status;
    // Looks at the parent "p", not at "q": the attributes apply to folders made on the way as
    // well.
    ASSERT_EQ(::stat(directory.path("p").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(NFileManagerTest, ListingEnumeratingAndLinks)
{
    TempDirectory directory;
    writeTextFile(directory.path("file"), "12345");
    ASSERT_EQ(::mkdir(directory.path("folder").c_str(), 0755), 0);
    // The path of the link comes first and its target second, the reverse of the symlink call.
    EXPECT_EQ(manager()->createSymbolicLinkAtPath(directory.string("link"), NSTR("file")), kNResultOK);

    NSmartPtr<NMutableArray> names = manager()->contentsOfDirectoryAtPath(directory.string(), nullptr);
    ASSERT_NE(names, nullptr);
    // Three names were made, so "." and ".." are not part of the listing.
    EXPECT_EQ(names->count(), 3u);

    NSmartPtr<NDirectoryEnumerator> enumerator = manager()->enumeratorAtPath(directory.string());
    ASSERT_NE(enumerator, nullptr);
    int seen = 0;
    // nextObject gives null at the end. The size, type and attributes asked of the enumerator
    // belong to the item it returned last, so they are read before the next step.
    while (NSmartPtr<NObject> object = enumerator->nextObject()) {
        NSmartPtr<NString> name = object.as<NString>();
        ASSERT_NE(name, nullptr);
        ++seen;
        const std::string text = name->stdString();
        if (text == "file") {
            EXPECT_EQ(enumerator->fileSize(), 5);
            EXPECT_TRUE(NObjectEquals(enumerator->fileType(), kNFileManagerFileTypeRegular));
            EXPECT_NE(enumerator->fileAttributes(), nullptr);
        } else if (text == "folder") {
            EXPECT_TRUE(NObjectEquals(enumerator->fileType(), kNFileManagerFileTypeDirectory));
        } else {
            // Any other name must be the link; a stray entry such as "." fails here.
            EXPECT_EQ(text, "link");
            EXPECT_TRUE(NObjectEquals(enumerator->fileType(), kNFileManagerFileTypeSymbolicLink));
        }
    }
    // Without this count an enumerator that returned nothing would pass, as the checks in the loop
    // would not run.
    EXPECT_EQ(seen, 3);

    NSmartPtr<NString> destination;
    EXPECT_EQ(manager()->destinationOfSymbolicLinkAtPath(directory.string("link"), destination), kNResultOK);
    ASSERT_NE(destination, nullptr);
    // The target comes back as it was stored, not resolved to a full path.
    EXPECT_EQ(destination->stdString(), "file");
    EXPECT_EQ(manager()->destinationOfSymbolicLinkAtPath(directory.string("file"), destination), kNResultFail);

    NSmartPtr<NError> error;
    EXPECT_EQ(manager()->contentsOfDirectoryAtPath(directory.string("missing"), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kNResultFileNoSuchFile);
    NSmartPtr<NDirectoryEnumerator> none;
    // This form returns the reason directly, where the one without an output argument can only
    // give null.
    EXPECT_EQ(manager()->enumeratorAtPath(directory.string("missing"), none), kNResultFileNoSuchFile);
}

TEST(NFileManagerTest, CopyingAndMoving)
{
    TempDirectory directory;
    // The modes 0750 and 0604 are unusual, so a copy that fell back on default modes would not
    // match them.
    ASSERT_EQ(::mkdir(directory.path("src").c_str(), 0750), 0);
    writeTextFile(directory.path("src/f"), "contents");
    ASSERT_EQ(::chmod(directory.path("src/f").c_str(), 0604), 0);
    // A relative target keeps its meaning in the copy, where it points to the copied "f".
    ASSERT_EQ(::symlink("f", directory.path("src/link").c_str()), 0);
    EXPECT_EQ(manager()->copyItemAtPath(directory.string("src"), directory.string("dst")), kNResultOK);
    EXPECT_EQ(readTextFile(directory.path("dst/f")), "contents");
    EXPECT_TRUE(manager()->isSymbolicLinkAtPath(directory.string("dst/link")));
    struct stat status;
    ASSERT_EQ(::stat(directory.path("dst/f").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
    ASSERT_EQ(::stat(directory.path("dst").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);

    EXPECT_EQ(manager()->moveItemAtPath(directory.string("dst"), directory.string("moved")), kNResultOK);
    EXPECT_FALSE(pathExists(directory.path("dst")));
    EXPECT_EQ(readTextFile(directory.path("moved/f")), "contents");
    EXPECT_EQ(manager()->moveItemAtPath(nullptr, directory.string("x")), kNResultInvalidArguments);
    EXPECT_EQ(manager()->copyItemAtPath(directory.string("missing"), directory.string("x")), kNResultFileNoSuchFile);
}

TEST(NFileManagerTest, TwoPathOperationsCheckBothPathsAndMapTheSystemError)
{
    TempDirectory directory;
    writeTextFile(directory.path("file"), "x");
    struct Case {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    // The calls run while the table is being filled, from top to bottom; the loop afterwards only
    // compares. All of them must fail, so no row changes the ground for the next.
    const Case cases[] = {
        { "copy without destination", manager()->copyItemAtPath(directory.string("file"), NSTR("")),
            kNResultInvalidArguments },
        { "move without destination", manager()->moveItemAtPath(directory.string("file"), nullptr),
            kNResultInvalidArguments },
        { "move of a missing item", manager()->moveItemAtPath(directory.string("missing"), directory.string("x")),
            kNResultFileNoSuchFile },
        { "link without path", manager()->createSymbolicLinkAtPath(nullptr, NSTR("file")), kNResultInvalidArguments },
        { "link without target", manager()->createSymbolicLinkAtPath(directory.string("link"), NSTR("")),
            kNResultInvalidArguments },
        { "link over an existing file", manager()->createSymbolicLinkAtPath(directory.string("file"), NSTR("x")),
            kNResultFileExists },
    };
    for (const Case& check : cases)
        EXPECT_EQ(check.result, check.expected) << check.what;
    // The refused calls must leave no trace: no link without a target, and the existing file
    // untouched.
    EXPECT_FALSE(pathExists(directory.path("link")));
    EXPECT_EQ(readTextFile(directory.path("file")), "x");
}

TEST(NFileManagerTest, BookmarksAreThePathBytes)
{
    NSmartPtr<NData> bookmark;
    // The test makes no such folder, so bookmarking works on the text alone. The Cyrillic letters
    // show that the bytes are the UTF-8 form of the path.
    EXPECT_EQ(manager()->bookmarkDataForPath(NSTR("/home/someone/Документы"), bookmark), kNResultOK);
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(textOf(bookmark), "/home/someone/Документы");
    NSmartPtr<NString> path;
    EXPECT_EQ(manager()->startAccessingBookmark(bookmark, path), kNResultOK);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->stdString(), "/home/someone/Документы");
    EXPECT_EQ(manager()->stopAccessingBookmark(bookmark), kNResultOK);
    EXPECT_EQ(manager()->pathFromBookmark(nullptr, path), kNResultFail);
}
