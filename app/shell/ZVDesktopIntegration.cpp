/*
 * Installs the program for one user by writing four files and refreshing two desktop databases.
 * registerDesktop reads its sources first, has desktopEntry and updatedMimeApps build the new
 * texts, and writes each file through a temporary. The two tools run last, since they index what
 * was just written. Running it again does not pile up entries in mimeapps.list, because an
 * existing mention is replaced.
 */
#include "app/shell/ZVDesktopIntegration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "app/shell/ZVShellPlatformHelper.h"

namespace {

constexpr const char kEntryName[] = "zevolan.desktop";
constexpr const char kSchemeType[] = "x-scheme-handler/zevolan";
// The product's own schemes: no other program takes them, and the cloud login hands its tokens back on one.
constexpr const char* kOwnSchemeTypes[] = { kSchemeType, "x-scheme-handler/zararivurevera",
    "x-scheme-handler/duzovudezovor", "x-scheme-handler/rodoredududivu2" };

bool isOwnScheme(const std::string& type)
{
    for (const char* own : kOwnSchemeTypes) {
        if (type == own)
            return true;
    }
    return false;
}

// A relative value is ignored, as the XDG base directory rules ask. With HOME at /home/u and the
// variable unset, the fallback ".config" gives /home/u/.config.
std::string xdgHome(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/" + fallback;
}

bool writeFile(const std::filesystem::path& path, const std::string& contents, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    // Written beside the target so that the rename stays within one directory and replaces the old
    // file in one step; a reader sees the old contents or the new, not a half-written file.
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out.flush()) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot write " + path.string() + ": " + code.message();
        return false;
    }
    return true;
}

bool readFile(const std::filesystem::path& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    contents = buffer.str();
    return true;
}

// Runs a desktop tool with its arguments, without a shell; its exit status or -1.
int runTool(const std::vector<std::string>& words)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quotedExec(const std::string& program)
{
    // The desktop entry's quoting: a path with blanks or specials goes in double quotes, with \ " ` $ escaped.
    if (program.find_first_of(" \t\"'\\$`") == std::string::npos)
        return program;
    std::string quoted = "\"";
    for (char c : program) {
        // Two backslashes, because the entry is unescaped twice: reading the string value turns
        // them into one, and that one then escapes the character inside the quotes. So /opt/a$b is
        // written as "/opt/a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// A scheme in kOwnSchemeTypes has to be here too, or it would become a default without an added
// association. desktopEntry does not consult this list.
const std::vector<std::string>& ZVDesktopIntegration::mimeTypes()
{
    static const std::vector<std::string> types
        = { kSchemeType, "x-scheme-handler/zararivurevera", "x-scheme-handler/duzovudezovor",
              "x-scheme-handler/rodoredududivu2", "x-scheme-handler/vnc", "x-scheme-handler/rdp",
              "x-scheme-handler/zvp", "application/x-rdp", "application/x-vncloc", "application/x-zevolan-recording" };
    return types;
}

std::string ZVDesktopIntegration::desktopEntry(const std::string& program)
{
    std::string entry;
    readFile(std::filesystem::path(ZVSharedDataFolder()) / kEntryName, entry);
    const std::string exec = quotedExec(program);
    std::string result;
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the program word is replaced and the arguments stay: for /opt/z/zevolan,
        // "Exec=zevolan --show-list" becomes "Exec=/opt/z/zevolan --show-list". Each matching line
        // is rewritten, whichever group it is in. TryExec is dropped, since a desktop may hide an
        // entry whose TryExec program it cannot find.
        if (line.rfind("Exec=zevolan", 0) == 0)
            line = "Exec=" + exec + line.substr(std::string("Exec=zevolan").size());
        else if (line.rfind("TryExec=", 0) == 0)
            continue;
        result += line + "\n";
    }
    return result;
}

std::string ZVDesktopIntegration::updatedMimeApps(const std::string& current)
{
    // Sections by name, in the file's order; lines kept as they were except the keys of our types.
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::istringstream lines(current);
    std::string line;
    // Holds whatever precedes the first header; its empty name makes the output loop write it back
    // without one.
    sections.push_back({ "", {} });
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[' && line.back() == ']')
            sections.push_back({ line.substr(1, line.size() - 2), {} });
        else
            sections.back().second.push_back(line);
    }
    // The reference points into sections, and a later call may add a section and move them all, so
    // it must be used up within a single addTo call. A missing section is added at the end.
    auto section = [&sections](const std::string& name) -> std::vector<std::string>& {
        for (auto& entry : sections) {
            if (entry.first == name)
                return entry.second;
        }
        sections.push_back({ name, {} });
        return sections.back().second;
    };
    auto addTo = [](std::vector<std::string>& body, const std::string& type, bool first) {
        for (std::string& existing : body) {
            if (existing.rfind(type + "=", 0) != 0)
                continue;
            // The entry is taken out before it is put back, so it appears once however often this
            // runs. With first set, "other.desktop;zevolan.desktop;" becomes
            // "zevolan.desktop;other.desktop;". Without it, "other.desktop;" becomes
            // "other.desktop;zevolan.desktop;" and the programs already listed keep their places.
            std::string values = existing.substr(type.size() + 1);
            std::string kept;
            std::istringstream items(values);
            std::string item;
            while (std::getline(items, item, ';')) {
                if (!item.empty() && item != kEntryName)
                    kept += item + ";";
            }
            existing = type + "=" + (first ? std::string(kEntryName) + ";" + kept : kept + kEntryName + ";");
            return;
        }
        // Before the trailing blank lines of the section.
        auto at = body.end();
        // Keeps the blank line before the next header below the new key. In an empty section the
        // key goes in at the start.
        while (at != body.begin() && (at - 1)->empty())
            --at;
        body.insert(at, type + "=" + kEntryName + ";");
    };
    for (const char* own : kOwnSchemeTypes)
        addTo(section("Default Applications"), own, true);
    for (const std::string& type : mimeTypes())
        addTo(section("Added Associations"), type, isOwnScheme(type));
    std::string result;
    for (const auto& [name, body] : sections) {
        if (!name.empty())
            result += "[" + name + "]\n";
        for (const std::string& kept : body)
            result += kept + "\n";
    }
    return result;
}

