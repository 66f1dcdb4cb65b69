// zvtool ssh fingerprint, methods, shell, direct, tunnel, keycheck: SSH sessions, channels, their
// streams and the local port forward seen from the shell.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "net/NSSHChannel.h"
#include "net/NSSHSession.h"
#include "net/NSSHSocketTunnel.h"
#include "net/NSSHStream.h"

namespace {

using zvtool::Arguments;

constexpr double kConnectTimeout = 10;
constexpr double kSessionTimeout = 60;
constexpr double kOpenRetry = 0.01;
const std::vector<std::string> kAuthOptions
    = { "--password", "--key", "--passphrase", "--interactive", "--expect-fingerprint" };

NSmartPtr<NString> string(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

struct Target {
    std::string host;
    int64_t port = 0;
};

// HOST:PORT with any host text (the SSH server resolves it).
bool parseTarget(const std::string& word, Target& target)
{
    size_t colon = word.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    target.host = word.substr(0, colon);
    if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']')
        target.host = target.host.substr(1, target.host.size() - 2);
    return zvtool::parseInteger(word.substr(colon + 1), 1, 65535, target.port);
}

// A connected, handshaken session in blocking mode with a 60 s time-out.
int32_t openSession(const std::string& server, NSmartPtr<NSSHSession>* outSession)
{
    NSmartPtr<NSocketEndpoint> endpoint = zvtool::parseEndpoint(server);
    if (!endpoint)
        return kNResultInvalidArguments;
    NSmartPtr<NSocket> socket = zvtool::streamSocketFor(endpoint);
    if (!socket)
        return kNResultFail;
    if (int32_t result = socket->connectWithTimeout(endpoint, kConnectTimeout); result < 0)
        return result;
    (void)socket->enableNoDelay();
    NSmartPtr<NSSHSession> session = NSSHSession::create(socket);
    if (!session)
        return kNResultSSHFailed;
    session->setBlocking(true);
    session->setTimeout(kSessionTimeout);
    if (int32_t result = session->handshake(); result < 0)
        return result;
    *outSession = session;
    return kNResultOK;
}

// Answers every prompt with the same text.
class Responder final : public NObject {
public:
    explicit Responder(std::string answer)
        : m_answer(std::move(answer))
    {
    }
    void respond(NString*, NString*, NArray* prompts, NSmartPtr<NArray>* outAnswers)
    {
        NSmartPtr<NMutableArray> answers = NMutableArray::array();
        for (uint64_t i = 0; i < prompts->count(); ++i)
            answers->addObject(string(m_answer));
        *outAnswers = answers;
    }

private:
    std::string m_answer;
};

// An empty password is a password too.
bool hasPassword(const Arguments& arguments)
{
    return zvtool::option(arguments, "--password", "\x01") != "\x01";
}

// Checks the host key (the expected fingerprint, else $HOME/.ssh/known_hosts), then authenticates.
int32_t authenticate(
    NSSHSession* session, const Arguments& arguments, const std::string& user, const std::string& server)
{
    std::string expected = zvtool::option(arguments, "--expect-fingerprint");
    if (!expected.empty()) {
        if (session->verifyHostKeyFingerprint(string(expected)) != kNResultOK)
            return kNResultFail;
    } else {
        const char* home = std::getenv("HOME");
        std::string path = std::string(home != nullptr ? home : "") + "/.ssh/known_hosts";
        Target host;
        if (!parseTarget(server, host))
            return kNResultInvalidArguments;
        if (int32_t result = session->verifyKnownHost(string(path), string(host.host), host.port); result < 0)
            return result;
    }
    NSmartPtr<NString> name = string(user);
    if (hasPassword(arguments))
        return session->authenticateWithPassword(name, string(zvtool::option(arguments, "--password")));
    std::string interactive = zvtool::option(arguments, "--interactive");
    if (!interactive.empty()) {
        NSmartPtr<Responder> responder = nMake<Responder>(interactive);
        return session->authenticateInteractively(name, NSelectorMake(responder.get(), &Responder::respond));
    }
    std::string key = zvtool::option(arguments, "--key");
    std::string passphrase = zvtool::option(arguments, "--passphrase");
    NSmartPtr<NString> secret = passphrase.empty() ? nullptr : string(passphrase);
    if (zvtool::hasFlag(arguments, "--memory")) {
        NSmartPtr<NData> bytes = NData::dataWithContentsOfFile(string(key));
        if (!bytes)
            return kNResultSSHFileNotFound;
        return session->authenticateWithKey(name, nullptr, bytes, secret);
    }
    return session->authenticateWithKeyFiles(name, nullptr, string(key), secret);
}

// AUTH USER@HOST:PORT: exactly one of the three methods, and the server split off.
bool checkAuth(const Arguments& arguments, const std::string& word, std::string& user, std::string& server)
{
    int methods = hasPassword(arguments) + !zvtool::option(arguments, "--key").empty()
        + !zvtool::option(arguments, "--interactive").empty();
    if (methods != 1) {
        zvtool::usageError("give one of --password P, --key FILE, --interactive ANSWER");
        return false;
    }
    size_t at = word.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == word.size()) {
        zvtool::usageError("the server is USER@HOST:PORT");
        return false;
    }
    user = word.substr(0, at);
    server = word.substr(at + 1);
    return true;
}

