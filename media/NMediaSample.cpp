#include "media/NMediaSample.h"

#include <cstring>
#include <string>

#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NString.h"

// ---- buffers ----

NMediaSampleBuffer::NMediaSampleBuffer()
    : m_storage(0)
{
}

NMediaSampleBuffer::NMediaSampleBuffer(uint8_t growthFlags, uint8_t constructionFlag)
    : m_storage(growthFlags)
    , m_constructionFlag(constructionFlag)
{
}

NMediaSampleBuffer::NMediaSampleBuffer(const void* bytes, uint64_t length, uint8_t constructionFlag)
    : m_storage(kNVectorPowerOfTwo)
    , m_constructionFlag(constructionFlag)
{
    setBytes(bytes, length);
}

int32_t NMediaSampleBuffer::setBytes(const void* bytes, uint64_t length)
{
    if (!m_storage.setCount(length))
        return kNResultFail;
    if (bytes != nullptr && length != 0)
        std::memcpy(m_storage.items, bytes, length);
    return kNResultOK;
}

int32_t NMediaSampleBuffer::setLength(uint64_t length)
{
    return m_storage.setCount(length) ? kNResultOK : kNResultFail;
}

int32_t NMediaSampleBuffer::appendBytes(const void* bytes, uint64_t length)
{
    const uint64_t old = m_storage.count;
    if (length > UINT64_MAX - old || !m_storage.setCount(old + length))
        return kNResultFail;
    if (length != 0)
        std::memcpy(m_storage.items + old, bytes, length);
    return kNResultOK;
}

int32_t NMediaSampleBuffer::appendZeros(uint64_t count)
{
    const uint64_t old = m_storage.count;
    if (count > UINT64_MAX - old || !m_storage.setCount(old + count))
        return kNResultFail;
    if (count != 0)
        std::memset(m_storage.items + old, 0, count);
    return kNResultOK;
}

int32_t NMediaSampleBuffer::appendByte(uint8_t value)
{
    return m_storage.append(value) ? kNResultOK : kNResultFail;
}

// ---- pool ----

NMediaSampleBufferPooled::NMediaSampleBufferPooled()
    : NMediaSampleBuffer(kNVectorPowerOfTwo | kNVectorNeverShrink, 1)
{
}

void NMediaSampleBufferPooled::dealloc()
{
    m_storage.setCount(0);
    NMediaSampleBufferPool* pool = m_pool.get();
    if (pool == nullptr) {
        delete this;
        return;
    }
    // The pool may go with this call (this buffer held its last reference); nothing of this buffer is touched
    // after it.
    pool->recycle(this);
}

NSmartPtr<NMediaSampleBufferPool> NMediaSampleBufferPool::create()
{
    return nMake<NMediaSampleBufferPool>();
}

NSmartPtr<NMediaSampleBufferPooled> NMediaSampleBufferPool::buffer()
{
    NRecursiveLock lock(m_mutex);
    NMediaSampleBufferPooled* buffer = nullptr;
    if (m_free.count != 0) {
        buffer = m_free.items[m_free.count - 1];
        m_free.setCount(m_free.count - 1);
    } else {
        buffer = new NMediaSampleBufferPooled();
    }
    buffer->m_pool = this;
    return NSmartPtr<NMediaSampleBufferPooled>(buffer);
}

void NMediaSampleBufferPool::recycle(NMediaSampleBufferPooled* buffer)
{
    NSmartPtr<NMediaSampleBufferPool> keepAlive(this);
    NRecursiveLock lock(m_mutex);
    if (!m_free.append(buffer)) {
        // Without room in the list the buffer is simply freed.
        buffer->m_pool = nullptr;
        delete buffer;
        return;
    }
    buffer->m_pool = nullptr;
}

uint64_t NMediaSampleBufferPool::freeCount() const
{
    NRecursiveLock lock(m_mutex);
    return m_free.count;
}

NMediaSampleBufferPool::~NMediaSampleBufferPool()
{
    for (uint64_t i = 0; i < m_free.count; ++i)
        delete m_free.items[i];
}

// ---- samples ----

NMediaSample::NMediaSample(
    NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, const NDictionary* attachments, double time)
    : m_type(type)
    , m_time(time)
    , m_flags(time >= 0 ? flags | kNMediaSampleHasTime : flags)
    , m_buffer(buffer)
{
    if (attachments != nullptr)
        m_attachments = nMake<NMutableDictionary>(attachments);
}

NSmartPtr<NMediaSample> NMediaSample::create(
    NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, const NDictionary* attachments, double time)
{
    return nMake<NMediaSample>(type, buffer, flags, attachments, time);
}

