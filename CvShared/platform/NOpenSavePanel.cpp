#include "CvShared/platform/NOpenSavePanel.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NString.h"

NOpenSavePanelOptions NOpenSavePanelOptions::fromDictionary(const NDictionary* options)
{
    NOpenSavePanelOptions result;
    if (options == nullptr)
        return result;
    const struct {
        const char* key;
        std::optional<bool> NOpenSavePanelOptions::*field;
    } flags[] = {
        { "showModal", &NOpenSavePanelOptions::showModal },
        { "showAsSheet", &NOpenSavePanelOptions::showAsSheet },
        { "showHiddenFiles", &NOpenSavePanelOptions::showHiddenFiles },
        { "canCreateDirectories", &NOpenSavePanelOptions::canCreateDirectories },
        { "treatPackagesAsDirectories", &NOpenSavePanelOptions::treatPackagesAsDirectories },
        { "orderFront", &NOpenSavePanelOptions::orderFront },
    };
    for (const auto& flag : flags) {
        // The typed getter answers null for a value of another type, which is then skipped.
        if (NSmartPtr<NNumber> value = options->numberForKey(NString::stringWithUTF8String(flag.key)))
            result.*flag.field = value->boolValue();
    }
    result.prompt = options->stringForKey(NSTR("prompt"));
    return result;
}

namespace {

std::deque<NSmartPtr<NArray>> gAnswers;
std::vector<NOpenSavePanelScript::Run> gRuns;

// A mark in the answer queue for a cancel, since the queue holds no null.
NSmartPtr<NArray> cancelMark()
{
    static NSmartPtr<NArray> mark = NArray::emptyArray();
    return mark;
}

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

// The setters both scripted panels share: they record what a real panel would show.
class ScriptedSetup {
public:
    explicit ScriptedSetup(const char* tag, bool savePanel)
        : m_tag(tag)
    {
        m_run.savePanel = savePanel;
        m_run.asSheet = true;
    }

    void setTitle(const NString* title)
    {
        if (title != nullptr)
            m_run.title = textOf(title);
    }
    void setMessage(const NString* message)
    {
        if (message != nullptr)
            m_run.message = textOf(message);
    }
    void setInitialDirectory(const NString* path)
    {
        if (path == nullptr)
            return;
        NLog(m_tag, this, kNLogDebug, "setting initial directory to %N.", path);
        m_run.initialDirectory = textOf(path);
    }
    void setInitialFilename(const NString* name)
    {
        if (name == nullptr)
            return;
        NLog(m_tag, this, kNLogDebug, "setting initial filename to %N.", name);
        m_run.initialFilename = textOf(name);
    }
    void setAllowedFileTypes(const NArray* extensions)
    {
        if (extensions == nullptr)
            return;
        NLog(m_tag, this, kNLogDebug, "setting allowed filetypes to %N.", extensions);
        m_run.extensions.clear();
        if (extensions->count() == 1 && textOf(extensions->objectAtIndex(0).as<NString>()) == "*")
            return;
        for (uint64_t i = 0; i < extensions->count(); ++i)
            m_run.extensions.push_back(textOf(extensions->objectAtIndex(i).as<NString>()));
    }
    void setOptions(const NDictionary* options)
    {
        const NOpenSavePanelOptions parsed = NOpenSavePanelOptions::fromDictionary(options);
        m_run.modal = parsed.showModal.value_or(m_run.modal);
        m_run.asSheet = parsed.showAsSheet.value_or(m_run.asSheet);
        m_run.options = parsed;
    }

    NOpenSavePanelScript::Run m_run;
    const char* m_tag;
};

class NOpenPanelScripted final : public NOpenPanel {
    N_CLASS_NAME(NOpenPanelScripted)
public:
    N_QUERY_INTERFACE(NOpenPanel)

    void setTitle(const NString* title) override { m_setup.setTitle(title); }
    void setMessage(const NString* message) override { m_setup.setMessage(message); }
    void setInitialDirectory(const NString* path) override { m_setup.setInitialDirectory(path); }
    void setInitialFilename(const NString* name) override { m_setup.setInitialFilename(name); }
    void setAllowedFileTypes(const NArray*, const NArray* extensions) override
    {
        m_setup.setAllowedFileTypes(extensions);
    }
    void setOptions(const NDictionary* options) override { m_setup.setOptions(options); }
    void setChooseDirectories(bool directories) override { m_setup.m_run.chooseDirectories = directories; }
    void setAllowsMultipleSelection(bool multiple) override { m_setup.m_run.multipleSelection = multiple; }
    bool isAsynchronous() override { return !m_setup.m_run.modal; }

