/*
 * Builds the two-pane transfer window and connects it to one ZVFXController. The models read rows
 * from that controller on demand, and the controller reports changes through the update methods.
 * User actions go the other way: widgets call action methods, which check m_fxController, gather
 * the selected rows and call the controller. Questions are non-blocking alerts whose answers
 * arrive later in callbacks, so those check the pointer again where they use it. After cleanup()
 * clears the pointer the models are empty and the actions do nothing. The rules for buttons, menus
 * and drag payloads are in ZVFXWindowLogic, apart from the widgets.
 */
#include "features/filetransfer/qt/ZVFXWindowController.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QDateTime>
#include <QDrag>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NLocalization.h"
#include "features/filetransfer/ZVFXController.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "FXWindow";

QString tr(const char* english, const char* comment)
{
    return NLocalizedQString(english, comment);
}

QString qtext(const NSmartPtr<NString>& text)
{
    return text ? QStringFromNString(text.get()) : QString();
}

NSmartPtr<NString> ntext(const QString& text)
{
    return NStringFromQString(text);
}

// The windows in order of creation. The constructor appends and the destructor removes, so a
// pointer in the list is valid as long as both keep doing so.
std::vector<ZVFXWindowController*>& registry()
{
    static std::vector<ZVFXWindowController*> windows;
    return windows;
}

// Counts from 1 in each process, so two running programs can hand out the same number. A drag
// payload therefore carries the process id beside it.
quint64 nextIdentity()
{
    static quint64 counter = 0;
    return ++counter;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Logic without a display

namespace ZVFXWindowLogic {

// The names are indexed by the column constants, so the two orders must agree. A column out of
// range gives "", which controllerSortKey turns into "name".
const char* columnIdentifier(int column)
{
    static const char* names[] = { "Icon", "Name", "Size", "CDate", "MDate" };
    return column >= 0 && column < kColumnCount ? names[column] : "";
}

// The icon column, a null and an unknown identifier all sort by name.
const char* controllerSortKey(const char* identifier)
{
    const std::string id = identifier ? identifier : "";
    if (id == "Size")
        return "size";
    if (id == "CDate")
        return "cDate";
    if (id == "MDate")
        return "mDate";
    return "name";
}

// Prepending reverses the list, so the last path component comes first and is the entry
// updatePaneControls selects. A null array gives an empty list.
QStringList selectorEntries(NArray* components)
{
    QStringList out;
    for (uint64_t i = 0; components && i < components->count(); ++i)
        out.prepend(QStringFromNString(queryInterfaceAs<NString>(components->objectAtIndex(i).get())));
    return out;
}

// Undoes the reversal of selectorEntries. With 4 entries, position 0 gives component 3 and
// position 3 gives component 0. The caller must keep position below count, or the subtraction
// wraps to a huge unsigned number.
uint64_t selectorIndex(int position, int count)
{
    return static_cast<uint64_t>(count - 1 - position);
}

// The bits are tested in this order and the first match wins: flags 0x14 give "volume", not
// "home". The results are the keys of m_shareIcons, so a new kind needs an icon there as well.
const char* shareIconKind(int64_t flags)
{
    if (flags & 0x04)
        return "volume";
    if (flags & 0x10)
        return "home";
    if (flags & 0x20)
        return "desktop";
    if (flags & 0x40)
        return "documents";
    if (flags & 0x80)
        return "downloads";
    return "folder";
}

// Cuts off the folders first, so that a dot in a folder name does not count: "v1.2/readme" gives
// "", "a/b.tar.gz" gives "gz" and ".profile" gives "profile".
QString extensionOf(const QString& name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

// State 1 and any value not listed, negative ones included, give the fail image.
// ZVFXTaskModel::stateIcon compares these names as text, so a name changed here must be changed
// there too.
const char* stateImageName(int32_t state)
{
    switch (static_cast<uint32_t>(state)) {
    case 0:
        return "FXStateSuccessTemplate";
    case 2:
        return "FXStateRunningTemplate";
    case 3:
        return "FXStatePreparingTemplate";
    case 4:
        return "FXStateCopyingTemplate";
    default:
        return "FXStateFailTemplate";
    }
}

// Writes the window, the process, a 32-bit row count and then 64 bits for each row. decodePayload
// reads the same order and widths, so the two must change together.
QByteArray encodePayload(const DragPayload& payload)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << payload.window << payload.process << static_cast<quint32>(payload.rows.size());
    for (uint64_t row : payload.rows)
        out << static_cast<quint64>(row);
    return bytes;
}

// Returns false for data that is cut short or has an impossible count. The payload may be partly
// overwritten by then, so a caller must not use it after a failure.
bool decodePayload(const QByteArray& bytes, DragPayload& payload)
{
    QDataStream in(bytes);
    quint32 count = 0;
    in >> payload.window >> payload.process >> count;
    // A row takes 8 bytes, so the count is held against the size before any row is stored: 44
    // bytes admit at most 5 rows. Without this a wild count would make the loop grow the vector
    // for nothing.
    if (in.status() != QDataStream::Ok || count > static_cast<quint32>(bytes.size()) / 8)
        return false;
    payload.rows.clear();
    for (quint32 i = 0; i < count; ++i) {
        quint64 row = 0;
        in >> row;
        payload.rows.push_back(row);
    }
    // Catches the count that passed the rough test above although the rows end early.
    return in.status() == QDataStream::Ok;
}

// Decides whether openPaths asks the user first. The name, the detected type and the mode are
// tested in turn, and one hit is enough.
bool mayRunWhenOpened(const QString& path)
{
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* kind : { "application/x-executable", "application/x-sharedlib", "application/x-shellscript",
             "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
             "application/vnd.appimage", "application/x-perl", "text/x-python" }) {
        // inherits() also follows parent types, so a type derived from a listed one counts too.
        if (type.inherits(QLatin1String(kind)))
            return true;
    }
    // stat follows links, so a link to an executable counts as one. Folders carry execute bits for
    // another purpose, hence the test for a regular file; a path that cannot be examined counts as
    // not executable here.
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// Returns true when the file has no execute bits at the end, including when it had none before.
// lstat is used so that a link is refused instead of having the mode of its target changed.
bool clearExecuteBits(const QString& path)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & 0111) == 0)
        return true;
    // The two masks together leave 0666, so mode 0755 becomes 0644, and the set-id and sticky bits
    // go as well.
    return ::chmod(native.constData(), info.st_mode & 07666 & ~07000) == 0;
}

// Reads the controller's present state and keeps nothing, so it has to be asked again after each
// change. The buttons, the table's enabled state and the editable names all come from it. Without
// a controller the defaults of PaneControls are returned.
PaneControls paneControls(const ZVFXController* c, bool isLocal)
{
    PaneControls p;
    if (c == nullptr)
        return p;
    if (isLocal) {
        p.home = p.up = c->localInFolder();
        p.back = c->localCanGoBack();
        p.send = c->canSend();
        // The local Delete needs an actionable selection, while the remote one below needs just an
        // idle folder; deleteAction returns by itself when no row is selected. The local side sets
        // no reload value, and updatePaneControls does not read one.
        p.quickLook = p.deleteItems = c->localSelectionActionable();
        p.createDir = c->localFolderIdle();
        p.tableEnabled = c->localIdle();
        p.namesEditable = c->localNamesEditable();
    } else {
        p.home = p.up = c->remoteInFolder();
        p.back = c->remoteCanGoBack();
        p.reload = c->remoteIdle();
        p.send = c->canReceive();
        p.quickLook = c->remoteSelectionActionable();
        p.createDir = p.deleteItems = c->remoteFolderIdle();
        p.tableEnabled = c->remoteIdle();
        p.namesEditable = c->remoteInFolder();
    }
    return p;
}

// Side is 1 for the local pane, 2 for the remote one and 0 for neither, as activeSide returns it.
// The order of the entries, separators included, is a contract with the actions array in
// updateActionsMenu, which is matched by position.
std::vector<MenuEntry> actionsMenuEntries(const ZVFXController* c, int side)
{
    const bool local = side == 1;
    const bool remote = side == 2;
    // Takes the condition of the pane in focus. With side 0 both halves are false, so each entry
    // made with pick is disabled and just the hidden files entry stays usable.
    auto pick = [&](bool localCondition, bool remoteCondition) {
        return (local && localCondition) || (remote && remoteCondition);
    };
    const char* comment = "[Mac] FT Manager - actions menu";
    std::vector<MenuEntry> out;
    auto add = [&](const char* title, const char* key, bool enabled) {
        out.push_back({ tr(title, comment), QString::fromUtf8(key), enabled, false });
    };
    add("Open", "Ctrl+O", pick(c->localSelectionIdle(), c->remoteSelectionIdle()));
    add("Back", "Ctrl+[", pick(c->localCanGoBack(), c->remoteCanGoBack()));
    add("Enclosing folder", "Ctrl+Up", pick(c->localInFolder(), c->remoteInFolder()));
    add("Selected folder", "Ctrl+Down", pick(c->localSingleSelectedIsDir(), c->remoteSingleSelectedIsDir()));
    // Home needs no more than a focused pane, hence the constant conditions.
    add("Home", "Ctrl+Shift+H", pick(true, true));
    add("Reload", "Ctrl+R", pick(true, c->remoteIdle()));
    out.push_back({ {}, {}, false, true });
    add("Create folder", "Ctrl+Shift+N", pick(c->localFolderIdle(), c->remoteFolderIdle()));
    // The tables take Backspace and Delete themselves, once per press and release.
    add("Delete", "", pick(c->localSelectionActionable(), c->remoteFolderIdle()));
    add("Send selected", "", pick(c->canSend(), c->canReceive()));
    add("Quick Look", "Ctrl+L", pick(c->localSelectionActionable(), c->remoteSelectionActionable()));
    out.push_back({ {}, {}, false, true });
    add(c->showsHiddenFiles() ? "Hide system files" : "Show system files", "Ctrl+Shift+>", true);
    return out;
}

} // namespace ZVFXWindowLogic

using namespace ZVFXWindowLogic;

// ---------------------------------------------------------------------------------------------------------------
// Models

class ZVFXItemModel final : public QAbstractTableModel {
public:
    // Keeps no rows of its own: counts and cells are read from the controller on each request. The
    // window is the parent and deletes the model, and it must call reload() after the controller's
    // list has changed so that the view forgets its old indexes.
    ZVFXItemModel(ZVFXWindowController* window, bool isLocal)
        : QAbstractTableModel(window)
        , m_window(window)
        , m_isLocal(isLocal)
    {
    }

