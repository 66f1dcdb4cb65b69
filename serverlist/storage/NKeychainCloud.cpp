/*
 * Keeps keychain items as encrypted property-list files in a cloud folder, in step with a local
 * base keychain. The password gives m_passwordKey, which opens m_keychainKey from the key record;
 * that key seals the item secrets. Once startAttempt() has a password, an enabled storage and a
 * record that opens, it sets m_syncing, pulls files into m_records and pushes unmatched local
 * items. While syncing, lookups try the records before the base, and changes go to both. Helpers
 * such as pull() and keyCheck() take no lock and rely on their caller holding m_mutex.
 */
#include "serverlist/storage/NKeychainCloud.h"

#include <openssl/crypto.h>

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NDataOutputStream.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "serverlist/storage/NCloudFileStorage.h"

// Posted on the main thread when m_state changes, and also whenever loadKeyRecord() meets a record
// of a newer version.
NString* const kNCloudKeychainStateChangedNotification = NSTR("NCloudKeychainStateChangedNotification");

namespace {

constexpr const char* kTag = "NKeychainCloud";
constexpr uint32_t kKeyBits = 256;
// Says that a key record was there but did not open with this password; a missing password or
// record gives kNResultFail instead.
constexpr int32_t kResultKeyCheck = -16;
// The key check's marker: the same on every computer that shares the folder.
constexpr char kMarker[] = "ZVKeychain-v1";
// Leaves out the terminating zero, so the marker counts 13 bytes.
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// Overwrites the bytes before letting go of them; OPENSSL_cleanse is used because a plain memset
// on memory about to be freed may be optimised away. The buffer is shared by reference, so every
// other holder sees zeros as well: pass only data that nobody still needs.
void wipe(NSmartPtr<NMutableData>& data)
{
    if (data != nullptr && data->length() > 0)
        OPENSSL_cleanse(data->mutableBytes(), data->length());
    data = nullptr;
}

NSmartPtr<NMutableData> mutableCopyOf(const NData* data)
{
    return data != nullptr ? NMutableData::dataWithBytes(data->bytes(), data->length()) : nullptr;
}

// Does not return null: a null source or a failed copy gives an empty dictionary. Callers can then
// remove keys without changing the source.
NSmartPtr<NMutableDictionary> mutableDictionaryOf(const NDictionary* dictionary)
{
    NSmartPtr<NMutableDictionary> copy;
    if (dictionary != nullptr)
        copy = dictionary->mutableCopy().as<NMutableDictionary>();
    return copy != nullptr ? copy : NMutableDictionary::dictionary();
}

// A null path gives false, so the event handlers can pass theirs on unchecked.
bool hasExtension(const NString* path, const char* extension)
{
    return path != nullptr && path->pathExtension()->isEqual(NString::stringWithUTF8String(extension));
}

bool beginsWithZevolan(const NObject* value)
{
    auto* text = queryInterfaceAs<NString>(value);
    return text != nullptr && text->hasPrefix(NSTR("Zevolan"));
}

// The cloud vocabulary: class, account, service, server, label, generic (data) and data.
NSmartPtr<NMutableDictionary> cloudFilter(const NDictionary* attributes, bool fromRecord)
{
    // Copies known attributes whose value has the expected type and drops the rest without
    // failing. A record with service, data, path and isEncrypted comes back with service and data.
    // The fromRecord flag merely keeps path and isEncrypted out of the log; they are dropped
    // either way.
    NSmartPtr<NMutableDictionary> kept = NMutableDictionary::dictionary();
    if (attributes == nullptr)
        return kept;
    NDictionaryIterator keys(attributes, true);
    NSmartPtr<NObject> value;
    for (auto key = keys.nextKey(value); key != nullptr; key = keys.nextKey(value)) {
        if (key->isEqual(kNKeychainClass)) {
            if (value != nullptr && value->isEqual(kNKeychainGenericPassword))
                kept->setObject(value, key);
            else
                NLog(kTag, nullptr, kNLogDebug, "Unknown class attribute value %N", value.get());
        } else if (key->isEqual(kNKeychainData) || key->isEqual(kNKeychainGeneric)) {
            if (queryInterfaceAs<NData>(value.get()) != nullptr)
                kept->setObject(value, key);
        } else if (key->isEqual(kNKeychainService) || key->isEqual(kNKeychainServer) || key->isEqual(kNKeychainAccount)
            || key->isEqual(kNKeychainLabel)) {
            if (queryInterfaceAs<NString>(value.get()) != nullptr)
                kept->setObject(value, key);
        } else if (!fromRecord || (!key->isEqual(NSTR("path")) && !key->isEqual(NSTR("isEncrypted")))) {
            NLog(kTag, nullptr, kNLogDebug, "Unknown attribute %N", key.get());
        }
    }
    return kept;
}

} // namespace

NKeychainCloud::NKeychainCloud(NKeychain* base)
    : m_base(base)
    , m_records(NMutableArray::array())
    , m_random(NRandomStream::create())
{
    reset();
}

NKeychainCloud::~NKeychainCloud()
{
    // Taken off the storage's events before the keys are wiped, since those lists hold this object
    // as their target.
    detach();
    reset();
}

