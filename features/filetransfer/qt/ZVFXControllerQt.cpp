/*
 * Ties the controller to the Linux desktop: it owns the transfer window, passes the controller's
 * updates on to it, and turns the kernel's mount list into volume records. localVolumes reads
 * mountinfo, realMounts filters it, and volumeRecords adds labels and access flags. Files to open
 * go through the window, which calls back the openWithSystem function installed by the
 * constructor, while reveal requests go to the file manager over D-Bus. Closing must detach the
 * window from the controller before the window itself is closed.
 */
#include "features/filetransfer/qt/ZVFXControllerQt.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/statvfs.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "features/filetransfer/qt/ZVFXWindowController.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "FXControllerMac";

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    // For example \040 gives 0*64 + 4*8 + 0 = 32, a space. The first digit stops at 3 so that the
    // largest value, \377, is 255 and fits a byte. A backslash without three such digits after it
    // is copied as it stands.
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7'
            && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Matches whole path components: "/dev" and "/dev/shm" are inside, "/devices" is not, because the
// prefix is compared with its slash.
bool underSystemTree(const std::string& path)
{
    for (const char* prefix : { "/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib/docker" }) {
        const std::string p = prefix;
        if (path == p || path.rfind(p + "/", 0) == 0) {
            // Removable media is mounted below /run/media.
            if (p == "/run" && path.rfind("/run/media/", 0) == 0)
                return false;
            return true;
        }
    }
    return false;
}

// Network types are tested first because their source is a host or a name, not a device under
// /dev. Squashfs is left out even when a loop device backs it.
bool realFileSystem(const ZVFXVolumes::Mount& mount)
{
    static const std::set<std::string> network = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
        "9p", "afs", "ceph", "glusterfs", "davfs", "fuse.rclone" };
    if (network.count(mount.type))
        return true;
    return mount.source.rfind("/dev/", 0) == 0 && mount.type != "squashfs";
}

// Volume labels by device, from /dev/disk/by-label.
std::map<std::string, std::string> labels()
{
    std::map<std::string, std::string> out;
    const QDir folder(QStringLiteral("/dev/disk/by-label"));
    // QDir::System is needed because the links lead to device nodes, which are not regular files.
    // The map is keyed by the resolved device, so a lookup must resolve its own path too.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            out[target.toStdString()] = unescapeMountField(link.fileName().toStdString().c_str());
    }
    return out;
}

} // namespace

namespace ZVFXVolumes {

std::vector<Mount> realMounts(const std::string& mountinfo)
{
    std::vector<Mount> out;
    std::set<std::string> seen;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word)
            fields.push_back(word);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        size_t dash = 0;
        // The optional fields vary in number, so the type and source are found from the lone "-",
        // searched from index 6 on. A dash of 0 afterwards means that there was none, and the line
        // is skipped.
        for (size_t i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        }
        if (dash == 0 || dash + 2 >= fields.size())
            continue;
        Mount mount { unescapeMountField(fields[4]), unescapeMountField(fields[dash + 2]), fields[dash + 1] };
        if (seen.count(mount.path))
            continue;
        // The root is kept whatever its type, so a system running on an overlay still shows "/". A
        // mount rejected here is not put in seen, so a later usable mount at the same path can
        // still be taken.
        if (mount.path != "/" && (!realFileSystem(mount) || underSystemTree(mount.path)))
            continue;
        seen.insert(mount.path);
        out.push_back(mount);
    }
    return out;
}

NSmartPtr<NMutableArray> volumeRecords(const std::vector<Mount>& mounts)
{
    auto records = NMutableArray::array();
    const std::map<std::string, std::string> byDevice = labels();
    for (const Mount& mount : mounts) {
        auto record = NMutableDictionary::dictionary();
        record->setObject(NString::stringWithStdString(mount.path).get(), NSTR("path"));
        // Resolved so that a link such as one in /dev/mapper meets the same key that labels()
        // stored. A source without a device gives an empty path and no name.
        const QString device = QFileInfo(QString::fromStdString(mount.source)).canonicalFilePath();
        if (auto found = byDevice.find(device.toStdString().c_str()); found != byDevice.end() && !device.isEmpty())
            record->setObject(NString::stringWithStdString(found->second).get(), NSTR("name"));
        record->setObject(NNumber::numberWithBool(true).get(), NSTR("isReadCapable"));
        struct statvfs info {};
        // When statvfs fails the volume counts as writable; just a successful call with ST_RDONLY
        // set clears the flag.
        const bool readOnly = ::statvfs(mount.path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
        record->setObject(NNumber::numberWithBool(!readOnly).get(), NSTR("isWriteCapable"));
        records->addObject(record.get());
    }
    return records;
}

} // namespace ZVFXVolumes

