// The scene language of zvtool ngl render and ngl window: sprites from image files and render trees in
// a root tree, built through a render manager on the OpenGL back-end.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLSprite.h"
#include "ngl/imaging/NBitmap.h"

namespace zvtool::ngl {

class GLScene {
public:
    using Words = std::vector<std::string>;
    // Called with a sprite's name when button 1 goes down on it.
    using ClickHandler = std::function<void(const std::string&)>;

    GLScene(NGLRenderManager* manager, double width, double height);

    // One line: clear, sprite, tree, tiled, put, dirty, mosaic, ninepatch, animated, play or clock. False for a
    // malformed line (frame lines are the caller's).
    bool apply(const Words& words);
    // The name of the object whose picking identifier is the picked one, or "-".
    std::string nameForPickingId(uint32_t identifier) const;
    // The picking pass at a point (points, origin lower left): the picked sprite's name, or "-".
    std::string pick(double x, double y);
    // Commits what the main thread asked for and applies it, as the run loop does before a frame.
    void flush();

    void setClickHandler(ClickHandler handler) { m_clicked = std::move(handler); }
    // Every tile upload prints "upload NAME ROW COL W H" as it happens.
    void setTraceTiles(bool on) { m_traceTiles = on; }
    NGLRenderTree* root() const { return m_root.get(); }

    static Words split(const std::string& line);

private:
    NGLSceneObject* find(const std::string& name) const;
    // The sprite lines of the tiled, mosaic, nine-patch and animated kinds, and their put, dirty, play and
    // clock lines; false for a malformed one.
    bool applySpriteVariant(const Words& words);
    bool addChild(const Words& words, NGLSprite* sprite);

    NSmartPtr<NGLRenderManager> m_manager;
    NSmartPtr<NGLRenderTree> m_root;
    std::map<std::string, NSmartPtr<NGLSceneObject>> m_objects;
    std::map<uint32_t, std::string> m_pickingNames;
    ClickHandler m_clicked;
    bool m_traceTiles = false;
    // The bitmaps the tiled sprites show, which put lines write into.
    std::map<std::string, NSmartPtr<NBitmap>> m_tiledBitmaps;
    double m_clock = 0;
    bool m_clockSet = false;
};

// An image file decoded into an RGBA bitmap, or null.
NSmartPtr<NBitmap> readImage(const std::string& path);
// Writes the bitmap as PNG: 0, or the tool's failure status after printing the error.
int writeBitmapPNG(NBitmap* bitmap, const std::string& path);

} // namespace zvtool::ngl