    // The rows have changed in the controller by the time this runs, so there is nothing to do
    // between the two calls. The reset also drops the view's selection, which updateItems then
    // sets again.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    // A row beyond the present list is ignored, since an update may name a row that is gone. All
    // columns are announced because the icon, size and date can change together.
    void rowChanged(uint64_t row)
    {
        if (static_cast<int>(row) < rowCount())
            emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), kColumnCount - 1));
    }

    // Zero without a controller, so after cleanup() and a reset the view has nothing left to ask
    // for. A valid parent gives 0 because the rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        ZVFXController* c = m_window->m_fxController;
        if (parent.isValid() || c == nullptr)
            return 0;
        NArray* items = m_isLocal ? c->localItems() : c->remoteItems();
        return items ? static_cast<int>(items->count()) : 0;
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        const char* comment = "[Mac] File Manager - table column header";
        switch (section) {
        case kNameColumn:
            return tr("Name", comment);
        case kSizeColumn:
            return tr("Size", comment);
        case kCDateColumn:
            return tr("Date created", comment);
        case kMDateColumn:
            return tr("Date modified", comment);
        default:
            return QString();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // itemAt checks the controller and the range, so a stale index gives an empty value
        // instead of a read past the end.
        NDictionary* item = index.isValid() ? m_window->itemAt(m_isLocal, static_cast<uint64_t>(index.row())) : nullptr;
        if (item == nullptr)
            return {};
        const int column = index.column();
        if (column == kIconColumn && role == Qt::DecorationRole)
            return m_window->iconOf(m_isLocal, static_cast<uint64_t>(index.row()));
        // Display and edit share one answer, so the rename editor starts with the name exactly as
        // it is shown.
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (column) {
            case kNameColumn:
                return qtext(item->stringForKey(NSTR("name")));
            case kSizeColumn:
                return qtext(item->stringForKey(NSTR("sizeString")));
            case kCDateColumn:
            case kMDateColumn: {
                NSmartPtr<NDate> date
                    = item->dateForKey(column == kCDateColumn ? NSTR("creationDate") : NSTR("modificationDate"));
                if (!date)
                    return QString();
                // The date counts seconds with a fraction and Qt wants whole milliseconds: 1.5
                // becomes 1500. The result is shown in local time in the short format of the
                // locale.
                const QDateTime when = QDateTime::fromMSecsSinceEpoch(
                    static_cast<qint64>(date->timeIntervalSince1970() * 1000.0));
                return QLocale().toString(when, QLocale::ShortFormat);
            }
            default:
                return {};
            }
        }
        if (column == kSizeColumn && role == Qt::TextAlignmentRole)
            return QVariant::fromValue<int>(Qt::AlignRight | Qt::AlignVCenter);
        // Dims a size that is marked as not ready, using the palette's colour for disabled text so
        // that it follows the theme.
        if (column == kSizeColumn && role == Qt::ForegroundRole && item->boolForKey(NSTR("isSizeNotReady")))
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (!index.isValid())
            return f;
        f |= Qt::ItemIsDragEnabled;
        // Asked for each cell, so names become editable or fixed as soon as the controller's state
        // changes, without a reset.
        const PaneControls controls = paneControls(m_window->m_fxController, m_isLocal);
        if (index.column() == kNameColumn && controls.namesEditable)
            f |= Qt::ItemIsEditable;
        return f;
    }

    // The rename is handed to the controller and no cell is changed here. The table shows the new
    // name once the controller's item carries it.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || index.column() != kNameColumn || !value.isValid())
            return false;
        m_window->renameItem(m_isLocal, static_cast<uint64_t>(index.row()), value.toString());
        return true;
    }

    // Does not reorder anything itself. The controller sorts its list and sends the new order back
    // through updateItems.
    void sort(int column, Qt::SortOrder order) override { m_window->sortChanged(m_isLocal, column, order); }

private:
    ZVFXWindowController* m_window;
    bool m_isLocal;
};

class ZVFXTaskModel final : public QAbstractTableModel {
public:
    // The order of the columns; the titles in headerData are indexed by the same numbers.
    enum { kStatus = 0, kName, kProgress, kStop, kCount };
    explicit ZVFXTaskModel(ZVFXWindowController* window)
        : QAbstractTableModel(window)
        , m_window(window)
    {
    }
    // Takes the list between begin and end of the reset, so the view does not see old row numbers
    // with new tasks. Without a controller the list becomes null and the table is empty.
    void reload()
    {
        beginResetModel();
        m_tasks = m_window->m_fxController ? m_window->m_fxController->visibleTasks() : nullptr;
        endResetModel();
    }
    // Returns null for a row out of range, which data(), flags() and cancelTaskAction rely on. The
    // pointer belongs to the list in m_tasks, so it should not be kept past the next reload.
    ZVFXTask* taskAt(int row) const
    {
        if (!m_tasks || row < 0 || static_cast<uint64_t>(row) >= m_tasks->count())
            return nullptr;
        return queryInterfaceAs<ZVFXTask>(m_tasks->objectAtIndex(static_cast<uint64_t>(row)).get());
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !m_tasks || !m_window->m_fxController ? 0 : static_cast<int>(m_tasks->count());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kCount; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* titles[] = { "Status", "Name", "Progress", "Stop" };
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kCount)
            return {};
        return QString::fromUtf8(titles[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ZVFXTask* task = taskAt(index.row());
        if (task == nullptr)
            return {};
        switch (index.column()) {
        case kStatus:
            if (role == Qt::DecorationRole)
                return stateIcon(task->state());
            // The image name is given under UserRole as well as in the tooltip, so the state can
            // be read from the model without comparing icons.
            if (role == Qt::ToolTipRole || role == Qt::UserRole)
                return QString::fromUtf8(stateImageName(task->state()));
            return {};
        case kName:
            return role == Qt::DisplayRole ? qtext(task->name()) : QVariant();
        case kProgress:
            return role == Qt::DisplayRole ? qtext(task->progressString()) : QVariant();
        case kStop:
            // Just an unfinished task shows the stop icon; flags() disables the same cell once the
            // task has finished.
            if (role == Qt::DecorationRole && !task->finished())
                return QApplication::style()->standardIcon(QStyle::SP_BrowserStop).pixmap(16, 16);
            return {};
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        ZVFXTask* task = taskAt(index.row());
        if (index.column() == kStop && (task == nullptr || task->finished()))
            f &= ~Qt::ItemIsEnabled;
        return f;
    }
    // Goes through the name from stateImageName so that the mapping of states is kept in one
    // place. Names not compared here end in the critical icon.
    static QIcon stateIcon(int32_t state)
    {
        const std::string name = stateImageName(state);
        QStyle* style = QApplication::style();
        if (name == "FXStateSuccessTemplate")
            return style->standardIcon(QStyle::SP_DialogApplyButton);
        if (name == "FXStateRunningTemplate")
            return style->standardIcon(QStyle::SP_BrowserReload);
        if (name == "FXStatePreparingTemplate")
            return style->standardIcon(QStyle::SP_FileDialogInfoView);
        if (name == "FXStateCopyingTemplate")
            return style->standardIcon(QStyle::SP_ArrowRight);
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    }

private:
    ZVFXWindowController* m_window;
    NSmartPtr<NArray> m_tasks;
};

class ZVFXEventModel final : public QAbstractTableModel {
public:
    // One column of log lines, read from the controller's event list on request. Since nothing is
    // kept, reload() is just a reset.
    explicit ZVFXEventModel(ZVFXWindowController* window)
        : QAbstractTableModel(window)
        , m_window(window)
    {
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        ZVFXController* c = m_window->m_fxController;
        return parent.isValid() || c == nullptr || c->events() == nullptr ? 0 : static_cast<int>(c->events()->count());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ZVFXController* c = m_window->m_fxController;
        if (role != Qt::DisplayRole || c == nullptr || !index.isValid()
            || static_cast<uint64_t>(index.row()) >= c->events()->count())
            return {};
        // An entry that is not a dictionary shows as an empty line, so row numbers still match the
        // event list.
        auto* entry = queryInterfaceAs<NDictionary>(c->events()->objectAtIndex(static_cast<uint64_t>(index.row())).get());
        return entry ? qtext(entry->stringForKey(NSTR("logLine"))) : QString();
    }

private:
    ZVFXWindowController* m_window;
};

// The "Name" column's editor is the window's one rename editor.
class ZVFXNameDelegate final : public QStyledItemDelegate {
public:
    explicit ZVFXNameDelegate(ZVFXWindowController* window)
        : QStyledItemDelegate(window)
        , m_window(window)
    {
    }
    // Records the editor in m_fieldEditor, where cancelRename looks for it, and connects its end
    // to the window. Both panes share that one field.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* editor = new ZVFXWindowFieldEditor(parent);
        m_window->m_fieldEditor = editor;
        QObject::connect(editor, &ZVFXWindowFieldEditor::editingEnded, m_window,
            [window = m_window](QWidget* ended) { window->editorEnded(ended); });
        return editor;
    }
    // The name is stored twice: as the text to edit and as the value that cancelOperation puts
    // back.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* field = static_cast<ZVFXWindowFieldEditor*>(editor);
        const QString name = index.data(Qt::EditRole).toString();
        field->setText(name);
        field->setInitialString(name);
    }
    // Clears the shared field just when it still names this editor. An editor in the other pane
    // may have replaced it by now, and that one must stay known.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        if (m_window->m_fieldEditor == editor)
            m_window->m_fieldEditor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Tab while renaming does nothing (no commit, no move to the next cell).
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                return true;
            // Escape is taken before the base class, which would drop the editor in its own way;
            // here it runs the same path as cancelRename, through editingEnded.
            if (key == Qt::Key_Escape) {
                static_cast<ZVFXWindowFieldEditor*>(object)->cancelOperation();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    ZVFXWindowController* m_window;
};

// ---------------------------------------------------------------------------------------------------------------
// Small widgets

ZVFXTableView::ZVFXTableView(ZVFXWindowController* window, bool isLocal, QWidget* parent)
    : CvTableView(parent)
    , m_window(window)
    , m_isLocal(isLocal)
{
    // Sets up both panes alike; m_isLocal decides later which side of the controller is meant. Tab
    // navigation inside the table is off because Tab changes panes.
    setObjectName(isLocal ? QStringLiteral("localTable") : QStringLiteral("remoteTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click is left out because it opens the selection. Editing starts with the
    // platform's edit key or a click on a row that is selected already.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    setTabKeyNavigation(false);
}

void ZVFXTableView::setTableEnabled(bool enabled)
{
    // Returns early when nothing changes. The test of the effect lets a first call with false dim
    // the table even if the flag was false from the start.
    if (m_isEnabled == enabled && (enabled || graphicsEffect() != nullptr))
        return;
    m_isEnabled = enabled;
    // Told, since a table that is not idle drops every key and click: whoever drives the window waits for it.
    NLog(kTag, this, kNLogDebug, "%s table %s.", m_isLocal ? "local" : "remote", enabled ? "enabled" : "disabled");
    // Drawn at 30 per cent opacity while disabled; an enabled table draws straight, without the effect's layer.
    if (enabled) {
        setGraphicsEffect(nullptr);
        return;
    }
    // The widget is not disabled in Qt's sense: the event handlers below test m_isEnabled
    // themselves. The view takes ownership of the effect and deletes it when another or null is
    // set.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.3);
    setGraphicsEffect(effect);
}

void ZVFXTableView::mousePressEvent(QMouseEvent* event)
{
    if (m_isEnabled)
        CvTableView::mousePressEvent(event);
}

void ZVFXTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class is not called, so a double click cannot start an edit besides opening.
    if (!m_isEnabled || event->button() != Qt::LeftButton)
        return;
    // Acts on the selection, not on the clicked row.
    m_window->openAction(m_isLocal);
}

void ZVFXTableView::keyPressEvent(QKeyEvent* event)
{
    if (!m_isEnabled)
        return;
    // Plain Tab goes to the other pane's table and the event ends here, even without a neighbour.
    // Tab with a modifier takes the standard way below.
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        if (m_neighborView)
            m_neighborView->setFocus(Qt::TabFocusReason);
        return;
    }
    // Editing is forced to the name column, since after a click the current cell may be the size
    // or a date, which cannot be edited.
    if (event->key() == Qt::Key_F2 && currentIndex().isValid() && state() != QAbstractItemView::EditingState) {
        edit(model()->index(currentIndex().row(), ZVFXWindowLogic::kNameColumn));
        return;
    }
    // Opens the selection like a double click. The state test keeps Return from opening files
    // while a name is being edited, and Return with a modifier goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && state() != QAbstractItemView::EditingState) {
        m_window->openAction(m_isLocal);
        return;
    }
    CvTableView::keyPressEvent(event);
}

