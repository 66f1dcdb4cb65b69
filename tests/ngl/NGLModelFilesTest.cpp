// The model readers' refusals of broken files, the line builders and the geometry functions' edge cases.
// The readers' results on well-formed files are checked from Python (model_tool_test.py).
#include <gtest/gtest.h>
#include <numeric>
#include <string>

#include "ngl/NGLGeometry.h"
#include "ngl/NGLModelLoader.h"

namespace {

// All formats go through this one entry with bytes and no file name, so the loader has to
// recognise the format from the content.
NSmartPtr<NGLModel> load(const std::string& bytes)
{
    return NGLModelLoader::loadModel(NData::dataWithBytes(bytes.data(), bytes.size()));
}

// Low byte first: 0x1234 becomes 34 12. The braces matter, since parentheses would choose the
// constructor that takes a count and a character.
std::string u16(uint16_t v)
{
    return std::string { char(v & 0xFF), char(v >> 8) };
}

std::string u32(uint32_t v)
{
    return u16(uint16_t(v)) + u16(uint16_t(v >> 16));
}

// Copies the bit pattern, because a cast to an integer would convert the number instead.
std::string f32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

// The length counts the chunk's own header, 2 bytes of id and 4 of length, so an empty body gives
// 6. Nested chunks are passed as the body.
std::string chunk(uint16_t id, const std::string& body)
{
    return u16(id) + u32(uint32_t(body.size() + 6)) + body;
}

// A 3DS file of one mesh with the triangle's three corners and the given faces.
std::string mesh3DS(const std::string& faces)
{
    // The count comes first, followed by three floats for each corner.
    std::string vertices = u16(3);
    for (float v : { 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f })
        vertices += f32(v);
    // The explicit length of 4 keeps the zero that ends the name; without it the string would stop
    // before that byte and the next chunk would be read as part of the name.
    return chunk(
        0x4D4D, chunk(0x3D3D, chunk(0x4000, std::string("tri\0", 4) + chunk(0x4100, chunk(0x4110, vertices) + faces))));
}

// Both counts are written as given and never compared with the body, so a test can claim more than
// it supplies. Each vertex is a position of three floats.
std::string n3d(uint32_t indexSize, uint32_t vertexCount, uint32_t indexCount, const std::string& body)
{
    NGLVertexFormat format;
    format.stride = 3;
    format.counts[NGLVertexFormat::kVertex] = 3;
    uint8_t record[NGLModelLoader::kFormatRecordSize];
    NGLModelLoader::writeFormat(format, record);
    return "N3D" + u32(indexSize) + std::string(reinterpret_cast<char*>(record), sizeof record) + u32(vertexCount)
        + u32(indexCount) + body;
}

// The header always announces one vertex and one face. The given properties follow the vertex
// element and so describe its columns; the data holds the vertex line and then the face line.
std::string ply(const std::string& properties, const std::string& data)
{
    return "ply\nformat ascii 1.0\nelement vertex 1\n" + properties + "element face 1\nend_header\n" + data;
}

TEST(ModelLoaderTest, BrokenFilesAnswerNull)
{
    std::string nineFloats;
    for (int i = 0; i < 9; ++i)
        nineFloats += f32(float(i));
    // The data line also has twelve values, so header and data agree and only the number of
    // columns is left to refuse.
    std::string twelveColumns;
    for (int i = 0; i < 12; ++i)
        twelveColumns += "property float x\n";
    // The nine floats are three vertices in 36 bytes, so valid indices run from 0 to 2 and an
    // index of 3 is just too large. 0x7FFFFFFF vertices of three floats do not fit 32 bits, so a
    // wrapped product must not pass the size check. A chunk length of 3 is less than its 6 header
    // bytes, and five 3DS vertices would need 60 bytes.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "an N3D header cut short", n3d(4, 0, 0, "").substr(0, 60) },
        { "N3D vertices past the end", n3d(4, 4, 0, nineFloats) },
        { "N3D indices past the end", n3d(2, 3, 4, nineFloats + u16(0) + u16(1) + u16(2)) },
        { "an N3D index at the vertex count", n3d(2, 3, 3, nineFloats + u16(0) + u16(1) + u16(3)) },
        { "a vertex count beyond 32 bits of floats", n3d(4, 0x7FFFFFFF, 0, nineFloats) },
        { "more PLY columns than the divisor table", ply(twelveColumns, "1 2 3 4 5 6 7 8 9 10 11 12\n3 0 0 0\n") },
        { "a PLY face index at the vertex count", ply("property float x\n", "1\n3 0 0 1\n") },
        { "a negative PLY face index", ply("property float x\n", "1\n3 0 -1 0\n") },
        { "PLY counts the data cannot hold",
            "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nend_header\n1 2\n" },
        { "a 3DS chunk shorter than its header", u16(0x4D4D) + u32(3) + "xxxxxx" },
        { "a 3DS chunk past the data", chunk(0x4D4D, "") + u16(0x1234) + u32(100) },
        { "a 3DS header cut short", chunk(0x4D4D, "") + "ab" },
        { "a 3DS vertex list longer than its chunk", chunk(0x4110, u16(5) + nineFloats) },
        { "a 3DS face index past the vertices", mesh3DS(chunk(0x4120, u16(1) + u16(0) + u16(1) + u16(3) + u16(0))) },
    };
    // The whole file is refused, never a model with the part that could be read.
    for (const Case& c : cases)
        EXPECT_EQ(load(c.bytes), nullptr) << c.what;
}

