// The open and save panels over Qt's file dialog, driven the way a user would: the test finds the dialog the
// panel shows, types into it and presses its buttons.
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NString.h"
#include "tests/ui-platform/QtTestSupport.h"
#include "ui-platform/CvQtBridge.h"

namespace {

// Completed dialogs can linger until their deferred deletion, hence the test for visibility.
// Returns null when no file dialog is showing.
QFileDialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The file dialog's accept is protected; its button calls it through QDialog.
void pressDefaultButton(QFileDialog* dialog)
{
    static_cast<QDialog*>(dialog)->accept();
}

// Types the text into the dialog's name field and presses its default button, as a user would.
void typeAndAccept(QFileDialog* dialog, const QString& text)
{
    // This is the object name inside Qt's own widget dialog; a native dialog would have no such
    // child. A failed assertion here leaves this helper but not the test that called it.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // What an earlier attempt selected in the views would count too; a user's new typing replaces it.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        view->clearSelection();
    field->setText(text);
    pressDefaultButton(dialog);
}

// Sample files for the type filters, deleted with the object. b.PNG is there to show that upper
// and lower case do not matter, notes.txt to be the type that a png filter refuses.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/zv-panel-XXXXXX";
        m_path = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        for (const char* name : { "a.png", "b.PNG", "c.png", "notes.txt" })
            std::ofstream(m_path + "/" + name) << name;
    }
    ~Folder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string file(const char* name) const { return m_path + "/" + name; }
    NSmartPtr<NString> path() const { return NString::stringWithStdString(m_path); }
    const std::string& text() const { return m_path; }

private:
    std::string m_path;
};

// Receives a panel's completion signal. Counting the calls tells one completion from two or none,
// and a null result with a count of 1 means that the panel was cancelled.
class Completion : public NObject {
public:
    void openDone(NArray* paths)
    {
        ++calls;
        // The parameter hides the field of the same name, so this-> is needed to store the result.
        this->paths = paths;
    }
    void saveDone(NString* path)
    {
        ++calls;
        this->path = path;
    }
    int calls = 0;
    NSmartPtr<NArray> paths;
    NSmartPtr<NString> path;
};

// A null array, as a cancelled panel gives, becomes an empty list. The elements must be strings,
// because the result of the cast is used unchecked.
std::vector<std::string> textsOf(const NArray* array)
{
    std::vector<std::string> texts;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        texts.push_back(array->objectAtIndex(i).as<NString>()->stdString());
    return texts;
}

NSmartPtr<NArray> strings(std::initializer_list<const char*> texts)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* text : texts)
        array->addObject(NString::stringWithUTF8String(text));
    return array;
}

// Values may be any object, which lets a test pass an option of the wrong type on purpose.
NSmartPtr<NDictionary> options(std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> entries)
{
    NSmartPtr<NMutableDictionary> dictionary = nMake<NMutableDictionary>();
    for (const auto& [key, value] : entries)
        dictionary->setObject(value, NString::stringWithUTF8String(key));
    return dictionary;
}

} // namespace

class NOpenSavePanelQtTest : public QtTestApplication {
protected:
    // Dialogs that completed are deleted later: before the next test looks for a shown one.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// create() returns whatever implementation is registered, so the class names show that the Qt ones
// were picked. Both must also be reachable through their common base.
TEST_F(NOpenSavePanelQtTest, TheToolkitPanelsAreRegistered)
{
    NSmartPtr<NOpenPanel> open = NOpenPanel::create();
    NSmartPtr<NSavePanel> save = NSavePanel::create();
    ASSERT_TRUE(open);
    ASSERT_TRUE(save);
    EXPECT_STREQ(open->className(), "NOpenPanelQt");
    EXPECT_STREQ(save->className(), "NSavePanelQt");
    EXPECT_TRUE(open.as<NOpenSavePanel>());
    EXPECT_TRUE(save.as<NOpenSavePanel>());
}

TEST_F(NOpenSavePanelQtTest, AnAsynchronousOpenPanelCompletesOnceWithTheChosenFiles)
{
    Folder folder;
    // The inner block drops the test's own reference to the panel right after begin(). The
    // completion object stays outside it, because it is still needed when the dialog is answered.
    auto completion = nMake<Completion>();
    {
        NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
        panel->setTitle(NSTR("Choose pictures"));
        panel->setMessage(NSTR("Pick three"));
        panel->setInitialDirectory(folder.path());
        panel->setAllowedFileTypes(nullptr, strings({ "png" }));
        panel->setAllowsMultipleSelection(true);
        // showAsSheet set to false is what makes the dialog non-modal below, and prompt becomes
        // the label of its accept button. showHiddenFiles gets a string where a boolean is
        // expected.
        panel->setOptions(options({ { "showAsSheet", NNumber::numberWithBool(false) }, { "prompt", NSTR("Use") },
            { "showHiddenFiles", NSTR("yes") } }));
        EXPECT_TRUE(panel->isAsynchronous());
        // The listener is added before begin(), so it is in place for whatever the dialog reports.
        panel->completed.add(completion.get(), &Completion::openDone);
        panel->begin();
    }
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr) << "the panel keeps itself alive while it is shown";
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose pictures"));
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal) << "a free panel";
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList { QStringLiteral("*.png (*.png)") });
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Use"));
    EXPECT_FALSE(dialog->filter() & QDir::Hidden) << "a value of the wrong type is ignored";
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("panelMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Pick three"));
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), folder.text());

    // Qt's dialog takes several names in one field when each is quoted. One refused name is enough
    // to reject the whole selection: a.png would be allowed, yet the dialog stays open and nothing
    // is reported.
    typeAndAccept(dialog, QStringLiteral("\"notes.txt\" \"a.png\""));
    EXPECT_TRUE(dialog->isVisible()) << "a file of another type is refused";
    EXPECT_EQ(completion->calls, 0);
    typeAndAccept(dialog, QStringLiteral("\"a.png\" \"b.PNG\" \"c.png\""));
    EXPECT_EQ(completion->calls, 1);
    EXPECT_EQ(textsOf(completion->paths),
        (std::vector<std::string> { folder.file("a.png"), folder.file("b.PNG"), folder.file("c.png") }));
    // Lets queued events run, so a second completion posted for later would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(completion->calls, 1) << "completion fires exactly once";
}