// Qt calls this for the navigation keys and makes the returned index current. An empty table
// returns an invalid index, which leaves things as they are.
QModelIndex ZVFXTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The keys move between rows and keep to the names, so F2 renames the row reached.
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return {};
    if (action == MoveHome)
        return model()->index(0, ZVFXWindowLogic::kNameColumn);
    if (action == MoveEnd)
        return model()->index(rows - 1, ZVFXWindowLogic::kNameColumn);
    // Returning the current index means no movement, so Left and Right do not leave the name
    // column.
    if (action == MoveLeft || action == MoveRight || action == MoveNext || action == MovePrevious)
        return currentIndex();
    // The base class works out the row for Up, Down and the page keys, and just the column is
    // replaced. From row 4, Down gives row 5 in the name column.
    const QModelIndex moved = CvTableView::moveCursor(action, modifiers);
    return moved.isValid() ? model()->index(moved.row(), ZVFXWindowLogic::kNameColumn) : moved;
}

// Returning false tells Qt that the focus did not move, so the Tab key press goes on to
// keyPressEvent. With true it would be used up before that.
bool ZVFXTableView::focusNextPrevChild(bool next)
{
    // Tab is handled in keyPressEvent; Shift-Tab goes the standard way.
    return next ? false : CvTableView::focusNextPrevChild(next);
}

void ZVFXTableView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_isEnabled)
        return;
    const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
    // An unselected row under the pointer becomes the selection, because the menu acts on the
    // selection. A row that is selected already keeps the whole group.
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex()))
        selectRow(index.row());
    QMenu* menu = m_window->tableViewContextMenu(this);
    if (menu == nullptr)
        return;
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Returns a row just when the point is well inside it. Near an edge or below the last row it
// returns -1 with onRow false, which means a drop on the pane and not on an item.
int64_t ZVFXTableView::dropRowAt(const QPoint& point, bool* onRow) const
{
    const QModelIndex index = indexAt(point);
    *onRow = false;
    if (!index.isValid())
        return -1;
    const QRect rect = visualRect(index);
    // A quarter of the height at each edge, at least 2 pixels, counts as between rows. In a row 24
    // pixels high the margin is 6, so offsets 6 to 17 are on the row.
    const int margin = std::max(2, rect.height() / 4);
    if (point.y() - rect.top() < margin || rect.bottom() - point.y() < margin)
        return -1;
    *onRow = true;
    return index.row();
}

// Replaces the base version, which would take the dragged rows out of the model after a move. Here
// the rows stay, and the controller decides what a transfer changes.
void ZVFXTableView::startDrag(Qt::DropActions)
{
    QMimeData* data = m_window->dragData(m_isLocal);
    // Null means that this side may not send at present or that no row is selected, and then no
    // drag begins.
    if (data == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

// Looks at the formats alone, since the target row is not settled on entering. dragMoveEvent makes
// the real decision for each position.
void ZVFXTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_isEnabled && (event->mimeData()->hasFormat(QLatin1String(kLocalPathsType))
                           || event->mimeData()->hasFormat(QLatin1String(kRemotePathsType))
                           || event->mimeData()->hasUrls()))
        event->accept();
    else
        event->ignore();
}