    void begin() override
    {
        NLog("NOpenPanel", this, kNLogDebug, m_setup.m_run.asSheet ? "starting sheet." : "starting panel.");
        NSmartPtr<NOpenPanelScripted> keep(this);
        NSelector::performOnMainThread(NSelector::withFunction([keep] {
            NSmartPtr<NArray> paths = keep->answer();
            keep->completed.invokeAll(paths);
        }),
            false);
    }

    NSmartPtr<NArray> runModal() override
    {
        m_setup.m_run.modal = true;
        return answer();
    }

private:
    NSmartPtr<NArray> answer()
    {
        NOpenSavePanelScript::recordRun(m_setup.m_run);
        return NOpenSavePanelScript::takeAnswer();
    }

    ScriptedSetup m_setup { "NOpenPanel", false };
};

class NSavePanelScripted final : public NSavePanel {
    N_CLASS_NAME(NSavePanelScripted)
public:
    N_QUERY_INTERFACE(NSavePanel)

    void setTitle(const NString* title) override { m_setup.setTitle(title); }
    void setMessage(const NString* message) override { m_setup.setMessage(message); }
    void setInitialDirectory(const NString* path) override { m_setup.setInitialDirectory(path); }
    void setInitialFilename(const NString* name) override { m_setup.setInitialFilename(name); }
    void setAllowedFileTypes(const NArray*, const NArray* extensions) override
    {
        m_setup.setAllowedFileTypes(extensions);
    }
    void setOptions(const NDictionary* options) override { m_setup.setOptions(options); }
    bool isAsynchronous() override { return !m_setup.m_run.modal; }

    void begin() override
    {
        NLog("NSavePanel", this, kNLogDebug, m_setup.m_run.asSheet ? "starting sheet." : "starting panel.");
        NSmartPtr<NSavePanelScripted> keep(this);
        NSelector::performOnMainThread(NSelector::withFunction([keep] {
            NSmartPtr<NString> path = keep->answer();
            keep->completed.invokeAll(path);
        }),
            false);
    }

    NSmartPtr<NString> runModal() override
    {
        m_setup.m_run.modal = true;
        return answer();
    }

private:
    NSmartPtr<NString> answer()
    {
        NOpenSavePanelScript::recordRun(m_setup.m_run);
        NSmartPtr<NArray> paths = NOpenSavePanelScript::takeAnswer();
        if (!paths || paths->count() == 0)
            return nullptr;
        return paths->objectAtIndex(0).as<NString>();
    }

    ScriptedSetup m_setup { "NSavePanel", true };
};

NObject* createOpenPanelScripted()
{
    return new NOpenPanelScripted;
}

NObject* createSavePanelScripted()
{
    return new NSavePanelScripted;
}

// The fallback where no toolkit is linked in; the toolkit registers its panels ahead of these.
constexpr int32_t kFallbackPriority = 2;
const NClassRegistrar gOpenPanelRegistrar(
    NOpenPanelScripted::kClassName, NOpenPanel::kClassName, createOpenPanelScripted, kFallbackPriority);
const NClassRegistrar gSavePanelRegistrar(
    NSavePanelScripted::kClassName, NSavePanel::kClassName, createSavePanelScripted, kFallbackPriority);

} // namespace

void NOpenSavePanelScript::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    factory->registerClass(NOpenPanelScripted::kClassName, NOpenPanel::kClassName, createOpenPanelScripted, 0);
    factory->registerClass(NSavePanelScripted::kClassName, NSavePanel::kClassName, createSavePanelScripted, 0);
}

void NOpenSavePanelScript::queueAnswer(const NArray* paths)
{
    gAnswers.push_back(paths != nullptr ? NArray::arrayWithArray(paths) : cancelMark());
}

void NOpenSavePanelScript::clear()
{
    gAnswers.clear();
    gRuns.clear();
}

const std::vector<NOpenSavePanelScript::Run>& NOpenSavePanelScript::runs()
{
    return gRuns;
}

NSmartPtr<NArray> NOpenSavePanelScript::takeAnswer()
{
    if (gAnswers.empty())
        return nullptr;
    NSmartPtr<NArray> answer = gAnswers.front();
    gAnswers.pop_front();
    return answer == cancelMark() ? nullptr : answer;
}

void NOpenSavePanelScript::recordRun(Run run)
{
    gRuns.push_back(std::move(run));
}
