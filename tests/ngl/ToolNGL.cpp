// zvtool ngl math: one case per stdin line, an operation and its numbers; the results as %.9g
// joined by single spaces, "error" for a line that can't be read (the exit status is then 1).
// Matrices are sixteen floats in storage order.
#include "ToolNGL.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "ZvTool.h"
#include "ngl/NGLMath.h"

namespace {

using Numbers = std::vector<float>;

// Needs sixteen numbers from index first on and doesn't check for them; the count in the
// operation's table entry has to cover them. For "multiply" that is 32, with matrices at 0 and 16.
NGLMatrix4 matrixAt(const Numbers& n, size_t first)
{
    return NGLMatrix4::make(&n[first]);
}

Numbers elements(const NGLMatrix4& matrix)
{
    return Numbers(matrix.m.begin(), matrix.m.end());
}

Numbers vector(const NGLVector4& v)
{
    return { v.x, v.y, v.z, v.w };
}

// One entry of the table. The run functions index their numbers without a bounds check, so they
// rely on runLine() having compared the size with count first.
struct Operation {
    // The exact number of values after the operation's name, not a minimum.
    size_t count;
    std::function<Numbers(const Numbers&)> run;
};

// The table is built on the first call and lives until exit, so iterators and references into it
// stay valid between calls.
const std::map<std::string, Operation>& operations()
{
    static const std::map<std::string, Operation> table = {
        { "multiply",
            { 32, [](const Numbers& n) { return elements(NGLMatrix4::multiply(matrixAt(n, 0), matrixAt(n, 16))); } } },
        { "inverse", { 16, [](const Numbers& n) { return elements(matrixAt(n, 0).inverse()); } } },
        { "determinant", { 16, [](const Numbers& n) { return Numbers { matrixAt(n, 0).determinant() }; } } },
        { "transposed", { 16, [](const Numbers& n) { return elements(matrixAt(n, 0).transposed()); } } },
        { "normalMatrix",
            { 16,
                [](const Numbers& n) {
                    // Just the first nine elements are printed, so this line of output is shorter
                    // than that of the other matrix operations.
                    Numbers all = elements(matrixAt(n, 0).normalMatrix());
                    return Numbers(all.begin(), all.begin() + 9);
                } } },
        { "translation", { 3, [](const Numbers& n) { return elements(NGLMatrix4::translation(n[0], n[1], n[2])); } } },
        { "scaling", { 3, [](const Numbers& n) { return elements(NGLMatrix4::scaling(n[0], n[1], n[2])); } } },
        { "rotation", { 4, [](const Numbers& n) { return elements(NGLMatrix4::rotation(n[0], n[1], n[2], n[3])); } } },
        { "rotationX", { 1, [](const Numbers& n) { return elements(NGLMatrix4::rotationX(n[0])); } } },
        { "rotationY", { 1, [](const Numbers& n) { return elements(NGLMatrix4::rotationY(n[0])); } } },
        { "rotationZ", { 1, [](const Numbers& n) { return elements(NGLMatrix4::rotationZ(n[0])); } } },
        { "rotationFromEuler",
            { 3, [](const Numbers& n) { return elements(NGLMatrix4::rotationFromEuler(n[0], n[1], n[2])); } } },
        { "eulerAngles",
            { 16,
                [](const Numbers& n) {
                    // The three angles are left unset here because eulerAngles() returns them
                    // through its reference parameters.
                    float a, b, g;
                    matrixAt(n, 0).eulerAngles(a, b, g);
                    return Numbers { a, b, g };
                } } },
        { "fromQuaternion",
            { 4,
                [](const Numbers& n) {
                    return elements(NGLMatrix4::fromQuaternion({ n[0], n[1], n[2], n[3] }));
                } } },
        { "quaternion",
            { 16,
                [](const Numbers& n) {
                    NGLQuaternion q = matrixAt(n, 0).quaternion();
                    return Numbers { q.x, q.y, q.z, q.w };
                } } },
        { "ortho",
            { 6, [](const Numbers& n) { return elements(NGLMatrix4::ortho(n[0], n[1], n[2], n[3], n[4], n[5])); } } },
        { "frustum",
            { 6, [](const Numbers& n) { return elements(NGLMatrix4::frustum(n[0], n[1], n[2], n[3], n[4], n[5])); } } },
        { "perspective",
            { 4, [](const Numbers& n) { return elements(NGLMatrix4::perspective(n[0], n[1], n[2], n[3])); } } },
        { "lookAt",
            { 25,
                [](const Numbers& n) {
                    // lookAt() works on an existing matrix, so the case supplies the starting one:
                    // 16 elements and 9 further numbers make 25.
                    NGLMatrix4 m = matrixAt(n, 0);
                    m.lookAt(n[16], n[17], n[18], n[19], n[20], n[21], n[22], n[23], n[24]);
                    return elements(m);
                } } },
        { "transformVector",
            { 20,
                [](const Numbers& n) {
                    NGLVector4 v { n[16], n[17], n[18], n[19] };
                    // The vector is changed in place, so v is both the input and the result;
                    // project and unproject below work the same way.
                    NGLMatrix4::transformVector(matrixAt(n, 0), v);
                    return vector(v);
                } } },
        { "project",
            { 22,
                [](const Numbers& n) {
                    // The numbers are a matrix at 0, a vector at 16 and a pair at 20, 22 in all.
                    NGLVector4 v { n[16], n[17], n[18], n[19] };
                    NGLMatrix4::project(matrixAt(n, 0), v, { n[20], n[21] });
                    return vector(v);
                } } },
        { "unproject",
            { 22,
                [](const Numbers& n) {
                    NGLVector4 v { n[16], n[17], n[18], n[19] };
                    NGLMatrix4::unproject(matrixAt(n, 0), v, { n[20], n[21] });
                    return vector(v);
                } } },
        { "boxTransform",
            { 22,
                [](const Numbers& n) {
                    // Here the box comes first and the matrix starts at index 6, unlike the
                    // operations above that begin with the matrix.
                    NGLBBox box = NGLBBox::transformed({ n[0], n[1], n[2], n[3], n[4], n[5] }, matrixAt(n, 6));
                    // A brace list refuses narrowing conversions, so the casts keep it valid if
                    // the box's members are wider than float.
                    return Numbers { float(box.x), float(box.y), float(box.z), float(box.width), float(box.height),
                        float(box.depth) };
                } } },
        { "boxUnite",
            { 12,
                [](const Numbers& n) {
                    NGLBBox box { n[0], n[1], n[2], n[3], n[4], n[5] };
                    // unite() grows the first box in place; the second is just read.
                    box.unite({ n[6], n[7], n[8], n[9], n[10], n[11] });
                    return Numbers { float(box.x), float(box.y), float(box.z), float(box.width), float(box.height),
                        float(box.depth) };
                } } },
        { "quatMultiply",
            { 8,
                [](const Numbers& n) {
                    NGLQuaternion q = NGLQuaternion::multiply({ n[0], n[1], n[2], n[3] }, { n[4], n[5], n[6], n[7] });
                    return Numbers { q.x, q.y, q.z, q.w };
                } } },
        { "rotationBetween",
            { 6,
                [](const Numbers& n) {
                    // The fourth component of both vectors is fixed at 1, so a case gives three
                    // numbers for each, six in all.
                    NGLQuaternion q = NGLQuaternion::rotationBetween({ n[0], n[1], n[2], 1 }, { n[3], n[4], n[5], 1 });
                    return Numbers { q.x, q.y, q.z, q.w };
                } } },
    };
    return table;
}

// curve TYPE P Q FROM TO T: P is the parameter of types 1 and 2; P and Q the fractions of type 4.
bool runCurve(std::istringstream& words, Numbers& results)
{
    int64_t type = 0;
    std::string typeText;
    std::string text[5];
    // The range is that of uint32_t, so the cast below loses nothing; a type number the engine
    // doesn't know is passed on to the curve, not refused here.
    if (!(words >> typeText) || !zvtool::parseInteger(typeText, 0, 0xFFFFFFFF, type))
        return false;
    double v[5];
    for (int i = 0; i < 5; ++i) {
        if (!(words >> text[i]) || !zvtool::parseDouble(text[i], -1e30, 1e30, v[i]))
            return false;
    }
    NGLAnimationCurve curve;
    curve.type = uint32_t(type);
    if (type == NGLAnimationCurve::DipAndReturn) {
        // Converting a double outside the range of uint16_t is undefined, so the range is tested
        // before the casts. Fractions are then cut off: 1.9 becomes 1.
        if (v[0] < 0 || v[0] > 65535 || v[1] < 0 || v[1] > 65535)
            return false;
        // This replaces the whole curve, including the type set above.
        curve = NGLAnimationCurve::dipAndReturn(uint16_t(v[0]), uint16_t(v[1]));
    } else {
        curve.parameter = float(v[0]);
    }
    results = { curve.value(float(v[2]), float(v[3]), float(v[4])) };
    return true;
}

// Returns false for a line it can't read, and then results must not be used. A blank line has no
// operation name, so it counts as an error too.
bool runLine(const std::string& line, Numbers& results)
{
    std::istringstream words(line);
    std::string name;
    if (!(words >> name))
        return false;
    // A curve line doesn't go through the table and its count, so the test for leftover words is
    // made here.
    if (name == "curve")
        return runCurve(words, results) && !(words >> name);
    auto found = operations().find(name);
    if (found == operations().end())
        return false;
    Numbers numbers;
    for (std::string word; words >> word;) {
        double value = 0;
        // The limit of 1e30 lies well inside the range of float, about 3.4e38, so the cast below
        // can't overflow.
        if (!zvtool::parseDouble(word, -1e30, 1e30, value))
            return false;
        numbers.push_back(float(value));
    }
    // Must come before run(), which reads fixed indices. "translation 1 2" fails here, and so does
    // the same line with four numbers.
    if (numbers.size() != found->second.count)
        return false;
    results = found->second.run(numbers);
    return true;
}

// Prints one line for each line read, errors included, so the nth line of output belongs to the
// nth line of input.
int math(const zvtool::Arguments&)
{
    std::istringstream lines(zvtool::readStdin());
    int status = 0;
    for (std::string line; std::getline(lines, line);) {
        Numbers results;
        if (!runLine(line, results)) {
            std::printf("error\n");
            // The status stays 1 once a line has failed, but the lines after it still run.
            status = 1;
            continue;
        }
        // Nine significant digits are enough to tell any two floats apart, so the printed text can
        // be read back to the same value.
        for (size_t i = 0; i < results.size(); ++i)
            std::printf(i == 0 ? "%.9g" : " %.9g", double(results[i]));
        std::printf("\n");
    }
    return status;
}

// Picks the function for the subcommand in arguments[0]. The order matters: subcommands with
// arguments of their own are handled before the syntax check, and those that just read stdin come
// after it.
int ngl(const zvtool::Arguments& arguments)
{
    const char* usage
        = "usage: ngl math|transactions|scene|picking|sprite|route|frame|layer (input on stdin) | ngl shader-source "
          "[--define NAME=VALUE]... "
          "| ngl model sphere S T | ngl model standard N | ngl model load FILE | ngl model n3d IN OUT | ngl geometry "
          "(cases on stdin) | ngl text-width|text-bounds --font NAME --size N [--style S] "
          "TEXT | ngl text-measure (the same) [--mode M] [--max W,H] TEXT | ngl font --font NAME --size N [--style S] "
          "[--fixed] | ngl draw W H OUT.png (commands on stdin) | ngl gl-info | ngl gl-calls (operations on stdin) "
          "| ngl render W H OUT.png [--scale S] [--pick X,Y]... (scene on stdin) | ngl window W H [--quit-after MS] "
          "(scene on stdin) | ngl widgets [--scale S] (scene on stdin) | ngl layout (container on stdin) | ngl markup "
          "(text on stdin)";
    if (arguments.empty())
        return zvtool::usageError(usage);
    const std::string& sub = arguments[0];
    if (sub == "shader-source")
        return zvtool::ngl::shaderSource(arguments);
    if (sub == "model")
        return zvtool::ngl::model(arguments);
    // One function serves several subcommands here, so the name is passed along for it to choose
    // by; text() and render() get it for the same reason.
    if (sub == "gl-info" || sub == "gl-calls" || sub == "render")
        return zvtool::ngl::openGL(sub, arguments);
    if (sub == "window")
        return zvtool::ngl::window(arguments);
    if (sub == "widgets")
        return zvtool::ngl::widgets(arguments);
    if (sub == "text-width" || sub == "text-measure" || sub == "text-bounds" || sub == "font" || sub == "draw")
        return zvtool::ngl::text(sub, arguments);
    // Stands after the subcommands that take options or operands, which would be refused here. A
    // new one that takes arguments belongs above this line.
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return zvtool::usageError(usage);
    if (sub == "math")
        return math(arguments);
    if (sub == "geometry")
        return zvtool::ngl::geometry();
    if (sub == "transactions")
        return zvtool::ngl::transactions();
    if (sub == "layout")
        return zvtool::ngl::layout();
    if (sub == "markup")
        return zvtool::ngl::markup();
    if (sub == "scene")
        return zvtool::ngl::scene();
    if (sub == "picking" || sub == "sprite" || sub == "route" || sub == "frame" || sub == "layer")
        return zvtool::ngl::render(sub);
    // Reached by an unknown name that passed the syntax check.
    return zvtool::usageError(usage);
}

} // namespace

// This help text is kept apart from the usage string in ngl(), so a new subcommand has to be added
// to both as well as to the dispatch.
ZV_TOOL_COMMAND("ngl",
    "math (one case a line on stdin: OP NUMBERS...) | transactions | scene | picking | sprite | route | frame | layer "
    "(scripts on stdin) | shader-source "
    "[--define NAME=VALUE]... (source on stdin) | model sphere S T | model standard N | model load FILE | model n3d "
    "IN OUT | geometry (cases on stdin) | text-width|text-bounds|"
    "text-measure --font NAME --size N [--style S] TEXT | font --font NAME --size N [--style S] [--fixed] | draw W H "
    "OUT.png (commands on stdin) | gl-info | gl-calls (operations on stdin) | render W H OUT.png [--scale S] "
    "[--pick X,Y]... [--trace-tiles] | window W H [--quit-after MS] (scene on stdin) | widgets [--scale S] (scene on "
    "stdin) | layout (container on stdin) | markup (link markup on stdin)",
    ngl);
