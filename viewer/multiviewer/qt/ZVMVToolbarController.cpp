// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVToolbarController.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
// clang-format on

namespace {

const char* const kTag = "MVToolbar";
constexpr int kSliderSteps = 1000;

QString loc(const char* text, const char* comment)
{
    return QString::fromStdString(NLocalizedString(text, comment)->stdString());
}

QString label(const char* text)
{
    return loc(text, "[Mac] MultiViewer Toolbar - label");
}

QString tip(const char* text)
{
    return loc(text, "[Mac] MultiViewer Toolbar - tooltip");
}

QString menuItem(const char* text)
{
    return loc(text, "[Mac] MultiViewer Toolbar - menuForm item");
}

// The artwork of the template images: monochrome shapes on a 16-point grid.
void drawTemplate(QPainter& p, const QString& name)
{
    auto triangle = [&p](double x, bool right) {
        QPainterPath path;
        if (right) {
            path.moveTo(x, 3);
            path.lineTo(x + 6, 8);
            path.lineTo(x, 13);
        } else {
            path.moveTo(x + 6, 3);
            path.lineTo(x, 8);
            path.lineTo(x + 6, 13);
        }
        path.closeSubpath();
        p.fillPath(path, p.pen().color());
    };
    if (name == "MVSlideshowRwdTemplate") {
        triangle(1, false);
        triangle(7, false);
    } else if (name == "MVSlideshowFwdTemplate") {
        triangle(2, true);
        triangle(8, true);
    } else if (name == "MVSlideshowPlayTemplate") {
        QPainterPath path;
        path.moveTo(4, 2);
        path.lineTo(13, 8);
        path.lineTo(4, 14);
        path.closeSubpath();
        p.fillPath(path, p.pen().color());
    } else if (name == "MVSlideshowPauseTemplate") {
        p.fillRect(QRectF(4, 2, 3, 12), p.pen().color());
        p.fillRect(QRectF(9, 2, 3, 12), p.pen().color());
    } else if (name == "MVObserveTemplate") {
        p.drawEllipse(QRectF(1.5, 4.5, 13, 7));
        p.setBrush(p.pen().color());
        p.drawEllipse(QRectF(6, 6, 4, 4));
    } else if (name == "MVControlTemplate") {
        QPainterPath path;
        path.moveTo(4, 1);
        path.lineTo(4, 14);
        path.lineTo(7, 11);
        path.lineTo(10, 15);
        path.lineTo(12, 14);
        path.lineTo(9, 10);
        path.lineTo(13, 10);
        path.closeSubpath();
        p.fillPath(path, p.pen().color());
    } else if (name == "MVCurtainTemplate") {
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.fillRect(QRectF(2, 3, 12, 8), p.pen().color());
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
    } else if (name == "MVRemoveTemplate") {
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
    } else if (name == "MVZoomSmallTemplate") {
        p.drawRect(QRectF(5.5, 5.5, 5, 5));
    } else if (name == "MVZoomLargeTemplate") {
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
    } else if (name == "MVQualityLowTemplate") {
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                if ((x + y) % 2 == 0)
                    p.fillRect(QRectF(2 + x * 3, 2 + y * 3, 3, 3), p.pen().color());
    } else if (name == "MVQualityHighTemplate") {
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.drawLine(QPointF(5, 11), QPointF(8, 6));
        p.drawLine(QPointF(8, 6), QPointF(11, 11));
    } else if (name == "MVOptionsTemplate") {
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
        p.setBrush(p.pen().color());
        p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
    }
}

} // namespace

ZVMVSegmentedControl::ZVMVSegmentedControl(int segments, bool selectOne, QWidget* parent)
    : QWidget(parent)
    , m_selectOne(selectOne)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < segments; ++i) {
        auto* button = new QToolButton(this);
        button->setCheckable(selectOne);
        button->setAutoRaise(false);
        button->setIconSize(QSize(16, 16));
        connect(button, &QToolButton::clicked, this, [this, i] { clickSegment(i); });
        row->addWidget(button);
        m_buttons.push_back(button);
    }
}

void ZVMVSegmentedControl::setSelectedSegment(int index)
{
    m_selected = index;
    if (m_selectOne)
        for (int i = 0; i < segmentCount(); ++i)
            m_buttons[size_t(i)]->setChecked(i == index);
}