void ZVFXTableView::dragMoveEvent(QDragMoveEvent* event)
{
    bool onRow = false;
    const int64_t row = dropRowAt(event->position().toPoint(), &onRow);
    if (m_isEnabled && m_window->validateDrop(m_isLocal, event->mimeData(), row, onRow)) {
        // The action is set to move whatever the source offered, because the drag itself proposes
        // move as its default.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZVFXTableView::dropEvent(QDropEvent* event)
{
    bool onRow = false;
    const int64_t row = dropRowAt(event->position().toPoint(), &onRow);
    // Checked again on the drop, since the controller's state or the list may have changed after
    // the last move event.
    if (!m_isEnabled || !m_window->validateDrop(m_isLocal, event->mimeData(), row, onRow)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // A drop between rows is passed on as -1, the same value that a plain send uses for having no
    // target row.
    m_window->acceptDrop(m_isLocal, event->mimeData(), onRow ? row : -1);
}

ZVFXTableHeaderView::ZVFXTableHeaderView(ZVFXWindowController* window, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_delegate(window)
{
    setSectionsClickable(true);
    setSortIndicatorShown(true);
}

// Built anew for each request so that the check marks follow m_activeColumns. The two entries act
// as a choice of one date column: the window's handlers replace the list instead of adding to it.
QMenu* ZVFXTableHeaderView::makeMenu(QWidget* parent)
{
    const char* comment = "[Mac] File Manager - table header context menu";
    auto* menu = new QMenu(parent);
    QAction* created = menu->addAction(tr("Date created", comment));
    created->setCheckable(true);
    created->setChecked(m_activeColumns.contains(QStringLiteral("CDate")));
    QObject::connect(created, &QAction::triggered, m_delegate, [this] { m_delegate->cDateColumnSelectedAction(); });
    QAction* modified = menu->addAction(tr("Date modified", comment));
    modified->setCheckable(true);
    modified->setChecked(m_activeColumns.contains(QStringLiteral("MDate")));
    QObject::connect(modified, &QAction::triggered, m_delegate, [this] { m_delegate->mDateColumnSelectedAction(); });
    return menu;
}

void ZVFXTableHeaderView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

ZVFXWindowFieldEditor::ZVFXWindowFieldEditor(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("renameEditor"));
    setFrame(false);
}

void ZVFXWindowFieldEditor::cancelOperation()
{
    // The old name is committed; the controller ignores an unchanged name.
    setText(m_initialString);
    emit editingEnded(this);
}

// Handles keys that reach the editor directly. The delegate's event filter normally takes Tab and
// Escape first, with the same results.
void ZVFXWindowFieldEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return;
    if (event->key() == Qt::Key_Escape) {
        cancelOperation();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// QWidget::event uses Tab to move the focus before keyPressEvent is called, so it has to be
// stopped at this level.
bool ZVFXWindowFieldEditor::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            return true;
    }
    return QLineEdit::event(event);
}

ZVFXPreviewDialog::ZVFXPreviewDialog(
    const QStringList& paths, bool shouldRemove, std::function<void(const QString&)> open, QWidget* parent)
    : QDialog(parent)
    , m_paths(paths)
    , m_shouldRemove(shouldRemove)
    , m_open(std::move(open))
{
    // Shows one file at a time on one of three pages. With shouldRemove set the dialog owns the
    // files on disk and deletes them when it ends; otherwise it just reads them.
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(tr("Quick Look", "[Mac] File Manager - button tooltip"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    layout->addWidget(m_title);
    m_stack = new QStackedWidget(this);
    m_image = new QLabel(m_stack);
    m_image->setAlignment(Qt::AlignCenter);
    m_text = new QTextBrowser(m_stack);
    auto* other = new QWidget(m_stack);
    auto* otherLayout = new QVBoxLayout(other);
    m_otherName = new QLabel(other);
    m_otherName->setAlignment(Qt::AlignCenter);
    auto* openButton = new QPushButton(tr("Open with default application", "[Desktop] File Manager - preview"), other);
    openButton->setObjectName(QStringLiteral("previewOpen"));
    // The index is tested because an empty list leaves no item shown, and then the button has
    // nothing to open.
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (m_open && m_index >= 0)
            m_open(m_paths.at(m_index));
    });
    otherLayout->addStretch();
    otherLayout->addWidget(m_otherName);
    otherLayout->addWidget(openButton, 0, Qt::AlignCenter);
    otherLayout->addStretch();
    // The order of the pages matters: showItem reaches the last one by its index, 2.
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_text);
    m_stack->addWidget(other);
    layout->addWidget(m_stack, 1);
    auto* buttons = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("\u25C0"), this);
    m_next = new QPushButton(QStringLiteral("\u25B6"), this);
    auto* close = new QPushButton(tr("Close", "[Mac] FT Manager - alert button"), this);
    connect(m_previous, &QPushButton::clicked, this, [this] { showItem(m_index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showItem(m_index + 1); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Removes the files as soon as the dialog ends, before the delayed deletion of the object.
    connect(this, &QDialog::finished, this, [this] { removeFiles(); });
    resize(640, 480);
    showItem(0);
}

// Covers a dialog destroyed without having been closed, for example together with its window.
// After a normal close m_removed makes this call do nothing.
ZVFXPreviewDialog::~ZVFXPreviewDialog()
{
    removeFiles();
}

// An index outside the list is ignored, which covers an empty list as well as a step past either
// end. Each file is tried as an image, then as text, and falls to the page with just a name and
// the open button.
void ZVFXPreviewDialog::showItem(int index)
{
    if (index < 0 || index >= m_paths.size())
        return;
    m_index = index;
    const QString path = m_paths.at(index);
    m_title->setText(QFileInfo(path).fileName()
        + (m_paths.size() > 1 ? QStringLiteral("  (%1/%2)").arg(index + 1).arg(m_paths.size()) : QString()));
    // In a list of 3, index 0 turns off the back button and index 2 the forward button, since 2 +
    // 1 is not below 3.
    m_previous->setEnabled(index > 0);
    m_next->setEnabled(index + 1 < m_paths.size());
    QImageReader reader(path);
    const QImage image = reader.canRead() ? reader.read() : QImage();
    if (!image.isNull()) {
        m_kind = QStringLiteral("image");
        // Larger images are shrunk to fit 1600 by 1200 with their proportions kept: 3200 by 1200
        // becomes 1600 by 600. Smaller ones are shown as they are, not enlarged.
        m_image->setPixmap(QPixmap::fromImage(image.width() > 1600 || image.height() > 1200
                ? image.scaled(1600, 1200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : image));
        m_stack->setCurrentWidget(m_image);
        return;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            m_kind = QStringLiteral("text");
            // Reads at most 4 MiB, so a huge log does not fill memory; the rest of the file is not
            // shown.
            m_text->setPlainText(QString::fromUtf8(file.read(4 * 1024 * 1024)));
            m_stack->setCurrentWidget(m_text);
            return;
        }
    }
    m_kind = QStringLiteral("other");
    m_otherName->setText(QFileInfo(path).fileName());
    m_stack->setCurrentIndex(2);
}

// May be called from both the finished signal and the destructor, so the flag is set before the
// loop. A file that cannot be removed is logged and the others are still tried.
void ZVFXPreviewDialog::removeFiles()
{
    if (!m_shouldRemove || m_removed)
        return;
    m_removed = true;
    NLog(kTag, this, kNLogDebug, "removing quicklook files.");
    for (const QString& path : m_paths) {
        QFile file(path);
        if (!file.remove())
            NLog(kTag, this, kNLogWarn, "quicklook file (%s) removal error: %s",
                QUrl::fromLocalFile(path).toString().toStdString().c_str(), file.errorString().toStdString().c_str());
    }
}

ZVFXNamePrompt::ZVFXNamePrompt(const QString& label, const QString& okTitle, QWidget* parent)
    : QDialog(parent)
{
    // Asks for one name. The caller connects to accepted and reads name() there, and decides on
    // modality and deletion.
    setObjectName(QStringLiteral("namePrompt"));
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(label, this);
    m_field = new QLineEdit(this);
    m_field->setMaxLength(255);
    layout->addWidget(m_label);
    layout->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel", ""), this);
    m_ok = new QPushButton(okTitle, this);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    // Starts disabled and follows the text, so OK is available just while name() gives something.
    connect(m_field, &QLineEdit::textChanged, this, [this] { m_ok->setEnabled(!name().isEmpty()); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        NLogAction("StringRequester", this, "cancel.");
        reject();
    });
    // Tests the name again, so an empty one is not accepted by whichever way the click came.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (name().isEmpty())
            return;
        NLogAction("StringRequester", this, "ok.");
        accept();
    });
}

QString ZVFXNamePrompt::labelText() const
{
    return m_label->text();
}

// ---------------------------------------------------------------------------------------------------------------
// The window

ZVFXWindowController::ZVFXWindowController(ZVFXController* controller)
    : m_fxController(controller)
    , m_identity(nextIdentity())
{
    // The order below matters: the panes and tables must exist before captions, sorting and
    // controls are applied to them. The controller may be null, and then the titles stay without a
    // server name.
    registry().push_back(this);
    setObjectName(QStringLiteral("fileManager"));
    // The companion holds the window in a unique_ptr, so closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Until the owner installs a real function each open fails and is logged by openPaths.
    openWithSystem = [](const QString&) { return false; };

    // Any stored value other than "CDate", a missing one included, selects the modification date,
    // so exactly one date column is active.
    NSmartPtr<NString> stored = NAppSettings::stringForKey(NAppSettings::shared().get(), NSTR("ftActiveColumn"));
    const QString column = stored ? QStringFromNString(stored.get()) : QString();
    m_activeColumns = { column == QLatin1String("CDate") ? QStringLiteral("CDate") : QStringLiteral("MDate") };

    // Share icons come from the local computer and serve both panes.
    QFileIconProvider provider;
    m_shareIcons[QStringLiteral("volume")] = provider.icon(QFileIconProvider::Drive);
    m_shareIcons[QStringLiteral("folder")] = provider.icon(QFileIconProvider::Folder);
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    // Takes the folder's own icon from the file system and falls back to the plain folder icon
    // when the directory is unknown.
    auto folderIcon = [&](NSmartPtr<NString> path, QIcon fallback) {
        return path ? provider.icon(QFileInfo(QStringFromNString(path.get()))) : fallback;
    };
    const QIcon folder = m_shareIcons[QStringLiteral("folder")];
    m_shareIcons[QStringLiteral("home")] = directories ? folderIcon(directories->homeDirectory(), folder) : folder;
    m_shareIcons[QStringLiteral("desktop")] = directories ? folderIcon(directories->desktopDirectory(), folder) : folder;
    m_shareIcons[QStringLiteral("documents")]
        = directories ? folderIcon(directories->documentsDirectory(), folder) : folder;
    m_shareIcons[QStringLiteral("downloads")]
        = directories ? folderIcon(directories->downloadsDirectory(), folder) : folder;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* splitter = new QSplitter(Qt::Vertical, central);
    auto* panes = new QWidget(splitter);
    auto* panesLayout = new QHBoxLayout(panes);
    panesLayout->setContentsMargins(0, 0, 0, 0);
    panesLayout->addWidget(makePane(true));
    panesLayout->addWidget(makePane(false));
    splitter->addWidget(panes);

    m_tabs = new QTabWidget(splitter);
    auto* tasks = new QWidget(m_tabs);
    auto* tasksLayout = new QVBoxLayout(tasks);
    m_tasksTableView = new QTableView(tasks);
    m_tasksTableView->setObjectName(QStringLiteral("tasksTable"));
    m_taskModel = new ZVFXTaskModel(this);
    m_tasksTableView->setModel(m_taskModel);
    m_tasksTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tasksTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tasksTableView->verticalHeader()->hide();
    m_tasksTableView->horizontalHeader()->setSectionResizeMode(ZVFXTaskModel::kName, QHeaderView::Stretch);
    // The stop column has no button widget, so a click on its cell is turned into the action.
    // cancelTaskAction checks whether the task can still be stopped.
    connect(m_tasksTableView, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == ZVFXTaskModel::kStop)
            cancelTaskAction(index.row());
    });
    m_clearTasksButton = new QPushButton(tr("Clear finished", "[Mac] File Manager - button"), tasks);
    connect(m_clearTasksButton, &QPushButton::clicked, this, [this] { clearTasksAction(); });
    tasksLayout->addWidget(m_tasksTableView);
    tasksLayout->addWidget(m_clearTasksButton, 0, Qt::AlignRight);
    m_tabs->addTab(tasks, tr("Tasks", "[Mac] File Manager - tab selector"));

    auto* events = new QWidget(m_tabs);
    auto* eventsLayout = new QVBoxLayout(events);
    m_eventsTableView = new QTableView(events);
    m_eventsTableView->setObjectName(QStringLiteral("eventsTable"));
    m_eventModel = new ZVFXEventModel(this);
    m_eventsTableView->setModel(m_eventModel);
    m_eventsTableView->verticalHeader()->hide();
    m_eventsTableView->horizontalHeader()->hide();
    m_eventsTableView->horizontalHeader()->setStretchLastSection(true);
    m_copyEventsButton = new QPushButton(tr("Copy to clipboard", "[Mac] File Manager - button"), events);
    connect(m_copyEventsButton, &QPushButton::clicked, this, [this] { copyEventsAction(); });
    eventsLayout->addWidget(m_eventsTableView);
    eventsLayout->addWidget(m_copyEventsButton, 0, Qt::AlignRight);
    m_tabs->addTab(events, tr("Events", "[Mac] File Manager - tab selector"));
    splitter->addWidget(m_tabs);
    // The task list takes about a third of the height.
    splitter->setStretchFactor(0, 7);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter);
    setCentralWidget(central);

    // The program's shared menu bar shows the Actions menu while this window is the active one.
    m_actionsMenu = new QMenu(tr("Actions", "[Mac] Main Menu - actions menu title"), this);
    setProperty("zvActionsMenu", QVariant::fromValue(m_actionsMenu));

    // Captions and title.
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    NSmartPtr<NString> computer = device ? device->computerName() : nullptr;
    const QString computerName = computer ? QStringFromNString(computer.get()) : QStringLiteral("<unknown>");
    const QString serverName = controller ? qtext(controller->serverName()) : QString();
    m_localComputerNameLabel->setText(
        computerName + QStringLiteral(" (") + tr("local", "[Mac] File Manager - computer name label") + QLatin1Char(')'));
    m_remoteComputerNameLabel->setText(
        serverName + QStringLiteral(" (") + tr("remote", "[Mac] File Manager - computer name label") + QLatin1Char(')'));
    setTitle(tr("File Manager - %@", "[Mac] File Manager - window title; remote computer name")
                 .replace(QLatin1String("%@"), serverName));

    // The indicator has to be set before sorting is enabled below, because setSortingEnabled sorts
    // at once by whatever the indicator shows.
    for (bool isLocal : { true, false }) {
        ZVFXTableView* view = table(isLocal);
        view->horizontalHeader()->setSortIndicator(kNameColumn, Qt::AscendingOrder);
    }
    if (controller) {
        // Gives the controller the same order that the headers show: name, ascending.
        controller->localSetSort(NSTR("name"), true);
        controller->remoteSetSort(NSTR("name"), true);
    }
    for (bool isLocal : { true, false }) {
        ZVFXTableView* view = table(isLocal);
        view->setSortingEnabled(true);
    }
    // Each table knows the other as the target of Tab. This comes after both panes have been made.
    m_localTableView->setNeighborView(m_remoteTableView);
    m_remoteTableView->setNeighborView(m_localTableView);
    m_localTableView->setTableEnabled(true);
    // Needs sorting enabled already, since it may move the sort indicator and counts on the view
    // to pass that on.
    updateActiveColumns();
    updateControls();
    resize(1000, 700);
    m_localTableView->setFocus(Qt::OtherFocusReason);
}

ZVFXWindowController::~ZVFXWindowController()
{
    auto& windows = registry();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    // The preview is a child and would be deleted later by the base class, after this class's own
    // members. Deleting it here lets it remove its files while the window is still complete.
    if (m_preview)
        delete m_preview.data();
}

const std::vector<ZVFXWindowController*>& ZVFXWindowController::openWindows()
{
    return registry();
}

// A detached window does not hold up the program. updateTasks publishes the same answer as a
// property.
bool ZVFXWindowController::shouldCancelAppTermination() const
{
    return m_fxController != nullptr && !m_fxController->canClose();
}

