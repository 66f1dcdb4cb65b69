/*
 * Boxes a bool, integer or floating-point value in a union tagged with a kind, which the reads
 * switch on. Integer constructors narrow on the way in, so the kind need not match the type a
 * value came from. Creators take booleans and small integers from a table of shared objects and
 * construct the rest. The table is built on first use under a mutex, and can be released and built
 * again. Equality and hashing rest on the same conversions, so they must change together.
 */
#include "CvShared/core/NNumber.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Slot 0 false, 1 true, 2..11 the int32 numbers 0..9.
constexpr int kSharedCount = 12;
constexpr int kSharedFalse = 0;
constexpr int kSharedTrue = 1;
constexpr int kSharedZero = 2;

// Each filled slot owns one reference to its number; an empty slot means the set is not built or
// has been released.
std::atomic<NNumber*> gShared[kSharedCount];

std::mutex& sharedMutex()
{
    static std::mutex* mutex = new std::mutex; // lives past static destruction: used at exit
    return *mutex;
}

template <class Integer> Integer towardZero(double value)
{
    // Values within the 64-bit range keep their low bits like the integer kinds do; values
    // beyond it and NaN have no meaningful conversion and read as 0.
    if (!(value >= -9223372036854775808.0 && value < 18446744073709551616.0))
        return 0;
    // Converting a negative double straight to an unsigned type is undefined, so it goes through
    // int64_t and then wraps: -1.0 becomes -1, which reads as 4294967295 in a uint32_t.
    if (value < 0)
        return Integer(int64_t(value));
    // Going through uint64_t leaves room for values from 2^63 up, which int64_t could not hold.
    return Integer(uint64_t(value));
}

} // namespace

NNumber::NNumber(bool value)
    : m_kind(kNNumberBool)
{
    m_value.b = value ? 1 : 0;
}

NNumber::NNumber(int32_t value)
    : m_kind(kNNumberInt32)
{
    m_value.i32 = value;
}

NNumber::NNumber(uint32_t value)
{
    // Values below 2^31 leave m_kind at its default, kNNumberInt32: 2147483647 is stored as an
    // int32, 2147483648 as a uint32.
    if (value < 0x80000000u) {
        m_value.i32 = int32_t(value);
    } else {
        m_kind = kNNumberUInt32;
        m_value.u32 = value;
    }
}

NNumber::NNumber(int64_t value)
{
    if (value >= INT32_MIN && value <= INT32_MAX) {
        m_value.i32 = int32_t(value);
    } else {
        m_kind = kNNumberInt64;
        m_value.i64 = value;
    }
}

NNumber::NNumber(uint64_t value)
{
    if (value < 0x80000000u) {
        m_value.i32 = int32_t(value);
    } else if (value <= 0xFFFFFFFEu) {
        m_kind = kNNumberUInt32;
        m_value.u32 = uint32_t(value);
    } else {
        m_kind = kNNumberUInt64;
        m_value.u64 = value;
    }
}

NNumber::NNumber(float value)
    : m_kind(kNNumberFloat)
{
    m_value.f = value;
}

NNumber::NNumber(double value)
    : m_kind(kNNumberDouble)
{
    m_value.d = value;
}

void NNumber::initSharedNumbers()
{
    // The acquire load pairs with the release store in keep: a thread that sees the false slot
    // filled also sees the other slots filled, and needs no lock.
    if (gShared[kSharedFalse].load(std::memory_order_acquire) != nullptr)
        return;
    std::lock_guard<std::mutex> lock(sharedMutex());
    // Another thread may have built the set while this one waited for the mutex.
    if (gShared[kSharedFalse].load(std::memory_order_acquire) != nullptr)
        return;
    auto keep = [](int slot, NNumber* number) {
        // Objects are born with a count of 0, so this retain is the table's own reference.
        number->retain();
        gShared[slot].store(number, std::memory_order_release);
    };
    keep(kSharedTrue, new NNumber(true));
    for (int32_t v = 0; v <= 9; ++v)
        keep(kSharedZero + v, new NNumber(v));
    // The static makes the exit handler register once, even when the set is built again after a
    // release.
    static const bool registered = (std::atexit(releaseSharedNumbers), true);
    (void)registered;
    // False last: it is the flag that the whole set exists.
    keep(kSharedFalse, new NNumber(false));
}

