// The viewer's live toolbar model, built from the session's state and compared with the previous model as the
// toolbar does on every state change, beside a deep copy of the same property list compared the same way: a VNC
// session to an Apple computer with three displays and an own-protocol session with display modes.
#include <benchmark/benchmark.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NJSON.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "tests/app/ViewerFakes.h"

namespace {

using viewerfakes::Calls;
using viewerfakes::RecordingViewer;
using viewerfakes::RecordingViewerSession;

constexpr const char kVNC[] = R"({"connectionType": "connectionTypeVNC", "name": "mac", "serverType": "apple",
    "hostOS": "macosx", "clipboard.isAutoSyncAvailable": true, "clipboard.canUserSend": true,
    "apple.display.list": [{"displayId": 4294967295, "width": 5760, "height": 1080},
        {"displayId": 1, "width": 1920, "height": 1080}, {"displayId": 2, "width": 1920, "height": 1080},
        {"displayId": 3, "width": 1920, "height": 1080}]})";
constexpr const char kZVP[] = R"({"connectionType": "connectionTypeZVP", "name": "pc", "hostOS": "windows",
    "zvp.display0ModeID": 2, "zvp.display.list": [{"displayId": 4294967295, "width": 3840, "height": 1080},
        {"displayId": 4294967294, "width": 3840, "height": 1080},
        {"displayId": 1, "width": 1920, "height": 1080, "modes": [
            {"modeId": 1, "physicalWidth": 1280, "physicalHeight": 720, "logicalWidth": 1280, "logicalHeight": 720},
            {"modeId": 2, "physicalWidth": 1920, "physicalHeight": 1080, "logicalWidth": 1920, "logicalHeight": 1080},
            {"modeId": 3, "physicalWidth": 2560, "physicalHeight": 1440, "logicalWidth": 2560, "logicalHeight": 1440}]},
        {"displayId": 2, "width": 1920, "height": 1080, "modes": [
            {"modeId": 1, "physicalWidth": 1280, "physicalHeight": 720, "logicalWidth": 1280, "logicalHeight": 720},
            {"modeId": 2, "physicalWidth": 1920, "physicalHeight": 1080, "logicalWidth": 1920, "logicalHeight": 1080}]}]})";
constexpr const char kState[] = R"({"lockSupported": true, "lockConfirmed": true, "recording": true,
    "cloud": {"machineId": "M1", "canViewReports": true, "canRunSystemActions": true},
    "serverInfo": {"allowsSystemReporting": true, "allowsSystemActions": true}})";

struct Session {
    explicit Session(const char* settings)
    {
        NSmartPtr<NDictionary> stored
            = NJSON::objectFromString(NString::stringWithUTF8String(settings)).as<NDictionary>();
        NSmartPtr<NDictionary> state = NJSON::objectFromString(NString::stringWithUTF8String(kState)).as<NDictionary>();
        session = nMake<RecordingViewerSession>(
            calls, RFBServerSettings::createFromDictionary(stored, nullptr, true), state);
        viewer = nMake<RecordingViewer>(calls, session);
        viewer->applyState(state);
    }
    ~Session() { viewer->cleanup(); }

    Calls calls;
    NSmartPtr<RecordingViewerSession> session;
    NSmartPtr<RecordingViewer> viewer;
};

NSmartPtr<NObject> deepCopy(const NObject* object)
{
    if (auto* dictionary = queryInterfaceAs<NDictionary>(object)) {
        NSmartPtr<NMutableDictionary> copied = NMutableDictionary::dictionary();
        NSmartPtr<NArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            copied->setObject(deepCopy(dictionary->objectForKey(key)), key);
        }
        return copied;
    }
    if (auto* array = queryInterfaceAs<NArray>(object)) {
        NSmartPtr<NMutableArray> copied = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            copied->addObject(deepCopy(array->rawObjectAtIndex(i)));
        return copied;
    }
    return object != nullptr ? object->copy() : nullptr;
}

void buildAndCompare(benchmark::State& state, const char* settings)
{
    Session session(settings);
    NSmartPtr<NString> window = NSTR("window");
    NSmartPtr<NObject> previous = ZVViewerActionsModel::liveModel(session.viewer, window);
    for (auto _ : state) {
        NSmartPtr<NObject> model = ZVViewerActionsModel::liveModel(session.viewer, window);
        benchmark::DoNotOptimize(model->isEqual(previous));
        previous = model;
    }
}

void copyAndCompare(benchmark::State& state, const char* settings)
{
    Session session(settings);
    NSmartPtr<NObject> previous = ZVViewerActionsModel::liveModel(session.viewer, NSTR("window"));
    for (auto _ : state) {
        NSmartPtr<NObject> model = deepCopy(previous);
        benchmark::DoNotOptimize(model->isEqual(previous));
        previous = model;
    }
}

void BM_LiveModelVNCThreeDisplays(benchmark::State& state)
{
    buildAndCompare(state, kVNC);
}
void BM_DeepCopyVNCThreeDisplays(benchmark::State& state)
{
    copyAndCompare(state, kVNC);
}
void BM_LiveModelZVPModes(benchmark::State& state)
{
    buildAndCompare(state, kZVP);
}
void BM_DeepCopyZVPModes(benchmark::State& state)
{
    copyAndCompare(state, kZVP);
}

} // namespace

BENCHMARK(BM_LiveModelVNCThreeDisplays);
BENCHMARK(BM_DeepCopyVNCThreeDisplays);
BENCHMARK(BM_LiveModelZVPModes);
BENCHMARK(BM_DeepCopyZVPModes);
