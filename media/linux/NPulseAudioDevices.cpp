#include "media/linux/NPulseAudioDevices.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "media/linux/NPulseAudioContext.h"

namespace {

constexpr char kDeviceTag[] = "NPulseAudioDevice";
constexpr char kEventsTag[] = "NPulseAudioEvents";

struct DeviceRecord {
    uint32_t index = 0;
    bool isSink = false;
    std::string name;
    std::string description;
    pa_sample_spec spec {};
    pa_cvolume volume {};
    int mute = 0;
};

struct ListQuery {
    std::vector<DeviceRecord> records;
    bool isSink = false;
};

template <class Info> void collect(const Info* info, int eol, ListQuery* query)
{
    if (eol != 0 || info == nullptr) {
        NPulseAudioContext::shared().signal();
        return;
    }
    DeviceRecord record;
    record.index = info->index;
    record.isSink = query->isSink;
    record.name = info->name != nullptr ? info->name : "";
    record.description = info->description != nullptr ? info->description : "";
    record.spec = info->sample_spec;
    record.volume = info->volume;
    record.mute = info->mute;
    query->records.push_back(record);
}

void sinkArrived(pa_context*, const pa_sink_info* info, int eol, void* query)
{
    collect(info, eol, static_cast<ListQuery*>(query));
}

void sourceArrived(pa_context*, const pa_source_info* info, int eol, void* query)
{
    collect(info, eol, static_cast<ListQuery*>(query));
}

// Sinks or sources, all or the one named; false when the server could not be asked.
bool listDevices(bool sinks, const char* name, std::vector<DeviceRecord>& out)
{
    NPulseAudioLock lock;
    if (lock.context() == nullptr)
        return false;
    ListQuery query;
    query.isSink = sinks;
    pa_operation* operation;
    if (sinks)
        operation = name != nullptr ? pa_context_get_sink_info_by_name(lock.context(), name, sinkArrived, &query)
                                    : pa_context_get_sink_info_list(lock.context(), sinkArrived, &query);
    else
        operation = name != nullptr ? pa_context_get_source_info_by_name(lock.context(), name, sourceArrived, &query)
                                    : pa_context_get_source_info_list(lock.context(), sourceArrived, &query);
    if (!NPulseAudioContext::shared().wait(operation))
        return false;
    out = std::move(query.records);
    return true;
}

struct ServerDefaults {
    std::string sink;
    std::string source;
};

void serverInfoArrived(pa_context*, const pa_server_info* info, void* out)
{
    auto* defaults = static_cast<ServerDefaults*>(out);
    if (info != nullptr) {
        defaults->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        defaults->source = info->default_source_name != nullptr ? info->default_source_name : "";
    }
    NPulseAudioContext::shared().signal();
}

bool readDefaults(ServerDefaults& defaults)
{
    NPulseAudioLock lock;
    if (lock.context() == nullptr)
        return false;
    return NPulseAudioContext::shared().wait(pa_context_get_server_info(lock.context(), serverInfoArrived, &defaults));
}

NSmartPtr<NPulseAudioDevice> deviceOf(const DeviceRecord& record)
{
    const uint32_t identifier = record.isSink ? nAudioSinkDevice(record.index) : nAudioSourceDevice(record.index);
    return nMake<NPulseAudioDevice>(identifier, NString::stringWithStdString(record.name).get(),
        NString::stringWithStdString(record.description).get());
}

NSmartPtr<NPulseAudioDevice> namedDevice(bool sink, const std::string& name)
{
    if (name.empty())
        return nullptr;
    std::vector<DeviceRecord> records;
    if (!listDevices(sink, name.c_str(), records) || records.empty())
        return nullptr;
    return deviceOf(records.front());
}

void successArrived(pa_context*, int success, void* out)
{
    *static_cast<int*>(out) = success;
    NPulseAudioContext::shared().signal();
}

int32_t setDefault(bool sink, const NString* uid)
{
    if (uid == nullptr)
        return kNResultFail;
    NPulseAudioLock lock;
    if (lock.context() == nullptr)
        return kNResultFail;
    int success = 0;
    const std::string name = uid->stdString();
    pa_operation* operation = sink
        ? pa_context_set_default_sink(lock.context(), name.c_str(), successArrived, &success)
        : pa_context_set_default_source(lock.context(), name.c_str(), successArrived, &success);
    if (!NPulseAudioContext::shared().wait(operation) || success == 0) {
        NLog(kDeviceTag, nullptr, kNLogDebug, "setting the default %s failed: %s.", sink ? "sink" : "source",
            pa_strerror(pa_context_errno(lock.context())));
        return kNResultFail;
    }
    return kNResultOK;
}

// PCM for integer samples; the server's float samples are listed as another coding of 32 bits.
void addSpecType(NMutableArray* types, const pa_sample_spec& spec)
{
    uint32_t subtype = kNMediaTypePCM;
    int32_t bits = int32_t(pa_sample_size(&spec) * 8);
    switch (spec.format) {
    case PA_SAMPLE_U8:
        subtype = kNMediaTypePCM_U8;
        break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S32LE:
        break;
    default:
        subtype = kNMediaTypeNone;
        break;
    }
    auto type = NMutableMediaType::createAudioType(subtype);
    type->setInt(kNMediaTypeSampleRate, int32_t(spec.rate));
    type->setInt(kNMediaTypeChannels, spec.channels);
    type->setInt(kNMediaTypeDepthBits, bits);
    types->addObject(type);
}

} // namespace

