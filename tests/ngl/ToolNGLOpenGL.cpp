// zvtool ngl gl-info, gl-calls and render: the OpenGL back-end on a headless EGL context. gl-calls
// answers each state or texture operation with its result and the OpenGL calls it made; render draws a
// scene and writes the picture as PNG.
#include <cstdio>
#include <iostream>
#include <map>

#include "CvShared/core/NData.h"
#include "ToolNGL.h"
#include "ToolNGLGLScene.h"
#include "ZvTool.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"

namespace zvtool::ngl {

namespace {

using Words = GLScene::Words;

// Status 1 keeps an unusable OpenGL set-up apart from bad usage, which exits 2.
int noContext(const std::string& error)
{
    std::fprintf(stderr, "ngl: no OpenGL context: %s\n", error.c_str());
    return 1;
}

// glGetString returns null when the query fails, and building a std::string from null is
// undefined, so null becomes an empty string.
std::string text(const GLubyte* value)
{
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
}

int glInfo(const Arguments& arguments)
{
    if (!checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    std::string error;
    // A 1 by 1 surface is enough, since this command only queries the context and draws nothing.
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), 1, 1, &error);
    if (context == nullptr)
        return noContext(error);
    const NGLGLFunctions& gl = context->functions();
    // A failed glGetIntegerv leaves its output alone, so these start at 0. A mask left at 0 has no
    // core bit and prints as compatibility.
    GLint mask = 0, maxTexture = 0;
    gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    std::printf("vendor=%s\nrenderer=%s\nversion=%s\nglsl=%s\nprofile=%s\nmax-texture=%d\n",
        text(gl.GetString(GL_VENDOR)).c_str(), text(gl.GetString(GL_RENDERER)).c_str(),
        text(gl.GetString(GL_VERSION)).c_str(), text(gl.GetString(GL_SHADING_LANGUAGE_VERSION)).c_str(),
        (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0 ? "core" : "compatibility", maxTexture);
    return 0;
}

// ---- gl-calls

bool flag(const std::string& word, bool& value)
{
    if (word != "0" && word != "1")
        return false;
    value = word == "1";
    return true;
}

// Needs exactly count words from index first to the end of the line. A caller with more words
// after its numbers must pass a shortened copy, as texture() does. The limits are inclusive of
// what the caller's later narrowing casts can take or wrap on purpose.
bool integers(const Words& words, size_t first, size_t count, int64_t min, int64_t max, std::vector<int64_t>& out)
{
    if (words.size() != first + count)
        return false;
    out.clear();
    for (size_t i = first; i < words.size(); ++i) {
        int64_t value = 0;
        if (!parseInteger(words[i], min, max, value))
            return false;
        out.push_back(value);
    }
    return true;
}

// Pixels of a pattern the size of the upload: only the calls are looked at.
const void* patternPixels(std::vector<uint8_t>& store, int64_t stride, int64_t rows)
{
    // The 16 extra bytes keep the buffer from being empty, so the returned pointer is not null
    // even for a stride or row count of 0. Neither value may be negative, as the cast to size_t
    // would make it huge. The pointer is valid as long as store is left unchanged.
    store.assign(size_t(stride * rows) + 16, 0);
    // The pattern wraps at a byte: index 36 holds 252, and index 37 is 259, stored as 3.
    for (size_t i = 0; i < store.size(); ++i)
        store[i] = uint8_t(i * 7);
    return store.data();
}

// Runs the gl-calls lines against one state manager. The two pointers are borrowed, so the context
// and state manager must outlive the script; the textures it holds stay alive between lines.
class CallScript {
public:
    CallScript(NGLOpenGLContextEGL* context, NGLStateManager* stateManager)
        : m_context(context)
        , m_sm(stateManager)
    {
    }

    // The answer, "-" for none; false for a malformed line.
    bool run(const Words& words, std::string& answer);

private:
    bool texture(const Words& words, std::string& answer);

