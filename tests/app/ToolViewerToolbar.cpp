// zvtool ui toolbar: the session window's toolbar built offscreen from JSON models, its controls and menu forms
// printed, clicks, slides and menu choices played in the order given.
#include <cstdio>
#include <fstream>
#include <sstream>

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ToolJSONFile.h"
#include "ZvTool.h"
#include "app/sessionwindow/window/ZVViewerToolbarController.h"
// clang-format off
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QSocketNotifier>
#include <QWindow>
#include <QWidget>
#include <memory>
#include <unistd.h>
// clang-format on

namespace {

// Must run before any widget exists, so toolbar() calls it ahead of building the controller. The
// zero passed to setenv means a QT_QPA_PLATFORM already set in the environment wins over
// "offscreen".
std::unique_ptr<QApplication> startQt(bool offscreen)
{
    if (offscreen)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for as long as it lives, so they are static;
    // plain locals would be gone once this function returns.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    return std::make_unique<QApplication>(argc, argv);
}

const char* state(bool on, const char* yes, const char* no)
{
    return on ? yes : no;
}

// The result is a temporary. utf8(x).c_str() is valid inside the printf call that uses it, but the
// pointer must not be kept beyond that statement.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Walks depth first, a parent before its children, and extends the path by one title per level: a
// form "View" with a child "Fit" prints "View", then "View/Fit". --choose takes paths in this same
// form.
void printMenu(const QString& id, const QString& path, QAction* action)
{
    // An entry that cannot be checked prints "-", just like a checkable one that is off.
    std::printf("menu %s %s %s %s\n", utf8(id).c_str(), utf8(path).c_str(),
        state(action->isCheckable() && action->isChecked(), "active", "-"),
        state(action->isEnabled(), "enabled", "disabled"));
    if (action->menu() == nullptr)
        return;
    for (QAction* child : action->menu()->actions())
        if (!child->isSeparator())
            printMenu(id, path + QLatin1Char('/') + child->text(), child);
}

// The caller must pass a number below the segment count, since at() throws otherwise.
void printSegment(const ZVViewerToolbarController::Item& item, size_t number)
{
    QAbstractButton* segment = ZVViewerToolbarController::segments(item).at(number);
    // A button without the zvImage property yields an empty string here, which is printed as a
    // fixed name so that the line keeps its number of fields.
    const QString image = segment->property("zvImage").toString();
    std::printf("segment %s %zu %s %s %s\n", utf8(item.identifier).c_str(), number,
        image.isEmpty() ? "NSImageNameStatusNone" : utf8(image).c_str(),
        state(segment->isChecked(), "active", "inactive"), state(segment->isEnabled(), "enabled", "disabled"));
}

// Only for items whose slider is not null. The last number counts the whole positions with both
// ends included, so a range of 0 to 4 prints 5.
void printSlider(const ZVViewerToolbarController::Item& item)
{
    QSlider* slider = ZVViewerToolbarController::slider(item);
    std::printf("slider %s %d %d %d %d\n", utf8(item.identifier).c_str(), slider->minimum(), slider->maximum(),
        slider->value(), slider->maximum() - slider->minimum() + 1);
}

// Each item line comes first and the lines of its parts follow it, so a reader can attribute them
// by order as well as by ID. It runs for the first model and again after each --next.
void printToolbar(ZVViewerToolbarController& controller)
{
    for (const auto& item : controller.items()) {
        // An item that has no action of its own counts as enabled.
        const bool enabled = item->action == nullptr || item->action->isEnabled();
        std::printf("item %s %s %s\n", utf8(item->identifier).c_str(), utf8(item->type).c_str(),
            state(enabled, "enabled", "disabled"));
        const size_t segments = ZVViewerToolbarController::segments(*item).size();
        for (size_t i = 0; i < segments; ++i)
            printSegment(*item, i);
        // A null slider or menu form, like an empty segment list, means the item has no such part,
        // so items of every type can pass through the same steps.
        if (ZVViewerToolbarController::slider(*item) != nullptr)
            printSlider(*item);
        if (QAction* form = controller.menuFormOf(*item))
            printMenu(item->identifier, form->text(), form);
        // The label is asked of the controller and not of the item, and it may be null even when
        // the model has a recLabel item.
        if (item->type == QLatin1String("recLabel") && controller.recControlLabel() != nullptr)
            std::printf("rec %s\n", utf8(controller.recControlLabel()->text()).c_str());
    }
}

// Returns a pointer borrowed from the controller's list, or null when no identifier matches. The
// event loop looks the item up afresh for each event instead of keeping it across a --next.
ZVViewerToolbarController::Item* findItem(const ZVViewerToolbarController& controller, const std::string& id)
{
    for (const auto& item : controller.items())
        if (utf8(item->identifier) == id)
            return item.get();
    return nullptr;
}

// The action itself is compared with path[depth], so a path starts with the title of the menu
// form. For "View/Fit", depth 0 must match the form "View" and depth 1 one of its children. A null
// action, as for an item without a form, gives null.
QAction* findMenuAction(QAction* action, const QStringList& path, int depth)
{
    if (action == nullptr || depth >= path.size() || action->text() != path[depth])
        return nullptr;
    if (depth == path.size() - 1)
        return action;
    if (action->menu() == nullptr)
        return nullptr;
    // When two siblings share a title, a dead end under the first does not stop the search: the
    // next one is tried, and the first full match wins.
    for (QAction* child : action->menu()->actions())
        if (QAction* found = findMenuAction(child, path, depth + 1))
            return found;
    return nullptr;
}

// The centre of a widget on the screen.
void printAt(const char* kind, const std::string& id, QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    std::printf("at %s %s %d %d\n", kind, id.c_str(), centre.x(), centre.y());
}

// Prints where each entry of a menu that opens sits, so that a script can click it.
class MenuReporter final : public QObject {
public:
    // The filter sits on the application and so sees the events of every object; anything but a
    // menu being shown is passed over. Both returns are false, so no event is withheld from its
    // receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr || event->type() != QEvent::Show)
            return false;
        // Queued, so the entries are measured after the show event has been handled. With the menu
        // as context object, the call is dropped if the menu is destroyed first.
        QMetaObject::invokeMethod(
            menu,
            [menu] {
                for (QAction* action : menu->actions()) {
                    if (action->isSeparator())
                        continue;
                    const QPoint centre = menu->mapToGlobal(menu->actionGeometry(action).center());
                    // An entry with a submenu prints "submenu" whether or not it is enabled.
                    std::printf("menuitem %s %d %d %s\n", utf8(action->text()).c_str(), centre.x(), centre.y(),
                        action->menu() != nullptr ? "submenu"
                            : action->isEnabled() ? "enabled"
                                                  : "disabled");
                }
                std::fflush(stdout);
            },
            Qt::QueuedConnection);
        return false;
    }
};

