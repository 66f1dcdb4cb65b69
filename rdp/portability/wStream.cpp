#include "rdp/portability/wStream.h"

#include <cstdlib>
#include <openssl/crypto.h>

wStream::wStream(size_t size)
    // calloc of 0 bytes may give null or a unique block; either is a valid empty storage.
    : m_buffer(static_cast<uint8_t*>(std::calloc(1, size)))
    , m_pointer(m_buffer)
    , m_length(m_buffer != nullptr || size == 0 ? size : 0)
    , m_capacity(m_length)
    , m_ownsBuffer(true)
{
    updateReadEnd();
}

wStream::wStream(void* buffer, size_t size, bool owns)
    : m_buffer(static_cast<uint8_t*>(buffer))
    , m_pointer(m_buffer)
    , m_length(size)
    , m_capacity(size)
    , m_ownsBuffer(owns)
{
    updateReadEnd();
}

wStream::~wStream()
{
    if (m_ownsBuffer && m_buffer != nullptr) {
        if (m_wipeOnFree)
            OPENSSL_cleanse(m_buffer, m_capacity);
        std::free(m_buffer);
    }
}

uint8_t* wStream::releaseBuffer()
{
    if (!m_ownsBuffer || m_wipeOnFree || m_buffer == nullptr)
        return nullptr;
    uint8_t* buffer = m_buffer;
    m_buffer = m_pointer = nullptr;
    m_length = m_capacity = 0;
    m_ownsBuffer = false;
    updateReadEnd();
    return buffer;
}

size_t wStream::nextCapacity(size_t n)
{
    size_t capacity = 8;
    while (capacity < n) {
        if (capacity > SIZE_MAX / 2)
            return n;
        capacity *= 2;
    }
    return capacity;
}

bool wStream::growToLength(size_t n)
{
    if (m_capacity < n) {
        size_t offset = position();
        size_t capacity = nextCapacity(n);
        uint8_t* storage;
        if ((m_ownsBuffer || m_buffer == nullptr) && !m_wipeOnFree) {
            storage = static_cast<uint8_t*>(std::realloc(m_buffer, capacity));
        } else {
            // A caller's storage stays as it is; a secret's old storage is wiped before it is freed.
            storage = static_cast<uint8_t*>(std::malloc(capacity));
            if (storage != nullptr && m_capacity != 0)
                std::memcpy(storage, m_buffer, m_capacity);
            if (storage != nullptr && m_ownsBuffer && m_buffer != nullptr) {
                OPENSSL_cleanse(m_buffer, m_capacity);
                std::free(m_buffer);
            }
        }
        if (storage == nullptr)
            return false;
        m_buffer = storage;
        m_pointer = storage + offset;
        m_capacity = capacity;
        m_ownsBuffer = true;
    }
    m_length = n;
    updateReadEnd();
    return true;
}

bool wStream::reserveRemaining(size_t n)
{
    size_t offset = position();
    if (n > SIZE_MAX - offset)
        return false;
    return growToLength(offset + n);
}
