// What the application shell asks of the application controller and of the actions controller. Both are
// interfaces of the class registry; the stand-ins here serve until the real controllers are registered (they win
// by priority) and log what they were asked.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "app/shell/ZVRedactedURL.h"

// The application controller's part seen by the shell. Every operation runs on the main thread.
class MZVShellDispatcher : public virtual MObject {
    N_CLASS_NAME(MZVShellDispatcher)
public:
    static NSmartPtr<MZVShellDispatcher> shared();

    // The process arguments; files and URLs among them are handled once the controller starts.
    virtual void init(int argc, char** argv) = 0;
    virtual void start() = 0;
    // Closes every multi-viewer and drops every connection.
    virtual void terminate() = 0;
    // Kept until the controller has started, then processed as arguments.
    virtual void handleArguments(const NArray* arguments) = 0;
    virtual void openFile(const NString* path) = 0;
    // Dictionaries {"name", "serverUID", "isLive"}; "%%__SEPARATOR__%%" names a separator.
    virtual NSmartPtr<NArray> recentConnections() = 0;
    virtual void connectToServer(const NString* serverUid) = 0;
    virtual void clearRecentConnections() = 0;

protected:
    ~MZVShellDispatcher() override = default;
};

// Numbered menu commands.
class MZVMenuActions : public virtual MObject {
    N_CLASS_NAME(MZVMenuActions)
public:
    static NSmartPtr<MZVMenuActions> shared();
    virtual void performAction(int32_t command) = 0;
    // A display of the key session, by its index in the session's display list.
    virtual void selectDisplay(uint32_t index) = 0;

protected:
    ~MZVMenuActions() override = default;
};

class ZVShellDispatcherStandIn final : public NObject, public MZVShellDispatcher {
    N_CLASS_NAME(ZVShellDispatcherStandIn)
public:
    N_QUERY_INTERFACE(NObject, MZVShellDispatcher)

    void init(int argc, char** argv) override;
    void start() override;
    void terminate() override;
    void handleArguments(const NArray* arguments) override;
    void openFile(const NString* path) override;
    NSmartPtr<NArray> recentConnections() override;
    void connectToServer(const NString* serverUid) override;
    void clearRecentConnections() override;

private:
    void process(const NArray* arguments);

    bool m_started = false;
    NSmartPtr<NMutableArray> m_delayed = NMutableArray::array();
};

class ZVMenuActionsStandIn final : public NObject, public MZVMenuActions {
    N_CLASS_NAME(ZVMenuActionsStandIn)
public:
    N_QUERY_INTERFACE(NObject, MZVMenuActions)
    void performAction(int32_t command) override;
    void selectDisplay(uint32_t index) override;
};
