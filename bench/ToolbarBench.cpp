// The session window's toolbar over a live VNC session's model, offscreen: a state change that moves one segment
// group's selection (control to observe and back) updated in place, beside a full rebuild of the same toolbar (the
// item list changes, so every control is made anew). The in-place update should cost under a tenth of the rebuild.
#include <benchmark/benchmark.h>
#include <cstdlib>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "app/sessionwindow/window/ZVViewerToolbarController.h"
#include "settings/RFBServerSettings.h"
// clang-format off
#include <QApplication>
// clang-format on

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "ToolbarBench";
    static char* argv[] = { name, nullptr };
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

NSmartPtr<NMutableDictionary> liveModel(bool observe)
{
    ZVViewerModelInputs inputs;
    inputs.settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("Office"), NSTR("bench"), nullptr);
    inputs.kind = ZVViewerModelInputs::Kind::VNC;
    inputs.observe = observe;
    inputs.recording = true;
    inputs.zoomFitEnabled = true;
    return ZVViewerActionsModel::liveModel(inputs, nullptr);
}

// The same model with one more space at the end: a different item list.
NSmartPtr<NMutableDictionary> withTrailingSpace(NDictionary* model)
{
    NSmartPtr<NMutableDictionary> copy = nMake<NMutableDictionary>(model);
    NSmartPtr<NMutableArray> items = NMutableArray::arrayWithArray(model->arrayForKey(NSTR("items")));
    ZVViewerActionsModel::addItem(items, "space", nullptr);
    copy->setObject(items, NSTR("items"));
    return copy;
}

void run(benchmark::State& state, NDictionary* first, NDictionary* second)
{
    application();
    ZVViewerToolbarController controller(nullptr);
    controller.setDarkThemeQuery([] { return false; });
    controller.setModel(first);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(controller.setModel(flip ? second : first));
    }
    state.counters["items"] = double(controller.items().size());
}

void BM_InPlaceSelectionChange(benchmark::State& state)
{
    NSmartPtr<NMutableDictionary> control = liveModel(false);
    NSmartPtr<NMutableDictionary> observe = liveModel(true);
    run(state, control, observe);
}

void BM_FullRebuild(benchmark::State& state)
{
    NSmartPtr<NMutableDictionary> control = liveModel(false);
    NSmartPtr<NMutableDictionary> longer = withTrailingSpace(control);
    run(state, control, longer);
}

} // namespace

BENCHMARK(BM_InPlaceSelectionChange);
BENCHMARK(BM_FullRebuild);
