#include "serverlist/list/ZVServerListView.h"

#include "CvShared/NLogger.h"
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

} // namespace

// ---- scanner view

ZVNetScannerView::ZVNetScannerView()
    : m_items(NMutableArray::array())
    , m_filter(NString::emptyString())
{
    m_comparator = NComparatorMake(this, &ZVNetScannerView::compare);
    m_predicate = NPredicate::withFunction([this](NObject* item) { return matchesFilter(item); });
}

void ZVNetScannerView::setScanner(ZVNetScanner* scanner)
{
    m_scanner = scanner;
    rebuild();
}

void ZVNetScannerView::setFilter(const NString* text)
{
    m_filter = const_cast<NString*>(text);
    rebuild();
}

bool ZVNetScannerView::setSorting(uint32_t key, bool descending)
{
    m_sortKey = key;
    m_descending = descending;
    if (m_items->isSortedUsingComparator(m_comparator))
        return false;
    m_items->sortUsingComparator(m_comparator);
    return true;
}

void ZVNetScannerView::rebuild()
{
    m_items->removeAllObjects();
    if (m_scanner == nullptr)
        return;
    NSmartPtr<NArray> computers = m_scanner->servers();
    NSmartPtr<NMutableArray> items = NMutableArray::arrayWithArray(computers);
    items->filterUsingPredicate(m_predicate);
    items->sortUsingComparator(m_comparator);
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
        if (type != nullptr && !type->isEqual(NSTR("connectionTypeUnknown")) && !type->isEqual(NSTR("connectionTypeVNC"))
            && !type->isEqual(NSTR("connectionTypeRDP")) && !type->isEqual(NSTR("connectionTypeZVP")))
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
    for (uint64_t i = 0; i < scanners->count(); ++i) {
        auto view = nMake<ZVNetScannerView>();
        view->setSorting(m_sortKey, m_descending);
        view->setFilter(m_filter);
        view->setScanner(static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i)));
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