// Builds one side and fills that side's members. Called once for each pane; the references below
// pick the local or the remote member, so each assignment lands in the right one.
QWidget* ZVFXWindowController::makePane(bool isLocal)
{
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel*& caption = isLocal ? m_localComputerNameLabel : m_remoteComputerNameLabel;
    caption = new QLabel(pane);
    layout->addWidget(caption);
    auto* bar = new QHBoxLayout;
    QMap<QString, QToolButton*>& buttons = isLocal ? m_localButtons : m_remoteButtons;
    const char* comment = "[Mac] File Manager - button tooltip";
    struct ButtonSpec {
        const char* name;
        const char* tip;
        QStyle::StandardPixmap icon;
        std::function<void()> action;
    };
    const ButtonSpec specs[] = {
        { "home", "Home", QStyle::SP_DirHomeIcon, [this, isLocal] { homeAction(isLocal); } },
        { "back", "Back", QStyle::SP_ArrowBack, [this, isLocal] { backAction(isLocal); } },
        { "up", "Directory up", QStyle::SP_FileDialogToParent, [this, isLocal] { upAction(isLocal); } },
        { "reload", isLocal ? "Reload" : "Update", QStyle::SP_BrowserReload, [this, isLocal] { reloadAction(isLocal); } },
        { "send", "Send", isLocal ? QStyle::SP_ArrowRight : QStyle::SP_ArrowLeft,
            [this, isLocal] { sendAction(isLocal); } },
        { "quicklook", "Quick Look", QStyle::SP_FileDialogContentsView, [this, isLocal] { quickLookAction(isLocal); } },
        { "createdir", "Create folder", QStyle::SP_FileDialogNewFolder, [this, isLocal] { createDirAction(isLocal); } },
        { "delete", "Delete", QStyle::SP_TrashIcon, [this, isLocal] { deleteAction(isLocal); } },
    };
    // Buttons are created in the order of specs and stored under their names, which
    // updatePaneControls uses as keys. A renamed entry must be renamed there too.
    for (const ButtonSpec& spec : specs) {
        auto* button = new QToolButton(pane);
        button->setObjectName(QString::fromUtf8(isLocal ? "local-" : "remote-") + QString::fromUtf8(spec.name));
        button->setIcon(style()->standardIcon(spec.icon));
        button->setToolTip(tr(spec.tip, comment));
        // The buttons take no focus, so a click leaves it in the table or the rename editor.
        // cancelRename depends on that to find the editor.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, spec.action);
        buttons[QString::fromUtf8(spec.name)] = button;
        bar->addWidget(button);
        // The path selector sits between "up" and "reload", so it is added in the middle of the
        // loop.
        if (std::string(spec.name) == "up") {
            QComboBox*& selector = isLocal ? m_localPathSelector : m_remotePathSelector;
            selector = new QComboBox(pane);
            selector->setObjectName(isLocal ? QStringLiteral("localPath") : QStringLiteral("remotePath"));
            selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            selector->setMinimumContentsLength(12);
            // activated comes from the user's choice alone, so filling the list in code does not
            // cause a navigation.
            connect(selector, &QComboBox::activated, this,
                [this, isLocal](int position) { pathSelectorAction(isLocal, position); });
            bar->addWidget(selector, 1);
        }
    }
    layout->addLayout(bar);
    ZVFXTableView*& view = isLocal ? m_localTableView : m_remoteTableView;
    view = new ZVFXTableView(this, isLocal, pane);
    ZVFXTableHeaderView*& header = isLocal ? m_localTableHeaderView : m_remoteTableHeaderView;
    header = new ZVFXTableHeaderView(this, view);
    view->setHorizontalHeader(header);
    ZVFXItemModel*& model = isLocal ? m_localModel : m_remoteModel;
    model = new ZVFXItemModel(this, isLocal);
    // Must come before the section sizes and the selection connection: the header has no sections
    // until the model is set, and setModel replaces the selection model.
    view->setModel(model);
    view->setRemoveDelegate(this);
    // Views do not own delegates, so the window is its parent.
    view->setItemDelegateForColumn(kNameColumn, new ZVFXNameDelegate(this));
    header->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    header->resizeSection(kIconColumn, 28);
    header->resizeSection(kSizeColumn, 90);
    header->resizeSection(kCDateColumn, 140);
    header->resizeSection(kMDateColumn, 140);
    view->setIconSize(QSize(16, 16));
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this, isLocal] { selectionChanged(isLocal); });
    layout->addWidget(view, 1);
    return pane;
}

// Returns null for an unknown name.
QToolButton* ZVFXWindowController::button(bool isLocal, const char* name) const
{
    return (isLocal ? m_localButtons : m_remoteButtons).value(QString::fromUtf8(name), nullptr);
}

// The hook is called just for a real change, so an owner does not hear the same title twice.
void ZVFXWindowController::setTitle(const QString& title)
{
    if (title == windowTitle())
        return;
    setWindowTitle(title);
    if (hooks.titleChanged)
        hooks.titleChanged(title);
}

// After this the window may live on without a controller. The pointer is cleared first, so the
// resets find no rows, and the last task list is released.
void ZVFXWindowController::cleanup()
{
    m_fxController = nullptr;
    // Withdraws an earlier request to hold up the program's quit, since updateTasks no longer runs
    // to do so.
    setProperty("zvShouldCancelAppTermination", 0);
    m_localModel->reload();
    m_remoteModel->reload();
    m_taskModel->reload();
    m_eventModel->reload();
}

void ZVFXWindowController::updateControls()
{
    if (m_fxController == nullptr)
        return;
    updatePaneControls(true);
    updatePaneControls(false);
    updateActionsMenu();
}

// Called with a controller present, which updateControls has checked. Applies one reading of the
// state to all the controls of a side and then rebuilds the path list.
void ZVFXWindowController::updatePaneControls(bool isLocal)
{
    const PaneControls p = paneControls(m_fxController, isLocal);
    QMap<QString, QToolButton*>& buttons = isLocal ? m_localButtons : m_remoteButtons;
    buttons[QStringLiteral("home")]->setEnabled(p.home);
    buttons[QStringLiteral("back")]->setEnabled(p.back);
    buttons[QStringLiteral("up")]->setEnabled(p.up);
    // The local reload button stays enabled, as does the matching menu entry.
    if (!isLocal)
        buttons[QStringLiteral("reload")]->setEnabled(p.reload);
    buttons[QStringLiteral("send")]->setEnabled(p.send);
    buttons[QStringLiteral("quicklook")]->setEnabled(p.quickLook);
    buttons[QStringLiteral("createdir")]->setEnabled(p.createDir);
    buttons[QStringLiteral("delete")]->setEnabled(p.deleteItems);
    table(isLocal)->setTableEnabled(p.tableEnabled);

    QComboBox* selector = pathSelector(isLocal);
    // Keeps the selector's signals quiet while its entries are replaced.
    const QSignalBlocker blocker(selector);
    selector->clear();
    selector->addItems(selectorEntries(m_fxController->pathComponents(isLocal).get()));
    selector->setCurrentIndex(selector->count() > 0 ? 0 : -1);
}

// The common way to a row for the model, the icons, the delete alert and the drop test. Gives null
// without a controller, without a list or for a row past the end; the item still belongs to the
// list.
NDictionary* ZVFXWindowController::itemAt(bool isLocal, uint64_t row) const
{
    if (m_fxController == nullptr)
        return nullptr;
    NArray* items = isLocal ? m_fxController->localItems() : m_fxController->remoteItems();
    if (items == nullptr || row >= items->count())
        return nullptr;
    return queryInterfaceAs<NDictionary>(items->objectAtIndex(row).get());
}

// Chooses in order: the icon of a share, the cached icon of the file, then a general one for
// folders or for the type. The general icon is what the user sees until newIcon has filled the
// cache.
QIcon ZVFXWindowController::iconOf(bool isLocal, uint64_t row)
{
    NDictionary* item = itemAt(isLocal, row);
    if (item == nullptr)
        return {};
    if (item->objectForKey(NSTR("shareIndex")))
        return m_shareIcons.value(QString::fromUtf8(shareIconKind(item->int64ForKey(NSTR("shareFlags")))));
    const QMap<qint64, QIcon>& cache = isLocal ? m_localIconCache : m_remoteIconCache;
    NSmartPtr<NNumber> cacheID = item->objectForKeyAs<NNumber>(NSTR("iconCacheID"));
    if (cacheID && cache.contains(cacheID->int64Value()))
        return cache.value(cacheID->int64Value());
    // An item with an ID that is not in the cache yet is not requested again. One without an ID
    // asks each time the view wants its icon. The controller is present here, or itemAt would have
    // returned null.
    if (!cacheID)
        m_fxController->requestIcon(row, isLocal);
    if (item->boolForKey(NSTR("isDir")))
        return m_shareIcons.value(QStringLiteral("folder"));
    // The type icon of the name's extension until the real one arrives.
    static QMap<QString, QIcon> typeIcons;
    // The type icons are shared by all windows and kept for the life of the program, keyed by the
    // extension as it is written. Names without one share the empty key.
    const QString extension = extensionOf(qtext(item->stringForKey(NSTR("name"))));
    auto found = typeIcons.find(extension);
    if (found == typeIcons.end()) {
        // The type is looked up from the name alone, with "x." put before the extension, so no
        // file has to be present for it. Remote files are handled this way too.
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("x.") + extension);
        QIcon icon;
        if (!extension.isEmpty() && !types.isEmpty())
            icon = QIcon::fromTheme(types.first().iconName(), QIcon::fromTheme(types.first().genericIconName()));
        // Covers an unknown type and a theme that has neither the exact nor the general icon, so
        // an empty icon is not cached.
        if (icon.isNull())
            icon = QFileIconProvider().icon(QFileIconProvider::File);
        found = typeIcons.insert(extension, icon);
    }
    return found.value();
}

