/*
 * Decides whether the application may start by comparing a typed password with a verifier in the
 * settings, either a salted PBKDF2 form or an older MD5 digest. A blocked start runs from
 * blocksMainWindow to showRequester. The typed password comes back through check, which replaces a
 * matching digest with the derived form by way of setPassword. The flags m_asked and m_unlocked
 * hold the gate's state for this process only, and check and reset can set the second only once
 * showRequester has set the first.
 */
#include "app/gate/ZVMasterPasswordController.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"

N_REGISTER_MODULE(ZVMasterPasswordController)

namespace {

constexpr const char kTag[] = "MasterPassword";
// Earlier versions appended this to the password before taking the MD5 digest.
constexpr const char kLegacySalt[] = "bluemarblecactusx";
// Written as the first field and compared on parsing, so a changed text would make forms already
// stored unreadable.
constexpr const char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
// parseDerivedForm demands exactly this length, so changing it invalidates stored forms. The salt
// length may change, since parsing accepts 1 to kMaximumSaltBytes bytes.
constexpr size_t kHashBytes = 32;

NString* kdfKey()
{
    return NSTR("masterPasswordKDF");
}
NString* legacyKey()
{
    return NSTR("masterPassword");
}

std::string textOf(const NString* text)
{
    // Null and empty become the same empty string, so callers need one test for "nothing there".
    return text != nullptr ? text->stdString() : std::string();
}

std::string base64(const std::string& bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: a 16-byte salt needs 4 * 6
    // + 1 = 25, and the resize below cuts that to the 24 characters reported.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(written > 0 ? size_t(written) : 0);
    return out;
}

// Strict: padded standard alphabet, no line breaks.
bool unbase64(const std::string& text, std::string& bytes)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    // EVP_DecodeBlock skips blanks and line ends around the text by itself, so they have to be
    // refused before the call.
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
            || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (decoded < 0)
        return false;
    // The decoder counts padding as zero bytes. A 32-byte hash is 44 characters with one '=',
    // decodes to 33 bytes and loses the last one here.
    size_t padding = 0;
    if (text.back() == '=')
        ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        ++padding;
    out.resize(size_t(decoded) - padding);
    bytes = std::move(out);
    return true;
}

// An empty result means failure. derivedForm passes it on, and sameBytes never lets it match.
std::string pbkdf2(const std::string& password, const std::string& salt, uint32_t iterations)
{
    std::string hash(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
            int(salt.size()), int(iterations), EVP_sha256(), int(hash.size()),
            reinterpret_cast<unsigned char*>(hash.data()))
        != 1)
        return std::string();
    return hash;
}

bool sameBytes(const std::string& a, const std::string& b)
{
    // Empty values are unequal even to each other, so a failed derivation or digest cannot match.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

ZVMasterPasswordController::ZVMasterPasswordController()
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

ZVMasterPasswordController::~ZVMasterPasswordController()
{
    if (auto* window = requester())
        window->dismiss();
}

NSmartPtr<ZVMasterPasswordController> ZVMasterPasswordController::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVMasterPasswordController>();
}

NAppSettings* ZVMasterPasswordController::settings()
{
    return NAppSettings::shared().get();
}

MZVMasterPasswordRequester* ZVMasterPasswordController::requester()
{
    return queryInterfaceAs<MZVMasterPasswordRequester>(m_requester.get());
}

// ---- stored forms

std::string ZVMasterPasswordController::legacyDigest(const std::string& password)
{
    // The order of password and suffix, and the upper-case output, must stay as they are, or
    // digests already stored stop matching.
    const std::string input = password + kLegacySalt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string ZVMasterPasswordController::derivedForm(const std::string& password, uint32_t iterations)
{
    // A new salt on each call gives the same password a different text each time, so stored forms
    // are checked with matchesDerivedForm and not by comparing two of them.
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1)
        return std::string();
    return derivedForm(password, iterations, salt);
}

std::string ZVMasterPasswordController::derivedForm(
    const std::string& password, uint32_t iterations, const std::string& salt)
{
    const std::string hash = pbkdf2(password, salt, iterations);
    if (hash.empty())
        return std::string();
    // Count and salt travel with the hash, so a later check can repeat the derivation even after
    // kIterations has changed.
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + base64(salt) + "$" + base64(hash);
}

bool ZVMasterPasswordController::parseDerivedForm(
    const std::string& stored, uint32_t& iterations, std::string& salt, std::string& hash)
{
    std::vector<std::string> fields;
    size_t from = 0;
    // Empty fields are kept, so a doubled or trailing '$' raises the count and fails the test for
    // four. Base64 never contains '$'.
    for (size_t at; (at = stored.find('$', from)) != std::string::npos; from = at + 1)
        fields.push_back(stored.substr(from, at - from));
    fields.push_back(stored.substr(from));
    if (fields.size() != 4 || fields[0] != kScheme)
        return false;
    const std::string& count = fields[1];
    // Digits only, and nine at most, keep std::stoull from throwing. The largest count allowed,
    // 10000000, has eight.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Fewer rounds than ours were not written by us: taking them would let the file lower the cost.
    const uint64_t rounds = std::stoull(count);
    if (rounds < kMinimumIterations || rounds > kMaximumIterations)
        return false;
    std::string saltBytes, hashBytes;
    if (!unbase64(fields[2], saltBytes) || saltBytes.empty() || saltBytes.size() > kMaximumSaltBytes
        || !unbase64(fields[3], hashBytes) || hashBytes.size() != kHashBytes)
        return false;
    // The outputs are assigned only after every field has passed, so a refused form leaves the
    // caller's values untouched.
    iterations = uint32_t(rounds);
    salt = std::move(saltBytes);
    hash = std::move(hashBytes);
    return true;
}

