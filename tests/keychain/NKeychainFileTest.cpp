/*
 * Tests the file store on real files: modes, layout, encryption, damage, key changes, concurrent
 * writers, batches and failed writes. The shared conformance suite runs over the memory and file
 * stores, and the tests after it use a fixture with one store folder. Opening a second instance on
 * that folder shows what reached the disk, not what the first instance remembers. Two further
 * readers check the same files from outside: a Python script that decrypts them and tool processes
 * that get the parent folder as XDG_DATA_HOME.
 */
#include "keychain/linux/NKeychainFile.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NResult.h"
#include "KeychainConformance.h"
#include "KeychainTestSupport.h"
#include "keychain/NKeychainMemory.h"

using keychaintest::run;
using keychaintest::shellWord;

namespace {

// Gives the typed suite a memory keychain through the same open() as the file store; each call
// makes a new object.
struct MemoryStore {
    NSmartPtr<NKeychain> open() { return nMake<NKeychainMemory>(); }
};

// Keychains opened from one FileStore share its folder, so this object must outlive them.
struct FileStore {
    NSmartPtr<NKeychain> open() { return nMake<NKeychainFile>(m_folder.string("zevolan")); }
    TempDirectory m_folder;
};

// The master-password form differs only in where the key comes from: its own tests below.
using LocalStores = ::testing::Types<MemoryStore, FileStore>;

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Local, KeychainConformanceTest, LocalStores);

namespace {

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing with
// 0600 is exact. A path that cannot be examined gives -1, which equals no mode.
int modeOf(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Answers the script's output, or an empty string when it exits with an error, so callers check
// the content and need no status. Without a password the script gets the folder alone and has to
// use the key file.
std::string decrypt(const std::string& folder, const char* password = nullptr)
{
    std::string command = "/usr/bin/python3 ";
    command.append(shellWord(keychaintest::sourcePath("tests/keychain/keychain_decrypt.py")))
        .append(" ")
        .append(shellWord(folder));
    if (password != nullptr)
        command.append(" ").append(shellWord(password));
    auto result = run(command);
    return result.status == 0 ? result.output : std::string();
}

class KeychainFileTest : public ::testing::Test {
protected:
    std::string folder() const { return m_scratch.path("zevolan"); }
    std::string file(const char* name) const { return folder() + "/" + name; }
    // Makes a new instance on the same folder at each call; a null password means the key file.
    NSmartPtr<NKeychainFile> open(const char* password = nullptr) const
    {
        return nMake<NKeychainFile>(text(folder()), password != nullptr ? text(password).get() : nullptr);
    }
    // Takes any keychain, so tests use it on folders other than the fixture's. Storing again under
    // the same service changes the secret.
    static int32_t store(NKeychain* keychain, const std::string& service, const std::string& secret)
    {
        return keychain->setDataForService(text(service), NMutableDictionary::dictionary(), bytes(secret));
    }

    TempDirectory m_scratch;
};

} // namespace

TEST_F(KeychainFileTest, TheStoreIsPrivateAndHoldsNothingInTheClear)
{
    auto keychain = open();
    auto attributes = NMutableDictionary::dictionaryWithObject(NSTR("label-in-the-clear"), kNKeychainLabel);
    ASSERT_EQ(keychain->setDataForService(NSTR("service-in-the-clear"), attributes, bytes("hunter2")), kNResultOK);

    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(file("keychain.store")), 0600);
    EXPECT_EQ(modeOf(file("keychain.key")), 0600);
    EXPECT_EQ(readTextFile(file("keychain.key")).size(), 32u);
    const std::string stored = readTextFile(file("keychain.store"));
    // The smallest store is a 40-byte header, a 12-byte nonce and a 16-byte tag, 68 bytes in all;
    // the cipher text lies between nonce and tag.
    ASSERT_GE(stored.size(), 40u + 12 + 16);
    EXPECT_EQ(stored.substr(0, 6), std::string("ZVKC\x01\x01", 6)) << "magic, version 1, key file";
    // Labels and service names must be hidden as well as secrets, and the key and lock files are
    // searched along with the store.
    for (const char* name : { "keychain.store", "keychain.key", "keychain.lock" }) {
        const std::string content = readTextFile(file(name));
        for (const char* secret : { "hunter2", "label-in-the-clear", "service-in-the-clear" })
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << name;
    }
}