// Replaces a pane's rows and selection in one go. The given rows are the complete new selection;
// null or an empty set leaves nothing selected.
void ZVFXWindowController::updateItems(bool isLocal, NIndexSet* rows, bool shouldScroll)
{
    if (m_fxController == nullptr)
        return;
    ZVFXTableView* view = table(isLocal);
    // Silences selectionChanged while the model and selection are half done. Otherwise the
    // controller would be told of states that last just a moment.
    m_applyingItems = true;
    (isLocal ? m_localModel : m_remoteModel)->reload();
    QItemSelection selection;
    int first = -1;
    const int count = (isLocal ? m_localModel : m_remoteModel)->rowCount();
    // The set is walked upwards, so the first row past the end finishes the loop. With rows 1, 3
    // and 9 in a list of 5, 1 and 3 are selected and 9 ends it.
    for (uint64_t row = rows ? rows->firstIndex() : NNotFound; row != NNotFound; row = rows->indexGreaterThanIndex(row)) {
        if (static_cast<int64_t>(row) >= count)
            break;
        const int r = static_cast<int>(row);
        if (first < 0)
            first = r;
        selection.select(view->model()->index(r, 0), view->model()->index(r, kColumnCount - 1));
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Makes the first selected row current so that the keys continue from there. NoUpdate keeps
    // the selection made just before.
    if (first >= 0)
        view->selectionModel()->setCurrentIndex(view->model()->index(first, kNameColumn), QItemSelectionModel::NoUpdate);
    m_applyingItems = false;
    // Reports the final selection once, after the flag has been cleared; while it is set this call
    // would return at once.
    selectionChanged(isLocal);
    if (shouldScroll && first >= 0)
        view->scrollTo(view->model()->index(first, kNameColumn));
    if (hooks.rowsReloaded)
        hooks.rowsReloaded(isLocal, count);
}

void ZVFXWindowController::updateItem(bool isLocal, uint64_t row)
{
    if (m_fxController == nullptr)
        return;
    (isLocal ? m_localModel : m_remoteModel)->rowChanged(row);
}

// The count is taken after the reload, so the button follows the new list and is off when no task
// is shown.
void ZVFXWindowController::updateTasks()
{
    if (m_fxController == nullptr)
        return;
    m_taskModel->reload();
    m_clearTasksButton->setEnabled(m_taskModel->rowCount() > 0);
    // The program's quit asks the windows through this property.
    setProperty("zvShouldCancelAppTermination", int(shouldCancelAppTermination()));
}

void ZVFXWindowController::updateEvents()
{
    if (m_fxController == nullptr)
        return;
    QScrollBar* bar = m_eventsTableView->verticalScrollBar();
    // Measured before the reload, which changes the maximum. With a maximum of 200, a value of 195
    // follows new lines, while 150 stays where the user has scrolled to.
    const bool atEnd = bar->maximum() - bar->value() < 10;
    m_eventModel->reload();
    if (atEnd)
        m_eventsTableView->scrollToBottom();
}

// Data that cannot be decoded is dropped and the general icon stays. This just fills the pane's
// cache; the rows pick the icon up when the view next asks for it.
void ZVFXWindowController::newIcon(NData* data, int64_t cacheID, bool isLocal)
{
    if (m_fxController == nullptr || data == nullptr)
        return;
    QImage image;
    if (!image.loadFromData(data->bytes(), static_cast<int>(data->length())))
        return;
    (isLocal ? m_localIconCache : m_remoteIconCache)[cacheID] = QIcon(QPixmap::fromImage(image));
}

// These files were fetched for the preview, so the dialog is told to delete them at the end. Their
// execute bits go first, because the preview can hand a file to the desktop.
void ZVFXWindowController::quickLookFilesReady(NArray* paths)
{
    QStringList list;
    for (uint64_t i = 0; paths && i < paths->count(); ++i) {
        const QString path = QStringFromNString(queryInterfaceAs<NString>(paths->objectAtIndex(i).get()));
        clearExecuteBits(path);
        list << path;
    }
    showPreview(list, true);
}

// The user's own files: modes are left alone, and the false keeps the preview from deleting them.
void ZVFXWindowController::quickLookLocalFiles(NArray* paths)
{
    QStringList list;
    for (uint64_t i = 0; paths && i < paths->count(); ++i)
        list << QStringFromNString(queryInterfaceAs<NString>(paths->objectAtIndex(i).get()));
    showPreview(list, false);
}

void ZVFXWindowController::showPreview(const QStringList& paths, bool shouldRemove)
{
    // One preview at a time. Closing the old one also removes the files it was responsible for.
    if (m_preview)
        m_preview->close();
    NLog(kTag, this, kNLogDebug, "showing QL panel.");
    m_preview = new ZVFXPreviewDialog(
        paths, shouldRemove, [this](const QString& path) { openWithSystem(path); }, this);
    m_preview->show();
    m_preview->raise();
    m_preview->activateWindow();
    if (hooks.previewOpened)
        hooks.previewOpened(m_preview);
}

// Opens each path on its own, so a missing text or a failure is logged and the next one still gets
// its turn. The flag says whether the files came from the other computer.
void ZVFXWindowController::openPaths(NArray* paths, bool downloaded)
{
    for (uint64_t i = 0; paths && i < paths->count(); ++i) {
        auto* text = queryInterfaceAs<NString>(paths->objectAtIndex(i).get());
        if (text == nullptr) {
            NLog("FXControllerMac", this, kNLogInfo, downloaded ? "openFile (%s) failed." : "openLocalFile (%s) failed.",
                "NULL");
            continue;
        }
        const QString path = QStringFromNString(text);
        // Done before the test below. A downloaded file then triggers the question by its name or
        // type, no longer by its mode.
        if (downloaded)
            clearExecuteBits(path);
        // Holds copies of the path and flag, since an alert may run it long after the loop has
        // ended.
        auto open = [this, path, downloaded] {
            if (!openWithSystem(path))
                NLog("FXControllerMac", this, kNLogInfo,
                    downloaded ? "openFile (%s) failed." : "openLocalFile (%s) failed.", path.toStdString().c_str());
        };
        if (!mayRunWhenOpened(path)) {
            open();
            continue;
        }
        // The desktop's handler may run such a file: the user decides.
        auto* box = new QMessageBox(QMessageBox::Warning,
            tr("Open a file that may run", "[Desktop] File Manager - open alert title"),
            tr("Open a file that may run", "[Desktop] File Manager - open alert title"),
            QMessageBox::NoButton, this);
        box->setInformativeText(QFileInfo(path).fileName());
        addAlertButton(box, tr("Open", "[Desktop] File Manager - open alert button"), QMessageBox::AcceptRole);
        addAlertButton(box, tr("Cancel", ""), QMessageBox::RejectRole);
        // Returns without waiting, so several such files open several alerts, each with its own
        // copy of open. Any answer but 0 leaves the file unopened.
        presentAlert(box, [open](int code) {
            if (code == 0)
                open();
        });
    }
}

void ZVFXWindowController::addAlertButton(QMessageBox* box, const QString& title, int role)
{
    // The layout orders buttons by role; answers go by the order they were added, 0 the first.
    QPushButton* button = box->addButton(title, static_cast<QMessageBox::ButtonRole>(role));
    // The size already includes the new button, so the first gets 0 and the second 1. Callers
    // treat 0 as the go-ahead, so the confirming button must be added first.
    button->setProperty("zvOrder", static_cast<int>(box->buttons().size() - 1));
}

QAbstractButton* ZVFXWindowController::alertButton(QMessageBox* box, int order)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->property("zvOrder").toInt() == order)
            return button;
    }
    return nullptr;
}

// Shows the box without blocking and calls done with the order of the clicked button, or -1 when
// there was none. The buttons must be added before this call, since the default is looked up here.
// The box deletes itself.
void ZVFXWindowController::presentAlert(QMessageBox* box, std::function<void(int)> done)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Return takes the first button, as on the alerts of the other desktop.
    if (auto* first = qobject_cast<QPushButton*>(alertButton(box, 0)))
        box->setDefaultButton(first);
    // The box is the context of both connections, so they end with it.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, done](QAbstractButton* clicked) {
        const QVariant order = clicked ? clicked->property("zvOrder") : QVariant();
        done(order.isValid() ? order.toInt() : -1);
    });
    // A click on Cancel also ends in rejected, after buttonClicked has reported it. The test of
    // clickedButton keeps done from being called a second time.
    QObject::connect(box, &QDialog::rejected, box, [box, done] {
        // Escape or the window's close box without a button.
        if (box->clickedButton() == nullptr)
            done(-1);
    });
    // The hook comes after open(), so an observer receives a box that is already on show.
    box->open();
    if (hooks.alertOpened)
        hooks.alertOpened(box);
}

void ZVFXWindowController::failWithMessage(NString* text)
{
    if (m_fxController == nullptr)
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, tr("Error", "[Mac] FT Manager - alert title"),
        tr("Error", "[Mac] FT Manager - alert title"), QMessageBox::NoButton, this);
    box->setInformativeText(text ? QStringFromNString(text) : QString());
    addAlertButton(box, tr("Close", "[Mac] FT Manager - alert button"), QMessageBox::AcceptRole);
    // Each answer closes the window, -1 included. The zero timer lets the box finish its own
    // signal first, and nothing happens if the window is gone by then.
    presentAlert(box, [this](int) { QTimer::singleShot(0, this, [this] { close(); }); });
}

// Gives row numbers in ascending order, whatever order the user selected them in; Qt promises none
// for selectedRows. The array may be empty but is not null.
NSmartPtr<NArray> ZVFXWindowController::selectedRows(bool isLocal) const
{
    auto rows = NMutableArray::array();
    const QModelIndexList selected = table(isLocal)->selectionModel()->selectedRows();
    std::vector<int> numbers;
    for (const QModelIndex& index : selected)
        numbers.push_back(index.row());
    std::sort(numbers.begin(), numbers.end());
    for (int row : numbers)
        rows->addObject(NNumber::numberWithInt64(row).get());
    return rows;
}

// Ends a rename that has the focus by putting the old name back. Actions call it before they
// change the list, so that no editor stays open over a row that is about to be replaced.
void ZVFXWindowController::cancelRename()
{
    QWidget* focus = QApplication::focusWidget();
    if (m_fieldEditor && focus == m_fieldEditor) {
        NLog(kTag, this, kNLogDebug, "rename editor is active, canceling it.");
        m_fieldEditor->cancelOperation();
    }
}

// Finds the pane by asking which table contains the editor, as both report to this one method.
void ZVFXWindowController::editorEnded(QWidget* editor)
{
    for (bool isLocal : { true, false }) {
        ZVFXTableView* view = table(isLocal);
        if (view->isAncestorOf(editor)) {
            // The delegate's own signals commit and close, as its Return would.
            auto* delegate = static_cast<ZVFXNameDelegate*>(view->itemDelegateForColumn(kNameColumn));
            // Commit has to come before close, because closing gets rid of the editor whose text
            // is being read. commitData leads through the model's setData to renameItem.
            emit delegate->commitData(editor);
            emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
            // Delayed until the editor has gone, so that its closing does not take the focus away
            // from the table again.
            QTimer::singleShot(0, view, [view] { view->setFocus(Qt::OtherFocusReason); });
            return;
        }
    }
}

// The four navigation buttons of a pane differ only in the controller call and the log line.
void ZVFXWindowController::navigate(bool isLocal, const char* what, void (ZVFXController::*local)(),
    void (ZVFXController::*remote)())
{
    if (!m_fxController)
        return;
    cancelRename();
    NLogAction(kTag, this, "%s %s.", isLocal ? "local" : "remote", what);
    (m_fxController->*(isLocal ? local : remote))();
}

void ZVFXWindowController::homeAction(bool isLocal)
{
    navigate(isLocal, "home", &ZVFXController::localHome, &ZVFXController::remoteHome);
}

void ZVFXWindowController::backAction(bool isLocal)
{
    navigate(isLocal, "back", &ZVFXController::localBack, &ZVFXController::remoteBack);
}

