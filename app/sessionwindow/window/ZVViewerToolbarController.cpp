#include "app/sessionwindow/window/ZVViewerToolbarController.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "ui-platform/color/ZVColor.h"
// clang-format off
#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QWidget>
#include <QWidgetAction>
#include <cmath>
#include <cstring>
// clang-format on

namespace {

constexpr const char* kTag = "ViewerToolbar";
constexpr const char* kFlex = "NSToolbarFlexibleSpaceItem";
constexpr const char* kSpace = "NSToolbarSpaceItem";
// Marks a control with the image it was built with and its place in the model, for tests and tools.
constexpr const char* kImageProperty = "zvImage";
constexpr const char* kRoleProperty = "zvRole";

QString qText(const NString* text)
{
    return text != nullptr ? QString::fromStdString(text->stdString()) : QString();
}

NSmartPtr<NString> string(const NDictionary* dictionary, const char* key)
{
    return dictionary != nullptr ? dictionary->stringObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
}

NSmartPtr<NArray> array(const NDictionary* dictionary, const char* key)
{
    return dictionary != nullptr ? dictionary->arrayForKey(NString::stringWithUTF8String(key)) : nullptr;
}

NSmartPtr<NDictionary> dictionary(const NDictionary* dictionary, const char* key)
{
    return dictionary != nullptr ? dictionary->dictionaryForKey(NString::stringWithUTF8String(key)) : nullptr;
}

bool flag(const NDictionary* dictionary, const char* key)
{
    return dictionary != nullptr && dictionary->boolForKey(NString::stringWithUTF8String(key));
}

double number(const NDictionary* dictionary, const char* key)
{
    NSmartPtr<NNumber> value
        = dictionary != nullptr ? dictionary->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
    return value != nullptr ? value->doubleValue() : 0.0;
}

NSmartPtr<NDictionary> dictionaryAt(const NArray* entries, int64_t index)
{
    if (entries == nullptr || index < 0 || uint64_t(index) >= entries->count())
        return nullptr;
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(entries->objectAtIndex(uint64_t(index)).get()));
}

bool isButtonGroup(const QString& type)
{
    static const char* const kinds[] = { "zoomButtons", "controlObserveButtons", "lockButtons", "clipboardButton",
        "ftButton", "chatButton", "screenshotButton", "cadButton", "connectionInfoButton" };
    for (const char* kind : kinds)
        if (type == QLatin1String(kind))
            return true;
    return false;
}

bool isSlider(const QString& type)
{
    return type == QLatin1String("qualitySlider") || type == QLatin1String("ssQualitySlider")
        || type == QLatin1String("bppSlider");
}

QString selectorImage(const QString& type)
{
    if (type == QLatin1String("displaySelector"))
        return QStringLiteral("VTDisplaysTemplate");
    if (type == QLatin1String("otherSelector"))
        return QStringLiteral("VTOtherTemplate");
    if (type == QLatin1String("scaleSelector"))
        return QStringLiteral("VTScaleTemplate");
    return {};
}

QLabel* icon(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(ZVViewerToolbarController::image(name).pixmap(22, 22));
    label->setProperty(kImageProperty, name);
    return label;
}

template <class T> T* childWithRole(QWidget* view, const char* role)
{
    if (view == nullptr)
        return nullptr;
    for (T* child : view->findChildren<T*>())
        if (child->property(kRoleProperty).toString() == QLatin1String(role))
            return child;
    return nullptr;
}

} // namespace

// Qt's own overflow button shows the hidden controls themselves; this one shows their menu forms instead.
class ZVViewerToolbarController::ExtensionFilter final : public QObject {
public:
    explicit ExtensionFilter(ZVViewerToolbarController* owner)
        : m_owner(owner)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return m_owner->eventFilterOnExtension(watched, int(event->type()));
    }

private:
    ZVViewerToolbarController* m_owner;
};

