// The filtered and sorted computers of every scanner of the server list, as the user interface
// shows them: one scanner view per scanner, one filter and sort order for all.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NComparator.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class ZVCommonSettings;
class ZVNetScanner;
class ZVServerList;

class ZVNetScannerView final : public NObject {
    N_CLASS_NAME(ZVNetScannerView)
public:
    N_QUERY_INTERFACE(NObject)

    // 0 names, 1 kind and address, 2 status, 3 operating system, 4 connection labels, 5 user name.
    static constexpr uint32_t kSortKeyCount = 6;

    ZVNetScannerView();

    void setScanner(ZVNetScanner* scanner);
    // The same with the scanner's computers already at hand.
    void setScanner(ZVNetScanner* scanner, const NArray* servers);
    ZVNetScanner* scanner() const { return m_scanner; }
    void setFilter(const NString* text);
    // False when the items were already in that order.
    bool setSorting(uint32_t key, bool descending);
    NMutableArray* items() const { return m_items; }
    NString* filter() const { return m_filter; }
    void rebuild();

    int64_t compare(NObject* a, NObject* b);
    bool matchesFilter(NObject* item);

    static int64_t compareNames(const ZVCommonSettings* a, const ZVCommonSettings* b);
    static int64_t compareKind(const ZVCommonSettings* a, const ZVCommonSettings* b);
    static int64_t compareStatus(const ZVCommonSettings* a, const ZVCommonSettings* b);

protected:
    ~ZVNetScannerView() override;

private:
    struct Records;

    int64_t compareByKey(const ZVCommonSettings* a, const ZVCommonSettings* b, bool& final) const;
    // matchesFilter and compare over values read once per snapshot of the scanner's computers.
    void takeSnapshot(const NArray* servers);
    void refilter();
    bool isInOrder();
    void sortRecords();
    void collectShown();
    void fillItems();

    NSmartPtr<ZVNetScanner> m_scanner;
    NSmartPtr<NMutableArray> m_items;
    NSmartPtr<NString> m_filter;
    uint32_t m_sortKey = 0;
    bool m_descending = false;
    NSmartPtr<NComparator> m_comparator;
    NSmartPtr<NPredicate> m_predicate;
    std::unique_ptr<Records> m_records;
};

class ZVServerListView final : public NObject {
    N_CLASS_NAME(ZVServerListView)
public:
    N_QUERY_INTERFACE(NObject)

    explicit ZVServerListView(ZVServerList* list);

    // Every firing passes the list view first.
    NSelectorList<ZVServerListView*> m_viewsRebuilt;
    NSelectorList<ZVServerListView*, ZVNetScannerView*> m_viewChanged;
    NSelectorList<ZVServerListView*, ZVNetScannerView*> m_viewScannerStarted;
    NSelectorList<ZVServerListView*, ZVNetScannerView*> m_viewScannerFinished;

    void rebuildViews();
    ZVNetScannerView* viewForScanner(const ZVNetScanner* scanner) const;
    void setSorting(uint32_t key, bool descending);
    void setFilter(const NString* text);
    uint32_t sortKey() const { return m_sortKey; }
    bool descending() const { return m_descending; }
    NString* filter() const { return m_filter; }
    NMutableArray* views() const { return m_views; }

    void onServersChanged(ZVServerList* list);
    void onScannerServersChanged(ZVServerList* list, ZVNetScanner* scanner);
    void onScannerStarted(ZVServerList* list, ZVNetScanner* scanner);
    void onScannerFinished(ZVServerList* list, ZVNetScanner* scanner);

protected:
    ~ZVServerListView() override;

private:
    void applyFilterToView(const NString* text, ZVNetScannerView* view);

    NSmartPtr<ZVServerList> m_serverList;
    uint32_t m_sortKey = 0;
    bool m_descending = false;
    NSmartPtr<NString> m_filter;
    NSmartPtr<NMutableArray> m_views;
};
