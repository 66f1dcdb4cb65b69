#include "clipboard/qt/ZVAgentUserVIRaderiLinux.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <sys/stat.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NThread.h"

namespace {

constexpr const char* kTag = "VIRaderiMac";

QString qstring(const NString* text)
{
    return text ? QString::fromStdString(text->stdString()) : QString();
}

NSmartPtr<NString> nstring(const QString& text)
{
    return NString::stringWithStdString(text.toStdString());
}

QClipboard* generalClipboard()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return nullptr;
    return QGuiApplication::clipboard();
}

// The clipboard type a promise goes under: a file list is offered as file URLs.
NSmartPtr<NString> flavorForType(NString* type)
{
    if (ZVClipboard::isFilesType(type))
        return NSmartPtr<NString>(kZVClipboardTypeFileURL);
    return NSmartPtr<NString>(type);
}

} // namespace

// ---- ZVPromisedMimeData

ZVPromisedMimeData::ZVPromisedMimeData(ZVAgentUserVIRaderiLinux* provider, std::map<QString, QString> typeOfTarget)
    : m_provider(provider), m_typeOfTarget(std::move(typeOfTarget))
{
}

QStringList ZVPromisedMimeData::formats() const
{
    QStringList list;
    for (const auto& [target, type] : m_typeOfTarget)
        list.append(target);
    for (const auto& format : QMimeData::formats()) {
        if (!list.contains(format))
            list.append(format);
    }
    return list;
}

bool ZVPromisedMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant ZVPromisedMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    // Delivered data answers at once, also to later pastes.
    if (QMimeData::formats().contains(mimeType))
        return QMimeData::retrieveData(mimeType, type);
    auto found = m_typeOfTarget.find(mimeType);
    if (found == m_typeOfTarget.end() || m_provider == nullptr)
        return QVariant();
    auto clipboardType = nstring(found->second);
    if (m_provider->requestPromisedData(clipboardType) != 0)
        return QVariant();
    if (QMimeData::formats().contains(mimeType))
        return QMimeData::retrieveData(mimeType, type);
    return QVariant();
}

// ---- ZVAgentUserVIRaderiLinux

ZVAgentUserVIRaderiLinux::ZVAgentUserVIRaderiLinux()
    : m_context(std::make_unique<QObject>())
{
    m_runner = ZVFileContractRunner::create();
    NLog(kTag, this, kNLogDebug, "init.");
    setPromisesAvailable(true);
    m_monitor = nMake<ZVPasteboardHelper>();
    if (m_monitor->startMonitoring() == 0) {
        setMonitoring(true);
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(this, &ZVAgentUserVIRaderiLinux::modifiedNotice), kZVLocalPasteboardModifiedNotification,
            nullptr);
    } else {
        setMonitoring(false);
    }
    m_folder = ZVTempFilesFolder::create();
    m_tempFolder = m_folder ? m_folder->path() : nullptr;
    // Empty by default: the clipboard is then owned in this process.
    auto helper = NAppSettings::stringForKey(NAppSettings::shared(), kZVClipboardHelperPathKey);
    if (helper && helper->length() > 0) {
        auto controller = nMake<ZVVIRaderiController>();
        controller->setHelperPath(helper);
        controller->addHelperDataListener(NSelectorMake(this, &ZVAgentUserVIRaderiLinux::helperByte));
        if (controller->openConnection() == 0)
            m_controller = controller;
        else
            controller->removeHelperDataListeners(this);
    }
}

int32_t ZVAgentUserVIRaderiLinux::sendToHelper(ZVClipboard* clipboard, const NString* onlyType)
{
    auto targets = NMutableDictionary::dictionary();
    if (onlyType) {
        auto data = clipboard ? clipboard->dataForType(onlyType) : nullptr;
        if (!data || data->length() == 0)
            return -6;
        auto names = ZVPasteboardHelper::targetsForType(onlyType, nullptr);
        for (uint64_t t = 0; names && t < names->count(); ++t)
            targets->setObject(data, names->objectAtIndex(t));
    } else {
        std::unique_ptr<QMimeData> mimeData(ZVPasteboardHelper::mimeDataFromClipboard(clipboard, m_tempFolder));
        for (const auto& format : mimeData->formats()) {
            QByteArray bytes = mimeData->data(format);
            targets->setObject(NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size())), nstring(format));
        }
    }
    return m_controller->send(NPropertyListWriter::binaryData(targets), false);
}