NSmartPtr<NMutableData> NKeychainCloud::passwordKey(const NString* password)
{
    // A null or empty password gives no key. The other inputs are constants, so one password
    // yields the same key on every computer that shares the folder; changing any of them would
    // leave existing key records unopenable. The 32 bytes match kKeyBits / 8.
    if (password == nullptr || password->length() == 0)
        return nullptr;
    const std::string text = password->stdString();
    NSmartPtr<NMutableData> bytes = NMutableData::dataWithBytes(text.data(), text.size());
    NSmartPtr<NMutableData> key = NPBKDF2HMACSHA256(bytes, NData::dataWithBytes("brine", 5), 5000, 32);
    wipe(bytes);
    return key;
}

// Forgets the password, the key record and the keychain key, and stops syncing. m_records and
// m_unwritten are left alone, so records still waiting to be written survive a change of password;
// deleteAll() clears those itself.
void NKeychainCloud::reset()
{
    m_state = kStateOff;
    m_syncing = false;
    wipe(m_passwordKey);
    m_version = nullptr;
    m_encryptedKey = nullptr;
    wipe(m_keychainKey);
}

void NKeychainCloud::detach()
{
    if (m_storage == nullptr)
        return;
    m_storage->fileAdded.removeTarget(this);
    m_storage->fileUpdated.removeTarget(this);
    m_storage->fileRemoved.removeTarget(this);
    m_storage->stateChanged.removeTarget(this);
    m_storage = nullptr;
}

void NKeychainCloud::setFileStorage(NCloudFileStorage* storage, const NString* folder)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Must come before the assignment, because detach() works on the storage that m_storage still
    // names.
    detach();
    m_storage = storage;
    m_folder = const_cast<NString*>(folder);
    if (storage != nullptr) {
        storage->fileAdded.add(this, &NKeychainCloud::itemAdded);
        storage->fileUpdated.add(this, &NKeychainCloud::itemAdded);
        storage->fileRemoved.add(this, &NKeychainCloud::itemRemoved);
        storage->stateChanged.add(this, &NKeychainCloud::storageStateChanged);
    }
    const bool enabled = m_enabled;
    reset();
    m_enabled = enabled;
    // Reads the record just to report a state. reset() has dropped the password key, so syncing
    // with the new storage waits for setPassword() or enable().
    loadKeyRecord();
    updateState();
}

int32_t NKeychainCloud::enable(const NString* password, bool flag, bool createIfMissing)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_enabled = flag;
    // Disabling passes a null password, which sends setPassword() down its clearing path. The
    // mutex is recursive, so the nested lock there does not block.
    return setPassword(flag ? password : nullptr, flag && createIfMissing);
}

int32_t NKeychainCloud::state() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_state;
}

bool NKeychainCloud::hasPassword() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_passwordKey != nullptr;
}

int64_t NKeychainCloud::itemCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // -1 tells "not syncing" apart from a synced folder that has no items.
    return m_syncing ? int64_t(m_records->count()) : -1;
}

NSmartPtr<NData> NKeychainCloud::random(uint64_t count)
{
    // Returns either exactly count bytes or null, so a short read cannot end up as a key or as
    // padding. A count of zero gives empty data rather than null; seal() depends on this when its
    // text already fills whole blocks.
    NSmartPtr<NMutableData> bytes = NMutableData::dataWithLength(count);
    if (count == 0)
        return bytes;
    uint64_t got = 0;
    if (m_random == nullptr || m_random->readFully(bytes->mutableBytes(), count, &got) < 0 || got != count)
        return nullptr;
    return bytes;
}

// --- the key record

int32_t NKeychainCloud::loadKeyRecord()
{
    NSmartPtr<NData> data = m_storage != nullptr ? m_storage->readData(NString::stringWithUTF8String(kKeyRecordName)) : nullptr;
    // A file that is absent or holds no dictionary leaves m_version and m_encryptedKey as they
    // were.
    if (data == nullptr)
        return kNResultFail;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    auto* record = queryInterfaceAs<NDictionary>(root.get());
    if (record == nullptr)
        return kNResultFail;
    m_version = record->objectForKeyAs<NNumber>(NSTR("version"));
    // Version 2 and above stops here, before the secret is taken, and the state set now keeps
    // setPassword() from writing a new record over it. A record without a version is read like
    // version 1.
    if (m_version != nullptr && m_version->int64Value() >= 2) {
        m_state = kStateNewerVersion;
        NNotificationCenter::defaultCenter()->postNotificationOnMainThread(kNCloudKeychainStateChangedNotification, this, nullptr);
        return kNResultFail;
    }
    NSmartPtr<NString> type = record->objectForKeyAs<NString>(NSTR("keytype"));
    if (type == nullptr || !type->isEqual(NSTR("aes256"))) {
        NLog(kTag, this, kNLogDebug, "Unknown key type %N", type.get());
        return kNResultFail;
    }
    // A secret that is missing or not data leaves this null, which later code treats as having no
    // key record.
    m_encryptedKey = record->objectForKeyAs<NData>(NSTR("secret"));
    return kNResultOK;
}

int32_t NKeychainCloud::saveKeyRecord()
{
    if (m_keychainKey == nullptr || m_passwordKey == nullptr || m_storage == nullptr)
        return kNResultFail;
    // The marker goes first and the keychain key second; keyCheck() reads them back in that order.
    NSmartPtr<NMutableData> secret = seal(NData::dataWithBytes(kMarker, kMarkerLength), m_keychainKey, m_passwordKey);
    if (secret == nullptr)
        return kNResultFail;
    // Set before the file is written, so it holds the new secret even if the write fails.
    // changePassword() therefore puts the old value back itself.
    m_encryptedKey = secret;
    NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
    record->setObject(NNumber::numberWithInt(1), NSTR("version"));
    record->setObject(NSTR("aes256"), NSTR("keytype"));
    record->setObject(secret, NSTR("secret"));
    return m_storage->writeData(NPropertyListWriter::binaryData(record), NString::stringWithUTF8String(kKeyRecordName));
}

