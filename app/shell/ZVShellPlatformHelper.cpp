/*
 * Answers portable code's questions about the Linux desktop: folders, version texts, the log file,
 * alerts, links, shortcut texts and image paths. The base class holds the shared logic and reaches
 * platform facts through virtual methods, so set-up that needs them starts from the
 * ZVPlatformHelperLinux constructor, which opens the log file first and then chooses the update
 * feed. Settings are read afresh on each use, while the chosen feed, its interval and the log
 * output stay in members. Images take two steps: loadImage() records file paths, and imagePath()
 * finds them only after setHiDPI() has selected a set.
 */
#include "app/shell/ZVShellPlatformHelper.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <map>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NOutputStreamFileRotate.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "session/RFBKeymapStrings.h"
#include "ui-platform/CvQtBridge.h"

#ifndef ZEVOLAN_VERSION
#define ZEVOLAN_VERSION "0.0.0"
#endif
#ifndef ZEVOLAN_BUILD
#define ZEVOLAN_BUILD "1"
#endif

N_REGISTER_CLASS(ZVPlatformHelperLinux, ZVShellPlatformHelper)

namespace {

constexpr const char kTag[] = "PHelper";
constexpr const char kLinuxTag[] = "PHelperLinux";
constexpr int64_t kLogFileMaxSize = 2097152;
constexpr int64_t kLogFileCount = 5;
// The feeds: the update server the setting "updateServerURL" names, or else the addresses the build names
// (ZV_UPDATE_FEED, ZV_UPDATE_TESTING_FEED); none by default, so that nothing is fetched from an update server the
// installation did not choose.
#ifndef ZV_UPDATE_FEED
#define ZV_UPDATE_FEED ""
#endif
#ifndef ZV_UPDATE_TESTING_FEED
#define ZV_UPDATE_TESTING_FEED ""
#endif
constexpr const char kStandardFeedPath[] = "/updates/obvt-mac/appcast.xml";
constexpr const char kTestingFeedPath[] = "/updates/obvt-mac/appcast-testing.xml";

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}
std::string stdText(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

// An XDG variable counts only when it holds an absolute path; an unset, empty or relative value
// falls back to a folder under HOME. With XDG_STATE_HOME unset and HOME=/home/user, the fallback
// ".local/state" gives "/home/user/.local/state".
std::string xdgBase(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/" + fallback;
}

} // namespace

// Goes by the real location of the executable, not the working directory: /usr/bin/zevolan leads
// to /usr/share/zevolan. Returns an empty string when the link cannot be read. Without
// ZEVOLAN_SOURCE_DATA the installed path comes back even if no such directory exists, so callers
// have to check the files they want.
std::string ZVSharedDataFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // Installed: <prefix>/bin/zevolan beside <prefix>/share/zevolan; in the build tree the data sit in the sources.
    const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "zevolan";
    if (std::filesystem::is_directory(installed, error))
        return installed.string();
#ifdef ZEVOLAN_SOURCE_DATA
    return ZEVOLAN_SOURCE_DATA;
#else
    return installed.string();
#endif
}

NSmartPtr<ZVShellPlatformHelper> ZVShellPlatformHelper::instance()
{
    return NClassFactory::singletonOf<ZVShellPlatformHelper>();
}

ZVShellPlatformHelper::~ZVShellPlatformHelper() = default;

// Only stores the override; the feed in use changes at the next applyAppcastURL().
void ZVShellPlatformHelper::setAppcastURL(const NString* address)
{
    m_appcastOverride = const_cast<NString*>(address);
}

