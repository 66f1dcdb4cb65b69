// The scene tree: child-list diffing, wholesale replacement, bounds, visibility through pending changes,
// the pending parent, scales down the subtree, measuring and layout, bubbling and distance sorting.
#include "ngl/NGLSceneObject.h"

#include <gtest/gtest.h>

#include "NGLTransactionTestSupport.h"
#include "ngl/NGLValues.h"

using ngltest::Log;
using ngltest::TransactionTest;

namespace {

// Logs each setParent call as "setParent CHILD PARENT|-".
class Node final : public NGLSceneObject {
    N_CLASS_NAME(Node)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    Node(Log* log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }
    void setParent(NGLSceneObject* parent) override
    {
        auto* node = static_cast<Node*>(parent);
        if (m_log != nullptr)
            m_log->push_back("setParent " + m_name + " " + (node != nullptr ? node->m_name : "-"));
        NGLSceneObject::setParent(parent);
    }
    const std::string& name() const { return m_name; }

private:
    Log* m_log;
    std::string m_name;
};

class CountingLayouter final : public NGLLayouter {
public:
    void layout(NGLSceneObject*) override { ++layouts; }
    NGLLayoutMetrics measure(NGLSceneObject*) override
    {
        ++measures;
        NGLLayoutMetrics metrics;
        metrics.width = 7;
        return metrics;
    }
    int layouts = 0;
    int measures = 0;
};

class SceneTest : public TransactionTest {
protected:
    NSmartPtr<Node> node(const std::string& name)
    {
        auto made = nMake<Node>(&log, name);
        made->initWithRenderManager(manager);
        return made;
    }
    void apply()
    {
        flush();
        frame(now);
    }
    static std::string names(NArray* list)
    {
        std::string text;
        for (uint64_t i = 0; list != nullptr && i < list->count(); ++i)
            text += (i == 0 ? "" : ",") + static_cast<Node*>(list->rawObjectAtIndex(i))->name();
        return text.empty() ? "-" : text;
    }
};

} // namespace

TEST_F(SceneTest, ChildListsAreDiffedFromTheFirstDifference)
{
    auto parent = node("P"), a = node("A"), b = node("B"), x = node("X");
    parent->addChild(a);
    parent->addChild(b);
    EXPECT_EQ(names(parent->currentChildren()), "A,B");
    EXPECT_EQ(names(parent->children()), "-") << "stored only when the render side applies it";
    apply();
    EXPECT_EQ(log, (Log { "setParent A P", "setParent B P" }));

    struct Case {
        std::vector<Node*> list;
        Log calls;
        const char* stored;
    };
    const Case cases[] = {
        { { a, b }, {}, "A,B" },
        { { a, x, b }, { "setParent B -", "setParent X P", "setParent B P" }, "A,X,B" },
        { {}, { "setParent A -", "setParent X -", "setParent B -" }, "-" },
    };
    for (const Case& c : cases) {
        log.clear();
        auto list = NMutableArray::array();
        for (Node* child : c.list)
            list->addObject(child);
        manager->requestPropertyChange(parent, list, NGLSceneObject::kChildrenKey);
        apply();
        EXPECT_EQ(log, c.calls) << c.stored;
        EXPECT_EQ(names(parent->children()), c.stored);
    }
}

TEST_F(SceneTest, WholesaleReplacementKeepsSharedChildrenAttached)
{
    auto parent = node("P"), a = node("A"), b = node("B"), c = node("C");
    parent->addChildren(NArray::arrayWithObjects2(a, b));
    apply();
    auto list = NMutableArray::array();
    list->addObject(b);
    list->addObject(c);
    parent->setChildrenList(list);
    EXPECT_EQ(names(parent->currentChildren()), "B,C") << "a pending replacement is the current list";
    apply();
    EXPECT_EQ(names(parent->children()), "B,C");
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), parent.get());
    EXPECT_EQ(c->parent(), parent.get());
}