void ZVAgentUserVIRaderiLinux::helperByte(NNumber*)
{
    uint8_t byte = m_controller ? m_controller->lastByte() : 0;
    NSmartPtr<MZVClipboardPromiseDataSource> source;
    NSmartPtr<NString> type;
    bool last = false;
    {
        NRecursiveLock lock(mutex());
        if (byte == 0 || size_t(byte) > m_helperTypes.size())
            return;
        // The helper holds the paste until the data comes: nothing waits here.
        if (takePending(NString::stringWithStdString(m_helperTypes[byte - 1]), source, type, last) != 0)
            return;
    }
    source->requestPromisedData(type, last, 0);
}

ZVAgentUserVIRaderiLinux::~ZVAgentUserVIRaderiLinux()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    if (m_controller)
        m_controller->removeHelperDataListeners(this);
    {
        NRecursiveLock lock(mutex());
        if (m_promise)
            m_promise->detach();
        m_promise = nullptr;
    }
    // The clipboard's content outlives the provider only as far as it was delivered.
    setPromiseDataSource(nullptr);
}

NSmartPtr<NDictionary> ZVAgentUserVIRaderiLinux::itemsForType(const NString* type)
{
    return ZVPasteboardHelper::itemsForType(type);
}

int32_t ZVAgentUserVIRaderiLinux::setClipboard(ZVClipboard* clipboard)
{
    setOwnChange(true);
    if (usesHelper())
        return sendToHelper(clipboard, nullptr) == 0 ? 0 : -1;
    return ZVPasteboardHelper::fillGeneralPasteboard(clipboard, m_tempFolder);
}

int32_t ZVAgentUserVIRaderiLinux::makePromise(MZVClipboardPromiseDataSource* dataSource, const NArray* types,
    ZVFileContract* contract)
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "dataSource {%p} wants to make promise.", static_cast<const void*>(dataSource));
    if (dataSource != promiseDataSource())
        cancelPromises();
    setPromiseDataSource(dataSource);

    if (contract) {
        if (auto runner = ZVFileContractRunner::create()) {
            if (auto* contractSource = contract->dataSource()) {
                int32_t result = runner->run(contract);
                if (result != 0)
                    NLog(kTag, this, kNLogDebug, "Failed to set clipboard: %d", result);
                contractSource->addRunner(runner);
            }
        }
        setOwnChange(false);
        m_pending = NMutableArray::arrayWithSingleObject(kZVClipboardTypeFileContract);
        m_kept = false;
        return 0;
    }

    QClipboard* general = usesHelper() ? nullptr : generalClipboard();
    if (general == nullptr && !usesHelper()) {
        NLog(kTag, this, kNLogWarn, "PasteboardCreate() error: %d.", -1);
        return -1;
    }
    setOwnChange(true);
    m_pending = NMutableArray::array();
    std::map<QString, QString> typeOfTarget;
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        auto type = types->objectAtIndex(i).as<NString>();
        if (!type)
            continue;
        NLog(kTag, this, kNLogDebug, "promising: [%s].", type->stdString().c_str());
        auto flavor = flavorForType(type);
        auto targets = ZVClipboard::isFilesType(type) ? NMutableArray::arrayWithSingleObject(NSTR("text/uri-list"))
                                                      : ZVPasteboardHelper::targetsForType(flavor, nullptr);
        if (!targets || targets->count() == 0) {
            NLog(kTag, this, kNLogWarn, "PasteboardPutItemFlavor() error: %d.", -1);
            continue;
        }
        for (uint64_t t = 0; t < targets->count(); ++t) {
            auto target = qstring(targets->objectAtIndex(t).as<NString>());
            if (!target.isEmpty() && typeOfTarget.find(target) == typeOfTarget.end())
                typeOfTarget[target] = qstring(type);
        }
        m_pending->addObject(type);
    }
    m_cleaningUp = false;
    m_kept = false;
    if (usesHelper()) {
        auto targets = NMutableArray::array();
        m_helperTypes.clear();
        for (const auto& [target, type] : typeOfTarget) {
            targets->addObject(nstring(target));
            m_helperTypes.push_back(type.toStdString());
        }
        return m_controller->send(NPropertyListWriter::binaryData(targets), true) == 0 ? 0 : -1;
    }
    if (m_promise)
        m_promise->detach();
    m_promise = new ZVPromisedMimeData(this, std::move(typeOfTarget));
    general->setMimeData(m_promise, QClipboard::Clipboard);
    return 0;
}

