// The sidebar with 200 groups and 5000 computers: reloading its outline (every group's row with its count, icon and
// permissions, the model and the tree view rebuilt) against listing the same scanner views without any widget (each
// group's uid, title, additional text, type and count read into plain rows).
#include <QApplication>
#include <benchmark/benchmark.h>
#include <filesystem>

#include "CvShared/core/NClassFactory.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/serverlistui/ZVSidebarRules.h"
#include "app/serverlistui/qt/ZVSidebarViewController.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "settings/RFBServerSettings.h"

namespace {

namespace fs = std::filesystem;

// A single World, built on first use, holds a server list filled in a temporary folder, one list
// view over it and the window core that the sidebar needs. Both runs read that same world: one
// reloads a real sidebar controller, the other walks the stored scanners and fills plain row
// records. Neither adds or removes computers, so the order of the two runs does not change the
// counts they see.
constexpr int kGroups = 200;
constexpr int kComputers = 5000;

struct World {
    fs::path root;
    NSmartPtr<ZVServerList> list;
    NSmartPtr<ZVServerListView> view;
    NSmartPtr<ZVMainWindowControllerCore> core;

    // The order matters: the application comes before any widget, the keychain before the list and
    // settings objects, the groups before the computers that name them, and the view after the
    // list is full.
    World()
    {
        // These are static because QApplication goes on using argc and argv after its constructor
        // returns.
        static int argc = 1;
        static char name[] = "SidebarBench";
        static char* argv[] = { name, nullptr };
        // Must precede the QApplication, which picks its platform plugin when constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        (void)new QApplication(argc, argv);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a literal.
        char pattern[] = "/tmp/zv-sidebar-bench-XXXXXX";
        root = fs::path(::mkdtemp(pattern));
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        list = nMake<ZVServerList>();
        list->init(NString::stringWithStdString(root.string()), names, nullptr, nullptr, nullptr, nullptr, nullptr);
        list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        list->start();
        NSmartPtr<NMutableArray> groups = NMutableArray::array();
        // Counting from 1 adds 199 groups. SidebarReload expects 201 rows, so two of them do not
        // come from this loop.
        for (int g = 1; g < kGroups; ++g)
            groups->addObject(ZVNetScannerStored::create(
                nullptr, NString::stringWithStdString("Group " + std::to_string(g)), list));
        // The groups are created without a uid of their own choosing, and the loop below reads
        // each group's uid to file computers under it.
        list->addScanners(groups);
        for (int i = 0; i < kComputers; ++i) {
            NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"),
                NString::stringWithStdString("Computer " + std::to_string(i)), NSTR("127.0.0.1"), nullptr);
            settings->generateServerUid();
            // Computers are dealt out in turn over the 199 groups: computer 199 goes back to the
            // first. The first 25 groups end up with 26 computers and the others with 25. The raw
            // pointer stays valid because the array still holds the group.
            auto* group = static_cast<ZVNetScanner*>(groups->rawObjectAtIndex(uint64_t(i % (kGroups - 1))));
            settings->setCategories(NArray::arrayWithObject(group->uid()));
            (void)list->saveServer(settings);
        }
        view = nMake<ZVServerListView>(list);
        view->rebuildViews();
        core = nMake<ZVMainWindowControllerCore>(list.get());
    }
    // The view is released before the list stops, and the folder is removed after that. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~World()
    {
        view = nullptr;
        list->stop();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// The static is destroyed at normal exit, which is what stops the list and removes the folder.
World& world()
{
    static World made;
    return made;
}

void SidebarReload(benchmark::State& state)
{
    World& w = world();
    ZVSidebarViewController sidebar(w.core);
    // The lambda captures the world by reference, which holds because the world outlives this
    // local sidebar.
    sidebar.setDelegate({ [&w] { return w.view.get(); }, nullptr });
    sidebar.loadView();
    // Checked once before timing: 201 rows, with the second one counting all 5000 computers. A
    // partly filled list would give a flattering time.
    if (sidebar.rows().size() != size_t(kGroups + 1) || sidebar.rows()[1].serversCount != kComputers)
        state.SkipWithError("not every group or computer listed");
    for (auto _ : state) {
        sidebar.reloadScannerList();
        benchmark::DoNotOptimize(sidebar.rows().data());
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}

void ListScannerViews(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        // The vector starts empty in each iteration, so its growth and the string copies are part
        // of the measured cost.
        std::vector<ZVSidebarScannerRow> rows;
        NMutableArray* stored = w.list->storedScanners();
        for (uint64_t i = 0; i < stored->count(); ++i) {
            auto* scanner = static_cast<ZVNetScanner*>(stored->rawObjectAtIndex(i));
            ZVNetScannerView* view = w.view->viewForScanner(scanner);
            ZVSidebarScannerRow row;
            row.scannerUid = scanner->uid()->stdString();
            row.categoryUid = row.scannerUid;
            row.name = scanner->title()->stdString();
            NSmartPtr<NString> subtitle = scanner->subtitle();
            row.additionalInfo = subtitle != nullptr ? subtitle->stdString() : std::string();
            row.scannerType = ZVSidebarScannerType(scanner->typeKey()->stdString(), row.scannerUid);
            // A scanner with no view, or a view with no items, counts as 0.
            row.serversCount = view != nullptr && view->items() != nullptr ? int64_t(view->items()->count()) : 0;
            rows.push_back(std::move(row));
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}

BENCHMARK(SidebarReload)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListScannerViews)->Unit(benchmark::kMicrosecond);

} // namespace