TEST_F(KeychainFileTest, PythonDecryptsTheStoreWithTheKeyFileOrTheMasterPassword)
{
    for (const char* password : { static_cast<const char*>(nullptr), "correct horse" }) {
        SCOPED_TRACE(password != nullptr ? "master password" : "key file");
        TempDirectory scratch;
        auto keychain = nMake<NKeychainFile>(scratch.string("zevolan"), password ? text(password).get() : nullptr);
        auto attributes = NMutableDictionary::dictionaryWithObject(NSTR("acc"), kNKeychainAccount);
        attributes->setObject(bytes("\x01\x02"), kNKeychainGeneric);
        // The explicit length keeps the zero byte, at which a plain literal would end; this shows
        // that secrets are handled as bytes and not as C strings.
        ASSERT_EQ(
            keychain->setDataForService(NSTR("Zevolan svc"), attributes, bytes(std::string("s\0x", 3))), kNResultOK);
        // The key file exists exactly when no master password is used.
        EXPECT_EQ(pathExists(scratch.path("zevolan/keychain.key")), password == nullptr);

        // The script reads the format on its own, so a mistake made alike in the C++ writer and
        // reader still shows.
        auto report = keychaintest::parseJSON(decrypt(scratch.path("zevolan"), password)).as<NDictionary>();
        ASSERT_NE(report, nullptr) << "Python could not decrypt the store";
        EXPECT_EQ(report->intForKey(NSTR("kind")), password != nullptr ? 2 : 1);
        if (password != nullptr) {
            // With these costs scrypt needs 128 * n * r bytes, that is 128 * 131072 * 8 = 128 MiB,
            // for each key derivation.
            EXPECT_EQ(report->int64ForKey(NSTR("n")), int64_t(1) << 17);
            EXPECT_EQ(report->intForKey(NSTR("r")), 8);
            EXPECT_EQ(report->intForKey(NSTR("p")), 1);
        }
        auto items = report->arrayForKey(NSTR("items"));
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->count(), 1u);
        auto item = items->objectAtIndex(0).as<NDictionary>();
        EXPECT_EQ(item->stringForKey(NSTR("service"))->stdString(), "Zevolan svc");
        EXPECT_EQ(item->stringForKey(NSTR("account"))->stdString(), "acc");
        EXPECT_EQ(item->stringForKey(NSTR("class"))->stdString(), "genericPassword");
        // 73 00 78 is "s", the zero byte and "x".
        EXPECT_EQ(item->dictionaryForKey(NSTR("data"))->stringForKey(NSTR("hex"))->stdString(), "730078");
        EXPECT_EQ(item->dictionaryForKey(NSTR("generic"))->stringForKey(NSTR("hex"))->stdString(), "0102");
        EXPECT_NE(item->stringForKey(NSTR("cdate")), nullptr);
    }
}

TEST_F(KeychainFileTest, EveryWriteTakesAFreshNonce)
{
    auto keychain = open();
    std::vector<std::string> nonces;
    for (int write = 0; write < 3; ++write) {
        // The same service and secret are written each time, so nothing in the input would make
        // the nonces differ.
        ASSERT_EQ(store(keychain, "Zevolan same", "same secret"), kNResultOK);
        // The nonce follows the 40-byte header. Two messages under one key and one nonce would
        // undo the protection of an authenticated cipher, so every write needs a new one.
        nonces.push_back(readTextFile(file("keychain.store")).substr(40, 12));
    }
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_NE(nonces[1], nonces[2]);
    // Comparing the first with the last catches a writer that switches between two values.
    EXPECT_NE(nonces[0], nonces[2]);
}

