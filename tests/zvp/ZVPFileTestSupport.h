// What the FILE channel tests share: message bytes made by hand and the main run loop served until the
// outcomes a test waits for have arrived.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/files/ZVPFileMessages.h"
#include "zvp/session/ZVPChannelClients.h"

// Supplies both ends of a channel test: bytes as a server would send them, and a text record of
// what the client reports back. A test builds a message by appending body fields to a header, or
// by encoding a message object, and hands it to the client. Outcomes queued for the main run loop
// reach the recorder only while that loop runs, so a test pumps until its condition holds before
// it compares lines, and drains before it claims that nothing more came. The recorder keeps
// outcomes in order of arrival, so one comparison checks both content and sequence.
inline Bytes varint(int64_t value)
{
    NWriteByteBuffer writer;
    (void)writer.writeVarint(value);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// The body is left to the caller, who appends it field by field, as in header(3, id) + varint(0) +
// varint(0).
inline Bytes header(uint8_t type, uint64_t id)
{
    return Bytes { type } + varint(static_cast<int64_t>(id));
}

// Type, id and body, as the client sends them.
inline Bytes encoded(ZVPFileMessage* message)
{
    NWriteByteBuffer writer;
    (void)message->encodeMessage(&writer);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// Runs the main run loop until the condition holds or the seconds have passed.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 30)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    // A steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so an outcome that is already there returns
    // true without running the loop, and one that arrives in the last slice still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop->runForInterval(0.01);
    }
    return true;
}

// Lets queued outcomes run, for the checks that nothing more arrives.
inline void drain()
{
    // A fixed 50 ms, because the absence of an outcome gives no condition to wait for.
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
}

// Every outcome as a line, with the thread it arrived on.
class Recorder final : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)
    void add(const std::string& line)
    {
        lines.push_back(line);
        // Once a line arrives off the main thread the flag stays false, so a single check at the
        // end covers every line added. onFailed and onStarted do not pass through here and leave
        // it alone.
        onMain = onMain && NMainThreadDispatcher::isMainThread();
    }
    static std::string str(NObject* object)
    {
        // An object that is not a string is written as "-", the same mark as for a missing one.
        auto* value = queryInterfaceAs<NString>(object);
        return value ? value->stdString() : std::string("-");
    }
    void opened(MZVPFileJobOpen*, int32_t result, uint32_t handle, int64_t size)
    {
        add("open " + std::to_string(result) + " " + std::to_string(handle) + " " + std::to_string(size));
    }
    void read(MZVPFileJobRead*, int32_t result, int64_t count)
    {
        add("read " + std::to_string(result) + " " + std::to_string(count));
    }
    void wrote(MZVPFileJobWrite*, int32_t result, int64_t count)
    {
        add("write " + std::to_string(result) + " " + std::to_string(count));
    }
    void result(MZVPFileJobWithResult*, int32_t result, NObject* object)
    {
        add("result " + std::to_string(result) + " " + str(object));
    }
    void openedDir(MZVPFileJobOpenDir*, int32_t result, uint32_t handle)
    {
        add("opendir " + std::to_string(result) + " " + std::to_string(handle));
    }
    void listed(MZVPFileJobReadDir*, int32_t result, NArray* entries)
    {
        std::string line = "readdir " + std::to_string(result);
        if (entries == nullptr)
            line += " null";
        // Held past the callback so a test can examine the entries themselves. A null listing
        // replaces the earlier one.
        lastListing = entries;
        // Testing entries in the condition keeps null and empty apart: null gives "readdir -1
        // null", an empty array just "readdir 0".
        for (uint64_t i = 0; entries && i < entries->count(); ++i) {
            auto* entry = queryInterfaceAs<ZVPFileDirEntry>(entries->objectAtIndex(i).get());
            line.append(" ")
                .append(entry->name() ? entry->name()->stdString() : std::string("-"))
                .append(":")
                .append(std::to_string(entry->kind()))
                .append(":")
                .append(std::to_string(entry->size()));
        }
        add(line);
    }
    static std::string stats(const ZVPFTUtilsStats& s)
    {
        return std::to_string(s.files) + " " + std::to_string(s.folders) + " " + std::to_string(s.links) + " "
            + std::to_string(s.bytes);
    }
    void progress(MZVPFileJobPathStats*, ZVPFTUtilsStats counts) { add("progress " + stats(counts)); }
    void counted(MZVPFileJobPathStats*, int32_t result, ZVPFTUtilsStats counts, NObject* object)
    {
        add("stats " + std::to_string(result) + " " + stats(counts) + " " + str(object));
    }
    void icon(MZVPFileJobGetIcon*, int32_t result, int64_t id, NData* image, NObject*)
    {
        // Only the length of the image is recorded, and the last argument is dropped.
        add("icon " + std::to_string(result) + " " + std::to_string(id) + " "
            + (image ? std::to_string(image->length()) : std::string("null")));
    }
    void shared(MZVPFileJobShares*, int32_t result, NArray* list)
    {
        std::string line = "shares " + std::to_string(result);
        if (list == nullptr)
            line += " null";
        for (uint64_t i = 0; list && i < list->count(); ++i) {
            auto* share = queryInterfaceAs<ZVPFileClientShare>(list->objectAtIndex(i).get());
            line.append(" ")
                .append(share->name()->stdString())
                .append(":")
                .append(share->path()->stdString())
                .append(":")
                .append(std::to_string(share->flags()));
        }
        add(line);
    }
    void onFailed(MZVPFileClient*, int32_t code, NString* detail)
    {
        // Kept apart from lines, so a failure of the client does not disturb a comparison of job
        // outcomes.
        failures.push_back(std::to_string(code) + " " + (detail ? detail->stdString() : std::string("-")));
    }
    void onStarted(MZVPFileClient*) { ++startedCount; }

    std::vector<std::string> lines;
    NSmartPtr<NArray> lastListing;
    std::vector<std::string> failures;
    int startedCount = 0;
    bool onMain = true;
};