void ZVMVSegmentedControl::clickSegment(int index)
{
    if (index < 0 || index >= segmentCount() || !m_buttons[size_t(index)]->isEnabled())
        return;
    setSelectedSegment(index);
    if (m_action)
        m_action(this);
    // A momentary control keeps no selection.
    if (!m_selectOne)
        m_selected = -1;
}

QIcon ZVMVToolbarController::templateIcon(const char* name)
{
    QIcon icon;
    const QColor colours[] = { QApplication::palette().color(QPalette::Active, QPalette::WindowText),
        QApplication::palette().color(QPalette::Disabled, QPalette::WindowText) };
    for (int scale = 1; scale <= 2; ++scale) {
        for (int state = 0; state < 2; ++state) {
            QPixmap pixmap(16 * scale, 16 * scale);
            pixmap.setDevicePixelRatio(scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colours[state], 1.2));
            drawTemplate(painter, QString::fromLatin1(name));
            painter.end();
            icon.addPixmap(pixmap, state == 0 ? QIcon::Normal : QIcon::Disabled);
        }
    }
    return icon;
}

ZVMVToolbarController::ZVMVToolbarController(ZVMVWindowEvents* viewer, QObject* parent)
    : QObject(parent)
    , m_viewer(viewer)
    , m_toolbar(new QToolBar)
{
    m_toolbar->setObjectName(QString::fromLatin1(kSettingsKey));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_toolbar->installEventFilter(this);

    m_slideshowControl
        = makeSegmented(3, false, { "MVSlideshowRwdTemplate", "MVSlideshowPlayTemplate", "MVSlideshowFwdTemplate" },
            { tip("Previous page"), QString(), tip("Next page") }, false);
    m_slideshowControl->setToolTip(tip("Navigation"));
    m_slideshowControl->setAction([this](ZVMVSegmentedControl* c) { slideshowControlAction(c->selectedSegment()); });
    addItem(kSlideshowControl, m_slideshowControl, label("Navigation"), tip("Navigation"));
    addSubmenu(kSlideshowControl, { { menuItem("Previous page"), 0 }, { QString(), 1 }, { menuItem("Next page"), 2 } },
        [this](int tag) { slideshowControlAction(tag); });

    m_connectControl = makeSegmented(3, false, { "MVObserveTemplate", "MVControlTemplate", "MVCurtainTemplate" },
        { tip("Connect in Observe mode"), tip("Connect in Control mode"), tip("Connect in Curtain mode") }, false);
    m_connectControl->setAction([this](ZVMVSegmentedControl* c) { connectControlAction(c->selectedSegment()); });
    addItem(kConnectControl, m_connectControl, label("Connect"), QString());
    addSubmenu(kConnectControl, { { menuItem("Observe"), 0 }, { menuItem("Control"), 1 }, { menuItem("Curtain"), 2 } },
        [this](int tag) { connectControlAction(tag); });

    m_removeControl = makeSegmented(1, false, { "MVRemoveTemplate" }, { QString() }, false);
    m_removeControl->setToolTip(tip("Remove selected server"));
    m_removeControl->setAction([this](ZVMVSegmentedControl*) { m_viewer->toolbarAction(6); });
    addItem(kRemoveControl, m_removeControl, label("Remove"), tip("Remove selected server"));

    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_flexibleSpace = m_toolbar->addWidget(spacer);

    addItem(kItemWidthSlider, makeItemWidthSlider(), label("Item size"), QString());
    addSubmenu(kItemWidthSlider,
        { { menuItem("Min"), 0 }, { QStringLiteral("2"), 1 }, { QStringLiteral("3"), 2 }, { QStringLiteral("4"), 3 },
            { menuItem("Max"), 4 } },
        [this](int tag) { itemWidthMenuAction(tag); });

    m_qualityControl = makeSegmented(2, true, { "MVQualityLowTemplate", "MVQualityHighTemplate" }, {}, true);
    m_qualityControl->setAction([this](ZVMVSegmentedControl* c) { qualityControlAction(c->selectedSegment(), false); });
    addItem(kQualityControl, m_qualityControl, label("Quality"), QString());
    QMenu* quality = addSubmenu(kQualityControl, { { menuItem("Low"), 0 }, { menuItem("High"), 1 } },
        [this](int tag) { qualityControlAction(tag, true); });
    for (QAction* entry : quality->actions())
        entry->setCheckable(true);

    m_optionsControl = makeSegmented(1, false, { "MVOptionsTemplate" }, { QString() }, true);
    m_optionsControl->setAction([this](ZVMVSegmentedControl*) { m_viewer->toolbarAction(7); });
    addItem(kOptionsControl, m_optionsControl, label("Options"), QString());

    // The remove and options menu forms are single entries.
    for (const char* identifier : { kRemoveControl, kOptionsControl }) {
        Item& item = m_items[QString::fromLatin1(identifier)];
        item.menuForm = new QAction(item.label, this);
        const int code = identifier == kRemoveControl ? 6 : 7;
        connect(item.menuForm, &QAction::triggered, this, [this, code] { m_viewer->toolbarAction(code); });
    }

    m_overflowMenu = new QMenu;
    m_overflowButton = new QToolButton;
    m_overflowButton->setText(QStringLiteral("\u00bb"));
    m_overflowButton->setPopupMode(QToolButton::InstantPopup);
    m_overflowButton->setMenu(m_overflowMenu);
    m_toolbar->addWidget(m_overflowButton);

    m_customiseMenu = new QMenu;
    for (const QString& identifier : allowedItems()) {
        Item& item = m_items[identifier];
        item.customiseEntry = m_customiseMenu->addAction(item.label);
        item.customiseEntry->setCheckable(true);
        item.customiseEntry->setChecked(true);
        connect(item.customiseEntry, &QAction::toggled, this, [this, identifier](bool on) {
            setItemShown(identifier, on);
            saveCustomisation();
        });
    }
    restoreCustomisation();
    refreshSlideshow();
    refreshConnect();
    refreshRemove();
    refreshQuality();
    rebuildOverflowMenu();
    NLog(kTag, this, kNLogDebug, "inited.");
}

