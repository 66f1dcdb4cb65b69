// The file manager controller's desktop companion: its window, the mounted volumes that become local
// shares, and opening and showing files through the desktop. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "features/filetransfer/ZVFXController.h"
#include "features/filetransfer/ZVFXControllerMac.h"

class ZVFXWindowController;

namespace ZVFXVolumes {

struct Mount {
    std::string path;
    std::string source;
    std::string type;
};
// The mounts of a mountinfo text that hold real file systems, and "/", in order and each path once.
std::vector<Mount> realMounts(const std::string& mountinfo);
// Volume records ("path", "name" when the volume has a label, "isReadCapable", "isWriteCapable" from statvfs).
NSmartPtr<NMutableArray> volumeRecords(const std::vector<Mount>& mounts);

} // namespace ZVFXVolumes

class ZVFXControllerQt final : public ZVFXControllerMac {
public:
    explicit ZVFXControllerQt(ZVFXController* controller);
    ~ZVFXControllerQt() override;

    // The controller's factory of this companion.
    static ZVFXController::CompanionFactory factory();
    // Called for each companion as it is made, before the controller goes on (tools and tests watch it).
    static std::function<void(ZVFXControllerQt*)>& creationHook();

    void show() override;
    void close() override;
    NSmartPtr<NArray> localVolumes() override;
    void updateControls() override;
    void updateLocalItems(NIndexSet* rows, bool shouldScroll) override;
    void updateRemoteItems(NIndexSet* rows, bool shouldScroll) override;
    void updateLocalItem(uint64_t row) override;
    void updateRemoteItem(uint64_t row) override;
    void updateTasks() override;
    void updateEvents() override;
    void newIcon(NData* data, int64_t cacheID, bool isLocal) override;
    void quickLookFilesReady(NArray* paths) override;
    void openFiles(NArray* paths) override;
    void quickLookLocalFiles(NArray* paths) override;
    void openLocalFiles(NArray* paths) override;
    void revealFile(NString* path) override;
    void failWithMessage(NString* text) override;

    ZVFXWindowController* window() const { return m_window.get(); }
    // Told each path handed to the desktop: ("opened" or "revealed", path).
    std::function<void(const char*, const QString&)> handedToSystem;

    // The desktop's file manager shows the file selected, else the folder is opened.
    static void revealInFileManager(const QString& path);

private:
    std::unique_ptr<ZVFXWindowController> m_window;
};