int32_t ZVAgentUserVIRaderiLinux::requestPromisedData(const NString* flavor)
{
    NSmartPtr<MZVClipboardPromiseDataSource> source;
    NSmartPtr<NString> type;
    bool last = false;
    {
        NRecursiveLock lock(mutex());
        if (!NThread::isMainThread()) {
            NLog(kTag, this, kNLogWarn, "promise keeper invoked on non-main thread.");
            return -1;
        }
        NLog(kTag, this, kNLogDebug, "requested to keep promises!");
        if (m_cleaningUp) {
            NLog(kTag, this, kNLogWarn, "already cleaning up, do nothing.");
            return -1;
        }
        NLog(kTag, this, kNLogDebug, "system requests to keep promise: #%d, contentType: [%s].", 1,
            flavor ? flavor->stdString().c_str() : "(null)");
        // One request at a time reaches the data source.
        if (m_waiting) {
            NLog(kTag, this, kNLogDebug, "not in pending, already responded?");
            return -1;
        }
        if (takePending(flavor, source, type, last) != 0)
            return -1;
        m_waiting = true;
    }
    NLog(kTag, this, kNLogDebug, "waiting for promised data.");
    QEventLoop loop;
    {
        NRecursiveLock lock(mutex());
        m_waitLoop = &loop;
    }
    source->requestPromisedData(type, last, 0);
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the wait is a promise to the pasting program.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool kept = false;
    {
        NRecursiveLock lock(mutex());
        kept = m_kept;
    }
    if (!kept) {
        timer.start(kPromiseWaitMilliseconds);
        // Other clipboard requests and the window's painting go on; only user input waits.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    {
        NRecursiveLock lock(mutex());
        m_waitLoop = nullptr;
        m_waiting = false;
        kept = m_kept;
        m_kept = true;
    }
    NLog(kTag, this, kNLogDebug, kept ? "promise keeped." : "timed out.");
    if (m_waitObserver)
        m_waitObserver(type, kept);
    return kept ? 0 : -2;
}

int32_t ZVAgentUserVIRaderiLinux::takePending(const NString* flavor, NSmartPtr<MZVClipboardPromiseDataSource>& source,
    NSmartPtr<NString>& type, bool& last)
{
    NRecursiveLock lock(mutex());
    uint64_t index = m_pending->indexOfObject(flavor);
    if (index >= m_pending->count()) {
        NLog(kTag, this, kNLogDebug, "not in pending, already responded?");
        return -1;
    }
    type = m_pending->objectAtIndex(index).as<NString>();
    m_pending->removeObjectAtIndex(index);
    last = m_pending->count() == 0;
    if (last)
        NLog(kTag, this, kNLogDebug, "last promise in current promises.");
    source = NSmartPtr<MZVClipboardPromiseDataSource>(promiseDataSource());
    if (!source) {
        NLog(kTag, this, kNLogWarn, "no dataSource, canceling!");
        cancelPromises();
        return -1;
    }
    m_requestedType = type;
    m_kept = false;
    return 0;
}