const char* nAudioPropertyName(uint32_t property)
{
    switch (property) {
    case kNAudioPropertyDeviceList:
        return "device-list";
    case kNAudioPropertyDefaultDevice:
        return "default-device";
    case kNAudioPropertyVolume:
        return "volume";
    default:
        return nullptr;
    }
}

uint32_t nAudioPropertyFromName(const char* name)
{
    for (uint32_t property : { kNAudioPropertyDeviceList, kNAudioPropertyDefaultDevice, kNAudioPropertyVolume }) {
        if (std::strcmp(nAudioPropertyName(property), name) == 0)
            return property;
    }
    return 0;
}

// ---- device ----

NPulseAudioDevice::NPulseAudioDevice(uint32_t identifier, NString* uid, NString* name)
    : m_identifier(identifier)
    , m_uid(uid)
    , m_name(name)
{
}

NSmartPtr<NPulseAudioDevice> NPulseAudioDevice::defaultInputDevice()
{
    ServerDefaults defaults;
    if (!readDefaults(defaults))
        return nullptr;
    return namedDevice(false, defaults.source);
}

NSmartPtr<NPulseAudioDevice> NPulseAudioDevice::defaultOutputDevice()
{
    ServerDefaults defaults;
    if (!readDefaults(defaults))
        return nullptr;
    return namedDevice(true, defaults.sink);
}

int32_t NPulseAudioDevice::setAsDefaultInputDevice()
{
    return setDefault(false, m_uid);
}

int32_t NPulseAudioDevice::setAsDefaultOutputDevice()
{
    return setDefault(true, m_uid);
}

bool NPulseAudioDevice::hasInput()
{
    std::vector<DeviceRecord> records;
    return m_uid && listDevices(false, m_uid->stdString().c_str(), records) && !records.empty();
}

bool NPulseAudioDevice::hasOutput()
{
    std::vector<DeviceRecord> records;
    return m_uid && listDevices(true, m_uid->stdString().c_str(), records) && !records.empty();
}

NSmartPtr<NArray> NPulseAudioDevice::inputTypes()
{
    auto types = nMake<NMutableArray>();
    if (!m_uid)
        return types;
    std::vector<DeviceRecord> records;
    if (!listDevices(false, m_uid->stdString().c_str(), records))
        return nullptr;
    if (records.empty())
        return types;
    const pa_sample_spec& own = records.front().spec;
    addSpecType(types, own);
    for (uint32_t rate : { 48000u, 44100u }) {
        if (own.rate == rate && own.format == PA_SAMPLE_S16LE)
            continue;
        pa_sample_spec spec { PA_SAMPLE_S16LE, rate, own.channels };
        addSpecType(types, spec);
    }
    return types;
}

NSmartPtr<NString> NPulseAudioDevice::description() const
{
    std::string text = "NPulseAudioDevice: name: " + (m_name ? m_name->stdString() : std::string())
        + ", ID: " + std::to_string(m_identifier) + ", UID: " + (m_uid ? m_uid->stdString() : std::string()) + "\n";
    return NString::stringWithStdString(text);
}

// ---- devices ----

NSmartPtr<NArray> NPulseAudioDevices::devices()
{
    std::vector<DeviceRecord> sinks, sources;
    if (!listDevices(true, nullptr, sinks) || !listDevices(false, nullptr, sources)) {
        NLog("NPulseAudioDevices", this, kNLogDebug, "cannot list the devices of the sound server.");
        return nullptr;
    }
    auto devices = nMake<NMutableArray>();
    for (const auto* list : { &sinks, &sources }) {
        for (const DeviceRecord& record : *list)
            devices->addObject(deviceOf(record));
    }
    return devices;
}

NSmartPtr<NAudioDevice> NPulseAudioDevices::defaultInputDevice()
{
    return NPulseAudioDevice::defaultInputDevice();
}

NSmartPtr<NAudioDevice> NPulseAudioDevices::defaultOutputDevice()
{
    return NPulseAudioDevice::defaultOutputDevice();
}