// With no showAsSheet option the panel attaches itself to the main window as a sheet, which is why
// the window is shown and activated before begin().
TEST_F(NOpenSavePanelQtTest, ASheetIsModalToTheMainWindowAndCancelGivesNone)
{
    QMainWindow window;
    window.show();
    window.activateWindow();
    auto completion = nMake<Completion>();
    NSmartPtr<NSavePanel> panel = NSavePanel::create();
    panel->setAllowedFileTypes(nullptr, strings({ "*" }));
    panel->completed.add(completion.get(), &Completion::saveDone);
    panel->begin();
    panel = nullptr;
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The completion arrives during reject() itself, so it can be checked without running the
    // event loop.
    dialog->reject();
    EXPECT_EQ(completion->calls, 1);
    EXPECT_FALSE(completion->path);
}

TEST_F(NOpenSavePanelQtTest, APanelClosedWithItsWindowCountsAsCancelled)
{
    auto completion = nMake<Completion>();
    // The window is allocated on the heap because deleting it is the event under test. The dialog
    // is its child and dies with it without being accepted or rejected, and the listener must
    // still hear exactly one completion, with no paths.
    auto* window = new QMainWindow;
    window->show();
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    panel->setChooseDirectories(true);
    panel->completed.add(completion.get(), &Completion::openDone);
    panel->begin();
    panel = nullptr;
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->fileMode(), QFileDialog::Directory);
    delete window;
    EXPECT_EQ(completion->calls, 1);
    EXPECT_FALSE(completion->paths);
}

TEST_F(NOpenSavePanelQtTest, ModalPanelsAnswerDirectly)
{
    Folder folder;
    NSmartPtr<NSavePanel> save = NSavePanel::create();
    save->setInitialDirectory(folder.path());
    save->setInitialFilename(NSTR("shot"));
    save->setAllowedFileTypes(nullptr, strings({ "png", "jpg" }));
    save->setOptions(options({ { "showModal", NNumber::numberWithBool(true) } }));
    EXPECT_FALSE(save->isAsynchronous());
    // runModal blocks until the dialog closes, so the answer has to be queued beforehand. The
    // timer fires inside the modal loop, when the dialog is already on screen.
    QTimer::singleShot(0, [] {
        QFileDialog* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        pressDefaultButton(dialog);
    });
    NSmartPtr<NString> path = save->runModal();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->stdString(), folder.file("shot.png")) << "the first type's extension is added";

    // A name with a dot of its own, as the proposed names of screenshots and recordings have, saves as offered
    // with the type's extension; a name of an allowed type stays as typed.
    const struct {
        // Only an allowed extension counts as one. In "Record 2027-01-02 02.53" the part after the
        // dot, 53, is no allowed type, so .png is appended; notes.txt likewise becomes
        // notes.txt.png, not notes.png. photo.JPG matches jpg regardless of case and stays.
        const char* typed;
        const char* saved;
    } names[] = { { "Record 2027-01-02 02.53", "Record 2027-01-02 02.53.png" }, { "photo.JPG", "photo.JPG" },
        { "notes.txt", "notes.txt.png" } };
    for (const auto& name : names) {
        // Capturing the name by reference works because the timer fires within runModal, before
        // this round of the loop ends. The same panel object is run again for each name.
        QTimer::singleShot(0, [&name] { typeAndAccept(shownDialog(), QString::fromUtf8(name.typed)); });
        path = save->runModal();
        ASSERT_TRUE(path) << name.typed;
        EXPECT_EQ(path->stdString(), folder.file(name.saved));
    }

    QTimer::singleShot(0, [] {
        ASSERT_NE(shownDialog(), nullptr);
        shownDialog()->reject();
    });
    EXPECT_FALSE(save->runModal()) << "cancelled";

    // No showModal option is set here: runModal gives its answer directly without it.
    NSmartPtr<NOpenPanel> open = NOpenPanel::create();
    open->setInitialDirectory(folder.path());
    open->setAllowedFileTypes(nullptr, strings({ "*" }));
    QTimer::singleShot(0, [] { typeAndAccept(shownDialog(), QStringLiteral("notes.txt")); });
    EXPECT_EQ(textsOf(open->runModal()), std::vector<std::string> { folder.file("notes.txt") })
        << "\"*\" allows every type";
}