// Each case spoils a working store. A store that no key can read (damaged bytes under the key file,
// a header that is not ours) is moved aside untouched and a new one takes the passwords saved after;
// one that may only need another key (a master password, a key file, a later version) makes every
// call fail and is left exactly as it is.
TEST_F(KeychainFileTest, AStoreThatCannotBeReadIsSetAsideOrLeftAlone)
{
    // Counts back from the last byte: 0 hits the tag, while 20 lies past its 16 bytes, in the
    // cipher text. The XOR changes the byte whatever its value. The offset is captured by value
    // because the returned function runs after this one has ended.
    auto flipByte = [](size_t offsetFromEnd) {
        return [offsetFromEnd](const std::string& folder) {
            std::string content = readTextFile(folder + "/keychain.store");
            content[content.size() - 1 - offsetFromEnd] ^= 0x20;
            writeTextFile(folder + "/keychain.store", content);
        };
    };
    // Replaces as many bytes as it is given, so the file keeps its size and only the header field
    // is wrong. The bytes are copied into the inner function, as the reference would be gone when
    // it runs.
    auto patchHeader = [](size_t offset, const std::string& bytes) {
        return [offset, bytes](const std::string& folder) {
            std::string content = readTextFile(folder + "/keychain.store");
            content.replace(offset, bytes.size(), bytes);
            writeTextFile(folder + "/keychain.store", content);
        };
    };
    // createPassword picks which prepared store is copied and openPassword is used to open the
    // copy; null stands for the key file in both. setAside says which of the two outcomes is
    // expected.
    struct Case {
        const char* name;
        const char* createPassword;
        const char* openPassword;
        std::function<void(const std::string&)> damage;
        bool setAside;
    };
    // Under a master password a spoiled salt looks the same as a wrong password, so that store is
    // left alone, while damaged cipher text under a readable key file is set aside. The scrypt
    // case gives its length because the bytes contain zeros.
    const std::vector<Case> cases = {
        { "cipher text byte", nullptr, nullptr, flipByte(20), true },
        { "tag byte", nullptr, nullptr, flipByte(0), true },
        { "salt byte (associated data)", "right", "right", patchHeader(30, "X"), false },
        { "reserved header byte", nullptr, nullptr, patchHeader(6, "\x01"), true },
        { "magic", nullptr, nullptr, patchHeader(0, "ZVKX"), true },
        { "version", nullptr, nullptr, patchHeader(4, "\x02"), false },
        { "unknown key kind", nullptr, nullptr, patchHeader(5, "\x07"), true },
        { "scrypt cost past the bound", "right", "right",
            patchHeader(8, std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8)), false },
        { "truncated", nullptr, nullptr,
            [](const std::string& folder) {
                // Fifty bytes hold the header but only 10 of the 12 nonce bytes, so nothing is
                // left to decrypt.
                writeTextFile(folder + "/keychain.store", readTextFile(folder + "/keychain.store").substr(0, 50));
            },
            true },
        { "missing key file", nullptr, nullptr,
            [](const std::string& folder) { std::remove((folder + "/keychain.key").c_str()); }, false },
        { "short key file", nullptr, nullptr,
            [](const std::string& folder) { writeTextFile(folder + "/keychain.key", "short"); }, false },
        { "wrong master password", "right", "wrong", [](const std::string&) {}, false },
        { "no master password", "right", nullptr, [](const std::string&) {}, false },
    };
    // One working store per key kind, copied for each case: a master-password store costs a key derivation.
    TempDirectory pristine;
    for (const char* password : { static_cast<const char*>(nullptr), "right" }) {
        auto keychain = nMake<NKeychainFile>(pristine.string(password != nullptr ? "password" : "keyfile"),
            password != nullptr ? text(password).get() : nullptr);
        ASSERT_EQ(store(keychain, "Zevolan kept", "kept secret"), kNResultOK);
    }
    (void)NKeychain::takeStoreSetAside();
    // The note about a store set aside is shared by the whole process; the call above empties it,
    // so one left by an earlier test is not taken for a result of these cases.
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        TempDirectory scratch;
        const std::string folder = scratch.path("zevolan");
        // Without the recursive option this copies the files directly in the folder, which is
        // where the store and its key lie.
        std::filesystem::copy(pristine.path(entry.createPassword != nullptr ? "password" : "keyfile"), folder);
        entry.damage(folder);
        // Read after the damage, so "unchanged" below means that the damaged bytes themselves were
        // kept.
        const std::string storeBefore = readTextFile(folder + "/keychain.store");
        const bool keyBefore = pathExists(folder + "/keychain.key");
        const std::string keyFileBefore = keyBefore ? readTextFile(folder + "/keychain.key") : std::string();

        auto keychain
            = nMake<NKeychainFile>(text(folder), entry.openPassword ? text(entry.openPassword).get() : nullptr);
        NSmartPtr<NData> data;
        NSmartPtr<NDictionary> attributes;
        NSmartPtr<NArray> items;
        auto query = NMutableDictionary::dictionaryWithObject(NSTR("Zevolan kept"), kNKeychainService);
        if (entry.setAside) {
            // The first access is what moves the store aside; the item went with it, so this call
            // cannot succeed.
            EXPECT_NE(keychain->findItemData(query, data), kNResultOK);
            EXPECT_EQ(data, nullptr);
            NSmartPtr<NString> told = NKeychain::takeStoreSetAside();
            ASSERT_NE(told, nullptr);
            EXPECT_EQ(told->stdString(), folder + "/keychain.store.damaged");
            EXPECT_EQ(NKeychain::takeStoreSetAside(), nullptr) << "told once";
            // The same instance goes on with a new store after the move and needs no reopening.
            ASSERT_EQ(store(keychain, "Zevolan new", "new"), kNResultOK);
            EXPECT_EQ(readTextFile(folder + "/keychain.store.damaged"), storeBefore) << "the damaged store changed";
            // The existing key file is kept and serves the new store, and it may still be of use
            // for the one set aside.
            EXPECT_EQ(keyBefore ? readTextFile(folder + "/keychain.key") : std::string(), keyFileBefore);
            EXPECT_EQ(nMake<NKeychainFile>(text(folder))->dataForService(NSTR("Zevolan new"))->stdString(), "new");
            continue;
        }
        // Each call has to report failure and not "no such item", which a caller could answer by
        // saving a new password over a store that only needs the right key.
        EXPECT_EQ(keychain->findItemData(query, data), kNResultFail);
        EXPECT_EQ(keychain->findItemAttributes(query, attributes), kNResultFail);
        EXPECT_EQ(keychain->findAllItemAttributes(NMutableDictionary::dictionary(), items), kNResultFail);
        EXPECT_EQ(store(keychain, "Zevolan new", "new"), kNResultFail);
        EXPECT_EQ(keychain->deleteItems(query), kNResultFail);
        EXPECT_EQ(keychain->rekey(NSTR("other")), kNResultFail);
        EXPECT_EQ(keychain->beginBatch(), kNResultFail);
        EXPECT_EQ(readTextFile(folder + "/keychain.store"), storeBefore) << "the store was written over";
        // With the key file missing, making a new one would put a key that does not fit this store
        // where the right one belongs.
        EXPECT_EQ(pathExists(folder + "/keychain.key"), keyBefore) << "the key file was made or removed";
        EXPECT_FALSE(pathExists(folder + "/keychain.store.damaged"));
        EXPECT_EQ(NKeychain::takeStoreSetAside(), nullptr);
    }
}

