#include "app/dispatcher/ZVDispatcherServices.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "app/dispatcher/ZVLocalAPIServerList.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "app/webapi/WDispatcher.h"
#include "app/webapi/ZVServerListModel.h"
#include "keychain/NKeychain.h"

namespace {

constexpr const char kTag[] = "Dispatcher";

// Behind whatever the application registers, so that the controller always finds one.
constexpr int32_t kStandInPriority = 100;
template <class Implementation, class Interface> NClassRegistrar standIn()
{
    return NClassRegistrar(
        Implementation::kClassName, Interface::kClassName, []() -> NObject* { return new Implementation; },
        kStandInPriority);
}
const NClassRegistrar gMainWindow = standIn<ZVHeadlessMainWindowController, ZVMainWindowController>();
const NClassRegistrar gViewers = standIn<ZVHeadlessViewerFactory, ZVViewerFactory>();
const NClassRegistrar gMultiViewer = standIn<ZVHeadlessMultiViewerController, ZVMultiViewerController>();

// The REST API over a list model.
class ZVLocalAPIWDispatcher final : public ZVLocalAPIServer {
    N_CLASS_NAME(ZVLocalAPIWDispatcher)
public:
    N_QUERY_INTERFACE(ZVLocalAPIServer)

    explicit ZVLocalAPIWDispatcher(MZVServerListModel* model)
        : m_model(model)
        , m_server(nMake<WDispatcher>(model))
    {
        m_server->addFailureListener(this, &ZVLocalAPIWDispatcher::onFailure);
    }

    void setEndpoint(NSocketEndpoint* endpoint) override { m_server->setEndpoint(endpoint); }
    NSmartPtr<NSocketEndpoint> endpoint() override { return m_server->endpoint(); }
    void setBasicAuthCredentials(const NString* user, const NString* password) override
    {
        m_server->setBasicAuthCredentials(user, password);
    }
    void start() override { m_server->start(); }
    void stop() override { m_server->stop(); }
    NSmartPtr<NArray> listeningEndpoints() override { return m_server->listeningEndpoints(); }

    void onFailure(WDispatcher*, int32_t code) { failed.invokeAll(this, code); }

private:
    ~ZVLocalAPIWDispatcher() override
    {
        m_server->removeFailureListeners(this);
        m_server->stop();
    }

    NSmartPtr<MZVServerListModel> m_model;
    NSmartPtr<WDispatcher> m_server;
};

} // namespace

NSmartPtr<ZVMainWindowController> ZVMainWindowController::instance()
{
    if (NSmartPtr<ZVMainWindowController> controller = NClassFactory::singletonOf<ZVMainWindowController>())
        return controller;
    static NSmartPtr<ZVMainWindowController> headless = nMake<ZVHeadlessMainWindowController>();
    return headless;
}

NSmartPtr<ZVViewerFactory> ZVViewerFactory::instance()
{
    if (NSmartPtr<ZVViewerFactory> factory = NClassFactory::singletonOf<ZVViewerFactory>())
        return factory;
    static NSmartPtr<ZVViewerFactory> headless = nMake<ZVHeadlessViewerFactory>();
    return headless;
}

NSmartPtr<ZVViewer> ZVHeadlessViewerFactory::viewerForSession(ZVServerConnection* session)
{
    NSmartPtr<ZVHeadlessViewer> viewer = nMake<ZVHeadlessViewer>();
    viewer->session = session;
    if (session != nullptr)
        session->attachViewer(viewer);
    return viewer;
}

void ZVHeadlessViewerFactory::close(ZVViewer* viewer)
{
    auto* headless = queryInterfaceAs<ZVHeadlessViewer>(viewer);
    if (headless != nullptr && headless->session != nullptr)
        headless->session->viewerWindowClosed(0);
}

NSmartPtr<ZVMultiViewerController> ZVMakeMultiViewerController(NArray* settingsList)
{
    NSmartPtr<ZVMultiViewerController> controller = NClassFactory::create<ZVMultiViewerController>();
    if (controller == nullptr)
        controller = nMake<ZVHeadlessMultiViewerController>();
    controller->setUp(settingsList);
    return controller;
}

NSmartPtr<ZVLocalAPIServer> ZVLocalAPIServer::create(ZVServerList* list, const NString* dataFolder)
{
    if (NSmartPtr<ZVLocalAPIServer> server = NClassFactory::create<ZVLocalAPIServer>())
        return server;
    // Over the controller's own list: a copy read from the data folder would part from the window at the
    // first change on either side.
    if (list != nullptr)
        return nMake<ZVLocalAPIWDispatcher>(nMake<ZVLocalAPIServerList>(list).get());
    NSmartPtr<MZVServerListModel> model = NClassFactory::create<MZVServerListModel>();
    if (auto* headless = model.as<ZVServerListHeadless>().get()) {
        if (headless->initWithFolder(dataFolder, NKeychain::instance()) != 0)
            NLog(kTag, nullptr, kNLogWarn, "the local API cannot open the storage under %N.", dataFolder);
    }
    if (model == nullptr)
        return nullptr;
    return nMake<ZVLocalAPIWDispatcher>(model.get());
}