void NNumber::releaseSharedNumbers()
{
    std::lock_guard<std::mutex> lock(sharedMutex());
    for (auto& slot : gShared) {
        // Emptying the slot before the release means the table drops its reference just once. A
        // number still held elsewhere outlives the table.
        if (NNumber* number = slot.exchange(nullptr))
            number->release();
    }
}

// Returns a borrowed pointer, which the callers turn into a strong reference. The index must lie
// within the table; it is not checked.
NNumber* NNumber::sharedNumber(int index)
{
    initSharedNumbers();
    return gShared[index].load(std::memory_order_acquire);
}

NSmartPtr<NNumber> NNumber::makeInt32(int32_t value)
{
    // The unsigned cast tests both ends at once: -1 turns into 4294967295 and fails, so only 0 to
    // 9 pass.
    if (uint32_t(value) <= 9)
        return sharedNumber(kSharedZero + value);
    return nMake<NNumber>(value);
}

NSmartPtr<NNumber> NNumber::numberWithBool(int32_t value)
{
    return sharedNumber(value != 0 ? kSharedTrue : kSharedFalse);
}

NSmartPtr<NNumber> NNumber::trueNumber()
{
    return sharedNumber(kSharedTrue);
}

NSmartPtr<NNumber> NNumber::falseNumber()
{
    return sharedNumber(kSharedFalse);
}

NSmartPtr<NNumber> NNumber::numberWithInt(int32_t value)
{
    return makeInt32(value);
}

NSmartPtr<NNumber> NNumber::numberWithUnsignedInt(uint32_t value)
{
    if (value <= 9)
        return makeInt32(int32_t(value));
    return nMake<NNumber>(value);
}

NSmartPtr<NNumber> NNumber::numberWithInt64(int64_t value)
{
    if (uint64_t(value) <= 9)
        return makeInt32(int32_t(value));
    // The constructor still narrows here: 100 ends up as an int32 number, though not a shared one.
    return nMake<NNumber>(value);
}

NSmartPtr<NNumber> NNumber::numberWithUnsignedInt64(uint64_t value)
{
    if (value <= 9)
        return makeInt32(int32_t(value));
    return nMake<NNumber>(value);
}

NSmartPtr<NNumber> NNumber::numberWithFloat(float value)
{
    return nMake<NNumber>(value);
}

NSmartPtr<NNumber> NNumber::numberWithDouble(double value)
{
    return nMake<NNumber>(value);
}

bool NNumber::boolValue() const
{
    switch (m_kind) {
    case kNNumberBool:
        return m_value.b != 0;
    case kNNumberInt32:
        return m_value.i32 != 0;
    case kNNumberInt64:
        return m_value.i64 != 0;
    case kNNumberFloat:
        return m_value.f != 0.0f;
    case kNNumberDouble:
        return m_value.d != 0.0;
    case kNNumberUInt32:
        return m_value.u32 != 0;
    case kNNumberUInt64:
        return m_value.u64 != 0;
    default:
        return false;
    }
}

int32_t NNumber::intValue() const
{
    // Goes through the unsigned read, so large values wrap instead of saturating: the double
    // 3000000000.0 gives -1294967296, while -3.7 gives -3.
    return int32_t(unsignedIntValue());
}

uint32_t NNumber::unsignedIntValue() const
{
    switch (m_kind) {
    case kNNumberFloat:
        return towardZero<uint32_t>(m_value.f);
    case kNNumberDouble:
        return towardZero<uint32_t>(m_value.d);
    default:
        // Keeps the low 32 bits: the int64 number 4294967297 reads as 1.
        return uint32_t(unsignedInt64Value());
    }
}

int64_t NNumber::int64Value() const
{
    return int64_t(unsignedInt64Value());
}

uint64_t NNumber::unsignedInt64Value() const
{
    switch (m_kind) {
    case kNNumberBool:
        return m_value.b;
    case kNNumberInt32:
        // Widening with the sign keeps negative numbers intact for int64Value: -1 becomes 64 one
        // bits and casts back to -1.
        return uint64_t(int64_t(m_value.i32));
    case kNNumberInt64:
        return uint64_t(m_value.i64);
    case kNNumberFloat:
        return towardZero<uint64_t>(m_value.f);
    case kNNumberDouble:
        return towardZero<uint64_t>(m_value.d);
    case kNNumberUInt32:
        return m_value.u32;
    case kNNumberUInt64:
        return m_value.u64;
    default:
        return 0;
    }
}

