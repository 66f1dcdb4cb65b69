// zvtool viewermodel: the viewer's toolbar and player models, its menus, its actions on a recording session,
// the initial desktop size and the time texts.
#include <algorithm>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "ZvToolFiles.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "tests/app/ViewerFakes.h"

namespace {

using viewerfakes::Calls;
using viewerfakes::RecordingViewer;
using viewerfakes::RecordingViewerSession;

// JSON with the keys of every dictionary sorted, so that the output of two runs compares as text.
std::string sortedJSON(const NObject* object)
{
    if (auto* dictionary = queryInterfaceAs<NDictionary>(object)) {
        // Each key is kept with its JSON text: the text gives the order and the output, the key
        // object is still needed for the lookup. Text order is not number order, so the key "10"
        // comes before "9".
        NSmartPtr<NArray> keys = dictionary->allKeys();
        std::vector<std::pair<std::string, NObject*>> pairs;
        for (uint64_t i = 0; keys && i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            pairs.emplace_back(NJSON::stringFromObject(key)->stdString(), key);
        }
        std::sort(pairs.begin(), pairs.end());
        std::string out = "{";
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Values go through the same function, so nested dictionaries are sorted too. With b =
            // 1 and a = {d: 3, c: 2} the result is {"a": {"c": 2, "d": 3}, "b": 1}.
            out += (i ? ", " : "") + pairs[i].first + ": " + sortedJSON(dictionary->objectForKey(pairs[i].second));
        }
        return out + "}";
    }
    // Arrays keep their order, since it is part of the value; only the dictionaries inside them
    // are sorted.
    if (auto* array = queryInterfaceAs<NArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i ? ", " : "") + sortedJSON(array->rawObjectAtIndex(i));
        return out + "]";
    }
    // Leaves end the recursion here. A missing object, or one that NJSON gives no text for, is
    // written as null, so the output still has an entry in its place.
    NSmartPtr<NString> text = object ? NJSON::stringFromObject(object) : nullptr;
    return text ? text->stdString() : "null";
}

// Reports its own error, with what as the name of the option in the message. Callers only have to
// return 2 and must not report again.
bool readJSON(const std::string& path, const char* what, NSmartPtr<NObject>& object)
{
    std::string bytes;
    if (!zvtool::readFile(path, bytes)) {
        zvtool::usageError(std::string("cannot read ") + what + " " + path);
        return false;
    }
    object = NJSON::objectFromString(NString::stringWithStdString(bytes));
    if (object == nullptr) {
        zvtool::usageError(std::string("bad JSON in ") + what + " " + path);
        return false;
    }
    return true;
}

bool readDictionary(const std::string& path, const char* what, NSmartPtr<NDictionary>& dictionary)
{
    NSmartPtr<NObject> object;
    if (!readJSON(path, what, object))
        return false;
    // The conversion gives null for valid JSON of another kind, such as an array, which is told
    // apart from a file that cannot be read or parsed.
    dictionary = object.as<NDictionary>();
    if (dictionary == nullptr) {
        zvtool::usageError(std::string(what) + " is not a JSON object");
        return false;
    }
    return true;
}

// words still starts with the command name, so two words mean exactly one SECONDS value. The upper
// limit is the largest uint32_t, which keeps the cast below from losing bits.
int formatTime(const zvtool::Arguments& words, bool hours)
{
    uint64_t seconds = 0;
    if (words.size() != 2 || !zvtool::parseUnsigned(words[1], 0xFFFFFFFFu, seconds))
        return zvtool::usageError("format-time needs SECONDS (0 to 4294967295)");
    zvtool::writeStdout(ZVViewerActionsModel::formatTime(uint32_t(seconds), hours)->stdString() + "\n");
    return 0;
}

int initialSize(const zvtool::Arguments& arguments)
{
    NSmartPtr<NObject> object;
    if (!readJSON(zvtool::option(arguments, "--app-settings"), "--app-settings", object))
        return 2;
    // Null when the file holds something other than a JSON object. In that case appSpecific also
    // stays null and is passed on like that, so the rule can be run without settings.
    auto* given = queryInterfaceAs<NDictionary>(object.get());
    // JSON keys are texts: the window states' display numbers are written as decimal strings.
    NSmartPtr<NMutableDictionary> appSpecific;
    if (given != nullptr) {
        appSpecific = NMutableDictionary::dictionary();
        // A copy of the top level, so that windowState can be replaced without changing the
        // dictionary that was read.
        appSpecific->addEntriesFromDictionary(given);
        if (NSmartPtr<NDictionary> states = given->dictionaryForKey(NSTR("windowState"))) {
            NSmartPtr<NMutableDictionary> numbered = NMutableDictionary::dictionary();
            NSmartPtr<NArray> keys = states->allKeys();
            for (uint64_t i = 0; keys && i < keys->count(); ++i) {
                NObject* key = keys->rawObjectAtIndex(i);
                int64_t index = 0;
                auto* text = queryInterfaceAs<NString>(key);
                // Only keys that are whole numbers from 0 to INT32_MAX are carried over. From
                // {"0": A, "main": B} the result has the number 0 with A, and B is left out.
                if (text != nullptr && zvtool::parseInteger(text->stdString(), 0, INT32_MAX, index))
                    numbered->setObject(states->objectForKey(key), NNumber::numberWithInt64(index));
            }
            // Has to come after the entries were copied, because it overwrites the windowState
            // with text keys that came along with them.
            appSpecific->setObject(numbered, NSTR("windowState"));
        }
    }
    // Start at 0, so "0 0" is printed if the call sets neither.
    int64_t width = 0, height = 0;
    ZVDesktopViewer::initialSizeFromAppSettings(appSpecific, width, height);
    zvtool::writeStdout(std::to_string(width) + " " + std::to_string(height) + "\n");
    return 0;
}