TEST_F(SceneTest, BoundsWidenWithChildrenAndNeverShrink)
{
    auto parent = node("P"), child = node("C"), other = node("O");
    manager->setPropertyNow(child, NGLBBoxValue::create(NGLBBox::make(1, 2, 0, 10, 20, 0)), 9);
    manager->setPropertyNow(other, NGLBBoxValue::create(NGLBBox::make(-5, 0, 0, 2, 2, 0)), 9);
    parent->addChild(child);
    apply();
    NGLBBox box = parent->bounds();
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.width, 10);
    parent->addChild(other);
    parent->removeChild(child);
    apply();
    box = parent->bounds();
    EXPECT_EQ(box.x, -5);
    EXPECT_EQ(box.width, 16) << "union of both; removing one does not shrink it";
}

TEST_F(SceneTest, VisibilityReadsBothFlagsThroughPendingChanges)
{
    auto object = node("O");
    EXPECT_TRUE(object->isVisible());
    object->setLayoutVisible(false);
    EXPECT_FALSE(object->isVisible()) << "a pending false counts before the frame";
    EXPECT_TRUE(object->isVisibleNow());
    apply();
    EXPECT_FALSE(object->isVisibleNow());
    object->setLayoutVisible(true);
    object->setVisible(false);
    EXPECT_FALSE(object->isVisible());
    apply();
    EXPECT_FALSE(object->isVisibleNow());
    EXPECT_FALSE(object->setProperty(nullptr, 10)) << "keys above 9 are not a scene object's";
    EXPECT_EQ(object->getProperty(10), nullptr);
}

TEST_F(SceneTest, TheParentFollowsThePendingLists)
{
    auto a = node("A"), b = node("B"), child = node("C");
    a->addChild(child);
    EXPECT_EQ(child->currentParent().get(), a.get());
    apply();
    EXPECT_EQ(child->currentParent().get(), a.get());
    a->removeChild(child);
    b->addChild(child);
    EXPECT_EQ(child->currentParent().get(), b.get()) << "the pending list that holds it";
    EXPECT_EQ(child->parent(), a.get()) << "stored parent until the render side applies";
    b->removeChild(child);
    EXPECT_EQ(child->currentParent(), nullptr);
    child->removeFromParent();
    apply();
    EXPECT_EQ(child->parent(), nullptr);
}

TEST_F(SceneTest, ScalesReachPendingChildren)
{
    auto parent = node("P"), child = node("C");
    manager->addRenderTree(parent);
    parent->addChild(child);
    manager->setContentScale(2);
    EXPECT_EQ(child->contentScale(), 2) << "the child is only pending in the parent's list";
    apply();
    EXPECT_EQ(child->m_contentScale, 2);
    auto late = node("L");
    EXPECT_EQ(late->m_contentScale, 2) << "attaching copies the manager's scales";
}

TEST_F(SceneTest, MeasureClampAndLayout)
{
    auto object = node("O");
    manager->setPropertyNow(object, NGLBBoxValue::create(NGLBBox::make(0, 0, 0, 40, 30, 0)), 9);
    EXPECT_EQ(object->measure().width, 40);
    object->m_maxWidth = 100;
    EXPECT_EQ(object->measure().width, 100) << "a maximum in force replaces the measured width";

    object->m_minWidth = 10;
    object->m_maxWidth = 20;
    object->m_maxHeight = 5;
    std::array<double, 3> size { 5, 8, 3 };
    object->clampSize(size);
    EXPECT_EQ(size, (std::array<double, 3> { 10, 5, 3 }));

    auto layouter = nMake<CountingLayouter>();
    object->setLayouter(layouter);
    EXPECT_EQ(object->cachedMetrics().width, 7);
    EXPECT_EQ(object->cachedMetrics().width, 7);
    EXPECT_EQ(layouter->measures, 1) << "cached while nothing changed";
    object->setVisible(true);
    object->cachedMetrics();
    EXPECT_EQ(layouter->measures, 2);

    manager->addRenderTree(object);
    apply();
    object->setNeedsLayout();
    EXPECT_EQ(layouter->layouts, 0);
    flush();
    EXPECT_EQ(layouter->layouts, 1) << "the flush lays out before it commits";
    NGLLayoutMetrics metrics = object->cachedMetrics();
    metrics.clear();
    EXPECT_EQ(metrics.width, 0);
}