// The testing channel comes first and ignores the command line's feed; otherwise that feed beats
// the update server, which beats the address built in. The constructor's call runs before any
// handler can be set, so an updater that registers later hears of the feed only when this runs
// again.
void ZVShellPlatformHelper::applyAppcastURL()
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NSmartPtr<NString> channel = NAppSettings::stringForKey(settings.get(), NSTR("appcastChannel"));
    std::string server = stdText(NAppSettings::stringForKey(settings.get(), NSTR("updateServerURL")).get());
    // All trailing slashes go because the feed paths begin with one: a server setting ending in
    // "//" still yields a single slash before "updates".
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    const bool testing = channel != nullptr && channel->isEqual(NSTR("testing"));
    // Handed to the feed handler as well, so it must be true only when the override is really the
    // feed chosen.
    const bool commandLine = !testing && m_appcastOverride != nullptr;
    if (testing) {
        m_appcastURL = text(server.empty() ? ZV_UPDATE_TESTING_FEED : server + kTestingFeedPath);
        m_updateCheckInterval = 1800;
    } else {
        m_appcastURL
            = commandLine ? m_appcastOverride : text(server.empty() ? ZV_UPDATE_FEED : server + kStandardFeedPath);
        m_updateCheckInterval = 86400;
    }
    NLog(kTag, this, kNLogDebug, "appcast: [%N], interval %d.", m_appcastURL.get(), int(m_updateCheckInterval));
    if (m_feedHandler)
        m_feedHandler(stdText(m_appcastURL.get()), m_updateCheckInterval, commandLine);
}

NSmartPtr<NString> ZVShellPlatformHelper::settingAddress(const char* key)
{
    NSmartPtr<NString> address = NAppSettings::stringForKey(NAppSettings::shared(), text(key));
    // An empty setting is turned into null here, so openSettingPage() and openHelp() need only one
    // test.
    return address != nullptr && address->length() > 0 ? address : nullptr;
}

void ZVShellPlatformHelper::openSettingPage(const char* key)
{
    NSmartPtr<NString> address = settingAddress(key);
    if (address == nullptr) {
        NLog(kTag, this, kNLogDebug, "no page: \"%s\" names no address.", key);
        return;
    }
    openURL(address, false);
}

// Joins the two virtual version texts; with the default macros above the result is "0.0.0 (1)".
NSmartPtr<NString> ZVShellPlatformHelper::versionText() const
{
    return text(stdText(shortVersion()) + " (" + stdText(bundleVersion()) + ")");
}

NSmartPtr<NString> ZVShellPlatformHelper::modifierName(const NString* key) const
{
    static const std::map<std::string, const char*> words = { { "modifier_shift", "Shift" }, { "modifier_alt", "Alt" },
        { "modifier_ctrl", "Ctrl" }, { "modifier_cmd", "Cmd" }, { "modifier_win", "Win" } };
    const auto found = words.find(stdText(key));
    // An unknown key is handed back as the same object, untranslated; a null key reads as empty
    // text, matches nothing and comes back null.
    if (found == words.end())
        return const_cast<NString*>(key);
    return NStringFromQString(NLocalizedQString(found->second, "[Mac] KeyMap modifier"));
}

NSmartPtr<NString> ZVShellPlatformHelper::modifierSymbolName(const NString* key) const
{
    // These texts are fixed and not localized, unlike the words of modifierName().
    static const std::map<std::string, const char*> symbols = { { "modifier_shift", "\u21E7 Shift" },
        { "modifier_alt", "\u2325 Alt" }, { "modifier_ctrl", "\u2303 Ctrl" }, { "modifier_cmd", "\u2318 Cmd" } };
    const auto found = symbols.find(stdText(key));
    if (found == symbols.end())
        return const_cast<NString*>(key);
    return NString::stringWithUTF8String(found->second);
}

NSmartPtr<NString> ZVShellPlatformHelper::shortcutText(uint16_t modifiers, uint32_t keysym, bool words)
{
    struct Modifier {
        uint16_t bit;
        const char* word;
        const char* symbol;
    };
    // The order of this table is the order on screen, not that of the bit values: Ctrl (4) stands
    // before Alt (2). A mask of 6 therefore gives "Ctrl Alt " in words. Bits without a row are
    // ignored.
    static constexpr Modifier kOrder[] = { { 1, "Shift", "\u21E7" }, { 4, "Ctrl", "\u2303" }, { 2, "Alt", "\u2325" },
        { 8, "Cmd", "\u2318" }, { 16, "Win", "W" } };
    QString result;
    for (const Modifier& modifier : kOrder) {
        if ((modifiers & modifier.bit) == 0)
            continue;
        // Each word brings its own trailing space, and the last one separates the modifiers from
        // the key's name; symbols are joined with no gap. Mask 5 with words gives "Shift Ctrl "
        // followed by the key.
        if (words)
            result += NLocalizedQString(modifier.word, "[Mac] KeyMap modifier") + QLatin1Char(' ');
        else
            result += QString::fromUtf8(modifier.symbol);
    }
    result += QStringFromNString(RFBKeymapStrings::shared()->nameForKeyCode(keysym).get());
    return NStringFromQString(result);
}

