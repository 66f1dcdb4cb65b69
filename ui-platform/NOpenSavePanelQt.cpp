// The open and save panels over Qt's own file dialog (the same on every desktop, and under test). A sheet is a
// dialog modal to the main window; a free panel is modeless; runModal blocks in the dialog's own loop, which
// carries the main run loop too.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NString.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// A file dialog that accepts only files of the allowed types; folders still open as usual.
class PanelDialog final : public QFileDialog {
public:
    PanelDialog(QWidget* parent, QStringList extensions)
        : QFileDialog(parent)
        , m_extensions(std::move(extensions))
    {
        // accept() below, the message row and the several-folder selection work on Qt's own
        // widgets and layout, which a native dialog would not have.
        setOption(QFileDialog::DontUseNativeDialog);
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (acceptMode() == QFileDialog::AcceptSave && files.size() == 1 && !m_extensions.isEmpty()) {
            // A name whose last dot is part of the name ("Record 2027-01-02 02.53") keeps it and gets the
            // file type's extension, which Qt adds only to a name without any dot.
            const QFileInfo info(files.first());
            // For the name above, suffix() is "53"; with "mp4" as the first allowed extension the
            // name handed on ends in "02.53.mp4". A name such as "clip.MP4" already passes
            // isAllowed and is left alone.
            if (!info.isDir() && !isAllowed(info))
                selectFile(files.first() + QLatin1Char('.') + m_extensions.first());
            QFileDialog::accept();
            return;
        }
        // One file of a wrong type refuses the whole selection: with only "png" allowed, choosing
        // a.png and b.txt returns before the base accept(), so the dialog stays open and no result
        // is reported.
        for (const QString& path : files) {
            const QFileInfo info(path);
            if (!info.isDir() && !isAllowed(info))
                return;
        }
        QFileDialog::accept();
    }

private:
    // Compares only what follows the last dot, in any letter case: "a.tar.gz" is tested as "gz",
    // and a name without a dot has an empty suffix, which a list of real extensions refuses.
    bool isAllowed(const QFileInfo& info) const
    {
        return m_extensions.isEmpty() || m_extensions.contains(info.suffix(), Qt::CaseInsensitive);
    }

    // Entries carry no leading dot, because they are compared with suffix() and a dot is put
    // before them when a name is extended.
    QStringList m_extensions;
};

// What a caller set; the dialog is made from it when the panel runs.
struct PanelSetup {
    PanelSetup(const char* tag, bool savePanel)
        : tag(tag)
        , savePanel(savePanel)
    {
    }

    // Not copied: the finished handler in beginDialog keeps this pointer too, so it must outlive
    // the dialog. Both panels pass string literals.
    const char* tag;
    bool savePanel;
    QString title;
    QString message;
    QString directory;
    QString filename;
    QStringList descriptions;
    // Empty: every type.
    QStringList extensions;
    bool chooseDirectories = false;
    bool multipleSelection = false;
    // Only reported, inverted, by the panels' isAsynchronous(); begin() and runModal() do not look
    // at it.
    bool showModal = false;
    // Read by beginDialog alone; runModal() makes its dialog without a parent whatever this says.
    bool showAsSheet = true;
    NOpenSavePanelOptions options;

