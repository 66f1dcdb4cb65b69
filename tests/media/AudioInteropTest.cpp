// Audio against a PulseAudio daemon: zvtool's commands driven by a script that starts its own daemon, with pactl
// and parec as the other side; and, in this process, the PulseAudio queues, the output, the capture and the events
// registry on a daemon that the fixture starts.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "media/linux/NPulseAudioContext.h"
#include "media/linux/NPulseAudioDevices.h"
#include "media/linux/NPulseAudioIn.h"
#include "media/linux/NPulseAudioOut.h"

extern char** environ;

namespace {

class AudioInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(AudioInteropTest, AgreesWithTheSoundServer)
{
    runInteropScript("tests/media/audio_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioInteropTest,
    ::testing::Values("devices", "defaults", "events", "play", "buffer", "record", "convert", "sim"));

// One daemon for the in-process cases: the process's connection to the server is made once.
class PulseDaemon {
public:
    static PulseDaemon& shared()
    {
        static PulseDaemon daemon;
        return daemon;
    }
    bool ready() const { return m_ready; }
    int run(const std::string& command) const { return std::system(command.c_str()); }

    ~PulseDaemon()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    PulseDaemon()
    {
        char folder[] = "/tmp/zvpulseXXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return;
        m_folder = folder;
        ::setenv("HOME", folder, 1);
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        ::setenv("PULSE_SERVER", ("unix:" + m_folder + "/native").c_str(), 1);
        const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" + m_folder + "/native";
        std::vector<std::string> words = { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--disallow-exit", "-L", native, "-L", "module-null-sink sink_name=zvnull", "-L",
            "module-sine-source source_name=zvsine frequency=440", "--log-target=file:" + m_folder + "/log" };
        if (::geteuid() == 0)
            words.insert(words.begin() + 1, "--system=no");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            return;
        }
        // The shared context connects on first use; the daemon may take a moment to listen.
        for (int attempt = 0; attempt < 200 && !m_ready; ++attempt) {
            m_ready = std::system("pactl info >/dev/null 2>&1") == 0;
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_ready = m_ready && NPulseAudioLock().context() != nullptr;
    }

    std::string m_folder;
    pid_t m_pid = -1;
    bool m_ready = false;
};

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(PulseDaemon::shared().ready());
    }
};

// Waits, with a time-out, for a count to reach a value.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int wanted, double seconds = 10)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count >= wanted; });
    }
};

int32_t countEvent(uint32_t, uint32_t, bool, uint32_t, void* context)
{
    static_cast<Counter*>(context)->add();
    return 0;
}

int32_t otherEvent(uint32_t, uint32_t, bool, uint32_t, void*)
{
    return 0;
}

TEST_F(PulseAudioTest, EventsKeepOneEntryPerPairAndForwardTheServersEvents)
{
    auto events = nMake<NPulseAudioEvents>();
    Counter counter;
    ASSERT_EQ(events->addListener(kNAudioDeviceServer, kNAudioPropertyDeviceList, countEvent, &counter), 0);
    ASSERT_EQ(events->addListener(kNAudioDeviceServer, kNAudioPropertyDeviceList, otherEvent, nullptr), 0);
    EXPECT_EQ(events->entryCount(), 1u);
    EXPECT_TRUE(events->isInstalled());
    // Never added: nothing changes.
    events->removeListener(kNAudioDeviceServer, kNAudioPropertyDeviceList, otherEvent, &counter);
    events->removeListener(kNAudioDeviceServer, kNAudioPropertyVolume, otherEvent, nullptr);
    events->removeListener(kNAudioDeviceServer, kNAudioPropertyDeviceList, otherEvent, nullptr);
    EXPECT_EQ(events->entryCount(), 1u);

    ASSERT_EQ(PulseDaemon::shared().run("pactl load-module module-null-sink sink_name=zvevents >/dev/null"), 0);
    EXPECT_TRUE(counter.waitFor(2)); // the sink and its monitor
    ASSERT_EQ(
        PulseDaemon::shared().run("pactl unload-module $(pactl list short modules | grep zvevents | cut -f1)"), 0);
    EXPECT_TRUE(counter.waitFor(4));

    events->removeListener(kNAudioDeviceServer, kNAudioPropertyDeviceList, countEvent, &counter);
    EXPECT_EQ(events->entryCount(), 0u);
    EXPECT_FALSE(events->isInstalled());
}

