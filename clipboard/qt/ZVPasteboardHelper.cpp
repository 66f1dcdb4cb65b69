#include "clipboard/qt/ZVPasteboardHelper.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTextDocument>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "clipboard/ZVRTFText.h"

NString* const kZVLocalPasteboardModifiedNotification = NSTR("ZVLocalPasteboardModified");

namespace {

constexpr const char* kTag = "VIRaderi";
constexpr const char* kMIMETypeTagClass = "public.mime-type";
constexpr const char* kExtensionTagClass = "public.filename-extension";
constexpr const char* kUTF8Atom = "UTF8_STRING";
constexpr const char* kURIList = "text/uri-list";
constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
// Qt gives up on an owner after five seconds and answers nothing; an empty answer that took this long was one.
constexpr qint64 kHungOwnerMilliseconds = 4000;

struct TypeTargets {
    const char* type;
    std::vector<const char*> targets;
};

// One table serves reading and filling: the type identifier and the X11 targets that carry it, best first.
const std::vector<TypeTargets>& typeTable()
{
    static const std::vector<TypeTargets> table = {
        { "public.utf8-plain-text", { kUTF8Atom, "text/plain;charset=utf-8", "text/plain" } },
        { "public.html", { "text/html" } },
        { "public.rtf", { "text/rtf", "application/rtf" } },
        { "public.png", { "image/png" } },
        { "public.jpeg", { "image/jpeg" } },
        { "public.tiff", { "image/tiff" } },
        { "com.compuserve.gif", { "image/gif" } },
        { "com.microsoft.bmp", { "image/bmp" } },
        { "public.file-url", { kURIList, kGnomeCopiedFiles } },
        { "public.url", { "text/x-moz-url" } },
    };
    return table;
}

const TypeTargets* tableEntry(const QString& type)
{
    for (const TypeTargets& entry : typeTable()) {
        if (type == QLatin1String(entry.type))
            return &entry;
    }
    return nullptr;
}

bool isTableTarget(const QString& target)
{
    for (const TypeTargets& entry : typeTable()) {
        for (const char* known : entry.targets) {
            if (target == QLatin1String(known))
                return true;
        }
    }
    return false;
}

// A target that names a type identifier ("com.example.thing") rather than a MIME type or an X atom.
bool looksLikeIdentifier(const QString& target)
{
    return target.contains(QLatin1Char('.')) && !target.contains(QLatin1Char('/')) && !target.startsWith("dyn.");
}

NSmartPtr<NString> nstring(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    return NString::stringWithStdString(std::string(bytes.constData(), size_t(bytes.size())));
}

QString qstring(const NString* text)
{
    return text != nullptr ? QString::fromStdString(text->stdString()) : QString();
}

NSmartPtr<NData> ndata(const QByteArray& bytes)
{
    return NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size()));
}

QByteArray qbytes(const NData* data)
{
    if (data == nullptr || data->length() == 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(data->bytes()), qsizetype(data->length()));
}

NSmartPtr<NMutableDictionary> tagPair(const char* tagClass, const QString& tag)
{
    auto pair = NMutableDictionary::dictionary();
    pair->setObject(NString::stringWithUTF8String(tagClass), kZVClipboardTagClass);
    pair->setObject(nstring(tag), kZVClipboardTag);
    return pair;
}

// The MIME type and file-name extension of a target; none for a type identifier.
NSmartPtr<NMutableArray> tagsForTarget(const QString& target)
{
    auto tags = NMutableArray::array();
    QString mime = target == QLatin1String(kUTF8Atom) ? QStringLiteral("text/plain;charset=utf-8") : target;
    if (!mime.contains(QLatin1Char('/')))
        return tags;
    tags->addObject(tagPair(kMIMETypeTagClass, mime));
    static const QMimeDatabase database;
    QString suffix = database.mimeTypeForName(mime.section(QLatin1Char(';'), 0, 0).trimmed()).preferredSuffix();
    if (!suffix.isEmpty())
        tags->addObject(tagPair(kExtensionTagClass, suffix));
    return tags;
}

