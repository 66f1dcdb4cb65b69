// The object model: reference-counted objects reached through the root interface MObject,
// class ids by address, queryInterface and the strong reference NSmartPtr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// A class id is the address of the class's one constant name text.
using NClassId = const char*;

// Declares the class-name constant of a class or interface; its address is the class id.
#define N_CLASS_NAME(Name)                                   \
public:                                                      \
    static constexpr const char kClassName[] = #Name;        \
    static NClassId classId() { return kClassName; }

class NObject;
class NObjectSlab;
class NString;
template <class T> class NSmartPtr;

// The root interface. Interfaces derive from it virtually, so that the one MObject
// sub-object of an object always answers for the containing object.
class MObject {
    N_CLASS_NAME(MObject)
public:
    virtual ~MObject() = default;
    virtual const char* className() const = 0;
    virtual NObject* object() const = 0;
    virtual void* queryInterface(NClassId id) const = 0;
    virtual void dealloc() = 0;

    static NObject* retain(const MObject* object);
    static void release(const MObject* object);
    static uint32_t retainCount(const MObject* object);
    static bool isEqual(const MObject* object, const NObject* other);
    static uint64_t hash(const MObject* object);
    static NSmartPtr<NString> descriptionObject(const MObject* object);
    static NSmartPtr<NObject> copyObject(const MObject* object);
    static NSmartPtr<NObject> mutableCopyObject(const MObject* object);
};

// Base of every core object: an atomic reference count, born at 0.
class NObject : public virtual MObject {
    N_CLASS_NAME(NObject)
public:
    NObject() = default;
    NObject(const NObject&) = delete;
    NObject& operator=(const NObject&) = delete;

    const char* className() const override { return kClassName; }
    NObject* object() const override { return const_cast<NObject*>(this); }
    void* queryInterface(NClassId id) const override;
    void dealloc() override;

    virtual bool isEqual(const NObject* other) const { return other == this; }
    virtual uint64_t hash() const { return reinterpret_cast<uintptr_t>(this); }
    virtual NSmartPtr<NString> description() const;
    virtual NSmartPtr<NObject> copy() const;
    virtual NSmartPtr<NObject> mutableCopy() const;

    void retain() const { m_retainCount.fetch_add(1, std::memory_order_relaxed); }
    void release() const
    {
        if (m_retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            const_cast<NObject*>(this)->dealloc();
    }
    uint32_t retainCount() const { return m_retainCount.load(std::memory_order_acquire); }

protected:
    ~NObject() override = default;

    // For classes whose own dealloc frees a block of their own: an object placed by NObjectSlab is
    // destroyed and handed back to its block instead (true), else nothing happens (false).
    bool deallocFromSlab();

private:
    friend class NObjectSlab;
    mutable std::atomic<uint32_t> m_retainCount{0};
    // Set by NObjectSlab for the objects it places; kept in the count's padding.
    bool m_inSlab = false;
};

// Answers this class's own id, then the base's answers, then the listed interfaces.
// Use inside a class body: N_QUERY_INTERFACE(Base) or N_QUERY_INTERFACE(Base, MInterface...).
#define N_QUERY_INTERFACE(Base, ...)                                              \
    void* queryInterface(NClassId id) const override                              \
    {                                                                             \
        using Self = std::remove_cv_t<std::remove_pointer_t<decltype(this)>>;      \
        if (id == Self::kClassName)                                               \
            return const_cast<Self*>(this);                                       \
        if (void* viaBase = Base::queryInterface(id))                             \
            return viaBase;                                                       \
        return nQueryInterfaces<Self __VA_OPT__(, ) __VA_ARGS__>(this, id);       \
    }                                                                             \
    const char* className() const override { return kClassName; }

// Finds an interface sub-object among those a class adds.
template <class Self, class... Interfaces>
void* nQueryInterfaces([[maybe_unused]] const Self* self, [[maybe_unused]] NClassId id)
{
    void* found = nullptr;
    ((found == nullptr && id == Interfaces::kClassName
          ? (found = static_cast<Interfaces*>(const_cast<Self*>(self)), 0)
          : 0),
     ...);
    return found;
}

// The object viewed as T (a class or an interface), borrowed; null when it is no T.
template <class T>
T* queryInterfaceAs(const MObject* object)
{
    if (object == nullptr)
        return nullptr;
    return static_cast<T*>(object->queryInterface(T::kClassName));
}

inline void nRetain(const MObject* object)
{
    if (object != nullptr)
        object->object()->retain();
}

inline void nRelease(const MObject* object)
{
    if (object != nullptr)
        object->object()->release();
}

// Strong reference. Functions that create objects return one: the caller owns that reference.
template <class T>
class NSmartPtr {
public:
    NSmartPtr() = default;
    NSmartPtr(std::nullptr_t) {}
    NSmartPtr(T* object) : m_object(object) { retainObject(m_object); }
    NSmartPtr(const NSmartPtr& other) : m_object(other.m_object) { retainObject(m_object); }
    NSmartPtr(NSmartPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSmartPtr(const NSmartPtr<U>& other) : m_object(other.get())
    {
        retainObject(m_object);
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSmartPtr(NSmartPtr<U>&& other) noexcept : m_object(other.leak())
    {
    }
    ~NSmartPtr() { releaseObject(m_object); }

    // Retains the new object before releasing the old one, so self-assignment is safe.
    NSmartPtr& operator=(T* object)
    {
        retainObject(object);
        T* old = m_object;
        m_object = object;
        releaseObject(old);
        return *this;
    }
    NSmartPtr& operator=(const NSmartPtr& other) { return *this = other.m_object; }
    NSmartPtr& operator=(NSmartPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = m_object;
            m_object = std::exchange(other.m_object, nullptr);
            releaseObject(old);
        }
        return *this;
    }
    NSmartPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSmartPtr& operator=(const NSmartPtr<U>& other)
    {
        return *this = static_cast<T*>(other.get());
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    NSmartPtr& operator=(NSmartPtr<U>&& other) noexcept
    {
        T* old = m_object;
        m_object = other.leak();
        releaseObject(old);
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    operator T*() const { return m_object; }

    // Hands the reference to the caller without releasing it.
    [[nodiscard]] T* leak() { return std::exchange(m_object, nullptr); }
    // Takes over a reference that the caller already owns.
    static NSmartPtr adopt(T* object)
    {
        NSmartPtr result;
        result.m_object = object;
        return result;
    }

    // The object viewed as U, retained; null when it is no U.
    template <class U>
    NSmartPtr<U> as() const
    {
        return NSmartPtr<U>(queryInterfaceAs<U>(m_object));
    }

    T* m_object = nullptr;

private:
    static void retainObject(T* object)
    {
        if constexpr (std::is_base_of_v<NObject, T>) {
            if (object != nullptr)
                object->retain();
        } else {
            nRetain(object);
        }
    }
    static void releaseObject(T* object)
    {
        if constexpr (std::is_base_of_v<NObject, T>) {
            if (object != nullptr)
                object->release();
        } else {
            nRelease(object);
        }
    }
};

// Creates an object and hands it back retained once, for the caller.
template <class T, class... Args>
NSmartPtr<T> nMake(Args&&... args)
{
    return NSmartPtr<T>(new T(std::forward<Args>(args)...));
}

// Null-safe equality: two nulls are equal, one null is unequal.
bool NObjectEquals(const NObject* a, const NObject* b);