NSmartPtr<NMediaSample> NMediaSample::createWithBytes(
    NMediaType* type, const void* bytes, uint64_t length, uint64_t flags, const NDictionary* attachments, double time)
{
    auto buffer = nMake<NMediaSampleBuffer>(bytes, length, uint8_t(0));
    return create(type, buffer, flags, attachments, time);
}

namespace {
std::string descriptionOf(const NObject* object)
{
    NSmartPtr<NString> text = object ? object->description() : nullptr;
    return text ? text->stdString() : "(null)";
}
} // namespace

NSmartPtr<NString> NMediaSample::description() const
{
    std::string text = "NMediaSample: " + std::to_string(m_buffer ? m_buffer->length() : 0)
        + " bytes, flags: " + std::to_string(m_flags) + ", " + descriptionOf(m_type);
    if (m_attachments)
        text += ", " + descriptionOf(m_attachments);
    return NString::stringWithStdString(text);
}

NSmartPtr<NObject> NMediaSample::mutableCopy() const
{
    return mutableSampleCopy();
}

NSmartPtr<NMutableMediaSample> NMediaSample::mutableSampleCopy() const
{
    auto buffer = nMake<NMediaSampleBuffer>(
        m_buffer ? m_buffer->bytes() : nullptr, m_buffer ? m_buffer->length() : 0, uint8_t(0));
    auto copy = nMake<NMutableMediaSample>(buffer);
    copy->setType(m_type);
    copy->setTime(m_time);
    copy->setFlags(m_flags);
    return copy;
}

int32_t NMediaSample::encodeWithEncoder(MDataEncoder* encoder)
{
    if (int32_t result = encoder->encodeUInt32(uint32_t(m_flags), 0); result < 0)
        return result;
    if ((m_flags & (kNMediaSampleHasTime | kNMediaSampleCodedTime)) != 0) {
        if (int32_t result = encoder->encodeDouble(m_time, 1); result < 0)
            return result;
    }
    const uint8_t* bytes = m_buffer ? m_buffer->bytes() : nullptr;
    if (int32_t result = encoder->encodeBytes(bytes, m_buffer ? m_buffer->length() : 0, 3); result < 0)
        return result;
    if (!m_attachments)
        return kNResultOK;
    NSmartPtr<MDataEncoder> child = encoder->createEncoder();
    NDictionaryIterator iterator(m_attachments, true);
    NSmartPtr<NObject> value;
    int64_t field = 0;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        auto* name = queryInterfaceAs<NString>(key);
        if (name == nullptr)
            return kNResultFail;
        if (int32_t result = child->encodeString(name, field); result < 0)
            return result;
        if (int32_t result = child->encodeObject(value, field + 1); result < 0)
            return result;
        field += 2;
    }
    return encoder->encodeEncoder(child, 4);
}

int32_t NMediaSample::decodeWithDecoder(MDataDecoder* decoder)
{
    uint32_t flags = 0;
    if (int32_t result = decoder->decodeUInt32(&flags, 0, 0); result < 0)
        return result;
    m_flags = flags;
    if ((m_flags & (kNMediaSampleHasTime | kNMediaSampleCodedTime)) != 0) {
        double time = 0;
        if (int32_t result = decoder->decodeDouble(&time, 1, 0); result < 0)
            return result;
        m_time = time;
    }
    NSmartPtr<NData> data;
    if (int32_t result = decoder->decodeData(&data, 3, 0); result < 0)
        return result;
    m_buffer = nMake<NMediaSampleBuffer>(data->bytes(), data->length(), uint8_t(0));
    if (decoder->countOfField(4) == 0)
        return kNResultOK;
    NSmartPtr<MDataDecoder> child;
    if (int32_t result = decoder->decodeDecoder(&child, 4, 0); result < 0)
        return result;
    const uint64_t pairs = child->fieldCount() / 2;
    for (uint64_t i = 0; i < pairs; ++i) {
        NSmartPtr<NString> key;
        if (int32_t result = child->decodeString(&key, int64_t(2 * i), 0); result < 0)
            return result;
        // A key that is not UTF-8 decodes to no string; a dictionary cannot hold a missing key.
        if (!key)
            return kNResultFail;
        NSmartPtr<NObject> value;
        if (int32_t result = child->decodeObject(&value, int64_t(2 * i + 1), 0); result < 0)
            return result;
        if (!value)
            return kNResultFail;
        if (!m_attachments)
            m_attachments = nMake<NMutableDictionary>();
        m_attachments->setObject(value, key);
    }
    return kNResultOK;
}

NMutableMediaSample::NMutableMediaSample()
    : NMutableMediaSample(nullptr)
{
}

NMutableMediaSample::NMutableMediaSample(NMediaSampleBuffer* buffer)
{
    m_buffer = buffer;
    if (!m_buffer)
        m_buffer = nMake<NMediaSampleBuffer>(nullptr, uint64_t(0), uint8_t(1));
}