NSmartPtr<NMutableDictionary> makeItem(const QString& target, const QByteArray* data)
{
    auto item = NMutableDictionary::dictionary();
    auto tags = tagsForTarget(target);
    if (tags->count() != 0)
        item->setObject(tags, kZVClipboardItemTags);
    if (data != nullptr)
        item->setObject(ndata(*data), kZVClipboardItemData);
    return item;
}

// The local file URLs of a text/uri-list or x-special/gnome-copied-files body, as path URLs; URLs of other hosts
// and other schemes are dropped.
std::vector<QByteArray> localFileURLs(const QString& target, const QByteArray& body)
{
    std::vector<QByteArray> urls;
    const QList<QByteArray> lines = body.split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        line = line.trimmed();
        bool header = first && target == QLatin1String(kGnomeCopiedFiles);
        first = false;
        if (header || line.isEmpty() || line.startsWith('#'))
            continue;
        QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("file"))
            continue;
        QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        QString path = url.path(QUrl::FullyDecoded);
        if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            continue;
        urls.push_back(QUrl::fromLocalFile(path).toEncoded());
    }
    return urls;
}

// One read of one owner: the running total of the cap, and whether the owner stopped answering.
struct ReadSession {
    const QMimeData* mimeData;
    QStringList formats;
    bool local;
    int64_t total = 0;
    bool hung = false;

    // Qt lists another owner's UTF8_STRING, STRING and TEXT as text/plain and reads them as such.
    bool offers(const QString& target) const { return formats.contains(target); }

    // The target's bytes; empty when it has none or the owner did not answer.
    QByteArray read(const QString& target)
    {
        if (hung)
            return QByteArray();
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = mimeData->data(target);
        if (bytes.isEmpty() && !local && timer.elapsed() >= kHungOwnerMilliseconds) {
            NLog(kTag, nullptr, kNLogWarn, "the clipboard owner did not answer for %s; nothing more is asked.",
                target.toUtf8().constData());
            hung = true;
        }
        return bytes;
    }

    // Whether the bytes fit under the cap; counted when they do.
    bool admit(int64_t length)
    {
        NLog(kTag, nullptr, kNLogDebug, "flavorData len %d.", int32_t(length));
        if (total + length > ZVPasteboardHelper::kReadLimit) {
            NLog(kTag, nullptr, kNLogDebug, "data length limit exceeded: now %d overall, will %d overall.",
                int32_t(total), int32_t(total + length));
            return false;
        }
        total += length;
        return true;
    }
};

bool readFileURLs(ReadSession& session, NMutableDictionary* result, bool tagged)
{
    const TypeTargets* entry = tableEntry(QString::fromLatin1(kZVClipboardTypeFileURL->UTF8String()));
    for (const char* name : entry->targets) {
        QString target = QLatin1String(name);
        if (!session.offers(target))
            continue;
        QByteArray body = session.read(target);
        if (session.hung)
            return false;
        std::vector<QByteArray> urls = localFileURLs(target, body);
        if (urls.empty())
            continue;
        auto items = NMutableArray::array();
        for (const QByteArray& url : urls) {
            if (!session.admit(url.size()))
                continue;
            if (tagged) {
                items->addObject(makeItem(target, &url));
            } else {
                auto item = NMutableDictionary::dictionary();
                item->setObject(ndata(url), kZVClipboardItemData);
                items->addObject(item);
            }
        }
        if (items->count() == 0)
            return false;
        result->setObject(items, kZVClipboardTypeFileURL);
        NLog(kTag, nullptr, kNLogDebug, "found file url.");
        return true;
    }
    return false;
}

