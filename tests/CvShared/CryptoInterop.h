// Runs an external reference tool (python3, openssl, gzip, zvtool) on bytes and collects
// what it writes, so that formats are checked against an implementation that is not ours.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace interop {

struct Outcome {
    int status = -1;
    std::string output;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A scratch directory of this test process, removed at exit.
inline std::filesystem::path scratch()
{
    // Never destroyed, so that the exit handler can still use it.
    static const std::filesystem::path* directory = [] {
        auto* path = new std::filesystem::path(
            std::filesystem::temp_directory_path() / ("zv-interop-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] { std::filesystem::remove_all(scratch()); });
        return path;
    }();
    return *directory;
}

// Runs a shell command with the bytes on standard input; standard output is collected.
inline Outcome run(const std::string& command, const std::string& input = "")
{
    static int counter = 0;
    auto base = scratch() / std::to_string(++counter);
    writeFile(base.string() + ".in", input);
    std::string line = "(" + command + ") < '" + base.string() + ".in' > '" + base.string() + ".out'";
    Outcome outcome;
    int raw = std::system(line.c_str());
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.output = readFile(base.string() + ".out");
    return outcome;
}

// A Python one-off reading standard input as bytes (sys.stdin.buffer) and writing bytes.
inline Outcome python(const std::string& program, const std::string& input = "")
{
    auto path = scratch() / ("script" + std::to_string(std::hash<std::string>()(program)) + ".py");
    writeFile(path, "import sys\n" + program + "\n");
    return run("python3 '" + path.string() + "'", input);
}

inline std::string zvtool()
{
    const char* path = std::getenv("ZVTOOL");
    return path != nullptr ? path : "zvtool";
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline std::string unhex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// Reproducible pseudo-random bytes for test inputs.
inline std::string randomBytes(size_t length, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::string bytes(length, '\0');
    for (auto& byte : bytes)
        byte = char(engine() & 0xFF);
    return bytes;
}

// Text that compresses: words repeated with variation.
inline std::string compressibleText(size_t length, uint32_t seed)
{
    static const char* words[] = { "remote ", "desktop ", "frame ", "cipher ", "stream ", "block\n", "zevolan " };
    std::mt19937 engine(seed);
    std::string text;
    while (text.size() < length)
        text += words[engine() % 7];
    text.resize(length);
    return text;
}

} // namespace interop
