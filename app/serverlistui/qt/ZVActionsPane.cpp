#include "app/serverlistui/qt/ZVActionsPane.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "app/actions/ServerActions.h"
#include "app/actions/ZVServerAction.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

QColor selectedControlColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

bool isMenuOnly(const ZVServerAction* action)
{
    NDictionary* parameters = action != nullptr ? action->parameters() : nullptr;
    NSmartPtr<NObject> value = parameters != nullptr ? parameters->objectForKey(NSTR("isMenuOnly")) : nullptr;
    auto* number = queryInterfaceAs<NNumber>(value.get());
    return number != nullptr && number->boolValue();
}

QLabel* plainLabel(const QString& text, int pointSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

QString ZVActionsPaneIconName(const std::string& type)
{
    static const std::pair<const char*, const char*> kIcons[] = { { "observe", "APObserveTemplate" },
        { "control", "APControlTemplate" }, { "curtain", "APCurtainTemplate" }, { "multiView", "APMultiViewTemplate" },
        { "chat", "APChatTemplate" }, { "fileTransfer", "APFileTransferTemplate" },
        { "hubReports", "APHubReportTemplate" }, { "hubActions", "APHubActionsTemplate" },
        { "hubLaunchApps", "APHubLaunchTemplate" }, { "edit", "APEditTemplate" } };
    for (const auto& [key, icon] : kIcons) {
        if (type == key)
            return QString::fromLatin1(icon);
    }
    return QString();
}

ZVAPItem::ZVAPItem(const QString& iconName, const QString& title, int tag, QWidget* parent)
    : QWidget(parent)
    , m_tag(tag)
{
    setObjectName(QStringLiteral("ZVAPItem"));
    setFixedHeight(32);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setFixedSize(22, 22);
    icon->setObjectName(iconName);
    const QIcon image = QIcon::fromTheme(iconName);
    if (!image.isNull())
        icon->setPixmap(image.pixmap(22, 22));
    m_title = plainLabel(title, 11, this);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
}

QString ZVAPItem::title() const
{
    return m_title->text();
}

void ZVAPItem::setHovered(bool hovered)
{
    m_isHovered = hovered;
    update();
}

void ZVAPItem::setClicked(bool clicked)
{
    m_isClicked = clicked;
    update();
}

void ZVAPItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = selectedControlColor();
    if (m_isClicked) {
        painter.fillRect(rect(), color);
    } else if (m_isHovered) {
        color.setAlphaF(0.7f);
        painter.fillRect(rect(), color);
    }
}

void ZVAPItem::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void ZVAPItem::leaveEvent(QEvent*)
{
    // Pressed here and released outside performs nothing.
    m_isClicked = false;
    setHovered(false);
}

void ZVAPItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setClicked(true);
}

void ZVAPItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasClicked = m_isClicked && rect().contains(event->position().toPoint());
    setClicked(false);
    if (wasClicked)
        emit triggered(m_tag);
}

