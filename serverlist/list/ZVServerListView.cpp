#include "serverlist/list/ZVServerListView.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NStringConversion.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"

namespace {

constexpr const char* kTag = "ServerListView";

int64_t sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// The value of a dotted IPv4 address text; false for any other text.
bool parseIPv4(const NString* text, uint32_t& value)
{
    if (text == nullptr)
        return false;
    std::u16string_view units = text->view();
    uint32_t result = 0;
    uint32_t part = 0;
    int digits = 0;
    int dots = 0;
    for (char16_t unit : units) {
        if (unit == u'.') {
            if (digits == 0 || ++dots > 3)
                return false;
            result = (result << 8) | part;
            part = 0;
            digits = 0;
        } else if (unit >= u'0' && unit <= u'9') {
            part = part * 10 + uint32_t(unit - u'0');
            if (++digits > 3 || part > 255)
                return false;
        } else {
            return false;
        }
    }
    if (dots != 3 || digits == 0)
        return false;
    value = (result << 8) | part;
    return true;
}

NSmartPtr<NString> addressOf(const ZVCommonSettings* item)
{
    auto* computer = queryInterfaceAs<RFBServerSettings>(item);
    return computer != nullptr ? computer->address() : nullptr;
}

NSmartPtr<NString> machineOf(const ZVCommonSettings* item)
{
    NSmartPtr<NString> machine = item->agentMachineUID();
    return machine != nullptr && machine->length() > 0 ? machine : nullptr;
}

int kindRank(const ZVCommonSettings* item, const NString* address)
{
    if (machineOf(item) != nullptr)
        return 5;
    uint32_t value = 0;
    if (queryInterfaceAs<RFBServerSettings>(item) != nullptr && parseIPv4(address, value))
        return 2;
    return 1;
}

int statusRank(const ZVCommonSettings* item)
{
    NSmartPtr<ZVServerInfo> info = item->scannedServerInfo();
    if (info == nullptr)
        return 0;
    return (info->isOnline() ? 5 : 0) + (info->connections()->count() > 0 ? 1 : 0);
}

int64_t comparePlain(const NString* a, const NString* b)
{
    return sign(NString::compareNullable(a, b));
}

int64_t compareCaseless(const NString* a, const NString* b)
{
    return sign(NString::compareNullable(a, b, kNCompareCaseInsensitive));
}

bool contains(const NString* text, const NString* part)
{
    return text != nullptr && text->rangeOfString(part, kNCompareCaseInsensitive).location != NNotFound;
}

// ---- the same orders and filter over values read once per item

// ASCII folds to lower case at once; anything else goes through the Unicode case fold.
bool isASCII(std::u16string_view units)
{
    for (char16_t unit : units)
        if (unit >= 0x80)
            return false;
    return true;
}

void lowerASCII(std::u16string& units)
{
    for (char16_t& unit : units)
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
}

// The full case fold case-insensitive comparison uses.
std::u16string fullFold(std::u16string_view units)
{
    if (!isASCII(units))
        return NStringMapCase(units, NStringCaseMapping::Fold);
    std::u16string folded(units);
    lowerASCII(folded);
    return folded;
}

// The unit-by-unit simple fold case-insensitive search uses.
std::u16string simpleFold(std::u16string_view units)
{
    std::u16string folded(units);
    for (char16_t& unit : folded) {
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                unit = char16_t(unit - u'A' + u'a');
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            unit = char16_t(NStringFoldCodePoint(unit));
        }
    }
    return folded;
}

// A text as compareNullable sees it: absent, or its units (folded when compared without case).
struct Text {
    bool present = false;
    std::u16string units;
    size_t length = 0;

    static Text of(const NString* text, bool folded)
    {
        Text out;
        if (text == nullptr)
            return out;
        out.present = true;
        out.length = text->length();
        out.units = folded ? fullFold(text->view()) : std::u16string(text->view());
        return out;
    }
};