bool ZVMasterPasswordController::matchesDerivedForm(const std::string& password, const std::string& stored)
{
    uint32_t iterations = 0;
    std::string salt, hash;
    if (!parseDerivedForm(stored, iterations, salt, hash))
        return false;
    return sameBytes(pbkdf2(password, salt, iterations), hash);
}

// ---- the gate

bool ZVMasterPasswordController::isPasswordSet()
{
    NSmartPtr<NString> derived = NAppSettings::stringForKey(settings(), kdfKey());
    NSmartPtr<NString> legacy = NAppSettings::stringForKey(settings(), legacyKey());
    // Any non-empty entry counts, even one that parseDerivedForm refuses: a damaged form keeps the
    // gate shut instead of opening it.
    return (derived != nullptr && derived->length() > 0) || (legacy != nullptr && legacy->length() > 0);
}

bool ZVMasterPasswordController::isUnlocked()
{
    return !isPasswordSet() || (m_asked && m_unlocked);
}

void ZVMasterPasswordController::showRequester()
{
    if (m_requester == nullptr)
        m_requester
            = NClassFactory::shared()->createInstance(kNClassFactoryById, MZVMasterPasswordRequester::kClassName);
    if (auto* window = requester())
        window->present();
    else
        NLog(kTag, this, kNLogWarn, "no master password window in this program.");
    // Set even when no window could be made. check and reset copy this flag into m_unlocked, so a
    // password that matches before this point does not unlock the gate.
    m_asked = true;
}

ZVMasterPasswordController::CheckResult ZVMasterPasswordController::check(const NString* password)
{
    const std::string typed = textOf(password);
    NSmartPtr<NString> derived = NAppSettings::stringForKey(settings(), kdfKey());
    NSmartPtr<NString> legacy = NAppSettings::stringForKey(settings(), legacyKey());
    const std::string derivedText = textOf(derived);
    const std::string legacyText = textOf(legacy);
    if (derivedText.empty() && legacyText.empty())
        return CheckResult::kUnset;
    // The derived form wins where both are present: a legacy digest beside it is a leftover.
    if (!derivedText.empty()) {
        if (!matchesDerivedForm(typed, derivedText))
            return CheckResult::kWrong;
        m_unlocked = m_asked;
        if (!legacyText.empty()) {
            settings()->removeObjectForKey(legacyKey());
            (void)settings()->synchronize();
        }
        return CheckResult::kMatch;
    }
    // Upper-case hexadecimal as stored: a lower-case digest is not ours and never matches.
    if (!sameBytes(legacyDigest(typed), legacyText))
        return CheckResult::kWrong;
    m_unlocked = m_asked;
    NLog(kTag, this, kNLogInfo, "replacing the stored digest by a derived key.");
    // This may leave the digest in place when no salt can be drawn, so the settings are read again
    // before an upgrade is reported. An empty password that matched clears both entries, which
    // also gives kMatch.
    setPassword(password);
    return isPasswordSet() && textOf(NAppSettings::stringForKey(settings(), legacyKey())).empty()
        ? CheckResult::kMatchUpgraded
        : CheckResult::kMatch;
}

bool ZVMasterPasswordController::checkPassword(const NString* password)
{
    // kUnset counts as no match: with nothing stored this returns false, although isUnlocked
    // returns true.
    const CheckResult result = check(password);
    return result == CheckResult::kMatch || result == CheckResult::kMatchUpgraded;
}

void ZVMasterPasswordController::setPassword(const NString* password)
{
    const std::string text = textOf(password);
    if (text.empty()) {
        settings()->removeObjectForKey(kdfKey());
        settings()->removeObjectForKey(legacyKey());
    } else {
        // Derived before the settings are touched, so a failure leaves both entries as they were.
        // The lock flags are not changed here.
        const std::string form = derivedForm(text, kIterations);
        if (form.empty()) {
            // Keeping the old value is safer than storing a weaker one.
            NLog(kTag, this, kNLogWarn, "no random salt; the master password is unchanged.");
            return;
        }
        settings()->setObjectForKey(NString::stringWithUTF8String(form.c_str()), kdfKey());
        settings()->removeObjectForKey(legacyKey());
    }
    if (settings()->synchronize() < 0)
        NLog(kTag, this, kNLogWarn, "the settings store was not written.");
}

void ZVMasterPasswordController::reset()
{
    NLog(kTag, this, kNLogDebug, "resetting credentials and master password.");
    // The stored credentials go before the password that guards them. Starting the application is
    // left to a separate call of startApplication.
    if (m_credentialsReset)
        m_credentialsReset();
    else
        NLog(kTag, this, kNLogWarn, "no server list here; only the master password is forgotten.");
    setPassword(nullptr);
    m_unlocked = m_asked;
}

void ZVMasterPasswordController::startApplication()
{
    if (m_startHandler)
        m_startHandler();
}

bool ZVMasterPasswordController::blocksMainWindow()
{
    if (isUnlocked())
        return false;
    NLog(kTag, this, kNLogDebug, "the main window waits for the master password.");
    showRequester();
    return true;
}
