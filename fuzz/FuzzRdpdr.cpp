// What a server sends on the device-redirection channel: PDUs (u16 length prefix each) through the channel's PDU
// handler, with a shared folder of its own per input (a file, a folder, a link leading out) and a printer whose jobs
// go nowhere. The device threads answer; at the end every request is answered or dropped, and the folder beside
// the share is untouched.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPDeviceDisk.h"
#include "rdp/channels/RDPDevicePrinter.h"

namespace {

class NullJob final : public RDPPrintJob {
    N_CLASS_NAME(NullJob)
public:
    N_QUERY_INTERFACE(RDPPrintJob)
    void write(const uint8_t*, uint32_t) override { }
    void close() override { }
};

class NullPrinter final : public RDPPrinter {
    N_CLASS_NAME(NullPrinter)
public:
    N_QUERY_INTERFACE(RDPPrinter)
    NullPrinter()
    {
        id = 1;
        name = NSTR("Lab");
        driverName = NSTR("MS Publisher Imagesetter");
    }
    NSmartPtr<RDPPrintJob> createPrintJob(uint32_t jobId) override
    {
        m_job = nMake<NullJob>();
        m_job->id = jobId;
        return m_job;
    }
    NSmartPtr<RDPPrintJob> findPrintJob(uint32_t jobId) override
    {
        return m_job && m_job->id == jobId ? m_job : nullptr;
    }

private:
    NSmartPtr<RDPPrintJob> m_job;
};

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "zv-fuzz-rdpdr-XXXXXX").string();
        fs::path made(::mkdtemp(pattern.data()));
        static fs::path removed = made;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removed, ignored);
        });
        return made;
    }();
    const fs::path share = scratch / "share", outside = scratch / "outside";
    std::error_code ignored;
    fs::remove_all(share, ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(share / "dir");
    fs::create_directories(outside);
    std::ofstream(share / "a.txt") << "0123456789";
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside, share / "out", ignored);

    {
        auto channel = nMake<RDPDRChannel>(nullptr, NSTR("fuzz"));
        auto disk = nMake<RDPDeviceDisk>();
        disk->setup(NSTR("Files"), NString::stringWithUTF8String(share.c_str()).get());
        channel->deviceManager()->addDevice(disk.get());
        auto printer = nMake<RDPDevicePrinter>();
        printer->setPrinter(nMake<NullPrinter>().get());
        channel->deviceManager()->addDevice(printer.get());
        channel->start();
        size_t at = 0;
        while (at + 2 <= size) {
            const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
            auto copy = nMake<wStream>(length);
            if (length != 0)
                std::memcpy(copy->buffer(), data + at + 2, length);
            channel->processPDU(copy);
            at += 2 + length;
        }
        ZV_FUZZ_CHECK(channel->deviceManager()->waitRequestsDone(60));
    }
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(outside)) {
        (void)entry;
        ++entries;
    }
    ZV_FUZZ_CHECK(entries == 1 && readAll(outside / "keep.txt") == "keep");
    return 0;
}