int64_t compareTexts(const Text& a, const Text& b)
{
    if (!a.present || !b.present)
        return a.present == b.present ? 0 : a.present ? 1 : -1;
    const int order = a.units.compare(b.units);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

// What the filter and the comparisons read of one item, read once while the view's snapshot of
// its scanner's computers lasts; each part is read when first needed.
struct ItemRecord {
    ZVCommonSettings* item = nullptr; // held by the snapshot
    bool baseRead = false;
    Text name;
    int kind = 0;
    Text machine;
    bool ipv4 = false;
    uint32_t ipv4Value = 0;
    Text address;
    bool statusRead = false;
    int status = 0;
    bool osRead = false;
    Text os;
    bool labelsRead = false;
    Text labels;
    bool userRead = false;
    Text user;
    bool searchRead = false;
    bool hiddenBySearch = false; // a computer of another protocol: hidden by any search text
    std::u16string searchName;
    std::u16string searchAddress;
    std::u16string searchMachine;
    bool hasSearchName = false;
    bool hasSearchAddress = false;
    bool hasSearchMachine = false;
};

void readBase(ItemRecord& record)
{
    if (record.baseRead)
        return;
    record.baseRead = true;
    ZVCommonSettings* item = record.item;
    record.name = Text::of(item->name(), true);
    NSmartPtr<NString> address = addressOf(item);
    NSmartPtr<NString> machine = machineOf(item);
    record.machine = Text::of(machine, false);
    uint32_t value = 0;
    const bool ipv4 = parseIPv4(address, value);
    record.kind = machine != nullptr ? 5 : (queryInterfaceAs<RFBServerSettings>(item) != nullptr && ipv4) ? 2 : 1;
    record.ipv4 = ipv4;
    record.ipv4Value = value;
    record.address = Text::of(address, true);
}

void readForKey(ItemRecord& record, uint32_t key)
{
    readBase(record);
    ZVCommonSettings* item = record.item;
    if ((key == 2 || key == 3 || key == 4) && !record.statusRead) {
        record.statusRead = true;
        record.status = statusRank(item);
    }
    if (key == 3 && !record.osRead) {
        record.osRead = true;
        // A computer of no known system has an empty display name: it sorts as "other".
        NSmartPtr<NString> name = item->osDisplayName();
        if (name == nullptr || name->length() == 0 || name->isEqual(NSTR("other")))
            record.os = Text::of(NSTR("other"), false);
        else
            record.os = Text::of(NString::stringWithFormat(NSTR("!%N"), name.get()), false);
    }
    if (key == 4 && !record.labelsRead) {
        record.labelsRead = true;
        record.labels = Text::of(item->protocolLabelsText(), false);
    }
    if (key == 5 && !record.userRead) {
        record.userRead = true;
        auto* computer = queryInterfaceAs<RFBServerSettings>(item);
        record.user = Text::of(computer != nullptr ? computer->userName() : nullptr, false);
    }
}

void readForSearch(ItemRecord& record)
{
    if (record.searchRead)
        return;
    record.searchRead = true;
    ZVCommonSettings* item = record.item;
    if (auto* computer = queryInterfaceAs<RFBServerSettings>(item)) {
        NSmartPtr<NString> type = computer->connectionType();
        if (type != nullptr && !type->isEqual(NSTR("connectionTypeUnknown"))
            && !type->isEqual(NSTR("connectionTypeVNC")) && !type->isEqual(NSTR("connectionTypeRDP"))
            && !type->isEqual(NSTR("connectionTypeZVP"))) {
            record.hiddenBySearch = true;
            return;
        }
        if (NSmartPtr<NString> address = computer->address()) {
            record.hasSearchAddress = true;
            record.searchAddress = simpleFold(address->view());
        }
    }
    if (NSmartPtr<NString> name = item->name()) {
        record.hasSearchName = true;
        record.searchName = simpleFold(name->view());
    }
    if (queryInterfaceAs<ZVCloudSettings>(item) != nullptr) {
        if (NSmartPtr<NString> machine = item->agentMachineUID()) {
            record.hasSearchMachine = true;
            record.searchMachine = simpleFold(machine->view());
        }
    }
}

// matchesFilter with the folded search text.
bool recordMatches(ItemRecord& record, const std::u16string& filter)
{
    readForSearch(record);
    if (record.hiddenBySearch)
        return false;
    auto contains = [&filter](bool present, const std::u16string& text) {
        return present && text.find(filter) != std::u16string::npos;
    };
    return contains(record.hasSearchAddress, record.searchAddress) || contains(record.hasSearchName, record.searchName)
        || contains(record.hasSearchMachine, record.searchMachine);
}

int64_t fastCompareKind(const ItemRecord& a, const ItemRecord& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    if (a.machine.present && b.machine.present)
        return compareTexts(a.machine, b.machine);
    if (a.ipv4 && b.ipv4)
        return a.ipv4Value < b.ipv4Value ? -1 : a.ipv4Value > b.ipv4Value ? 1 : 0;
    return compareTexts(a.address, b.address);
}

int64_t fastCompareNames(const ItemRecord& a, const ItemRecord& b)
{
    const int64_t byName = compareTexts(a.name, b.name);
    return byName != 0 ? byName : fastCompareKind(a, b);
}

int64_t fastCompareStatus(const ItemRecord& a, const ItemRecord& b)
{
    if (a.status != b.status)
        return a.status > b.status ? -1 : 1;
    return fastCompareNames(a, b);
}

// compare over the records, which readForKey has filled for the key.
int64_t fastCompare(const ItemRecord& a, const ItemRecord& b, uint32_t key, bool descending)
{
    if (a.item == b.item)
        return 0;
    int64_t order = 0;
    switch (key) {
    case 0:
        order = fastCompareNames(a, b);
        break;
    case 1:
        order = fastCompareKind(a, b);
        if (order == 0)
            order = compareTexts(a.name, b.name);
        break;
    case 2:
        order = fastCompareStatus(a, b);
        break;
    case 3:
        order = compareTexts(a.os, b.os);
        if (order == 0)
            order = fastCompareStatus(a, b);
        break;
    case 4:
        order = compareTexts(a.labels, b.labels);
        if (order == 0)
            order = fastCompareStatus(a, b);
        break;
    case 5:
        if (!a.user.present && !b.user.present) {
            order = fastCompareNames(a, b);
            break;
        }
        if (!a.user.present || !b.user.present)
            return a.user.present ? 1 : -1;
        order = compareTexts(a.user, b.user);
        if (order == 0)
            order = fastCompareNames(a, b);
        break;
    default:
        return 0;
    }
    return descending ? -order : order;
}

} // namespace