ZVFXControllerQt::ZVFXControllerQt(ZVFXController* controller)
    : m_window(std::make_unique<ZVFXWindowController>(controller))
{
    // Replaces the window's default, which refuses every path. The observer is told before the
    // desktop is asked, so it hears of failed attempts as well.
    m_window->openWithSystem = [this](const QString& path) {
        if (handedToSystem)
            handedToSystem("opened", path);
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    if (creationHook())
        creationHook()(this);
}

ZVFXControllerQt::~ZVFXControllerQt() = default;

ZVFXController::CompanionFactory ZVFXControllerQt::factory()
{
    return [](ZVFXController* controller) { return std::make_unique<ZVFXControllerQt>(controller); };
}

// Returned by reference so that callers assign the hook through it. An empty function means that
// no one watches.
std::function<void(ZVFXControllerQt*)>& ZVFXControllerQt::creationHook()
{
    static std::function<void(ZVFXControllerQt*)> hook;
    return hook;
}

void ZVFXControllerQt::show()
{
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// cleanup() comes first: with the window's controller pointer cleared, closeEvent neither asks
// about running transfers nor reports the closing back to the controller.
void ZVFXControllerQt::close()
{
    m_window->cleanup();
    m_window->close();
}

// An unreadable mountinfo leaves the text empty, which gives an empty array rather than null.
NSmartPtr<NArray> ZVFXControllerQt::localVolumes()
{
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return ZVFXVolumes::volumeRecords(ZVFXVolumes::realMounts(text.str()));
}

void ZVFXControllerQt::updateControls()
{
    m_window->updateControls();
}

void ZVFXControllerQt::updateLocalItems(NIndexSet* rows, bool shouldScroll)
{
    m_window->updateLocalItemsAndSelect(rows, shouldScroll);
}

void ZVFXControllerQt::updateRemoteItems(NIndexSet* rows, bool shouldScroll)
{
    m_window->updateRemoteItemsAndSelect(rows, shouldScroll);
}

void ZVFXControllerQt::updateLocalItem(uint64_t row)
{
    m_window->updateLocalItem(row);
}

void ZVFXControllerQt::updateRemoteItem(uint64_t row)
{
    m_window->updateRemoteItem(row);
}

void ZVFXControllerQt::updateTasks()
{
    m_window->updateTasks();
}

void ZVFXControllerQt::updateEvents()
{
    m_window->updateEvents();
}

void ZVFXControllerQt::newIcon(NData* data, int64_t cacheID, bool isLocal)
{
    m_window->newIcon(data, cacheID, isLocal);
}

void ZVFXControllerQt::quickLookFilesReady(NArray* paths)
{
    m_window->quickLookFilesReady(paths);
}

// The true marks the files as downloaded, so the window takes their execute bits away before
// opening them; openLocalFiles passes false and leaves the user's own files as they are.
void ZVFXControllerQt::openFiles(NArray* paths)
{
    m_window->openPaths(paths, true);
}

void ZVFXControllerQt::quickLookLocalFiles(NArray* paths)
{
    m_window->quickLookLocalFiles(paths);
}

void ZVFXControllerQt::openLocalFiles(NArray* paths)
{
    m_window->openPaths(paths, false);
}

void ZVFXControllerQt::revealFile(NString* path)
{
    if (path == nullptr)
        return;
    const QString text = QStringFromNString(path);
    NLog(kTag, this, kNLogDebug, "reveal (%s).", text.toStdString().c_str());
    if (handedToSystem)
        handedToSystem("revealed", text);
    revealInFileManager(text);
}

// The call blocks for at most 5000 ms. An error or a timeout is not a ReplyMessage and falls
// through to xdg-open, which gets the parent folder: for /home/a/b.txt it opens /home/a.
void ZVFXControllerQt::revealInFileManager(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("ShowItems"));
        call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    QProcess::startDetached(QStringLiteral("xdg-open"), { QFileInfo(path).absolutePath() });
}

void ZVFXControllerQt::failWithMessage(NString* text)
{
    m_window->failWithMessage(text);
}