ZVMVToolbarController::~ZVMVToolbarController()
{
    delete m_overflowMenu;
    delete m_customiseMenu;
}

ZVMVSegmentedControl* ZVMVToolbarController::makeSegmented(
    int segments, bool selectOne, std::vector<const char*> images, std::vector<QString> toolTips, bool enabled)
{
    auto* control = new ZVMVSegmentedControl(segments, selectOne);
    for (int i = 0; i < segments; ++i) {
        control->segment(i)->setIcon(templateIcon(images[size_t(i)]));
        if (size_t(i) < toolTips.size())
            control->segment(i)->setToolTip(toolTips[size_t(i)]);
        control->segment(i)->setEnabled(enabled);
    }
    return control;
}

QWidget* ZVMVToolbarController::makeItemWidthSlider()
{
    auto* container = new QWidget;
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto icon = [](const char* name) {
        auto* view = new QLabel;
        view->setFixedSize(24, 24);
        view->setAlignment(Qt::AlignCenter);
        view->setPixmap(templateIcon(name).pixmap(16, 16));
        return view;
    };
    m_itemWidthSlider = new QSlider(Qt::Horizontal);
    m_itemWidthSlider->setRange(0, kSliderSteps);
    m_itemWidthSlider->setFixedHeight(24);
    row->addWidget(icon("MVZoomSmallTemplate"));
    row->addWidget(m_itemWidthSlider, 1);
    row->addSpacing(4);
    row->addWidget(icon("MVZoomLargeTemplate"));
    container->setMinimumWidth(118);
    container->setMaximumWidth(160);
    container->setFixedHeight(24);
    connect(m_itemWidthSlider, &QSlider::valueChanged, this, [this] {
        if (!m_itemWidthSlider->signalsBlocked())
            itemWidthSliderAction();
    });
    return container;
}

void ZVMVToolbarController::addItem(
    const char* identifier, QWidget* widget, const QString& text, const QString& toolTip)
{
    Item& item = m_items[QString::fromLatin1(identifier)];
    item.label = text;
    if (!toolTip.isEmpty())
        widget->setToolTip(toolTip);
    widget->setObjectName(QString::fromLatin1(identifier));
    item.toolbarAction = m_toolbar->addWidget(widget);
    item.toolbarAction->setText(text);
}

