// zvtool ngl scene, shader-source and model at a shell; prepared shader sources checked by glslangValidator
// as desktop GLSL 1.10.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"

namespace {

interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' ngl " + arguments, input);
}

// Writes the source under a name whose extension names the stage, and validates it as desktop GLSL.
int validate(const std::string& source, const std::string& name)
{
    auto path = interop::scratch() / name;
    interop::writeFile(path, source);
    return interop::run("glslangValidator -d '" + path.string() + "' > /dev/null 2>&1").status;
}

const char* const kVertex = "precision highp float;precision lowp int;\n"
                            "uniform highp mat4 u_mvpMatrix;\n"
                            "attribute highp vec4 a_vertex;\n"
                            "attribute mediump vec2 a_texCoord;\n"
                            "varying mediump vec2 v_texCoord;\n"
                            "void main() { v_texCoord = a_texCoord; gl_Position = u_mvpMatrix * a_vertex; }\n";
const char* const kFragment
    = "precision highp float;precision lowp int;\n"
      "uniform lowp float u_alpha;\n"
      "uniform sampler2D u_map_0;\n"
      "varying mediump vec2 v_texCoord;\n"
      "void main() {\n"
      "#ifdef PREMULTIPLIED\n"
      "    gl_FragColor = texture2D(u_map_0, v_texCoord) * u_alpha;\n"
      "#else\n"
      "    lowp vec4 c = texture2D(u_map_0, v_texCoord); gl_FragColor = vec4(c.rgb, c.a * u_alpha);\n"
      "#endif\n"
      "}\n";

} // namespace

TEST(ToolNGLSceneTest, PreparedSourcesAreDesktopGLSL)
{
    ASSERT_NE(validate(kFragment, "raw.frag"), 0) << "precision qualifiers are not desktop GLSL 1.10";
    struct Case {
        const char* source;
        const char* name;
        const char* arguments;
    };
    const Case cases[] = {
        { kVertex, "prepared.vert", "" },
        { kFragment, "prepared.frag", "" },
        { kFragment, "defined.frag", " --define PREMULTIPLIED=1 --define SCALE=2.0" },
    };
    for (const Case& c : cases) {
        auto prepared = tool(std::string("shader-source") + c.arguments, c.source);
        ASSERT_EQ(prepared.status, 0) << c.name;
        EXPECT_EQ(prepared.output.find("lowp"), std::string::npos);
        EXPECT_EQ(validate(prepared.output, c.name), 0) << c.name << ":\n" << prepared.output;
    }
    EXPECT_EQ(tool("shader-source --define =1").status, 2);
}

TEST(ToolNGLSceneTest, ModelsPrintTheirMeshes)
{
    auto square = tool("model standard 2");
    EXPECT_EQ(square.status, 0);
    EXPECT_EQ(square.output,
        "stride 5 vertices 4 indices 6 format 2 3 0 2 0 0 0 0 0 0 0 0\n"
        "0 0 0 0 1\n1 0 0 1 1\n1 1 0 1 0\n0 1 0 0 0\n"
        "0 1 2\n2 3 0\n");
    auto sphere = tool("model sphere 32 32");
    EXPECT_EQ(sphere.output.substr(0, sphere.output.find('\n')), "stride 8 vertices 1054 indices 5760 format 5 3 3 2 0 0 0 0 0 0 0 0");
    EXPECT_EQ(std::count(sphere.output.begin(), sphere.output.end(), '\n'), 1 + 1054 + 1920);
    EXPECT_EQ(tool("model standard 9").status, 1);
    EXPECT_EQ(tool("model sphere 32").status, 2);
}

TEST(ToolNGLSceneTest, ScenesPrintParentsListsAndAnswers)
{
    const char* script = "obj 1\nobj 2\nobj 3\ntex 4\n"
                         "box 2 1 2 0 10 20 0\n"
                         "add 1 2\nadd 1 3\n"
                         "current 1\nchildren 1\nparent 2\n"
                         "flush\n"
                         "children 1\nbounds 1\n"
                         "set 1 2,4,3\nflush\nchildren 1\n"
                         "replace 1 3\nflush\nparent 2\n"
                         "fit 3 0\nvisible 3\n"
                         "max 3 100 0 0\nmeasure 3\n"
                         "bitmap 4 201 10\nscale 4 2 1 1\npoints 4\nflush\ntextures\n"
                         "bitmap 4 -\nflush\ntextures\n"
                         "bubble 2\n";
    auto outcome = tool("scene", script);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output,
        "current 1 2,3\nchildren 1 -\nparent 2 1\n"
        "setParent 2 1\nsetParent 3 1\n"
        "children 1 2,3\nbounds 1 1 2 0 10 20 0\n"
        "setParent 3 -\nsetParent 4 1\nsetParent 3 1\nchildren 1 2,4,3\n"
        "setParent 2 -\nsetParent 4 -\nsetParent 3 -\nsetParent 3 1\nparent 2 -\n"
        "visible 3 0\nmeasure 3 100 0 0\npoints 4 101 5\ntextures 1\ntextures 0\nbubble 2 1\n"
        "setParent 3 -\n");
    for (const char* bad : { "obj 0\n", "obj 1\nadd 1 2\n", "tex 1\nbitmap 1 0 5\n", "obj 1\nshow 1 2\n" })
        EXPECT_EQ(tool("scene", bad).status, 2) << bad;
}