// HUNG, when given, tells whether the owner stopped answering before every target was read.
NSmartPtr<NMutableDictionary> readMimeData(const QMimeData* mimeData, bool withData, bool local, bool* hung = nullptr)
{
    auto result = NMutableDictionary::dictionary();
    if (mimeData == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "PasteboardGetItemCount() returns 0.");
        return result;
    }
    ReadSession session { mimeData, mimeData->formats(), local };
    NLog(kTag, nullptr, kNLogDebug, "pboard items %d", int32_t(session.formats.size()));
    if (session.formats.isEmpty()) {
        NLog(kTag, nullptr, kNLogWarn, "PasteboardGetItemCount() returns 0.");
        return result;
    }
    for (const TypeTargets& entry : typeTable()) {
        if (session.hung)
            break;
        QString type = QLatin1String(entry.type);
        if (type == QLatin1String(kZVClipboardTypeFileURL->UTF8String())) {
            // File URLs carry their bytes even when only the types are asked for.
            readFileURLs(session, result, true);
            continue;
        }
        for (const char* name : entry.targets) {
            QString target = QLatin1String(name);
            if (!session.offers(target))
                continue;
            if (!withData) {
                result->setObject(makeItem(target, nullptr), nstring(type));
                break;
            }
            QByteArray bytes = session.read(target);
            if (session.hung)
                break;
            if (bytes.isEmpty())
                continue;
            if (session.admit(bytes.size()))
                result->setObject(makeItem(target, &bytes), nstring(type));
            break;
        }
    }
    // Targets named like type identifiers come from peers of this system and are taken as themselves.
    for (const QString& target : session.formats) {
        if (session.hung)
            break;
        if (!looksLikeIdentifier(target) || isTableTarget(target) || tableEntry(target) != nullptr)
            continue;
        if (!withData) {
            result->setObject(makeItem(target, nullptr), nstring(target));
            continue;
        }
        QByteArray bytes = session.read(target);
        if (!bytes.isEmpty() && session.admit(bytes.size()))
            result->setObject(makeItem(target, &bytes), nstring(target));
    }
    if (hung != nullptr)
        *hung = session.hung;
    return result;
}

QClipboard* generalClipboard()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return nullptr;
    return QGuiApplication::clipboard();
}

bool isValidFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

bool writeAll(int descriptor, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= uint64_t(written);
    }
    return true;
}

// Puts the URLs under text/uri-list (RFC 2483 lines) and under the file managers' copy list.
void putURLs(QMimeData* mimeData, const std::vector<QByteArray>& urls)
{
    QByteArray list;
    QByteArray copied("copy");
    for (const QByteArray& url : urls) {
        list += url + "\r\n";
        copied += "\n" + url;
    }
    mimeData->setData(QLatin1String(kURIList), list);
    mimeData->setData(QLatin1String(kGnomeCopiedFiles), copied);
}

} // namespace

// ---- ZVPasteboardHelper

ZVPasteboardHelper::ZVPasteboardHelper() = default;

ZVPasteboardHelper::~ZVPasteboardHelper()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    m_timer.reset();
    m_context.reset();
}

int32_t ZVPasteboardHelper::startMonitoring()
{
    NLog(kTag, this, kNLogDebug, "starting PBoard monitoring.");
    if (m_monitoring)
        return 0;
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr) {
        NLog(kTag, this, kNLogWarn, "PasteboardCreate() error: %d.", -1);
        return -1;
    }
    m_context = std::make_unique<QObject>();
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the window is a promise to the observers.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kCoalesceMilliseconds);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_context.get(), [this] { timerFired(); });
    QObject::connect(clipboard, &QClipboard::changed, m_context.get(), [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            clipboardChanged();
    });
    m_monitoring = true;
    return 0;
}

void ZVPasteboardHelper::clipboardChanged()
{
    // Changes within the window are announced together when it ends.
    if (!m_timer->isActive())
        m_timer->start();
}

void ZVPasteboardHelper::timerFired()
{
    NLog(kTag, this, kNLogDebug, "flags: %d, pboard modified.", 1);
    NNotificationCenter::defaultCenter()->postNotification(
        kZVLocalPasteboardModifiedNotification, NNull::null(), nullptr);
}