QMenu* ZVMVToolbarController::addSubmenu(
    const char* identifier, std::vector<std::pair<QString, int>> entries, const std::function<void(int)>& action)
{
    Item& item = m_items[QString::fromLatin1(identifier)];
    auto* submenu = new QMenu(m_toolbar);
    for (const auto& [title, tag] : entries) {
        QAction* entry = submenu->addAction(title);
        entry->setData(tag);
        connect(entry, &QAction::triggered, this, [action, tag = tag] { action(tag); });
    }
    item.menuForm = new QAction(item.label, this);
    item.menuForm->setMenu(submenu);
    m_submenus[QString::fromLatin1(identifier)] = submenu;
    return submenu;
}

std::vector<QString> ZVMVToolbarController::allowedItems()
{
    return { QString::fromLatin1(kSlideshowControl), QString::fromLatin1(kItemWidthSlider),
        QString::fromLatin1(kQualityControl), QString::fromLatin1(kOptionsControl) };
}

std::vector<QString> ZVMVToolbarController::defaultItems()
{
    return { QString::fromLatin1(kSlideshowControl), QString::fromLatin1(kConnectControl),
        QString::fromLatin1(kRemoveControl), QString::fromLatin1(kItemWidthSlider),
        QString::fromLatin1(kQualityControl), QString::fromLatin1(kOptionsControl) };
}

std::vector<QString> ZVMVToolbarController::shownItems() const
{
    std::vector<QString> shown;
    for (const QString& identifier : defaultItems())
        if (m_items.at(identifier).toolbarAction->isVisible())
            shown.push_back(identifier);
    return shown;
}

bool ZVMVToolbarController::isShown(const char* identifier) const
{
    return m_items.at(QString::fromLatin1(identifier)).toolbarAction->isVisible();
}

void ZVMVToolbarController::setItemShown(const QString& identifier, bool shown)
{
    auto found = m_items.find(identifier);
    // Connect and remove stay.
    if (found == m_items.end() || found->second.customiseEntry == nullptr)
        return;
    Item& item = found->second;
    if (item.toolbarAction->isVisible() == shown)
        return;
    item.toolbarAction->setVisible(shown);
    {
        const QSignalBlocker blocker(item.customiseEntry);
        item.customiseEntry->setChecked(shown);
    }
    // An item put back shows the current state at once.
    if (shown) {
        if (identifier == QLatin1String(kSlideshowControl))
            refreshSlideshow();
        else if (identifier == QLatin1String(kQualityControl))
            refreshQuality();
    }
    rebuildOverflowMenu();
}

void ZVMVToolbarController::restoreCustomisation()
{
    NSmartPtr<NString> saved
        = NAppSettings::stringForKey(NAppSettings::shared(), NString::stringWithUTF8String(kSettingsKey));
    if (!saved)
        return;
    const QStringList shown = QString::fromStdString(saved->stdString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& identifier : allowedItems())
        setItemShown(identifier, shown.contains(identifier));
}

void ZVMVToolbarController::saveCustomisation() const
{
    QStringList shown;
    for (const QString& identifier : shownItems())
        shown.append(identifier);
    NAppSettings::shared()->setObjectForKey(NString::stringWithStdString(shown.join(QLatin1Char(',')).toStdString()),
        NString::stringWithUTF8String(kSettingsKey));
}

void ZVMVToolbarController::rebuildOverflowMenu()
{
    m_overflowMenu->clear();
    for (const QString& identifier : shownItems())
        m_overflowMenu->addAction(m_items.at(identifier).menuForm);
}

QAction* ZVMVToolbarController::menuForm(const QString& identifier) const
{
    auto found = m_items.find(identifier);
    return found == m_items.end() ? nullptr : found->second.menuForm;
}

ZVMVSegmentedControl* ZVMVToolbarController::control(const QString& identifier) const
{
    if (identifier == QLatin1String(kSlideshowControl))
        return m_slideshowControl;
    if (identifier == QLatin1String(kConnectControl))
        return m_connectControl;
    if (identifier == QLatin1String(kRemoveControl))
        return m_removeControl;
    if (identifier == QLatin1String(kQualityControl))
        return m_qualityControl;
    if (identifier == QLatin1String(kOptionsControl))
        return m_optionsControl;
    return nullptr;
}

void ZVMVToolbarController::setSlideshowEnabled(bool enabled)
{
    if (m_isSlideshowEnabled == enabled)
        return;
    m_isSlideshowEnabled = enabled;
    refreshSlideshow();
}

void ZVMVToolbarController::setSlideshowPlaying(bool playing)
{
    if (m_isSlideshowPlaying == playing)
        return;
    m_isSlideshowPlaying = playing;
    refreshSlideshow();
}