    void setTitle(const NString* text)
    {
        // Null keeps the earlier title, as in the setters below; an empty string is what clears
        // it.
        if (text != nullptr)
            title = QStringFromNString(text);
    }
    void setMessage(const NString* text)
    {
        if (text != nullptr)
            message = QStringFromNString(text);
    }
    void setInitialDirectory(const NString* path)
    {
        if (path == nullptr)
            return;
        NLog(tag, nullptr, kNLogDebug, "setting initial directory to %N.", path);
        directory = QStringFromNString(path);
    }
    void setInitialFilename(const NString* name)
    {
        if (name == nullptr)
            return;
        NLog(tag, nullptr, kNLogDebug, "setting initial filename to %N.", name);
        filename = QStringFromNString(name);
    }
    void setAllowedFileTypes(const NArray* typeDescriptions, const NArray* typeExtensions)
    {
        // Without extensions the call changes nothing, so descriptions passed alone are dropped
        // and the earlier lists stay.
        if (typeExtensions == nullptr)
            return;
        NLog(tag, nullptr, kNLogDebug, "setting allowed filetypes to %N.", typeExtensions);
        extensions = stringsOf(typeExtensions);
        // A list holding just "*" becomes the empty list, which makeDialog and isAllowed both read
        // as no restriction.
        if (extensions == QStringList { QStringLiteral("*") })
            extensions.clear();
        descriptions = stringsOf(typeDescriptions);
    }
    void setOptions(const NDictionary* dictionary)
    {
        // The whole option set is replaced, so an option absent from the new dictionary loses its
        // earlier value. The two flags below are different: they keep theirs unless the dictionary
        // sets them.
        options = NOpenSavePanelOptions::fromDictionary(dictionary);
        showModal = options.showModal.value_or(showModal);
        showAsSheet = options.showAsSheet.value_or(showAsSheet);
    }

    // A null array gives an empty list, and elements that are not strings are skipped, so the
    // result can be shorter than the array.
    static QStringList stringsOf(const NArray* array)
    {
        QStringList strings;
        for (uint64_t i = 0; array != nullptr && i < array->count(); ++i) {
            if (NSmartPtr<NString> text = array->objectAtIndex(i).as<NString>())
                strings.append(QStringFromNString(text));
        }
        return strings;
    }

    // Null without a widget application: a program without windows cannot ask.
    std::unique_ptr<PanelDialog> makeDialog(QWidget* parent) const
    {
        // The cast also fails when there is no application object at all, so that case ends here
        // before any widget is constructed.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            NLog(tag, nullptr, kNLogWarn, "no widget application: the panel answers as cancelled");
            return nullptr;
        }
        auto dialog = std::make_unique<PanelDialog>(parent, extensions);
        if (!title.isEmpty())
            dialog->setWindowTitle(title);
        // A folder that is not there (a home without Documents) or none at all opens the home folder, not the
        // program's working folder.
        dialog->setDirectory(!directory.isEmpty() && QFileInfo(directory).isDir() ? directory : QDir::homePath());
        // Follows setDirectory because a relative name is looked up in the dialog's current
        // folder.
        if (!filename.isEmpty())
            dialog->selectFile(filename);
        if (!extensions.isEmpty()) {
            QStringList patterns;
            for (const QString& extension : extensions)
                patterns.append(QStringLiteral("*.") + extension);
            // All types share one filter entry. For png and jpg with the description "Images" it
            // reads "Images (*.png *.jpg)"; without descriptions the patterns serve as the label
            // too: "*.png *.jpg (*.png *.jpg)".
            const QString label = descriptions.isEmpty() ? patterns.join(QLatin1Char(' ')) : descriptions.join(", ");
            dialog->setNameFilter(label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
        }
        // A save panel is decided first, so chooseDirectories and multipleSelection have no effect
        // on it. AnyFile lets the user name a file that does not exist yet.
        if (savePanel) {
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            if (!extensions.isEmpty())
                dialog->setDefaultSuffix(extensions.first());
        } else if (chooseDirectories) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog->setFileMode(multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        // Must come after setFileMode, which puts the views back to single selection for the
        // folder mode.
        if (chooseDirectories && multipleSelection && !savePanel)
            allowSeveralFolders(dialog.get());
        if (options.prompt)
            dialog->setLabelText(QFileDialog::Accept, QStringFromNString(options.prompt));
        // Added to the current filter rather than replacing it, so the flags set by the file mode
        // and ShowDirsOnly survive.
        if (options.showHiddenFiles.value_or(false))
            dialog->setFilter(dialog->filter() | QDir::Hidden);
        // Left at Qt's default when the option is absent. ReadOnly goes further than new folders:
        // it also turns off renaming and deleting in the dialog.
        if (options.canCreateDirectories.has_value())
            dialog->setOption(QFileDialog::ReadOnly, !*options.canCreateDirectories);
        if (!message.isEmpty())
            addMessage(dialog.get());
        // Set while the dialog is still hidden, since changing window flags hides a widget that is
        // already shown.
        if (savePanel && options.orderFront.value_or(false))
            dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
        return dialog;
    }

    void addMessage(QFileDialog* dialog) const
    {
        // Relies on Qt's own dialog being laid out as a grid; with another layout the message is
        // left out and the dialog still works.
        auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
        if (grid == nullptr)
            return;
        auto* label = new QLabel(message, dialog);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        // rowCount() is the index of the first row past the existing ones, so the label lands at
        // the bottom, across all columns. The dialog owns it.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }

    // Qt's folder mode takes one folder; its views take several once they allow it.
    static void allowSeveralFolders(QFileDialog* dialog)
    {
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
};

// The main window a sheet belongs to: the active window, else the first visible main window.
QWidget* mainWindow()
{
    // A window just closed may still be the active one for a moment.
    QWidget* active = QApplication::activeWindow();
    // The visibility test matters because the result becomes the sheet's parent: a sheet on a
    // hidden window would block and belong to something the user cannot see.
    if (active != nullptr && active->isVisible())
        return active->window();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget) != nullptr)
            return widget;
    }
    return nullptr;
}

