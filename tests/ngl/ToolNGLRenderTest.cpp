// zvtool ngl picking, sprite, route, frame and layer at a shell: the scripts and the lines they answer.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"

namespace {

interop::Outcome tool(const std::string& sub, const std::string& input)
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' ngl " + sub, input);
}

} // namespace

TEST(ToolNGLRenderTest, PickingIdentifiers)
{
    auto out = tool("picking",
        "alloc 3\nranges\npick 253 255 255\nalloc 2\nrelease 16777213 16777212 16777214\nranges\n"
        "pick 253 255 255\npick 250 255 255\nrelease 16777210 16777211\nranges\nalloc 0\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
        "ids 16777212 16777213 16777214\nranges 1:16777211\npicked 16777213 1\nids 16777210 16777211\nreleased\n"
        "ranges 1:16777209 16777212:3\npicked 16777213 -\npicked 16777210 2\nreleased\nranges 1:16777214\nids\n");
    auto bad = tool("picking 2>&1", "alloc 1\npick 1 2\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.output.rfind("ids 16777214\n", 0), 0u);
    EXPECT_NE(bad.output.find("malformed line: pick 1 2"), std::string::npos);
}

TEST(ToolNGLRenderTest, SpriteHitsAndConversions)
{
    auto out = tool("sprite",
        "frame 10 20 100 50\nhit 10 20\nhit 110 70\nhit 110.5 70\nalpha 0\nhit 50 40\nanimating 1\nhit 50 40\n"
        "animating 0\nhit 50 40\nalpha 1\n"
        "world 2 0 0 0 0 2 0 0 0 0 1 0 0 0 0 1\noffset 5 5\ntowindow 0 0\nfromwindow 30 50\ntopixels 30 150\n"
        "windowframe\n"
        "frame 0 0 0 0\nworld 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\noffset 0 0\nhit 3 3\nchild\nhit 3 3\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
        "hit 1\nhit 1\nhit 0\nhit 0\nhit 1\nhit 0\n"
        "window 30 50\nlocal 0 0\npixels 0 0\nwindowframe 30 50 200 100\nhit 0\nhit 1\n");
    // Two by two pixels, only the bottom-left one opaque, on a 2 x 2 point sprite.
    auto masked = tool("sprite",
        "frame 0 0 2 2\nmask RGBA32 2 2 00000000000000000000000000000000\nhit 0.4 0.6\n"
        "mask BGRA32 2 2 0000000000000000000000FF00000000\nhit 0.4 0.6\nhit 1.4 0.6\n"
        "mask RGB565 2 2 0000000000000000\nhit 1.4 0.6\n");
    EXPECT_EQ(masked.status, 0);
    EXPECT_EQ(masked.output, "hit 0\nhit 1\nhit 0\nhit 1\n");
    EXPECT_EQ(tool("sprite", "mask RGBA32 2 2 00\n").status, 2);
}

TEST(ToolNGLRenderTest, RoutingThroughAScene)
{
    auto out = tool("route",
        "tree T 0 0 200 200\nsprite button T 0 0 50 50 consume\nsprite over T 100 100 50 50 pass\n"
        "move 10 10\npress 1 10 10\ncapture button\nmove 120 120\nmove 20 20\nrelease 1 20 20\ncapture -\n"
        "move 120 120\nentered 30 30\nexited 30 30\ngesture 0 10 10\ngesture 1 150 150\ngesture 2 150 150\n"
        "gesture 1 150 150\ndisable button\nmove 10 10\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
        "mouse button\nhover button 0\nover - button\n"
        "mouse button\n"
        "hover button 2\nover button -\nmouse button\n"
        "hover button 0\nover - button\nmouse button\n"
        "mouse button\nreleased\n"
        "mouse over\nmouse T\nhover button 2\nover button -\n"
        "mouse button\nhover button 0\nover - button\n"
        "hover button 2\nover button -\n"
        "event button NGLPanEvent 0\nevent button NGLPanEvent 1\nevent button NGLPanEvent 2\n"
        "event over NGLPanEvent 1\nevent T NGLPanEvent 1\n"
        "mouse T\n");
    EXPECT_EQ(tool("route", "sprite a nowhere 0 0 1 1 consume\n").status, 2);
}

TEST(ToolNGLRenderTest, FramesAndTheirClock)
{
    auto out = tool("frame",
        "clock 10\nframe\nframe\nchange\nclock 12\nframe\nbusy 1\nchange\nclock 12.5\nframe\nclock 12.75\nframe\n"
        "clock 13\nframe\ncontinuous 1\nclock 13.5\nframe\nshutdown\nframe\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(
        out.output, "frame 1 0\nframe 0 0\nframe 1 0\nframe 1 0.5\nframe 1 0.25\nframe 0 0.25\nframe 1 0\nframe 0 0\n");
    std::string fps = "fps 1\ncontinuous 1\n";
    for (int i = 0; i <= 62; ++i)
        fps += "clock " + std::to_string(100 + i / 60.0) + "\nframe\n";
    auto counted = tool("frame", fps);
    EXPECT_EQ(counted.status, 0);
    EXPECT_NE(counted.output.find("fps FPS: 60.0\nframe 1"), std::string::npos) << counted.output;
    EXPECT_EQ(tool("frame", "fps 2\n").status, 2);
}

TEST(ToolNGLRenderTest, LayersPaintOncePerMark)
{
    auto out = tool("layer",
        "step\nframe 0 0 30 20\nstep\nstep\nredraw\nstep\nscale 2\nstep\nframe 0 0 0 20\nstep\nframe 0 0 30 "
        "20\nstep\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output,
        "bitmap -\npaints 0\nbitmap 30 20\npaints 1\nbitmap 30 20\npaints 1\nbitmap 30 20\npaints 2\n"
        "bitmap 60 40\npaints 3\nbitmap -\npaints 3\nbitmap 60 40\npaints 4\n");
}