int viewerModel(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--settings", "--state", "--param", "--app-settings" }, { "--hours" }, 1, 2);
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    const std::string& what = words[0];
    // This command and initial-size are handled before the rest because they need no --settings,
    // which is read unconditionally further down.
    if (what == "format-time")
        return formatTime(words, zvtool::hasFlag(arguments, "--hours"));
    if (what == "initial-size")
        return words.size() == 1 ? initialSize(arguments) : zvtool::usageError("initial-size takes no words");
    const bool action = what == "action";
    // Names are checked before any file is read. This also means that the last else of the model
    // choice below can only be menus.
    if (what != "live" && what != "player" && what != "player-state" && what != "menus" && !action)
        return zvtool::usageError("unknown viewermodel command " + what);
    // Both sides are booleans: action must come with a second word and the others must not.
    // "action" alone compares true with false and fails, as does "live x" with false against true.
    if (action != (words.size() == 2))
        return zvtool::usageError(action ? "action needs NAME" : what + " takes no NAME");

    NSmartPtr<NDictionary> stored;
    if (!readDictionary(zvtool::option(arguments, "--settings"), "--settings", stored))
        return 2;
    NSmartPtr<NDictionary> state;
    // The state is optional: without it state stays null and is handed to the session and to
    // applyState as null.
    if (!zvtool::option(arguments, "--state").empty()
        && !readDictionary(zvtool::option(arguments, "--state"), "--state", state))
        return 2;
    NSmartPtr<NObject> param;
    if (!zvtool::option(arguments, "--param").empty()) {
        // Unlike --settings and --state, the option holds the JSON text itself and not the path of
        // a file.
        param = NJSON::objectFromString(NString::stringWithStdString(zvtool::option(arguments, "--param")));
        if (param == nullptr)
            return zvtool::usageError("bad JSON in --param");
    }

    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createFromDictionary(stored, nullptr, true);
    // Session and viewer are given the same list, so what they record ends up in one sequence. It
    // is declared before them and therefore destroyed after them.
    Calls calls;
    NSmartPtr<RecordingViewerSession> session = nMake<RecordingViewerSession>(calls, settings, state);
    NSmartPtr<RecordingViewer> viewer = nMake<RecordingViewer>(calls, session);
    // Must come before the action and before the inputs are taken, as both are meant to see the
    // viewer in the given state.
    viewer->applyState(state);
    NSmartPtr<NString> window = NSTR("window");
    if (action) {
        viewer->performAction(NString::stringWithStdString(words[1]), param);
        // Printed before cleanup, so calls recorded while the viewer is torn down cannot show up
        // as effects of the action.
        for (const std::string& call : calls)
            zvtool::writeStdout(call + "\n");
        viewer->cleanup();
        return 0;
    }
    NSmartPtr<NObject> out;
    const ZVViewerModelInputs inputs = ZVViewerModelInputs::of(viewer);
    if (what == "live")
        out = ZVViewerActionsModel::liveModel(inputs, window);
    else if (what == "player")
        out = ZVViewerActionsModel::playerModel(inputs, window);
    else if (what == "player-state")
        out = ZVViewerActionsModel::playerState(session);
    else {
        // The two menus are put in one dictionary so that a single line of output covers both.
        NSmartPtr<NMutableDictionary> menus = NMutableDictionary::dictionary();
        menus->setObject(ZVViewerActionsModel::viewMenu(inputs), NSTR("view"));
        menus->setObject(ZVViewerActionsModel::actionsMenu(inputs), NSTR("actions"));
        out = menus;
    }
    zvtool::writeStdout(sortedJSON(out) + "\n");
    viewer->cleanup();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("viewermodel",
    "viewermodel live|player|player-state|menus --settings SETTINGS [--state STATE]\n"
    "  viewermodel action NAME [--param JSON] --settings SETTINGS [--state STATE]\n"
    "  viewermodel initial-size --app-settings FILE\n"
    "  viewermodel format-time SECONDS [--hours]\n"
    "  SETTINGS: the computer's settings as JSON (with \"connectionType\"). STATE: observe, observeForced,\n"
    "  keyboardMode, recording, reconnecting, zoomActualEnabled, zoomFitEnabled, lockSupported, locked,\n"
    "  lockConfirmed, lockPending, connectionInfoShown, autofocus, playback {position, duration, isPlaying,\n"
    "  isFinished, volume, speed}, cloud {machineId, canViewReports, canRunSystemActions, canChat, zvpSettings},\n"
    "  serverInfo {allowsSystemReporting, allowsSystemActions, supportsChat, hasFileTransferService},\n"
    "  appSettings {\"adv.disableSessionRecording\", ...}; missing keys are false, 0 or absent.",
    viewerModel);