void ZVFXWindowController::upAction(bool isLocal)
{
    navigate(isLocal, "up", &ZVFXController::localUp, &ZVFXController::remoteUp);
}

void ZVFXWindowController::reloadAction(bool isLocal)
{
    navigate(isLocal, "reload", &ZVFXController::localReload, &ZVFXController::remoteReload);
}

// The selector lists the path backwards, so the position is converted before the controller gets
// it. The entry count must be the one from the last updatePaneControls.
void ZVFXWindowController::pathSelectorAction(bool isLocal, int position)
{
    QComboBox* selector = pathSelector(isLocal);
    if (!m_fxController || position < 0 || position >= selector->count())
        return;
    cancelRename();
    const uint64_t index = selectorIndex(position, selector->count());
    isLocal ? m_fxController->localPathSelector(index) : m_fxController->remotePathSelector(index);
}

void ZVFXWindowController::sendAction(bool isLocal)
{
    if (!m_fxController)
        return;
    // Rows are collected before the rename ends, since that can make the controller act. The -1
    // stands for no target row, unlike a drop on a folder.
    NSmartPtr<NArray> rows = selectedRows(isLocal);
    if (rows->count() == 0)
        return;
    cancelRename();
    NLogAction(kTag, this, isLocal ? "local send." : "remote send.");
    isLocal ? m_fxController->localSend(rows.get(), -1) : m_fxController->remoteSend(rows.get(), -1);
}

// Runs proceed at once when the controller has no message, otherwise after the user agrees. The
// caller must have checked the controller, which is used here without a test.
void ZVFXWindowController::confirmLargeTransfer(const char* message, const char* comment, const char* proceedLog,
    const char* cancelLog, std::function<void()> proceed)
{
    NSmartPtr<NString> text = m_fxController->largeTransferMessage();
    if (!text) {
        proceed();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, tr(message, ""), tr(message, ""), QMessageBox::NoButton, this);
    box->setInformativeText(QStringFromNString(text.get()));
    addAlertButton(box, tr("Proceed", comment), QMessageBox::AcceptRole);
    addAlertButton(box, tr("Cancel", ""), QMessageBox::RejectRole);
    // Copies for the callback, which runs after this method has returned.
    const std::string proceedText = proceedLog;
    const std::string cancelText = cancelLog;
    presentAlert(box, [this, proceed, proceedText, cancelText](int code) {
        if (code == 0) {
            NLogAction(kTag, this, "%s", proceedText.c_str());
            // The window may have been detached while the question was open, so the pointer is
            // tested again before going on.
            if (m_fxController)
                proceed();
        } else {
            NLogAction(kTag, this, "%s", cancelText.c_str());
        }
    });
}

// The local side needs no question. The remote callback reads the selection when it runs, not when
// the alert opens.
void ZVFXWindowController::quickLookAction(bool isLocal)
{
    if (!m_fxController || selectedRows(isLocal)->count() == 0)
        return;
    cancelRename();
    if (isLocal) {
        m_fxController->localQuickLook(selectedRows(true).get());
        return;
    }
    confirmLargeTransfer("Remote Quick Look", "[Mac] QuickLook Remote Alert - button", "quicklook alert: proceed.",
        "quicklook alert: cancel.", [this] { m_fxController->remoteQuickLook(selectedRows(false).get()); });
}

// Reached by a double click, Return and the menu. Without a selection nothing happens, so a double
// click on empty space is harmless.
void ZVFXWindowController::openAction(bool isLocal)
{
    if (!m_fxController || selectedRows(isLocal)->count() == 0)
        return;
    if (isLocal) {
        m_fxController->localOpen(selectedRows(true).get());
        return;
    }
    confirmLargeTransfer("Open remote files", "[Mac] Open Remote Alert - button", "open alert: proceed.",
        "open alert: cancel.", [this] { m_fxController->remoteOpen(selectedRows(false).get()); });
}

// Needs exactly one selected row, as there can be just one folder to go into. The controller gets
// the row number and decides what to do with it.
void ZVFXWindowController::downAction(bool isLocal)
{
    if (!m_fxController)
        return;
    NSmartPtr<NArray> rows = selectedRows(isLocal);
    if (rows->count() != 1)
        return;
    const uint64_t row = static_cast<uint64_t>(queryInterfaceAs<NNumber>(rows->objectAtIndex(0).get())->int64Value());
    isLocal ? m_fxController->localDown(row) : m_fxController->remoteDown(row);
}

void ZVFXWindowController::localRevealAction()
{
    if (!m_fxController)
        return;
    NSmartPtr<NArray> rows = selectedRows(true);
    if (rows->count() != 1)
        return;
    m_fxController->localReveal(
        static_cast<uint64_t>(queryInterfaceAs<NNumber>(rows->objectAtIndex(0).get())->int64Value()));
}

// The prompt does not block: the folder is created from its accepted signal, and cancelling ends
// it without a call.
void ZVFXWindowController::createDirAction(bool isLocal)
{
    if (!m_fxController)
        return;
    cancelRename();
    auto* prompt = new ZVFXNamePrompt(isLocal ? tr("New local directory name:", "[Mac] Create Local Dir Dialog - label")
                                              : tr("New remote directory name:", "[Mac] Create Remote Dir Dialog - label"),
        isLocal ? tr("Create", "[Mac] Create Local Dir Dialog - button")
                : tr("Create", "[Mac] Create Remote Dir Dialog - button"),
        this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    // The prompt is still alive here, because deletion on close happens later, so its name can be
    // read. The controller may have gone in the meantime and is tested again.
    connect(prompt, &QDialog::accepted, this, [this, prompt, isLocal] {
        if (!m_fxController)
            return;
        NSmartPtr<NString> name = ntext(prompt->name());
        isLocal ? m_fxController->localCreateDir(name.get()) : m_fxController->remoteCreateDir(name.get());
    });
    prompt->open();
    if (hooks.promptOpened)
        hooks.promptOpened(prompt);
}

// Asks before anything is deleted. One row is named in the alert as a file or folder; several give
// a general title without names.
void ZVFXWindowController::deleteAction(bool isLocal)
{
    if (!m_fxController)
        return;
    NSmartPtr<NArray> rows = selectedRows(isLocal);
    if (rows->count() == 0)
        return;
    cancelRename();
    if (isLocal)
        NLogAction(kTag, this, "local delete.");
    const char* titleComment = isLocal ? "[Mac] Delete Local Alert - title" : "[Mac] Delete Remote Alert - title";
    QString message;
    QString informative;
    if (rows->count() == 1) {
        NDictionary* item
            = itemAt(isLocal, static_cast<uint64_t>(queryInterfaceAs<NNumber>(rows->objectAtIndex(0).get())->int64Value()));
        const bool isDir = item && item->boolForKey(NSTR("isDir"));
        message = isLocal ? tr(isDir ? "Delete local directory" : "Delete local file", titleComment)
                          : tr(isDir ? "Delete remote directory" : "Delete remote file", titleComment);
        informative = item ? qtext(item->stringForKey(NSTR("name"))) : QString();
    } else {
        message = tr(isLocal ? "Delete local items" : "Delete remote items", titleComment);
    }
    auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, this);
    if (!informative.isEmpty())
        box->setInformativeText(informative);
    addAlertButton(box, tr("Delete", isLocal ? "[Mac] Delete Local Alert - button" : "[Mac] Delete Remote Alert - button"),
        QMessageBox::DestructiveRole);
    addAlertButton(box, tr("Cancel", ""), QMessageBox::RejectRole);
    // The callback holds the rows chosen when the alert opened, so the answer applies to those
    // numbers. Both -1 and Cancel count as no.
    presentAlert(box, [this, rows, isLocal](int code) {
        if (code == 0) {
            NLogAction(kTag, this, isLocal ? "local delete alert: delete." : "remote delete alert: delete.");
            if (m_fxController)
                isLocal ? m_fxController->localDelete(rows.get()) : m_fxController->remoteDelete(rows.get());
        } else {
            NLogAction(kTag, this, isLocal ? "local delete alert: cancel." : "remote delete alert: cancel.");
        }
    });
}

void ZVFXWindowController::toggleShowHiddenFilesAction()
{
    if (m_fxController)
        m_fxController->toggleShowHiddenFiles();
}

void ZVFXWindowController::clearTasksAction()
{
    if (m_fxController)
        m_fxController->clearFinishedTasks();
}

// The row is looked up in the model's list, and a task that finished meanwhile is left alone.
// Clearing the selection afterwards removes the highlight that the click has made.
void ZVFXWindowController::cancelTaskAction(int row)
{
    if (!m_fxController)
        return;
    ZVFXTask* task = m_taskModel->taskAt(row);
    if (task == nullptr || task->finished())
        return;
    m_fxController->cancelTask(task);
    m_tasksTableView->clearSelection();
}

void ZVFXWindowController::copyEventsAction()
{
    if (!m_fxController)
        return;
    NLogAction(kTag, this, "copy events text.");
    QApplication::clipboard()->setText(qtext(m_fxController->eventsText()));
}

// Replaces the other date column, updates both panes and then stores the choice, which the
// constructor reads for the next window.
void ZVFXWindowController::cDateColumnSelectedAction()
{
    NLogAction(kTag, this, "column selected: creation date.");
    m_activeColumns = { QStringLiteral("CDate") };
    updateActiveColumns();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    settings->setObjectForKey(NSTR("CDate"), NSTR("ftActiveColumn"));
    settings->synchronize();
}

void ZVFXWindowController::mDateColumnSelectedAction()
{
    NLogAction(kTag, this, "column selected: modification date.");
    m_activeColumns = { QStringLiteral("MDate") };
    updateActiveColumns();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    settings->setObjectForKey(NSTR("MDate"), NSTR("ftActiveColumn"));
    settings->synchronize();
}

// Shows one date column and hides the other in both panes. Other open windows are not touched.
void ZVFXWindowController::updateActiveColumns()
{
    const bool modified = m_activeColumns.contains(QStringLiteral("MDate"));
    const int shown = modified ? kMDateColumn : kCDateColumn;
    const int hidden = modified ? kCDateColumn : kMDateColumn;
    for (bool isLocal : { true, false }) {
        ZVFXTableView* view = table(isLocal);
        view->setColumnHidden(hidden, true);
        view->setColumnHidden(shown, false);
        if (view->horizontalHeader()->sortIndicatorSection() == hidden) {
            // Sorting by the hidden date moves to the shown one, same direction; the model re-sorts the side.
            view->horizontalHeader()->setSortIndicator(shown, view->horizontalHeader()->sortIndicatorOrder());
        }
        header(isLocal)->setActiveColumns(m_activeColumns);
    }
}

