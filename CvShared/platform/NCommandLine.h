// The command line the process was started with, kept for any part of the system to read later,
// and the logger options that the start-up routine applies from it before anything is logged.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

class NArray;
class NLogger;
class NMutableArray;
class NString;

class NCommandLine final : public NObject {
    N_CLASS_NAME(NCommandLine)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, made on first use.
    static NSmartPtr<NCommandLine> shared();

    // The program path from argv[0]; the rest in order (entries that are not valid text are skipped).
    void setArguments(int32_t argc, const char* const* argv);
    // The same from zero-terminated UTF-16 little-endian strings.
    void setArguments(int32_t argc, const char16_t* const* argv);

    // Without the program path.
    NSmartPtr<NArray> arguments() const;
    NSmartPtr<NString> programPath() const;

    // True when the argument names one of the logger options, whether or not its value was good.
    static bool applyLogOption(const NString* argument, NLogger* logger);
    // True when at least one argument was a logger option; the scan stops at the stop argument.
    static bool applyLogOptions(const NCommandLine* commandLine, NLogger* logger, const NString* stopArgument);

    NCommandLine();

private:
    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NString> m_programPath;
    NSmartPtr<NMutableArray> m_arguments;
};

// 0 and the level for "none", "warn", "info" or "debug" (exact case); -1 otherwise, level untouched.
int32_t NLogLevelFromString(const NString* word, int32_t* level);

// A small application-object base; nothing registers an implementation.
class NApp : public NObject {
    N_CLASS_NAME(NApp)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NApp> shared();

    virtual int32_t run() = 0;
    virtual bool isActive() const { return false; }
    virtual bool isHidden() const { return false; }
    virtual void activate() { }
    void setTerminating();
    bool isTerminating() const;

private:
    mutable NRecursiveMutex m_mutex;
    bool m_terminating = false;
};
