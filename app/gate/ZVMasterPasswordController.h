// The master-password gate: while a master password is set, the application controller does not start (no main
// window, scanners, local API or queued URLs) until the password was typed in the gate's window, or the gate was
// reset. One per process, from the class registry; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NAppSettings;

// The gate's window as the gate drives it; the toolkit registers its own under this interface name.
class MZVMasterPasswordRequester : public virtual MObject {
    N_CLASS_NAME(MZVMasterPasswordRequester)
public:
    // Centred, key and in front, the application activated.
    virtual void present() = 0;
    virtual void dismiss() = 0;
    virtual bool isShown() = 0;

protected:
    ~MZVMasterPasswordRequester() override = default;
};

class ZVMasterPasswordController final : public NObject {
    N_CLASS_NAME(ZVMasterPasswordController)
public:
    N_QUERY_INTERFACE(NObject)

    // The settings keep the key-derived form under "masterPasswordKDF"; earlier versions kept a digest under
    // "masterPassword".
    // One check costs about 0.1 s on a desktop core: cheap for the user, dear for a guesser.
    static constexpr uint32_t kIterations = 300000;
    static constexpr uint32_t kMinimumIterations = 200000;
    // A settings file may not make a check last longer than a few seconds.
    static constexpr uint32_t kMaximumIterations = 10000000;
    static constexpr size_t kMaximumSaltBytes = 64;

    enum class CheckResult { kUnset, kWrong, kMatch, kMatchUpgraded };

    ZVMasterPasswordController();
    // The registry's shared gate, made on first use.
    static NSmartPtr<ZVMasterPasswordController> instance();

    bool isPasswordSet();
    bool isUnlocked();
    void showRequester();
    bool checkPassword(const NString* password);
    // checkPassword with the upgrade of a legacy digest told apart.
    CheckResult check(const NString* password);
    // None or empty removes the password.
    void setPassword(const NString* password);
    void reset();
    bool wasAsked() const { return m_asked; }
    // The window goes with the toolkit, before the gate itself: the program drops it when its loop has ended.
    void releaseRequester() { m_requester = nullptr; }

    // What the window's success and reset lead to: the application controller starts.
    void setStartHandler(std::function<void()> handler) { m_startHandler = std::move(handler); }
    void startApplication();
    // What reset forgets besides the password: every stored computer's secrets and the cloud login; the owner of
    // the server list sets it.
    void setCredentialsReset(std::function<void()> reset) { m_credentialsReset = std::move(reset); }
    // True (and the window put up again) when the main window must wait for the password.
    bool blocksMainWindow();

    // The stored forms, for the settings file and its readers.
    static std::string legacyDigest(const std::string& password);
    // "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in base64; empty when the salt cannot be drawn.
    static std::string derivedForm(const std::string& password, uint32_t iterations);
    static std::string derivedForm(const std::string& password, uint32_t iterations, const std::string& salt);
    // Whether the password matches a stored derived form; a malformed form matches nothing.
    static bool matchesDerivedForm(const std::string& password, const std::string& stored);
    // The fields of a stored derived form; false for anything else, the iteration count within its bounds.
    static bool parseDerivedForm(const std::string& stored, uint32_t& iterations, std::string& salt, std::string& hash);

private:
    ~ZVMasterPasswordController() override;
    NAppSettings* settings();
    MZVMasterPasswordRequester* requester();

    NSmartPtr<NObject> m_requester;
    bool m_unlocked = false;
    bool m_asked = false;
    std::function<void()> m_startHandler;
    std::function<void()> m_credentialsReset;
};
