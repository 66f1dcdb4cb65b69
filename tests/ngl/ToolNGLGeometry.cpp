// zvtool ngl geometry: the geometry functions, one case a line on stdin, answers as %.9g separated by
// spaces; a malformed line exits 2.
#include <cstdio>
#include <sstream>
#include <vector>

#include "ToolNGL.h"
#include "ZvTool.h"
#include "ngl/NGLGeometry.h"

namespace zvtool::ngl {

namespace {

using Numbers = std::vector<double>;

// Takes all remaining words of the line. It gives up at the first word parseDouble refuses,
// leaving the numbers read so far in out; run then rejects the whole line, so that partial list is
// not used.
bool numbers(std::istringstream& words, Numbers& out)
{
    out.clear();
    for (std::string word; words >> word;) {
        double value = 0;
        if (!parseDouble(word, -1e30, 1e30, value))
            return false;
        out.push_back(value);
    }
    return true;
}

// Reads two or three numbers starting at index at without a bounds check, so the caller must have
// tested n.size() first. Coordinates narrow to float, w is 1, and z is 0 unless withZ is set.
NGLVector4 point(const Numbers& n, size_t at, bool withZ)
{
    return { float(n[at]), float(n[at + 1]), withZ ? float(n[at + 2]) : 0.0f, 1 };
}

// Pairs up the numbers from first on. A "polygon" line with 8 numbers has its point in the first
// two, so first = 2 gives three vertices; with just 2 numbers the list is empty.
std::vector<NGLVector4> points(const Numbers& n, size_t first)
{
    std::vector<NGLVector4> out;
    for (size_t i = first; i + 1 < n.size(); i += 2)
        out.push_back(point(n, i, false));
    return out;
}

// The answer of one case; false for a malformed one.
bool run(const std::string& line, Numbers& answer)
{
    std::istringstream words(line);
    std::string op;
    Numbers n;
    if (!(words >> op) || !numbers(words, n))
        return false;
    answer.clear();
    // The count is part of each test, so a known name with the wrong number of values falls
    // through to the final false.
    if (op == "triangle" && n.size() == 12) {
        answer.push_back(pointInTriangle(point(n, 0, true), point(n, 3, true), point(n, 6, true), point(n, 9, true)));
        return true;
    }
    if (op == "polygon" && n.size() >= 2 && n.size() % 2 == 0) {
        answer.push_back(pointInPolygon(point(n, 0, false), points(n, 2)));
        return true;
    }
    if (op == "ray" && n.size() == 8) {
        answer.push_back(
            rayIntersectsSegment(point(n, 0, false), point(n, 2, false), point(n, 4, false), point(n, 6, false)));
        return true;
    }
    if (op == "orientation" && n.size() == 6) {
        float f[6];
        for (size_t i = 0; i < 6; ++i)
            f[i] = float(n[i]);
        answer.push_back(orientation(f, f + 2, f + 4));
        return true;
    }
    if (op == "segments" && n.size() == 8) {
        // Works on the doubles in n directly, without the float narrowing of point(). The position
        // is added only when the segments cross, so the answer holds either one number or three.
        double at[2] = { 0, 0 };
        bool crosses = segmentIntersection(&n[0], &n[2], &n[4], &n[6], at);
        answer.push_back(crosses);
        if (crosses)
            answer.insert(answer.end(), { at[0], at[1] });
        return true;
    }
    // A bare "hull" passes too, since zero is even, and hands convexHull an empty list.
    if (op == "hull" && n.size() % 2 == 0) {
        std::vector<uint64_t> indices;
        convexHull(points(n, 0), indices);
        for (uint64_t index : indices)
            answer.push_back(double(index));
        return true;
    }
    if (op == "cubic" && n.size() == 4) {
        // The array starts uninitialised, so just the first count entries, the ones the solver
        // reports, are copied. No roots gives an empty answer.
        double roots[3];
        int count = solveCubic(n[0], n[1], n[2], n[3], roots);
        answer.assign(roots, roots + count);
        return true;
    }
    // The range test comes before the int32_t conversion, which is undefined for a double that
    // does not fit. The round trip then refuses fractions: 2.5 converts to 2, which differs.
    if (op == "kernel" && n.size() == 2 && n[0] >= 0 && n[0] <= 64 && n[0] == double(int32_t(n[0]))
        && (n[1] == 0 || n[1] == 1)) {
        std::vector<float> weights;
        gaussianKernel(int32_t(n[0]), n[1] == 1, weights);
        answer.assign(weights.begin(), weights.end());
        return true;
    }
    return false;
}

} // namespace

int geometry()
{
    std::istringstream lines(readStdin());
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        Numbers answer;
        if (!run(line, answer))
            return usageError("ngl geometry: malformed line: " + line);
        for (size_t i = 0; i < answer.size(); ++i)
            std::printf(i == 0 ? "%.9g" : " %.9g", answer[i]);
        // Printed for an empty answer as well, so output lines stay in step with the non-blank
        // input lines.
        std::printf("\n");
    }
    return 0;
}

} // namespace zvtool::ngl
