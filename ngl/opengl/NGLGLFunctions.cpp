#include "ngl/opengl/NGLGLFunctions.h"

#include <cinttypes>
#include <cstdio>
#include <type_traits>

namespace {

// The function each entry's thunks reach through, and its names, found by a tag per entry.
template <class Tag, class Signature> struct Thunk;
template <class Tag, class Result, class... Args> struct Thunk<Tag, Result (*)(Args...)> {
    static Result inert(Args...)
    {
        if constexpr (!std::is_void_v<Result>)
            return Result {};
    }
    static Result logged(Args... args);
};

struct CallLog {
    NGLGLFunctions real;
    NGLGLFunctions logging;
    std::vector<std::string> calls;
};

CallLog& callLog()
{
    static CallLog log;
    return log;
}

template <class T> void appendArgument(std::string& line, char format, T value)
{
    char text[64];
    if constexpr (std::is_pointer_v<T>) {
        if (format == 's' && value != nullptr)
            line += reinterpret_cast<const char*>(value);
        else if (format == 'o')
            line += std::to_string(reinterpret_cast<uintptr_t>(value));
        else
            line += "p";
        return;
    } else if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(text, sizeof text, "%g", double(value));
    } else if (format == 'e') {
        std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    } else if constexpr (std::is_signed_v<T>) {
        std::snprintf(text, sizeof text, "%" PRId64, int64_t(value));
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64, uint64_t(value));
    }
    line += text;
}

template <class... Args> std::string callText(const char* name, const char* format, Args... args)
{
    std::string line = name;
    line += "(";
    [[maybe_unused]] size_t index = 0;
    [[maybe_unused]] auto append = [&](auto value) {
        if (index > 0)
            line += ",";
        appendArgument(line, format[index], value);
        ++index;
    };
    (append(args), ...);
    line += ")";
    return line;
}

#define NGL_GL_TAG(result, name, format, ...)                                                                          \
    struct Tag##name {                                                                                                 \
        static constexpr const char* kName = "gl" #name;                                                               \
        static constexpr const char* kFormat = format;                                                                 \
        static constexpr auto kMember = &NGLGLFunctions::name;                                                         \
    };
NGL_GL_FUNCTIONS(NGL_GL_TAG)
#undef NGL_GL_TAG

template <class Tag, class Result, class... Args> Result Thunk<Tag, Result (*)(Args...)>::logged(Args... args)
{
    CallLog& log = callLog();
    log.calls.push_back(callText(Tag::kName, Tag::kFormat, args...));
    return (log.real.*Tag::kMember)(args...);
}

NGLGLFunctions makeInert()
{
    NGLGLFunctions table;
#define NGL_GL_INERT(result, name, format, ...) table.name = &Thunk<Tag##name, decltype(table.name)>::inert;
    NGL_GL_FUNCTIONS(NGL_GL_INERT)
#undef NGL_GL_INERT
    return table;
}

} // namespace

bool NGLGLFunctions::load(Resolver resolve, void* user, std::string* missing)
{
#define NGL_GL_LOAD(result, name, format, ...)                                                                         \
    name = reinterpret_cast<decltype(name)>(resolve("gl" #name, user));                                                \
    if (name == nullptr) {                                                                                             \
        if (missing != nullptr)                                                                                        \
            *missing = "gl" #name;                                                                                     \
        return false;                                                                                                  \
    }
    NGL_GL_FUNCTIONS(NGL_GL_LOAD)
#undef NGL_GL_LOAD
    return true;
}

const NGLGLFunctions& NGLGLFunctions::inert()
{
    static const NGLGLFunctions table = makeInert();
    return table;
}

const NGLGLFunctions& NGLGLCallLog::start(const NGLGLFunctions& real)
{
    CallLog& log = callLog();
    log.real = real;
    log.calls.clear();
#define NGL_GL_LOGGED(result, name, format, ...)                                                                       \
    log.logging.name = &Thunk<Tag##name, decltype(log.logging.name)>::logged;
    NGL_GL_FUNCTIONS(NGL_GL_LOGGED)
#undef NGL_GL_LOGGED
    return log.logging;
}

std::vector<std::string> NGLGLCallLog::take()
{
    std::vector<std::string> calls;
    calls.swap(callLog().calls);
    return calls;
}