int32_t NKeychainCloud::keyCheck()
{
    // Locks first: whichever check fails below, syncing is off and no keychain key is held.
    m_syncing = false;
    wipe(m_keychainKey);
    if (m_passwordKey == nullptr || m_encryptedKey == nullptr)
        return kNResultFail;
    NSmartPtr<NAESCryptorECB> cipher = NAESCryptorECB::create(m_passwordKey->bytes(), kKeyBits);
    NSmartPtr<NMutableData> plain = cipher != nullptr ? cipher->decryptData(m_encryptedKey) : nullptr;
    if (plain == nullptr)
        return kResultKeyCheck;
    NReadByteBuffer reader { plain->bytes(), plain->length(), 0 };
    // Decrypting with a wrong key can still produce bytes, so the marker decides whether the
    // password was right. Its length is compared before its content, because CRYPTO_memcmp reads
    // kMarkerLength bytes from both sides.
    NSmartPtr<NData> marker, key;
    int32_t result = reader.readData(marker) < 0 || marker == nullptr || marker->length() != kMarkerLength
            || CRYPTO_memcmp(marker->bytes(), kMarker, kMarkerLength) != 0
        ? kResultKeyCheck
        : kNResultOK;
    // The key must be exactly 256 / 8 = 32 bytes, the size that seal() and decrypt() hand to the
    // cipher.
    if (result == kNResultOK && (reader.readData(key) < 0 || key == nullptr || key->length() != kKeyBits / 8)) {
        NLog(kTag, this, kNLogDebug, "Wrong key length");
        result = kResultKeyCheck;
    }
    // The copy has to be made before the cleanse below, which zeroes the buffer it is made from.
    if (result == kNResultOK)
        m_keychainKey = mutableCopyOf(key);
    if (key != nullptr)
        OPENSSL_cleanse(const_cast<uint8_t*>(key->bytes()), key->length());
    wipe(plain);
    return result;
}

int32_t NKeychainCloud::startAttempt()
{
    if (m_passwordKey == nullptr) {
        NLog(kTag, this, kNLogDebug, "no password");
        return kNResultFail;
    }
    // Only a disabled storage stops the attempt; one that is not ready or still syncing is let
    // through.
    if (m_storage == nullptr || m_storage->state() == NCloudFileStorage::kStateDisabled) {
        NLog(kTag, this, kNLogDebug, "cloud storage is off");
        return kNResultFail;
    }
    NLog(kTag, this, kNLogDebug, "have password");
    if (m_encryptedKey == nullptr)
        return kNResultFail;
    NLog(kTag, this, kNLogDebug, "have keychain info");
    const int32_t result = keyCheck();
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "no key, not starting sync");
        return result;
    }
    NLog(kTag, this, kNLogDebug, "key is valid, starting sync");
    // The order matters. Waiting records are written first, so that the folder can list them;
    // pull() then rebuilds m_records, and push() compares local items with that fresh list.
    // Pushing before pulling would create second files for items the folder already has.
    m_syncing = true;
    retryUnwritten();
    pull();
    push();
    return kNResultOK;
}

void NKeychainCloud::updateState()
{
    // Works the state out anew from the storage and the keys held, so it has to be called after
    // either has changed.
    const int32_t status = m_storage != nullptr ? m_storage->state() : NCloudFileStorage::kStateDisabled;
    const int32_t before = m_state;
    switch (status) {
    case NCloudFileStorage::kStateDisabled:
        NLog(kTag, this, kNLogDebug, "cloud storage is now off");
        m_state = kStateOff;
        break;
    case NCloudFileStorage::kStateNotReady:
        NLog(kTag, this, kNLogDebug, "cloud storage is now offline");
        m_state = kStateOffline;
        break;
    case NCloudFileStorage::kStateSyncing:
        NLog(kTag, this, kNLogDebug, "cloud storage is now syncing");
        m_state = kStateSyncing;
        break;
    case NCloudFileStorage::kStateSynced:
        NLog(kTag, this, kNLogDebug, "cloud storage is now syncing");
        // The keys count only once the storage is synced. With a record, a keychain key means
        // active, a password key alone means that it failed to open the record, and neither means
        // that a password is wanted. Without a record, the version separates a newer format from a
        // folder not set up yet.
        if (m_encryptedKey != nullptr)
            m_state = m_keychainKey != nullptr ? kStateActive : m_passwordKey != nullptr ? kStateWrongPassword : kStateNoPassword;
        else
            m_state = m_version != nullptr && m_version->int64Value() >= 2 ? kStateNewerVersion : kStateNotSetUp;
        break;
    default:
        break;
    }
    // Compared with the value on entry, so calling this again without a change posts nothing.
    if (m_state != before) {
        NLog(kTag, this, kNLogDebug, "state change %d -> %d", before, m_state);
        NNotificationCenter::defaultCenter()->postNotificationOnMainThread(kNCloudKeychainStateChangedNotification, this, nullptr);
    }
}

// --- passwords

