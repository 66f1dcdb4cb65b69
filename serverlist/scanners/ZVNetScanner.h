// The scanner of one list of computers in the sidebar: its identity, settings, engine and the
// events through which the owner learns that a scan started, what it found and that it finished.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NTimer.h"
#include "serverlist/netscan/NNetScanner.h"
#include "settings/ZVServerInfo.h"
#include "settings/ZVSettingsModel.h"

class ZVServerList;

// What an empty list shows: a ready message, or the kind of a prepared view.
class ZVNetScannerForm final : public NObject {
    N_CLASS_NAME(ZVNetScannerForm)
public:
    N_QUERY_INTERFACE(NObject)

    ZVNetScannerForm(const NString* kind, const NString* message);
    explicit ZVNetScannerForm(const NString* kind);
    // A form of kind "kNetScannerFormMessage".
    static NSmartPtr<ZVNetScannerForm> messageForm(const NString* message);

    NString* kind() const { return m_kind; }
    NString* message() const { return m_message; }

private:
    NSmartPtr<NString> m_kind;
    NSmartPtr<NString> m_message;
};

class ZVNetScanner : public ZVSettingsModel {
    N_CLASS_NAME(ZVNetScanner)
public:
    N_QUERY_INTERFACE(ZVSettingsModel)

    using Clock = std::function<double()>;

    NSelectorList<ZVNetScanner*> onStarted;
    NSelectorList<ZVNetScanner*, NArray*> onServersFound;
    NSelectorList<ZVNetScanner*> onFinished;

    // A group scanner for "kNetScannerTypeStored" (null while no group factory is set), a nearby
    // scanner of the dictionary's kind otherwise.
    static NSmartPtr<ZVNetScanner> createFromDictionary(const NDictionary* settings, ZVServerList* owner);
    // The group scanner lives with the server list, above this library: it hands its maker in.
    using StoredFactory = NSmartPtr<ZVNetScanner> (*)(const NDictionary* settings, ZVServerList* owner);
    static void setStoredFactory(StoredFactory factory);
    static NSmartPtr<ZVNetScanner> createWithType(const NString* typeKey, ZVServerList* owner);
    static NSmartPtr<ZVNetScanner> createBonjour(ZVServerList* owner);
    // The title of a type key; a key outside the table is its own title.
    static NSmartPtr<NString> titleForType(const NString* typeKey);

    NString* uid() const { return m_uid; }
    NNetScanner* engine() const { return m_engine; }
    ZVServerList* owner() const { return m_owner; }

    virtual void rebuildEngine() { }
    virtual NSmartPtr<NString> typeKey() const = 0;
    // 0 a stored scanner (a group), 1 a local scanner.
    virtual int32_t kind() const = 0;
    virtual NSmartPtr<NDictionary> settingsDictionary() const = 0;
    virtual bool isAvailable() = 0;
    virtual void start();
    virtual void stop();
    virtual void rescan();
    virtual NSmartPtr<NString> subtitle();
    virtual bool canRefresh() = 0;
    virtual bool isScanning();
    virtual NSmartPtr<NString> title();
    virtual NSmartPtr<NString> fullTitle();
    // count: the number of computers the view shows.
    virtual NSmartPtr<ZVNetScannerForm> emptyStateForm(const NString* searchText, uint64_t count) = 0;
    virtual bool hasServers() = 0;
    virtual bool isRemovable() { return true; }
    virtual NSmartPtr<NArray> servers() = 0;

    // Stops and drops the engine and empties the three event lists; called before the scanner goes.
    void detach();

    // The engine's events, on the main thread.
    void handleEngineStarted(NNetScanner* engine);
    void handleEngineServers(NNetScanner* engine, NArray* hosts);
    void handleEngineFinished(NNetScanner* engine);
    // The flush timer's work: delivers the pending list when someone listens.
    void flushPending();

    // The records of an engine's host list, one per host in host order.
    static NSmartPtr<NMutableArray> recordsFromHosts(const NArray* hosts);

    // Seconds on the NDate clock unless replaced (tests step a clock of their own).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    double lastFlush() const { return m_lastFlush; }
    NArray* pending() const { return m_pending; }
    NTimer* flushTimer() const { return m_flushTimer; }

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

protected:
    ZVNetScanner() = default;
    ~ZVNetScanner() override;

    // Makes the engine the scanner's and routes its events to the handlers on the main thread.
    void setEngine(NNetScanner* engine);
    void releaseEngine();
    double now() const { return m_clock ? m_clock() : currentTime(); }
    static double currentTime();

    ZVServerList* m_owner = nullptr;
    NSmartPtr<NString> m_uid;
    NSmartPtr<NNetScanner> m_engine;
    NSmartPtr<NTimer> m_flushTimer;
    double m_lastFlush = 0;
    NSmartPtr<NMutableArray> m_pending;

private:
    // Engine threads end here; everything after runs on the main thread, in the order fired.
    void relayStarted(NNetScanner* engine);
    void relayServers(NNetScanner* engine, NArray* hosts);
    void relayFinished(NNetScanner* engine);
    void deliverStarted(NNetScanner* engine);
    void deliverServers(NNetScanner* engine, NArray* hosts);
    void deliverFinished(NNetScanner* engine);
    void timerFired(NTimer* timer);

    Clock m_clock;
};
