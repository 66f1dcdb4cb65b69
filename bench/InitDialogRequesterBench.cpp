// The init dialog's VNC requester on Qt's offscreen platform: built with seven security types, laid out and
// rebuilt for a type change, beside building the same widgets bare (the same classes, counts and geometry calls,
// without the requester's rules). Goal: within twice the bare build.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <benchmark/benchmark.h>
#include <memory>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "ui-platform/requesters/ZVInitDialogRequesters.h"

namespace {

QApplication* application()
{
    static int argc = 1;
    static char name[] = "InitDialogRequesterBench";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

NSmartPtr<NMutableDictionary> sevenTypes()
{
    NSmartPtr<NMutableArray> types = NMutableArray::array();
    for (int32_t type : { 1, 2, 30, 31, 32, 113, 259 })
        types->addObject(NNumber::numberWithInt(type));
    NSmartPtr<NMutableDictionary> properties = NMutableDictionary::dictionary();
    properties->setObject(types, NSTR("availableTypes"));
    properties->setObject(NNumber::numberWithBool(true), NSTR("showSaveCredentialsSwitch"));
    return properties;
}

void BM_VNCRequesterWithTypeChange(benchmark::State& state)
{
    application();
    NSmartPtr<NMutableDictionary> properties = sevenTypes();
    for (auto _ : state) {
        auto requester = std::make_unique<ZVPasswordRequester>(ZVPasswordRequester::Kind::VNC, properties);
        // 113: both rows built anew.
        requester->selectTypeAt(5);
        benchmark::DoNotOptimize(requester->height());
    }
}
BENCHMARK(BM_VNCRequesterWithTypeChange)->Unit(benchmark::kMicrosecond);

void BM_BareWidgets(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        auto view = std::make_unique<QWidget>();
        view->resize(456, 142);
        auto* hint = new QLabel("Authenticate:", view.get());
        hint->setGeometry(0, 0, 106, 21);
        auto* box = new QWidget(view.get());
        for (int row = 0; row < 7; ++row)
            (new QRadioButton("With Windows credentials", box))->setGeometry(0, row * 21, 346, 21);
        box->setGeometry(110, 0, 346, 147);
        auto* save = new QCheckBox("Save password", view.get());
        auto* show = new QCheckBox("Show password", view.get());
        // Two rows for the first type, then two again after the change.
        for (int build = 0; build < 2; ++build) {
            for (int row = 0; row < 2; ++row) {
                auto* label = new QLabel("Username:", view.get());
                auto* field = new QLineEdit(view.get());
                label->setGeometry(0, 150 + row * 32, 106, 22);
                field->setGeometry(110, 150 + row * 32, 346, 24);
                if (build == 0) {
                    delete label;
                    delete field;
                }
            }
        }
        save->setGeometry(110, 20, 346, 18);
        show->setGeometry(110, 0, 346, 18);
        benchmark::DoNotOptimize(view->height());
    }
}
BENCHMARK(BM_BareWidgets)->Unit(benchmark::kMicrosecond);

} // namespace
