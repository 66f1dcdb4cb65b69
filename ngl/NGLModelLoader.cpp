/*
 * Turns model data held in memory into an NGLModel, choosing the reader by the leading bytes:
 * binary N3D, text PLY, or a walk through 3DS chunks for the rest. Each reader checks the counts
 * it finds against the bytes that are left before it reads by them, and checks the indices against
 * the vertex count before it hands out a model. Malformed input generally ends in a null result.
 * The format record functions give the fixed byte layout of a vertex format that the N3D header
 * embeds.
 */
#include "ngl/NGLModelLoader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CvShared/core/NDebug.h"

namespace {

// 3 signature bytes, 4 for the index size, 64 for the format record, then 4 each for the vertex
// and index counts: 3 + 4 + 64 + 4 + 4 = 79.
constexpr uint64_t kN3DHeaderSize = 79;
// The PLY reader's divisor table: one entry per accepted column.
constexpr uint32_t kMaxPLYColumns = 11;

// Puts the value together byte by byte, low byte first, so neither the alignment of p nor the
// host's byte order matters: 34 12 reads as 0x1234. The caller must make sure the bytes exist.
uint16_t readU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float readFloat(const uint8_t* p)
{
    uint32_t bits = readU32(p);
    float value;
    // Copying the bits avoids reading an integer through a float pointer, which the language
    // leaves undefined. Bytes 00 00 80 3F become 0x3F800000, which is 1.0.
    std::memcpy(&value, &bits, 4);
    return value;
}

void writeU32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// An empty list passes; with no vertices, any index at all fails.
bool indicesBelow(const std::vector<uint32_t>& indices, uint64_t vertexCount)
{
    for (uint32_t index : indices) {
        if (index >= vertexCount)
            return false;
    }
    return true;
}

// Gives null for an empty list, so an empty array and a missing one look the same to the model.
// The raw copy needs T to be a plain value type.
template <class T> std::unique_ptr<T[]> arrayOf(const std::vector<T>& values)
{
    if (values.empty())
        return nullptr;
    auto array = std::make_unique<T[]>(values.size());
    std::memcpy(array.get(), values.data(), values.size() * sizeof(T));
    return array;
}

// ---- PLY

class PLYText {
public:
    // Only borrows the bytes, which must outlive this object.
    PLYText(const uint8_t* bytes, uint64_t length)
        : m_bytes(bytes)
        , m_length(length)
    {
    }

    // Whether the text at offset spells word (bounded by the data).
    bool at(uint64_t offset, const char* word) const
    {
        uint64_t n = std::strlen(word);
        // The offset is tested first so that the subtraction can't wrap. Callers may therefore
        // pass offsets past the end, as the header parser does with its fixed column positions.
        return offset <= m_length && n <= m_length - offset && std::memcmp(m_bytes + offset, word, n) == 0;
    }
    // The decimal number at offset, up to the first byte that is not a digit; 0 when none.
    uint64_t number(uint64_t offset, uint64_t end) const
    {
        uint64_t value = 0;
        for (uint64_t i = offset; i < end && i < m_length && m_bytes[i] >= '0' && m_bytes[i] <= '9'; ++i) {
            value = value * 10 + uint64_t(m_bytes[i] - '0');
            // Stops at the first value over 32 bits, before the next multiplication could
            // overflow. The huge result is then refused by the count check in loadPLY.
            if (value > UINT32_MAX)
                return UINT64_MAX;
        }
        return value;
    }
    // Gives the offset just after the newline, or the data length when there is none. It is always
    // past an offset inside the data, so a loop over lines moves forward.
    uint64_t lineEnd(uint64_t offset) const
    {
        const void* found = offset < m_length ? std::memchr(m_bytes + offset, '\n', m_length - offset) : nullptr;
        return found != nullptr ? uint64_t(static_cast<const uint8_t*>(found) - m_bytes) + 1 : m_length;
    }
    // The next token from the cursor as a double; false at the end of the data.
    bool token(uint64_t& cursor, double& value) const
    {
        while (cursor < m_length && (m_bytes[cursor] == ' ' || m_bytes[cursor] == '\n'))
            ++cursor;
        if (cursor >= m_length)
            return false;
        uint64_t start = cursor;
        while (cursor < m_length && m_bytes[cursor] != ' ' && m_bytes[cursor] != '\n')
            ++cursor;
        // strtod needs a terminated string, which the data isn't, so up to 64 bytes are copied.
        // The cursor still passes the whole token, and a token that isn't a number counts as 0.
        std::string text(
            reinterpret_cast<const char*>(m_bytes + start), size_t(std::min<uint64_t>(cursor - start, 64)));
        value = std::strtod(text.c_str(), nullptr);
        return true;
    }

private:
    const uint8_t* m_bytes;
    uint64_t m_length;
};

} // namespace

