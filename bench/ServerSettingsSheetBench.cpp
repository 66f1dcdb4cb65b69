// The server settings sheet on Qt's offscreen platform: the reload and page rebuild that follow a pop-up change on
// the RDP form's settings page, beside building the same number of labelled plain Qt widgets into a QGridLayout.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <memory>

#include "app/preferences/serversettings/window/ZVServerSettingsSheet.h"
#include "settings/RFBServerSettings.h"

namespace {

// Both runs share one QApplication, made on first use and kept for the life of the process, and
// both drain the event queue inside the timed loop so that layout and widget deletion are part of
// the figure. The sheet run leaves its page's item count in gPageItems and the plain run builds
// that many rows, so the sheet run has to be registered first. If it is filtered out, the plain
// run falls back to 10 rows.
QApplication* application()
{
    // QApplication keeps a reference to argc and the argv pointer, so both must outlive it, hence
    // the statics.
    static int argc = 1;
    static char name[] = "ServerSettingsSheetBench";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

void settle()
{
    QApplication::processEvents();
    // processEvents does not deliver DeferredDelete events, so they are sent explicitly. Otherwise
    // widgets released with deleteLater could pile up from one iteration to the next. The second
    // processEvents handles whatever the deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Several children may carry the same object name, so visibility decides. Returns null when none
// is visible, which the caller must check.
QComboBox* shownSelector(ZVServerSettingsSheet* sheet, const char* name)
{
    for (QComboBox* each : sheet->findChildren<QComboBox*>(name)) {
        if (each->isVisible())
            return each;
    }
    return nullptr;
}

// The items of the page shown last by the sheet's run, which the plain run builds as many rows of.
int gPageItems = 10;

// Returns 0 when no row is shown, the row is out of range or its header holds no item array.
int pageItems(ZVServerSettingsSheet* sheet)
{
    const auto& rows = sheet->form().rows();
    if (sheet->shownRow() < 0 || size_t(sheet->shownRow()) >= rows.size())
        return 0;
    NSmartPtr<NArray> items = rows[size_t(sheet->shownRow())].header->arrayForKey(kZVItemSectionItemsKey);
    return items ? int(items->count()) : 0;
}

void BM_SheetReloadAfterPopUpChange(benchmark::State& state)
{
    application();
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), NSTR("pc"), NSTR("host"), nullptr);
    auto sheet = std::make_unique<ZVServerSettingsSheet>(computer, false, nullptr, nullptr, nullptr);
    sheet->show();
    sheet->focusControlWithItemID(NSTR("rdp.redirectFilesMode"), nullptr);
    settle();
    int index = 0;
    for (auto _ : state) {
        // Looked up again in each iteration, because the rebuild may have replaced the widget
        // found last time.
        QComboBox* selector = shownSelector(sheet.get(), "rdp.redirectFilesMode");
        if (selector == nullptr) {
            state.SkipWithError("no pop-up");
            // SkipWithError does not leave a range-based loop by itself.
            break;
        }
        // Alternates 4, 0, 4 and so on, so each iteration makes a real change of selection.
        index = index == 0 ? 4 : 0;
        selector->setCurrentIndex(index);
        // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is
        // sent by hand.
        emit selector->activated(index);
        settle();
    }
    gPageItems = pageItems(sheet.get());
    state.counters["items"] = gPageItems;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SheetReloadAfterPopUpChange)->Unit(benchmark::kMillisecond);

void BM_PlainWidgetsIntoGrid(benchmark::State& state)
{
    application();
    const int controls = gPageItems;
    state.counters["items"] = controls;
    for (auto _ : state) {
        // The page owns the layout and the widgets added to it, so their destruction at the end of
        // the iteration is timed too.
        auto page = std::make_unique<QWidget>();
        auto* grid = new QGridLayout(page.get());
        for (int row = 0; row < controls; ++row) {
            grid->addWidget(new QLabel(QString("Label %1:").arg(row)), row, 0, Qt::AlignRight);
            // Ten rows give four combo boxes, three check boxes and three line edits.
            if (row % 3 == 0) {
                auto* selector = new QComboBox;
                selector->addItems({ "None", "All files", "Home folder", "Documents folder", "Custom folder" });
                grid->addWidget(selector, row, 1);
            } else if (row % 3 == 1) {
                grid->addWidget(new QCheckBox(QString("Option %1").arg(row)), row, 1);
            } else {
                grid->addWidget(new QLineEdit, row, 1);
            }
        }
        page->resize(560, 500);
        page->show();
        settle();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWidgetsIntoGrid)->Unit(benchmark::kMillisecond);

} // namespace
