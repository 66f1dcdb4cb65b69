#include "CvShared/core/NContainerEquality.h"

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

namespace {

// The answers of one outermost comparison: open addressing over the pair's addresses. An answer
// belongs to the comparison whose generation it carries, so forgetting them all is one increment.
class ComparisonMemo {
public:
    const bool* find(const NObject* a, const NObject* b) const
    {
        if (m_used == 0)
            return nullptr;
        uint64_t mask = m_slots.size() - 1;
        for (uint64_t i = slotOf(a, b) & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.generation != m_generation)
                return nullptr;
            if (slot.a == a && slot.b == b)
                return &slot.equal;
        }
    }

    void insert(const NObject* a, const NObject* b, bool equal)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        place(a, b, equal);
        ++m_used;
    }

    void forget()
    {
        if (m_used == 0)
            return;
        m_used = 0;
        // A table a hostile input made large is not kept for the thread's lifetime.
        if (m_slots.size() > kKeptSlots) {
            m_slots = std::vector<Slot>();
            return;
        }
        if (++m_generation == 0) {
            for (Slot& slot : m_slots)
                slot.generation = 0;
            m_generation = 1;
        }
    }

private:
    struct Slot {
        const NObject* a = nullptr;
        const NObject* b = nullptr;
        uint32_t generation = 0;
        bool equal = false;
    };
    static constexpr uint64_t kKeptSlots = 4096;

    static uint64_t slotOf(const NObject* a, const NObject* b)
    {
        uint64_t key = reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(b);
        return (key ^ (key >> 29)) * 0xBF58476D1CE4E5B9ull >> 16;
    }

    void place(const NObject* a, const NObject* b, bool equal)
    {
        uint64_t mask = m_slots.size() - 1;
        uint64_t i = slotOf(a, b) & mask;
        while (m_slots[i].generation == m_generation)
            i = (i + 1) & mask;
        m_slots[i] = Slot { a, b, m_generation, equal };
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot {});
        for (const Slot& slot : old) {
            if (slot.generation == m_generation)
                place(slot.a, slot.b, slot.equal);
        }
    }

    std::vector<Slot> m_slots;
    uint64_t m_used = 0;
    uint32_t m_generation = 1;
};

// Set when the thread's memo is destroyed; trivially destructible, so destructors running after it
// at thread exit can still read it.
thread_local bool t_memoGone = false;

struct ThreadMemo {
    ComparisonMemo memo;
    ~ThreadMemo() { t_memoGone = true; }
};
thread_local ThreadMemo t_memo;

// After that, the memo of the outermost comparison running, made by its first shared pair; null
// between comparisons.
thread_local ComparisonMemo* t_lateMemo = nullptr;

ComparisonMemo& currentMemo()
{
    if (!t_memoGone)
        return t_memo.memo;
    if (t_lateMemo == nullptr)
        t_lateMemo = new ComparisonMemo();
    return *t_lateMemo;
}

} // namespace

namespace NContainerEqualityDetail {

thread_local constinit State t_state;

bool compareRemembered(const NObject* a, const NObject* b, bool (*compareItems)(const NObject* a, const NObject* b))
{
    ComparisonMemo& memo = currentMemo();
    if (const bool* known = memo.find(a, b))
        return *known;
    ++t_state.depth;
    bool equal = compareItems(a, b);
    --t_state.depth;
    memo.insert(a, b, equal);
    t_state.remembered = true;
    return equal;
}

void forget()
{
    t_state.remembered = false;
    if (t_lateMemo != nullptr) {
        delete t_lateMemo;
        t_lateMemo = nullptr;
        return;
    }
    if (!t_memoGone)
        t_memo.memo.forget();
}

} // namespace NContainerEqualityDetail
