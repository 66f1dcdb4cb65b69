// The Bonjour scanner on Avahi: the client library over the D-Bus system bus, driven by a poll of
// our own on the run loop of the thread that starts the scan. It browses "local" and every domain
// the domain browser reports, for each service type; Avahi reports one item per interface and
// protocol, so a service (name, type, domain) is kept while any of its instances is announced.
// Every instance is resolved; once no resolution is pending the host list is rebuilt and reported.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NRunLoop.h"
#include "serverlist/netscan/NNetScanner.h"
#include "serverlist/netscan/linux/NAvahiRunLoopPoll.h"

namespace {

// Finds announced services by a chain of Avahi callbacks: domain events open service browsers,
// service events start resolvers, and an answer, failure or time-out ends in a check of m_pending.
// That counter holds the number of live resolvers; at zero updateServiceList builds a new host
// list and hands it to the listeners. No lock guards this state: the callbacks run on the run loop
// that connect took when it made the client, so the public calls belong on that thread too.
// Changing the service types stops the scan, and start must follow.
constexpr const char* kTag = "NetScannerBonjour";
constexpr double kResolveTimeout = 10.0;
constexpr const char* kLocalDomain = "local";

// A "uid" from a TXT record names a cloud host: 1 to 64 letters, digits, "-" or "_".
bool isMachineId(const NString* text)
{
    const char* bytes = text ? text->UTF8String() : nullptr;
    if (bytes == nullptr)
        return false;
    size_t length = 0;
    for (; bytes[length] != 0; ++length) {
        const char c = bytes[length];
        const bool allowed
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // With 64 allowed characters the loop ends at the terminator with length 64 and the text
        // passes; a 65th is met while length is 64 and fails.
        if (!allowed || length >= 64)
            return false;
    }
    return length > 0;
}

class NNetScannerBonjourAvahi final : public NNetScannerBonjour {
    N_CLASS_NAME(NNetScannerBonjourAvahi)
public:
    N_QUERY_INTERFACE(NNetScannerBonjour)

    NNetScannerBonjourAvahi() { NLog(kTag, this, kNLogDebug, "created %p", static_cast<const void*>(this)); }

    // Asking is not passive: it opens the client if there is none yet and binds it to the calling
    // thread's run loop.
    bool isAvailable() override { return connect(); }

    void start() override
    {
        // A running scan is torn down first, so start also serves as a restart. The client
        // survives stop and is used again.
        stop();
        if (!connect())
            return;
        m_domainBrowser = avahi_domain_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
            AVAHI_DOMAIN_BROWSER_BROWSE, static_cast<AvahiLookupFlags>(0), &domainEvent, this);
        // Kept as plain strings for the domains reported later; entries that are not strings are
        // passed over. Without a type list no service browser is made.
        m_types.clear();
        for (uint64_t i = 0; m_serviceTypes && i < m_serviceTypes->count(); ++i) {
            auto* type = queryInterfaceAs<NString>(m_serviceTypes->rawObjectAtIndex(i));
            if (type && type->UTF8String())
                m_types.emplace_back(type->UTF8String());
        }
        // Must be set before control returns to the run loop, as domainEvent and serviceEvent drop
        // whatever comes while it is false.
        m_started = true;
        // "local" is browsed whether or not the domain browser names it.
        addDomain(kLocalDomain);
    }

    bool isScanning() override { return m_started; }

    void stop() override
    {
        if (!m_started)
            return;
        if (m_domainBrowser)
            avahi_domain_browser_free(m_domainBrowser);
        m_domainBrowser = nullptr;
        for (auto& [key, browser] : m_browsers)
            avahi_service_browser_free(browser);
        m_browsers.clear();
        // Each resolver has a bare pointer to its instance as user data, so resolvers and timers
        // are ended before the services that own the instances are cleared.
        for (auto& service : m_services) {
            for (auto& instance : service->instances)
                cancelResolve(*instance);
        }
        m_services.clear();
        m_pending = 0;
        m_started = false;
    }

    int32_t setServiceTypes(NArray* types) override
    {
        // Runs before the check, so a null or empty list also ends a scan, while the earlier types
        // stay in place.
        stop();
        if (types == nullptr || types->count() == 0)
            return -1;
        m_serviceTypes = NArray::arrayWithArray(types);
        return 0;
    }

