// A 30-message history page inserted into a chat dialog of 10,000 rows, beside inserting the same 30 uids
// into a sorted std::vector of 10,000.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "features/chat/ZVChatDialog.h"

namespace {

// Times a page of kPage older entries going into a collection that already holds kRows, once
// through the chat dialog and once through a bare sorted vector. Both sides hold uids 30 to 10029
// and receive 0 to 29, so the page belongs in front of everything held. Each insertion changes the
// collection, so each iteration starts from a fresh one, prepared while the clock is paused.
constexpr int64_t kRows = 10000;
constexpr int64_t kPage = 30;

NSmartPtr<NMutableDictionary> message(int64_t uid, NDate* day)
{
    NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
    record->setObject(NNumber::numberWithInt64(uid), NSTR("uid"));
    record->setObject(NSTR("U2"), NSTR("from"));
    record->setObject(NSTR("Bob"), NSTR("username"));
    // History pages hold messages read long ago: nothing to report back.
    record->setObject(NNumber::numberWithInt(2), NSTR("status"));
    // Body and hash are derived from the uid, so no two records of the benchmark share either of
    // them.
    record->setObject(NString::stringWithCFormat("message %lld", (long long)uid), NSTR("body"));
    record->setObject(NString::stringWithCFormat("HASH%lld", (long long)uid), NSTR("hash"));
    record->setObject(day, NSTR("ts"));
    record->setObject(NSTR("chat"), NSTR("type"));
    return record;
}

NSmartPtr<NDictionary> packet(NArray* content)
{
    NSmartPtr<NMutableDictionary> value = NMutableDictionary::dictionary();
    value->setObject(NSTR("c1"), NSTR("chatuid"));
    value->setObject(NSTR("message"), NSTR("tag"));
    value->setObject(content, NSTR("content"));
    return value;
}

// The page's uids lie below the dialog's, in the ascending order the service sends them.
void BM_DialogHistoryPage(benchmark::State& state)
{
    NSmartPtr<NDate> day = NDate::dateWithTimeIntervalSinceReferenceDate(800000000);
    NSmartPtr<NMutableArray> newest = NMutableArray::array();
    // The filling runs from uid 10029 down to 30, the opposite order to the page's.
    for (int64_t uid = kPage + kRows - 1; uid >= kPage; --uid)
        newest->addObject(message(uid, day));
    NSmartPtr<NMutableArray> page = NMutableArray::array();
    for (int64_t uid = 0; uid < kPage; ++uid)
        page->addObject(message(uid, day));
    // Both packets are built once and handed to each iteration's dialog, which keeps building
    // records out of the timed part.
    NSmartPtr<NDictionary> filling = packet(newest);
    NSmartPtr<NDictionary> history = packet(page);
    for (auto _ : state) {
        state.PauseTiming();
        auto dialog = nMake<ZVChatDialog>(nullptr);
        dialog->handlePacket(filling);
        state.ResumeTiming();
        dialog->handlePacket(history);
        benchmark::DoNotOptimize(dialog->rowCount());
        state.PauseTiming();
        // The dialog is let go while the clock is stopped, so that freeing its 10,030 rows is not
        // counted.
        dialog = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DialogHistoryPage)->Unit(benchmark::kMicrosecond);

void BM_SortedVectorInsert(benchmark::State& state)
{
    std::vector<int64_t> filled;
    for (int64_t uid = kPage; uid < kPage + kRows; ++uid)
        filled.push_back(uid);
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy usually has no spare capacity, so the first insertion also pays for a
        // reallocation.
        std::vector<int64_t> uids = filled;
        state.ResumeTiming();
        // The position is searched anew for each uid, since an insertion may invalidate earlier
        // iterators. Uid 5 finds five smaller entries, lands at index 5 and shifts the 10,000
        // original ones.
        for (int64_t uid = 0; uid < kPage; ++uid)
            uids.insert(std::lower_bound(uids.begin(), uids.end(), uid), uid);
        benchmark::DoNotOptimize(uids.data());
    }
}
BENCHMARK(BM_SortedVectorInsert)->Unit(benchmark::kMicrosecond);

} // namespace