    NGLOpenGLContextEGL* m_context;
    NGLStateManager* m_sm;
    // Textures by the name used in the script. The first "tex" line with a name creates the
    // texture, and later lines with that name work on the same one.
    std::map<std::string, NSmartPtr<NGLTexture>> m_textures;
};

bool CallScript::run(const Words& words, std::string& answer)
{
    // The caller has to skip blank lines, since the first word is read without a test.
    const std::string& op = words[0];
    std::vector<int64_t> n;
    bool on = false;
    // Set ahead of the branches, so an operation without a result needs no answer of its own.
    // Those with a result overwrite it.
    answer.assign(1, '-');
    // Serves the setters that take one flag and return nothing. The flag is checked before the
    // setter runs, so a malformed word makes no OpenGL call.
    auto toggle = [&](void (NGLStateManager::*set)(bool)) {
        if (words.size() != 2 || !flag(words[1], on))
            return false;
        (m_sm->*set)(on);
        return true;
    };
    if (op == "reset" && words.size() == 1) {
        m_sm->resetState();
        return true;
    }
    if (op == "depthTest")
        return toggle(&NGLStateManager::setDepthTest);
    if (op == "depthWrite")
        return toggle(&NGLStateManager::setDepthWrite);
    if (op == "culling")
        return toggle(&NGLStateManager::setCulling);
    if (op == "frontFace")
        return toggle(&NGLStateManager::setFrontFaceCounterClockwise);
    if (op == "scissorTest")
        return toggle(&NGLStateManager::setScissorTest);
    if (op == "stencilTest")
        return toggle(&NGLStateManager::setStencilTest);
    // Kept out of toggle because this setter returns a result, which becomes the answer.
    if (op == "polygonOffset" && words.size() == 2 && flag(words[1], on)) {
        answer = std::to_string(m_sm->setPolygonOffsetFill(on));
        return true;
    }
    // The limits match int32_t, so the casts below keep each value as written.
    if (op == "viewport" && integers(words, 1, 4, INT32_MIN, INT32_MAX, n)) {
        m_sm->setViewport(int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
        return true;
    }
    if (op == "getViewport" && words.size() == 1) {
        int32_t v[4];
        m_sm->getViewport(&v[0], &v[1], &v[2], &v[3]);
        answer = std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + ","
            + std::to_string(v[3]);
        return true;
    }
    if (op == "lineWidth" && words.size() == 2) {
        double width = 0;
        if (!parseDouble(words[1], 0, 1e6, width))
            return false;
        answer = std::to_string(m_sm->setLineWidth(float(width)));
        return true;
    }
    if (op == "blendMode" && integers(words, 1, 1, INT32_MIN, INT32_MAX, n)) {
        m_sm->setBlendMode(int32_t(n[0]));
        return true;
    }
    if (op == "blendFunc" && integers(words, 1, 4, INT32_MIN, INT32_MAX, n)) {
        m_sm->setBlendFunc(int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
        return true;
    }
    if (op == "getBlendFunc" && words.size() == 1) {
        int32_t f[4];
        m_sm->getBlendFunc(&f[0], &f[1], &f[2], &f[3]);
        answer = std::to_string(f[0]) + "," + std::to_string(f[1]) + "," + std::to_string(f[2]) + ","
            + std::to_string(f[3]);
        return true;
    }
    // Unlike the viewport, this rectangle takes fractions. All four words are read before the
    // setter runs, so a bad one leaves the scissor rectangle as it was.
    if (op == "scissorRect" && words.size() == 5) {
        double r[4];
        for (int i = 0; i < 4; ++i) {
            if (!parseDouble(words[size_t(1 + i)], -1e9, 1e9, r[i]))
                return false;
        }
        NRect rect { r[0], r[1], r[2], r[3] };
        m_sm->setScissorRect(&rect);
        return true;
    }
    // The range spans both signed and unsigned 32-bit values so that the mask can be written
    // either way: -1 and 4294967295 both become a mask with all 32 bits set.
    if (op == "stencilFunc" && integers(words, 1, 3, INT32_MIN, UINT32_MAX, n)) {
        m_sm->setStencilFunc(int32_t(n[0]), int32_t(n[1]), uint32_t(n[2]));
        return true;
    }
    if (op == "stencilOp" && integers(words, 1, 3, INT32_MIN, INT32_MAX, n)) {
        m_sm->setStencilOp(int32_t(n[0]), int32_t(n[1]), int32_t(n[2]));
        return true;
    }
    // The whole uint32_t range is accepted, so a script can pass any combination of mask bits to
    // clear.
    if (op == "clear" && integers(words, 1, 1, 0, UINT32_MAX, n)) {
        m_sm->clear(uint32_t(n[0]));
        return true;
    }
    if (op == "feature" && integers(words, 1, 1, INT32_MIN, INT32_MAX, n)) {
        answer = std::to_string(m_sm->isFeatureSupported(int32_t(n[0])));
        return true;
    }
    // texture() reads the name in words[1] and the operation in words[2] without checking, which
    // this size test allows.
    if (op == "tex" && words.size() >= 3)
        return texture(words, answer);
    return false;
}

bool CallScript::texture(const Words& words, std::string& answer)
{
    // A reference to the map slot, so the assignment below also stores the new texture under its
    // name. Any OpenGL calls made by the creation count towards the answer of the line that first
    // names it.
    NSmartPtr<NGLTexture>& texture = m_textures[words[1]];
    if (texture == nullptr)
        texture = NGLTexture::create(m_sm);
    const std::string& op = words[2];
    std::vector<int64_t> n;
    std::vector<uint8_t> store;
    bool bottomUp = false;
    // integers insists on an exact word count, so it gets a copy of the first seven words and
    // reads words 3 to 6; word 7 is the flag. The second to fourth numbers are width, height and
    // bytes per row: 4, 2 and 16 need 32 bytes of pattern, and the store holds 48.
    if ((op == "upload" || op == "update") && words.size() == 8
        && integers(Words(words.begin(), words.begin() + 7), 3, 4, 0, 16384, n) && flag(words[7], bottomUp)) {
        NIntSize size { n[1], n[2] };
        const void* pixels = patternPixels(store, n[3], n[2]);
        // Both operations take the same arguments, so one branch serves them and the answer is the
        // result code either returns.
        int32_t result = op == "upload" ? texture->upload(pixels, &size, int32_t(n[0]), uint64_t(n[3]), bottomUp)
                                        : texture->update(pixels, &size, int32_t(n[0]), uint64_t(n[3]), bottomUp);
        answer = std::to_string(result);
        return true;
    }
    if (op == "rect" && words.size() == 10) {
        // The ten words are cut into three parts: the rectangle in words 3 to 6, which may be
        // negative so that a script can reach outside the texture, two non-negative numbers in
        // words 7 and 8, and the flag in word 9.
        std::vector<int64_t> r, f;
        if (!integers(Words(words.begin(), words.begin() + 7), 3, 4, -16384, 16384, r)
            || !integers(Words(words.begin() + 7, words.begin() + 9), 0, 2, 0, 16384, f) || !flag(words[9], bottomUp))
            return false;
        NIntRect rect { r[0], r[1], r[2], r[3] };
        // A negative height would turn into an enormous buffer size, so the pattern is sized for
        // at least 0 rows. The rectangle itself still reaches updateRect with the height as
        // written.
        const void* pixels = patternPixels(store, f[1], std::max<int64_t>(r[3], 0));
        answer = std::to_string(texture->updateRect(pixels, &rect, int32_t(f[0]), uint64_t(f[1]), bottomUp));
        return true;
    }
    if (op == "empty" && integers(words, 3, 2, 0, 16384, n)) {
        NIntSize size { n[0], n[1] };
        answer = std::to_string(texture->createEmpty(&size));
        return true;
    }
    if (op == "filter" && integers(words, 3, 1, INT32_MIN, INT32_MAX, n)) {
        texture->setFilter(int32_t(n[0]));
        return true;
    }
    return false;
}

// Joins the calls with single spaces. "-" stands for no calls, so each answer keeps both of its
// parts around the colon.
std::string joined(const std::vector<std::string>& calls)
{
    if (calls.empty())
        return "-";
    std::string line;
    for (const std::string& call : calls)
        line += (line.empty() ? "" : " ") + call;
    return line;
}

int glCalls(const Arguments& arguments)
{
    if (!checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    std::string error;
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), 64, 64, &error);
    if (context == nullptr)
        return noContext(error);
    // The log wraps the loaded functions and is installed before the state manager is created, so
    // the state manager's calls pass through it from the start.
    context->setFunctions(NGLGLCallLog::start(context->loadedFunctions()));
    NSmartPtr<NGLStateManager> stateManager = NGLStateManager::create(context);
    auto* openGL = queryInterfaceAs<NGLOpenGLStateManager>(stateManager.get());
    if (openGL == nullptr)
        return noContext("the OpenGL back-end is not registered");
    // The same calls whatever the build type.
    openGL->setChecksErrors(true);
    CallScript script(context, stateManager);
    // Throws away the calls made while setting up, so that the first line's answer lists only its
    // own.
    NGLGLCallLog::take();
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
        Words words = GLScene::split(line);
        if (words.empty())
            continue;
        std::string answer;
        if (!script.run(words, answer)) {
            status = usageError("ngl gl-calls: malformed line: " + line);
            break;
        }
        // The log is taken once per line, straight after the operation ran, which ties each call
        // to the line that caused it.
        std::printf("%s: %s\n", answer.c_str(), joined(NGLGLCallLog::take()).c_str());
        std::fflush(stdout);
    }
    // Resources are released while the context is still alive. The plain functions then go back
    // in, so whatever the script's textures and the state manager do when they are destroyed at
    // return no longer reaches the log.
    stateManager->releaseResources();
    context->setFunctions(context->loadedFunctions());
    return status;
}

// ---- render

bool parsePoint(const std::string& text, double& x, double& y)
{
    // Splits at the first comma, and everything after it must parse as y. x may already be written
    // when y fails, so callers must not use either value after false.
    size_t comma = text.find(',');
    return comma != std::string::npos && parseDouble(text.substr(0, comma), -1e6, 1e6, x)
        && parseDouble(text.substr(comma + 1), -1e6, 1e6, y);
}

// The source must hold width times height pixels with the bottom row first.
int writePNG(const std::string& path, const std::vector<uint32_t>& bottomUp, int32_t width, int32_t height)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    // The bitmap needs its size before rows can be addressed, and a refused size ends here with an
    // error status and no file.
    if (bitmap->setSize(width, height) != 0)
        return resultError(-1);
    // Bitmap rows start at the top, so the order is reversed: in a picture of 3 rows, row 0 comes
    // from source row 2. Copying row by row through rowAddress leaves the bitmap free to space its
    // rows as it likes.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(
            bitmap->rowAddress(row), bottomUp.data() + size_t(height - 1 - row) * size_t(width), size_t(width) * 4);
    return writeBitmapPNG(bitmap, path);
}