    NSmartPtr<NArray> serviceList() const { return m_serviceList; }

protected:
    ~NNetScannerBonjourAvahi() override
    {
        // The order matters: browsers and resolvers are freed before their client, and the client
        // before m_poll, a member destroyed only after this body, because the client still gives
        // back its watches through it.
        stop();
        if (m_client)
            avahi_client_free(m_client);
        NLog(kTag, this, kNLogDebug, "destroyed %p", static_cast<const void*>(this));
    }

private:
    // One announcement of a service on one interface and protocol. It is held by unique_ptr so
    // that its address stays the same while the vector grows, as the resolver and the timer point
    // to it. A non-null resolver means the instance is counted in m_pending; hostName, address and
    // port hold an answer only once resolved is true.
    struct Instance {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        AvahiServiceResolver* resolver = nullptr;
        NRunLoopTimer timer;
        bool resolved = false;
        std::string hostName;
        AvahiAddress address {};
        uint16_t port = 0;
        std::vector<uint8_t> txt;
        bool hasTxt = false;
        NNetScannerBonjourAvahi* owner = nullptr;
        void timedOut(NRunLoop*, int64_t) { owner->resolveTimedOut(this); }
    };
    struct Service {
        std::string name;
        std::string type;
        std::string domain;
        std::vector<std::unique_ptr<Instance>> instances;
    };

    // True only while the daemon is in the running state. An existing client is asked for its
    // state and not replaced. When creation fails, m_poll is dropped as well, so the next call
    // starts afresh with the loop of its own thread.
    bool connect()
    {
        if (m_client)
            return avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING;
        NSmartPtr<NRunLoop> runLoop = NRunLoop::currentRunLoop();
        if (!runLoop)
            return false;
        m_poll = std::make_unique<NAvahiRunLoopPoll>(runLoop);
        int error = 0;
        m_client = avahi_client_new(m_poll->poll(), static_cast<AvahiClientFlags>(0), &clientEvent, this, &error);
        if (m_client == nullptr) {
            NLog(kTag, this, kNLogDebug, "no Avahi daemon: %s", avahi_strerror(error));
            m_poll = nullptr;
            return false;
        }
        return avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING;
    }

    // avahi_client_new already calls this before it returns, when m_client is still null, so
    // nothing here may rely on that member.
    static void clientEvent(AvahiClient*, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<NNetScannerBonjourAvahi*>(userdata);
        if (state == AVAHI_CLIENT_FAILURE)
            NLog(kTag, self, kNLogDebug, "the Avahi daemon went away");
    }