// A second damage never takes the place of the first one set aside.
TEST_F(KeychainFileTest, EachDamagedStoreIsKeptUnderItsOwnName)
{
    // Writes through one instance, flips a bit of cipher text and reads through another, which
    // sets the store aside. The byte at size - 20 lies before the 16-byte tag. A failed ASSERT in
    // here ends only the lambda, not the test.
    auto damage = [this](const char* service) {
        ASSERT_EQ(store(open(), service, "secret"), kNResultOK);
        std::string content = readTextFile(file("keychain.store"));
        content[content.size() - 20] ^= 0x20;
        writeTextFile(file("keychain.store"), content);
        (void)open()->dataForService(NSTR("Zevolan any"));
    };
    damage("Zevolan first");
    const std::string first = readTextFile(file("keychain.store.damaged"));
    // The first store has been moved away, so this call creates a new one and then damages that.
    damage("Zevolan second");
    EXPECT_EQ(readTextFile(file("keychain.store.damaged")), first);
    EXPECT_TRUE(pathExists(file("keychain.store.damaged-2")));
    // Also takes the note, so that it does not reach a later test.
    EXPECT_NE(NKeychain::takeStoreSetAside(), nullptr);
}

TEST_F(KeychainFileTest, RekeySwitchesBetweenKeyFileAndMasterPasswordInOneWrite)
{
    auto keychain = open();
    ASSERT_EQ(store(keychain, "Zevolan a", "secret a"), kNResultOK);
    ASSERT_EQ(store(keychain, "Zevolan b", "secret b"), kNResultOK);

    ASSERT_EQ(keychain->rekey(NSTR("first")), kNResultOK);
    EXPECT_FALSE(pathExists(file("keychain.key"))) << "a master password needs no key file";
    // The instance that changed the key goes on with the new one without being reopened.
    EXPECT_EQ(keychain->dataForService(NSTR("Zevolan a"))->stdString(), "secret a");
    // Opened without the password the store cannot be read, and dataForService shows that as null.
    EXPECT_EQ(open()->dataForService(NSTR("Zevolan a")), nullptr);
    EXPECT_EQ(open("first")->dataForService(NSTR("Zevolan a"))->stdString(), "secret a");

    ASSERT_EQ(keychain->rekey(NSTR("second")), kNResultOK);
    EXPECT_EQ(open("first")->dataForService(NSTR("Zevolan a")), nullptr);
    auto reopened = open("second");
    EXPECT_EQ(reopened->dataForService(NSTR("Zevolan b"))->stdString(), "secret b");
    // Written by another instance after the last call on keychain, whose memory therefore lacks
    // this item.
    ASSERT_EQ(store(reopened, "Zevolan c", "secret c"), kNResultOK);

    // Has to start from the file as it is now: encrypting only what this instance remembers would
    // drop the third item.
    ASSERT_EQ(keychain->rekey(nullptr), kNResultOK);
    EXPECT_EQ(modeOf(file("keychain.key")), 0600);
    // A failed decryption gives an empty string, in which the name is not found, so this line also
    // proves that the new key file fits.
    EXPECT_NE(decrypt(folder()).find("Zevolan c"), std::string::npos) << "the other instance's item was kept";
    EXPECT_EQ(open()->dataForService(NSTR("Zevolan c"))->stdString(), "secret c");
}

