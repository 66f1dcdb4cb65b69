// Maps from keys to objects over the keys' own hash and isEqual: NDictionary is filled by its
// constructors only, NMutableDictionary changes. Lookups hand out strong references.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NEnumerator.h"
#include "CvShared/core/NHashTable.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NArray;
class NMutableArray;
class NNumber;
class NData;
class NDate;

class NDictionary : public NObject {
    N_CLASS_NAME(NDictionary)
public:
    N_QUERY_INTERFACE(NObject)

    NDictionary() = default;
    // The pairs of another dictionary, in its iteration order.
    explicit NDictionary(const NDictionary* source);
    // One pair.
    NDictionary(NObject* object, NObject* key);
    // A plain list of keys and a parallel list of objects.
    NDictionary(NObject* const* keys, uint64_t count, NObject* const* objects);
    // The same, sized for `count` pairs up front, with each key's hash given, taking over one reference to
    // every key and object instead of retaining them. The references it does not keep (a key met again,
    // the object it replaced) are appended to `unkept` for the caller to release.
    struct Adopt { };
    NDictionary(Adopt, NObject* const* keys, const uint64_t* hashes, uint64_t count, NObject* const* objects,
        std::vector<NObject*>& unkept);

    static NSmartPtr<NDictionary> dictionaryWithObject(NObject* object, NObject* key);
    // Pair i for every key i; the object array must be at least as long as the key array.
    static NSmartPtr<NDictionary> dictionaryWithObjectsForKeys(const NArray* objects, const NArray* keys);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

    virtual NSmartPtr<NMutableArray> allKeys() const;
    virtual NSmartPtr<NMutableArray> allValues() const;
    virtual uint64_t count() const { return m_table.count(); }
    virtual NSmartPtr<NEnumerator> keyEnumerator() const;
    virtual NSmartPtr<NEnumerator> objectEnumerator() const;
    virtual NSmartPtr<NObject> objectForKey(const NObject* key) const;
    // The typed getters convert nothing but numbers; anything else gives the default.
    virtual bool boolForKey(const NObject* key) const;
    virtual int32_t intForKey(const NObject* key) const;
    virtual int64_t integerForKey(const NObject* key) const;
    virtual int64_t int64ForKey(const NObject* key) const;
    virtual NSmartPtr<NString> stringForKey(const NObject* key) const;
    virtual NSmartPtr<NNumber> numberForKey(const NObject* key) const;

    // The object for the key viewed as T, retained; null when missing or of another class.
    template <class T> NSmartPtr<T> objectForKeyAs(const NObject* key) const
    {
        const NHashEntry* entry = m_table.find(key);
        return NSmartPtr<T>(entry != nullptr ? queryInterfaceAs<T>(entry->object) : nullptr);
    }
    NSmartPtr<NString> stringObjectForKey(const NObject* key) const;
    NSmartPtr<NNumber> numberObjectForKey(const NObject* key) const;
    NSmartPtr<NArray> arrayForKey(const NObject* key) const;
    NSmartPtr<NMutableArray> mutableArrayForKey(const NObject* key) const;
    NSmartPtr<NDictionary> dictionaryForKey(const NObject* key) const;
    NSmartPtr<NData> dataForKey(const NObject* key) const;
    NSmartPtr<NDate> dateForKey(const NObject* key) const;

    // The table, for iteration records and tests of its growth.
    const NHashTable& table() const { return m_table; }

protected:
    NHashTable m_table;
};

class NMutableDictionary : public NDictionary {
    N_CLASS_NAME(NMutableDictionary)
public:
    N_QUERY_INTERFACE(NDictionary)

    NMutableDictionary() = default;
    explicit NMutableDictionary(const NDictionary* source)
        : NDictionary(source)
    {
    }
    NMutableDictionary(NObject* object, NObject* key)
        : NDictionary(object, key)
    {
    }

    static NSmartPtr<NMutableDictionary> dictionary();
    static NSmartPtr<NMutableDictionary> dictionaryWithObject(NObject* object, NObject* key);

    // Inserts the pair, or replaces the object of an equal key (keeping the stored key). A
    // null object is stored as an entry with a null object.
    void setObject(NObject* object, NObject* key) { m_table.insert(key, object, false); }
    // As setObject, but a null object removes the key.
    void setOrRemoveObject(NObject* object, NObject* key);
    void setBool(bool value, NObject* key);
    void setInt64(int64_t value, NObject* key);
    void removeObjectForKey(const NObject* key) { m_table.remove(key); }
    void removeAllObjects() { m_table.removeAll(); }
    void addEntriesFromDictionary(const NDictionary* other);
};

// The plain iteration record over a dictionary's keys or objects. The dictionary must not
// change while it is walked.
class NDictionaryIterator {
public:
    NDictionaryIterator(const NDictionary* dictionary, bool keys);

    // The next key or object, retained; null at the end.
    NSmartPtr<NObject> next();
    // The next key, retained; its object goes into the given reference.
    NSmartPtr<NObject> nextKey(NSmartPtr<NObject>& object);

private:
    const NHashEntry* step();

    NSmartPtr<NDictionary> m_dictionary;
    bool m_keys;
    const NHashTable* m_table;
    const NHashEntry* m_entry = nullptr;
    int64_t m_bucketIndex = -1;
};

class NDictionaryEnumerator final : public NEnumerator {
    N_CLASS_NAME(NDictionaryEnumerator)
public:
    N_QUERY_INTERFACE(NEnumerator)

    NDictionaryEnumerator(const NDictionary* dictionary, bool keys)
        : m_iterator(dictionary, keys)
    {
    }
    NSmartPtr<NObject> nextObject() override { return m_iterator.next(); }
    // The next element as a string; null for one of another class (the walk still advances).
    NSmartPtr<NString> nextString() { return nextObject().as<NString>(); }

private:
    NDictionaryIterator m_iterator;
};