int ZVDesktopIntegration::registerDesktop(std::vector<std::string>& written, std::string& error)
{
    std::error_code code;
    // The link names the real binary however the program was started, so the Exec line does not
    // depend on the search path.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code) {
        error = "cannot find the running program: " + code.message();
        return -1;
    }
    const std::string source = ZVSharedDataFolder();
    std::string mimeXML, icon;
    // Checked before the first write, so missing sources leave the user's files as they were.
    if (!readFile(std::filesystem::path(source) / "zevolan.xml", mimeXML)
        || !readFile(std::filesystem::path(source) / "zevolan.svg", icon)) {
        error = "the program's desktop files are missing in " + source;
        return -1;
    }
    const std::filesystem::path data = xdgHome("XDG_DATA_HOME", ".local/share");
    const std::filesystem::path config = xdgHome("XDG_CONFIG_HOME", ".config");
    const std::filesystem::path applications = data / "applications";
    const std::filesystem::path entry = applications / kEntryName;
    const std::filesystem::path mime = data / "mime";
    const std::filesystem::path mimePackage = mime / "packages" / "zevolan.xml";
    const std::filesystem::path iconPath = data / "icons" / "hicolor" / "scalable" / "apps" / "zevolan.svg";
    const std::filesystem::path mimeApps = config / "mimeapps.list";
    std::string currentMimeApps;
    // A user without this file is a normal case: the text stays empty and updatedMimeApps builds
    // both sections from nothing.
    readFile(mimeApps, currentMimeApps);
    // The contents are all built before the first write. mimeapps.list comes last, so a failed
    // write of the entry stops the run before the list names it.
    const std::pair<std::filesystem::path, std::string> files[] = { { entry, desktopEntry(program.string()) },
        { mimePackage, mimeXML }, { iconPath, icon }, { mimeApps, updatedMimeApps(currentMimeApps) } };
    for (const auto& [path, contents] : files) {
        if (!writeFile(path, contents, error))
            return -1;
        // Grows as each file lands, so after a failure it lists what was already replaced; nothing
        // is rolled back.
        written.push_back(path.string());
    }
    if (runTool({ "update-mime-database", mime.string() }) != 0) {
        error = "update-mime-database " + mime.string() + " failed";
        return -1;
    }
    if (runTool({ "update-desktop-database", applications.string() }) != 0) {
        error = "update-desktop-database " + applications.string() + " failed";
        return -1;
    }
    return 0;
}
