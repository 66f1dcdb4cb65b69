// The panels as logic code sees them where no toolkit is linked in: the scripted panels answer what the test
// queued and record how they were set up.
#include "CvShared/platform/NOpenSavePanel.h"

#include <gtest/gtest.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

NSmartPtr<NArray> strings(std::initializer_list<const char*> texts)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (const char* text : texts)
        array->addObject(NString::stringWithUTF8String(text));
    return array;
}

// A null array gives an empty vector. The elements must be strings, since the result of the cast
// is used unchecked.
std::vector<std::string> textsOf(const NArray* array)
{
    std::vector<std::string> texts;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        texts.push_back(array->objectAtIndex(i).as<NString>()->stdString());
    return texts;
}

// Receives the completion of either kind of panel. The smart pointers keep the answer after the
// callback has returned, so a test can look at it later.
class Completion : public NObject {
public:
    void openDone(NArray* paths)
    {
        ++calls;
        this->paths = paths;
    }
    void saveDone(NString* path)
    {
        ++calls;
        this->path = path;
    }
    // Runs the main loop until the completion came, for at most a few seconds.
    void wait() const
    {
        // Giving up after 30 seconds is not reported here, so the caller has to check calls
        // afterwards.
        const double start = NMonotonicSeconds();
        while (calls == 0 && NMonotonicSeconds() - start < 30)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
        // One more turn of the loop lets a second, unwanted completion arrive, which would show as
        // calls being 2.
        NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
    }
    int calls = 0;
    NSmartPtr<NArray> paths;
    NSmartPtr<NString> path;
};

class NOpenSavePanelTest : public ::testing::Test {
protected:
    // The script is reached through static functions and shared by all tests, so it is emptied
    // before and after each one to keep queued answers and recorded runs from leaking into the
    // next.
    void SetUp() override { NOpenSavePanelScript::clear(); }
    void TearDown() override { NOpenSavePanelScript::clear(); }
};

} // namespace

TEST_F(NOpenSavePanelTest, OptionsOfTheWrongTypeAreSkipped)
{
    NSmartPtr<NMutableDictionary> dictionary = nMake<NMutableDictionary>();
    dictionary->setObject(NNumber::numberWithBool(true), NSTR("showModal"));
    dictionary->setObject(NNumber::numberWithBool(false), NSTR("showAsSheet"));
    // A string under a key that takes a boolean: the option must stay unset rather than become
    // true or false.
    dictionary->setObject(NSTR("yes"), NSTR("showHiddenFiles"));
    dictionary->setObject(NSTR("Save here"), NSTR("prompt"));
    dictionary->setObject(NNumber::numberWithBool(true), NSTR("unknownKey"));
    const NOpenSavePanelOptions parsed = NOpenSavePanelOptions::fromDictionary(dictionary);
    EXPECT_EQ(parsed.showModal, true);
    // A stored false differs from an option that was never given, which has no value at all.
    EXPECT_EQ(parsed.showAsSheet, false);
    EXPECT_FALSE(parsed.showHiddenFiles.has_value());
    EXPECT_FALSE(parsed.canCreateDirectories.has_value());
    ASSERT_TRUE(parsed.prompt);
    EXPECT_EQ(parsed.prompt->stdString(), "Save here");
    EXPECT_FALSE(NOpenSavePanelOptions::fromDictionary(nullptr).showModal.has_value());
}

TEST_F(NOpenSavePanelTest, ScriptedPanelsAnswerTheQueueAndRecordTheirSetUp)
{
    NOpenSavePanelScript::install();
    // Answers are used in order: the open panel takes the three paths, the first runModal takes
    // the null as a cancel, and the second finds the queue empty.
    NOpenSavePanelScript::queueAnswer(strings({ "/a.png", "/b.png", "/c.png" }));
    NOpenSavePanelScript::queueAnswer(nullptr);

    auto completion = nMake<Completion>();
    {
        NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
        ASSERT_TRUE(panel);
        panel->setTitle(NSTR("Pictures"));
        // Null leaves the earlier title in place, as the recorded "Pictures" shows; the null type
        // list below leaves "png" the same way.
        panel->setTitle(nullptr);
        panel->setAllowedFileTypes(nullptr, strings({ "png" }));
        panel->setAllowedFileTypes(nullptr, nullptr);
        panel->setAllowsMultipleSelection(true);
        EXPECT_TRUE(panel->isAsynchronous());
        // Added before begin, so the completion has a receiver whenever it comes. The panel
        // reference ends with this block, and the answer must still arrive without it.
        panel->completed.add(completion.get(), &Completion::openDone);
        panel->begin();
    }
    EXPECT_EQ(completion->calls, 0) << "completion comes from the main loop, not from begin";
    completion->wait();
    EXPECT_EQ(completion->calls, 1);
    EXPECT_EQ(textsOf(completion->paths), (std::vector<std::string> { "/a.png", "/b.png", "/c.png" }));

    NSmartPtr<NSavePanel> save = NSavePanel::create();
    NSmartPtr<NMutableDictionary> modal = nMake<NMutableDictionary>();
    modal->setObject(NNumber::numberWithBool(true), NSTR("showModal"));
    // showModal turns the panel synchronous, so runModal gives the answer directly and the main
    // loop is not needed.
    save->setOptions(modal);
    EXPECT_FALSE(save->isAsynchronous());
    save->setAllowedFileTypes(nullptr, strings({ "*" }));
    EXPECT_FALSE(save->runModal()) << "the queued cancel";
    EXPECT_FALSE(save->runModal()) << "an empty queue cancels";

    const auto& runs = NOpenSavePanelScript::runs();
    // One open run and two save runs: cancelled runs are recorded too. The check is fatal because
    // the lines below index into the list.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].savePanel);
    EXPECT_EQ(runs[0].title, "Pictures");
    EXPECT_EQ(runs[0].extensions, std::vector<std::string> { "png" });
    EXPECT_TRUE(runs[0].multipleSelection);
    // This panel was given no options, so being a sheet is its default.
    EXPECT_TRUE(runs[0].asSheet);
    EXPECT_TRUE(runs[1].savePanel);
    EXPECT_TRUE(runs[1].modal);
    EXPECT_TRUE(runs[1].extensions.empty()) << "\"*\" is every type";
}
