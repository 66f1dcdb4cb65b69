#include "viewer/qt/ZVViewerImages.h"

#include <filesystem>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "ngl/imaging/NImageCoding.h"

namespace {

const char* const kTag = "ViewerOpenGLView";

std::string utf8(const NString* text)
{
    return text != nullptr ? text->UTF8String() : std::string();
}

} // namespace

const char* const ZVViewerImages::kNames[]
    = { "tooltip_bg", "combining_tooltip_bg", "shortcut_tooltip_bg", "notifier_lock", "notifier_unlock",
          "notifier_observe", "notifier_display_sleep", "background", "scroller", "shadow", "spinner", "panel_bg",
          "panel_copy_to_cb_normal", "panel_copy_to_cb_hovered", "panel_copy_to_cb_pushed", "RecIndicator" };
const size_t ZVViewerImages::kNameCount = sizeof(kNames) / sizeof(kNames[0]);

std::string ZVViewerImages::installedFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "zevolan" / "images";
        if (std::filesystem::is_directory(installed, error))
            return installed.string();
    }
#ifdef ZV_VIEWER_SOURCE_IMAGES
    return ZV_VIEWER_SOURCE_IMAGES;
#else
    return {};
#endif
}

ZVViewerImages& ZVViewerImages::shared()
{
    static ZVViewerImages images(installedFolder());
    return images;
}

ZVViewerImages::ZVViewerImages(std::string folder)
    : m_folder(std::move(folder))
{
}

NSmartPtr<NBitmap> ZVViewerImages::readFile(const std::string& path) const
{
    std::error_code error;
    if (m_folder.empty() || !std::filesystem::is_regular_file(path, error))
        return nullptr;
    auto bytes = NData::dataWithContentsOfFile(NString::stringWithUTF8String(path.c_str()));
    if (bytes == nullptr)
        return nullptr;
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    if (NImageDecoder::decodeImage(bytes, bitmap) != 0)
        return nullptr;
    return bitmap;
}

int32_t ZVViewerImages::loadBitmap(const NString* name)
{
    const std::string base = m_folder + "/" + utf8(name);
    NSmartPtr<NBitmap> normal = readFile(base + ".png");
    if (normal == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "normal image loading error: %N.", name);
        return -1;
    }
    NSmartPtr<NBitmap> hidpi = readFile(base + "@2x.png");
    if (hidpi == nullptr)
        hidpi = readFile(base + "_2x.png");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_normal[utf8(name)] = normal;
    if (hidpi == nullptr) {
        NLog(kTag, nullptr, kNLogWarn, "HIDPI image loading error: %N.", name);
        return -1;
    }
    m_hidpi[utf8(name)] = hidpi;
    return 0;
}

NSmartPtr<NBitmap> ZVViewerImages::bitmapNamed(const NString* name, bool hiDPI) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto& set = hiDPI ? m_hidpi : m_normal;
    auto found = set.find(utf8(name));
    return found != set.end() ? found->second : nullptr;
}