// ---- events ----

namespace {

// The registries with entries, and what the server's defaults were at the last look.
struct Dispatch {
    // Taken before a registry's lock; recursive, for callbacks that remove themselves.
    std::recursive_mutex mutex;
    std::vector<NPulseAudioEvents*> registries;
    bool listening = false;
    ServerDefaults defaults;
    // The volume and mute state each device had at the last look, by device identifier.
    std::map<uint32_t, std::pair<pa_cvolume, int>> volumes;
};

Dispatch& dispatch()
{
    static auto* shared = new Dispatch();
    return *shared;
}

void notifyAll(uint32_t device, bool isInput, uint32_t property)
{
    // Under the lock, so that a registry being destroyed waits until its callbacks are done.
    Dispatch& d = dispatch();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    const std::vector<NPulseAudioEvents*> registries = d.registries;
    for (NPulseAudioEvents* registry : registries) {
        if (std::find(d.registries.begin(), d.registries.end(), registry) != d.registries.end())
            registry->notify(device, 0, isInput, property);
    }
}

void changedDefaultsArrived(pa_context*, const pa_server_info* info, void*)
{
    if (info == nullptr)
        return;
    Dispatch& d = dispatch();
    bool sinkChanged, sourceChanged;
    {
        std::lock_guard<std::recursive_mutex> lock(d.mutex);
        const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        const std::string source = info->default_source_name != nullptr ? info->default_source_name : "";
        sinkChanged = sink != d.defaults.sink;
        sourceChanged = source != d.defaults.source;
        d.defaults = { sink, source };
    }
    if (sinkChanged)
        notifyAll(kNAudioDeviceServer, false, kNAudioPropertyDefaultDevice);
    if (sourceChanged)
        notifyAll(kNAudioDeviceServer, true, kNAudioPropertyDefaultDevice);
}

// A device changed: its volume is looked at, and only a volume or mute that differs from the last look is told.
void volumeSeen(uint32_t device, bool isSource, const pa_cvolume& volume, int mute)
{
    bool changed;
    {
        std::lock_guard<std::recursive_mutex> lock(dispatch().mutex);
        auto& volumes = dispatch().volumes;
        auto known = volumes.find(device);
        changed = known == volumes.end() || !pa_cvolume_equal(&known->second.first, &volume)
            || known->second.second != mute;
        volumes[device] = { volume, mute };
    }
    if (changed)
        notifyAll(device, isSource, kNAudioPropertyVolume);
}

void sinkVolumeArrived(pa_context*, const pa_sink_info* info, int eol, void*)
{
    if (eol == 0 && info != nullptr)
        volumeSeen(nAudioSinkDevice(info->index), false, info->volume, info->mute);
}

void sourceVolumeArrived(pa_context*, const pa_source_info* info, int eol, void*)
{
    if (eol == 0 && info != nullptr)
        volumeSeen(nAudioSourceDevice(info->index), true, info->volume, info->mute);
}

void askVolume(bool isSource, uint32_t index)
{
    pa_context* context = NPulseAudioContext::shared().currentContext();
    if (context == nullptr)
        return;
    pa_operation* operation = isSource
        ? pa_context_get_source_info_by_index(context, index, sourceVolumeArrived, nullptr)
        : pa_context_get_sink_info_by_index(context, index, sinkVolumeArrived, nullptr);
    if (operation != nullptr)
        pa_operation_unref(operation);
}

// The volume a device has when a client starts listening to it, so that its first change is told as one.
void seedVolume(uint32_t device)
{
    const bool isSource = (device & kNAudioDeviceSourceBit) != 0;
    const uint32_t index = (device & ~kNAudioDeviceSourceBit) - 1;
    NPulseAudioLock lock;
    if (lock.context() == nullptr)
        return;
    ListQuery query;
    query.isSink = !isSource;
    pa_operation* operation = isSource
        ? pa_context_get_source_info_by_index(lock.context(), index, sourceArrived, &query)
        : pa_context_get_sink_info_by_index(lock.context(), index, sinkArrived, &query);
    if (!NPulseAudioContext::shared().wait(operation) || query.records.empty())
        return;
    std::lock_guard<std::recursive_mutex> guard(dispatch().mutex);
    dispatch().volumes[device] = { query.records.front().volume, query.records.front().mute };
}

// On the main loop's thread.
void serverEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // Asked without waiting: the answer comes on this thread later.
        pa_context* context = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(dispatch().mutex);
            if (dispatch().registries.empty())
                return;
        }
        context = NPulseAudioContext::shared().currentContext();
        if (context != nullptr) {
            if (pa_operation* operation = pa_context_get_server_info(context, changedDefaultsArrived, nullptr))
                pa_operation_unref(operation);
        }
        return;
    }
    const bool isSource = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
    if (!isSource && facility != PA_SUBSCRIPTION_EVENT_SINK)
        return;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        notifyAll(kNAudioDeviceServer, isSource, kNAudioPropertyDeviceList);
    else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        askVolume(isSource, index);
}