NSmartPtr<NMutableDictionary> ZVPasteboardHelper::itemsFromMimeData(const QMimeData* mimeData, bool withData)
{
    NLog(kTag, nullptr, kNLogDebug, "preparing clipboard contents for pasteboard: %s.", "drop");
    return readMimeData(mimeData, withData, true);
}

namespace {

NSmartPtr<NMutableDictionary> readGeneralClipboard(bool withData, bool* hung = nullptr)
{
    NLog(kTag, nullptr, kNLogDebug, "preparing clipboard contents for pasteboard: %s.", "CLIPBOARD");
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "PasteboardCreate() error: %d.", -1);
        return NMutableDictionary::dictionary();
    }
    return readMimeData(clipboard->mimeData(QClipboard::Clipboard), withData, clipboard->ownsClipboard(), hung);
}

} // namespace

NSmartPtr<NMutableDictionary> ZVPasteboardHelper::itemsFromGeneralPasteboard()
{
    return readGeneralClipboard(true);
}

NSmartPtr<NMutableDictionary> ZVPasteboardHelper::wholeGeneralPasteboard()
{
    bool hung = false;
    NSmartPtr<NMutableDictionary> items = readGeneralClipboard(true, &hung);
    return hung ? nullptr : items;
}

NSmartPtr<NMutableDictionary> ZVPasteboardHelper::typesFromGeneralPasteboard()
{
    return readGeneralClipboard(false);
}

NSmartPtr<NMutableDictionary> ZVPasteboardHelper::itemsForType(const NString* type)
{
    NLog(kTag, nullptr, kNLogDebug, "getting item data for type: [%s].", type ? type->UTF8String() : "NULL");
    if (type == nullptr)
        return nullptr;
    QClipboard* clipboard = generalClipboard();
    if (clipboard == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "PasteboardCreate() error: %d.", -1);
        return nullptr;
    }
    const QMimeData* mimeData = clipboard->mimeData(QClipboard::Clipboard);
    if (mimeData == nullptr)
        return nullptr;
    ReadSession session { mimeData, mimeData->formats(), clipboard->ownsClipboard() };
    auto result = NMutableDictionary::dictionary();
    if (ZVClipboard::isFilesType(type)) {
        auto found = NMutableDictionary::dictionary();
        if (!readFileURLs(session, found, false))
            return nullptr;
        result->setObject(found->objectForKey(kZVClipboardTypeFileURL), const_cast<NString*>(type));
        return result;
    }
    QString name = qstring(type);
    std::vector<QString> targets;
    if (const TypeTargets* entry = tableEntry(name)) {
        for (const char* target : entry->targets)
            targets.push_back(QLatin1String(target));
    } else if (name.contains(QLatin1Char('/')) || looksLikeIdentifier(name)) {
        targets.push_back(name);
    }
    for (const QString& target : targets) {
        if (!session.offers(target))
            continue;
        QByteArray bytes = session.read(target);
        if (session.hung)
            return nullptr;
        if (bytes.isEmpty())
            continue;
        auto item = NMutableDictionary::dictionary();
        item->setObject(ndata(bytes), kZVClipboardItemData);
        result->setObject(item, const_cast<NString*>(type));
        return result;
    }
    NLog(kTag, nullptr, kNLogWarn, "PasteboardCopyItemFlavorData() error: %d.", -1);
    return nullptr;
}

NSmartPtr<NMutableArray> ZVPasteboardHelper::targetsForType(const NString* type, const NArray* tags)
{
    auto targets = NMutableArray::array();
    if (type == nullptr)
        return targets;
    if (const TypeTargets* entry = tableEntry(qstring(type))) {
        for (const char* target : entry->targets)
            targets->addObject(NString::stringWithUTF8String(target));
        return targets;
    }
    for (uint64_t i = 0; tags != nullptr && i < tags->count(); ++i) {
        auto pair = tags->objectAtIndex(i).as<NDictionary>();
        auto tagClass = pair ? pair->stringObjectForKey(kZVClipboardTagClass) : nullptr;
        auto tag = pair ? pair->stringObjectForKey(kZVClipboardTag) : nullptr;
        if (tagClass && tag && tagClass->stdString() == kMIMETypeTagClass && tag->length() != 0) {
            targets->addObject(tag);
            return targets;
        }
    }
    if (type->stdString().rfind("dyn.", 0) == 0)
        return targets;
    targets->addObject(const_cast<NString*>(type));
    return targets;
}