ZVViewerToolbarController::ZVViewerToolbarController(Performer performer)
    : m_performer(std::move(performer))
    , m_isDarkTheme([] { return ZVColor::isDarkTheme(); })
    , m_extensionFilter(std::make_unique<ExtensionFilter>(this))
{
    Q_INIT_RESOURCE(toolbarimages);
    replaceToolbar();
}

ZVViewerToolbarController::~ZVViewerToolbarController()
{
    m_items.clear();
    // A toolbar that a window took goes with the window.
    if (m_toolbar != nullptr && m_toolbar->parent() == nullptr)
        delete m_toolbar.data();
}

void ZVViewerToolbarController::replaceToolbar()
{
    m_items.clear();
    if (m_toolbar != nullptr && m_toolbar->parent() == nullptr)
        delete m_toolbar.data();
    m_toolbar = new QToolBar();
    m_toolbar->setObjectName(QStringLiteral("ZVToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // No customisation: neither the main window's toolbar menu nor a context menu of its own.
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    for (QToolButton* button : m_toolbar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        button->installEventFilter(m_extensionFilter.get());
}

bool ZVViewerToolbarController::setModel(NDictionary* model)
{
    if (model == nullptr || (m_model != nullptr && model->isEqual(m_model)))
        return false;
    std::vector<QString> identifiers;
    NSmartPtr<NArray> entries = array(model, "items");
    const uint64_t count = entries != nullptr ? entries->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NString> type = string(dictionaryAt(entries, int64_t(i)), "type");
        const QString kind = qText(type);
        if (kind == QLatin1String("flex"))
            identifiers.emplace_back(QLatin1String(kFlex));
        else if (kind == QLatin1String("space"))
            identifiers.emplace_back(QLatin1String(kSpace));
        else
            identifiers.emplace_back(QString::number(qulonglong(i)));
    }
    if (identifiers == m_itemIdentifiers && m_model != nullptr) {
        for (const std::unique_ptr<Item>& item : m_items)
            updateViewForItem(*item, model);
        m_model = model;
        return true;
    }
    m_itemIdentifiers = std::move(identifiers);
    replaceToolbar();
    // The items are built from the new model only.
    m_model = model;
    populate();
    return true;
}

void ZVViewerToolbarController::populate()
{
    for (const QString& identifier : m_itemIdentifiers) {
        if (identifier == QLatin1String(kFlex) || identifier == QLatin1String(kSpace)) {
            auto* space = new QWidget();
            if (identifier == QLatin1String(kFlex))
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                space->setFixedWidth(kSpaceWidth);
            auto item = std::make_unique<Item>();
            item->identifier = identifier;
            item->type = identifier == QLatin1String(kFlex) ? QStringLiteral("flex") : QStringLiteral("space");
            item->view = space;
            item->action = m_toolbar->addWidget(space);
            m_items.push_back(std::move(item));
            continue;
        }
        std::unique_ptr<Item> item = itemForIdentifier(identifier);
        m_items.push_back(std::move(item));
    }
}

std::unique_ptr<ZVViewerToolbarController::Item> ZVViewerToolbarController::itemForIdentifier(const QString& identifier)
{
    auto item = std::make_unique<Item>();
    item->identifier = identifier;
    const bool allDisabled = flag(m_model, "isDisabled");
    NSmartPtr<NDictionary> entry = entryAt(m_model, identifier.toLongLong());
    QWidget* view = setupViewForItem(*item, entry, allDisabled);
    item->view = view;
    item->action = m_toolbar->addWidget(view);
    item->action->setEnabled(!allDisabled);
    setMenuForm(*item, entry);
    return item;
}

NSmartPtr<NDictionary> ZVViewerToolbarController::entryAt(const NDictionary* model, int64_t index) const
{
    return dictionaryAt(array(model, "items"), index);
}

QWidget* ZVViewerToolbarController::setupViewForItem(Item& item, NDictionary* entry, bool allDisabled)
{
    ++m_builtViews;
    const int64_t index = item.identifier.toLongLong();
    item.type = qText(string(entry, "type"));
    if (isButtonGroup(item.type))
        return buttonGroup(entry, index, allDisabled);
    if (!selectorImage(item.type).isEmpty())
        return selector(entry, index, item.type, allDisabled);
    if (isSlider(item.type))
        return sliderView(entry, index, item.type, allDisabled);
    if (item.type == QLatin1String("recLabel"))
        return recordingIndicator(index, allDisabled);
    auto* empty = new QWidget();
    empty->setFixedSize(0, 0);
    return empty;
}

QWidget* ZVViewerToolbarController::buttonGroup(NDictionary* entry, int64_t index, bool allDisabled)
{
    auto* group = new QWidget();
    group->setProperty(kRoleProperty, QStringLiteral("buttonGroup"));
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    NSmartPtr<NArray> buttons = array(entry, "items");
    const uint64_t count = buttons != nullptr ? buttons->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NDictionary> button = dictionaryAt(buttons, int64_t(i));
        auto* segment = new QToolButton(group);
        segment->setProperty(kRoleProperty, QStringLiteral("segment"));
        segment->setObjectName(QStringLiteral("segment-%1-%2").arg(index).arg(i));
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setEnabled(!flag(button, "isDisabled"));
        segment->setChecked(flag(button, "isActive"));
        const QString name = imageNameForAction(string(button, "action"));
        segment->setProperty(kImageProperty, name);
        segment->setIcon(name.isEmpty() ? QIcon() : image(name));
        segment->setIconSize(QSize(20, 20));
        segment->setToolTip(qText(string(button, "title")));
        QObject::connect(segment, &QToolButton::clicked, segment,
            [this, segment, index, i] { buttonAction(segment, index, int64_t(i)); });
        layout->addWidget(segment);
    }
    group->setEnabled(!allDisabled);
    group->adjustSize();
    return group;
}

QWidget* ZVViewerToolbarController::selector(NDictionary* entry, int64_t index, const QString& type, bool allDisabled)
{
    auto* button = new QToolButton();
    button->setProperty(kRoleProperty, QStringLiteral("selector"));
    button->setObjectName(QStringLiteral("selector-%1").arg(index));
    button->setAutoRaise(true);
    const QString title = qText(string(entry, "title"));
    const QString name = selectorImage(type);
    QIcon found = image(name);
    if (!found.isNull()) {
        button->setIcon(found);
        button->setIconSize(QSize(20, 20));
        button->setToolTip(title);
        button->setProperty(kImageProperty, name);
    } else {
        // A text button with the generic arrow to the right of its title.
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setLayoutDirection(Qt::RightToLeft);
        button->setIcon(image(QStringLiteral("vTemplate")));
        button->setText(title + QLatin1Char(' '));
        button->setProperty(kImageProperty, QStringLiteral("vTemplate"));
    }
    button->setEnabled(!allDisabled);
    QObject::connect(button, &QToolButton::clicked, button, [this, button, index] { selectorAction(button, index); });
    button->adjustSize();
    return button;
}

QWidget* ZVViewerToolbarController::sliderView(NDictionary* entry, int64_t index, const QString& type, bool allDisabled)
{
    QString low = QStringLiteral("VTSSQualityLow");
    QString high = QStringLiteral("VTSSQualityHigh");
    int spacing = 2;
    if (type == QLatin1String("qualitySlider")) {
        const bool dark = m_isDarkTheme != nullptr && m_isDarkTheme();
        low = dark ? QStringLiteral("VTQMin") : QStringLiteral("VTQMinLight");
        high = dark ? QStringLiteral("VTQMax") : QStringLiteral("VTQMaxLight");
        spacing = 8;
    } else if (type == QLatin1String("bppSlider")) {
        low = QStringLiteral("VTBPPLow");
        high = QStringLiteral("VTBPPHigh");
    }
    auto* container = new QWidget();
    container->setProperty(kRoleProperty, QStringLiteral("sliderItem"));
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    QLabel* left = icon(low, container);
    left->setProperty(kRoleProperty, QStringLiteral("leftIcon"));
    auto* slider = new QSlider(Qt::Horizontal, container);
    slider->setProperty(kRoleProperty, QStringLiteral("slider"));
    slider->setObjectName(QStringLiteral("slider-%1").arg(index));
    const double minimum = number(entry, "valueMin");
    const double maximum = number(entry, "valueMax");
    slider->setRange(int(minimum), int(maximum));
    slider->setValue(int(number(entry, "valueSelected")));
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(1);
    slider->setPageStep(1);
    slider->setMinimumWidth(40);
    slider->setMaximumWidth(120);
    slider->setFixedHeight(22);
    slider->setEnabled(!allDisabled);
    QObject::connect(slider, &QSlider::valueChanged, slider, [this, slider, index] {
        if (!m_updating)
            sliderAction(slider, index);
    });
    QLabel* right = icon(high, container);
    right->setProperty(kRoleProperty, QStringLiteral("rightIcon"));
    layout->addWidget(left);
    layout->addWidget(slider, 1);
    layout->addWidget(right);
    const int icons = left->pixmap().width() + right->pixmap().width();
    container->setMinimumWidth(icons + 2 * spacing + 40);
    container->setMaximumWidth(icons + 2 * spacing + 120);
    container->setFixedHeight(22);
    return container;
}

QWidget* ZVViewerToolbarController::recordingIndicator(int64_t index, bool allDisabled)
{
    auto* container = new QWidget();
    container->setProperty(kRoleProperty, QStringLiteral("recordingItem"));
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* indicator = icon(QStringLiteral("VTRecIndicator"), container);
    auto* label = new QLabel(container);
    label->setProperty(kRoleProperty, QStringLiteral("recLabel"));
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setFixedWidth(90);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_recControlLabel = label;
    auto* stop = new QToolButton(container);
    stop->setProperty(kRoleProperty, QStringLiteral("stop"));
    stop->setObjectName(QStringLiteral("stop-%1").arg(index));
    stop->setAutoRaise(true);
    stop->setIcon(image(QStringLiteral("VTRecStopTemplate")));
    stop->setProperty(kImageProperty, QStringLiteral("VTRecStopTemplate"));
    stop->setEnabled(!allDisabled);
    QObject::connect(stop, &QToolButton::clicked, stop, [this] {
        if (m_performer != nullptr)
            m_performer(NSTR("recordingStop"), nullptr);
    });
    layout->addWidget(indicator, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addSpacing(2);
    layout->addWidget(stop, 0, Qt::AlignVCenter);
    container->setFixedHeight(22);
    return container;
}

void ZVViewerToolbarController::updateViewForItem(Item& item, NDictionary* model)
{
    if (item.identifier == QLatin1String(kFlex) || item.identifier == QLatin1String(kSpace))
        return;
    const bool allDisabled = flag(model, "isDisabled");
    NSmartPtr<NDictionary> entry = entryAt(model, item.identifier.toLongLong());
    if (isButtonGroup(item.type)) {
        NSmartPtr<NArray> buttons = array(entry, "items");
        const std::vector<QAbstractButton*> row = segments(item);
        // A model that changed the number of entries touches only the segments both have.
        for (size_t i = 0; i < row.size(); ++i) {
            NSmartPtr<NDictionary> button = dictionaryAt(buttons, int64_t(i));
            if (button == nullptr)
                break;
            row[i]->setEnabled(!flag(button, "isDisabled"));
            row[i]->setChecked(flag(button, "isActive"));
        }
    } else if (isSlider(item.type)) {
        if (QSlider* control = slider(item)) {
            control->setEnabled(!allDisabled);
            if (entry != nullptr && entry->objectForKey(NSTR("valueSelected")) != nullptr) {
                m_updating = true;
                control->setValue(int(number(entry, "valueSelected")));
                m_updating = false;
            }
        }
    } else if (item.type == QLatin1String("recLabel")) {
        if (QAbstractButton* stop = stopButton(item))
            stop->setEnabled(!allDisabled);
    }
    if (item.action != nullptr)
        item.action->setEnabled(!allDisabled);
    setMenuForm(item, entry);
}

void ZVViewerToolbarController::setMenuForm(Item& item, NDictionary* entry)
{
    NSmartPtr<NDictionary> form = dictionary(entry, "menuForm");
    // Menus are costly widgets: an unchanged description keeps the one built, which shows the same.
    if (item.menuForm != nullptr && form != nullptr && item.menuFormModel != nullptr
        && form->isEqual(item.menuFormModel))
        return;
    delete item.menuForm.data();
    item.menuFormMenu.reset();
    item.menuFormModel = form;
    if (form == nullptr)
        return;
    item.menuForm = generateMenuItem(form, m_toolbar);
    // Its submenu is made when someone looks at it: the overflow menu builds its own from the model.
}

QAction* ZVViewerToolbarController::menuFormOf(Item& item)
{
    if (item.menuForm == nullptr || item.menuFormMenu != nullptr)
        return item.menuForm;
    if (NSmartPtr<NArray> children = array(item.menuFormModel, "children")) {
        item.menuFormMenu.reset(generateMenu(children, nullptr));
        item.menuForm->setMenu(item.menuFormMenu.get());
    }
    return item.menuForm;
}

void ZVViewerToolbarController::updateRecControl(const QString& text)
{
    if (m_recControlLabel != nullptr)
        m_recControlLabel->setText(text);
}

QString ZVViewerToolbarController::imageNameForAction(const NString* action)
{
    static const char* const table[][2] = { { "zoomActual", "ZoomActual" }, { "zoomFit", "ZoomFit" },
        { "controlMode", "Control" }, { "observeMode", "Observe" }, { "clipboardAutosyncToggle", "ClipboardAutosync" },
        { "screenLock", "Lock" }, { "screenUnlock", "Unlock" }, { "screenshot", "Screenshot" },
        { "cadSequenceSend", "SendCAD" }, { "connectionInfoShow", "ConnectionInfo" },
        { "connectionInfoHide", "ConnectionInfo" }, { "fileTransfer", "FileTransfer" }, { "chat", "Chat" } };
    if (action == nullptr)
        return {};
    const std::string name = action->stdString();
    for (const auto& row : table)
        if (name == row[0])
            return QStringLiteral("VT%1Template").arg(QLatin1String(row[1]));
    return {};
}

QIcon ZVViewerToolbarController::image(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QString path = QStringLiteral(":/viewertoolbar/%1.png").arg(name);
    if (!QFile::exists(path))
        return {};
    return QIcon(path);
}

QAction* ZVViewerToolbarController::generateMenuItem(NDictionary* entry, QObject* parent)
{
    auto* item = new QAction(qText(string(entry, "title")), parent);
    const bool active = flag(entry, "isActive");
    item->setCheckable(active);
    item->setChecked(active);
    // A disabled entry shows greyed and cannot be chosen.
    item->setEnabled(!flag(entry, "isDisabled"));
    NSmartPtr<NDictionary> kept(entry);
    QObject::connect(item, &QAction::triggered, item, [this, kept] { performEntry(kept); });
    return item;
}

QMenu* ZVViewerToolbarController::generateMenu(NArray* entries, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const uint64_t count = entries != nullptr ? entries->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NDictionary> entry = dictionaryAt(entries, int64_t(i));
        const QString type = qText(string(entry, "type"));
        if (type == QLatin1String("menuitem")) {
            menu->addAction(generateMenuItem(entry, menu));
        } else if (type == QLatin1String("submenu")) {
            QMenu* submenu = generateMenu(array(entry, "children"), menu);
            submenu->setTitle(qText(string(entry, "title")));
            menu->addMenu(submenu);
        } else if (type == QLatin1String("separator")) {
            menu->addSeparator();
        } else {
            NSmartPtr<NString> named = string(entry, "type");
            NLog(kTag, nullptr, kNLogDebug, "unknown model item type: %N.", named.get());
        }
    }
    return menu;
}

QAction* ZVViewerToolbarController::generateMenuForm(NDictionary* menuForm, QWidget* parent)
{
    QAction* item = generateMenuItem(menuForm, parent);
    if (NSmartPtr<NArray> children = array(menuForm, "children"))
        item->setMenu(generateMenu(children, parent));
    return item;
}

void ZVViewerToolbarController::showMenu(QMenu* menu, QAbstractButton* button)
{
    // The items as shown, those that cannot be chosen in brackets: the journeys walk the menu by them.
    QStringList shown;
    for (const QAction* action : menu->actions())
        shown << (action->isSeparator() ? QStringLiteral("-")
                : action->isEnabled()   ? action->text()
                                        : QLatin1Char('(') + action->text() + QLatin1Char(')'));
    NLog(kTag, nullptr, kNLogDebug, "menu shown: [%s].", shown.join(QStringLiteral(", ")).toUtf8().constData());
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 2)));
}

