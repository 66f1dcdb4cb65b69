#include "app/shell/ZVShellServices.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "Dispatcher";
// The real controllers register with priority 1 and win.
constexpr int32_t kStandInPriority = 100;

// Both registrars sit at namespace scope, so they run during static initialization, before main()
// can ask for a controller.
const NClassRegistrar gDispatcherStandIn(
    ZVShellDispatcherStandIn::kClassName, MZVShellDispatcher::kClassName,
    []() -> NObject* { return new ZVShellDispatcherStandIn; }, kStandInPriority);
const NClassRegistrar gActionsStandIn(
    ZVMenuActionsStandIn::kClassName, MZVMenuActions::kClassName, []() -> NObject* { return new ZVMenuActionsStandIn; },
    kStandInPriority);

template <class T> NSmartPtr<T> registered()
{
    NSmartPtr<NObject> object = NClassFactory::shared()->singleton(kNClassFactoryById, T::kClassName);
    return NSmartPtr<T>(queryInterfaceAs<T>(object.get()));
}

} // namespace

NSmartPtr<MZVShellDispatcher> MZVShellDispatcher::shared()
{
    return registered<MZVShellDispatcher>();
}
NSmartPtr<MZVMenuActions> MZVMenuActions::shared()
{
    return registered<MZVMenuActions>();
}

// ---- stand-ins

void ZVShellDispatcherStandIn::init(int argc, char** argv)
{
    NLog(kTag, this, kNLogDebug, "init.");
    // Starts at 1 to skip the program's name, and drops whatever begins with a dash: "app -v
    // a.file" queues just "a.file".
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            m_delayed->addObject(NString::stringWithUTF8String(argv[i]));
    }
}

void ZVShellDispatcherStandIn::start()
{
    NLog(kTag, this, kNLogInfo, "start.");
    // Set before the queue is processed, so arguments handed in from now on go straight to
    // process(). The queue is then replaced by an empty one, so a second start() does not repeat
    // them.
    m_started = true;
    process(m_delayed.get());
    m_delayed = NMutableArray::array();
}

void ZVShellDispatcherStandIn::terminate()
{
    NLog(kTag, this, kNLogInfo, "terminate.");
}

void ZVShellDispatcherStandIn::handleArguments(const NArray* arguments)
{
    if (!m_started) {
        m_delayed->addObjectsFromArray(arguments);
        return;
    }
    process(arguments);
}

void ZVShellDispatcherStandIn::process(const NArray* arguments)
{
    // A null array counts as empty. Each argument passes through ZVRedactedURL before it is
    // logged, as it may be a URL.
    for (uint64_t i = 0; arguments != nullptr && i < arguments->count(); ++i) {
        NSmartPtr<NString> argument = arguments->objectAtIndex(i).as<NString>();
        NLog(kTag, this, kNLogInfo, "argument: [%N].", ZVRedactedURL(argument.get()).get());
    }
}

void ZVShellDispatcherStandIn::openFile(const NString* path)
{
    NLog(kTag, this, kNLogInfo, "open file: [%N].", path);
}

// An empty array rather than null, so callers can read the result without a test.
NSmartPtr<NArray> ZVShellDispatcherStandIn::recentConnections()
{
    return NArray::emptyArray();
}

void ZVShellDispatcherStandIn::connectToServer(const NString* serverUid)
{
    NLog(kTag, this, kNLogInfo, "connect to: [%N].", serverUid);
}

void ZVShellDispatcherStandIn::clearRecentConnections()
{
    NLog(kTag, this, kNLogInfo, "clear history.");
}

void ZVMenuActionsStandIn::performAction(int32_t command)
{
    NLog("Actions", this, kNLogInfo, "perform action: %d.", command);
}

void ZVMenuActionsStandIn::selectDisplay(uint32_t index)
{
    NLog("Actions", this, kNLogInfo, "select display: %u.", index);
}
