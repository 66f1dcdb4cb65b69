// The process-wide registry of implementations by interface name, with priorities, named
// singletons, delayed releases and the threads awaited at exit.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

class NThread;

// Mode of the look-ups: by class id (address) or by name (characters).
inline constexpr int kNClassFactoryByName = 0;
inline constexpr int kNClassFactoryById = 1;

class NClassFactory final : public NObject {
    N_CLASS_NAME(NClassFactory)
public:
    N_QUERY_INTERFACE(NObject)

    // A creator returns a new object with count 0; the registry takes the caller's reference.
    using Creator = NObject* (*)();

    static NSmartPtr<NClassFactory> shared();
    // Ends the registry's life at exit: drains delayed releases, threads and singletons.
    static void releaseShared();

    void registerModule(NClassId name, Creator creator);
    void registerClass(NClassId implementation, NClassId interface, Creator creator, int32_t priority);

    uint64_t indexOfId(int mode, const char* idOrName) const;
    uint64_t implementationCount(int mode, const char* idOrName) const;
    // The class of the interface's singleton when one is in place, else the class a look-up would make, without
    // making it; null when nothing is registered.
    const char* implementationName(int mode, const char* idOrName) const;
    NSmartPtr<NObject> createInstance(int mode, const char* idOrName, uint64_t alternative = 0) const;
    NSmartPtr<NObject> singleton(int mode, const char* idOrName);
    // Puts the object in place of the interface's singleton (tests inject fakes this way); a null
    // object forgets the current one, so that the next singleton call creates it anew. False when
    // nothing is registered under the interface.
    bool setSingleton(int mode, const char* idOrName, NObject* object);

    // Typed forms: a new instance or the singleton of interface T, null when nothing is registered.
    template <class T>
    static NSmartPtr<T> create(uint64_t alternative = 0)
    {
        return shared()->createInstance(kNClassFactoryById, T::kClassName, alternative).template as<T>();
    }
    template <class T>
    static NSmartPtr<T> singletonOf()
    {
        return shared()->singleton(kNClassFactoryById, T::kClassName).template as<T>();
    }

    void registerThread(NThread* thread);
    void unregisterThread(NThread* thread);

    void releaseAfterDelay(NObject* object, double seconds);
    void releaseNow(NObject* object);
    bool hasPendingReleases();

    // Writes the registry to the console, one line per implementation.
    void dump() const;

    ~NClassFactory() override;

private:
    struct Entry {
        NClassId interface;
        NClassId implementation;
        Creator creator;
        int32_t priority;
        Entry* next;
    };
    struct DelayedRelease {
        NSmartPtr<NObject> object;
        double due; // monotonic seconds
    };

    NClassFactory() = default;
    static bool matches(const Entry& entry, int mode, const char* idOrName);
    void purge();
    bool releaseStep(NRecursiveLock& lock);
    void drain();

    mutable NRecursiveMutex m_mutex;
    std::vector<uint64_t> m_singletonIndexes;
    std::vector<NSmartPtr<NObject>> m_singletons;
    bool m_singletonsGone = false;
    std::vector<NSmartPtr<NThread>> m_threads;
    std::vector<DelayedRelease> m_delayedReleases;
    std::vector<Entry> m_registry;
    bool m_terminating = false;
};

// Registers a class statically, before the entry point.
struct NClassRegistrar {
    NClassRegistrar(NClassId implementation, NClassId interface, NClassFactory::Creator creator, int32_t priority);
    NClassRegistrar(NClassId module, NClassFactory::Creator creator);
};

#define N_REGISTER_CONCAT2(a, b) a##b
#define N_REGISTER_CONCAT(a, b) N_REGISTER_CONCAT2(a, b)

// Registers Implementation under Interface (and under its own name) with priority 1.
#define N_REGISTER_CLASS(Implementation, Interface)                                                         \
    namespace {                                                                                            \
    const NClassRegistrar N_REGISTER_CONCAT(gRegistrar, __LINE__)(                                         \
        Implementation::kClassName, Interface::kClassName, []() -> NObject* { return new Implementation; }, \
        1);                                                                                                \
    }

// Registers a module under its own name.
#define N_REGISTER_MODULE(Module)                                                                      \
    namespace {                                                                                       \
    const NClassRegistrar N_REGISTER_CONCAT(gRegistrar, __LINE__)(Module::kClassName,                 \
                                                                 []() -> NObject* { return new Module; }); \
    }
