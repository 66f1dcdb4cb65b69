// The chat window's message table on Qt's offscreen platform: the row heights of 1,000 shown messages after a
// width change beside laying out the same texts with QTextLayout alone, and a 30-row history page inserted into
// a view of 10,000 rows beside reloading that view whole.
#include <QApplication>
#include <QTextLayout>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "features/chat/ZVChatDialogViewController.h"
#include "features/chat/qt/ZVChatDialogViewQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// Puts a dialog, its view and its controller together in an offscreen window and times two kinds
// of work on them. One pair of benchmarks measures the row heights after a width change against
// QTextLayout on the same texts; the other compares adding a history page with reloading the whole
// table. Shown connects the three parts and takes them apart again, fed by packet(), whose texts
// come from body(). The QApplication made here must exist before any widget or font is used.
QApplication* application()
{
    // QApplication keeps references to argc and argv, so both are static and last as long as it
    // does.
    static int argc = 1;
    static char name[] = "ChatWindowBench";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        // The platform is chosen while the application is constructed, so the variable must be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

NSmartPtr<NString> body(int64_t uid)
{
    // One to four lines of text at the table's width.
    std::string text = "message " + std::to_string(uid);
    // Uid 4 gets no extra phrase and uid 7 gets three, so neighbouring rows differ in length.
    for (int64_t i = 0; i < uid % 4; ++i)
        text += " with some more words that make the message wrap onto one more line";
    return NString::stringWithStdString(text);
}

NSmartPtr<NDictionary> packet(int64_t firstUID, int64_t count)
{
    NSmartPtr<NDate> day = NDate::dateWithTimeIntervalSinceReferenceDate(800000000);
    NSmartPtr<NMutableArray> content = NMutableArray::array();
    // The uids ascend from firstUID: packet(1, 30) holds 1 to 30.
    for (int64_t uid = firstUID; uid < firstUID + count; ++uid) {
        NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
        record->setObject(NNumber::numberWithInt64(uid), NSTR("uid"));
        record->setObject(uid % 3 == 0 ? NSTR("U2") : NSTR("U3"), NSTR("from"));
        record->setObject(NNumber::numberWithInt(2), NSTR("status"));
        record->setObject(body(uid), NSTR("body"));
        record->setObject(day, NSTR("ts"));
        content->addObject(record);
    }
    NSmartPtr<NMutableDictionary> value = NMutableDictionary::dictionary();
    value->setObject(NSTR("c1"), NSTR("chatuid"));
    value->setObject(NSTR("message"), NSTR("tag"));
    value->setObject(content, NSTR("content"));
    return value;
}

// A filled dialog on display. The members depend on their order: the controller is built from the
// view's pointer, so the view comes before it, and destruction runs the other way round.
struct Shown {
    explicit Shown(int64_t rows, int64_t firstUID)
        : app(application())
        , dialog(nMake<ZVChatDialog>(nullptr))
        , view(std::make_unique<ZVChatDialogViewQt>())
        , controller(std::make_unique<ZVChatDialogViewController>(view.get()))
    {
        // The dialog is filled before the controller gets it, so the rows are all there when it is
        // attached.
        dialog->handlePacket(packet(firstUID, rows));
        view->setController(controller.get());
        view->resize(550, 500);
        view->show();
        controller->setDialog(dialog);
        // Handles the events left pending by showing and resizing, which would otherwise fall into
        // a timed part.
        QApplication::processEvents();
    }
    ~Shown()
    {
        // The links are undone while all three parts are still alive. The controller is destroyed
        // first, and the view must not keep a pointer to it.
        controller->setDialog(nullptr);
        view->setController(nullptr);
    }
    QApplication* app; // before any widget
    NSmartPtr<ZVChatDialog> dialog;
    std::unique_ptr<ZVChatDialogViewQt> view;
    std::unique_ptr<ZVChatDialogViewController> controller;
};

constexpr int64_t kShownRows = 1000;

void BM_RowHeightsAfterWidthChange(benchmark::State& state)
{
    Shown shown(kShownRows, 1);
    int width = 550;
    for (auto _ : state) {
        state.PauseTiming();
        // The width alternates between 550 and 570, because resizing a widget to the size it
        // already has changes nothing.
        width = width == 550 ? 570 : 550;
        shown.view->resize(width, 500);
        state.ResumeTiming();
        double total = 0;
        for (uint64_t row = 0; row < shown.controller->numberOfRows(); ++row)
            total += shown.controller->rowHeight(row);
        benchmark::DoNotOptimize(total);
    }
    // An item is one message, so both benchmarks of this pair report messages per second.
    state.SetItemsProcessed(state.iterations() * kShownRows);
}
BENCHMARK(BM_RowHeightsAfterWidthChange)->Unit(benchmark::kMillisecond);

void BM_QTextLayoutAlone(benchmark::State& state)
{
    application();
    // The texts are converted to QString before the loop, so only the layout is timed.
    std::vector<QString> texts;
    for (int64_t uid = 1; uid <= kShownRows; ++uid)
        texts.push_back(QStringFromNString(body(uid)));
    QFont font;
    font.setPixelSize(12);
    // Both widths are 116 below the window's 550 and 570, which gives the same step of 20 pixels.
    double width = 434;
    for (auto _ : state) {
        width = width == 434 ? 454 : 434;
        double total = 0;
        for (const QString& text : texts) {
            QTextLayout layout(text, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            // A line takes up text only once its width is set, so that must happen before its
            // height is read and before the next line is created. An invalid line means the text
            // is used up.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                total += line.height();
            }
            layout.endLayout();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kShownRows);
}
BENCHMARK(BM_QTextLayoutAlone)->Unit(benchmark::kMillisecond);

constexpr int64_t kViewRows = 10000;
constexpr int64_t kPage = 30;

void BM_HistoryPageIntoView(benchmark::State& state)
{
    // The page holds uids 1 to 30 and the view starts with 31 to 10030, so the new rows go before
    // all the others.
    NSmartPtr<NDictionary> page = packet(1, kPage);
    for (auto _ : state) {
        state.PauseTiming();
        // A new window for each iteration, since after one run the dialog already contains the
        // page.
        auto shown = std::make_unique<Shown>(kViewRows, kPage + 1);
        // Finishes the initial layout before the clock runs, so that the timed layoutNow answers
        // for the page alone.
        shown->view->tableView()->layoutNow();
        state.ResumeTiming();
        shown->dialog->handlePacket(page);
        shown->view->tableView()->layoutNow();
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryPageIntoView)->Unit(benchmark::kMillisecond);

void BM_FullReloadOfTheView(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Starts with uids 1 to 10030, the same rows the history benchmark ends with, so both
        // final layouts cover equal content.
        auto shown = std::make_unique<Shown>(kViewRows + kPage, 1);
        shown->view->tableView()->layoutNow();
        state.ResumeTiming();
        shown->view->reloadRows();
        shown->view->tableView()->layoutNow();
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FullReloadOfTheView)->Unit(benchmark::kMillisecond);

} // namespace
