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
    static constexpr size_t kMaxMessage = 65536;

    // "$XDG_RUNTIME_DIR/zevolan/instance" (the folder is made with mode 0700); empty without a usable folder.
    static std::string socketPath(std::string* error = nullptr);
    // The message of a hand-over: a 4-byte big-endian length, then the arguments, each ended by a zero byte.
    static std::string encode(const std::vector<std::string>& arguments);
    // False when the bytes are not a whole, well-formed message of at most kMaxMessage bytes.
    static bool decode(const std::string& message, std::vector<std::string>& arguments);

    // 1 when a running instance took the arguments, 0 when none listens, -1 with the reason.
    static int handOver(const std::vector<std::string>& arguments, std::string& error);

    explicit ZVInstanceChannel(QObject* parent = nullptr);
    ~ZVInstanceChannel() override;
    bool listen(std::string& error);

signals:
    void argumentsReceived(const QStringList& arguments);

private:
    void accept();

    std::unique_ptr<QLocalServer> m_server;
};