// Calls logsFolder() and productName(), which are virtual, and logsFolder() is pure in the base
// class. It must therefore not be called from the base constructor; in the Linux constructor the
// overrides are already in place.
void ZVShellPlatformHelper::setUpLogFile()
{
    if (m_logsConfigured)
        return;
    // Set before any step that can fail, so a failed set-up is not tried again in this process.
    m_logsConfigured = true;
    NSmartPtr<NString> folder = logsFolder();
    if (folder == nullptr) {
        NLog(kTag, this, kNLogWarn, "no system logs dir.");
        return;
    }
    m_logsFolder = folder;
    const std::filesystem::path path = folder->stdString();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    std::error_code error;
    // A one-time clearing of the folder before rotation is first used. A folder that does not
    // exist is no error for remove_all, so a first run also sets the flag. If removal fails the
    // flag stays unset, and the next launch tries again while this one carries on with the folder
    // as it is.
    if (!NAppSettings::boolForKey(settings.get(), NSTR("isUsingLogRotate"))) {
        // Only the product's own logs folder goes: the state folder beside it keeps crash reports and more.
        std::filesystem::remove_all(path, error);
        if (!error) {
            NLog(kTag, this, kNLogDebug, "removed old logs, enabled log rotate.");
            NAppSettings::setBool(settings.get(), NSTR("isUsingLogRotate"), true);
            settings->synchronize();
        } else {
            NLog(kTag, this, kNLogDebug, "failed to enable log rotate.");
        }
    }
    if (!std::filesystem::exists(path, error)) {
        std::filesystem::create_directories(path, error);
        if (error) {
            NLog(kTag, this, kNLogWarn, "logs dir creation failed: %s.", error.message().c_str());
            NLog(kTag, this, kNLogWarn, "no logs dir.");
            return;
        }
    } else if (!std::filesystem::is_directory(path, error)) {
        NLog(kTag, this, kNLogWarn, "logs dir is file.");
        NLog(kTag, this, kNLogWarn, "no logs dir.");
        return;
    }
    const int32_t level = NAppSettings::boolForKey(settings.get(), NSTR("verboseLogs")) ? kNLogDebug : kNLogInfo;
    m_logFile = text((path / (stdText(productName()) + ".log")).string());
    auto stream = nMake<NOutputStreamFileRotate>();
    if (stream->setPath(m_logFile, kLogFileMaxSize, kLogFileCount) < 0) {
        NLog(kTag, this, kNLogWarn, "logger init failed.");
        return;
    }
    NLog(kTag, this, kNLogDebug, "using log file: [%N], level: %d.", m_logFile.get(), level);
    m_fileLogOutput = NLogger::createStreamOutput(level, stream.get());
    if (m_fileLogOutput == nullptr) {
        NLog(kTag, this, kNLogWarn, "logger init failed.");
        return;
    }
    // The output has to be in its member by now, since setFileLogLevel() does nothing without it.
    // Level and line format are set before the logger gets the output, so its first line already
    // has them.
    setFileLogLevel(level);
    if (NLogger::shared()->addOutput(m_fileLogOutput.get()).failed())
        NLog(kTag, this, kNLogWarn, "logger init failed.");
}

