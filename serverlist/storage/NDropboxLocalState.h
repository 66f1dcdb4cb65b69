// What the cloud folder still has to send, kept in a property list inside the folder so that it
// survives restarts; a read-only view of one listed entry of a Dropbox-v2 folder.
#pragma once

#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NDropboxLocalState final : public NObject {
    N_CLASS_NAME(NDropboxLocalState)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr const char* kFileName = ".cloudFileStorageDropboxState.plist";

    // Replaces both lists from a binary property list {"modified": [...], "deleted": [...]}; what is
    // missing or of another type stays empty. The in-flight paths are kept.
    void load(const NData* data);
    // Both lists with the in-flight paths at their fronts, so a reload sends them again first.
    NSmartPtr<NData> exportData() const;

    // A write: the path is modified (once) and no longer deleted.
    void recordWrite(const std::string& path);
    // A removal: the path is deleted (once) and no longer modified.
    void recordRemoval(const std::string& path);

    // Puts the in-flight paths back at the front of their lists.
    void returnInFlight();

    std::vector<std::string> modified;
    std::vector<std::string> deleted;
    std::string uploading; // empty: none
    std::string deleting;

    static bool contains(const std::vector<std::string>& list, const std::string& path);
    static void removeAll(std::vector<std::string>& list, const std::string& path);
};

class NCloudDropboxEntry final : public NObject {
    N_CLASS_NAME(NCloudDropboxEntry)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NCloudDropboxEntry(const NDictionary* entry);

    NSmartPtr<NString> description() const override;

    bool isFolder() const;
    bool isDeleted() const;
    NSmartPtr<NString> pathDisplay() const { return string("path_display"); }
    NSmartPtr<NString> pathLower() const { return string("path_lower"); }
    NSmartPtr<NString> rev() const { return string("rev"); }
    NSmartPtr<NString> contentHash() const { return string("content_hash"); }
    NSmartPtr<NString> mimeType() const { return string("mime_type"); }
    // RFC 1123 dates, or the ISO 8601 form Dropbox itself sends ("2015-05-12T15:50:38Z").
    NSmartPtr<NDate> clientMtime() const { return date("client_mtime"); }
    NSmartPtr<NDate> modified() const { return date("modified"); }

private:
    NSmartPtr<NString> string(const char* key) const;
    NSmartPtr<NDate> date(const char* key) const;

    NSmartPtr<NDictionary> m_entry;
};