// The toolbar in a window of the display: where its controls are, then the actions the user's clicks send, until
// standard input ends.
int showToolbar(ZVViewerToolbarController& controller, int width)
{
    QMainWindow window;
    // This makes the window the toolbar's parent, which is undone before the function returns.
    window.addToolBar(controller.toolbar());
    window.setCentralWidget(new QWidget());
    window.resize(width, 200);
    window.move(0, 0);
    window.show();
    MenuReporter reporter;
    qApp->installEventFilter(&reporter);
    // Geometry is known once the window is exposed.
    for (int i = 0; i < 1000 && !window.windowHandle()->isExposed(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass handles events still waiting, such as layout requests, before positions are
    // read.
    QApplication::processEvents();
    std::printf("window %llu\n", static_cast<unsigned long long>(window.winId()));
    for (const auto& item : controller.items()) {
        const std::string id = utf8(item->identifier);
        const std::vector<QAbstractButton*> segments = ZVViewerToolbarController::segments(*item);
        // The printed ID has the form --click takes: the second segment of an item "zoom" appears
        // as "zoom:1".
        for (size_t i = 0; i < segments.size(); ++i)
            printAt("segment", id + ":" + std::to_string(i), segments[i]);
        if (QAbstractButton* selector = ZVViewerToolbarController::selectorButton(*item))
            printAt("selector", id, selector);
        if (QSlider* slider = ZVViewerToolbarController::slider(*item))
            printAt("slider", id, slider);
        if (QAbstractButton* stop = ZVViewerToolbarController::stopButton(*item))
            printAt("stop", id, stop);
    }
    // Qt's overflow button, shown when the items do not fit; it opens the menu forms of the hidden ones.
    for (QToolButton* overflow :
        controller.toolbar()->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        if (overflow->isVisible())
            printAt("overflow", "-", overflow);
    std::printf("ready\n");
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for "ready"
    // would hang.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // The bytes read are thrown away; only the end of input or a read error, a count of 0 or less,
    // ends the session.
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // A descriptor at its end stays readable and would fire again and again, so the
            // notifier is switched off before quitting.
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    QApplication::exec();
    qApp->removeEventFilter(&reporter);
    // removeToolBar hides the toolbar but leaves the window as its parent. Without clearing the
    // parent as well, the window's destructor would delete a toolbar the controller still uses.
    window.removeToolBar(controller.toolbar());
    controller.toolbar()->setParent(nullptr);
    return 0;
}

// "ID:REST" into its two parts.
bool split(const std::string& text, std::string& id, std::string& rest)
{
    // Only the first colon divides, so "a:b:c" gives "a" and "b:c". An empty ID is refused and
    // leaves both outputs untouched, while an empty rest is passed on for the caller to judge.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    id = text.substr(0, colon);
    rest = text.substr(colon + 1);
    return true;
}

// Runs in two stages: the options that set up the toolbar are applied and the result printed, then
// either the window is shown or the event options are replayed from left to right.
int toolbar(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--model", "--rec", "--width" }, { "--dark", "--show" }, 0, 0,
        { "--next", "--click", "--slide", "--choose" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NDictionary> model;
    if (!zvReadJSONDictionary(zvtool::option(arguments, "--model"), model))
        return zvtool::usageError("ui toolbar: --model FILE with a JSON object");
    const bool show = zvtool::hasFlag(arguments, "--show");
    // Declared before the controller so that it is destroyed after it: widgets must not outlive
    // the QApplication.
    std::unique_ptr<QApplication> application = startQt(!show);
    ZVViewerToolbarController controller([](const NString* action, NObject* param) {
        // A null parameter, or one that yields no JSON text, is printed as the word null.
        NSmartPtr<NString> json = param != nullptr ? NJSON::stringFromObject(param) : nullptr;
        std::printf("perform %s %s\n", action->UTF8String(), json != nullptr ? json->UTF8String() : "null");
        std::fflush(stdout);
    });
    const bool dark = zvtool::hasFlag(arguments, "--dark");
    // Set ahead of the first setModel so that the theme is already known when the first toolbar is
    // built.
    controller.setDarkThemeQuery([dark] { return dark; });
    controller.setModel(model);
    if (!zvtool::option(arguments, "--rec").empty())
        controller.updateRecControl(QString::fromStdString(zvtool::option(arguments, "--rec")));
    printToolbar(controller);
    int64_t width = 900;
    // Checked even without --show, although only the window uses the width.
    if (!zvtool::integerOption(arguments, "--width", 900, 100, 4000, width))
        return 2;
    if (show)
        return showToolbar(controller, int(width));
    // The events in the order given.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        // These were applied above. Their values are stepped over too, so that a value is not
        // mistaken for the name of an event.
        if (name == "--model" || name == "--rec" || name == "--width") {
            ++i;
            continue;
        }
        std::string id;
        std::string rest;
        if (name == "--next") {
            ++i;
            NSmartPtr<NDictionary> next;
            if (!zvReadJSONDictionary(value, next))
                return zvtool::usageError("ui toolbar: --next FILE with a JSON object");
            // Kept only to compare addresses: the same toolbar after a change means it was updated
            // in place, another one that it was rebuilt.
            QToolBar* before = controller.toolbar();
            const bool changed = controller.setModel(next);
            std::printf("%s\n", !changed ? "unchanged" : controller.toolbar() == before ? "updated" : "rebuilt");
            printToolbar(controller);
            continue;
        }
        // Flags such as --dark have no value, so the loop moves on by a single argument.
        if (name != "--click" && name != "--slide" && name != "--choose")
            continue;
        ++i;
        if (!split(value, id, rest))
            return zvtool::usageError("ui toolbar: " + name + " ID:VALUE");
        ZVViewerToolbarController::Item* item = findItem(controller, id);
        if (item == nullptr)
            return zvtool::usageError("ui toolbar: no item " + id);
        if (name == "--click") {
            uint64_t number = 0;
            const std::vector<QAbstractButton*> segments = ZVViewerToolbarController::segments(*item);
            // With three segments the numbers 0 to 2 are accepted. For an empty list size() - 1
            // would wrap round to a huge bound, hence the 0 there and the separate test that
            // refuses the item.
            if (!zvtool::parseUnsigned(rest, segments.empty() ? 0 : segments.size() - 1, number) || segments.empty())
                return zvtool::usageError("ui toolbar: no segment " + value);
            // Acts like a user's click, so a disabled segment ignores it and the line printed next
            // shows its state as it was.
            segments[number]->click();
            printSegment(*item, number);
        } else if (name == "--slide") {
            QSlider* slider = ZVViewerToolbarController::slider(*item);
            int64_t position = 0;
            // A position out of range is reported here; Qt itself would quietly clamp it to the
            // nearest end.
            if (slider == nullptr || !zvtool::parseInteger(rest, slider->minimum(), slider->maximum(), position))
                return zvtool::usageError("ui toolbar: no slider position " + value);
            // As the user's drag does: the slider moves, then the toolbar hears of it.
            slider->setSliderPosition(int(position));
            printSlider(*item);
        } else {
            // For "zoom:View/Fit" the rest "View/Fit" becomes the two titles "View" and "Fit",
            // matched from the form downwards.
            QAction* chosen
                = findMenuAction(controller.menuFormOf(*item), QString::fromStdString(rest).split(QLatin1Char('/')), 0);
            if (chosen == nullptr)
                return zvtool::usageError("ui toolbar: no menu entry " + value);
            chosen->trigger();
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

// The usage text also describes the output lines, so it has to change together with the printf
// formats above.
ZV_TOOL_COMMAND("ui toolbar",
    "--model FILE [--dark] [--rec TEXT] [--show [--width W]] [--next FILE]... [--click ID:SEGMENT] [--slide "
    "ID:POSITION] "
    "[--choose ID:PATH] (the session window's toolbar built offscreen from JSON models: item ID TYPE STATE, "
    "segment ID N IMAGE active|inactive STATE, slider ID MIN MAX VALUE TICKS, menu ID PATH active|- STATE, rec TEXT; "
    "unchanged, updated or rebuilt after each --next; perform ACTION PARAM for each action sent; --show: in a window "
    "on the display W wide, at KIND ID X Y per control and for the overflow button, ready, then what clicks send, "
    "menuitem TITLE X Y STATE per entry "
    "of an opened menu, until standard input ends)",
    toolbar);