int32_t NKeychainCloud::setPassword(const NString* password, bool createIfMissing)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The keys of the previous password go first, so none of them remains in use if the new
    // password fails.
    reset();
    int32_t result = kNResultOK;
    if (password == nullptr || password->length() == 0) {
        NLog(kTag, this, kNLogDebug, "disabling cloud keychain sync");
        // The record is read even without a password, so that updateState() can tell a folder that
        // needs one from a folder with no keychain.
        loadKeyRecord();
        updateState();
        return kNResultOK;
    }
    m_passwordKey = passwordKey(password);
    if (m_passwordKey == nullptr) {
        NLog(kTag, this, kNLogDebug, "failed to encode password");
        updateState();
        return kNResultFail;
    }
    loadKeyRecord();
    // A record of a newer version also leaves m_encryptedKey null, so the state is tested too;
    // otherwise a new key would replace that record.
    if (m_encryptedKey == nullptr && createIfMissing && m_state != kStateNewerVersion) {
        NLog(kTag, this, kNLogDebug, "don't have keychain info, creating new");
        // The keychain key is random and does not come from the password, which merely encrypts
        // it. This is what lets changePassword() leave the item files alone.
        NSmartPtr<NData> key = random(kKeyBits / 8);
        if (key == nullptr) {
            NLog(kTag, this, kNLogDebug, "Failed to generate random");
            return kNResultFail;
        }
        NLog(kTag, this, kNLogDebug, "Key is generated, saving as info.keychain");
        m_keychainKey = mutableCopyOf(key);
        OPENSSL_cleanse(const_cast<uint8_t*>(key->bytes()), key->length());
        // Also fills m_encryptedKey. startAttempt() then wipes the key made here and reads it back
        // from there, so new and loaded records take the same path.
        saveKeyRecord();
    }
    result = startAttempt();
    // With createIfMissing, a failed password is not kept and hasPassword() turns false. Without
    // it the password key stays, and itemAdded() can try it on a key record that arrives later.
    if (result < 0 && createIfMissing)
        wipe(m_passwordKey);
    updateState();
    return result;
}

bool NKeychainCloud::checkPassword(const NString* password) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Compares derived keys and does not look at the key record: true means the same password as
    // the one now held, and false is also the answer when none is held.
    NSmartPtr<NMutableData> key = passwordKey(password);
    const bool equal = key != nullptr && m_passwordKey != nullptr && key->length() == m_passwordKey->length()
        && CRYPTO_memcmp(key->bytes(), m_passwordKey->bytes(), key->length()) == 0;
    wipe(key);
    return equal;
}

int32_t NKeychainCloud::changePassword(const NString* password)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Needs an opened keychain, since the key to be encrypted anew is the one in memory.
    if (m_passwordKey == nullptr || m_encryptedKey == nullptr || m_keychainKey == nullptr)
        return kNResultFail;
    // These are references to the buffers in use, not copies, so wiping old further down clears
    // the previous key itself.
    NSmartPtr<NMutableData> old = m_passwordKey;
    NSmartPtr<NData> oldEncrypted = m_encryptedKey;
    NSmartPtr<NMutableData> fresh = passwordKey(password);
    if (fresh == nullptr) {
        NLog(kTag, this, kNLogDebug, "restoring old password hash");
        return kNResultFail;
    }
    m_passwordKey = fresh;
    // Only the key record is rewritten. The items are sealed with the keychain key, which stays
    // the same, so their files remain valid.
    const int32_t result = saveKeyRecord();
    if (result < 0) {
        // Both keys go back, so the record in memory still opens with the old password.
        NLog(kTag, this, kNLogDebug, "restoring old password hash");
        // The member must point back to the old key before fresh is wiped, because both names
        // share one buffer until then.
        m_passwordKey = old;
        m_encryptedKey = oldEncrypted;
        wipe(fresh);
        return result;
    }
    NLog(kTag, this, kNLogDebug, "password changed successfully");
    wipe(old);
    return result;
}

int32_t NKeychainCloud::deleteAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "Deleting all cloud keychain items");
    if (m_storage == nullptr)
        return kNResultFail;
    int32_t error = kNResultOK;
    NSmartPtr<NArray> names = m_storage->list(m_folder, error);
    // Without a listing nothing has been removed yet, so the keys and records in memory stay too.
    if (names == nullptr)
        return error < 0 ? error : kNResultFail;
    int32_t result = kNResultOK;
    for (uint64_t i = 0; i < names->count(); ++i) {
        auto* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        // Item files and the key record are removed; other files in the folder are left in place.
        if (name == nullptr
            || !(hasExtension(name, kItemExtension) || name->lastPathComponent()->isEqual(NSTR("info.keychain"))))
            continue;
        NLog(kTag, this, kNLogDebug, "removing %N", name);
        // One failure does not end the loop. The remaining files are still tried, and the result
        // remembers that something was left.
        if (m_storage->remove(name) < 0) {
            NLog(kTag, this, kNLogDebug, "failed to remove %N", name);
            result = kNResultFail;
        }
    }
    // Memory is cleared even if some files could not be removed. The items in the base keychain
    // are not touched.
    m_records->removeAllObjects();
    m_unwritten.clear();
    reset();
    updateState();
    return result;
}

// --- secrets and records