// ---- scanner view

// A search keystroke walks the sorted records and keeps those that match: no sort, since a sorted
// list stays sorted when items are left out.
struct ZVNetScannerView::Records {
    NSmartPtr<NArray> snapshot; // the scanner's computers when the scanner last changed
    std::vector<ItemRecord> records; // one per snapshot item
    std::vector<char> shown; // per record: passes the filter
    std::vector<size_t> sorted; // every record, in the order of sortedKey and sortedDescending
    bool sortedValid = false;
    uint32_t sortedKey = 0;
    bool sortedDescending = false;
    std::vector<size_t> order; // the records shown, in m_items order
};

ZVNetScannerView::ZVNetScannerView()
    : m_items(NMutableArray::array())
    , m_filter(NString::emptyString())
    , m_records(std::make_unique<Records>())
{
    m_comparator = NComparatorMake(this, &ZVNetScannerView::compare);
    m_predicate = NPredicate::withFunction([this](NObject* item) { return matchesFilter(item); });
}

ZVNetScannerView::~ZVNetScannerView() = default;

void ZVNetScannerView::setScanner(ZVNetScanner* scanner)
{
    m_scanner = scanner;
    rebuild();
}

void ZVNetScannerView::setScanner(ZVNetScanner* scanner, const NArray* servers)
{
    m_scanner = scanner;
    takeSnapshot(servers);
    refilter();
}

// The list tells the view of every change of its scanner's computers (setScanner), so a new search
// text filters the computers read then.
void ZVNetScannerView::setFilter(const NString* text)
{
    m_filter = const_cast<NString*>(text);
    refilter();
}

bool ZVNetScannerView::setSorting(uint32_t key, bool descending)
{
    m_sortKey = key;
    m_descending = descending;
    if (isInOrder())
        return false;
    sortRecords();
    collectShown();
    fillItems();
    return true;
}

void ZVNetScannerView::rebuild()
{
    takeSnapshot(m_scanner != nullptr ? m_scanner->servers().get() : nullptr);
    refilter();
}

void ZVNetScannerView::takeSnapshot(const NArray* servers)
{
    Records& cache = *m_records;
    cache.snapshot = servers != nullptr ? NArray::arrayWithArray(servers) : nullptr;
    cache.records.clear();
    cache.sortedValid = false;
    const uint64_t count = cache.snapshot != nullptr ? cache.snapshot->count() : 0;
    cache.records.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        ItemRecord record;
        record.item = queryInterfaceAs<ZVCommonSettings>(cache.snapshot->rawObjectAtIndex(i));
        if (record.item != nullptr)
            cache.records.push_back(std::move(record));
    }
    cache.shown.assign(cache.records.size(), 1);
}