void ZVShellPlatformHelper::setFileLogLevel(int32_t level)
{
    if (m_fileLogOutput == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "setting file logger log level to %d.", level);
    m_fileLogOutput->m_showDate = true;
    m_fileLogOutput->m_showTime = true;
    // Thread, module and object appear at the debug level alone; date and time are shown at every
    // level.
    m_fileLogOutput->m_showThread = level == kNLogDebug;
    m_fileLogOutput->m_showModule = level == kNLogDebug;
    m_fileLogOutput->m_showObject = level == kNLogDebug;
    m_fileLogOutput->setLevel(level);
}

// ---- Linux

struct ZVPlatformHelperLinux::Images {
    std::map<std::string, std::string> normal;
    std::map<std::string, std::string> hidpi;
    // Points at one of the two maps above, not at a copy, so images loaded after setHiDPI() are
    // found too. Null until a set is selected.
    const std::map<std::string, std::string>* current = nullptr;
};

// The log file comes before the feed, so that the feed's debug line can reach it.
ZVPlatformHelperLinux::ZVPlatformHelperLinux()
    : m_images(new Images)
{
    NLog(kLinuxTag, this, kNLogDebug, "constructor.");
    setUpLogFile();
    applyAppcastURL();
}

ZVPlatformHelperLinux::~ZVPlatformHelperLinux()
{
    NLog(kLinuxTag, this, kNLogDebug, "destructor.");
    // The raw pointer is owned here, and Images is a complete type only in this source file, so
    // the delete has to stay in it.
    delete m_images;
}

NSmartPtr<NString> ZVPlatformHelperLinux::bundleVersion() const
{
    return NSTR(ZEVOLAN_BUILD);
}
NSmartPtr<NString> ZVPlatformHelperLinux::shortVersion() const
{
    return NSTR(ZEVOLAN_VERSION);
}

// Looks at the disk on each call. The current folder wins if it exists, then the former one, and
// only when neither is there is the current one created. Creating "zevolan" beside a
// "zevolan-vesk" in use would thus switch the program away from the existing data. Null means the
// folder could not be created.
NSmartPtr<NString> ZVPlatformHelperLinux::dataFolder() const
{
    const std::filesystem::path base = xdgBase("XDG_DATA_HOME", ".local/share");
    const std::filesystem::path current = base / "zevolan";
    const std::filesystem::path former = base / "zevolan-vesk";
    std::error_code error;
    if (std::filesystem::is_directory(current, error))
        return text(current.string());
    // The former edition's data stay where they are.
    if (std::filesystem::is_directory(former, error))
        return text(former.string());
    std::filesystem::create_directories(current, error);
    if (error) {
        NLog(kLinuxTag, this, kNLogWarn, "failed to create app directory %s", current.c_str());
        return nullptr;
    }
    return text(current.string());
}

NSmartPtr<NString> ZVPlatformHelperLinux::logsFolder() const
{
    return text(xdgBase("XDG_STATE_HOME", ".local/state") + "/zevolan/logs");
}

NSmartPtr<NString> ZVPlatformHelperLinux::systemVersionText() const
{
    struct utsname name { };
    unsigned major = 0, minor = 0, patch = 0;
    // Parsing stops at the first part that does not fit, and numbers not read stay 0:
    // "6.8.0-45-generic" gives "Linux_6.8.0", "6.9-rc1" gives "Linux_6.9.0", and a failed uname
    // gives "Linux_0.0.0".
    if (::uname(&name) == 0)
        std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
    char line[64];
    std::snprintf(line, sizeof(line), "Linux_%u.%u.%u", major, minor, patch);
    return NString::stringWithUTF8String(line);
}