NSmartPtr<NMutableData> NKeychainCloud::seal(const NData* first, const NData* second, const NData* key)
{
    NSmartPtr<NAESCryptorECB> cipher = key != nullptr ? NAESCryptorECB::create(key->bytes(), kKeyBits) : nullptr;
    if (cipher == nullptr) {
        NLog(kTag, this, kNLogDebug, "Failed to create decryptor with key len %d", int(kKeyBits));
        return nullptr;
    }
    // The fields go through a stream into data of our own, reserved at once, so that no copy of the
    // plain text is left behind unwiped.
    const uint64_t size = (first != nullptr ? first->length() : 0) + (second != nullptr ? second->length() : 0) + 40;
    // The capacity is reserved for both fields plus 40 bytes, which leaves room for what the
    // writer adds and for up to 15 bytes of padding.
    NSmartPtr<NMutableData> plain = NMutableData::dataWithCapacity(size);
    NSmartPtr<NWriteByteBuffer> writer
        = NWriteByteBuffer::NWriteByteBufferWithStream(NDataOutputStream::outputStreamWithData(plain));
    if (first != nullptr)
        writer->writeData(first);
    writer->writeData(second);
    // AES in ECB mode takes whole 16-byte blocks, so random bytes fill the last one. A text of 38
    // bytes gets (16 - 6) % 16 = 10 more, making 48; one of 48 bytes gets none, which is what the
    // outer remainder is for. Readers take the fields one by one and never look at this tail.
    NSmartPtr<NData> padding = random((16 - plain->length() % 16) % 16);
    NSmartPtr<NMutableData> sealed;
    if (padding != nullptr && plain->appendData(padding))
        sealed = cipher->encryptData(plain);
    // Runs whether or not the encryption worked, so the plain text is cleared on both paths.
    wipe(plain);
    return sealed;
}

int32_t NKeychainCloud::decrypt(const NData* data, NSmartPtr<NData>& out) const
{
    NSmartPtr<NAESCryptorECB> cipher
        = m_keychainKey != nullptr ? NAESCryptorECB::create(m_keychainKey->bytes(), kKeyBits) : nullptr;
    if (cipher == nullptr) {
        NLog(kTag, this, kNLogDebug, "Failed to create decryptor with key len %d", int(kKeyBits));
        return kNResultFail;
    }
    NSmartPtr<NMutableData> plain = data != nullptr ? cipher->decryptData(data) : nullptr;
    if (plain == nullptr)
        return kNResultFail;
    NReadByteBuffer reader { plain->bytes(), plain->length(), 0 };
    NSmartPtr<NData> secret = NData::dataWithBytes(nullptr, 0);
    const int32_t result = reader.readData(secret);
    // The secret has been read by now, so the decrypted buffer is cleared before the result is
    // looked at.
    wipe(plain);
    if (result < 0)
        return result;
    // Assigned on success only; after an error the caller's value is unchanged.
    out = secret;
    return kNResultOK;
}

bool NKeychainCloud::readable(const NDictionary* record) const
{
    // A record without a true isEncrypted is passed over by the lookups and by saveToLocal(). It
    // still stays in m_records, counts in itemCount() and can be matched by removeCloudRecords().
    NSmartPtr<NNumber> encrypted = record->objectForKeyAs<NNumber>(NSTR("isEncrypted"));
    return encrypted != nullptr && encrypted->boolValue();
}

NSmartPtr<NMutableDictionary> NKeychainCloud::attributesOfRecord(const NDictionary* record) const
{
    return cloudFilter(record, true);
}

