// The clipboard provider on X11: reads and fills through ZVPasteboardHelper, and keeps promises: the promised types
// are announced on CLIPBOARD without data and fetched from the data source when something pastes one of them.
#pragma once

#include <QMimeData>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CvShared/threads/NNotificationCenter.h"

#include "clipboard/ZVAgentUserVIRaderi.h"
#include "clipboard/ZVVIRaderiController.h"
#include "clipboard/qt/ZVPasteboardHelper.h"

class QEventLoop;
class ZVAgentUserVIRaderiLinux;

// The clipboard's content while promises are out: its formats are the promised types' targets; the data of a
// target is asked of the provider on first use and kept once delivered.
class ZVPromisedMimeData final : public QMimeData {
public:
    ZVPromisedMimeData(ZVAgentUserVIRaderiLinux* provider, std::map<QString, QString> typeOfTarget);
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    void detach() { m_provider = nullptr; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    ZVAgentUserVIRaderiLinux* m_provider;
    std::map<QString, QString> m_typeOfTarget;
};

class ZVAgentUserVIRaderiLinux final : public ZVAgentUserVIRaderi {
    N_CLASS_NAME(ZVAgentUserVIRaderiLinux)
public:
    N_QUERY_INTERFACE(ZVAgentUserVIRaderi)

    // Below the five seconds after which Qt's own requestors give up.
    static constexpr int kPromiseWaitMilliseconds = 4000;

    ZVAgentUserVIRaderiLinux();

    NSmartPtr<NDictionary> itemsForType(const NString* type) override;
    bool supportsFileContract() override { return true; }
    bool showsDialogForFileSaving() override { return true; }
    bool canPasteFiles() override { return m_tempFolder != nullptr; }
    int32_t setClipboard(ZVClipboard* clipboard) override;
    int32_t makePromise(MZVClipboardPromiseDataSource* dataSource, const NArray* types,
        ZVFileContract* contract) override;
    int32_t keepPromise(MZVClipboardPromiseDataSource* dataSource, ZVClipboard* clipboard) override;
    int32_t cancelPromiseKeeping(MZVClipboardPromiseDataSource* dataSource) override;
    void stopPromiseKeeping() override;
    NSmartPtr<ZVClipboard> clipboard() override;
    NSmartPtr<ZVClipboard> clipboardTypes() override;


    // On the main thread, from a paste of a promised target: asks the data source and waits for its answer
    // (only user input is held back meanwhile). 0 with the data kept in the mime data, -1 refused, -2 timed out.
    int32_t requestPromisedData(const NString* type);
    // Told when a wait for promised data ends: the type and whether it was kept in time.
    void setWaitObserver(std::function<void(const NString*, bool)> observer) { m_waitObserver = std::move(observer); }
    NSmartPtr<NArray> pendingTypes() const;

    static QString typeForTarget(const QString& target);

protected:
    ~ZVAgentUserVIRaderiLinux() override;

private:
    void cancelPromises();
    // With the helper program: the clipboard goes to it as {target: data}; a paste it holds is told as a byte.
    bool usesHelper() const { return m_controller != nullptr; }
    int32_t sendToHelper(ZVClipboard* clipboard, const NString* onlyType);
    void helperByte(NNumber*);
    // Takes the type off the pending list and asks the data source: 0, or -1 when refused.
    int32_t takePending(const NString* flavor, NSmartPtr<MZVClipboardPromiseDataSource>& source,
        NSmartPtr<NString>& type, bool& last);
    void modifiedNotice(NNotification*) { clipboardModified(); }
    void wakeWaiter();

    NSmartPtr<ZVPasteboardHelper> m_monitor;
    NSmartPtr<ZVTempFilesFolder> m_folder;
    const NString* m_tempFolder = nullptr;
    NSmartPtr<ZVFileContractRunner> m_runner;
    NSmartPtr<NMutableArray> m_pending = NMutableArray::array();
    NSmartPtr<NString> m_requestedType;
    bool m_kept = true;
    bool m_cleaningUp = false;
    bool m_waiting = false;
    ZVPromisedMimeData* m_promise = nullptr;
    QEventLoop* m_waitLoop = nullptr;
    std::unique_ptr<QObject> m_context;
    std::function<void(const NString*, bool)> m_waitObserver;
    NSmartPtr<ZVVIRaderiController> m_controller;
    std::vector<std::string> m_helperTypes;
};