void ZVAgentUserVIRaderiLinux::wakeWaiter()
{
    // From the data source's thread: the loop is quit on its own thread.
    QMetaObject::invokeMethod(m_context.get(), [this] {
        NRecursiveLock lock(mutex());
        if (m_waitLoop)
            m_waitLoop->quit();
    }, Qt::QueuedConnection);
}

int32_t ZVAgentUserVIRaderiLinux::keepPromise(MZVClipboardPromiseDataSource* dataSource, ZVClipboard* clipboard)
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "dataSource {%p} wants to keep promise.", static_cast<const void*>(dataSource));
    int32_t result = 0;
    if (m_requestedType && usesHelper()) {
        NLog(kTag, this, kNLogDebug, "keeping promise for type: [%s].", m_requestedType->stdString().c_str());
        result = sendToHelper(clipboard, m_requestedType);
        if (result == -6)
            NLog(kTag, this, kNLogWarn, "no data.");
        m_requestedType = nullptr;
    } else if (m_requestedType && m_promise) {
        NLog(kTag, this, kNLogDebug, "keeping promise for type: [%s].", m_requestedType->stdString().c_str());
        if (ZVClipboard::isFilesType(m_requestedType)) {
            result = clipboard ? ZVPasteboardHelper::putFiles(m_promise, clipboard->files(), m_tempFolder) : -1;
        } else {
            auto data = clipboard ? clipboard->dataForType(m_requestedType) : nullptr;
            if (data && data->length() > 0) {
                QByteArray bytes(reinterpret_cast<const char*>(data->bytes()), qsizetype(data->length()));
                auto targets = ZVPasteboardHelper::targetsForType(m_requestedType, nullptr);
                for (uint64_t t = 0; targets && t < targets->count(); ++t)
                    m_promise->setData(qstring(targets->objectAtIndex(t).as<NString>()), bytes);
            } else {
                NLog(kTag, this, kNLogWarn, "no data.");
                result = -6;
            }
        }
        m_requestedType = nullptr;
    }
    m_kept = true;
    wakeWaiter();
    return result;
}

void ZVAgentUserVIRaderiLinux::cancelPromises()
{
    NRecursiveLock lock(mutex());
    if (!m_kept) {
        NLog(kTag, this, kNLogDebug, "cancelling promise keeping.");
        m_kept = true;
        m_pending = NMutableArray::array();
        wakeWaiter();
    }
    if (auto source = NSmartPtr<MZVClipboardPromiseDataSource>(promiseDataSource())) {
        source->promiseKeepingCancelled();
        setPromiseDataSource(nullptr);
    }
}

int32_t ZVAgentUserVIRaderiLinux::cancelPromiseKeeping(MZVClipboardPromiseDataSource* dataSource)
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "dataSource {%p} wants to cancel promise keeping.",
        static_cast<const void*>(dataSource));
    if (dataSource != nullptr && dataSource == promiseDataSource())
        cancelPromises();
    return 0;
}

void ZVAgentUserVIRaderiLinux::stopPromiseKeeping()
{
    NRecursiveLock lock(mutex());
    NLog(kTag, this, kNLogDebug, "stopping promise keeping.");
    cancelPromises();
    m_cleaningUp = true;
}

NSmartPtr<NArray> ZVAgentUserVIRaderiLinux::pendingTypes() const
{
    NRecursiveLock lock(mutex());
    return NArray::arrayWithArray(m_pending);
}

NSmartPtr<ZVClipboard> ZVAgentUserVIRaderiLinux::clipboard()
{
    auto items = ZVPasteboardHelper::itemsFromGeneralPasteboard();
    if (!items || items->count() == 0)
        return nullptr;
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setItems(items, true);
    return clipboard;
}

NSmartPtr<ZVClipboard> ZVAgentUserVIRaderiLinux::clipboardTypes()
{
    auto clipboard = nMake<ZVClipboard>();
    ZVPasteboardHelper::fillTypesFromGeneralPasteboard(clipboard);
    return clipboard;
}

N_REGISTER_CLASS(ZVAgentUserVIRaderiLinux, ZVAgentUserVIRaderi)