NSmartPtr<NMutableDictionary> NKeychainCloud::loadRecord(const NString* name)
{
    NSmartPtr<NData> data = m_storage != nullptr ? m_storage->readData(name) : nullptr;
    NSmartPtr<NObject> root = data != nullptr ? NPropertyList::read(data) : nullptr;
    auto* dictionary = queryInterfaceAs<NDictionary>(root.get());
    if (dictionary == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> record = mutableDictionaryOf(dictionary);
    // The path exists in memory only and ties the record to its file. Replacing, removing and
    // retrying all find records by it.
    record->setObject(const_cast<NString*>(name), NSTR("path"));
    return record;
}

NSmartPtr<NString> NKeychainCloud::storeRecord(NMutableDictionary* record)
{
    // Each call makes a new file name, so storing a changed item does not overwrite its old file;
    // setItem() removes the old records first.
    NSmartPtr<NString> name = NString::stringWithCFormat("%s.%s", NGUID::createGUID()->string()->UTF8String(), kItemExtension);
    NLog(kTag, this, kNLogDebug, "Storing data %N for service %N", name.get(),
        record->objectForKeyAs<NString>(kNKeychainService).get());
    // Taken out before the record is serialised, so the file does not contain its own name, and
    // put back below.
    record->removeObjectForKey(NSTR("path"));
    const int32_t result = m_storage != nullptr
        ? m_storage->writeData(NPropertyListWriter::binaryData(record), name)
        : kNResultFail;
    // A failed write is not lost: the record keeps its name, answers lookups from memory and is
    // tried again at the next startAttempt().
    if (result < 0)
        m_unwritten.insert(name->stdString());
    record->setObject(name, NSTR("path"));
    return name;
}

void NKeychainCloud::retryUnwritten()
{
    // erase() returns the next position, so the loop header does not advance; the kept entry is
    // stepped over at the end. m_storage is not tested here because startAttempt() has done so.
    for (auto it = m_unwritten.begin(); it != m_unwritten.end();) {
        NSmartPtr<NString> name = NString::stringWithStdString(*it);
        NSmartPtr<NMutableDictionary> found;
        for (uint64_t i = 0; i < m_records->count() && found == nullptr; ++i) {
            auto* record = static_cast<NMutableDictionary*>(m_records->rawObjectAtIndex(i));
            if (name->isEqual(record->objectForKey(NSTR("path"))))
                found = record;
        }
        // The record was removed in the meantime, so there is nothing left to write under this
        // name.
        if (found == nullptr) {
            it = m_unwritten.erase(it);
            continue;
        }
        // The path is removed from a copy, because the record in m_records still needs its own.
        NSmartPtr<NMutableDictionary> copy = mutableDictionaryOf(found);
        copy->removeObjectForKey(NSTR("path"));
        if (m_storage->writeData(NPropertyListWriter::binaryData(copy), name) >= 0)
            it = m_unwritten.erase(it);
        else
            ++it;
    }
}

void NKeychainCloud::pull()
{
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    NSmartPtr<NMutableArray> attributes = NMutableArray::array();
    // Records not yet written keep their place: the folder does not list them.
    for (uint64_t i = 0; i < m_records->count(); ++i) {
        auto* record = static_cast<NMutableDictionary*>(m_records->rawObjectAtIndex(i));
        auto* path = queryInterfaceAs<NString>(record->objectForKey(NSTR("path")).get());
        if (path != nullptr && m_unwritten.count(path->stdString()) != 0)
            records->addObject(record);
    }
    int32_t error = kNResultOK;
    NSmartPtr<NArray> names = m_storage->list(m_folder, error);
    for (uint64_t i = 0; names != nullptr && i < names->count(); ++i) {
        auto* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (!hasExtension(name, kItemExtension))
            continue;
        NSmartPtr<NMutableDictionary> record = loadRecord(name);
        // A file that cannot be read as a record is skipped, and the others are still loaded.
        if (record == nullptr) {
            NLog(kTag, this, kNLogDebug, "failed to load keychain item");
            continue;
        }
        records->addObject(record);
        // Listeners are told of the records loaded from the folder; those still waiting to be
        // written are not in this list.
        attributes->addObject(attributesOfRecord(record));
    }
    // Swapped in before the event, so a listener that asks for items sees the new list. The event
    // runs with the lock held, and a listener calling back on the same thread gets through because
    // the mutex is recursive.
    m_records = records;
    itemsChanged.invokeAll(this, attributes);
}

void NKeychainCloud::push()
{
    NLog(kTag, this, kNLogDebug, "Begin syncing local items to cloud");
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    NSmartPtr<NArray> items;
    if (m_base == nullptr || m_base->findAllItemAttributes(query, items) != kNResultOK || items == nullptr) {
        NLog(kTag, this, kNLogDebug, "Finished syncing local items to cloud");
        return;
    }
    for (uint64_t i = 0; i < items->count(); ++i) {
        auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(i));
        if (item == nullptr)
            continue;
        // This copy later serves as the query for the item's secret, so the two dates are taken
        // out of it.
        NSmartPtr<NMutableDictionary> copy = mutableDictionaryOf(item);
        copy->removeObjectForKey(kNKeychainCreated);
        copy->removeObjectForKey(kNKeychainModified);
        // Either the label or the service must begin with the prefix; all other items of the base
        // keychain stay local.
        if (!beginsWithZevolan(copy->objectForKey(kNKeychainLabel)) && !beginsWithZevolan(copy->objectForKey(kNKeychainService)))
            continue;
        NSmartPtr<NMutableDictionary> reduced = cloudFilter(copy, false);
        bool found = false;
        // Compared by the reduced attributes, since the cloud records hold no others. Secrets are
        // not compared, so a record that matches but has a different secret is left as it is.
        for (uint64_t r = 0; r < m_records->count() && !found; ++r)
            found = NKeychain::itemMatchesQuery(static_cast<NDictionary*>(m_records->rawObjectAtIndex(r)), reduced);
        if (found)
            continue;
        NLog(kTag, this, kNLogDebug, "Cloud item not found for attrs: %N Creating cloud item...", reduced.get());
        NSmartPtr<NData> secret;
        // An item whose secret cannot be fetched is skipped, whereas a failure to seal ends the
        // whole pass, as all items are sealed with the same key.
        if (m_base->findItemData(copy, secret) != kNResultOK)
            continue;
        NSmartPtr<NData> sealed = seal(nullptr, secret != nullptr ? secret.get() : NData::dataWithBytes(nullptr, 0).get(), m_keychainKey);
        if (sealed == nullptr) {
            NLog(kTag, this, kNLogDebug, "Failed to encrypt");
            break;
        }
        reduced->setObject(sealed, kNKeychainData);
        reduced->setObject(NNumber::trueNumber(), NSTR("isEncrypted"));
        storeRecord(reduced);
        // Added at once, so a later local item with the same reduced attributes finds it and does
        // not get a file of its own.
        m_records->addObject(reduced);
    }
    NLog(kTag, this, kNLogDebug, "Finished syncing local items to cloud");
}

void NKeychainCloud::removeCloudRecords(const NDictionary* query)
{
    // Counts down because removing an entry shifts those behind it. With three records i takes the
    // values 2, 1 and 0; with none the test fails before the unsigned counter is used.
    for (uint64_t i = m_records->count(); i-- > 0;) {
        auto* record = static_cast<NMutableDictionary*>(m_records->rawObjectAtIndex(i));
        // The whole query must match: a query the vocabulary would reduce must not reach every record.
        if (!NKeychain::itemMatchesQuery(record, query))
            continue;
        NSmartPtr<NString> path = record->objectForKeyAs<NString>(NSTR("path"));
        if (path != nullptr && m_storage != nullptr) {
            m_storage->remove(path);
            // Drops the pending write together with the record.
            m_unwritten.erase(path->stdString());
        }
        m_records->removeObjectAtIndex(i);
    }
}