NSmartPtr<NString> ZVPasteboardHelper::plainTextFromHTML(const NData* html)
{
    if (html == nullptr || html->length() == 0)
        return nullptr;
    QTextDocument document;
    document.setHtml(QString::fromUtf8(qbytes(html)));
    return nstring(document.toPlainText());
}

NSmartPtr<NString> ZVPasteboardHelper::plainTextFromRTF(const NData* rtf)
{
    if (rtf == nullptr || rtf->length() == 0)
        return nullptr;
    return NString::stringWithStdString(ZVRTFPlainText(rtf->bytes(), rtf->length()));
}

QMimeData* ZVPasteboardHelper::mimeDataFromClipboard(ZVClipboard* clipboard, const NString* tempFolder)
{
    auto* mimeData = new QMimeData;
    if (clipboard == nullptr)
        return mimeData;
    if ((clipboard->hasHTML() || clipboard->hasRTF()) && !clipboard->string()) {
        NSmartPtr<NString> text;
        if (clipboard->hasHTML())
            text = plainTextFromHTML(clipboard->html());
        else if (auto rtf = clipboard->rtf()) {
            std::string bytes = rtf->stdString();
            text = NString::stringWithStdString(
                ZVRTFPlainText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        if (text)
            clipboard->setString(text);
    }
    auto types = clipboard->types();
    bool hasFiles = false;
    // Types of the table are put first, so that a target they carry is never taken over by another type's tag.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t i = 0; types && i < types->count(); ++i) {
            auto type = types->objectAtIndex(i).as<NString>();
            if (!type)
                continue;
            bool inTable = tableEntry(qstring(type)) != nullptr;
            if ((pass == 0) != inTable)
                continue;
            if (ZVClipboard::isFilesType(type)) {
                hasFiles = true;
                continue;
            }
            auto data = clipboard->dataForType(type);
            if (!data) {
                NLog(kTag, nullptr, kNLogDebug, "empty data for type %N", type.get());
                continue;
            }
            auto targets = targetsForType(type, clipboard->tagsForType(type));
            NLog(kTag, nullptr, kNLogDebug, "{ZVClipboard type: %N, tags: %N} -> UTIs: %N.", type.get(),
                clipboard->tagsForType(type).get(), targets.get());
            QByteArray bytes = qbytes(flipData(data, type));
            if (ZVClipboard::isFileURLType(type)) {
                std::vector<QByteArray> urls = localFileURLs(QLatin1String(kURIList), bytes);
                if (!urls.empty())
                    putURLs(mimeData, urls);
                continue;
            }
            for (uint64_t t = 0; t < targets->count(); ++t) {
                QString target = qstring(targets->objectAtIndex(t).as<NString>());
                if (!target.isEmpty() && !mimeData->hasFormat(target))
                    mimeData->setData(target, bytes);
            }
        }
    }
    if (hasFiles)
        putFiles(mimeData, clipboard->files(), tempFolder);
    return mimeData;
}

namespace {

// The offer of received files that this process put on the clipboard last is told by a target of its own holding a
// token that no other offer carries; main thread only.
constexpr const char* kReceivedMarker = "application/x-zevolan-received-files";
QByteArray gReceivedToken;
NSmartPtr<NString> gReceivedChain;

} // namespace