void NGLModelLoader::writeFormat(const NGLVertexFormat& format, uint8_t record[kFormatRecordSize])
{
    // type, stride, the eleven counts, the two dynamic flags, the group count, a pad byte, the group gap
    // and four pad bytes.
    std::memset(record, 0, kFormatRecordSize);
    writeU32(record, format.type);
    writeU32(record + 4, format.stride);
    // Eleven counts of four bytes fill bytes 8 to 51, which is why the flags begin at 52.
    for (uint32_t i = 0; i < NGLVertexFormat::kAttributeCount; ++i)
        writeU32(record + 8 + 4 * i, format.counts[i]);
    record[52] = format.dynamicVertices ? 1 : 0;
    record[53] = format.dynamicIndices ? 1 : 0;
    record[54] = format.groupCount;
    writeU32(record + 56, format.groupGap);
}

// Mirrors writeFormat offset by offset, so the two must change together. Any nonzero flag byte
// reads as true.
NGLVertexFormat NGLModelLoader::readFormat(const uint8_t record[kFormatRecordSize])
{
    NGLVertexFormat format;
    format.type = readU32(record);
    format.stride = readU32(record + 4);
    for (uint32_t i = 0; i < NGLVertexFormat::kAttributeCount; ++i)
        format.counts[i] = readU32(record + 8 + 4 * i);
    format.dynamicVertices = record[52] != 0;
    format.dynamicIndices = record[53] != 0;
    format.groupCount = record[54];
    format.groupGap = readU32(record + 56);
    return format;
}

// The length tests come first so that short data isn't compared past its end. Anything without the
// first two signatures goes to load3DS, whose chunk checks then decide.
NSmartPtr<NGLModel> NGLModelLoader::loadModel(NData* data)
{
    if (data == nullptr || data->length() == 0)
        return nullptr;
    const uint8_t* bytes = data->bytes();
    uint64_t length = data->length();
    if (length >= 3 && std::memcmp(bytes, "N3D", 3) == 0)
        return loadN3D(bytes, length);
    if (length >= 4 && std::memcmp(bytes, "ply\n", 4) == 0)
        return loadPLY(bytes, length);
    return load3DS(bytes, length);
}

NSmartPtr<NGLModel> NGLModelLoader::loadN3D(const uint8_t* bytes, uint64_t length)
{
    if (length < kN3DHeaderSize)
        return nullptr;
    // A stored size of 2 means 16-bit indices; every other value is read as 32-bit.
    uint32_t indexSize = readU32(bytes + 3) == 2 ? 2 : 4;
    NGLVertexFormat format = readFormat(bytes + 7);
    uint64_t vertexCount = readU32(bytes + 71), indexCount = readU32(bytes + 75);
    // The product of two 32-bit values fits in 64 bits. It is limited to 32 bits because the model
    // takes its float count in that width.
    uint64_t floats = vertexCount * format.stride;
    if (floats > UINT32_MAX)
        return nullptr;
    uint64_t vertexBytes = floats * 4, available = length - kN3DHeaderSize;
    // The first test guards the subtraction in the second. With 10 vertices of stride 8 and 36
    // two-byte indices, 320 + 72 bytes must follow the header, 471 in all; extra bytes are
    // ignored.
    if (vertexBytes > available || indexCount * indexSize > available - vertexBytes)
        return nullptr;
    auto model = NGLModel::create(&format);
    std::vector<float> vertices(static_cast<size_t>(floats));
    // The header's 79 bytes leave the floats unaligned, so they are read one by one through
    // readFloat and not through a cast pointer.
    for (uint64_t i = 0; i < floats; ++i)
        vertices[size_t(i)] = readFloat(bytes + kN3DHeaderSize + 4 * i);
    model->setVertices(vertices.data(), uint32_t(floats), true);
    const uint8_t* indexBytes = bytes + kN3DHeaderSize + vertexBytes;
    std::vector<uint32_t> indices(static_cast<size_t>(indexCount));
    for (uint64_t i = 0; i < indexCount; ++i)
        indices[size_t(i)] = indexSize == 2 ? readU16(indexBytes + 2 * i) : readU32(indexBytes + 4 * i);
    if (!indicesBelow(indices, vertexCount))
        return nullptr;
    model->setIndices(indices.data(), uint32_t(indexCount));
    return model;
}

