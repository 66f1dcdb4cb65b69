// Callbacks as objects: a selector binds a target object to one of its member functions.
// NSelector is the no-argument kind that run loops and the main thread perform later.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "CvShared/core/NObject.h"

class NSelector;
class NRunLoop;

class NSelectorBase : public NObject {
    N_CLASS_NAME(NSelectorBase)
public:
    N_QUERY_INTERFACE(NObject)

    virtual bool isTarget(const void* object) const = 0;
    // A queued selector keeps its target alive from queueing until it has been performed.
    virtual void retainTarget() = 0;
    virtual void releaseTarget() = 0;
};

// The no-argument callback.
class NSelector : public NSelectorBase {
    N_CLASS_NAME(NSelector)
public:
    N_QUERY_INTERFACE(NSelectorBase)

    virtual void perform() = 0;

    // From the main thread with wait set, runs at once; otherwise queued to the main thread,
    // blocking the caller until it has run when wait is set.
    static void performOnMainThread(NSelector* selector, bool wait);
    // Runs on the main thread once the delay has passed.
    static void performAfterDelay(NSelector* selector, double seconds);

    // On the run loop, or on the main thread when the loop is null.
    static void performOnRunLoop(NSelector* selector, NRunLoop* runLoop, bool wait);
    static void performAfterDelayOnRunLoop(NSelector* selector, NRunLoop* runLoop, double seconds);

    // A selector over a closure, for code that has no member function to point at.
    static NSmartPtr<NSelector> withFunction(std::function<void()> function);
};

// A callback taking arguments; bind() turns it into a no-argument NSelector.
template <class... Args>
class NCallback : public NSelectorBase {
public:
    virtual void perform(Args... args) = 0;
    virtual NSmartPtr<NSelector> bind(Args... args) = 0;
};

template <class... Args>
using NSelectorFor = std::conditional_t<sizeof...(Args) == 0, NSelector, NCallback<Args...>>;

namespace NSelectorDetail {

// Object arguments are held by a strong reference while a call runs or while they are bound.
template <class A>
struct Held {
    using Type = std::decay_t<A>;
};
template <class T>
struct Held<T*> {
    using Type = std::conditional_t<std::is_base_of_v<MObject, std::remove_cv_t<T>>, NSmartPtr<T>, T*>;
};
template <class A>
using HeldType = typename Held<std::decay_t<A>>::Type;

template <class A>
A unwrap(const HeldType<A>& held)
{
    if constexpr (std::is_pointer_v<std::decay_t<A>> && !std::is_same_v<HeldType<A>, std::decay_t<A>>)
        return held.get();
    else
        return held;
}

template <class T>
void retainTargetObject(T* target)
{
    if constexpr (std::is_base_of_v<MObject, T>)
        nRetain(target);
}
template <class T>
void releaseTargetObject(T* target)
{
    if constexpr (std::is_base_of_v<MObject, T>)
        nRelease(target);
}

} // namespace NSelectorDetail

// A selector bound to its arguments ahead of time.
template <class T, class... Args>
class NSelectorWithTarget final : public NSelector {
    N_CLASS_NAME(NSelectorWithTarget)
public:
    N_QUERY_INTERFACE(NSelector)

    using Method = void (T::*)(Args...);
    template <class... Bound>
    NSelectorWithTarget(T* target, Method method, Bound&&... args)
        : m_target(target), m_method(method), m_arguments(std::forward<Bound>(args)...)
    {
    }

    bool isTarget(const void* object) const override { return object == m_target; }
    void retainTarget() override { NSelectorDetail::retainTargetObject(m_target); }
    void releaseTarget() override { NSelectorDetail::releaseTargetObject(m_target); }
    void perform() override
    {
        std::apply([this](const auto&... held) { (m_target->*m_method)(NSelectorDetail::unwrap<Args>(held)...); },
                   m_arguments);
    }

private:
    T* m_target;
    Method m_method;
    std::tuple<NSelectorDetail::HeldType<Args>...> m_arguments;
};

// The selector of a target and a member function.
template <class T, class... Args>
class NMemberSelector final : public NSelectorFor<Args...> {
public:
    using Method = void (T::*)(Args...);
    NMemberSelector(T* target, Method method) : m_target(target), m_method(method) {}

    const char* className() const override { return NSelectorBase::kClassName; }
    void* queryInterface(NClassId id) const override { return NSelectorFor<Args...>::queryInterface(id); }

    bool isTarget(const void* object) const override { return object == m_target; }
    void retainTarget() override { NSelectorDetail::retainTargetObject(m_target); }
    void releaseTarget() override { NSelectorDetail::releaseTargetObject(m_target); }

    void perform(Args... args) override
    {
        std::tuple<NSelectorDetail::HeldType<Args>...> held(args...);
        (void)held;
        (m_target->*m_method)(args...);
    }

    NSmartPtr<NSelector> bind(Args... args)
    {
        return nMake<NSelectorWithTarget<T, Args...>>(m_target, m_method, NSelectorDetail::HeldType<Args>(args)...);
    }

private:
    T* m_target;
    Method m_method;
};

// The selector of a target and a member function that keeps its target alive while the selector
// exists: for callbacks that a pending operation (an asynchronous write, a run-loop registration)
// holds and that must never reach an object that has gone.
template <class T, class... Args> class NRetainingMemberSelector final : public NSelectorFor<Args...> {
public:
    using Method = void (T::*)(Args...);
    NRetainingMemberSelector(T* target, Method method)
        : m_target(target)
        , m_method(method)
    {
    }

    const char* className() const override { return NSelectorBase::kClassName; }
    void* queryInterface(NClassId id) const override { return NSelectorFor<Args...>::queryInterface(id); }

    bool isTarget(const void* object) const override { return object == m_target.get(); }
    void retainTarget() override { }
    void releaseTarget() override { }

    void perform(Args... args) override
    {
        NSmartPtr<T> target = m_target;
        std::tuple<NSelectorDetail::HeldType<Args>...> held(args...);
        (void)held;
        (target.get()->*m_method)(args...);
    }

    NSmartPtr<NSelector> bind(Args... args)
    {
        return nMake<NSelectorWithTarget<T, Args...>>(
            m_target.get(), m_method, NSelectorDetail::HeldType<Args>(args)...);
    }

private:
    NSmartPtr<T> m_target;
    Method m_method;
};

template <class T, class... Args>
NSmartPtr<NSelectorFor<Args...>> NSelectorMakeRetaining(T* target, void (T::*method)(Args...))
{
    return NSmartPtr<NSelectorFor<Args...>>(new NRetainingMemberSelector<T, Args...>(target, method));
}

// Makes a selector for a target and one of its member functions, retained for the caller.
template <class T, class... Args>
NSmartPtr<NSelectorFor<Args...>> NSelectorMake(T* target, void (T::*method)(Args...))
{
    return NSmartPtr<NSelectorFor<Args...>>(new NMemberSelector<T, Args...>(target, method));
}

// Makes a no-argument selector with the arguments bound, retained for the caller.
template <class T, class... Args, class... Bound>
NSmartPtr<NSelector> NSelectorBind(T* target, void (T::*method)(Args...), Bound&&... args)
{
    return nMake<NSelectorWithTarget<T, Args...>>(target, method,
                                                  NSelectorDetail::HeldType<Args>(std::forward<Bound>(args))...);
}