int32_t ZVPlatformHelperLinux::runAlert(const NString* message, const NString* detail, const NString* button1,
    const NString* button2, const NString* button3, int32_t style)
{
    QMessageBox box;
    box.setWindowTitle(QStringFromNString(message));
    box.setText(QStringFromNString(message));
    box.setInformativeText(QStringFromNString(detail));
    box.setIcon(style == 4 ? QMessageBox::Critical : style == 3 ? QMessageBox::Warning : QMessageBox::Information);
    QAbstractButton* buttons[3] = {};
    const NString* titles[3] = { button1, button2, button3 };
    // Stops at the first null title, so a third title after a missing second one is not shown.
    // With two buttons the second is the only one with RejectRole, which makes it Qt's escape
    // button: closing the box then returns 1.
    for (int i = 0; i < 3 && titles[i] != nullptr; ++i)
        buttons[i]
            = box.addButton(QStringFromNString(titles[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // This button is not recorded in the array, so pressing it returns 0, like a first button.
    if (buttons[0] == nullptr)
        box.addButton(QMessageBox::Ok);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // The null test matters: slots of absent buttons are null too, and a box closed without a
    // button would otherwise match one of them.
    if (clicked != nullptr && clicked == buttons[1])
        return 1;
    if (clicked != nullptr && clicked == buttons[2])
        return 2;
    return 0;
}

void ZVPlatformHelperLinux::openURL(const NString* address, bool deferred)
{
    if (address == nullptr) {
        NLog(kLinuxTag, this, kNLogWarn, "no URL.");
        return;
    }
    const QUrl url(QStringFromNString(address));
    // The deferred form opens the page from the event loop after the caller has returned. The
    // lambda holds its own QUrl, so it does not depend on the address object.
    if (deferred)
        QTimer::singleShot(0, [url] { QDesktopServices::openUrl(url); });
    else
        QDesktopServices::openUrl(url);
}

void ZVPlatformHelperLinux::openHelp(const NString* topic)
{
    NSmartPtr<NString> address = settingAddress("helpURL");
    if (address == nullptr) {
        NLog(kTag, this, kNLogDebug, "no help: \"helpURL\" names no address.");
        return;
    }
    QUrl url(QStringFromNString(address));
    // Replaces any query the address already has. The topic is encoded first so that its reserved
    // characters stay part of the value: "a&b" becomes "search=a%26b".
    if (topic != nullptr)
        url.setQuery(QStringLiteral("search=") + QString::fromUtf8(QUrl::toPercentEncoding(QStringFromNString(topic))));
    // openURL() parses the text again, so it is passed fully encoded to keep the escapes of the
    // topic.
    openURL(NStringFromQString(url.toString(QUrl::FullyEncoded)).get(), false);
}

// Blocks the caller for up to five seconds while the file manager answers. A missing file, an
// error reply and a timeout all give -1; the root folder is not used here.
int32_t ZVPlatformHelperLinux::revealFile(const NString* path, const NString*)
{
    std::error_code error;
    if (path == nullptr || !std::filesystem::exists(path->stdString(), error))
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(QStringFromNString(path)).toString() } << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage ? 0 : -1;
}

// Records paths without decoding the files. "@2x" is tried before "_2x", and the first one found
// wins. The normal entry is stored before the HIDPI search, so it stays available even when the
// missing larger file makes the result -1.
int32_t ZVPlatformHelperLinux::loadImage(const NString* name)
{
    const std::string base = ZVSharedDataFolder() + "/images/" + stdText(name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(base + ".png", error)) {
        NLog(kLinuxTag, this, kNLogWarn, "normal image loading error: %N.", name);
        return -1;
    }
    m_images->normal[stdText(name)] = base + ".png";
    for (const char* suffix : { "@2x.png", "_2x.png" }) {
        if (std::filesystem::is_regular_file(base + suffix, error)) {
            m_images->hidpi[stdText(name)] = base + suffix;
            return 0;
        }
    }
    NLog(kLinuxTag, this, kNLogWarn, "HIDPI image loading error: %N.", name);
    return -1;
}

void ZVPlatformHelperLinux::setHiDPI(bool hidpi)
{
    m_images->current = hidpi ? &m_images->hidpi : &m_images->normal;
}

NSmartPtr<NString> ZVPlatformHelperLinux::imagePath(const NString* name) const
{
    if (m_images->current == nullptr)
        return nullptr;
    // Searches the selected set alone: an image with no HIDPI file is not replaced by its normal
    // one.
    const auto found = m_images->current->find(stdText(name));
    return found != m_images->current->end() ? text(found->second) : nullptr;
}