NSmartPtr<NMutableMediaSample> NMutableMediaSample::create(
    NMediaType* type, NMediaSampleBuffer* buffer, uint64_t flags, double time)
{
    auto sample = nMake<NMutableMediaSample>(buffer);
    sample->m_time = time;
    sample->m_flags = time >= 0 ? flags | kNMediaSampleHasTime : flags & ~uint64_t(kNMediaSampleHasTime);
    sample->m_type = type;
    return sample;
}

int32_t NMutableMediaSample::setBufferLength(uint64_t length)
{
    return m_buffer->setBytes(nullptr, length);
}

void NMutableMediaSample::setAttachment(NString* key, NObject* value)
{
    if (key == nullptr)
        return;
    if (!m_attachments)
        m_attachments = nMake<NMutableDictionary>();
    m_attachments->setObject(value, key);
}

NSmartPtr<NString> NMutableMediaSample::description() const
{
    std::string text
        = "NMutableMediaSample " + std::to_string(m_buffer ? m_buffer->length() : 0) + " " + descriptionOf(m_type);
    if (m_attachments)
        text += " attch: " + std::to_string(m_attachments->count());
    return NString::stringWithStdString(text);
}

// ---- queue ----

NMediaSamplesBuffer::NMediaSamplesBuffer()
    : m_samples(nMake<NMutableArray>())
{
}

void NMediaSamplesBuffer::addSample(NMediaSample* sample)
{
    if (sample == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    m_samples->addObject(sample);
}

NSmartPtr<NMediaSample> takeFirstSample(NMutableArray* samples)
{
    if (samples->count() == 0)
        return nullptr;
    NSmartPtr<NMediaSample> sample = samples->firstObject().as<NMediaSample>();
    samples->removeFirstObject();
    return sample;
}

NSmartPtr<NMediaSample> NMediaSamplesBuffer::popSample()
{
    NRecursiveLock lock(m_mutex);
    return takeFirstSample(m_samples);
}

void NMediaSamplesBuffer::removeAllSamples()
{
    NRecursiveLock lock(m_mutex);
    m_samples->removeAllObjects();
}

uint64_t NMediaSamplesBuffer::count() const
{
    NRecursiveLock lock(m_mutex);
    return m_samples->count();
}

double NMediaSamplesBuffer::firstTime() const
{
    NRecursiveLock lock(m_mutex);
    if (m_samples->count() == 0)
        return -1.0;
    return queryInterfaceAs<NMediaSample>(m_samples->rawObjectAtIndex(0))->time();
}

double NMediaSamplesBuffer::duration() const
{
    NRecursiveLock lock(m_mutex);
    const uint64_t count = m_samples->count();
    if (count == 0)
        return 0.0;
    auto* first = queryInterfaceAs<NMediaSample>(m_samples->rawObjectAtIndex(0));
    auto* last = queryInterfaceAs<NMediaSample>(m_samples->rawObjectAtIndex(count - 1));
    double duration = last->time() - first->time();
    const NMediaType* type = last->type();
    if (type == nullptr || type->kind() != kNMediaKindAudio || type->subtype() != kNMediaTypePCM)
        return duration;
    const int64_t rate = type->int64ForKey(kNMediaTypeSampleRate);
    const int64_t channels = type->int64ForKey(kNMediaTypeChannels);
    // Below 8 bits a sample has no whole bytes: such a sample counts like one whose depth is missing.
    const int64_t bytesPerSample = type->int64ForKey(kNMediaTypeDepthBits) / 8;
    if (rate <= 0 || channels <= 0 || bytesPerSample <= 0 || last->buffer() == nullptr)
        return duration + 0.02;
    return duration + double(last->buffer()->length()) / double(channels * rate * bytesPerSample);
}

// ---- resizing stages ----

NSmartPtr<NMediaType> prepareResizedOutput(MMediaResizeOwner* owner, const NMediaType* inputType)
{
    if (owner == nullptr || inputType == nullptr || inputType->kind() != kNMediaKindVideo
        || inputType->subtype() != kNMediaTypeRGB565LE || !inputType->hasKey(kNMediaTypeWidth)
        || !inputType->hasKey(kNMediaTypeHeight))
        return nullptr;
    int32_t width = 0;
    int32_t height = 0;
    if (!owner->resizedSize(
            inputType->intForKey(kNMediaTypeWidth), inputType->intForKey(kNMediaTypeHeight), &width, &height))
        return nullptr;
    auto type = NMediaType::createVideoType(kNMediaTypeRGB565LE);
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    auto sample = NMutableMediaSample::create(type, nullptr, 0, -1.0);
    owner->setResizedSample(sample);
    const int32_t size = type->sampleSize();
    sample->setBufferLength(size > 0 ? uint64_t(size) : 0);
    return type;
}
