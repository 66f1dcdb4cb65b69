// A recording companion and owner of the file manager controller: each call becomes one line, the
// window's answer to a new item array (selecting the rows it is given) is played back, and the
// volumes are answered as told. Shared by the controller's tests and zvtool fx script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "features/filetransfer/ZVFXController.h"

namespace fxscript {

// Bytes up to the space, '%', ',' and bytes from 0x7f as %XX.
inline std::string escaped(const std::string& value)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, so that 0xC3 gives the digit indexes 12 and 3; a negative char would index
    // outside the table. A space, 0x20, becomes %20, and '%' itself %25, which keeps the text
    // reversible.
    for (unsigned char c : value) {
        if (c <= ' ' || c == '%' || c == ',' || c >= 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Both digits must be present and hexadecimal, which also keeps std::stoi from throwing.
        // In "a%2" the '%' is at 1 and 1 + 2 is not below 3, so the text stays as it is.
        if (value[i] == '%' && i + 2 < value.size() && isxdigit(static_cast<unsigned char>(value[i + 1]))
            && isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own step this passes the '%' and its two digits.
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

inline std::string textOf(const NString* text)
{
    return text ? text->stdString() : std::string();
}

// Joins the rows with commas and no spaces, so the list stays one word of its line: rows 1 and 4
// give "1,4". A null set starts at NNotFound and ends as "-", the same as a set with no rows.
inline std::string rowsText(const NIndexSet* rows)
{
    std::string out;
    for (uint64_t row = rows ? rows->firstIndex() : NNotFound; row != NNotFound; row = rows->indexGreaterThanIndex(row))
        out.append(out.empty() ? "" : ",").append(std::to_string(row));
    return out.empty() ? "-" : out;
}

// Puts a space before each path and escapes the spaces within, so a line can be split at its
// spaces. A null array adds nothing.
inline std::string pathsText(const NArray* paths)
{
    std::string out;
    for (uint64_t i = 0; paths && i < paths->count(); ++i)
        out.append(" ").append(escaped(textOf(queryInterfaceAs<NString>(paths->objectAtIndex(i).get()))));
    return out;
}

class RecordingCompanion final : public ZVFXControllerMac {
public:
    using Emit = std::function<void(const std::string&)>;
    RecordingCompanion(ZVFXController* controller, NArray* volumes, Emit emit)
        : m_controller(controller)
        , m_volumes(volumes)
        , m_emit(std::move(emit))
    {
    }

    void show() override { m_emit("show"); }
    void close() override
    {
        m_emit("close");
        // The window forgets the controller as it cleans up.
        m_controller = nullptr;
    }
    NSmartPtr<NArray> localVolumes() override
    {
        // With no volumes given the answer is an empty array, not null.
        return m_volumes ? NSmartPtr<NArray>(m_volumes.get()) : NSmartPtr<NArray>(NMutableArray::array());
    }
    void updateControls() override { m_emit("controls"); }
    void updateLocalItems(NIndexSet* rows, bool shouldScroll) override { items(true, rows, shouldScroll); }
    void updateRemoteItems(NIndexSet* rows, bool shouldScroll) override { items(false, rows, shouldScroll); }
    void updateLocalItem(uint64_t row) override { m_emit("item local " + std::to_string(row)); }
    void updateRemoteItem(uint64_t row) override { m_emit("item remote " + std::to_string(row)); }
    void updateTasks() override { m_emit("tasks"); }
    void updateEvents() override { m_emit("events"); }
    void newIcon(NData* data, int64_t cacheID, bool isLocal) override
    {
        // The number after the cache ID is the length of the icon's data, 0 when there is none.
        m_emit(std::string("icon ") + (isLocal ? "local " : "remote ") + std::to_string(cacheID) + " "
            + std::to_string(data ? data->length() : 0));
    }
    void quickLookFilesReady(NArray* paths) override { m_emit("quicklook-ready" + pathsText(paths)); }
    void openFiles(NArray* paths) override { m_emit("open-files" + pathsText(paths)); }
    void quickLookLocalFiles(NArray* paths) override { m_emit("quicklook-local" + pathsText(paths)); }
    void openLocalFiles(NArray* paths) override { m_emit("open-local" + pathsText(paths)); }
    void revealFile(NString* path) override { m_emit("reveal " + escaped(textOf(path))); }
    void failWithMessage(NString* text) override { m_emit("fail " + escaped(textOf(text))); }

private:
    void items(bool isLocal, NIndexSet* rows, bool shouldScroll)
    {
        // Recorded before the controller is called back, so this line stands ahead of whatever the
        // new selection makes the controller report.
        m_emit(std::string("items ") + (isLocal ? "local" : "remote") + " SELECTED=" + rowsText(rows)
            + " scroll=" + (shouldScroll ? "1" : "0"));
        // As the table does: selecting the rows reports the new selection.
        if (m_controller == nullptr)
            return;
        // A separate set is handed back, not the caller's own. Null rows still report an empty
        // selection, so an old one does not linger.
        auto selection = NMutableIndexSet::indexSet();
        if (rows)
            selection->addIndexes(rows);
        if (isLocal)
            m_controller->localSelectionChanged(selection.get());
        else
            m_controller->remoteSelectionChanged(selection.get());
    }

    // A plain pointer that owns nothing: the controller is what gets the companion from its
    // factory. It is null after close(), and later item updates are then recorded without a call
    // back.
    ZVFXController* m_controller;
    NSmartPtr<NArray> m_volumes;
    Emit m_emit;
};

class RecordingOwner final : public MZVFXControllerOwner {
public:
    explicit RecordingOwner(std::function<void(const std::string&)> emit)
        : m_emit(std::move(emit))
    {
    }
    void viewerWindowClosed(int32_t code) override
    {
        // A zero code leaves the number off, so tests can compare with plain "owner-closed".
        m_emit(code == 0 ? "owner-closed" : "owner-closed " + std::to_string(code));
    }

private:
    std::function<void(const std::string&)> m_emit;
};

// "row SIDE I type=T size=S dir=B notready=B|- sizestring=TEXT share=N|- name=NAME"
inline std::string rowLine(const char* side, uint64_t index, NDictionary* row)
{
    // Fetched as objects because a missing key has to show as "-", which a plain bool or integer
    // could not tell from 0.
    auto notReady = row->objectForKeyAs<NNumber>(NSTR("isSizeNotReady"));
    auto share = row->objectForKeyAs<NNumber>(NSTR("shareIndex"));
    return std::string("row ") + side + " " + std::to_string(index) + " type="
        + std::to_string(row->intForKey(NSTR("type"))) + " size=" + std::to_string(row->int64ForKey(NSTR("size")))
        + " dir=" + (row->boolForKey(NSTR("isDir")) ? "1" : "0")
        + " notready=" + (notReady ? (notReady->boolValue() ? "1" : "0") : "-")
        + " sizestring=" + escaped(textOf(row->stringForKey(NSTR("sizeString")).get()))
        + " share=" + (share ? std::to_string(share->int64Value()) : "-")
        + " name=" + escaped(textOf(row->stringForKey(NSTR("name")).get()));
}

} // namespace fxscript