TEST(ModelLoaderTest, SixteenBitN3DIndicesWidenAndAMeshWithoutMappingGetsZeroCoordinates)
{
    std::string nineFloats;
    for (int i = 0; i < 9; ++i)
        nineFloats += f32(float(i));
    auto model = load(n3d(2, 3, 3, nineFloats + u16(0) + u16(1) + u16(2)));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->indexCount(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(model->indices(), model->indices() + 3), (std::vector<uint32_t> { 0, 1, 2 }));
    // The x values of the three vertices are 0, 3 and 6.
    EXPECT_EQ(model->box().width, 6);
    auto mesh = load(mesh3DS(chunk(0x4120, u16(1) + u16(0) + u16(1) + u16(2) + u16(0))));
    ASSERT_NE(mesh, nullptr);
    // Three corners with 8 floats each: position, normal and two mapping coordinates. Elements 5
    // and 6 are therefore the normal's z and the first coordinate, which is 0 because the file has
    // no mapping.
    ASSERT_EQ(mesh->vertexFloatCount(), 24u);
    EXPECT_EQ(mesh->vertices()[6], 0);
    EXPECT_EQ(mesh->vertices()[5], 1) << "the normal of a counter-clockwise triangle in z = 0 is +z";
}

TEST(LineModelTest, SegmentsBecomeFiveVerticesAndStripsCopyTheirPoints)
{
    NGLVertexFormat format;
    format.stride = 4;
    format.counts[NGLVertexFormat::kVertex] = 4;
    // Three points of four floats. The 9 in the fourth place is only a filler, which the builders
    // replace by the side of the line, 1 or -1.
    const float points[] = { 0, 0, 0, 9, 10, 0, 0, 9, 10, 10, 0, 9 };
    // The segment runs from point 2 to point 0, so its x values go from 10 to 0.
    const uint32_t pair[] = { 2, 0 };
    auto lines = NGLModel::createLineListModel(&format, points, 12, pair, 2);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->vertexFloatCount(), 20u);
    std::vector<float> xs, sides;
    for (uint32_t v = 0; v < 5; ++v) {
        xs.push_back(lines->vertices()[v * 4]);
        sides.push_back(lines->vertices()[v * 4 + 3]);
    }
    // Start and end on one side, start and end on the other, then the first vertex again. The six
    // indices use only the first four, as two triangles.
    EXPECT_EQ(xs, (std::vector<float> { 10, 0, 10, 0, 10 }));
    EXPECT_EQ(sides, (std::vector<float> { 1, 1, -1, -1, 1 }));
    EXPECT_EQ(
        std::vector<uint32_t>(lines->indices(), lines->indices() + 6), (std::vector<uint32_t> { 0, 2, 1, 2, 3, 1 }));
    EXPECT_EQ(lines->format().groupCount, 2);
    // With three points, index 3 is the first one out of range, and the whole list is refused.
    const uint32_t outside[] = { 0, 3 };
    EXPECT_EQ(NGLModel::createLineListModel(&format, points, 12, outside, 2), nullptr);

    for (bool closed : { false, true }) {
        auto strip = NGLModel::createLineStripModel(&format, points, 12, nullptr, 0, closed);
        ASSERT_NE(strip, nullptr);
        // Turns each vertex back into the number of the point it was copied from: 0 is (0, 0), 1
        // is (10, 0) and 2 is (10, 10).
        std::vector<float> copies;
        for (uint32_t v = 0; v < strip->vertexFloatCount() / 4; ++v)
            copies.push_back(points[0] == strip->vertices()[v * 4] && strip->vertices()[v * 4 + 1] == 0 ? 0
                    : strip->vertices()[v * 4 + 1] == 0                                                 ? 1
                                                                                                        : 2);
        // Each point appears twice, once for each side. An open strip repeats its first and last
        // point at the ends; a closed one begins with the last point and goes on past the end to
        // points 0 and 1.
        std::vector<float> expected = closed ? std::vector<float> { 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1 }
                                             : std::vector<float> { 0, 0, 0, 0, 1, 1, 2, 2, 2, 2 };
        EXPECT_EQ(copies, expected) << closed;
        // Four fewer indices than vertices: 6 for the open strip and 8 for the closed one, which
        // has one more segment.
        EXPECT_EQ(strip->indexCount(), expected.size() - 4);
        EXPECT_EQ(strip->vertices()[3], 1);
        EXPECT_EQ(strip->vertices()[7], -1);
        EXPECT_EQ(strip->format().groupCount, 3);
        EXPECT_EQ(strip->format().groupGap, 4u);
    }
}