QMenu* ZVViewerToolbarController::overflowMenu(bool everyItem, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const std::unique_ptr<Item>& item : m_items) {
        if (item->menuForm == nullptr || (!everyItem && item->view != nullptr && item->view->isVisible()))
            continue;
        NSmartPtr<NDictionary> form = dictionary(entryAt(m_model, item->identifier.toLongLong()), "menuForm");
        menu->addAction(generateMenuForm(form, menu));
    }
    return menu;
}

bool ZVViewerToolbarController::eventFilterOnExtension(QObject* watched, int type)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    if (button == nullptr)
        return false;
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)
        return true;
    if (type != QEvent::MouseButtonPress)
        return false;
    QMenu* menu = overflowMenu(false, button);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    showMenu(menu, button);
    return true;
}

std::vector<QAbstractButton*> ZVViewerToolbarController::segments(const Item& item)
{
    std::vector<QAbstractButton*> row;
    if (item.view == nullptr || item.view->property(kRoleProperty).toString() != QLatin1String("buttonGroup"))
        return row;
    for (QObject* child : item.view->children())
        if (auto* button = qobject_cast<QAbstractButton*>(child))
            row.push_back(button);
    return row;
}

QSlider* ZVViewerToolbarController::slider(const Item& item)
{
    return childWithRole<QSlider>(item.view, "slider");
}