// Called by the model's sort(), whether from a header click or a moved indicator. The column goes
// through its identifier to the controller's key: the size column gives "Size" and then "size".
void ZVFXWindowController::sortChanged(bool isLocal, int column, Qt::SortOrder order)
{
    if (!m_fxController)
        return;
    NSmartPtr<NString> key = NString::stringWithUTF8String(controllerSortKey(columnIdentifier(column)));
    isLocal ? m_fxController->localSetSort(key.get(), order == Qt::AscendingOrder)
            : m_fxController->remoteSetSort(key.get(), order == Qt::AscendingOrder);
}

// Sends the whole selection each time, not the difference. The controller derives its selection
// states from this, and the controls depend on those.
void ZVFXWindowController::selectionChanged(bool isLocal)
{
    if (!m_fxController || m_applyingItems)
        return;
    auto set = NMutableIndexSet::indexSet();
    for (const QModelIndex& index : table(isLocal)->selectionModel()->selectedRows())
        set->addIndex(static_cast<uint64_t>(index.row()));
    isLocal ? m_fxController->localSelectionChanged(set.get()) : m_fxController->remoteSelectionChanged(set.get());
}

// An empty name is dropped, so clearing the field and pressing Return keeps the old one.
void ZVFXWindowController::renameItem(bool isLocal, uint64_t row, const QString& name)
{
    if (!m_fxController || name.isEmpty())
        return;
    NSmartPtr<NString> text = ntext(name);
    isLocal ? m_fxController->localRename(row, text.get()) : m_fxController->remoteRename(row, text.get());
}

// The Delete keys arrive here from the table. The conditions match those of the Delete buttons in
// paneControls, so the key does nothing while the button is off.
void ZVFXWindowController::tableViewRemoveAction(CvTableView* tableView)
{
    if (!m_fxController)
        return;
    if (tableView == m_localTableView && m_fxController->localSelectionActionable())
        deleteAction(true);
    else if (tableView == m_remoteTableView && m_fxController->remoteFolderIdle())
        deleteAction(false);
}

// Just the local table has a menu, as its files can be shown on this computer. Null tells the
// caller to open none; otherwise the caller arranges for the deletion.
QMenu* ZVFXWindowController::tableViewContextMenu(ZVFXTableView* view)
{
    if (!m_fxController || view != m_localTableView || !m_fxController->localSelectionIdle())
        return nullptr;
    auto* menu = new QMenu(this);
    QAction* reveal = menu->addAction(tr("Show in Finder", "[Mac] File Manager - context menu"));
    connect(reveal, &QAction::triggered, this, [this] { localRevealAction(); });
    return menu;
}

// Writes row numbers, not paths, so the data means something to this window alone. Returns null
// when the side may not send or nothing is selected; otherwise the caller owns the result.
QMimeData* ZVFXWindowController::dragData(bool isLocal) const
{
    if (!m_fxController || !(isLocal ? m_fxController->canSend() : m_fxController->canReceive()))
        return nullptr;
    DragPayload payload;
    payload.window = m_identity;
    payload.process = static_cast<qint64>(::getpid());
    NSmartPtr<NArray> rows = selectedRows(isLocal);
    for (uint64_t i = 0; i < rows->count(); ++i)
        payload.rows.push_back(static_cast<uint64_t>(queryInterfaceAs<NNumber>(rows->objectAtIndex(i).get())->int64Value()));
    if (payload.rows.empty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(isLocal ? kLocalPathsType : kRemotePathsType), encodePayload(payload));
    return data;
}

namespace {

// The payload of the type when it was written by this window; rows of another window are not ours to resolve.
bool ownPayload(const QMimeData* data, const char* type, quint64 identity, DragPayload& payload)
{
    if (data == nullptr || !data->hasFormat(QLatin1String(type)))
        return false;
    // Decoding comes first, since the fields mean nothing if it fails. The process id is needed
    // because each program counts its windows from 1.
    return decodePayload(data->data(QLatin1String(type)), payload) && payload.window == identity
        && payload.process == static_cast<qint64>(::getpid());
}

QStringList localFilePaths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    // All or nothing: two local files and one web link give an empty list, so the drop is refused
    // instead of taken in part.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

// Tells whether a drop would be accepted, without changing anything; it runs for each movement of
// the pointer. The local pane takes rows of this window's remote pane, and the remote pane takes
// this window's local rows or local files from elsewhere.
bool ZVFXWindowController::validateDrop(bool isLocal, const QMimeData* data, int64_t row, bool onRow) const
{
    if (!m_fxController)
        return false;
    DragPayload payload;
    if (isLocal) {
        if (!m_fxController->canReceive() || !ownPayload(data, kRemotePathsType, m_identity, payload))
            return false;
        if (!onRow)
            return true;
        // On a local row just a folder can be the target. Between rows the drop is meant for the
        // pane and needs no item.
        NDictionary* item = itemAt(true, static_cast<uint64_t>(row));
        return item && item->boolForKey(NSTR("isDir"));
    }
    const bool rows = ownPayload(data, kLocalPathsType, m_identity, payload);
    if (!rows && localFilePaths(data).isEmpty())
        return false;
    return m_fxController->remoteCanDrop(onRow ? row : -1);
}

// Carries out a drop that validateDrop has allowed, where row -1 means no target row. A drop on
// one pane is a send from the other, so the local branch calls remoteSend.
bool ZVFXWindowController::acceptDrop(bool isLocal, const QMimeData* data, int64_t row)
{
    if (!m_fxController)
        return false;
    DragPayload payload;
    auto rowsOf = [](const DragPayload& p) {
        auto rows = NMutableArray::array();
        for (uint64_t r : p.rows)
            rows->addObject(NNumber::numberWithInt64(static_cast<int64_t>(r)).get());
        return rows;
    };
    if (isLocal) {
        if (ownPayload(data, kRemotePathsType, m_identity, payload))
            m_fxController->remoteSend(rowsOf(payload).get(), row);
        return true;
    }
    // Row data is looked at before URLs, so a drag that carries it is not sent a second time as
    // plain paths.
    if (data && data->hasFormat(QLatin1String(kLocalPathsType))) {
        if (ownPayload(data, kLocalPathsType, m_identity, payload))
            m_fxController->localSend(rowsOf(payload).get(), row);
        return true;
    }
    const QStringList paths = localFilePaths(data);
    if (paths.isEmpty())
        return true;
    auto array = NMutableArray::array();
    for (const QString& path : paths)
        array->addObject(ntext(path).get());
    m_fxController->localSendPaths(array.get(), row);
    return true;
}

// 1 for the local table, 2 for the remote one, 0 for neither. While a name is edited the focus is
// in the editor, so the answer is 0 and the menu's pane actions are off.
int ZVFXWindowController::activeSide() const
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == m_localTableView)
        return 1;
    if (focus == m_remoteTableView)
        return 2;
    return 0;
}

// Rebuilds the whole menu for the pane in focus. An inactive window skips this, because
// changeEvent does it on the next activation.
void ZVFXWindowController::updateActionsMenu()
{
    if (!m_fxController || !isActiveWindow())
        return;
    const int side = activeSide();
    // Held by the window as well, the old actions would outlive the menu's clearing and make every key ambiguous.
    for (QAction* action : m_actionsMenu->actions())
        removeAction(action);
    m_actionsMenu->clear();
    const std::vector<MenuEntry> entries = actionsMenuEntries(m_fxController, side);
    // With side 0 this is false as well, but the pane entries are disabled then and get no
    // connection.
    const bool local = side == 1;
    // Matched to entries by position, so each separator needs its empty place: 6 and 11 here. A
    // new menu entry must be added at the same index in both lists.
    std::function<void()> actions[] = {
        [this, local] { openAction(local); },
        [this, local] { backAction(local); },
        [this, local] { upAction(local); },
        [this, local] { downAction(local); },
        [this, local] { homeAction(local); },
        [this, local] { reloadAction(local); },
        {},
        [this, local] { createDirAction(local); },
        [this, local] { deleteAction(local); },
        [this, local] { sendAction(local); },
        [this, local] { quickLookAction(local); },
        {},
        [this] { toggleShowHiddenFilesAction(); },
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        if (entry.separator) {
            m_actionsMenu->addSeparator();
            continue;
        }
        QAction* action = m_actionsMenu->addAction(entry.title);
        if (!entry.key.isEmpty())
            action->setShortcut(QKeySequence(entry.key));
        action->setEnabled(entry.enabled);
        if (entry.enabled)
            connect(action, &QAction::triggered, this, actions[i]);
        // The window holds the action too, so that its key works where no menu bar shows the menu.
        addAction(action);
    }
    // Tells the shared menu bar that the menu changed.
    setProperty("zvMenusRevision", property("zvMenusRevision").toInt() + 1);
}

// Asks first when the controller cannot close yet. The event is ignored at once, and a yes sets
// m_closeAnswered and closes again, which brings the second pass straight to the part below the
// question.
void ZVFXWindowController::closeEvent(QCloseEvent* event)
{
    if (m_fxController && !m_fxController->canClose() && !m_closeAnswered) {
        auto* box = new QMessageBox(QMessageBox::Warning,
            tr("A file transfer is in progress", "[Mac] FT Manager - alert title"),
            tr("A file transfer is in progress", "[Mac] FT Manager - alert title"), QMessageBox::NoButton, this);
        box->setInformativeText(tr("Are you sure you want to close this session? If you close the session now, "
                                   "current transfers will be cancelled.",
            "[Mac] FT Manager - alert message"));
        addAlertButton(box, tr("Close", "[Mac] FT Manager - alert button"), QMessageBox::AcceptRole);
        addAlertButton(box, tr("Do not close", "[Mac] FT Manager - alert button"), QMessageBox::RejectRole);
        event->ignore();
        presentAlert(box, [this](int code) {
            if (code != 0)
                return;
            m_closeAnswered = true;
            QTimer::singleShot(0, this, [this] { close(); });
        });
        return;
    }
    // Reset so that the answer holds for one closing; a window shown again will ask anew.
    m_closeAnswered = false;
    if (m_preview)
        m_preview->close();
    event->accept();
    // A window detached by cleanup() skips this call, so a close that the controller started is
    // not reported back to it.
    if (m_fxController)
        m_fxController->windowClosed();
    if (hooks.closed)
        hooks.closed();
}

// Catches up on changes that updateActionsMenu skipped while another window was active.
void ZVFXWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_fxController)
        updateActionsMenu();
}

void ZVFXWindowController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Reported from the event loop, after the layout has settled, and tested again there because
    // the hook may have been taken away by then. The window as context cancels the timer if it is
    // destroyed.
    if (hooks.geometryChanged)
        QTimer::singleShot(0, this, [this] {
            if (hooks.geometryChanged)
                hooks.geometryChanged();
        });
}

void ZVFXWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Showing counts as a change of geometry too, so an observer gets a first report without a
    // resize.
    if (hooks.geometryChanged)
        QTimer::singleShot(0, this, [this] {
            if (hooks.geometryChanged)
                hooks.geometryChanged();
        });
}