// Standard input to the channel on a thread of its own, then the end of data; the channel's output
// to standard output until it ends.
int32_t pipeThrough(NSSHChannel* channel)
{
    NSmartPtr<NSSHOutputStream> output = channel->outputStream();
    NSmartPtr<NSSHInputStream> input = channel->inputStream();
    NSmartPtr<NSSHChannel> held = channel;
    std::atomic<bool> stop { false };
    std::atomic<int32_t> writeResult { kNResultOK };
    std::thread writer([&] {
        char buffer[65536];
        for (;;) {
            pollfd entry { STDIN_FILENO, POLLIN, 0 };
            int ready = ::poll(&entry, 1, 100);
            if (stop)
                return;
            if (ready <= 0)
                continue;
            ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0)
                break;
            if (int32_t result = output->write(buffer, uint64_t(count)); result < 0) {
                writeResult = result;
                return;
            }
        }
        while (!stop && held->sendEndOfData() == kNResultSocketInProgress)
            NThread::sleepForInterval(kOpenRetry);
    });
    int32_t result = kNResultOK;
    std::vector<char> buffer(65536);
    for (;;) {
        uint64_t count = 0;
        result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultOK) {
            zvtool::writeStdout(std::string(buffer.data(), count));
            std::fflush(stdout);
            continue;
        }
        if (result == kNResultEOF) {
            result = kNResultOK;
            break;
        }
        if (result != kNResultSocketEmpty)
            break;
        result = input->waitForData(kSessionTimeout);
        if (result == kNResultSocketEmpty) {
            result = kNResultTimeout;
            break;
        }
        if (result < 0 && result != kNResultEOF)
            break;
    }
    stop = true;
    writer.join();
    std::fflush(stdout);
    return result == kNResultOK ? writeResult.load() : result;
}

int sshFingerprint(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, { "--sha256" }, 1, 1 }, &words))
        return 2;
    NSmartPtr<NSSHSession> session;
    if (int32_t result = openSession(words[0], &session); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NString> fingerprint
        = zvtool::hasFlag(arguments, "--sha256") ? session->hostKeySHA256Fingerprint() : session->hostKeyFingerprint();
    std::printf("%s\n", text(fingerprint).c_str());
    return 0;
}

int sshMethods(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    NSmartPtr<NSSHSession> session;
    if (int32_t result = openSession(words[0], &session); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NArray> methods = session->authenticationMethods(string(words[1]));
    std::string line;
    for (uint64_t i = 0; methods && i < methods->count(); ++i)
        line.append(i > 0 ? "," : "").append(text(queryInterfaceAs<NString>(methods->objectAtIndex(i).get())));
    std::printf("%s\n", methods ? line.c_str() : "none");
    return 0;
}

int sshShell(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { kAuthOptions, { "--memory" }, 1, 1 }, &words))
        return 2;
    std::string user, server;
    if (!checkAuth(arguments, words[0], user, server))
        return 2;
    NSmartPtr<NSSHSession> session;
    if (int32_t result = openSession(server, &session); result < 0)
        return zvtool::resultError(result);
    if (int32_t result = authenticate(session, arguments, user, server); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NSSHChannel> channel;
    if (int32_t result = session->openSessionChannel(&channel); result < 0)
        return zvtool::resultError(result);
    if (int32_t result = channel->startShell(); result < 0)
        return zvtool::resultError(NSSHSession::resultFromSSHError(result));
    session->setBlocking(false);
    int32_t result = pipeThrough(channel);
    return result < 0 ? zvtool::resultError(result) : 0;
}