NSmartPtr<NGLModel> NGLModelLoader::loadPLY(const uint8_t* bytes, uint64_t length)
{
    NGLVertexFormat format;
    format.type = 1;
    // The lines "ply" and "format ascii 1.0" take 4 + 17 = 21 bytes with their newlines, so the
    // header proper starts at offset 21. Shorter data gives an empty model, not null.
    if (length < 22)
        return NGLModel::create(&format);
    PLYText text(bytes, length);
    uint64_t vertexCount = 0, faceCount = 0;
    std::vector<double> divisors;
    // Without an end_header line the data start stays at the end, so nothing remains and any
    // nonzero count is refused below.
    uint64_t offset = 21, dataStart = length;
    while (offset < length) {
        uint64_t end = text.lineEnd(offset);
        // The first letter sorts the lines: e for element and end_header, p for property. Other
        // lines, such as comments, are passed over.
        if (bytes[offset] == 'e') {
            if (text.at(offset, "end_header\n")) {
                dataStart = end;
                break;
            }
            // "element " is 8 bytes long. With "vertex " after it the number starts at 15, and
            // with "face " at 13.
            if (text.at(offset + 8, "vertex "))
                vertexCount = text.number(offset + 15, end);
            else
                faceCount = text.number(offset + 13, end);
        } else if (bytes[offset] == 'p') {
            // "property " takes 9 bytes, and "float " and "uchar " both take 6, so the name starts
            // at 15 for either. Byte colours are scaled to the range 0 to 1: 128 / 255 is about
            // 0.502. A list property keeps divisor 0 and adds no vertex column.
            double divisor = 0;
            if (text.at(offset + 9, "float "))
                divisor = 1.0;
            else if (text.at(offset + 9, "uchar "))
                divisor = 255.0;
            else if (!text.at(offset + 9, "list "))
                NDebugPrint("NGLModelLoader warning: unsupported property type, skipping\n");
            if (divisor != 0) {
                uint64_t name = offset + 15;
                // Each word includes its newline, so only a whole name matches: "s" doesn't accept
                // a longer name that begins with s. When a word doesn't match, the attribute found
                // so far is kept.
                int attribute = -1;
                for (const char* word : { "x\n", "y\n", "z\n" })
                    attribute = text.at(name, word) ? int(NGLVertexFormat::kVertex) : attribute;
                for (const char* word : { "nx\n", "ny\n", "nz\n" })
                    attribute = text.at(name, word) ? int(NGLVertexFormat::kNormal) : attribute;
                for (const char* word : { "s\n", "t\n" })
                    attribute = text.at(name, word) ? int(NGLVertexFormat::kTexCoord) : attribute;
                for (const char* word : { "red\n", "green\n", "blue\n" })
                    attribute = text.at(name, word) ? int(NGLVertexFormat::kDiffuse) : attribute;
                if (attribute < 0) {
                    NDebugPrint("NGLModelLoader warning: unsupported property name, skipping\n");
                } else {
                    if (divisors.size() == kMaxPLYColumns)
                        return nullptr;
                    // Count and divisor grow together, so the stride is the sum of the counts.
                    // Columns x y z nx ny nz s t give counts 3, 3 and 2 and stride 8.
                    ++format.counts[size_t(attribute)];
                    divisors.push_back(divisor);
                }
            }
        }
        offset = end;
    }
    format.stride = uint32_t(divisors.size());
    // Every number is at least one byte of text: counts the data cannot hold are refused before allocating.
    uint64_t remaining = length - dataStart;
    // The plain counts are compared before the product, so an oversized count is refused before it
    // can make the multiplication wrap.
    if (vertexCount > remaining || faceCount > remaining || vertexCount * format.stride > remaining)
        return nullptr;
    uint64_t floats = vertexCount * format.stride;
    std::vector<float> vertices(size_t(floats), 0.0f);
    std::vector<uint32_t> indices(size_t(faceCount * 3), 0);
    uint64_t cursor = dataStart;
    double value = 0;
    bool more = true;
    // Data that ends early stops the loop and leaves the remaining floats at 0. The remainder
    // picks the column's divisor: with stride 8, float 11 belongs to column 3.
    for (uint64_t i = 0; i < floats && more; ++i) {
        more = text.token(cursor, value);
        if (more)
            vertices[size_t(i)] = float(value / divisors[size_t(i % format.stride)]);
    }
    for (uint64_t face = 0; face < faceCount && more; ++face) {
        // The leading number of a face is read only to step past it; three corner indices follow.
        more = text.token(cursor, value);
        for (uint64_t corner = 0; corner < 3 && more; ++corner) {
            more = text.token(cursor, value);
            if (!more)
                break;
            // Written as a negated range so that a NaN is refused too. It must come before the
            // conversion, which is undefined for a value outside the integer's range.
            if (!(value >= 0 && value < double(vertexCount)))
                return nullptr;
            indices[size_t(face * 3 + corner)] = uint32_t(value);
        }
    }
    // Corners never reached in short data are still 0, which is no valid index when there are no
    // vertices.
    if (!indicesBelow(indices, vertexCount))
        return nullptr;
    return NGLModel::createAdopting(
        &format, arrayOf(vertices), uint32_t(floats), arrayOf(indices), uint32_t(indices.size()), true);
}

