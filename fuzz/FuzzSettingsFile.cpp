// The settings file as another program or a damaged disk may leave it (binary or XML property list):
// loading never fails hard, and a store that loaded it writes a file that loads again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string g_folder;
std::string g_path;

// Every change is written with fsync: on a memory file system that costs nothing.
std::string temporaryBase()
{
    const char* base = std::getenv("TMPDIR");
    if (base != nullptr && base[0] == '/')
        return base;
    struct stat status;
    return ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) ? "/dev/shm" : "/tmp";
}

void removeFiles()
{
    std::remove(g_path.c_str());
    std::remove((g_path + ".unreadable").c_str());
    ::rmdir(g_folder.c_str());
}

// A folder of its own for the process, removed at exit.
void makeFolder()
{
    g_folder = temporaryBase() + "/zv-fuzz-settings-XXXXXX";
    if (::mkdtemp(g_folder.data()) == nullptr)
        std::abort();
    g_path = g_folder + "/settings.plist";
    std::atexit(removeFiles);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_path.empty())
        makeFolder();
    std::remove((g_path + ".unreadable").c_str());
    FILE* file = std::fopen(g_path.c_str(), "wb");
    ZV_FUZZ_CHECK(file != nullptr);
    ZV_FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    auto key = NString::stringWithUTF8String("zv-fuzz-marker");
    auto store = nMake<NAppSettingsLocalXDG>(g_path);
    (void)store->objectForKey(key);
    store->setObjectForKey(NNumber::numberWithInt(1), key);
    auto reloaded = nMake<NAppSettingsLocalXDG>(g_path);
    auto marker = reloaded->objectForKey(key);
    ZV_FUZZ_CHECK(marker != nullptr && marker->isEqual(NNumber::numberWithInt(1)));
    return 0;
}