// Connects and starts forwarding; takes no lock of a registry (the forwarding path takes them the other way).
bool listen()
{
    Dispatch& d = dispatch();
    {
        std::lock_guard<std::recursive_mutex> lock(d.mutex);
        if (d.listening)
            return true;
    }
    ServerDefaults defaults;
    if (!readDefaults(defaults))
        return false;
    NPulseAudioContext::shared().setEventListener(serverEvent);
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.defaults = defaults;
    d.listening = true;
    return true;
}

struct EventsRegistration {
    EventsRegistration()
    {
        NClassFactory::shared()->registerModule(kNAudioEventsModuleName, NPulseAudioEvents::createObject);
    }
};
const EventsRegistration gEventsRegistration;

} // namespace

NPulseAudioEvents::~NPulseAudioEvents()
{
    // No notification may reach a registry that is gone.
    m_destroying = true;
    detach();
}

NSmartPtr<NPulseAudioEvents> NPulseAudioEvents::shared()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kNAudioEventsModuleName).as<NPulseAudioEvents>();
}

NPulseAudioEvents::Entry* NPulseAudioEvents::find(uint32_t device, uint32_t property)
{
    for (Entry& entry : m_entries) {
        if (entry.device == device && entry.property == property)
            return &entry;
    }
    return nullptr;
}

int32_t NPulseAudioEvents::addListener(uint32_t device, uint32_t property, Callback callback, void* context)
{
    if (callback == nullptr)
        return kNResultInvalidArguments;
    {
        NRecursiveLock lock(m_mutex);
        if (Entry* entry = find(device, property)) {
            entry->callbacks.emplace_back(callback, context);
            return kNResultOK;
        }
    }
    if (!listen()) {
        NLog(kEventsTag, this, kNLogDebug, "cannot listen to the sound server's events.");
        return kNResultFail;
    }
    if (property == kNAudioPropertyVolume && device != kNAudioDeviceServer)
        seedVolume(device);
    {
        NRecursiveLock lock(m_mutex);
        if (Entry* entry = find(device, property))
            entry->callbacks.emplace_back(callback, context);
        else
            m_entries.push_back({ device, property, { { callback, context } } });
    }
    attach();
    return kNResultOK;
}

void NPulseAudioEvents::removeListener(uint32_t device, uint32_t property, Callback callback, void* context)
{
    {
        NRecursiveLock lock(m_mutex);
        Entry* entry = find(device, property);
        if (entry == nullptr)
            return;
        auto& callbacks = entry->callbacks;
        auto at = std::find(callbacks.begin(), callbacks.end(), std::make_pair(callback, context));
        if (at == callbacks.end())
            return;
        callbacks.erase(at);
        if (!callbacks.empty())
            return;
        m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    }
    detach();
}

void NPulseAudioEvents::notify(uint32_t device, uint32_t channel, bool isInput, uint32_t property)
{
    NRecursiveLock lock(m_mutex);
    Entry* entry = find(device, property);
    if (entry == nullptr)
        return;
    // A callback may add or remove callbacks: go through a copy.
    const auto callbacks = entry->callbacks;
    for (const auto& [callback, context] : callbacks)
        callback(device, channel, isInput, property, context);
}

size_t NPulseAudioEvents::entryCount() const
{
    NRecursiveLock lock(m_mutex);
    return m_entries.size();
}

bool NPulseAudioEvents::isInstalled() const
{
    std::lock_guard<std::recursive_mutex> lock(dispatch().mutex);
    auto& registries = dispatch().registries;
    return std::find(registries.begin(), registries.end(), this) != registries.end();
}

// The forwarding list holds the registries that have entries; the dispatch lock comes before the registry's.
void NPulseAudioEvents::attach()
{
    std::lock_guard<std::recursive_mutex> lock(dispatch().mutex);
    NRecursiveLock own(m_mutex);
    auto& registries = dispatch().registries;
    if (!m_entries.empty() && std::find(registries.begin(), registries.end(), this) == registries.end())
        registries.push_back(this);
}

void NPulseAudioEvents::detach()
{
    std::lock_guard<std::recursive_mutex> lock(dispatch().mutex);
    NRecursiveLock own(m_mutex);
    if (!m_entries.empty() && !m_destroying)
        return;
    auto& registries = dispatch().registries;
    registries.erase(std::remove(registries.begin(), registries.end(), this), registries.end());
}