TEST_F(KeychainFileTest, CallsSeeWhatOtherInstancesAndProcessesWrote)
{
    // Both are opened before anything is stored, so second can know the item only by looking at
    // the disk again.
    auto first = open();
    auto second = open();
    ASSERT_EQ(store(first, "Zevolan shared", "one"), kNResultOK);
    EXPECT_EQ(second->dataForService(NSTR("Zevolan shared"))->stdString(), "one");
    ASSERT_EQ(second->removeItemsForService(NSTR("Zevolan shared")), kNResultOK);
    EXPECT_EQ(first->dataForService(NSTR("Zevolan shared")), nullptr);

    // The tool gets the parent folder, because it adds the store's own folder name below
    // XDG_DATA_HOME.
    const std::string environment = "XDG_DATA_HOME=" + shellWord(m_scratch.path()) + " ";
    auto result = run(environment + keychaintest::zvtool()
        + " keychain --backend file set --service 'Zevolan tool' --data-text 'from a process'");
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(first->dataForService(NSTR("Zevolan tool"))->stdString(), "from a process");
    ASSERT_EQ(store(first, "Zevolan tool", "changed here"), kNResultOK);
    result = run(environment + keychaintest::zvtool() + " keychain --backend file get --service 'Zevolan tool'");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "changed here");
}

// A call reads the file again only when it is not the one this instance last read or wrote. Another
// writer's file is read even when it looks like ours: our very inode rewritten in place, with the
// same size and our modification time.
TEST_F(KeychainFileTest, AnotherWritersFileIsSeenWhereItLooksLikeOurs)
{
    auto first = open();
    auto second = open();
    ASSERT_EQ(store(first, "Zevolan shared", "one"), kNResultOK);
    EXPECT_EQ(first->dataForService(NSTR("Zevolan shared"))->stdString(), "one");
    // Keeps the inode, size and times of the file that first wrote, to be forged below.
    struct stat ours;
    ASSERT_EQ(::stat(file("keychain.store").c_str(), &ours), 0);
    ASSERT_EQ(::link(file("keychain.store").c_str(), file("ours").c_str()), 0); // keeps our inode
    ASSERT_EQ(store(second, "Zevolan shared", "two"), kNResultOK);
    const std::string theirs = readTextFile(file("keychain.store"));
    // Both secrets have three letters, which makes the two files equally long; otherwise the size
    // alone would give the change away.
    ASSERT_EQ(theirs.size(), size_t(ours.st_size));

    // Writes the other instance's bytes into the first file's inode through the extra link, then
    // sets its old times and moves it back under the store's name.
    writeTextFile(file("ours"), theirs);
    const struct timespec times[2] = { ours.st_atim, ours.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, file("ours").c_str(), times, 0), 0);
    ASSERT_EQ(::rename(file("ours").c_str(), file("keychain.store").c_str()), 0);
    // Confirms that the forgery worked, since the final check would prove little if one of these
    // differed. What still differs is the content and the change time, which utimensat cannot set
    // back.
    struct stat now;
    ASSERT_EQ(::stat(file("keychain.store").c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, ours.st_ino);
    ASSERT_EQ(now.st_size, ours.st_size);
    ASSERT_EQ(now.st_mtim.tv_nsec, ours.st_mtim.tv_nsec);
    EXPECT_EQ(first->dataForService(NSTR("Zevolan shared"))->stdString(), "two");

    // And our own next write is seen by the other instance, which last read the file it wrote.
    ASSERT_EQ(store(first, "Zevolan shared", "six"), kNResultOK);
    EXPECT_EQ(second->dataForService(NSTR("Zevolan shared"))->stdString(), "six");
}