// Each chunk starts with a 2-byte id and a 4-byte length that counts those 6 bytes too. One flat
// loop walks the tree: for a container it steps over the header alone, so the children come next,
// and an unknown chunk is skipped whole. Positions, faces and mapping are gathered first; the
// interleaved vertices and the normals are made afterwards.
NSmartPtr<NGLModel> NGLModelLoader::load3DS(const uint8_t* bytes, uint64_t length)
{
    std::vector<float> positions, mapping;
    std::vector<uint32_t> indices;
    bool facesRead = false;
    uint64_t offset = 0;
    while (offset < length) {
        if (length - offset < 6)
            return nullptr;
        uint16_t id = readU16(bytes + offset);
        uint64_t chunk = readU32(bytes + offset + 2);
        // A length under 6 could leave the walk standing still, and one past the data would lead
        // to reads outside it.
        if (chunk < 6 || chunk > length - offset)
            return nullptr;
        uint64_t end = offset + chunk;
        switch (id) {
        case 0x4D4D:
        case 0x3D3D:
        case 0x4100:
            offset += 6;
            break;
        case 0x4000: {
            // A name sits between this header and the child chunks. The search for its zero byte
            // ends after 20 bytes or at the chunk's end, and the walk goes on from there.
            uint64_t name = offset + 6, limit = std::min(end, name + 20);
            while (name < limit && bytes[name] != 0)
                ++name;
            offset = name < limit ? name + 1 : limit;
            break;
        }
        case 0x4110: {
            if (chunk < 8)
                return nullptr;
            uint64_t n = readU16(bytes + offset + 6);
            // The list must fit in its own chunk: 8 vertices need 8 + 96 = 104 bytes. A later list
            // replaces the earlier one.
            if (8 + n * 12 > chunk)
                return nullptr;
            positions.assign(size_t(n * 3), 0.0f);
            for (uint64_t i = 0; i < n * 3; ++i)
                positions[size_t(i)] = readFloat(bytes + offset + 8 + 4 * i);
            offset += 8 + n * 12;
            break;
        }
        case 0x4120: {
            if (facesRead) {
                offset += 6;
                break;
            }
            if (chunk < 8)
                return nullptr;
            uint64_t f = readU16(bytes + offset + 6);
            if (8 + f * 8 > chunk)
                return nullptr;
            for (uint64_t i = 0; i < f; ++i) {
                // A face record is 8 bytes long: three 16-bit indices and 2 bytes that are not
                // read.
                const uint8_t* face = bytes + offset + 8 + 8 * i;
                for (int corner = 0; corner < 3; ++corner)
                    indices.push_back(readU16(face + 2 * corner));
            }
            facesRead = f != 0;
            // Moves past the list but not to the chunk's end, so chunks nested after the faces are
            // walked as well.
            offset += 8 + f * 8;
            break;
        }
        case 0x4140: {
            if (chunk < 8)
                return nullptr;
            uint64_t m = readU16(bytes + offset + 6);
            if (8 + m * 8 > chunk)
                return nullptr;
            mapping.assign(size_t(m * 2), 0.0f);
            for (uint64_t i = 0; i < m * 2; ++i)
                mapping[size_t(i)] = readFloat(bytes + offset + 8 + 4 * i);
            offset += 8 + m * 8;
            break;
        }
        default:
            offset = end;
            break;
        }
    }
    uint64_t vertexCount = positions.size() / 3;
    // Must come before the normals are made, since they look up positions by index without a check
    // of their own.
    if (!indicesBelow(indices, vertexCount))
        return nullptr;
    // Eight floats a vertex: position at 0, normal at 3, texture coordinate at 6. The format at
    // the end must describe the same layout. The zero fill matters because normals are summed in
    // place.
    std::vector<float> vertices(size_t(vertexCount * 8), 0.0f);
    for (uint64_t i = 0; i < vertexCount; ++i) {
        float* v = &vertices[size_t(i * 8)];
        std::memcpy(v, &positions[size_t(i * 3)], 3 * sizeof(float));
        // A vertex without a mapping entry gets (0, 0).
        if (i * 2 + 1 < mapping.size()) {
            v[6] = mapping[size_t(i * 2)];
            v[7] = mapping[size_t(i * 2 + 1)];
        }
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const float* a = &positions[size_t(indices[t]) * 3];
        const float* b = &positions[size_t(indices[t + 1]) * 3];
        const float* c = &positions[size_t(indices[t + 2]) * 3];
        // The cross product of two edges is left at its own length, twice the triangle's area, so
        // larger triangles weigh more in a shared vertex's normal. For (0,0,0), (1,0,0), (0,1,0)
        // it is (0,0,1), so counter-clockwise corners face the viewer.
        float e[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] }, g[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
        float n[3] = { e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0] };
        for (size_t corner = 0; corner < 3; ++corner) {
            float* normal = &vertices[size_t(indices[t + corner]) * 8 + 3];
            for (int k = 0; k < 3; ++k)
                normal[k] += n[k];
        }
    }
    for (uint64_t i = 0; i < vertexCount; ++i) {
        float* normal = &vertices[size_t(i * 8 + 3)];
        // Brings the summed normal to length 1, once all triangles have added their share.
        float size = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        // A vertex that no triangle uses keeps the zero normal rather than a division by zero.
        if (size > 0) {
            for (int k = 0; k < 3; ++k)
                normal[k] /= size;
        }
    }
    NGLVertexFormat format;
    format.type = 1;
    format.stride = 8;
    format.counts[NGLVertexFormat::kVertex] = 3;
    format.counts[NGLVertexFormat::kNormal] = 3;
    format.counts[NGLVertexFormat::kTexCoord] = 2;
    // Data made up only of skipped chunks gets this far with no vertices and gives an empty model,
    // not null.
    return NGLModel::createAdopting(
        &format, arrayOf(vertices), uint32_t(vertices.size()), arrayOf(indices), uint32_t(indices.size()), true);
}