// Shows the dialog without blocking and calls done once with whether it was accepted and its selection; a
// dialog that goes away unanswered (its window closed with it) counts as cancelled.
template <class Done> void beginDialog(const PanelSetup& setup, Done done)
{
    // Null either because no sheet was asked for or because no suitable window exists; in both
    // cases the dialog is shown as a free panel.
    QWidget* sheetWindow = setup.showAsSheet ? mainWindow() : nullptr;
    NLog(setup.tag, nullptr, kNLogDebug, sheetWindow != nullptr ? "starting sheet." : "starting panel.");
    std::unique_ptr<PanelDialog> made = setup.makeDialog(sheetWindow);
    if (!made) {
        // A dialog that could not be made still gets its one answer, false with no files, so
        // whoever waits for the panel hears of it.
        NSelector::performOnMainThread(NSelector::withFunction([done] { done(false, QStringList()); }), false);
        return;
    }
    // From here no smart pointer owns the dialog: the finished handler frees it with
    // deleteLater(), or the sheet's window deletes it as its child.
    PanelDialog* dialog = made.release();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(sheetWindow != nullptr ? Qt::WindowModal : Qt::NonModal);
    // Shared by the two handlers below so that done runs once: after a normal answer,
    // deleteLater() leads to destroyed, which finds this already true and returns.
    auto answered = std::make_shared<bool>(false);
    const char* tag = setup.tag;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, answered, tag](int result) {
        if (*answered)
            return;
        *answered = true;
        // Reached with the flag already set, so a second finish or a destruction caused from
        // inside done is ignored. The selection is read here, while the dialog still exists.
        NLog(tag, nullptr, kNLogDebug, "completed with code %d.", result);
        const bool accepted = result == QDialog::Accepted;
        done(accepted, accepted ? dialog->selectedFiles() : QStringList());
        dialog->deleteLater();
    });
    // Uses only captured values, never the dialog: by the time destroyed is emitted, its
    // PanelDialog part is gone.
    QObject::connect(dialog, &QObject::destroyed, [done, answered] {
        if (*answered)
            return;
        *answered = true;
        done(false, QStringList());
    });
    // open() would make even a free panel window-modal.
    if (sheetWindow != nullptr)
        dialog->open();
    else
        dialog->show();
    // Raising and activating work on a window that is shown, hence after open() or show().
    if (setup.savePanel && setup.options.orderFront.value_or(false)) {
        dialog->raise();
        dialog->activateWindow();
    }
}

NSmartPtr<NMutableArray> pathsOf(const QStringList& files)
{
    NSmartPtr<NMutableArray> paths = NMutableArray::array();
    for (const QString& file : files)
        paths->addObject(NStringFromQString(file));
    return paths;
}