QAbstractButton* ZVViewerToolbarController::stopButton(const Item& item)
{
    return childWithRole<QAbstractButton>(item.view, "stop");
}

QAbstractButton* ZVViewerToolbarController::selectorButton(const Item& item)
{
    if (item.view == nullptr || item.view->property(kRoleProperty).toString() != QLatin1String("selector"))
        return nullptr;
    return qobject_cast<QAbstractButton*>(item.view.data());
}

void ZVViewerToolbarController::buttonAction(QAbstractButton* segment, int64_t index, int64_t number)
{
    // The click toggled the segment: put it back, the next model says what it shows.
    segment->setChecked(!segment->isChecked());
    NSmartPtr<NDictionary> entry = entryAt(m_model, index);
    performEntry(dictionaryAt(array(entry, "items"), number));
}

void ZVViewerToolbarController::selectorAction(QAbstractButton* button, int64_t index)
{
    // Built anew on every click, so that the menu shows the current model.
    NSmartPtr<NDictionary> entry = entryAt(m_model, index);
    QMenu* menu = generateMenu(array(entry, "children"), button);
    menu->setObjectName(QStringLiteral("selectorMenu-%1").arg(index));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    showMenu(menu, button);
}

void ZVViewerToolbarController::sliderAction(QSlider* slider, int64_t index)
{
    NSmartPtr<NDictionary> entry = entryAt(m_model, index);
    performEntry(dictionaryAt(array(entry, "values"), int64_t(slider->value())));
}

void ZVViewerToolbarController::performEntry(const NDictionary* entry)
{
    if (entry == nullptr || m_performer == nullptr)
        return;
    NSmartPtr<NString> action = string(entry, "action");
    if (action == nullptr)
        return;
    NSmartPtr<NObject> param = entry->objectForKey(NSTR("param"));
    m_performer(action, param);
}
