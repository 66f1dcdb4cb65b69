// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVOptionsSheetController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
// clang-format on

namespace {

const char* const kTag = "MVOptionsSheet";

QString loc(const char* text, const char* comment)
{
    return QString::fromStdString(NLocalizedString(text, comment)->stdString());
}

} // namespace

ZVMVOptionsSheetController::ZVMVOptionsSheetController(
    ZVMVOptionsSheetDelegate* delegate, NDictionary* properties, QWidget* parent)
    : QDialog(parent)
    , m_delegate(delegate)
{
    NLog(kTag, this, kNLogDebug, "init {%p}.", static_cast<void*>(this));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(loc("Options", "MultiViewer options sheet - title"));
    auto number = [properties](const char* key) {
        return properties != nullptr ? properties->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
    };
    NSmartPtr<NNumber> period = number("multiViewerSlideshowPeriod");
    NSmartPtr<NNumber> serverInfo = number("multiViewerShowServerInfo");
    NSmartPtr<NNumber> titleType = number("multiViewerServerTitleType");
    NSmartPtr<NNumber> userIcon = number("multiViewerShowUserIcon");
    NSmartPtr<NNumber> moveMouse = number("multiViewerMoveMouseOnConnect");

    m_slideshowPeriodLabel = new QLabel(loc("Slideshow page delay:", "MultiViewer options sheet - label"), this);
    m_serverInfoLabel = new QLabel(loc("Computer information:", "MultiViewer options sheet - label"), this);
    m_moveMouseLabel = new QLabel(loc("Wake screensaver:", "MultiViewer options sheet - label"), this);
    for (QLabel* label : labels())
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_slideshowPeriodSlider = new QSlider(Qt::Horizontal, this);
    m_slideshowPeriodSlider->setRange(1, 60);
    m_slideshowPeriodHint = new QLabel(this);
    m_showServerInfoSwitchButton
        = new QCheckBox(loc("Show computer information", "MultiViewer options sheet - switch"), this);
    m_itemTitleSelector = new QComboBox(this);
    m_itemTitleSelector->addItem(loc("Name", "MultiViewer options sheet - selector"));
    m_itemTitleSelector->addItem(loc("Address", "MultiViewer options sheet - selector"));
    m_showUserIconSwitchButton = new QCheckBox(loc("Show user icon", "MultiViewer options sheet - switch"), this);
    m_moveMouseSwitchButton = new QCheckBox(loc("Move mouse on connect", "MultiViewer options sheet - switch"), this);
    m_closeButton = new QPushButton(loc("Close", "MultiViewer options sheet - button"), this);
    m_closeButton->setAutoDefault(false);

    const double seconds = period ? period->doubleValue() : 0;
    m_slideshowPeriodSlider->setValue(int(std::lround(seconds / kPeriodStep)));
    updateSliderHint();
    const bool info = serverInfo && serverInfo->boolValue();
    m_showServerInfoSwitchButton->setChecked(info);
    m_itemTitleSelector->setCurrentIndex(std::clamp(titleType ? titleType->intValue() : 0, 0, 1));
    m_showUserIconSwitchButton->setChecked(userIcon && userIcon->boolValue());
    m_moveMouseSwitchButton->setChecked(moveMouse && moveMouse->boolValue());
    m_itemTitleSelector->setEnabled(info);
    m_showUserIconSwitchButton->setEnabled(info);
    layOut();

    connect(m_closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
    connect(m_slideshowPeriodSlider, &QSlider::valueChanged, this, [this] {
        NLog(kTag, this, kNLogInfo, "action: slideshow period.");
        updateSliderHint();
        m_delegate->optionsSheetSlideshowPeriod(m_slideshowPeriodSlider->value() * kPeriodStep);
    });
    connect(m_showServerInfoSwitchButton, &QCheckBox::clicked, this, [this] {
        NLog(kTag, this, kNLogInfo, "action: server info.");
        const bool on = m_showServerInfoSwitchButton->isChecked();
        m_itemTitleSelector->setEnabled(on);
        m_showUserIconSwitchButton->setEnabled(on);
        m_delegate->optionsSheetShowServerInfo(on);
    });
    connect(m_itemTitleSelector, &QComboBox::activated, this, [this](int index) {
        NLog(kTag, this, kNLogInfo, "action: title type.");
        m_delegate->optionsSheetItemTitleType(index);
    });
    connect(m_showUserIconSwitchButton, &QCheckBox::clicked, this, [this] {
        NLog(kTag, this, kNLogInfo, "action: user icon.");
        m_delegate->optionsSheetShowUserIcon(m_showUserIconSwitchButton->isChecked());
    });
    connect(m_moveMouseSwitchButton, &QCheckBox::clicked, this, [this] {
        NLog(kTag, this, kNLogInfo, "action: move mouse.");
        m_delegate->optionsSheetMoveMouse(m_moveMouseSwitchButton->isChecked());
    });
}

ZVMVOptionsSheetController::~ZVMVOptionsSheetController()
{
    NLog(kTag, this, kNLogDebug, "fini {%p}.", static_cast<void*>(this));
}

void ZVMVOptionsSheetController::updateSliderHint()
{
    const double seconds = m_slideshowPeriodSlider->value() * kPeriodStep;
    const std::string pattern
        = NLocalizedString("%.1f sec", "MultiViewer options sheet - slideshow period hint")->stdString();
    char text[64];
    std::snprintf(text, sizeof text, pattern.c_str(), seconds);
    m_slideshowPeriodHint->setText(QString::fromUtf8(text));
}

void ZVMVOptionsSheetController::layOut()
{
    // Rows top-down; the column arithmetic below is what binds.
    struct Row {
        QWidget* widget;
        int y;
    };
    const Row labelRows[] = { { m_slideshowPeriodLabel, 20 }, { m_serverInfoLabel, 76 }, { m_moveMouseLabel, 164 } };
    const Row controlRows[]
        = { { m_slideshowPeriodSlider, 20 }, { m_slideshowPeriodHint, 46 }, { m_showServerInfoSwitchButton, 76 },
              { m_itemTitleSelector, 102 }, { m_showUserIconSwitchButton, 134 }, { m_moveMouseSwitchButton, 164 } };
    int labelsWidth = 0, controlsWidth = 0;
    for (const Row& row : labelRows) {
        row.widget->resize(row.widget->sizeHint());
        labelsWidth = std::max(labelsWidth, row.widget->width());
    }
    m_slideshowPeriodSlider->resize(
        std::max(m_slideshowPeriodSlider->sizeHint().width(), 200), m_slideshowPeriodSlider->sizeHint().height());
    for (const Row& row : controlRows) {
        if (row.widget != m_slideshowPeriodSlider)
            row.widget->resize(row.widget->sizeHint());
        controlsWidth = std::max(controlsWidth, row.widget->width());
    }
    const int width = int(std::lround(float(labelsWidth) + 20 + 4 + float(controlsWidth) + 20));
    for (const Row& row : labelRows)
        row.widget->move(labelsWidth + 20 - row.widget->width(), row.y);
    for (const Row& row : controlRows)
        row.widget->move(labelsWidth + 20 + 4, row.y);
    m_slideshowPeriodHint->resize(200, m_slideshowPeriodHint->height());
    const int height = 240;
    m_closeButton->resize(m_closeButton->sizeHint().width() + 8, m_closeButton->sizeHint().height());
    m_closeButton->move(width - 12 - m_closeButton->width(), height - 12 - m_closeButton->height());
    setFixedSize(width, height);
}

void ZVMVOptionsSheetController::closeAction()
{
    NLog(kTag, this, kNLogInfo, "action: close.");
    m_delegate->optionsSheetClose();
}

void ZVMVOptionsSheetController::reject()
{
    closeAction();
}