ZVActionsPaneController::ZVActionsPaneController(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("ZVActionsPane"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack = new QWidget;
    m_stack->setAutoFillBackground(true);
    QPalette palette = m_stack->palette();
    const bool dark = ZVColor::isDarkTheme();
    palette.setColor(QPalette::Window,
        dark ? ZVColor::actionsBackgroundColorDark(true) : ZVColor::actionsBackgroundColorLight(false));
    m_stack->setPalette(palette);
    m_layout = new QVBoxLayout(m_stack);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setWidget(m_stack);
    setActionsModel(nullptr, {});
}

QList<ZVAPItem*> ZVActionsPaneController::items() const
{
    return m_stack->findChildren<ZVAPItem*>();
}

void ZVActionsPaneController::setActionsModel(const NArray* model, const ZVSelectionDescription& description)
{
    // The rows: the entries that are not menu-only, in model order; a row's tag is its index among them, which is
    // also its index in the whole model because menu-only entries come last.
    std::vector<NSmartPtr<ZVServerAction>> actions;
    std::vector<ZVActionEntry> entries;
    for (uint64_t i = 0; model != nullptr && i < model->count(); ++i) {
        auto* action = queryInterfaceAs<ZVServerAction>(model->rawObjectAtIndex(i));
        if (action == nullptr)
            continue;
        entries.push_back({ action->actionId() != nullptr ? action->actionId()->stdString() : "", isMenuOnly(action) });
        if (!entries.back().isMenuOnly)
            actions.push_back(NSmartPtr<ZVServerAction>(action));
    }
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    m_types.clear();
    m_titleField = nullptr;
    m_place = nullptr;
    const ZVActionsPaneLayout placement = ZVActionsPanePlacement(entries);
    NLog("ActionsPane", this, kNLogDebug, "shows [%s], %d actions.",
        placement.empty ? "No selection" : description.title.value_or("").c_str(), int(actions.size()));
    if (placement.empty) {
        auto* label = plainLabel(QStringLiteral("No selection"), 16, m_stack);
        label->setObjectName(QStringLiteral("ZVActionsPaneNoSelection"));
        label->setAlignment(Qt::AlignCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
        label->setPalette(palette);
        m_layout->addStretch(1);
        m_layout->addWidget(label);
        m_layout->addStretch(1);
        m_title = label->text();
        m_subtitle.clear();
        m_online = false;
        return;
    }
    // The selection item, 51 points high.
    auto* info = new QWidget(m_stack);
    info->setObjectName(QStringLiteral("ZVAPComputerInfoItem"));
    info->setFixedHeight(51);
    info->setAutoFillBackground(true);
    QPalette infoPalette = info->palette();
    infoPalette.setColor(QPalette::Window, ZVColor::separatorColor(ZVColor::isDarkTheme()));
    info->setPalette(infoPalette);
    m_title = QString::fromStdString(description.title.value_or(""));
    m_subtitle = QString::fromStdString(description.subtitle.value_or(""));
    m_online = description.isOnline.value_or(false);
    m_titleField = plainLabel(m_title, 11, info);
    m_titleField->setObjectName(QStringLiteral("titleField"));
    auto* dot = new QLabel(info);
    dot->setObjectName(m_online ? QStringLiteral("SLOnlineLarge") : QStringLiteral("iconView"));
    dot->setFixedSize(8, 8);
    if (m_online)
        dot->setStyleSheet(QStringLiteral("background: #34c759; border-radius: 4px;"));
    if (m_subtitle.isEmpty()) {
        m_titleField->setGeometry(12, 20, 10, m_titleField->sizeHint().height());
    } else {
        m_titleField->setGeometry(12, 10, 10, m_titleField->sizeHint().height());
        auto* subtitle = plainLabel(m_subtitle, 10, info);
        subtitle->setObjectName(QStringLiteral("subtitleField"));
        subtitle->setGeometry(12, 10 + m_titleField->sizeHint().height() + 4, 10, subtitle->sizeHint().height());
    }
    // Widths follow the pane's width.
    info->installEventFilter(this);
    m_layout->addWidget(info);
    auto addRow = [&](size_t index) {
        const ZVServerAction* action = actions[index].get();
        const std::string type = action->actionId() != nullptr ? action->actionId()->stdString() : "";
        NSmartPtr<NString> name = ServerActions::actionName(action);
        auto* item = new ZVAPItem(ZVActionsPaneIconName(type), QStringFromNString(name), int(index), m_stack);
        connect(item, &ZVAPItem::triggered, this, [this](int tag) {
            if (m_perform)
                m_perform(tag);
        });
        m_types.push_back(type);
        return item;
    };
    for (size_t index : placement.leading)
        m_layout->addWidget(addRow(index));
    m_layout->addStretch(1);
    // The trailing group was built bottom first; top to bottom it reads in model order.
    for (auto it = placement.trailing.rbegin(); it != placement.trailing.rend(); ++it)
        m_layout->addWidget(addRow(*it));
    auto place = [this, info] {
        const int width = std::max(0, info->width() - 12 - 12 - 8 - 12);
        for (QLabel* label : info->findChildren<QLabel*>()) {
            if (label->objectName() == QLatin1String("titleField")) {
                label->resize(m_subtitle.isEmpty() ? width : std::max(0, info->width() - 24), label->height());
                if (m_subtitle.isEmpty())
                    label->setText(label->fontMetrics().elidedText(m_title, Qt::ElideMiddle, label->width()));
            } else if (label->objectName() == QLatin1String("subtitleField")) {
                label->resize(width, label->height());
            } else {
                QLabel* anchor = info->findChild<QLabel*>(
                    m_subtitle.isEmpty() ? QStringLiteral("titleField") : QStringLiteral("subtitleField"));
                const int centre = anchor != nullptr ? anchor->geometry().center().y() : 25;
                label->move(info->width() - 12 - 8, centre - 4);
            }
        }
    };
    m_place = place;
    place();
}

bool ZVActionsPaneController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && m_place)
        m_place();
    return QScrollArea::eventFilter(watched, event);
}

void ZVActionsPaneController::removeFocus()
{
    for (ZVAPItem* item : items())
        item->setHovered(false);
}
