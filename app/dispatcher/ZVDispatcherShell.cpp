// The application controller as the shell sees it: registered ahead of the shell's stand-in.
#include "CvShared/core/NClassFactory.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/shell/ZVShellServices.h"

namespace {

class ZVShellDispatcherAdapter final : public NObject, public MZVShellDispatcher {
    N_CLASS_NAME(ZVShellDispatcherAdapter)
public:
    N_QUERY_INTERFACE(NObject, MZVShellDispatcher)

    void init(int argc, char** argv) override { dispatcher()->init(argc, argv); }
    void start() override { dispatcher()->start(); }
    void terminate() override { dispatcher()->terminate(); }
    void handleArguments(const NArray* arguments) override
    {
        dispatcher()->handleCommandLine(const_cast<NArray*>(arguments));
    }
    void openFile(const NString* path) override
    {
        if (path != nullptr)
            dispatcher()->handleCommandLine(NArray::arrayWithObject(const_cast<NString*>(path)));
    }
    NSmartPtr<NArray> recentConnections() override { return dispatcher()->recentConnections(); }
    void connectToServer(const NString* serverUid) override { dispatcher()->connectToServerWithUid(serverUid); }
    void clearRecentConnections() override { dispatcher()->clearConnectionHistory(); }

private:
    static NSmartPtr<ZVDispatcher> dispatcher() { return ZVDispatcher::instance(); }
};

const NClassRegistrar gShellDispatcher(
    ZVShellDispatcherAdapter::kClassName, MZVShellDispatcher::kClassName,
    []() -> NObject* { return new ZVShellDispatcherAdapter; }, 1);

} // namespace

// A program that links the application controller as a plain archive names this to keep the registration above.
void ZVDispatcherUseAsShellController()
{
    (void)gShellDispatcher;
}