// All arguments, the picks included, are checked before a context is created, so bad usage is
// reported as such even where OpenGL is missing. Sizes on the command line are in points; the
// scale turns them into pixels.
int renderScene(const Arguments& arguments)
{
    Syntax syntax({ "--scale" }, { "--trace-tiles" }, 4, 4, { "--pick" });
    Arguments words;
    if (!checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t width = 0, height = 0;
    double scale = 1;
    if (!parseInteger(words[1], 1, 4096, width) || !parseInteger(words[2], 1, 4096, height)
        || !doubleOption(arguments, "--scale", 1, 0.25, 8, scale))
        return usageError("usage: ngl render W H OUT.png [--scale S] [--pick X,Y]... [--trace-tiles]");
    // Collected now but carried out only after the picture has been written, in the order given.
    std::vector<std::pair<double, double>> picks;
    for (const std::string& text : optionValues(arguments, syntax, "--pick")) {
        double x = 0, y = 0;
        if (!parsePoint(text, x, y))
            return usageError("ngl render: bad --pick " + text);
        picks.emplace_back(x, y);
    }
    // Fractions of a pixel are cut off: 101 points at scale 1.5 are 151.5, so the picture is 151
    // pixels wide.
    auto pixelWidth = int32_t(double(width) * scale), pixelHeight = int32_t(double(height) * scale);
    NGLContextParams params;
    params.contentScale = float(scale);
    std::string error;
    // One point at scale 0.25 truncates to 0 pixels, so the surface is held to at least 1 in each
    // direction.
    auto context = NGLOpenGLContextEGL::create(params, std::max(pixelWidth, 1), std::max(pixelHeight, 1), &error);
    if (context == nullptr)
        return noContext(error);
    NSmartPtr<NGLRenderManager> manager = NGLRenderManager::create(context);
    NGLStateManager* sm = manager->stateManager();
    // A manager can exist without the wanted back-end, so the renderer type is checked before
    // anything is drawn.
    if (sm == nullptr || sm->rendererType() != kNGLRendererOpenGL)
        return noContext("the OpenGL back-end is not registered");
    manager->setContentScale(float(scale));
    // The view frame and the scene are given in points, while the viewport and the read-back below
    // use pixels. The content scale links the two.
    NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), { 0, 0, double(width), double(height) });
    GLScene scene(manager, double(width), double(height));
    scene.setTraceTiles(hasFlag(arguments, "--trace-tiles"));
    // Draws one frame. The flush comes first so that the script lines read so far are in it.
    // Viewport and blend mode are set again each time, so a frame does not depend on state left
    // behind by the one before.
    auto frame = [&] {
        scene.flush();
        sm->setViewport(0, 0, pixelWidth, pixelHeight);
        // Sprites hold premultiplied pixels (decoded images are).
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
        // Asks for drawing even when the script has changed nothing since the last frame.
        manager->setNeedsRender();
        manager->frame();
    };
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
        Words scriptWords = GLScene::split(line);
        if (scriptWords.empty())
            continue;
        // Handled here because the scene does not know this word. It renders in mid-script, so
        // later lines act on a scene that has already been drawn.
        if (scriptWords.size() == 1 && scriptWords[0] == "frame") {
            frame();
            continue;
        }
        if (!scene.apply(scriptWords)) {
            status = usageError("ngl render: malformed line: " + line);
            break;
        }
    }
    if (status == 0) {
        // One more frame follows the last line, so a script without any "frame" line still gives a
        // picture. A malformed line skips this and writes no file.
        frame();
        std::vector<uint32_t> pixels(size_t(pixelWidth) * size_t(pixelHeight));
        // Read before the picks below, so that their picking passes cannot end up in the picture.
        sm->readPixels(0, 0, pixelWidth, pixelHeight, pixels.data(), 0);
        status = writePNG(words[3], pixels, pixelWidth, pixelHeight);
        for (const auto& [x, y] : picks) {
            // The picking pass tells objects apart by colour, and blending would mix two
            // identifiers into a third. The mode is set again for each pick in case the pass
            // before changed it.
            sm->setBlendMode(NGLStateManager::kBlendOff);
            std::printf("picked %s\n", scene.pick(x, y).c_str());
        }
    }
    // Called explicitly while the scene and the context still exist, since both are destroyed only
    // on return. The malformed-line path comes through here as well.
    manager->shutdown();
    return status;
}

} // namespace

// Names other than the two tested go to renderScene, so the caller decides what may arrive here.
int openGL(const std::string& sub, const Arguments& arguments)
{
    if (sub == "gl-info")
        return glInfo(arguments);
    if (sub == "gl-calls")
        return glCalls(arguments);
    return renderScene(arguments);
}

} // namespace zvtool::ngl
