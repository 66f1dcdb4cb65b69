// Remote files dragged out of the remote screen become local files: the remote URL texts are parsed strictly,
// their names checked and made unique in the destination folder, and the copy made by the session is moved in
// only once complete, so a target never sees a partial file.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ZVViewerDropFiles {

// The decoded path of a file URL ("file:///a/b%20c" or "file://host/a"); none for anything else or a bad escape.
std::optional<std::string> pathOfFileURL(const std::string& url);
// The URL's last path component, decoded, when it may become a local name: not empty, ".", "..", and without
// "/" (an escaped one included) or control characters.
std::optional<std::string> localNameOf(const std::string& url);
// "a.txt" -> "a (N).txt", "Makefile" -> "Makefile (N)", ".profile" -> ".profile (N)".
std::string numberedName(const std::string& name, int number);
// The first of name, "name (2)", ... that neither the folder holds nor the taken set names.
std::string uniqueName(int folder, const std::string& name, const std::set<std::string>& taken);
// For each URL the local name a drag-out would create in the folder, or none for a URL that is skipped.
std::vector<std::optional<std::string>> plannedNames(const std::string& folder, const std::vector<std::string>& urls);

// A drag-out's files: the remote paths to fetch, their local names, and the folders.
class Fetch {
public:
    // The parsed URLs; malformed entries are logged and skipped.
    explicit Fetch(const std::vector<std::string>& urls);
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    const std::vector<std::string>& remotePaths() const { return m_remotePaths; }
    // The session names its copies after the remote files: files of the same name are fetched in separate
    // batches, each into a staging folder of its own.
    size_t batchCount() const { return m_batchCount; }
    std::vector<std::string> batchPaths(size_t batch) const;
    // Makes the destination (a new folder under root) and the staging folders the session fills; false on failure.
    bool prepare(const std::string& root);
    std::string stagingFolder(size_t batch) const { return m_staging + "/" + std::to_string(batch); }
    const std::string& destination() const { return m_destination; }
    // The session's copy ended: complete moves every file in under its checked name; the local paths, empty when
    // nothing arrived whole (the destination is then removed).
    std::vector<std::string> finish(bool complete);

private:
    void removeStaging();

    std::vector<std::string> m_remotePaths;
    std::vector<std::string> m_names;
    std::vector<size_t> m_batches;
    size_t m_batchCount = 0;
    std::string m_staging;
    std::string m_destination;
};

} // namespace ZVViewerDropFiles
