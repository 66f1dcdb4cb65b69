// zvtool ngl layout: one container with a layouter over sprite children, read from stdin. The first line
// names the layouter and the container's frame; then margins, spacing, alignment, overflow, limits and
// children; "layout" prints each child's frame (or hidden) and the overflow flag, "hint" the container's
// size hint. Bad lines exit 2; numbers print %g.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "ToolNGL.h"
#include "ZvTool.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSprite.h"
#include "ngl/testing/NGLRecordingBackend.h"
#include "ngl/widgets/NGLLayouters.h"

namespace {

using Words = std::vector<std::string>;

// A sprite that answers overflowItemSize with whatever size the last "overflowitem" line stored.
class Container final : public NGLSprite, public NGLOverflowItemOwner {
public:
    NSize overflowItemSize() override { return m_overflowItem; }
    NSize m_overflowItem {};
};

// Any run of whitespace separates words, so a blank line gives an empty list, which layout()
// skips.
Words words(const std::string& line)
{
    std::istringstream in(line);
    Words out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Skips the operation in w[0] and needs exactly count words after it, so a surplus is refused like
// a lack: "margins 1 2 3 4" is five words and passes with count 4.
bool numbers(const Words& w, size_t count, std::vector<double>& out)
{
    out.clear();
    if (w.size() != count + 1)
        return false;
    for (size_t i = 1; i <= count; ++i) {
        double v = 0;
        if (!zvtool::parseDouble(w[i], -1e6, 1e6, v))
            return false;
        out.push_back(v);
    }
    return true;
}

// Keeps one container and its layouter from line to line. start must succeed before apply is
// called, because apply uses m_container and m_layouter without null tests; layout() ensures this
// by stopping at the first bad line.
class LayoutScript {
public:
    explicit LayoutScript(NGLRenderManager* manager)
        : m_manager(manager)
    {
    }
    bool start(const Words& w)
    {
        std::vector<double> n;
        if (w.empty() || !numbers(w, 2, n))
            return false;
        // "queue" and "stack" are box layouters and go into m_box, where their settings can be
        // reached. "same" leaves m_box null, which later makes margins, spacing, alignment and
        // hides lines fail.
        if (w[0] == "queue")
            m_box = nMake<NGLLayouterQueue>();
        else if (w[0] == "stack")
            m_box = nMake<NGLLayouterStack>();
        else if (w[0] == "same")
            m_layouter = nMake<NGLLayouterSameAsParent>();
        else
            return false;
        // Both pointers then share one object: m_box for writing settings and reading the overflow
        // flag, m_layouter for layout and measuring.
        if (m_box != nullptr)
            m_layouter = m_box;
        m_container = nMake<Container>();
        m_container->initWithRenderManager(m_manager);
        // The line gives only a width and a height; the origin stays at 0, 0.
        NRect frame { 0, 0, n[0], n[1] };
        m_container->setFrame(&frame);
        m_container->setLayouter(m_layouter);
        return true;
    }
    bool apply(const Words& w);

private:
    // Sets ok to whether the layouter has box settings at all. The pointer is null exactly when ok
    // is false, so callers test ok before using it.
    NGLLayouterBox* box(bool& ok)
    {
        ok = m_box != nullptr;
        return m_box.get();
    }

    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLLayouterBox> m_box;
    NSmartPtr<NGLLayouter> m_layouter;
    NSmartPtr<Container> m_container;
    // Holds the children in the order of their lines. The position here is the number "layout"
    // prints for a child.
    std::vector<NSmartPtr<NGLSprite>> m_children;
};

// Reads w[0] at once, so the line must have at least one word. Each branch also checks the number
// of values, and a known operation with a wrong count reaches the final false.
bool LayoutScript::apply(const Words& w)
{
    const std::string& op = w[0];
    std::vector<double> n;
    bool ok = false;
    if (op == "margins" && numbers(w, 4, n)) {
        NGLLayouterBox* b = box(ok);
        if (ok) {
            // The order on the line is left, right, bottom, top.
            b->leftMargin = n[0];
            b->rightMargin = n[1];
            b->bottomMargin = n[2];
            b->topMargin = n[3];
        }
        return ok;
    }
    if ((op == "spacing" || op == "alignment" || op == "hides") && numbers(w, 1, n)) {
        NGLLayouterBox* b = box(ok);
        // Negative alignments are refused here because converting a negative double to uint32_t
        // below would be undefined for -1 and under. Fractions are cut off, so 1.7 is stored as 1.
        if (!ok || (op == "alignment" && n[0] < 0) || (op == "hides" && n[0] != 0 && n[0] != 1))
            return false;
        if (op == "spacing")
            b->spacing = float(n[0]);
        else if (op == "alignment")
            b->alignment = uint32_t(n[0]);
        else
            b->hidesOverflow = n[0] != 0;
        return true;
    }
    if (op == "limits" && numbers(w, 4, n)) {
        // The order is both minimums first, then both maximums, width before height in each pair.
        m_container->m_minWidth = n[0];
        m_container->m_minHeight = n[1];
        m_container->m_maxWidth = n[2];
        m_container->m_maxHeight = n[3];
        return true;
    }
    if (op == "overflowitem" && numbers(w, 2, n)) {
        m_container->m_overflowItem = { n[0], n[1] };
        return true;
    }
    if (op == "child" && numbers(w, 7, n)) {
        // The last three of the seven values are flags: expand in width, expand in height,
        // visible. "child 40 20 10 10 1 0 1" is 40 by 20 with minimum 10 by 10, may grow in width
        // only, and is shown.
        for (size_t i = 4; i < 7; ++i) {
            if (n[i] != 0 && n[i] != 1)
                return false;
        }
        NSmartPtr<NGLSprite> child;
        NGLSprite::create(child, m_manager);
        NRect frame { 0, 0, n[0], n[1] };
        child->setFrame(&frame);
        child->m_minWidth = n[2];
        child->m_minHeight = n[3];
        child->m_expandWidth = n[4] != 0;
        child->m_expandHeight = n[5] != 0;
        // Only 0 is acted on; 1 keeps the state a new sprite starts with.
        if (n[6] == 0)
            child->setVisible(false);
        m_container->addChild(child);
        m_children.push_back(child);
        return true;
    }
    if (op == "layout" && w.size() == 1) {
        // Calls the layouter directly, as this command never runs a frame that could trigger the
        // layout.
        m_layouter->layout(m_container);
        for (size_t i = 0; i < m_children.size(); ++i) {
            NGLSprite* child = m_children[i];
            // A child without a place still gets its line, so the numbering matches the child
            // lines.
            if (!child->layoutVisible()) {
                std::printf("child %zu hidden\n", i);
                continue;
            }
            NRect f = child->currentFrame();
            std::printf("child %zu %g %g %g %g\n", i, f.x, f.y, f.width, f.height);
        }
        // Without a box layouter there is no overflow flag to read, and 0 is printed.
        std::printf("overflowed %d\n", m_box != nullptr && m_box->overflowed ? 1 : 0);
        return true;
    }
    if (op == "hint" && w.size() == 1) {
        NGLLayoutMetrics hint = m_layouter->measure(m_container);
        std::printf("hint %g %g %g %g %d %d\n", hint.width, hint.height, hint.minWidth, hint.minHeight,
            int(hint.expandWidth), int(hint.expandHeight));
        return true;
    }
    return false;
}

} // namespace

namespace zvtool::ngl {

int layout()
{
    // Registered before the context and manager are created, which then run on the recording
    // back-end without a real graphics device.
    NGLRecordingStateManager::registerBackend();
    NGLContextParams params;
    NSmartPtr<NGLRenderManager> manager = NGLRenderManager::create(NGLContext::create(params));
    int status = 0;
    {
        // The block ends the script's life, and with it the script's references to the container,
        // layouter and children, before the manager is shut down.
        LayoutScript script(manager);
        bool started = false;
        for (std::string line; std::getline(std::cin, line);) {
            Words w = words(line);
            if (w.empty())
                continue;
            // The first non-blank line describes the container and later ones go to apply. started
            // is set even when start fails, so a bad first line is reported as a bad line and not
            // also as a missing container.
            bool good = started ? script.apply(w) : script.start(w);
            started = true;
            if (!good) {
                std::fprintf(stderr, "ngl layout: bad line: %s\n", line.c_str());
                status = 2;
                break;
            }
            // Each answer goes out before the next line is read, so a program driving this through
            // pipes can wait for it.
            std::fflush(stdout);
        }
        // Reached when the input was empty or blank throughout.
        if (!started && status == 0) {
            std::fprintf(stderr, "ngl layout: no container\n");
            status = 2;
        }
    }
    manager->shutdown();
    return status;
}

} // namespace zvtool::ngl