TEST_F(KeychainFileTest, ConcurrentProcessesLoseNoWrite)
{
    const std::string environment = "XDG_DATA_HOME=" + shellWord(m_scratch.path()) + " ";
    std::string script;
    for (int process = 0; process < 4; ++process) {
        // Four background loops store six items each, all under different services. The outer
        // shell gets the script in single quotes, so $item is expanded by the inner bash. The
        // first failed call ends its loop with an error.
        script += "( for item in 0 1 2 3 4 5; do " + environment + keychaintest::zvtool()
            + " keychain --backend file set --service \"Zevolan p" + std::to_string(process)
            + "-$item\" --data-text x || exit 1; done ) & ";
    }
    // Waits for each job by its process id, because a bare wait answers 0 whatever the jobs
    // returned.
    script += "fail=0; for job in $(jobs -p); do wait $job || fail=1; done; exit $fail";
    ASSERT_EQ(run("/bin/bash -c " + shellWord(script)).status, 0);

    NSmartPtr<NArray> items;
    ASSERT_EQ(open()->findAllItemAttributes(NMutableDictionary::dictionary(), items), kNResultOK);
    // 4 * 6 = 24. Had two processes read the same state and written one after the other, the later
    // write would have dropped the earlier item and the count would be lower.
    EXPECT_EQ(items->count(), 24u);
}

TEST_F(KeychainFileTest, ABatchWritesOnceAtItsEnd)
{
    auto keychain = open();
    ASSERT_EQ(store(keychain, "Zevolan before", "x"), kNResultOK);
    const std::string before = readTextFile(file("keychain.store"));

    ASSERT_EQ(keychain->beginBatch(), kNResultOK);
    for (int item = 0; item < 50; ++item)
        ASSERT_EQ(store(keychain, "Zevolan batch " + std::to_string(item), "secret"), kNResultOK);
    ASSERT_EQ(keychain->removeItemsForService(NSTR("Zevolan before")), kNResultOK);
    EXPECT_EQ(keychain->dataForService(NSTR("Zevolan batch 7"))->stdString(), "secret") << "the batch reads itself";
    // The file is compared byte for byte; even a write of the same items would show, as it would
    // take a new nonce.
    EXPECT_EQ(readTextFile(file("keychain.store")), before) << "nothing written before the end";
    ASSERT_EQ(keychain->endBatch(), kNResultOK);

    NSmartPtr<NArray> items;
    ASSERT_EQ(open()->findAllItemAttributes(NMutableDictionary::dictionary(), items), kNResultOK);
    // One item from before plus 50 new ones, less the one removed inside the batch.
    EXPECT_EQ(items->count(), 50u);
    EXPECT_EQ(keychain->endBatch(), kNResultFail) << "no batch is open";
}

TEST_F(KeychainFileTest, AFailedWriteIsReportedAndLeavesNoTrace)
{
    auto keychain = open();
    ASSERT_EQ(store(keychain, "Zevolan first", "x"), kNResultOK);
    // A folder where the temporary file must go: the write cannot happen.
    ASSERT_EQ(::mkdir(file("keychain.store.tmp").c_str(), 0700), 0);
    // The folder in the way stops the write for root too, whom a read-only mode would not hold
    // back.
    EXPECT_EQ(store(keychain, "Zevolan second", "y"), kNResultFail);
    // The instance must also drop the change from its memory, or it would show a password that is
    // not on the disk.
    EXPECT_EQ(keychain->dataForService(NSTR("Zevolan second")), nullptr) << "the failed change is gone";
    ASSERT_EQ(keychain->beginBatch(), kNResultOK);
    // Inside a batch a store only changes memory, so it succeeds here and the failed write is
    // reported by endBatch, whose result callers must check.
    EXPECT_EQ(store(keychain, "Zevolan third", "z"), kNResultOK);
    EXPECT_EQ(keychain->endBatch(), kNResultFail) << "the batch's one write failed";
    EXPECT_EQ(keychain->dataForService(NSTR("Zevolan third")), nullptr);

    ASSERT_EQ(::rmdir(file("keychain.store.tmp").c_str()), 0);
    // A failed write does not block the instance: once the obstacle is gone the same call
    // succeeds, and the item stored first is still there.
    EXPECT_EQ(store(keychain, "Zevolan second", "y"), kNResultOK);
    EXPECT_EQ(open()->dataForService(NSTR("Zevolan first"))->stdString(), "x");
}
