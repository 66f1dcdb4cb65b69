// The one object through which portable code reaches what depends on the desktop and on the product's identity:
// names, version texts, folders, the log file, alerts, links, key and shortcut texts, images. One instance from the
// class registry; ZVPlatformHelperLinux is the desktop's implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// The shell's platform helper, registered under its own name beside the core's image helper.
class ZVShellPlatformHelper : public NObject {
    N_CLASS_NAME(ZVShellPlatformHelper)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered helper; null when none is registered.
    static NSmartPtr<ZVShellPlatformHelper> instance();
    static const char* staticProductName() { return "Orbelia Vantoria"; }

    // The update-feed override of the command line; null means none.
    void setAppcastURL(const NString* address);
    NSmartPtr<NString> appcastOverride() const { return m_appcastOverride; }
    // The feed and the automatic check interval the updater uses, as applyAppcastURL chose them last.
    NSmartPtr<NString> appcastURL() const { return m_appcastURL; }
    double updateCheckInterval() const { return m_updateCheckInterval; }
    // Chooses the feed ("appcastChannel", the command line's feed, the update server) and the interval, and hands
    // them to the updater at once.
    virtual void applyAppcastURL();
    // The updater's side: the feed, the interval, and whether the feed is the command line's (which may be plain
    // HTTP). Empty unsets it.
    using FeedHandler = std::function<void(const std::string& feed, double interval, bool commandLine)>;
    void setFeedHandler(FeedHandler handler) { m_feedHandler = std::move(handler); }

    // The maker's pages are the installation's to set ("helpURL", "facebookURL", "twitterURL"): none is built in,
    // and an unset one opens nothing.
    void openHelpPage() { openSettingPage("helpURL"); }
    void openFacebookPage() { openSettingPage("facebookURL"); }
    void openTwitterPage() { openSettingPage("twitterURL"); }
    void openSettingPage(const char* key);
    // The address the setting KEY names, or none when it is unset or empty.
    static NSmartPtr<NString> settingAddress(const char* key);

    virtual NSmartPtr<NString> platformCode() const = 0;
    virtual NSmartPtr<NString> bundleVersion() const = 0;
    virtual NSmartPtr<NString> shortVersion() const = 0;
    // "%N (%N)": short version and build.
    NSmartPtr<NString> versionText() const;
    virtual NSmartPtr<NString> productName() const { return NSTR("Orbelia Vantoria"); }
    virtual NSmartPtr<NString> publisherName() const { return NSTR("Orbelia"); }
    virtual NSmartPtr<NString> legacyEditionName() const { return NSTR("Zevolan Vesk"); }

    virtual NSmartPtr<NString> dataFolder() const = 0;
    virtual NSmartPtr<NString> logsFolder() const = 0;
    virtual NSmartPtr<NString> systemVersionText() const = 0;

    // Up to three buttons (a later one only with the one before); style 2 informational, 3 warning, 4 critical.
    // 0, 1 or 2 for the first, second or third button.
    virtual int32_t runAlert(const NString* message, const NString* detail, const NString* button1,
        const NString* button2, const NString* button3, int32_t style)
        = 0;
    virtual void openURL(const NString* address, bool deferred) = 0;
    virtual void openHelp(const NString* topic) = 0;
    virtual int32_t revealFile(const NString* path, const NString* rootFolder) = 0;

    // "modifier_shift" ... "modifier_win": the word; other keys unchanged.
    virtual NSmartPtr<NString> modifierName(const NString* key) const;
    // The symbol and the word; "modifier_win" and other keys unchanged.
    virtual NSmartPtr<NString> modifierSymbolName(const NString* key) const;
    // Mask bits 1 Shift, 2 Alt, 4 Ctrl, 8 Cmd, 16 Win, rendered Shift, Ctrl, Alt, Cmd, Win, then the key's name.
    static NSmartPtr<NString> shortcutText(uint16_t modifiers, uint32_t keysym, bool words);

    // The log file's set-up: runs once.
    void setUpLogFile();
    void setFileLogLevel(int32_t level);
    NSmartPtr<NString> logFile() const { return m_logFile; }
    NLoggerOutput* fileLogOutput() const { return m_fileLogOutput.get(); }

protected:
    ZVShellPlatformHelper() = default;
    ~ZVShellPlatformHelper() override;

private:
    NSmartPtr<NLoggerOutput> m_fileLogOutput;
    NSmartPtr<NString> m_logsFolder;
    NSmartPtr<NString> m_logFile;
    bool m_logsConfigured = false;
    NSmartPtr<NString> m_appcastOverride;
    NSmartPtr<NString> m_appcastURL;
    double m_updateCheckInterval = 0;
    FeedHandler m_feedHandler;
};

class ZVPlatformHelperLinux : public ZVShellPlatformHelper {
    N_CLASS_NAME(ZVPlatformHelperLinux)
public:
    N_QUERY_INTERFACE(ZVShellPlatformHelper)

    ZVPlatformHelperLinux();

    NSmartPtr<NString> platformCode() const override { return NSTR("zv-l"); }
    NSmartPtr<NString> bundleVersion() const override;
    NSmartPtr<NString> shortVersion() const override;
    NSmartPtr<NString> dataFolder() const override;
    NSmartPtr<NString> logsFolder() const override;
    NSmartPtr<NString> systemVersionText() const override;
    int32_t runAlert(const NString* message, const NString* detail, const NString* button1, const NString* button2,
        const NString* button3, int32_t style) override;
    void openURL(const NString* address, bool deferred) override;
    void openHelp(const NString* topic) override;
    int32_t revealFile(const NString* path, const NString* rootFolder) override;

    // "%N.png", then "%N@2x.png" or "%N_2x.png" from share/zevolan/images beside the program; 0 or -1.
    int32_t loadImage(const NString* name);
    void setHiDPI(bool hidpi);
    // The file of the image in the selected set; null before setHiDPI or when absent.
    NSmartPtr<NString> imagePath(const NString* name) const;

protected:
    ~ZVPlatformHelperLinux() override;

private:
    struct Images;
    Images* m_images;
};

// The product's install-relative folder of shared data ("<prefix>/share/zevolan"), from the running program.
std::string ZVSharedDataFolder();
