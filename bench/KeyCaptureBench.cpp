// The keyboard capture beside its floor: 10 000 synthetic key events (letters with and without Control, direct keys,
// keys that stay local, the modifier changes between them) through the capture's steps and the keyboard routing
// into a recording connection, against keysymFromMacKeyCode plus one recorded send per event.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "app/keycapture/ZVKeyCapture.h"
#include "app/keycapture/ZVKeyboardRouting.h"
#include "session/ZVKeysyms.h"

namespace {

constexpr int kEvents = 10000;

struct Event {
    enum Kind { Key, Flags } kind;
    uint16_t code;
    bool down;
    uint64_t flags;
};

std::vector<Event> events()
{
    std::vector<Event> list;
    const uint16_t letters[] = { 0, 1, 2, 3, 5, 4, 6, 7, 8, 9, 11, 45, 46, 12, 13, 14, 15, 17, 16, 32 };
    for (size_t i = 0; list.size() < kEvents; ++i) {
        const uint16_t letter = letters[i % std::size(letters)];
        switch (i % 4) {
        case 0: // Ctrl + letter
            list.push_back({ Event::Flags, 0x3B, true, kZVFlagControl });
            list.push_back({ Event::Key, letter, true, kZVFlagControl });
            list.push_back({ Event::Key, letter, false, kZVFlagControl });
            list.push_back({ Event::Flags, 0x3B, false, 0 });
            break;
        case 1: // F5
            list.push_back({ Event::Key, 96, true, 0 });
            list.push_back({ Event::Key, 96, false, 0 });
            break;
        default: // a letter that stays local
            list.push_back({ Event::Key, letter, true, 0 });
            list.push_back({ Event::Key, letter, false, 0 });
            break;
        }
    }
    list.resize(kEvents);
    return list;
}

struct Sent {
    uint32_t keysym;
    bool pressed;
};

class RecordingConnection final : public NObject, public MZVKeyboardSession {
    N_CLASS_NAME(RecordingConnection)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardSession)
    bool hasViewer() const override { return true; }
    void sendKeysym(uint32_t keysym, uint32_t, uint32_t, bool pressed) override { sent.push_back({ keysym, pressed }); }
    bool sendMappedShortcut(uint32_t) override { return false; }
    void changeModifier(const NString*, bool pressed) override { sent.push_back({ 0, pressed }); }
    void changeCapsLock(uint32_t, bool, uint32_t) override { }
    int32_t keyboardMode() const override { return 0; }
    bool isModifierSuppressed(const NString*) const override { return false; }
    NSmartPtr<NString> keyboardProfile() const override { return nullptr; }
    std::vector<Sent> sent;
};

void BM_CaptureAndRouting(benchmark::State& state)
{
    // The program's logger with its outputs, so that debug lines stop at its level as they do in the program.
    NLogger::shared();
    const std::vector<Event> list = events();
    NSmartPtr<RecordingConnection> connection = nMake<RecordingConnection>();
    connection->sent.reserve(kEvents * 2);
    NSmartPtr<ZVKeyboardRouting> routing = nMake<ZVKeyboardRouting>();
    routing->addSession(connection);
    routing->setFocused(connection);
    ZVKeyCapture capture(routing.get());
    for (auto _ : state) {
        connection->sent.clear();
        for (const Event& event : list) {
            if (event.kind == Event::Flags) {
                capture.flagsChanged(event.code, event.flags);
                continue;
            }
            capture.validateModifiersState(event.flags);
            benchmark::DoNotOptimize(capture.keyEvent(event.code, event.down));
        }
        benchmark::DoNotOptimize(connection->sent.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

// The floor: the key code's keysym and one recorded send for every event.
void BM_KeysymAndSendFloor(benchmark::State& state)
{
    const std::vector<Event> list = events();
    NSmartPtr<RecordingConnection> connection = nMake<RecordingConnection>();
    connection->sent.reserve(kEvents * 2);
    // The send goes through the connection's interface, as the routing's does.
    MZVKeyboardSession* session = connection.get();
    benchmark::DoNotOptimize(session);
    for (auto _ : state) {
        connection->sent.clear();
        for (const Event& event : list) {
            uint32_t keysym = 0;
            (void)keysymFromMacKeyCode(event.code, &keysym);
            session->sendKeysym(keysym, 0, 0, event.down);
        }
        benchmark::DoNotOptimize(connection->sent.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

} // namespace

BENCHMARK(BM_CaptureAndRouting);
BENCHMARK(BM_KeysymAndSendFloor);