int sshDirect(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { kAuthOptions, { "--memory" }, 2, 2 }, &words))
        return 2;
    std::string user, server;
    Target target;
    if (!checkAuth(arguments, words[0], user, server))
        return 2;
    if (!parseTarget(words[1], target))
        return zvtool::usageError("the target is HOST:PORT");
    NSmartPtr<NSSHSession> session;
    if (int32_t result = openSession(server, &session); result < 0)
        return zvtool::resultError(result);
    if (int32_t result = authenticate(session, arguments, user, server); result < 0)
        return zvtool::resultError(result);
    session->setBlocking(false);
    NSmartPtr<NSSHChannel> channel;
    int32_t result = kNResultSocketInProgress;
    const double deadline = NMonotonicSeconds() + kSessionTimeout;
    while (
        (result = session->openDirectTcpip(string(target.host), target.port, &channel)) == kNResultSocketInProgress) {
        if (NMonotonicSeconds() > deadline)
            return zvtool::resultError(kNResultTimeout);
        NThread::sleepForInterval(kOpenRetry);
    }
    if (result < 0)
        return zvtool::resultError(result);
    result = pipeThrough(channel);
    return result < 0 ? zvtool::resultError(result) : 0;
}

// Prints each result of the tunnel and counts them.
class TunnelWatcher final : public NObject {
public:
    void reported(int32_t result)
    {
        std::lock_guard lock(m_mutex);
        std::printf("tunnel result %d\n", result);
        std::fflush(stdout);
        m_last = result;
        ++m_count;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
    int32_t m_last = 0;
};

int sshTunnel(const Arguments& arguments)
{
    std::vector<std::string> options = kAuthOptions;
    options.insert(options.end(), { "--local", "--count" });
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { options, { "--memory" }, 2, 2 }, &words))
        return 2;
    std::string user, server;
    Target target;
    if (!checkAuth(arguments, words[0], user, server))
        return 2;
    if (!parseTarget(words[1], target))
        return zvtool::usageError("the target is HOST:PORT");
    NSmartPtr<NSocketEndpoint> local = zvtool::parseEndpoint(zvtool::option(arguments, "--local", "127.0.0.1:0"));
    if (!local)
        return zvtool::usageError(std::string("--local: ") + zvtool::kEndpointForms);
    uint64_t limit = 0;
    if (!zvtool::unsignedOption(arguments, "--count", 0, UINT32_MAX, limit))
        return 2;
    NSmartPtr<NSSHSession> session;
    if (int32_t result = openSession(server, &session); result < 0)
        return zvtool::resultError(result);
    if (int32_t result = authenticate(session, arguments, user, server); result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NSSHSocketTunnel> tunnel
        = NSSHSocketTunnel::create(session, NHostEndpoint::create(string(target.host), target.port), local);
    if (!tunnel)
        return zvtool::resultError(kNResultSocketAddressInUse);
    NSmartPtr<TunnelWatcher> watcher = nMake<TunnelWatcher>();
    tunnel->m_errorHandlers.add(watcher.get(), &TunnelWatcher::reported);
    std::printf("listening %s\n", zvtool::describe(tunnel->localEndpoint()).c_str());
    std::fflush(stdout);
    tunnel->start();
    NSmartPtr<NThread> thread = tunnel->thread();
    std::unique_lock lock(watcher->m_mutex);
    // Ends after the asked number of results, or when the tunnel's thread ended by itself.
    while (limit == 0 || watcher->m_count < limit) {
        if (thread && NThread::isFinished(thread)) {
            lock.unlock();
            tunnel->stop();
            return zvtool::resultError(watcher->m_count > 0 ? watcher->m_last : kNResultFail);
        }
        watcher->m_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    tunnel->stop();
    if (thread)
        thread->join();
    return 0;
}

int sshKeycheck(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NData> bytes = NData::dataWithContentsOfFile(string(words[0]));
    if (!bytes)
        return zvtool::resultError(kNResultFileNoSuchFile);
    NSmartPtr<NString> contents = NString::stringWithData(bytes, kNStringEncodingUTF8);
    std::printf("%d\n", NSSHSession::checkPrivateKeyText(contents ? contents.get() : NString::emptyString().get()));
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ssh fingerprint", "HOST:PORT [--sha256] (the server's host-key fingerprint)", sshFingerprint);
ZV_TOOL_COMMAND("ssh methods", "HOST:PORT USER (the authentication methods offered, or none)", sshMethods);
ZV_TOOL_COMMAND("ssh shell",
    "AUTH USER@HOST:PORT (stdin to a shell, its output to stdout); AUTH is --password P, --key FILE "
    "[--passphrase P] [--memory] or --interactive ANSWER, with [--expect-fingerprint FP]",
    sshShell);
ZV_TOOL_COMMAND(
    "ssh direct", "AUTH USER@HOST:PORT TARGET_HOST:TARGET_PORT (stdin through a direct-tcpip channel)", sshDirect);
ZV_TOOL_COMMAND("ssh tunnel",
    "AUTH USER@HOST:PORT TARGET_HOST:TARGET_PORT [--local EP] [--count N] (a local port forward; one line per result)",
    sshTunnel);
ZV_TOOL_COMMAND("ssh keycheck", "FILE (0 when the text holds a private key's begin marker, else -1)", sshKeycheck);