void ZVNetScannerView::refilter()
{
    Records& cache = *m_records;
    const bool everything = m_filter == nullptr || m_filter->length() == 0;
    const std::u16string filter = everything ? std::u16string() : simpleFold(m_filter->view());
    cache.shown.assign(cache.records.size(), 1);
    for (size_t i = 0; !everything && i < cache.records.size(); ++i)
        cache.shown[i] = recordMatches(cache.records[i], filter) ? 1 : 0;
    sortRecords();
    collectShown();
    fillItems();
}

bool ZVNetScannerView::isInOrder()
{
    Records& cache = *m_records;
    if (m_sortKey >= kSortKeyCount)
        return true;
    for (size_t index : cache.order)
        readForKey(cache.records[index], m_sortKey);
    for (size_t i = 1; i < cache.order.size(); ++i) {
        if (fastCompare(cache.records[cache.order[i - 1]], cache.records[cache.order[i]], m_sortKey, m_descending) > 0)
            return false;
    }
    return true;
}

void ZVNetScannerView::sortRecords()
{
    Records& cache = *m_records;
    if (cache.sortedValid && cache.sortedKey == m_sortKey && cache.sortedDescending == m_descending)
        return;
    cache.sorted.resize(cache.records.size());
    for (size_t i = 0; i < cache.sorted.size(); ++i)
        cache.sorted[i] = i;
    // A key past the table makes every pair equal: the snapshot's order stands.
    if (m_sortKey < kSortKeyCount && cache.records.size() > 1) {
        for (ItemRecord& record : cache.records)
            readForKey(record, m_sortKey);
        const std::vector<ItemRecord>& records = cache.records;
        const uint32_t key = m_sortKey;
        const bool descending = m_descending;
        std::stable_sort(cache.sorted.begin(), cache.sorted.end(), [&records, key, descending](size_t a, size_t b) {
            return fastCompare(records[a], records[b], key, descending) < 0;
        });
    }
    cache.sortedValid = true;
    cache.sortedKey = m_sortKey;
    cache.sortedDescending = m_descending;
}

void ZVNetScannerView::collectShown()
{
    Records& cache = *m_records;
    cache.order.clear();
    for (size_t index : cache.sorted) {
        if (cache.shown[index])
            cache.order.push_back(index);
    }
}

void ZVNetScannerView::fillItems()
{
    Records& cache = *m_records;
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    for (size_t index : cache.order)
        items->addObject(cache.records[index].item);
    m_items = items;
}

bool ZVNetScannerView::matchesFilter(NObject* object)
{
    if (m_filter == nullptr || m_filter->length() == 0)
        return true;
    auto* item = queryInterfaceAs<ZVCommonSettings>(object);
    if (item == nullptr)
        return false;
    if (auto* computer = queryInterfaceAs<RFBServerSettings>(item)) {
        NSmartPtr<NString> type = computer->connectionType();
        if (type != nullptr && !type->isEqual(NSTR("connectionTypeUnknown"))
            && !type->isEqual(NSTR("connectionTypeVNC")) && !type->isEqual(NSTR("connectionTypeRDP"))
            && !type->isEqual(NSTR("connectionTypeZVP")))
            return false;
        if (contains(computer->address(), m_filter))
            return true;
    }
    if (contains(item->name(), m_filter))
        return true;
    if (queryInterfaceAs<ZVCloudSettings>(item) != nullptr && contains(item->agentMachineUID(), m_filter))
        return true;
    return false;
}

int64_t ZVNetScannerView::compareKind(const ZVCommonSettings* a, const ZVCommonSettings* b)
{
    NSmartPtr<NString> addressA = addressOf(a);
    NSmartPtr<NString> addressB = addressOf(b);
    const int rankA = kindRank(a, addressA);
    const int rankB = kindRank(b, addressB);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    NSmartPtr<NString> machineA = machineOf(a);
    NSmartPtr<NString> machineB = machineOf(b);
    if (machineA != nullptr && machineB != nullptr)
        return comparePlain(machineA, machineB);
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    if (parseIPv4(addressA, valueA) && parseIPv4(addressB, valueB))
        return valueA < valueB ? -1 : valueA > valueB ? 1 : 0;
    // A missing address sorts before any address.
    return compareCaseless(addressA, addressB);
}

int64_t ZVNetScannerView::compareNames(const ZVCommonSettings* a, const ZVCommonSettings* b)
{
    const int64_t byName = compareCaseless(a->name(), b->name());
    return byName != 0 ? byName : compareKind(a, b);
}

