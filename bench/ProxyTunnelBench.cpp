// CONNECT tunnel set-up through tinyproxy: ours in this process (connector with an "https" proxy
// record, until the target's first 16 bytes arrived) against socat's PROXY address, interleaved
// tunnel by tunnel. socat is a process per tunnel, so right after each socat tunnel "socat -V" is
// timed too and subtracted: what remains is socat's set-up without its own start. Counters are the
// medians in milliseconds over the iterations (200), and ratio = socat's set-up / ours (goal: at
// least 0.9). Needs tinyproxy and socat on PATH (skips otherwise).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "net/NProxyInfo.h"
#include "net/NSocketConnector.h"

// Measures two clients against one set of local peers. Peers::start() brings up the proxy and a
// target that sends a short greeting, and returns once the proxy accepts connections. Each
// iteration then opens a tunnel in this process, runs socat through the same proxy to the same
// target, and runs socat once more for its bare start. The samples collect in vectors that are
// reduced to medians after the loop, and the Peers destructor takes everything down on each way
// out.
extern char** environ;

namespace {

// The target thread sends exactly this many bytes, and both clients must receive exactly this many
// for a tunnel to count.
constexpr int kGreeting = 16;
// Not this host by the connector's rule, so the tunnel goes through the proxy.
constexpr const char* kTargetHost = "127.0.0.2";

double now()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count())
        / 1e9;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the middle
// two: for 200 samples, those at indexes 99 and 100 after sorting.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Leaves the port at 0 so that the system picks a free one, then reads it back with getsockname().
// Returns a descriptor the caller must close, or -1 with outPort untouched.
int listenOn(const char* address, int* outPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *outPort = ntohs(local.sin_port);
    return fd;
}