class NOpenPanelQt final : public NOpenPanel {
    N_CLASS_NAME(NOpenPanelQt)
public:
    N_QUERY_INTERFACE(NOpenPanel)

    void setTitle(const NString* title) override { m_setup.setTitle(title); }
    void setMessage(const NString* message) override { m_setup.setMessage(message); }
    void setInitialDirectory(const NString* path) override { m_setup.setInitialDirectory(path); }
    void setInitialFilename(const NString* name) override { m_setup.setInitialFilename(name); }
    void setAllowedFileTypes(const NArray* descriptions, const NArray* extensions) override
    {
        m_setup.setAllowedFileTypes(descriptions, extensions);
    }
    void setOptions(const NDictionary* options) override { m_setup.setOptions(options); }
    void setChooseDirectories(bool directories) override { m_setup.chooseDirectories = directories; }
    void setAllowsMultipleSelection(bool multiple) override { m_setup.multipleSelection = multiple; }
    bool isAsynchronous() override { return !m_setup.showModal; }

    void begin() override
    {
        // The callback holds this reference, so the panel lives until its dialog is gone even if
        // the caller drops it right after begin().
        NSmartPtr<NOpenPanelQt> keep(this);
        beginDialog(m_setup, [keep](bool accepted, const QStringList& files) {
            // Listeners tell the outcomes apart by the argument: null is a cancelled panel, an
            // array holds the chosen paths in the dialog's order.
            keep->completed.invokeAll(accepted ? pathsOf(files) : nullptr);
        });
    }

    NSmartPtr<NArray> runModal() override
    {
        // Owned by this scope and deleted on return, so the paths are copied into the array first.
        // The completed listeners are not invoked on this route; the return value is the answer.
        std::unique_ptr<PanelDialog> dialog = m_setup.makeDialog(nullptr);
        if (!dialog || dialog->exec() != QDialog::Accepted)
            return nullptr;
        return pathsOf(dialog->selectedFiles());
    }

private:
    PanelSetup m_setup { "NOpenPanel", false };
};

class NSavePanelQt final : public NSavePanel {
    N_CLASS_NAME(NSavePanelQt)
public:
    N_QUERY_INTERFACE(NSavePanel)

    void setTitle(const NString* title) override { m_setup.setTitle(title); }
    void setMessage(const NString* message) override { m_setup.setMessage(message); }
    void setInitialDirectory(const NString* path) override { m_setup.setInitialDirectory(path); }
    void setInitialFilename(const NString* name) override { m_setup.setInitialFilename(name); }
    void setAllowedFileTypes(const NArray* descriptions, const NArray* extensions) override
    {
        m_setup.setAllowedFileTypes(descriptions, extensions);
    }
    void setOptions(const NDictionary* options) override { m_setup.setOptions(options); }
    bool isAsynchronous() override { return !m_setup.showModal; }

    void begin() override
    {
        NSmartPtr<NSavePanelQt> keep(this);
        beginDialog(m_setup, [keep](bool accepted, const QStringList& files) {
            // Hands over a single string, not an array as the open panel does; null stands for
            // cancelled.
            keep->completed.invokeAll(accepted ? firstPath(files) : nullptr);
        });
    }

    NSmartPtr<NString> runModal() override
    {
        std::unique_ptr<PanelDialog> dialog = m_setup.makeDialog(nullptr);
        if (!dialog)
            return nullptr;
        if (m_setup.options.orderFront.value_or(false)) {
            dialog->raise();
            dialog->activateWindow();
        }
        if (dialog->exec() != QDialog::Accepted)
            return nullptr;
        return firstPath(dialog->selectedFiles());
    }

private:
    // An accepted dialog with an empty selection gives null, which callers cannot tell from a
    // cancelled one.
    static NSmartPtr<NString> firstPath(const QStringList& files)
    {
        return files.isEmpty() ? nullptr : NStringFromQString(files.first());
    }

    PanelSetup m_setup { "NSavePanel", true };
};

} // namespace

N_REGISTER_CLASS(NOpenPanelQt, NOpenPanel)
N_REGISTER_CLASS(NSavePanelQt, NSavePanel)