int64_t ZVNetScannerView::compareStatus(const ZVCommonSettings* a, const ZVCommonSettings* b)
{
    const int rankA = statusRank(a);
    const int rankB = statusRank(b);
    if (rankA != rankB)
        return rankA > rankB ? -1 : 1;
    return compareNames(a, b);
}

int64_t ZVNetScannerView::compareByKey(const ZVCommonSettings* a, const ZVCommonSettings* b, bool& final) const
{
    switch (m_sortKey) {
    case 0:
        return compareNames(a, b);
    case 1: {
        const int64_t byKind = compareKind(a, b);
        return byKind != 0 ? byKind : compareCaseless(a->name(), b->name());
    }
    case 2:
        return compareStatus(a, b);
    case 3: {
        // Every named system before "other".
        auto systemOf = [](const ZVCommonSettings* item) -> NSmartPtr<NString> {
            // A computer of no known system has an empty display name: it sorts as "other".
            NSmartPtr<NString> name = item->osDisplayName();
            if (name == nullptr || name->length() == 0 || name->isEqual(NSTR("other")))
                return NSTR("other");
            return NString::stringWithFormat(NSTR("!%N"), name.get());
        };
        const int64_t bySystem = comparePlain(systemOf(a), systemOf(b));
        return bySystem != 0 ? bySystem : compareStatus(a, b);
    }
    case 4: {
        const int64_t byLabels = comparePlain(a->protocolLabelsText(), b->protocolLabelsText());
        return byLabels != 0 ? byLabels : compareStatus(a, b);
    }
    case 5: {
        auto* computerA = queryInterfaceAs<RFBServerSettings>(a);
        auto* computerB = queryInterfaceAs<RFBServerSettings>(b);
        NSmartPtr<NString> userA = computerA != nullptr ? computerA->userName() : nullptr;
        NSmartPtr<NString> userB = computerB != nullptr ? computerB->userName() : nullptr;
        if (userA == nullptr && userB == nullptr)
            return compareNames(a, b);
        // Computers without a user name stay first in either direction.
        if (userA == nullptr || userB == nullptr) {
            final = true;
            return userA != nullptr ? 1 : -1;
        }
        const int64_t byUser = comparePlain(userA, userB);
        return byUser != 0 ? byUser : compareNames(a, b);
    }
    default:
        return 0;
    }
}

int64_t ZVNetScannerView::compare(NObject* first, NObject* second)
{
    if (first == second || m_sortKey >= kSortKeyCount)
        return 0;
    auto* a = queryInterfaceAs<ZVCommonSettings>(first);
    auto* b = queryInterfaceAs<ZVCommonSettings>(second);
    if (a == nullptr || b == nullptr)
        return 0;
    bool final = false;
    const int64_t order = compareByKey(a, b, final);
    return m_descending && !final ? -order : order;
}

// ---- list view

ZVServerListView::ZVServerListView(ZVServerList* list)
    : m_serverList(list)
    , m_views(NMutableArray::array())
{
    list->m_serversChanged.add(this, &ZVServerListView::onServersChanged);
    list->m_scannerServersChanged.add(this, &ZVServerListView::onScannerServersChanged);
    list->m_scannerStarted.add(this, &ZVServerListView::onScannerStarted);
    list->m_scannerFinished.add(this, &ZVServerListView::onScannerFinished);
    rebuildViews();
}

ZVServerListView::~ZVServerListView()
{
    m_serverList->m_serversChanged.removeTarget(this);
    m_serverList->m_scannerServersChanged.removeTarget(this);
    m_serverList->m_scannerStarted.removeTarget(this);
    m_serverList->m_scannerFinished.removeTarget(this);
}

