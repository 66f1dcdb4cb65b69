#include "features/filetransfer/qt/ZVFTWindowController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "FTWindow";
constexpr int kStatusRole = Qt::UserRole;
constexpr int kProgressRole = Qt::UserRole + 1;
constexpr int kRowHeight = 52;

QString localized(const char* english)
{
    return QStringFromNString(NLocalizedString(english, "[Desktop] File Transfer - transfers window").get());
}

QString qtext(const NSmartPtr<NString>& text) { return text ? QStringFromNString(text.get()) : QString(); }

} // namespace

class ZVFTSessionModel final : public QAbstractTableModel {
public:
    explicit ZVFTSessionModel(ZVFTWindowController* controller)
        : QAbstractTableModel(controller)
        , m_controller(controller)
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_controller->m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : ZVFTWindowController::kColumns;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount(QModelIndex()))
            return {};
        const ZVFTWindowController::Row& row = m_controller->m_rows[static_cast<size_t>(index.row())];
        NDictionary* session = row.session.get();
        if (index.column() == ZVFTWindowController::kIcon && role == Qt::DecorationRole)
            return row.icon.isNull() ? QApplication::windowIcon() : row.icon;
        if (index.column() != ZVFTWindowController::kText)
            return {};
        if (role == Qt::DisplayRole)
            return qtext(ZVFTRow::mainText(session));
        if (role == kStatusRole)
            return qtext(ZVFTRow::statusText(session));
        if (role == kProgressRole)
            return ZVFTRow::progressValue(session);
        return {};
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    ZVFTWindowController* m_controller;
};

namespace {

// The main text, a progress bar while the copy runs (determinate, moving or none) and the status line.
class ProgressDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString main = item.text;
        item.text.clear();
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        const QRect r = option.rect.adjusted(2, 2, -2, -2);
        const int line = option.fontMetrics.height();
        painter->save();
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRect(r.left(), r.top(), r.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
            option.fontMetrics.elidedText(main, Qt::ElideRight, r.width()));
        const double progress = index.data(kProgressRole).toDouble();
        int statusTop = r.top() + line + 2;
        if (progress >= 0 || progress == -1.0) {
            QStyleOptionProgressBar bar;
            bar.rect = QRect(r.left(), statusTop, r.width(), 10);
            bar.minimum = 0;
            bar.maximum = progress >= 0 ? 1000 : 0;
            bar.progress = progress >= 0 ? static_cast<int>(progress * 1000) : 0;
            bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter, item.widget);
            statusTop += 12;
        }
        QFont small = option.font;
        small.setPointSizeF(qMax(6.0, small.pointSizeF() - 1));
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(r.left(), statusTop, r.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(small).elidedText(index.data(kStatusRole).toString(), Qt::ElideRight, r.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
    }
};

} // namespace

ZVFTWindowController::ZVFTWindowController(ZVFileTransferSupervisor* supervisor)
    : m_supervisor(supervisor)
    , m_table(new QTableView(this))
    , m_model(new ZVFTSessionModel(this))
    , m_statusLabel(new QLabel(this))
    , m_clearButton(new QPushButton(this))
{
    setWindowTitle(localized("File Transfer"));
    m_clearButton->setText(localized("Clear"));
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(kText, new ProgressDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setSectionResizeMode(kText, QHeaderView::Stretch);
    m_table->setColumnWidth(kIcon, 40);
    m_table->setColumnWidth(kStop, 32);
    m_table->setColumnWidth(kReveal, 32);
    m_table->setIconSize(QSize(32, 32));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_statusLabel, 1);
    bottom->addWidget(m_clearButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);
    resize(420, 320);
    QObject::connect(m_clearButton, &QPushButton::clicked, this, [this] { clearAction(); });
    update();
}

ZVFTWindowController::~ZVFTWindowController() = default;

QIcon ZVFTWindowController::iconForFile(NDictionary* session)
{
    NSmartPtr<NString> path = ZVFTRow::text(session, "revealPath");
    QFileIconProvider provider;
    if (!path)
        return provider.icon(QFileIconProvider::File);
    return provider.icon(QFileInfo(QStringFromNString(path.get())));
}