void NKeychainCloud::saveToLocal(const NDictionary* record)
{
    NSmartPtr<NMutableDictionary> attributes = attributesOfRecord(record);
    NSmartPtr<NMutableDictionary> query = mutableDictionaryOf(attributes);
    // The record's data is sealed while the local item holds the plain secret, so data cannot be
    // part of the query.
    query->removeObjectForKey(kNKeychainData);
    int32_t result = kNResultFail;
    if (readable(record)) {
        NSmartPtr<NData> secret;
        if (decrypt(record->objectForKeyAs<NData>(kNKeychainData), secret) < 0) {
            NLog(kTag, this, kNLogDebug, "cloud item data decryption failed");
        } else {
            // Replaces the sealed bytes with the plain secret before the item goes to the base
            // keychain.
            attributes->setObject(secret, kNKeychainData);
            result = m_base != nullptr ? m_base->setItem(query, attributes) : kNResultFail;
        }
    }
    NLog(kTag, this, kNLogDebug, "saving new cloud item to local keychain, res %d", result);
}

// --- the core operations

NDictionary* NKeychainCloud::firstMatch(const NDictionary* query) const
{
    // When not syncing the loop does not run, and the null result sends callers to the base
    // keychain. The pointer returned belongs to m_records, so it may be used only under the lock
    // and until that list changes. A null query matches the first readable record.
    for (uint64_t i = 0; m_syncing && i < m_records->count(); ++i) {
        auto* record = static_cast<NDictionary*>(m_records->rawObjectAtIndex(i));
        if (readable(record) && (query == nullptr || NKeychain::itemMatchesQuery(record, query)))
            return record;
    }
    return nullptr;
}

int32_t NKeychainCloud::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (NDictionary* record = firstMatch(query)) {
        NSmartPtr<NMutableDictionary> attributes = attributesOfRecord(record);
        // The data here is the sealed secret, which findItemData() opens; it is not part of the
        // attributes handed out.
        attributes->removeObjectForKey(kNKeychainData);
        outAttributes = attributes;
        return kNResultOK;
    }
    return m_base != nullptr ? m_base->findItemAttributes(query, outAttributes) : kNResultFail;
}

int32_t NKeychainCloud::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_syncing) {
        // Unlike firstMatch(), this reduces the query first, so an attribute outside the cloud
        // vocabulary does not rule a record out. A null query becomes an empty one.
        NSmartPtr<NMutableDictionary> reduced = cloudFilter(query, false);
        NSmartPtr<NMutableArray> found = NMutableArray::array();
        for (uint64_t i = 0; i < m_records->count(); ++i) {
            auto* record = static_cast<NDictionary*>(m_records->rawObjectAtIndex(i));
            if (!readable(record) || !NKeychain::itemMatchesQuery(record, reduced))
                continue;
            NSmartPtr<NMutableDictionary> attributes = attributesOfRecord(record);
            attributes->removeObjectForKey(kNKeychainData);
            found->addObject(attributes);
        }
        // The two sources are not merged: a single match in the cloud records hides whatever the
        // base would have found.
        if (found->count() > 0) {
            outItems = found;
            return kNResultOK;
        }
    }
    return m_base != nullptr ? m_base->findAllItemAttributes(query, outItems) : kNResultFail;
}

int32_t NKeychainCloud::findItemData(const NDictionary* query, NSmartPtr<NData>& outData)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (NDictionary* record = firstMatch(query)) {
        // Once a record has matched, any failure to open it is returned as it is; the base
        // keychain is asked only if no record matches.
        if (m_keychainKey == nullptr || m_keychainKey->length() != kKeyBits / 8) {
            NLog(kTag, this, kNLogDebug, "No key set or bad key, failing");
            return kNResultFail;
        }
        NSmartPtr<NData> sealed = record->objectForKeyAs<NData>(kNKeychainData);
        if (sealed == nullptr || sealed->length() == 0) {
            NLog(kTag, this, kNLogDebug, "No data found");
            return kNResultFail;
        }
        NSmartPtr<NData> secret;
        const int32_t result = decrypt(sealed, secret);
        if (result < 0)
            return result;
        outData = secret;
        return kNResultOK;
    }
    return m_base != nullptr ? m_base->findItemData(query, outData) : kNResultFail;
}

int32_t NKeychainCloud::deleteItems(const NDictionary* query)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_syncing)
        removeCloudRecords(query);
    // The result speaks for the base keychain alone; removals in the cloud folder do not affect
    // it.
    return m_base != nullptr ? m_base->deleteItems(query) : kNResultFail;
}

int32_t NKeychainCloud::setItem(const NDictionary* query, const NDictionary* attributes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_syncing) {
        // storeRecord() writes under a new name, so without this step an update would leave the
        // old record beside the new one.
        removeCloudRecords(query);
        NSmartPtr<NMutableDictionary> record = cloudFilter(attributes, false);
        // Attributes without data are stored without isEncrypted, so readable() turns that record
        // down and lookups go on to the base.
        if (NSmartPtr<NData> secret = record->objectForKeyAs<NData>(kNKeychainData)) {
            NSmartPtr<NData> sealed = seal(nullptr, secret, m_keychainKey);
            if (sealed == nullptr)
                return kNResultFail;
            record->setObject(sealed, kNKeychainData);
            record->setObject(NNumber::trueNumber(), NSTR("isEncrypted"));
        }
        // A failed write does not stop the call; the record waits in m_unwritten while the base
        // keychain is updated.
        storeRecord(record);
        m_records->addObject(record);
    }
    return m_base != nullptr ? m_base->setItem(query, attributes) : kNResultFail;
}