int32_t ZVPasteboardHelper::fillGeneralPasteboard(ZVClipboard* clipboard, const NString* tempFolder)
{
    NLog(kTag, nullptr, kNLogDebug, "filling pasteboard %s from ZVClipboard.", "CLIPBOARD");
    QClipboard* general = generalClipboard();
    if (general == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "PasteboardCreate() error: %d.", -1);
        return -1;
    }
    gReceivedToken.clear();
    general->setMimeData(mimeDataFromClipboard(clipboard, tempFolder), QClipboard::Clipboard);
    return 0;
}

int32_t ZVPasteboardHelper::offerReceivedFiles(const std::vector<std::string>& paths, const NString* chain)
{
    NLog(kTag, nullptr, kNLogDebug, "putting %d received files to pasteboard.", int32_t(paths.size()));
    QClipboard* general = generalClipboard();
    if (general == nullptr || paths.empty())
        return -1;
    std::vector<QByteArray> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded());
    auto* mimeData = new QMimeData;
    putURLs(mimeData, urls);
    gReceivedToken = QByteArray::fromStdString(NGUID::createGUID()->string()->stdString());
    gReceivedChain = const_cast<NString*>(chain);
    mimeData->setData(QLatin1String(kReceivedMarker), gReceivedToken);
    general->setMimeData(mimeData, QClipboard::Clipboard);
    return 0;
}

void ZVPasteboardHelper::addReceivedChain(ZVClipboard* into)
{
    QClipboard* general = generalClipboard();
    if (into == nullptr || general == nullptr || gReceivedToken.isEmpty())
        return;
    const QMimeData* mimeData = general->mimeData(QClipboard::Clipboard);
    // Only this process's own offer is asked: another owner's would cost a round trip to it.
    if (mimeData == nullptr || !mimeData->formats().contains(QLatin1String(kReceivedMarker))
        || mimeData->data(QLatin1String(kReceivedMarker)) != gReceivedToken)
        return;
    NSmartPtr<NArray> chain = ZVClipboard::uuidsFromString(gReceivedChain.get());
    for (uint64_t i = 0; chain && i < chain->count(); ++i) {
        if (auto uuid = chain->objectAtIndex(i).as<NGUID>())
            (void)into->addUUID(uuid.get());
    }
}

int32_t ZVPasteboardHelper::putFiles(QMimeData* mimeData, const NArray* files, const NString* tempFolder)
{
    NLog(kTag, nullptr, kNLogDebug, "putting files to pasteboard.");
    if (files == nullptr || files->count() == 0) {
        NLog(kTag, nullptr, kNLogDebug, "empty file data.");
        return -1;
    }
    if (tempFolder == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "failed to use temp directory.");
        return -1;
    }
    std::vector<QByteArray> urls;
    for (uint64_t i = 0; i < files->count(); ++i) {
        auto entry = files->objectAtIndex(i).as<NDictionary>();
        auto name = entry ? entry->stringObjectForKey(NSTR("name")) : nullptr;
        if (!name || !isValidFileName(name->stdString()))
            continue;
        auto path = tempFolder->stringByAppendingPathComponent(name);
        int descriptor = ::open(path->fileSystemRepresentation(),
            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
            continue;
        auto contents = entry->objectForKeyAs<NData>(NSTR("contents"));
        bool written = !contents || writeAll(descriptor, contents->bytes(), contents->length());
        ::close(descriptor);
        if (!written) {
            NLog(kTag, nullptr, kNLogDebug, "failed to parse path [%N].", path.get());
            continue;
        }
        urls.push_back(QUrl::fromLocalFile(qstring(path)).toEncoded());
    }
    if (urls.empty())
        return -1;
    putURLs(mimeData, urls);
    return 0;
}

// ---- ZVTempFilesFolder

ZVTempFilesFolder::ZVTempFilesFolder(NString* path, int descriptor)
    : m_path(path)
    , m_descriptor(descriptor)
{
}