TEST_F(PulseAudioTest, TellsAVolumeChangeOfADevice)
{
    auto devices = nMake<NPulseAudioDevices>();
    NSmartPtr<NAudioDevice> sink = devices->defaultOutputDevice();
    ASSERT_TRUE(sink);
    const uint32_t device = queryInterfaceAs<NPulseAudioDevice>(sink.get())->identifier();
    auto events = nMake<NPulseAudioEvents>();
    Counter counter;
    ASSERT_EQ(events->addListener(device, kNAudioPropertyVolume, countEvent, &counter), 0);
    ASSERT_EQ(PulseDaemon::shared().run("pactl set-sink-volume zvnull 50%"), 0);
    EXPECT_TRUE(counter.waitFor(1));
    ASSERT_EQ(PulseDaemon::shared().run("pactl set-sink-volume zvnull 100%"), 0);
    EXPECT_TRUE(counter.waitFor(2));
    events->removeListener(device, kNAudioPropertyVolume, countEvent, &counter);
}

NSmartPtr<NMediaSample> silence(uint64_t length)
{
    std::vector<uint8_t> bytes(length);
    return NMediaSample::createWithBytes(NMediaType::createPCMType(2, 48000, 16), bytes.data(), length, 0, nullptr, 0);
}

TEST_F(PulseAudioTest, PlaysToTheEndAndStopWakesABlockedPush)
{
    auto out = nMake<NPulseAudioOut>();
    ASSERT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    EXPECT_EQ(out->setVolume(0.5f), 0);
    EXPECT_FLOAT_EQ(out->volume(), 0.5f);
    out->setState(kNAudioOutPlaying);
    ASSERT_EQ(out->pushSample(silence(3840 * 5)), 0);
    EXPECT_GT(out->queuedDuration(), 0.0);
    // Every buffer comes back once heard, and the queue pauses at the underrun.
    const double deadline = NMonotonicSeconds() + 10;
    while (out->freeBufferCount() != NPulseAudioOut::kBufferCount && NMonotonicSeconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out->freeBufferCount(), NPulseAudioOut::kBufferCount);
    EXPECT_EQ(out->queuedDuration(), 0.0);

    out->setState(kNAudioOutPaused);
    ASSERT_EQ(out->pushSample(silence(3840 * 25)), 0);
    std::promise<void> waiting;
    out->setWaitObserver([&waiting]() { waiting.set_value(); });
    std::future<int32_t> blocked = std::async(std::launch::async, [&out]() { return out->pushSample(silence(4)); });
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    out->setState(kNAudioOutStopped);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -1);
    EXPECT_EQ(out->freeBufferCount(), NPulseAudioOut::kBufferCount);
    EXPECT_EQ(out->queuedDuration(), 0.0);

    // Playing again after the stop: the timeline goes on from where the server is.
    out->setState(kNAudioOutPlaying);
    ASSERT_EQ(out->pushSample(silence(3840 * 2)), 0);
    const double again = NMonotonicSeconds() + 10;
    while (out->freeBufferCount() != NPulseAudioOut::kBufferCount && NMonotonicSeconds() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out->freeBufferCount(), NPulseAudioOut::kBufferCount);
}

TEST_F(PulseAudioTest, CapturesTwentyMillisecondSamplesFromTheSineSource)
{
    auto devices = nMake<NPulseAudioDevices>();
    NSmartPtr<NAudioDevice> sine = devices->defaultInputDevice();
    ASSERT_TRUE(sine);
    EXPECT_EQ(sine->uid()->stdString(), "zvsine");
    auto in = nMake<NPulseAudioIn>();
    ASSERT_EQ(in->setDevice(sine), 0);
    NSmartPtr<NArray> types = in->supportedTypes();
    ASSERT_TRUE(types);
    EXPECT_EQ(types->count(), 3u);

    struct Collector {
        void sample(NAudioIn*, NMediaSample* sample)
        {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(sample->time());
            lengths.push_back(sample->buffer()->length());
            counter.add();
        }
        std::mutex mutex;
        std::vector<double> times;
        std::vector<uint64_t> lengths;
        Counter counter;
    } collector;
    in->sampleCallbacks.add(&collector, &Collector::sample);
    ASSERT_EQ(in->setOutputType(NMediaType::createPCMType(1, 48000, 16)), 0);
    ASSERT_EQ(in->setState(kNAudioInRecording), 0);
    EXPECT_TRUE(collector.counter.waitFor(10));
    ASSERT_EQ(in->setState(kNAudioInStopped), 0);
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (size_t i = 0; i < collector.times.size(); ++i) {
        EXPECT_EQ(collector.lengths[i], 1920u);
        EXPECT_NEAR(collector.times[i], 0.02 * double(i), 1e-9);
    }
}

} // namespace
