#include "CvShared/platform/NCommandLine.h"

#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/text/NString.h"

N_REGISTER_MODULE(NCommandLine)

namespace {

std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

bool levelOfWord(const std::string& word, int32_t& level)
{
    return NLogLevelFromString(NString::stringWithStdString(word), &level) == 0;
}

void complain(const char* text)
{
    NDebugPrintNString(NSTR("%s"), text);
}

void applyLogLevel(const std::string* value, NLogger* logger)
{
    int32_t level = 0;
    if (value == nullptr || !levelOfWord(*value, level)) {
        complain("Usage: --nloglevel=[debug|info|warn|none]");
        return;
    }
    if (auto console = logger->debugOutput())
        console->setLevel(level);
}

void applyLogFile(const std::string* value, NLogger* logger)
{
    const auto pieces = value != nullptr ? splitAt(*value, ',') : std::vector<std::string>();
    int32_t level = 0;
    if (pieces.size() != 2 || !levelOfWord(pieces[0], level)) {
        complain("Usage: --nlogfile=[debug|info|warn|none],filename");
        return;
    }
    auto path = NString::stringWithStdString(pieces[1]);
    auto output = NLogger::createFileOutput(level, path);
    if (output == nullptr) {
        NDebugPrintNString(NSTR("Failed to open %N"), path.get());
        return;
    }
    if (level == kNLogDebug) {
        output->m_showThread = true;
        output->m_showModule = true;
    }
    (void)logger->addOutput(output);
}

template <class Output>
void applyStreamOutput(
    const std::string* value, NLogger* logger, const char* complaint, void (NLogger::*install)(NLoggerOutput*))
{
    if (value == nullptr) {
        complain("loglevel expected");
        return;
    }
    int32_t level = 0;
    if (!levelOfWord(*value, level)) {
        complain(complaint);
        return;
    }
    (logger->*install)(nMake<Output>(level).get());
}

void applyMuteModule(const std::string* value, NLogger* logger)
{
    if (value == nullptr || value->empty()) {
        complain("bad argument to --nlog:mutemodule");
        return;
    }
    logger->muteModule(NString::stringWithStdString(*value));
}

} // namespace

int32_t NLogLevelFromString(const NString* word, int32_t* level)
{
    if (word == nullptr)
        return -1;
    static constexpr struct {
        const char* word;
        int32_t level;
    } kLevels[] = { { "none", kNLogNone }, { "warn", kNLogWarn }, { "info", kNLogInfo }, { "debug", kNLogDebug } };
    const std::string text = word->stdString();
    for (const auto& entry : kLevels) {
        if (text == entry.word) {
            if (level != nullptr)
                *level = entry.level;
            return 0;
        }
    }
    return -1;
}

NCommandLine::NCommandLine()
    : m_arguments(NMutableArray::array())
{
}

NSmartPtr<NCommandLine> NCommandLine::shared()
{
    return NClassFactory::singletonOf<NCommandLine>();
}

void NCommandLine::setArguments(int32_t argc, const char* const* argv)
{
    NRecursiveLock lock(m_mutex);
    m_arguments->removeAllObjects();
    if (argc < 1 || argv == nullptr)
        return;
    m_programPath = argv[0] != nullptr ? NString::stringWithUTF8String(argv[0]) : nullptr;
    for (int32_t index = 1; index < argc; ++index) {
        if (argv[index] == nullptr)
            continue;
        if (auto argument = NString::stringWithUTF8String(argv[index]))
            m_arguments->addObject(argument);
    }
}

void NCommandLine::setArguments(int32_t argc, const char16_t* const* argv)
{
    NRecursiveLock lock(m_mutex);
    m_arguments->removeAllObjects();
    if (argc < 1 || argv == nullptr)
        return;
    m_programPath = argv[0] != nullptr ? NString::stringWithUTF16LE(argv[0]) : nullptr;
    for (int32_t index = 1; index < argc; ++index) {
        if (argv[index] == nullptr)
            continue;
        if (auto argument = NString::stringWithUTF16LE(argv[index]))
            m_arguments->addObject(argument);
    }
}

NSmartPtr<NArray> NCommandLine::arguments() const
{
    NRecursiveLock lock(m_mutex);
    return NSmartPtr<NArray>(m_arguments.get());
}

NSmartPtr<NString> NCommandLine::programPath() const
{
    NRecursiveLock lock(m_mutex);
    return m_programPath;
}

bool NCommandLine::applyLogOption(const NString* argument, NLogger* logger)
{
    if (argument == nullptr || logger == nullptr)
        return false;
    // NAME=VALUE: the value ends at a second "=", if any.
    const auto pieces = splitAt(argument->stdString(), '=');
    const std::string& name = pieces[0];
    const std::string* value = pieces.size() >= 2 ? &pieces[1] : nullptr;
    if (name == "--nloglevel")
        applyLogLevel(value, logger);
    else if (name == "--nlogfile")
        applyLogFile(value, logger);
    else if (name == "--nlog:stderr")
        applyStreamOutput<NLoggerOutputStdErr>(
            value, logger, "bad argument to --nlog:stderr", &NLogger::setStdErrOutput);
    else if (name == "--nlog:stdout")
        applyStreamOutput<NLoggerOutputStdOut>(
            value, logger, "bad argument to --nlog:stdout", &NLogger::setStdOutOutput);
    else if (name == "--nlog:mutemodule")
        applyMuteModule(value, logger);
    else
        return false;
    return true;
}

bool NCommandLine::applyLogOptions(const NCommandLine* commandLine, NLogger* logger, const NString* stopArgument)
{
    if (commandLine == nullptr)
        return false;
    auto arguments = commandLine->arguments();
    bool applied = false;
    for (uint64_t index = 0; index < arguments->count(); ++index) {
        auto argument = arguments->objectAtIndex(index).as<NString>();
        if (stopArgument != nullptr && argument != nullptr && argument->isEqual(stopArgument))
            break;
        applied = applyLogOption(argument, logger) || applied;
    }
    return applied;
}

NSmartPtr<NApp> NApp::shared()
{
    return NClassFactory::singletonOf<NApp>();
}

void NApp::setTerminating()
{
    NRecursiveLock lock(m_mutex);
    m_terminating = true;
}

bool NApp::isTerminating() const
{
    NRecursiveLock lock(m_mutex);
    return m_terminating;
}