float NNumber::floatValue() const
{
    switch (m_kind) {
    case kNNumberFloat:
        return m_value.f;
    case kNNumberDouble:
        return float(m_value.d);
    case kNNumberUInt64:
        // Needs its own case, because int64Value would turn values from 2^63 up negative.
        return float(m_value.u64);
    default:
        return float(int64Value());
    }
}

double NNumber::doubleValue() const
{
    switch (m_kind) {
    case kNNumberFloat:
        return m_value.f;
    case kNNumberDouble:
        return m_value.d;
    case kNNumberUInt64:
        return double(m_value.u64);
    default:
        return double(int64Value());
    }
}

bool NNumber::isInteger() const
{
    // Booleans do not count as integers, which keeps true unequal to 1 in isEqual.
    return m_kind == kNNumberInt32 || m_kind == kNNumberInt64 || m_kind == kNNumberUInt32 || m_kind == kNNumberUInt64;
}

bool NNumber::fitsUnsignedInt() const
{
    return (m_kind == kNNumberInt32 && m_value.i32 >= 0) || m_kind == kNNumberUInt32;
}

// Looser than isEqual: true against 1, or 1 against 1.0, gives 0 here although isEqual calls them
// unequal. Neither argument may be null.
int32_t NNumber::compare(const NNumber* a, const NNumber* b)
{
    if (!a->isFloatingPoint() && !b->isFloatingPoint()) {
        int64_t x = a->int64Value();
        int64_t y = b->int64Value();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Integers beyond 2^53 can lose low bits as doubles: 9007199254740993 against
    // 9007199254740992.0 gives 0.
    double d = a->doubleValue() - b->doubleValue();
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

bool NNumber::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    const NNumber* number = queryInterfaceAs<NNumber>(other);
    if (number == nullptr)
        return false;
    if (m_kind == kNNumberBool)
        return number->m_kind == kNNumberBool && number->m_value.b == m_value.b;
    // The kinds may differ for one value: 3000000000 is an int64 number when made from int64_t and
    // a uint32 number when made from uint32_t, yet the two are equal.
    if (isInteger() && number->isInteger())
        return int64Value() == number->int64Value();
    // Widening a float to double is exact, so 0.5f equals 0.5, but 0.1f does not equal 0.1 because
    // it was already rounded.
    if (isFloatingPoint() && number->isFloatingPoint())
        return doubleValue() == number->doubleValue();
    return false;
}

uint64_t NNumber::hash() const
{
    if (m_kind == kNNumberBool)
        return m_value.b;
    if (isFloatingPoint()) {
        double value = doubleValue();
        if (value == 0.0)
            value = 0.0; // -0.0 equals 0.0, so it must hash like it
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    // The same 64 bits that isEqual compares through int64Value, so equal integers of different
    // kinds share a hash.
    return unsignedInt64Value();
}

NSmartPtr<NString> NNumber::description() const
{
    switch (m_kind) {
    case kNNumberBool:
        return NString::stringWithUTF8String(m_value.b ? "true" : "false");
    case kNNumberInt32:
        return NString::stringWithCFormat("%d", m_value.i32);
    case kNNumberInt64:
        return NString::stringWithCFormat("%lld", static_cast<long long>(m_value.i64));
    case kNNumberFloat:
        return NString::stringWithCFormat("%f", double(m_value.f));
    case kNNumberDouble:
        return NString::stringWithCFormat("%f", m_value.d);
    case kNNumberUInt32:
        return NString::stringWithCFormat("%u", m_value.u32);
    case kNNumberUInt64:
        return NString::stringWithCFormat("%llu", static_cast<unsigned long long>(m_value.u64));
    default:
        return nullptr;
    }
}

NSmartPtr<NObject> NNumber::copy() const
{
    // Makes a new object even for shared values, so a copy of true is equal to trueNumber() but
    // not the same pointer. The stored value is already narrowed, so the constructor picks the
    // same kind again.
    switch (m_kind) {
    case kNNumberBool:
        return nMake<NNumber>(m_value.b != 0);
    case kNNumberInt32:
        return nMake<NNumber>(m_value.i32);
    case kNNumberInt64:
        return nMake<NNumber>(m_value.i64);
    case kNNumberFloat:
        return nMake<NNumber>(m_value.f);
    case kNNumberDouble:
        return nMake<NNumber>(m_value.d);
    case kNNumberUInt32:
        return nMake<NNumber>(m_value.u32);
    case kNNumberUInt64:
        return nMake<NNumber>(m_value.u64);
    default:
        return nullptr;
    }
}