void ZVServerListView::rebuildViews()
{
    m_views->removeAllObjects();
    NSmartPtr<NMutableArray> scanners = NMutableArray::arrayWithArray(m_serverList->storedScanners());
    if (ZVNetScanner* nearby = m_serverList->unifiedScanner())
        scanners->addObject(nearby);
    // The members of every group in one walk over the stored computers, not one walk per group.
    std::unordered_map<std::u16string, NSmartPtr<NMutableArray>> members;
    for (uint64_t i = 0; i < scanners->count(); ++i) {
        auto* group = queryInterfaceAs<ZVNetScannerStored>(scanners->rawObjectAtIndex(i));
        if (group != nullptr && !group->isAllServers() && group->uid() != nullptr)
            members.emplace(std::u16string(group->uid()->view()), NMutableArray::array());
    }
    NMutableArray* computers = m_serverList->storedServers();
    for (uint64_t i = 0; !members.empty() && i < computers->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(computers->rawObjectAtIndex(i));
        NSmartPtr<NArray> groups = computer != nullptr ? computer->categories() : nullptr;
        for (uint64_t g = 0; groups != nullptr && g < groups->count(); ++g) {
            auto* uid = queryInterfaceAs<NString>(groups->rawObjectAtIndex(g));
            auto found = uid != nullptr ? members.find(std::u16string(uid->view())) : members.end();
            // A computer that names a group twice is still one member.
            if (found != members.end()
                && (found->second->count() == 0 || found->second->lastObject().get() != computer))
                found->second->addObject(computer);
        }
    }
    for (uint64_t i = 0; i < scanners->count(); ++i) {
        auto* scanner = static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i));
        auto view = nMake<ZVNetScannerView>();
        view->setSorting(m_sortKey, m_descending);
        view->setFilter(m_filter);
        auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner);
        auto found = group != nullptr && group->uid() != nullptr && group->owner() == m_serverList.get()
            ? members.find(std::u16string(group->uid()->view()))
            : members.end();
        if (found != members.end())
            view->setScanner(scanner, found->second);
        else
            view->setScanner(scanner);
        m_views->addObject(view);
    }
}

ZVNetScannerView* ZVServerListView::viewForScanner(const ZVNetScanner* scanner) const
{
    if (scanner == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_views->count(); ++i) {
        auto* view = static_cast<ZVNetScannerView*>(m_views->rawObjectAtIndex(i));
        if (view->scanner() != nullptr && view->scanner()->isEqual(scanner))
            return view;
    }
    return nullptr;
}

void ZVServerListView::setSorting(uint32_t key, bool descending)
{
    m_sortKey = key;
    m_descending = descending;
    NSmartPtr<ZVServerListView> self(this);
    for (uint64_t i = 0; i < m_views->count(); ++i) {
        NSmartPtr<ZVNetScannerView> view(static_cast<ZVNetScannerView*>(m_views->rawObjectAtIndex(i)));
        if (view->setSorting(key, descending))
            m_viewChanged.invokeAll(this, view);
    }
}

void ZVServerListView::setFilter(const NString* text)
{
    m_filter = const_cast<NString*>(text);
    NSmartPtr<ZVServerListView> self(this);
    for (uint64_t i = 0; i < m_views->count(); ++i)
        applyFilterToView(text, static_cast<ZVNetScannerView*>(m_views->rawObjectAtIndex(i)));
}

void ZVServerListView::applyFilterToView(const NString* text, ZVNetScannerView* view)
{
    NSmartPtr<NString> trimmed = text != nullptr ? text->stringByTrimmingWhitespace() : NString::emptyString();
    if (view->filter() != nullptr && view->filter()->isEqual(trimmed))
        return;
    NSmartPtr<ZVNetScannerView> hold(view);
    view->setFilter(trimmed);
    m_viewChanged.invokeAll(this, view);
}

void ZVServerListView::onServersChanged(ZVServerList*)
{
    NSmartPtr<ZVServerListView> self(this);
    rebuildViews();
    m_viewsRebuilt.invokeAll(this);
}

void ZVServerListView::onScannerServersChanged(ZVServerList*, ZVNetScanner* scanner)
{
    NSmartPtr<ZVNetScannerView> view(viewForScanner(scanner));
    if (view == nullptr) {
        NLog(kTag, this, kNLogDebug, "View not found for scanner %N", scanner);
        return;
    }
    NSmartPtr<ZVServerListView> self(this);
    view->setScanner(scanner);
    m_viewChanged.invokeAll(this, view);
}

void ZVServerListView::onScannerStarted(ZVServerList*, ZVNetScanner* scanner)
{
    NSmartPtr<ZVNetScannerView> view(viewForScanner(scanner));
    if (view == nullptr) {
        NLog(kTag, this, kNLogDebug, "View not found for scanner %N", scanner);
        return;
    }
    NSmartPtr<ZVServerListView> self(this);
    m_viewScannerStarted.invokeAll(this, view);
}

void ZVServerListView::onScannerFinished(ZVServerList*, ZVNetScanner* scanner)
{
    NSmartPtr<ZVNetScannerView> view(viewForScanner(scanner));
    if (view == nullptr) {
        NLog(kTag, this, kNLogDebug, "View not found for scanner %N", scanner);
        return;
    }
    NSmartPtr<ZVServerListView> self(this);
    m_viewScannerFinished.invokeAll(this, view);
}
