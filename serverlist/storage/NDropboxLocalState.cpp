/*
 * Keeps the queues of local paths still to upload or delete, and reads typed fields out of one
 * remote entry. Recording a write takes the path off the deletion queue and recording a removal
 * does the reverse, so the latest change wins. A path being sent is held outside its queue; export
 * and returnInFlight both put it back at the front, so an unfinished request is not lost.
 */
#include "serverlist/storage/NDropboxLocalState.h"

#include <algorithm>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"

namespace {

std::vector<std::string> stringsOf(const NDictionary* root, const char* key)
{
    std::vector<std::string> list;
    NSmartPtr<NArray> array = root->objectForKeyAs<NArray>(NString::stringWithUTF8String(key));
    if (array == nullptr)
        return list;
    for (uint64_t i = 0; i < array->count(); ++i) {
        // Elements that are not strings are skipped, the rest keep their order.
        if (auto* text = queryInterfaceAs<NString>(array->rawObjectAtIndex(i)))
            list.push_back(text->stdString());
    }
    return list;
}

// An empty front means nothing is in flight. Front "a" with list "b", "c" gives "a", "b", "c"; a
// path in both places is written twice.
NSmartPtr<NMutableArray> arrayOf(const std::string& front, const std::vector<std::string>& list)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    if (!front.empty())
        array->addObject(NString::stringWithStdString(front));
    for (const std::string& path : list)
        array->addObject(NString::stringWithStdString(path));
    return array;
}

} // namespace

void NDropboxLocalState::load(const NData* data)
{
    // Cleared first, so missing or unreadable data leaves both queues empty; the in-flight paths
    // are not touched.
    modified.clear();
    deleted.clear();
    if (data == nullptr || data->length() == 0)
        return;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    auto* dictionary = queryInterfaceAs<NDictionary>(root.get());
    if (dictionary == nullptr)
        return;
    modified = stringsOf(dictionary, "modified");
    deleted = stringsOf(dictionary, "deleted");
}

NSmartPtr<NData> NDropboxLocalState::exportData() const
{
    NSmartPtr<NMutableDictionary> root = NMutableDictionary::dictionary();
    root->setObject(arrayOf(uploading, modified), NSTR("modified"));
    root->setObject(arrayOf(deleting, deleted), NSTR("deleted"));
    NLog("NDropboxLocalState", this, kNLogDebug, "Exported state");
    return NPropertyListWriter::binaryData(root);
}

bool NDropboxLocalState::contains(const std::vector<std::string>& list, const std::string& path)
{
    return std::find(list.begin(), list.end(), path) != list.end();
}

// Removes every copy, because returnInFlight can queue a path that is already there.
void NDropboxLocalState::removeAll(std::vector<std::string>& list, const std::string& path)
{
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

void NDropboxLocalState::recordWrite(const std::string& path)
{
    // The in-flight paths stay as they are: a file written again during its own upload is queued
    // for another one.
    removeAll(deleted, path);
    if (!contains(modified, path))
        modified.push_back(path);
}

void NDropboxLocalState::recordRemoval(const std::string& path)
{
    if (!contains(deleted, path))
        deleted.push_back(path);
    removeAll(modified, path);
}

void NDropboxLocalState::returnInFlight()
{
    if (!uploading.empty())
        modified.insert(modified.begin(), uploading);
    if (!deleting.empty())
        deleted.insert(deleted.begin(), deleting);
    // Emptied after the insertion, so a second call adds nothing.
    uploading.clear();
    deleting.clear();
}

// A null entry becomes an empty dictionary, so the readers below need no null check on m_entry.
NCloudDropboxEntry::NCloudDropboxEntry(const NDictionary* entry)
    : m_entry(entry != nullptr ? NSmartPtr<NDictionary>(const_cast<NDictionary*>(entry)) : NSmartPtr<NDictionary>(NMutableDictionary::dictionary()))
{
}

NSmartPtr<NString> NCloudDropboxEntry::description() const
{
    return m_entry->description();
}

bool NCloudDropboxEntry::isFolder() const
{
    NSmartPtr<NString> tag = string(".tag");
    return tag != nullptr && tag->isEqual(NSTR("folder"));
}

bool NCloudDropboxEntry::isDeleted() const
{
    NSmartPtr<NString> tag = string(".tag");
    return tag != nullptr && tag->isEqual(NSTR("deleted"));
}

NSmartPtr<NString> NCloudDropboxEntry::string(const char* key) const
{
    return m_entry->objectForKeyAs<NString>(NString::stringWithUTF8String(key));
}

NSmartPtr<NDate> NCloudDropboxEntry::date(const char* key) const
{
    NSmartPtr<NString> text = string(key);
    if (text == nullptr)
        return nullptr;
    // RFC 1123 is tried first and ISO 8601 only when that fails.
    if (NSmartPtr<NDate> date = NDate::dateWithRFC1123String(text))
        return date;
    return NDate::dateWithISO8601String(text);
}