void ZVMVToolbarController::setObserveEnabled(bool observe, bool control, bool curtain)
{
    if (m_isObserveEnabled == observe && m_isControlEnabled == control && m_isCurtainEnabled == curtain)
        return;
    m_isObserveEnabled = observe;
    m_isControlEnabled = control;
    m_isCurtainEnabled = curtain;
    refreshConnect();
}

void ZVMVToolbarController::setRemoveEnabled(bool enabled)
{
    if (m_isRemoveEnabled == enabled)
        return;
    m_isRemoveEnabled = enabled;
    refreshRemove();
}

void ZVMVToolbarController::setItemWidth(double width)
{
    const QSignalBlocker blocker(m_itemWidthSlider);
    m_itemWidthSlider->setValue(int(std::lround(std::clamp(width, 0.0, 1.0) * kSliderSteps)));
}

void ZVMVToolbarController::setQuality(int32_t quality)
{
    m_qualityControl->setSelectedSegment(quality);
    refreshQuality();
}

void ZVMVToolbarController::refreshSlideshow()
{
    for (int i = 0; i < 3; ++i)
        m_slideshowControl->segment(i)->setEnabled(m_isSlideshowEnabled);
    QMenu* submenu = m_submenus[QString::fromLatin1(kSlideshowControl)];
    for (QAction* entry : submenu->actions())
        entry->setEnabled(m_isSlideshowEnabled);
    const char* image = m_isSlideshowPlaying ? "MVSlideshowPauseTemplate" : "MVSlideshowPlayTemplate";
    const QString text = menuItem(m_isSlideshowPlaying ? "Stop slideshow" : "Start slideshow");
    m_slideshowControl->segment(1)->setIcon(templateIcon(image));
    m_slideshowControl->segment(1)->setToolTip(text);
    submenu->actions().at(1)->setText(text);
    validated();
}

void ZVMVToolbarController::refreshConnect()
{
    const bool flags[] = { m_isObserveEnabled, m_isControlEnabled, m_isCurtainEnabled };
    QMenu* submenu = m_submenus[QString::fromLatin1(kConnectControl)];
    for (int i = 0; i < 3; ++i) {
        m_connectControl->segment(i)->setEnabled(flags[i]);
        submenu->actions().at(i)->setEnabled(flags[i]);
    }
    validated();
}

void ZVMVToolbarController::refreshRemove()
{
    m_removeControl->segment(0)->setEnabled(m_isRemoveEnabled);
    if (QAction* form = m_items[QString::fromLatin1(kRemoveControl)].menuForm)
        form->setEnabled(m_isRemoveEnabled);
    validated();
}

void ZVMVToolbarController::refreshQuality()
{
    QMenu* submenu = m_submenus[QString::fromLatin1(kQualityControl)];
    const bool low = m_qualityControl->selectedSegment() == 0;
    submenu->actions().at(0)->setChecked(low);
    submenu->actions().at(1)->setChecked(!low);
}

void ZVMVToolbarController::validated()
{
    NNotificationCenter::defaultCenter()->postNotification(NSTR("ZVToolbarInvalidated"), nullptr, nullptr);
}

void ZVMVToolbarController::slideshowControlAction(int index)
{
    if (index < 0 || index > 2)
        return;
    m_viewer->toolbarAction(index);
}

void ZVMVToolbarController::connectControlAction(int index)
{
    if (index < 0 || index > 2)
        return;
    m_viewer->toolbarAction(3 + index);
}

void ZVMVToolbarController::itemWidthSliderAction()
{
    m_viewer->itemWidthChanged(double(m_itemWidthSlider->value()) / kSliderSteps);
}

void ZVMVToolbarController::itemWidthMenuAction(int tag)
{
    const double width = tag * 0.25;
    NLog(kTag, this, kNLogDebug, "item width menu action, width: %lf.", width);
    setItemWidth(width);
    itemWidthSliderAction();
}

void ZVMVToolbarController::qualityControlAction(int quality, bool fromMenu)
{
    if (fromMenu)
        m_qualityControl->setSelectedSegment(quality);
    m_viewer->qualityChanged(quality);
    refreshQuality();
}

bool ZVMVToolbarController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_toolbar) {
        if (event->type() == QEvent::Show)
            validated();
        if (event->type() == QEvent::ContextMenu) {
            m_customiseMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