int32_t NKeychainCloud::beginBatch()
{
    // Batches concern the base keychain only; cloud records are written one at a time as they
    // change.
    return m_base != nullptr ? m_base->beginBatch() : kNResultOK;
}

int32_t NKeychainCloud::endBatch()
{
    return m_base != nullptr ? m_base->endBatch() : kNResultOK;
}

// --- the cloud folder's events

void NKeychainCloud::itemAdded(NCloudFileStorage*, NString* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Holds a reference while listeners run, in case one of them gives up the last other one.
    NSmartPtr<NKeychainCloud> self(this);
    if (m_syncing && hasExtension(path, kItemExtension)) {
        NLog(kTag, this, kNLogDebug, "Item added or updated in cloud %N", path);
        NSmartPtr<NMutableDictionary> record = loadRecord(path);
        if (record == nullptr)
            return;
        bool replaced = false;
        for (uint64_t i = 0; i < m_records->count() && !replaced; ++i) {
            auto* existing = static_cast<NDictionary*>(m_records->rawObjectAtIndex(i));
            // Additions and updates arrive here alike, so the path decides whether a record is
            // replaced or appended.
            if (path->isEqual(existing->objectForKey(NSTR("path")))) {
                NLog(kTag, this, kNLogDebug, "replacing keychain item with new");
                m_records->replaceObjectAtIndex(i, record);
                replaced = true;
            }
        }
        if (!replaced) {
            NLog(kTag, this, kNLogDebug, "adding new keychain item");
            m_records->addObject(record);
        }
        // Listeners hear of the item before saveToLocal() has put it into the base keychain.
        itemsChanged.invokeAll(this, NArray::arrayWithObject(attributesOfRecord(record)));
        saveToLocal(record);
    } else if (path != nullptr && path->lastPathComponent()->isEqual(NSTR("info.keychain"))) {
        NLog(kTag, this, kNLogDebug, "Got new keychain info");
        // A new key record may hold another key or need another password, so the current key is
        // dropped and the password held is tried on it. If that fails, syncing stays off and
        // updateState() reports why.
        m_syncing = false;
        wipe(m_keychainKey);
        loadKeyRecord();
        startAttempt();
        updateState();
    }
}

void NKeychainCloud::itemRemoved(NCloudFileStorage*, NString* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    NSmartPtr<NKeychainCloud> self(this);
    if (m_syncing && hasExtension(path, kItemExtension)) {
        for (uint64_t i = 0; i < m_records->count(); ++i) {
            // The reference keeps the record alive after it leaves m_records, since its attributes
            // are read afterwards.
            NSmartPtr<NMutableDictionary> record = static_cast<NMutableDictionary*>(m_records->rawObjectAtIndex(i));
            if (!path->isEqual(record->objectForKey(NSTR("path"))))
                continue;
            NLog(kTag, this, kNLogDebug, "Item removed on cloud, deleting keychain item %N", path);
            m_records->removeObjectAtIndex(i);
            NSmartPtr<NMutableDictionary> attributes = attributesOfRecord(record);
            NSmartPtr<NMutableDictionary> query = mutableDictionaryOf(attributes);
            // The local item holds the plain secret, so the sealed data would keep this query from
            // matching it.
            query->removeObjectForKey(kNKeychainData);
            const int32_t result = m_base != nullptr ? m_base->deleteItems(query) : kNResultFail;
            NLog(kTag, this, kNLogDebug, "removing local item, res %d", result);
            itemsChanged.invokeAll(this, NArray::arrayWithObject(attributes));
            // Ends the search here, because the removal has shifted the indexes and a path stands
            // for one file.
            return;
        }
    } else if (path != nullptr && path->lastPathComponent()->isEqual(NSTR("info.keychain"))) {
        NLog(kTag, this, kNLogDebug, "keychain info is removed");
        // Without a key record the password is forgotten as well, and a synced folder then shows
        // as not set up. The items in the base keychain remain.
        reset();
        updateState();
    }
}

void NKeychainCloud::storageStateChanged(NCloudFileStorage* storage)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int32_t status = storage != nullptr ? storage->state() : NCloudFileStorage::kStateDisabled;
    // Turning the storage off merely pauses syncing. The keys stay in memory, so the branch below
    // can resume without asking for the password when the storage returns.
    if (status == NCloudFileStorage::kStateDisabled && m_syncing) {
        NLog(kTag, this, kNLogDebug, "Cloud storage was turned off, turning off cloud keychain");
        m_syncing = false;
    } else if (status != NCloudFileStorage::kStateDisabled && !m_syncing) {
        // While syncing is off, each change of the storage's state starts another attempt, so one
        // that failed earlier gets a new chance.
        NLog(kTag, this, kNLogDebug, "Cloud storage is now %d, checking if we can start sync", status);
        startAttempt();
    }
    // Comes last, so that the state reflects the keys which the attempt has just opened or
    // dropped.
    updateState();
}