ZVTempFilesFolder::~ZVTempFilesFolder()
{
    if (m_path && !ZVRemoveTree(m_path->fileSystemRepresentation()))
        NLog(kTag, this, kNLogDebug, "Failed to delete cb dir: %N", m_path.get());
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

NSmartPtr<NString> ZVTempFilesFolder::parentFolder()
{
    std::string base;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return nullptr;
        base = std::string(home) + "/.local/share";
    }
    std::string folder = base + "/zevolan";
    // Made step by step: the data folder may be missing on a fresh account.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return nullptr;
    }
    return NString::stringWithStdString(folder);
}

int32_t ZVTempFilesFolder::removeStale(const NString* parent)
{
    if (parent == nullptr)
        return 0;
    DIR* directory = ::opendir(parent->fileSystemRepresentation());
    if (directory == nullptr)
        return 0;
    int32_t removed = 0;
    while (dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, "zv.", 3) != 0)
            continue;
        int descriptor = ::openat(::dirfd(directory), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // A live owner holds the lock; a folder whose lock can be taken belongs to nobody.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            std::string path = parent->stdString() + "/" + entry->d_name;
            if (ZVRemoveTree(path.c_str()))
                ++removed;
        }
        ::close(descriptor);
    }
    ::closedir(directory);
    return removed;
}

NSmartPtr<ZVTempFilesFolder> ZVTempFilesFolder::create()
{
    auto parent = parentFolder();
    if (parent) {
        removeStale(parent);
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto guid = NGUID::createGUID();
            auto name = NString::stringWithStdString("zv." + guid->string()->stdString());
            auto path = parent->stringByAppendingPathComponent(name);
            if (::mkdir(path->fileSystemRepresentation(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            int descriptor = ::open(path->fileSystemRepresentation(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
                if (descriptor >= 0)
                    ::close(descriptor);
                ZVRemoveTree(path->fileSystemRepresentation());
                break;
            }
            return nMake<ZVTempFilesFolder>(path.get(), descriptor);
        }
    }
    NLog(kTag, nullptr, kNLogDebug, "failed to create temp files folder.");
    return nullptr;
}

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

bool ZVRemoveTree(const char* path)
{
    if (path == nullptr)
        return false;
    struct stat status;
    if (::lstat(path, &status) != 0)
        return errno == ENOENT;
    return ::nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

void ZVPasteboardHelper::fillTypesFromGeneralPasteboard(ZVClipboard* into)
{
    auto items = typesFromGeneralPasteboard();
    auto keys = NMutableArray::array();
    NDictionaryIterator iterator(items, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value))
        keys->addObject(key);
    into->setTypes(keys);
    addFileContractProposal(into, items);
}

void ZVPasteboardHelper::addFileContractProposal(ZVClipboard* clipboard, const NDictionary* items)
{
    if (!clipboard || !items)
        return;
    auto urls = items->objectForKeyAs<NArray>(kZVClipboardTypeFileURL);
    if (!urls)
        return;
    auto list = NMutableArray::array();
    bool anyRead = false;
    for (uint64_t i = 0; i < urls->count(); ++i) {
        auto item = urls->objectAtIndex(i).as<NDictionary>();
        auto data = item ? item->objectForKeyAs<NData>(kZVClipboardItemData) : nullptr;
        if (!data)
            continue;
        QByteArray text(reinterpret_cast<const char*>(data->bytes()), qsizetype(data->length()));
        QUrl url = QUrl::fromEncoded(text.trimmed());
        if (!url.isLocalFile())
            continue;
        anyRead = true;
        auto path = nstring(url.toLocalFile());
        struct stat status {};
        if (::stat(path->fileSystemRepresentation(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                auto entry = NMutableDictionary::dictionary();
                entry->setObject(path, NSTR("path"));
                entry->setObject(NNumber::numberWithBool(true), NSTR("is_dir"));
                list->addObject(entry);
            } else {
                list->addObject(path);
            }
        }
        NLog(kTag, nullptr, kNLogDebug, "Add file contract file: %s", path->stdString().c_str());
    }
    if (anyRead)
        clipboard->setFileContractProposal(list);
}
