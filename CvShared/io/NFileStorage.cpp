/*
 * Stores named blobs as files in one folder by turning each item name into an escaped file name,
 * with disk access going through the default file manager. Writes use the plain spelling, while
 * lookups also try the strict spelling and the two legacy ones, so older items stay reachable.
 * Rewriting an item found under another spelling moves it to the plain one. setDirectory has to
 * come first, since without a folder no path can be built and lookups find nothing.
 */
#include "CvShared/io/NFileStorage.h"

#include <cstdio>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NString.h"

namespace {

// Lower case only: escapes are written that way, and one spelling per name keeps names apart.
int lowerHexValue(char16_t unit)
{
    // Refusing upper case means that "%2f" counts as a current escape and "%2F" does not.
    return NIsUpper(unit) ? -1 : NHexDigitValueOrNone(unit);
}

// Both escapings and isCurrentEscaping share this set. Changing it would change the file names
// under which existing items are looked up.
bool isPlainPunctuation(char16_t unit)
{
    return unit == u' ' || unit == u'-' || unit == u'.' || unit == u'_';
}

// The text must be zero-terminated ASCII; where char is signed, a higher byte would be
// sign-extended into a wrong unit.
void appendAscii(std::u16string& out, const char* text)
{
    for (; *text != 0; ++text)
        out.push_back(static_cast<char16_t>(*text));
}

// "/" (0x2F) becomes "%2f" and U+00E9 becomes "%u00e9". The widths are fixed and "u" is no hex
// digit, so an escape can be told from the characters after it. The longest form takes seven chars
// with its terminator.
void appendEscape(std::u16string& out, char16_t unit)
{
    char text[8];
    if (unit <= 0x7F)
        std::snprintf(text, sizeof text, "%%%02x", static_cast<unsigned>(unit));
    else
        std::snprintf(text, sizeof text, "%%u%04x", static_cast<unsigned>(unit));
    appendAscii(out, text);
}

// Whether the file name is something the current escaping writes; such a file belongs to the
// name it decodes to and is never taken for an item written by the old escaping.
bool isCurrentEscaping(std::u16string_view fileName)
{
    size_t index = 0;
    while (index < fileName.size()) {
        const char16_t unit = fileName[index];
        // The names "." and ".." pass here although escapeName never writes them, so
        // existingPathForName skips them as legacy spellings and does not probe the folder or its
        // parent.
        if (NIsASCIIAlphanumeric(unit) || isPlainPunctuation(unit)) {
            ++index;
            continue;
        }
        if (unit != u'%')
            return false;
        const bool wide = index + 1 < fileName.size() && fileName[index + 1] == u'u';
        const size_t digits = wide ? 4 : 2;
        const size_t start = index + (wide ? 2 : 1);
        // A cut-off escape such as "%2" would need three characters and has two.
        if (start + digits > fileName.size())
            return false;
        unsigned value = 0;
        for (size_t i = start; i < start + digits; ++i) {
            const int digit = lowerHexValue(fileName[i]);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // Each form is accepted just for values that escapeName writes with it. "%u002f" fails
        // because 0x2F takes two digits, "%e9" because 0xE9 takes four, and "%41" because "A" is
        // left unescaped. "%20" passes, as the strict spelling of a blank.
        if (wide ? value <= 0x7F : (value > 0x7F || NIsASCIIAlphanumeric(value)))
            return false;
        index = start + digits;
    }
    return true;
}

} // namespace

NSmartPtr<NString> NFileStorage::escapeName(const NString* name, bool escapeAll)
{
    if (name == nullptr)
        return NString::emptyString();
    const std::u16string_view units = name->view();
    // "." and ".." would name the folder or its parent.
    const bool onlyDots = units == u"." || units == u"..";
    std::u16string out;
    out.reserve(units.size());
    for (const char16_t unit : units) {
        // "%" is in neither kept group, so the name "%2f" becomes "%252f" and stays apart from
        // "/", which becomes "%2f".
        if (NIsASCIIAlphanumeric(unit) || (!escapeAll && !onlyDots && isPlainPunctuation(unit)))
            out.push_back(unit);
        else
            appendEscape(out, unit);
    }
    return NString::stringWithCharacters(out.data(), out.size());
}

NSmartPtr<NString> NFileStorage::legacyEscapeName(const NString* name, bool escapeAll)
{
    if (name == nullptr)
        return NString::emptyString();
    std::u16string out;
    for (const char16_t unit : name->view()) {
        const unsigned low = unit & 0xFF;
        // Letters and digits are judged by the low byte alone, so U+0141 is kept and written as
        // "A". Clearing bit 0x20 folds lower case onto upper case. Punctuation is compared as a
        // whole unit.
        const bool kept = (low >= '0' && low <= '9') || ((low & ~0x20u) >= 'A' && (low & ~0x20u) <= 'Z')
            || (!escapeAll && isPlainPunctuation(unit));
        if (kept) {
            out.push_back(static_cast<char16_t>(low));
            continue;
        }
        char text[8];
        // Without padding a tab becomes "%9" and U+20AC becomes "%20ac", which is also the strict
        // spelling of " ac". Such clashes are why legacy names are checked with isCurrentEscaping.
        std::snprintf(text, sizeof text, "%%%x", static_cast<unsigned>(unit));
        appendAscii(out, text);
    }
    return NString::stringWithCharacters(out.data(), out.size());
}

// The path is stored before the folder is checked, so it stays set even when creating the folder
// fails.
int32_t NFileStorage::setDirectory(const NString* path)
{
    m_directory = const_cast<NString*>(path);
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    bool isDirectory = false;
    if (manager->fileExistsAtPath(path, &isDirectory) && isDirectory)
        return kNResultOK;
    return manager->createDirectoryAtPath(path, true, nullptr);
}

// Expects a file name that is already escaped. "/data" and "/data/" both give "/data/a" for "a";
// an empty folder string gets no slash, so the path stays relative.
NSmartPtr<NString> NFileStorage::pathForFileName(const NString* fileName) const
{
    if (m_directory == nullptr || fileName == nullptr || fileName->length() == 0)
        return nullptr;
    NSmartPtr<NString> directory = m_directory;
    if (!directory->view().empty() && directory->view().back() != u'/')
        directory = directory->stringByAppendingString(NSTR("/"));
    return directory->stringByAppendingString(fileName);
}

NSmartPtr<NString> NFileStorage::pathForName(const NString* name, bool escapeAll) const
{
    NSmartPtr<NString> fileName = escapeName(name, escapeAll);
    return pathForFileName(fileName);
}

NSmartPtr<NString> NFileStorage::existingPathForName(const NString* name) const
{
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    // The order is the priority: plain, strict, then the two legacy spellings, and the first file
    // that exists wins.
    NSmartPtr<NString> candidates[] = { escapeName(name, false), escapeName(name, true), legacyEscapeName(name, false),
        legacyEscapeName(name, true) };
    for (size_t index = 0; index < 4; ++index) {
        const NString* fileName = candidates[index];
        if (index >= 2 && isCurrentEscaping(fileName->view()))
            continue;
        NSmartPtr<NString> path = pathForFileName(fileName);
        if (path != nullptr && manager->fileExistsAtPath(path, nullptr))
            return path;
    }
    return nullptr;
}

NSmartPtr<NDate> NFileStorage::modificationDateForName(const NString* name) const
{
    NSmartPtr<NString> path = existingPathForName(name);
    if (path == nullptr)
        return nullptr;
    NSmartPtr<NDictionary> attributes = NFileManager::defaultManager()->attributesOfItemAtPath(path, nullptr);
    if (attributes == nullptr)
        return nullptr;
    return NSmartPtr<NObject>(attributes->objectForKey(kNFileManagerFileModificationDate)).as<NDate>();
}

NSmartPtr<NData> NFileStorage::dataForName(const NString* name) const
{
    NSmartPtr<NString> path = existingPathForName(name);
    if (path == nullptr)
        return nullptr;
    return NFileManager::defaultManager()->contentsAtPath(path);
}

int32_t NFileStorage::writeData(const NData* data, const NString* name)
{
    NSmartPtr<NString> path = pathForName(name, false);
    if (path == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    // Looked up before the write; afterwards the new plain file would be found first and hide an
    // older spelling.
    NSmartPtr<NString> previous = existingPathForName(name);
    // The new file replaces the old one in one rename; an item kept under another of its
    // names goes only once the new file is in place.
    const int32_t result = manager->writeFileAtPath(path, data);
    // The comparison keeps the file just written from being deleted. If "a.b" was stored as
    // "a%2eb", that file goes once "a.b" is written. A failed removal does not change the result.
    if (result == kNResultOK && previous != nullptr && !previous->isEqual(path))
        (void)manager->removeItemAtPath(previous);
    return result;
}

int32_t NFileStorage::removeName(const NString* name)
{
    // Tested first, because the lookup gives null for an empty name too, and that would pass for
    // an item already gone.
    if (name == nullptr || name->length() == 0)
        return kNResultInvalidArguments;
    NSmartPtr<NString> path = existingPathForName(name);
    if (path == nullptr)
        return kNResultOK;
    return NFileManager::defaultManager()->removeItemAtPath(path);
}

// The names come back still escaped. Passing "a%2fb" to dataForName would escape it again and look
// for "a%252fb".
NSmartPtr<NMutableArray> NFileStorage::names() const
{
    return NFileManager::defaultManager()->contentsOfDirectoryAtPath(m_directory, nullptr);
}
