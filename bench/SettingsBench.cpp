// Typed getters of stored computers against the same look-ups on a bare NDictionary: 10,000
// computers, 20 getters each, per iteration. The computers' own lookup rules (secret keys, the
// derived machine id, the kind's defaults) should cost no more than a small factor.
#include <benchmark/benchmark.h>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychainMemory.h"
#include "settings/RFBServerSettings.h"

namespace {

// Two pairs of runs share one lazily built list of computers. The first pair asks for the same 20
// keys of each computer, once through its typed getters and once through a dictionary made from
// its settings. The second pair compares 1000 computers with copies rebuilt from their stored
// halves, as whole objects and as dictionaries. Building the pairs also changes the first 1000
// computers of the shared list, giving them a keychain and a tunnel password, so what the getter
// runs see depends on whether the pairs were built before them.
constexpr int kComputers = 10000;

// Built on the first call and kept until exit, so the cost falls in the setup of whichever run
// asks first, outside its timed loop. The vector is const, but the computers it points to can
// still be changed, and computerPairs does so.
const std::vector<NSmartPtr<RFBServerSettings>>& computers()
{
    static const std::vector<NSmartPtr<RFBServerSettings>> list = [] {
        std::vector<NSmartPtr<RFBServerSettings>> made;
        for (int i = 0; i < kComputers; ++i) {
            NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
                NSTR("connectionTypeSSH"), NString::stringWithCFormat("Computer %d", i),
                NString::stringWithCFormat("host-%d.example", i), nullptr);
            // Ports run from 5900 to 5906; computer 9 gets 5902. The keys set here give the
            // look-ups stored values to find, while others that are read, such as hostOS and
            // zvp.port, are not set here.
            computer->setValueForKey(NNumber::numberWithInt(5900 + i % 7), NSTR("agent.port"));
            computer->setValueForKey(NSTR("notes of a computer"), NSTR("notes"));
            computer->setValueForKey(NNumber::trueNumber(), NSTR("ssh.useTunnel"));
            computer->setValueForKey(NNumber::numberWithInt(22), NSTR("ssh.tunnelPort"));
            computer->setValueForKey(NSTR("user"), NSTR("ssh.tunnelUsername"));
            made.push_back(computer);
        }
        return made;
    }();
    return list;
}

void ComputerTypedGetters(benchmark::State& state)
{
    const auto& list = computers();
    for (auto _ : state) {
        // Each result feeds the sum, a string as 1 when present and 0 when null, so that no
        // look-up can be optimised away. One iteration makes 10,000 * 20 = 200,000 look-ups.
        int64_t sum = 0;
        for (const auto& c : list) {
            // These 20 keys and their getter types must stay in step with the list in
            // BareDictionaryLookups, and the factor 20 in both SetItemsProcessed calls with their
            // number. Otherwise the two figures stop being comparable.
            sum += c->stringForKey(NSTR("name")) != nullptr;
            sum += c->stringForKey(NSTR("address")) != nullptr;
            sum += c->stringForKey(NSTR("connectionType")) != nullptr;
            sum += c->stringForKey(NSTR("serverUid")) != nullptr;
            sum += c->stringForKey(NSTR("hostOS")) != nullptr;
            sum += c->stringForKey(NSTR("agent.useAgentKind")) != nullptr;
            sum += c->stringForKey(NSTR("serverKeyboardLayout")) != nullptr;
            sum += c->stringForKey(NSTR("droid.keyboardType")) != nullptr;
            sum += c->stringForKey(NSTR("notes")) != nullptr;
            sum += c->stringForKey(NSTR("ssh.tunnelUsername")) != nullptr;
            sum += c->stringForKey(NSTR("ssh.tunnelUID")) != nullptr;
            sum += c->stringForKey(NSTR("commonCredentialUID")) != nullptr;
            sum += c->boolForKey(NSTR("privacy.storeThumbnail"));
            sum += c->boolForKey(NSTR("hideLocalCursor"));
            sum += c->boolForKey(NSTR("alwaysShowCursor"));
            sum += c->boolForKey(NSTR("ssh.useTunnel"));
            sum += c->boolForKey(NSTR("clipboard.isAutoSyncEnabled"));
            sum += c->intForKey(NSTR("agent.port"));
            sum += c->intForKey(NSTR("ssh.tunnelPort"));
            sum += c->intForKey(NSTR("zvp.port"));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kComputers * 20);
}
BENCHMARK(ComputerTypedGetters)->Unit(benchmark::kMillisecond);

void BareDictionaryLookups(benchmark::State& state)
{
    // The dictionaries are made before timing starts, so the cost of settingsDictionary is left
    // out and the loop measures look-ups alone.
    std::vector<NSmartPtr<NDictionary>> dictionaries;
    for (const auto& c : computers())
        dictionaries.push_back(nMake<NDictionary>(c->settingsDictionary()));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& d : dictionaries) {
            sum += d->stringForKey(NSTR("name")) != nullptr;
            sum += d->stringForKey(NSTR("address")) != nullptr;
            sum += d->stringForKey(NSTR("connectionType")) != nullptr;
            sum += d->stringForKey(NSTR("serverUid")) != nullptr;
            sum += d->stringForKey(NSTR("hostOS")) != nullptr;
            sum += d->stringForKey(NSTR("agent.useAgentKind")) != nullptr;
            sum += d->stringForKey(NSTR("serverKeyboardLayout")) != nullptr;
            sum += d->stringForKey(NSTR("droid.keyboardType")) != nullptr;
            sum += d->stringForKey(NSTR("notes")) != nullptr;
            sum += d->stringForKey(NSTR("ssh.tunnelUsername")) != nullptr;
            sum += d->stringForKey(NSTR("ssh.tunnelUID")) != nullptr;
            sum += d->stringForKey(NSTR("commonCredentialUID")) != nullptr;
            sum += d->boolForKey(NSTR("privacy.storeThumbnail"));
            sum += d->boolForKey(NSTR("hideLocalCursor"));
            sum += d->boolForKey(NSTR("alwaysShowCursor"));
            sum += d->boolForKey(NSTR("ssh.useTunnel"));
            sum += d->boolForKey(NSTR("clipboard.isAutoSyncEnabled"));
            sum += d->intForKey(NSTR("agent.port"));
            sum += d->intForKey(NSTR("ssh.tunnelPort"));
            sum += d->intForKey(NSTR("zvp.port"));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kComputers * 20);
}
BENCHMARK(BareDictionaryLookups)->Unit(benchmark::kMillisecond);

