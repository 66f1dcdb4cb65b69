/*
 * Checks that the icon extractor gives files of one type one number and returns PNG pictures of
 * the requested size, both with and without a running application. Both tests run the same
 * routine, checkNumbering, against a temporary folder of sample files and a newly created
 * extractor, so numbering starts afresh each time. The headless test needs the fixture's
 * application to be gone, which the fixture sees to when its suite ends.
 */
#include <QIcon>
#include <QImage>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/platform/NFileIconExtractor.h"
#include "CvShared/text/NString.h"
#include "tests/ui-platform/QtTestSupport.h"

namespace {

// The two .png files hold nothing but the PNG signature, so there is no image in them to decode
// and their icon has to come from their type.
class Files {
public:
    Files()
    {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zv-icons-XXXXXX";
        m_path = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        std::ofstream(m_path + "/one.png") << "\x89PNG\r\n\x1a\n";
        std::ofstream(m_path + "/two.png") << "\x89PNG\r\n\x1a\n";
        std::ofstream(m_path + "/notes.txt") << "text\n";
        ::mkdir((m_path + "/folder").c_str(), 0700);
    }
    ~Files() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    NSmartPtr<NString> path(const char* name) const { return NString::stringWithStdString(m_path + "/" + name); }

private:
    std::string m_path;
};

// Missing or undecodable data gives a null image of size 0 x 0, so a caller's size check fails
// cleanly instead of crashing.
QImage imageOf(const NData* data)
{
    QImage image;
    if (data != nullptr)
        image.loadFromData(data->bytes(), static_cast<int>(data->length()), "PNG");
    return image;
}

// The same type gets the same number, another type the next one, on both forms of the extractor.
void checkNumbering()
{
    Files files;
    NSmartPtr<NFileIconExtractor> extractor = NFileIconExtractor::create();
    ASSERT_TRUE(extractor);
    extractor->setIconSize(32, 32);
    // The order of the rows matters, since a number is given out when a type is first met: PNG
    // gets 0, text 1 and the folder 2. two.png is already known on its first appearance because
    // one.png came before it.
    const struct {
        const char* name;
        bool known;
        uint32_t id;
    } cases[] = {
        { "one.png", false, 0 },
        { "one.png", true, 0 },
        { "two.png", true, 0 },
        { "notes.txt", false, 1 },
        { "folder", false, 2 },
        { "two.png", true, 0 },
    };
    for (const auto& c : cases) {
        // Both outputs start with values the case does not expect, so a call that leaves them
        // unset fails the checks.
        bool known = !c.known;
        uint32_t id = 99;
        NSmartPtr<NData> data = extractor->iconDataForFileWithId(files.path(c.name), &known, &id);
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(known, c.known) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        const QImage image = imageOf(data);
        EXPECT_EQ(image.size(), QSize(32, 32)) << c.name;
    }

    extractor->setIconSize(0, 0);
    EXPECT_EQ(imageOf(extractor->iconDataForFile(files.path("one.png"))).size(), QSize(32, 32))
        << "no size is the desktop's own size";
    // A request that is not square must come back as 64 x 48 exactly.
    extractor->setIconSize(64, 48);
    EXPECT_EQ(imageOf(extractor->iconDataForFile(files.path("one.png"))).size(), QSize(64, 48));
    EXPECT_FALSE(extractor->iconDataForFile(nullptr));
}

} // namespace

class NFileIconExtractorQtTest : public QtTestApplication { };

TEST_F(NFileIconExtractorQtTest, ThemeIconsAreNumberedByPicture)
{
    checkNumbering();
    // The theme lookup is checked just where Adwaita is installed, so a machine without it still
    // passes.
    if (::access("/usr/share/icons/Adwaita/index.theme", R_OK) == 0) {
        EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("text-x-generic"))) << "the installed theme is found";
    }
}

TEST(NFileIconExtractorHeadlessTest, GenericPicturesAreNumberedByPicture)
{
    // The check is about running without an application object, so it stops if one is still alive.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    checkNumbering();
}
