// The drop-down chooser: a button showing the selected item's text in a label that, when clicked, opens
// a list of item buttons below itself, drawn above the scene by the notifier renderer. The item images
// are painted on the processor with the label's font; the box itself is its image stretched in the
// middle column.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "ngl/imaging/NColor.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLTextLabel.h"

class NGLCombobox : public NGLButton {
    N_CLASS_NAME(NGLCombobox)
public:
    N_QUERY_INTERFACE(NGLButton)

    enum Key : uint32_t { kItemsKey = 35, kSelectedIndexKey = 36, kOpenKey = 37 };

    static void create(NSmartPtr<NGLCombobox>& combobox, NGLRenderManager* renderManager);

    ~NGLCombobox() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void attachToRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void setContentScale(float scale) override;
    void setTextScale(float scale) override;
    bool hitTestMouse(NGLMouseEvent* event) override;
    bool hitTestTablet(NGLTabletEvent* event) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyFrame(const NRect* frame) override;
    void performClick() override;
    void applyNormalImage(NBitmap* bitmap, bool selectedSet) override;
    void applyPushedImage(NBitmap* bitmap, bool selectedSet) override;
    void applyDisabledImage(NBitmap* bitmap, bool selectedSet) override;
    void applyHoveredImage(NBitmap* bitmap, bool selectedSet) override;

    void setItems(NArray* items);
    NSmartPtr<NArray> currentItems();
    void setSelectedIndex(int32_t index);
    int32_t currentSelectedIndex();
    void setOpen(bool open);
    bool isOpen();
    template <class T> void addSelectionHandler(T* target, void (T::*method)(NGLCombobox*))
    {
        m_selectionHandlers.add(target, method);
    }

    // Render side.
    void applySelectedIndex(int32_t index);
    void applyOpen(bool open);
    void rebuildItems();
    void itemChosen(NGLControl* item);
    void itemReleasedOutside(NGLControl* item);

    NGLTextLabel* label() const { return m_label.get(); }
    NGLSceneObject* list() const { return m_list.get(); }
    int32_t selectedIndexNow() const { return m_selectedIndex; }
    bool openNow() const { return m_isOpen; }
    NGLModel* meshModel() const { return m_meshModel.get(); }

    NSmartPtr<NColor> m_listColor = NColor::colorWithRGBA(255, 255, 255, 255);
    NSmartPtr<NColor> m_highlightColor = NColor::colorWithRGBA(0, 100, 255, 255);
    float m_splitFraction = 0.5f;

private:
    void invalidate();
    // The item under a moving pointer gets entered or moved, the one it left exited.
    void hoverItem(NGLButton* item, const NPoint& at);
    void layoutLabelAndMesh(double width, double height);
    void paintItemImages(double width, double height);
    void placeList(const NPoint& parentOffset);
    NString* itemText(uint64_t index) const;
    NGLButton* itemAt(uint64_t index) const;
    uint64_t itemButtonCount() const;

    NSmartPtr<NGLTextLabel> m_label;
    NSmartPtr<NArray> m_items;
    int32_t m_selectedIndex = 0;
    bool m_needsLayout = false;
    bool m_needsItemImages = false;
    bool m_isOpen = false;
    NSmartPtr<NGLButton> m_hoveredItem;
    NSmartPtr<NGLSceneObject> m_list;
    int64_t m_meshFrameWidth = 0, m_meshFrameHeight = 0;
    int64_t m_meshTextureWidth = 0, m_meshTextureHeight = 0;
    NSmartPtr<NGLModel> m_meshModel;
    NSelectorList<NGLCombobox*> m_selectionHandlers;
};