// Equality of stored computers (as the server list compares what it read with what it holds): 1000
// equal pairs whose secrets are in a memory keychain, against comparing the same halves as bare
// dictionaries. Goal: within 3x; equality reads no keychain.
constexpr int kPairs = 1000;

// The three vectors run in parallel: index i is the same pair in each, with the original
// computer's side first and the rebuilt one's second. BareHalvesEquality relies on this when it
// joins shared and local by index.
struct ComputerPairs {
    std::vector<std::pair<NSmartPtr<RFBServerSettings>, NSmartPtr<RFBServerSettings>>> computers;
    std::vector<std::pair<NSmartPtr<NDictionary>, NSmartPtr<NDictionary>>> shared;
    std::vector<std::pair<NSmartPtr<NDictionary>, NSmartPtr<NDictionary>>> local;
};

// Built once and shared by both equality runs, so they compare the same objects.
const ComputerPairs& computerPairs()
{
    static const ComputerPairs pairs = [] {
        ComputerPairs made;
        // One memory keychain serves both sides of each pair, so what the original saves is there
        // for the rebuilt computer to load.
        NSmartPtr<NKeychain> keychain = nMake<NKeychainMemory>();
        for (int i = 0; i < kPairs; ++i) {
            // Takes the first kPairs entries of the shared list, so kPairs must not exceed
            // kComputers.
            NSmartPtr<RFBServerSettings> computer = computers()[size_t(i)];
            computer->setKeychain(keychain);
            computer->setValueForKey(NNumber::trueNumber(), NSTR("ssh.tunnelNeedStoreAuth"));
            computer->setValueForKey(NSTR("tunnel password"), NSTR("ssh.tunnelPassword"));
            // The password has to be in the keychain before the other computer loads its secrets,
            // so saving comes after the values are set and before ensureSecretsLoaded.
            computer->saveSecrets();
            NSmartPtr<RFBServerSettings> other
                = RFBServerSettings::createFromDictionary(computer->sharedValues(), computer->localValues(), false);
            // The keychain is attached before loading, since that is where the rebuilt computer's
            // password is to come from.
            other->setKeychain(keychain);
            other->ensureSecretsLoaded();
            made.computers.push_back({ computer, other });
            // The halves are taken after the secrets were saved on one side and loaded on the
            // other, so both runs compare computers in the same state.
            made.shared.push_back({ computer->sharedValues(), other->sharedValues() });
            made.local.push_back({ computer->localValues(), other->localValues() });
        }
        return made;
    }();
    return pairs;
}

void ComputerEquality(benchmark::State& state)
{
    const ComputerPairs& pairs = computerPairs();
    for (auto _ : state) {
        int64_t equal = 0;
        for (const auto& [a, b] : pairs.computers)
            equal += a->isEqual(b);
        // Unequal pairs could end a comparison early and make it look cheap, so a run whose count
        // is not 1000 is reported as an error instead of a time.
        if (equal != kPairs)
            state.SkipWithError("pairs differ");
        benchmark::DoNotOptimize(equal);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(ComputerEquality)->Unit(benchmark::kMillisecond);

void BareHalvesEquality(benchmark::State& state)
{
    const ComputerPairs& pairs = computerPairs();
    for (auto _ : state) {
        int64_t equal = 0;
        // The sum grows by 1 when both halves match. The local halves are compared only after the
        // shared ones proved equal, so an equal pair pays for both comparisons.
        for (int i = 0; i < kPairs; ++i)
            equal += pairs.shared[size_t(i)].first->isEqual(pairs.shared[size_t(i)].second)
                && pairs.local[size_t(i)].first->isEqual(pairs.local[size_t(i)].second);
        benchmark::DoNotOptimize(equal);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BareHalvesEquality)->Unit(benchmark::kMillisecond);

} // namespace