    void addDomain(const std::string& domain)
    {
        for (const std::string& type : m_types) {
            // With a key such as "_http._tcp!local", a domain can be reported repeatedly, or by
            // both start and the domain browser, without a second browser being opened. A browser
            // that could not be made is not recorded, so a later report tries again.
            const std::string key = type + "!" + domain;
            if (m_browsers.count(key) != 0)
                continue;
            AvahiServiceBrowser* browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                type.c_str(), domain.c_str(), static_cast<AvahiLookupFlags>(0), &serviceEvent, this);
            if (browser)
                m_browsers[key] = browser;
        }
    }

    void removeDomain(const std::string& domain)
    {
        // The "!" belongs to the compared ending: removing "lan" takes "_http._tcp!lan" but leaves
        // "_http._tcp!home.lan".
        const std::string ending = "!" + domain;
        for (auto entry = m_browsers.begin(); entry != m_browsers.end();) {
            const std::string& key = entry->first;
            if (key.size() >= ending.size() && key.compare(key.size() - ending.size(), ending.size(), ending) == 0) {
                NLog(kTag, this, kNLogDebug, "removing browser %s", key.c_str());
                avahi_service_browser_free(entry->second);
                entry = m_browsers.erase(entry);
            } else {
                ++entry;
            }
        }
    }

    static void domainEvent(AvahiDomainBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
        const char* domain, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<NNetScannerBonjourAvahi*>(userdata);
        if (!self->m_started || domain == nullptr)
            return;
        // A withdrawal of "local" is ignored, as start browses it without waiting for the domain
        // browser.
        if (event == AVAHI_BROWSER_NEW) {
            NLog(kTag, self, kNLogDebug, "found domain %s", domain);
            self->addDomain(domain);
        } else if (event == AVAHI_BROWSER_REMOVE && std::string(domain) != kLocalDomain) {
            NLog(kTag, self, kNLogDebug, "removed domain %s", domain);
            self->removeDomain(domain);
        }
    }

    Service* findService(const char* name, const char* type, const char* domain)
    {
        for (auto& service : m_services) {
            if (service->name == name && service->type == type && service->domain == domain)
                return service.get();
        }
        return nullptr;
    }

    static void serviceEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
        AvahiBrowserEvent event, const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
        void* userdata)
    {
        auto* self = static_cast<NNetScannerBonjourAvahi*>(userdata);
        if (!self->m_started || name == nullptr || type == nullptr || domain == nullptr)
            return;
        if (event == AVAHI_BROWSER_NEW)
            self->serviceFound(interface, protocol, name, type, domain);
        else if (event == AVAHI_BROWSER_REMOVE)
            self->serviceRemoved(interface, protocol, name, type, domain);
    }

    void serviceFound(
        AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type, const char* domain)
    {
        NLog(kTag, this, kNLogDebug, "svc name %s type %s", name, type);
        Service* service = findService(name, type, domain);
        if (service == nullptr) {
            m_services.push_back(std::make_unique<Service>(Service { name, type, domain, {} }));
            service = m_services.back().get();
        }
        for (const auto& instance : service->instances) {
            if (instance->interface == interface && instance->protocol == protocol)
                return;
        }
        auto instance = std::make_unique<Instance>();
        instance->interface = interface;
        instance->protocol = protocol;
        instance->owner = this;
        // Avahi gets the bare instance pointer; moving the unique_ptr into the vector below does
        // not move the instance. If no resolver can be made, the instance is stored all the same,
        // unresolved and not counted, so that a repeated announcement or a removal still finds it.
        instance->resolver = avahi_service_resolver_new(m_client, interface, protocol, name, type, domain,
            AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &resolveEvent, instance.get());
        if (instance->resolver) {
            ++m_pending;
            // A resolver that never answered would hold m_pending above zero and the list
            // unreported; after 10 seconds this timer ends it.
            instance->timer = m_poll->runLoop()->addTimer(
                NSelectorMake(instance.get(), &Instance::timedOut), false, kTag, kResolveTimeout);
        }
        service->instances.push_back(std::move(instance));
    }

    void serviceRemoved(
        AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type, const char* domain)
    {
        NLog(kTag, this, kNLogDebug, "removed service %s", name);
        Service* service = findService(name, type, domain);
        if (service == nullptr)
            return;
        auto& instances = service->instances;
        for (auto entry = instances.begin(); entry != instances.end(); ++entry) {
            if ((*entry)->interface == interface && (*entry)->protocol == protocol) {
                // Comes before the erase, since a live resolver would be left pointing to a freed
                // instance.
                cancelResolve(**entry);
                instances.erase(entry);
                break;
            }
        }
        if (instances.empty()) {
            for (auto entry = m_services.begin(); entry != m_services.end(); ++entry) {
                if (entry->get() == service) {
                    m_services.erase(entry);
                    break;
                }
            }
        }
        // The removed instance may have been the last one pending. While others are pending, the
        // end of their resolution brings the rebuild instead.
        if (m_pending == 0)
            updateServiceList();
    }

    // Resolvers are freed and counted down here and nowhere else. The pointer is cleared, so a
    // second call finds nothing to free and m_pending drops once per resolver.
    void cancelResolve(Instance& instance)
    {
        instance.timer.cancel();
        if (instance.resolver) {
            avahi_service_resolver_free(instance.resolver);
            instance.resolver = nullptr;
            if (m_pending > 0)
                --m_pending;
        }
    }

    // Common end of an answer, a failure and a time-out. With three instances pending, the first
    // two calls bring the count to 2 and 1; the third reaches 0 and rebuilds the list.
    void resolveFinished(Instance* instance)
    {
        cancelResolve(*instance);
        if (m_pending == 0)
            updateServiceList();
    }

    void resolveTimedOut(Instance* instance)
    {
        NLog(kTag, this, kNLogDebug, "resolution timed out");
        resolveFinished(instance);
    }

    static void resolveEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
        const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
        AvahiStringList* txt, AvahiLookupResultFlags, void* userdata)
    {
        auto* instance = static_cast<Instance*>(userdata);
        // A failure leaves resolved false but still goes on to resolveFinished, so that it is
        // counted. The values are copied because Avahi's arguments last only as long as the
        // callback.
        if (event == AVAHI_RESOLVER_FOUND && hostName != nullptr && address != nullptr) {
            instance->resolved = true;
            instance->hostName = hostName;
            instance->address = *address;
            instance->port = port;
            instance->hasTxt = txt != nullptr;
            if (txt) {
                // The first call, without a buffer, returns the size needed; the second fills the
                // buffer.
                instance->txt.resize(avahi_string_list_serialize(txt, nullptr, 0));
                avahi_string_list_serialize(txt, instance->txt.data(), instance->txt.size());
            }
        }
        instance->owner->resolveFinished(instance);
    }

    static NSmartPtr<NSocketAddress> socketAddress(const AvahiAddress& address)
    {
        if (address.proto == AVAHI_PROTO_INET)
            return NSocketAddress::addressWithIPv4(address.data.ipv4.address);
        if (address.proto == AVAHI_PROTO_INET6) {
            NSocketAddress::IPv6Bytes bytes {};
            std::copy(address.data.ipv6.address, address.data.ipv6.address + 16, bytes.begin());
            return NSocketAddress::addressWithIPv6(bytes);
        }
        return nullptr;
    }

    // Builds the list anew from m_services in three steps per service: choose a name and
    // addresses, find or make the host of that name, add the service entry. Two services resolved
    // to the same host name thus end up on one host.
    void updateServiceList()
    {
        NSmartPtr<NMutableArray> hosts = NMutableArray::array();
        for (const auto& service : m_services) {
            const Instance* named = nullptr;
            for (const auto& instance : service->instances) {
                if (instance->resolved && named == nullptr)
                    named = instance.get();
            }
            // Not resolved: no host name.
            if (named == nullptr)
                continue;
            NSmartPtr<NMutableDictionary> txt;
            // The first resolved instance whose TXT record can be parsed speaks for the whole
            // service.
            for (const auto& instance : service->instances) {
                if (instance->resolved && instance->hasTxt && !txt)
                    txt = parseTXTRecord(instance->txt.data(), instance->txt.size());
            }
            NSmartPtr<NString> hostText = NString::stringWithUTF8String(named->hostName.c_str());
            NSmartPtr<NMutableArray> addresses = NMutableArray::array();
            int64_t port = -1;
            NSmartPtr<NString> uid = txt ? txt->stringForKey(NSTR("uid")) : nullptr;
            // A cloud host goes by its id: a uid of "ab-12" gives the name "ab-12" followed by
            // cloudDomainSuffix(), no address is collected and the port stays -1.
            if (uid && isMachineId(uid)) {
                hostText = uid->stringByAppendingString(cloudDomainSuffix());
            } else {
                NSmartPtr<NSocketAddress> ipv6;
                for (const auto& instance : service->instances) {
                    NSmartPtr<NSocketAddress> address = instance->resolved ? socketAddress(instance->address) : nullptr;
                    if (!address)
                        continue;
                    // IPv4 addresses are gathered without repeats, since several instances may
                    // resolve to the same one. IPv6 is a fallback: the last one seen is added only
                    // when no IPv4 address was found.
                    if (address->family() == NSocketAddress::kFamilyIPv4) {
                        bool known = false;
                        for (uint64_t i = 0; i < addresses->count(); ++i)
                            known = known
                                || queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i))->isEqual(address);
                        if (!known)
                            addresses->addObject(address);
                    } else {
                        ipv6 = address;
                    }
                    // Overwritten by each instance with a usable address, so the last one counts.
                    port = instance->port;
                }
                if (addresses->count() == 0 && ipv6)
                    addresses->addObject(ipv6);
            }
            NNetScannerServer* host = nullptr;
            // A later service with the same host name reuses the host as it is; the addresses stay
            // those of the service that made it.
            for (uint64_t i = 0; i < hosts->count() && host == nullptr; ++i) {
                auto* candidate = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i));
                NSmartPtr<NString> name = candidate->name();
                if (name && name->isEqual(hostText))
                    host = candidate;
            }
            if (host == nullptr) {
                auto made = nMake<NNetScannerServer>(hostText.get());
                made->setName(hostText);
                if (addresses->count() > 0)
                    made->setAddresses(addresses);
                hosts->addObject(made);
                host = made.get();
            }
            const int32_t protocol = protocolForType(NString::stringWithUTF8String(service->type.c_str()));
            // The host is already in the list and stays there; only the entry for a type without a
            // protocol number is left out.
            if (protocol == -1)
                continue;
            // Services of one host with the same protocol and port share an entry: the later one
            // overwrites the name, domain and type, and the TXT record if it has one.
            NSmartPtr<NNetScannerService> entry = host->serviceWith(static_cast<uint32_t>(protocol), port);
            if (!entry) {
                entry = NNetScannerService::create(static_cast<uint32_t>(protocol), port, true);
                host->addService(entry);
            }
            entry->setServiceName(NString::stringWithUTF8String(service->name.c_str()));
            entry->setDomain(NString::stringWithUTF8String(service->domain.c_str()));
            entry->setServiceType(NString::stringWithUTF8String(service->type.c_str()));
            if (txt)
                entry->setTxtRecord(txt);
        }
        if (onServersUpdated.count() > 0)
            onServersUpdated.invokeAll(this, hosts.get());
        m_serviceList = hosts;
    }

    std::unique_ptr<NAvahiRunLoopPoll> m_poll;
    AvahiClient* m_client = nullptr;
    AvahiDomainBrowser* m_domainBrowser = nullptr;
    std::map<std::string, AvahiServiceBrowser*> m_browsers;
    std::vector<std::string> m_types;
    std::vector<std::unique_ptr<Service>> m_services;
    uint32_t m_pending = 0;
    NSmartPtr<NArray> m_serviceList = NArray::emptyArray();
    bool m_started = false;
};

} // namespace

N_REGISTER_CLASS(NNetScannerBonjourAvahi, NNetScannerBonjour)