TEST_F(SceneTest, EventsBubbleToTheRootAndComeBackMarked)
{
    auto root = node("R"), child = node("C");
    root->addChild(child);
    auto event = NGLMouseEvent::createMove(1, 2);
    child->mouseEvent(event);
    EXPECT_EQ(event->passOn, 1);
    auto hover = NGLHoverEvent::create(NGLHoverEvent::Entered, 0, 0);
    child->handleEvent(hover);
    EXPECT_EQ(hover->passOn, 1);

    manager->setHoveredObject(root);
    root->handleEvent(NGLMouseOverWindowEvent::createExited(0, 0));
    EXPECT_EQ(manager->mouseCapture(), nullptr) << "leaving the window ends the capture";
}

TEST_F(SceneTest, ChildrenSortFarthestFirst)
{
    auto parent = node("P");
    for (auto [name, z] : { std::pair<const char*, float> { "one", 1 }, { "three", 3 }, { "two", 2 } }) {
        auto child = node(name);
        NGLMatrix4 at = NGLMatrix4::translation(0, 0, z);
        manager->setPropertyNow(child, NGLTransformValue::create(at), 5);
        parent->addChildNow(child);
    }
    NGLMatrix4 view = NGLMatrix4::identity();
    parent->sortChildrenByDistance(&view);
    EXPECT_EQ(names(parent->children()), "three,two,one");
}

TEST_F(SceneTest, PreparationComposesWorldTransforms)
{
    auto parent = node("P"), child = node("C"), hidden = node("H");
    parent->addChildNow(child);
    child->addChildNow(hidden);
    parent->m_localMatrix = NGLMatrix4::translation(1, 0, 0);
    child->m_localMatrix = NGLMatrix4::scaling(2, 2, 2);
    hidden->m_visible = false;
    auto info = NGLPrepareInfo::create(
        NGLMatrix4::identity(), NGLMatrix4::identity(), NGLMatrix4::identity(), {}, {}, false, false, {}, 0, 1);
    parent->prepare(info);
    NGLMatrix4 expected = NGLMatrix4::multiply(NGLMatrix4::translation(1, 0, 0), NGLMatrix4::scaling(2, 2, 2));
    EXPECT_EQ(child->m_worldMatrix.m, expected.m);
    EXPECT_TRUE(child->m_inView);
    EXPECT_FALSE(hidden->m_inView);
}

namespace {

class Recognizer final : public NGLMultiTouchRecognizer {
public:
    Recognizer(int32_t priority, std::string name)
        : m_priority(priority)
        , name(std::move(name))
    {
    }
    int32_t priority() const override { return m_priority; }
    int32_t process(NGLEvent*) override { return Possible; }
    void reset() override { }

    int32_t m_priority;
    std::string name;
};

} // namespace

TEST_F(SceneTest, RecognizersKeepPriorityOrder)
{
    auto object = node("O");
    std::vector<NSmartPtr<Recognizer>> added;
    for (auto [priority, name] : { std::pair<int32_t, const char*> { 1, "a" }, { 5, "b" }, { 1, "c" }, { 3, "d" } }) {
        added.push_back(nMake<Recognizer>(priority, name));
        object->addGestureRecognizer(added.back());
    }
    std::string order;
    for (uint64_t i = 0; i < object->recognizers()->count(); ++i)
        order += static_cast<Recognizer*>(object->recognizers()->rawObjectAtIndex(i))->name;
    EXPECT_EQ(order, "bdac") << "higher first, equal priorities in the order added";
    EXPECT_EQ(added[0]->target, object.get());
    object->removeGestureRecognizer(added[0]);
    EXPECT_EQ(added[0]->target, nullptr);
    EXPECT_EQ(object->recognizers()->count(), 3u);
}
