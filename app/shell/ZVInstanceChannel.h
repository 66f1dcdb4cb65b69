// One instance per user: the first start listens on a local socket in the user's runtime folder, a later start
// hands its arguments over and ends. Only peers of the same user are heard, and a hand-over is at most 64 KiB.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class ZVInstanceChannel final : public QObject {
    Q_OBJECT
public:
    // "$XDG_RUNTIME_DIR/zevolan/instance" (the folder is made with mode 0700); empty without a usable folder.
    static std::string socketPath(std::string* error = nullptr);
    // 1 when a running instance took the arguments, 0 when none listens or the one listening ended without taking
    // them, -1 with the reason; the instance has `seconds` to answer.
    static int handOver(const std::vector<std::string>& arguments, std::string& error, double seconds = 5);
    // Makes this process the user's instance for the rest of its life (a lock beside the socket), false when
    // another process holds it: that one may still be starting and not listen yet.
    static bool claim(std::string& error);
    // handOver, and while another instance is starting or ending, again until it listens or has ended (at most
    // `seconds`): 1 handed over, 0 this process is the instance now, -1 with the reason.
    static int handOverOrClaim(const std::vector<std::string>& arguments, double seconds, std::string& error);

    explicit ZVInstanceChannel(QObject* parent = nullptr);
    ~ZVInstanceChannel() override;
    bool listen(std::string& error);
    // Stops taking hand-overs while the claim stays: a later start then waits for this process to end and becomes
    // the instance itself, instead of handing its words to one that no longer opens anything.
    void close();

signals:
    void argumentsReceived(const QStringList& arguments);

private:
    void accept();

    std::unique_ptr<QLocalServer> m_server;
};