// Runs the command with stdout into a pipe; the bytes it wrote (until it exits), or -1.
int runCounting(const std::vector<std::string>& command)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 loses the close-on-exec flag, so the child keeps just that one end
    // of the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    int total = 0;
    char buffer[4096];
    for (ssize_t count; spawned == 0 && (count = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        total += int(count);
    close(pipeFds[0]);
    int status = 0;
    // The child is reaped only after its output is drained, so it cannot block on a full pipe. A
    // nonzero exit gives -1 even if bytes arrived.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return total;
}

// tinyproxy on a free loopback port with a throwaway config, and a target that greets and closes.
struct Peers {
    pid_t proxy = -1;
    int proxyPort = 0;
    int targetFd = -1;
    int targetPort = 0;
    std::thread target;
    std::string directory;

    // May fail at any step: the fields start out as "nothing acquired" and the destructor releases
    // only what was set.
    bool start()
    {
        char pattern[] = "/tmp/zv-proxybench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        directory = pattern;
        int probe = listenOn("127.0.0.1", &proxyPort);
        if (probe < 0)
            return false;
        // The listener served only to find a free port number for the config; tinyproxy has to
        // bind that port itself.
        close(probe);
        const std::string config = directory + "/tinyproxy.conf";
        FILE* file = std::fopen(config.c_str(), "w");
        if (file == nullptr)
            return false;
        std::fprintf(file,
            "Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nUser nobody\nGroup nogroup\nMaxClients 400\n"
            "LogLevel Error\nTimeout 60\n",
            proxyPort);
        std::fclose(file);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // With -d tinyproxy stays in the foreground, so the spawned pid is the one the destructor
        // signals and waits for.
        const char* argv[] = { "tinyproxy", "-d", "-c", config.c_str(), nullptr };
        int spawned = posix_spawnp(&proxy, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // Restores the "no process" mark that the destructor tests before it calls kill().
            proxy = -1;
            return false;
        }
        targetFd = listenOn(kTargetHost, &targetPort);
        if (targetFd < 0)
            return false;
        // Serves one client at a time and ends when accept4() fails, which the destructor brings
        // about. The descriptor is captured by value, so the thread does not read the Peers
        // fields.
        target = std::thread([fd = targetFd] {
            const std::string greeting(kGreeting, 'x');
            for (;;) {
                int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                (void)!write(client, greeting.data(), greeting.size());
                close(client);
            }
        });
        // Up when its port accepts.
        for (double deadline = now() + 10; now() < deadline;) {
            // Each attempt takes a new socket, since one whose connect() failed should not be
            // reused.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(proxyPort));
            inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    ~Peers()
    {
        if (proxy > 0) {
            kill(proxy, SIGTERM);
            waitpid(proxy, nullptr, 0);
        }
        if (targetFd >= 0) {
            // Wakes the thread blocked in accept4(); close() alone need not do that, and the join
            // below would then hang. The join itself is required because destroying a joinable
            // std::thread ends the program.
            shutdown(targetFd, SHUT_RDWR);
            close(targetFd);
        }
        if (target.joinable())
            target.join();
        if (!directory.empty())
            (void)!system(("rm -rf " + directory).c_str());
    }
};

// One tunnel of ours: connected through the proxy and the greeting read.
bool ourTunnel(const Peers& peers)
{
    auto connector = NSocketConnector::create();
    auto proxy = nMake<NProxyInfo>(NString::stringWithUTF8String("https"),
        NString::stringWithUTF8String("127.0.0.1"), peers.proxyPort, nullptr, nullptr);
    connector->setProxy(proxy);
    auto endpoint = NHostEndpoint::create(NString::stringWithUTF8String(kTargetHost), peers.targetPort);
    if (int32_t result = connector->connect(endpoint, nullptr, 5); result != kNResultOK) {
        std::fprintf(stderr, "connect through the proxy: %d\n", result);
        return false;
    }
    auto input = connector->inputStream();
    input->setTimeout(10);
    char greeting[kGreeting];
    uint64_t count = 0;
    int32_t result = input->readFully(greeting, sizeof greeting, &count);
    bool ok = result == kNResultOK && count == sizeof greeting;
    if (!ok)
        std::fprintf(stderr, "greeting: %d, %llu bytes\n", result, static_cast<unsigned long long>(count));
    // Still inside the caller's timed span, so our sample includes closing the socket.
    connector->socket()->close();
    return ok;
}

void BM_TunnelSetupOursVsSocat(benchmark::State& state)
{
    Peers peers;
    if (!peers.start()) {
        state.SkipWithError("tinyproxy did not start");
        return;
    }
    const std::string address = std::string("PROXY:127.0.0.1:") + kTargetHost + ":"
        + std::to_string(peers.targetPort) + ",proxyport=" + std::to_string(peers.proxyPort);
    std::vector<double> ours, socat, socatStart, socatSetup;
    for (auto _ : state) {
        double start = now();
        if (!ourTunnel(peers)) {
            state.SkipWithError("our tunnel failed");
            // SkipWithError() does not leave a range-based loop by itself, hence the return after
            // each failure.
            return;
        }
        ours.push_back(now() - start);
        start = now();
        // With -u data flows only from the tunnel to stdout, so socat exits once the target has
        // closed.
        if (runCounting({ "socat", "-u", address, "-" }) != kGreeting) {
            state.SkipWithError("socat tunnel failed");
            return;
        }
        socat.push_back(now() - start);
        start = now();
        if (runCounting({ "socat", "-V" }) <= 0) {
            state.SkipWithError("socat -V failed");
            return;
        }
        socatStart.push_back(now() - start);
        // Subtracts neighbouring runs, so slow drift in machine load largely cancels out. For
        // example, 12 ms for the tunnel and 4 ms for the bare start leave 8 ms.
        socatSetup.push_back(socat.back() - socatStart.back());
    }
    const double oursMs = median(ours) * 1000;
    const double socatSetupMs = median(socatSetup) * 1000;
    state.counters["ours_ms"] = oursMs;
    state.counters["socat_ms"] = median(socat) * 1000;
    state.counters["socat_start_ms"] = median(socatStart) * 1000;
    state.counters["socat_setup_ms"] = socatSetupMs;
    // Above 1 means our set-up was faster: 8 ms against 4 ms gives 2.
    state.counters["ratio"] = oursMs > 0 ? socatSetupMs / oursMs : 0;
}

} // namespace

// Real time is needed because much of an iteration is spent waiting for other processes, which
// this process's CPU time does not show.
BENCHMARK(BM_TunnelSetupOursVsSocat)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