void ZVFTWindowController::update()
{
    NArray* sessions = m_supervisor ? m_supervisor->sessions() : nullptr;
    const uint64_t count = sessions ? sessions->count() : 0;
    auto sameCopy = [](NDictionary* a, NDictionary* b) {
        return ZVFTRow::integer(a, "managerID") == ZVFTRow::integer(b, "managerID")
            && ZVFTRow::integer(a, "sessionID") == ZVFTRow::integer(b, "sessionID");
    };
    std::vector<Row> kept;
    for (Row& row : m_rows) {
        bool present = false;
        for (uint64_t i = 0; i < count && !present; ++i)
            present = sameCopy(row.session.get(), queryInterfaceAs<NDictionary>(sessions->objectAtIndex(i).get()));
        if (present)
            kept.push_back(std::move(row));
    }
    m_rows = std::move(kept);
    for (uint64_t i = 0; i < count; ++i) {
        auto* session = queryInterfaceAs<NDictionary>(sessions->objectAtIndex(i).get());
        const bool transmitter = ZVFTRow::integer(session, "isTransmitter") != 0;
        Row* found = nullptr;
        for (Row& row : m_rows) {
            if (sameCopy(row.session.get(), session))
                found = &row;
        }
        if (found) {
            NSmartPtr<NMutableArray> keys = session->allKeys();
            for (uint64_t k = 0; k < keys->count(); ++k)
                found->session->setObject(session->objectForKey(keys->objectAtIndex(k).get()).get(),
                    keys->objectAtIndex(k).get());
            if (!transmitter && ZVFTRow::integer(session, "state") == ZVFileTransferSupervisor::kFinished
                && found->iconKind != kFileIcon) {
                found->iconKind = kFileIcon;
                found->icon = iconForFile(session);
            }
            continue;
        }
        Row row;
        row.session = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = session->allKeys();
        for (uint64_t k = 0; k < keys->count(); ++k)
            row.session->setObject(session->objectForKey(keys->objectAtIndex(k).get()).get(), keys->objectAtIndex(k).get());
        if (transmitter) {
            row.iconKind = kFileIcon;
            row.icon = iconForFile(session);
        } else {
            row.iconKind = kDocumentIcon;
            row.icon = QIcon::fromTheme(QStringLiteral("text-x-generic"), QFileIconProvider().icon(QFileIconProvider::File));
        }
        m_rows.push_back(std::move(row));
    }
    m_model->reset();
    updateButtons();
    m_statusLabel->setText(statusText());
}

QString ZVFTWindowController::statusText() const
{
    return localized("Transfers: %d").replace(QStringLiteral("%d"), QString::number(m_rows.size()));
}

void ZVFTWindowController::updateButtons()
{
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        NDictionary* session = m_rows[static_cast<size_t>(row)].session.get();
        for (int column : { kStop, kReveal }) {
            auto* button = new QToolButton;
            button->setAutoRaise(true);
            button->setIconSize(QSize(16, 16));
            const bool enabled = column == kStop ? ZVFTRow::stopEnabled(session) : ZVFTRow::revealEnabled(session);
            if (enabled)
                button->setIcon(QIcon::fromTheme(
                    column == kStop ? QStringLiteral("process-stop") : QStringLiteral("system-file-manager"),
                    style()->standardIcon(column == kStop ? QStyle::SP_BrowserStop : QStyle::SP_DirOpenIcon)));
            button->setEnabled(enabled);
            button->setToolTip(column == kStop ? localized("Stop") : localized("Show in File Manager"));
            // The button acts on its own row, whichever row is selected.
            QObject::connect(button, &QToolButton::clicked, this, [this, row, column] {
                if (column == kStop)
                    stopAction(row);
                else
                    revealAction(row);
            });
            m_table->setIndexWidget(m_model->index(row, column), button);
        }
    }
}

QToolButton* ZVFTWindowController::stopButton(int row) const
{
    return qobject_cast<QToolButton*>(m_table->indexWidget(m_model->index(row, kStop)));
}

QToolButton* ZVFTWindowController::revealButton(int row) const
{
    return qobject_cast<QToolButton*>(m_table->indexWidget(m_model->index(row, kReveal)));
}

std::string ZVFTWindowController::rowDescription(int row) const
{
    NDictionary* session = m_rows.at(static_cast<size_t>(row)).session.get();
    const double progress = ZVFTRow::progressValue(session);
    std::string bar = progress >= 0 ? QString::number(progress, 'f', 3).toStdString()
        : progress == -1.0          ? std::string("indeterminate")
                                    : std::string("none");
    QToolButton* stop = stopButton(row);
    QToolButton* reveal = revealButton(row);
    return qtext(ZVFTRow::mainText(session)).toStdString() + " | " + qtext(ZVFTRow::statusText(session)).toStdString()
        + " | bar=" + bar + " stop=" + std::to_string(stop && stop->isEnabled() && !stop->icon().isNull())
        + " reveal=" + std::to_string(reveal && reveal->isEnabled() && !reveal->icon().isNull());
}

void ZVFTWindowController::clearAction()
{
    NLogAction(kTag, this, "clear.");
    if (m_supervisor)
        m_supervisor->clear();
}

void ZVFTWindowController::stopAction(int row)
{
    NLogAction(kTag, this, "stop, index %d.", row);
    if (m_supervisor)
        m_supervisor->stop(row);
}

void ZVFTWindowController::revealAction(int row)
{
    NLogAction(kTag, this, "reveal, index %d.", row);
    if (m_supervisor)
        m_supervisor->reveal(row);
}
