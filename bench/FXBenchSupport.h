// What the file manager benchmarks share: a folder of 100,000 empty files made once per run, and a client
// that answers the shares and the one listing at once from memory.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "tests/features/FXTestSupport.h"

// Puts a many-file folder on disk once and turns it into entry objects, so a benchmark can feed
// the same names to a controller from memory and to a reference program from disk. benchFolder()
// returns the temporary top folder, entriesOf() reads its "many" subfolder into an array, and
// ListingClient serves that array. The client holds one listing at a time: openDir() makes it
// ready and readDir() uses it up, so a reload has to open the folder again. Nothing here removes
// the folder; the benchmark does that after its last use.
constexpr int kEntries = 100000;

inline const std::filesystem::path& benchFolder()
{
    // The static lambda runs on the first call only, so the cost of making the files falls on the
    // first caller and later calls return the same path.
    static const std::filesystem::path top = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fxbench-XXXXXX").string();
        // mkdtemp() replaces the X characters in place, so pattern holds the real folder name from
        // here on.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        const std::filesystem::path folder = std::filesystem::path(pattern) / "many";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kEntries; ++i) {
            // Mixed case, so that the case-insensitive order differs from the byte order.
            std::string name = i % 2 ? "File-" : "file-";
            // 7919 shares no factor with 100000, so each number from 0 to 99999 comes up once and
            // no two names collide. For i = 13 the product is 102947, which gives "File-2947". The
            // largest product, 791,892,081, still fits an int.
            name += std::to_string((i * 7919) % kEntries);
            const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        return std::filesystem::path(pattern);
    }();
    return top;
}

// Answers shares and the one listing at once from memory, so that only the controller's work is timed.
class ListingClient final : public NObject, public MZVFXFileClient {
    N_CLASS_NAME(ListingClient)
public:
    N_QUERY_INTERFACE(NObject, MZVFXFileClient, MZVPFileAsync)
    explicit ListingClient(NArray* entries)
        : m_entries(entries)
    {
    }
    NSmartPtr<MZVPFileJobOpen> open(NString*, uint32_t, uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobRead> read(uint32_t, uint64_t, void*, uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobWrite> write(uint32_t, uint64_t, const void*, uint64_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobWithResult> close(uint32_t) override { return nullptr; }
    NSmartPtr<MZVPFileJobOpenDir> openDir(NString*) override
    {
        // The path is ignored: whatever folder is opened, the same entries become ready for the
        // next readDir().
        m_pending = m_entries;
        return nMake<FakeOpenDir>([](FakeOpenDir* job) { job->onComplete.post(job, 0, 1); });
    }
    NSmartPtr<MZVPFileJobReadDir> readDir(uint32_t, uint32_t) override
    {
        return nMake<FakeReadDir>([this](FakeReadDir* job) {
            // The batch is taken before m_pending is cleared, so the first read delivers the whole
            // array whatever count was asked for, and the next one gets -103 with no entries,
            // which ends the listing. The lambda uses this, so the client must outlive the job.
            NSmartPtr<NArray> batch = m_pending;
            m_pending = nullptr;
            job->onComplete.post(job, batch ? 0 : -103, batch.get());
        });
    }
    NSmartPtr<MZVPFileJobWithResult> closeDir(uint32_t) override
    {
        return nMake<FakeResult>([](FakeResult* job) { job->onComplete.post(job, 0, nullptr); });
    }
    NSmartPtr<MZVPFileJobWithResult> createDir(NString*, bool) override { return nMake<FakeResult>(); }
    NSmartPtr<MZVPFileJobWithResult> deleteItem(NString*) override { return nMake<FakeResult>(); }
    NSmartPtr<MZVPFileJobWithResult> moveItem(NString*, NString*) override { return nMake<FakeResult>(); }
    NSmartPtr<MZVPFileJobPathStats> pathStats(NString*) override { return nMake<FakeStats>(); }
    NSmartPtr<MZVPFileJobGetIcon> getIcon(NString* path) override
    {
        // The path is captured in a smart pointer, which keeps the string alive until the job
        // posts it back.
        return nMake<FakeIcon>([path = NSmartPtr<NString>(path)](FakeIcon* job) {
            job->onComplete.post(job, 0, 3, NData::dataWithBytes("ICON", 4).get(), path.get());
        });
    }
    void cancel(MZVPFileJob*) override { }
    NSmartPtr<MZVPFileJobShares> shares() override
    {
        return nMake<FakeShares>([](FakeShares* job) {
            auto share = nMake<ZVPFileClientShare>(NSTR("/many"), NSTR("/many"), NSTR("many"), 3);
            job->onComplete.post(job, 0, NArray::arrayWithObject(share.get()).get());
        });
    }
    NSmartPtr<MZVPFileJobSession> sendSession(NArray*, NString*) override { return nMake<FakeSession>(); }
    NSmartPtr<MZVPFileJobSession> receiveSession(NArray*, NString*) override { return nMake<FakeSession>(); }
    int32_t sessionProgress(MZVPFileJob*, ZVPFileSessionProgress*) override { return -9; }
    char16_t pathSeparator() override { return u'/'; }

private:
    NSmartPtr<NArray> m_entries;
    NSmartPtr<NArray> m_pending;
};

// The folder's entries as the file interface reports them.
inline NSmartPtr<NArray> entriesOf(const std::filesystem::path& folder)
{
    auto entries = NMutableArray::array();
    // The iterator leaves out "." and ".." and gives no particular order, so sorting is left to
    // whoever receives the array.
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        NSmartPtr<NString> name = NString::stringWithStdString(item.path().filename().string());
        entries->addObject(
            nMake<ZVPFileDirEntry>(2, 0, name.get(), false, false, 0, nullptr, NDate::date().get()).get());
    }
    return entries;
}