TEST(GeometryTest, EdgeCasesOfTheHitTests)
{
    NGLVector4 a { 0, 0, 0, 1 }, b { 1, 0, 0, 1 }, c { 0, 1, 0, 1 };
    EXPECT_TRUE(pointInTriangle(a, a, b, c)) << "a vertex is inside";
    EXPECT_FALSE(pointInTriangle({ 0.5f, 0.5f, 0, 1 }, a, b, c)) << "the edge b-c is outside";
    EXPECT_TRUE(pointInTriangle({ 0.2f, 0.2f, 0, 1 }, a, b, c));
    std::vector<NGLVector4> square { { 0, 0, 0, 1 }, { 1, 0, 0, 1 }, { 1, 1, 0, 1 }, { 0, 1, 0, 1 } };
    EXPECT_TRUE(pointInPolygon({ 0.5f, 0.5f, 0, 1 }, square));
    EXPECT_FALSE(pointInPolygon({ 1.5f, 0.5f, 0, 1 }, square));
    // Two points enclose nothing, even though the tested point lies on the line between them.
    EXPECT_FALSE(pointInPolygon({ 0.5f, 0.5f, 0, 1 }, { square[0], square[2] }));
    // Listing the corners the other way round gives the same answer. An index beyond the points,
    // such as 7 below, makes the result false.
    EXPECT_TRUE(pointInIndexedPolygon({ 0.5f, 0.5f, 0, 1 }, square, { 3, 2, 1, 0 }));
    EXPECT_FALSE(pointInIndexedPolygon({ 0.5f, 0.5f, 0, 1 }, square, { 0, 1, 2, 7 }));
    float p[2] = { 0, 1 }, from[2] = { 0, 0 }, to[2] = { 1, 0 };
    EXPECT_EQ(orientation(p, from, to), 1) << "left of the line is positive";
    double p0[2] = { 0, 0 }, p1[2] = { 2, 2 }, q0[2] = { 0, 2 }, q1[2] = { 2, 0 }, at[2] = {};
    EXPECT_TRUE(segmentIntersection(p0, p1, q0, q1, at));
    // The diagonals of a square of side 2 cross in its middle.
    EXPECT_EQ(std::vector<double>(at, at + 2), (std::vector<double> { 1, 1 }));
    double r0[2] = { 0, 1 }, r1[2] = { 2, 3 };
    EXPECT_FALSE(segmentIntersection(p0, p1, r0, r1, nullptr)) << "parallel";
}

TEST(GeometryTest, TheHullClosesWithoutThePointsInsideItsLastTriangle)
{
    // (5, 5) turns left from (10, 1) but lies inside the hull: the closing edge to (0, 10) removes it.
    std::vector<NGLVector4> points { { 0, 0, 0, 1 }, { 10, 1, 0, 1 }, { 5, 5, 0, 1 }, { 0, 10, 0, 1 } };
    std::vector<uint64_t> hull;
    convexHull(points, hull);
    // The hull is given as indices into the points and starts from the last one kept, not from
    // point 0.
    EXPECT_EQ(hull, (std::vector<uint64_t> { 3, 0, 1 }));
    // The same vector is passed again and its old contents are replaced. Two points are too few
    // for a hull and come back as they are.
    convexHull({ points[0], points[1] }, hull);
    EXPECT_EQ(hull, (std::vector<uint64_t> { 0, 1 }));
}

TEST(GeometryTest, CubicsQuadraticsAndKernels)
{
    struct Case {
        double a, b, c, d;
        std::vector<double> roots;
    } cases[] = {
        { 1, -6, 11, -6, { 3, 1, 2 } }, { 0, 1, -3, 2, { 1, 2 } }, { 0, 0, 0, 5, {} }, { 0, 0, 2, -1, { 0.5 } },
        { 1, -3, 3, -1, { 1, 1 } }, // a triple root falls in the two-root branch
    };
    for (const Case& c : cases) {
        double roots[3];
        int count = solveCubic(c.a, c.b, c.c, c.d, roots);
        // Stops here if the count is wrong, since the loop below would otherwise read roots that
        // were never written.
        ASSERT_EQ(size_t(count), c.roots.size()) << c.a << " " << c.b;
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(roots[i], c.roots[size_t(i)], 1e-6);
    }
    std::vector<float> weights;
    gaussianKernel(1, true, weights);
    // Radius 1 gives a 3 by 3 kernel. The weights add up to 1, so filtering keeps the overall
    // brightness, and the largest is in the middle at index 4.
    ASSERT_EQ(weights.size(), 9u);
    EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0f), 1.0f, 1e-6);
    EXPECT_EQ(std::max_element(weights.begin(), weights.end()) - weights.begin(), 4);
    gaussianKernel(0, true, weights);
    EXPECT_EQ(weights, std::vector<float> { 1 }) << "radius 0 changes nothing instead of dividing by 0";
}

} // namespace
