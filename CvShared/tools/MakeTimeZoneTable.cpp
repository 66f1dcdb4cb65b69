// Writes the built-in time-zone tables as C++ source, at build time, from the data Debian ships: the Windows zone
// ids and their IANA names from ICU's copy of CLDR's windowsZones, the transitions of each zone from the tz
// database's compiled files, the links between IANA names from its tzdata.zi, and the display names from ICU.
// Each Windows zone gets one daylight-saving rule per range of years in which its rule is unchanged, so that the
// rules are right for past years as well as the present one.
//
// usage: MakeTimeZoneTable ZONEINFO-DIR OUTPUT.cpp
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uclean.h>
#include <unicode/ures.h>
#include <vector>

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2050;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kTicksAt1970 = 621355968000000000ULL;

int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
    int weekday; // 0 = Sunday
    int second; // of the day
};

Civil civilOf(int64_t seconds)
{
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    Civil civil {};
    civil.second = static_cast<int>(rest);
    civil.weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    civil.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    civil.year = static_cast<int>(yoe + era * 400 + (civil.month <= 2 ? 1 : 0));
    return civil;
}

int daysInMonth(int year, int month)
{
    static const int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t yearStart(int year)
{
    return daysFromCivil(year, 1, 1) * kSecondsPerDay;
}

// ---- the tz database's compiled files (RFC 8536) ----

struct Transition {
    int64_t at;
    int32_t offset; // seconds east of UTC after the transition
};

// One POSIX TZ rule date: Jn (1-365, no leap day), n (0-365) or Mm.w.d, and the local time of day.
struct PosixDate {
    char kind = 0; // 'J', 'N' or 'M'
    int month = 0, week = 0, weekday = 0, day = 0;
    int64_t time = 7200;

    int64_t localSeconds(int year) const
    {
        int64_t days = 0;
        if (kind == 'M') {
            const int first = static_cast<int>((daysFromCivil(year, month, 1) % 7 + 11) % 7);
            int dayOfMonth = 1 + (weekday - first + 7) % 7 + 7 * (week - 1);
            while (dayOfMonth > daysInMonth(year, month))
                dayOfMonth -= 7;
            days = daysFromCivil(year, month, dayOfMonth);
        } else if (kind == 'J') {
            const bool leap = daysInMonth(year, 2) == 29;
            days = daysFromCivil(year, 1, 1) + day - 1 + (leap && day >= 60 ? 1 : 0);
        } else {
            days = daysFromCivil(year, 1, 1) + day;
        }
        return days * kSecondsPerDay + time;
    }
};

struct PosixRule {
    bool valid = false;
    int32_t standardOffset = 0; // east
    bool hasDaylight = false;
    int32_t daylightOffset = 0;
    PosixDate start, end;
};

class PosixParser {
public:
    explicit PosixParser(const std::string& text)
        : m_text(text)
    {
    }

    PosixRule parse()
    {
        PosixRule rule;
        if (!name())
            return rule;
        int64_t west = 0;
        if (!offset(west))
            return rule;
        rule.standardOffset = static_cast<int32_t>(-west);
        rule.valid = true;
        if (atEnd())
            return rule;
        if (!name())
            return PosixRule();
        rule.hasDaylight = true;
        rule.daylightOffset = rule.standardOffset + 3600;
        if (!atEnd() && peek() != ',') {
            if (!offset(west))
                return PosixRule();
            rule.daylightOffset = static_cast<int32_t>(-west);
        }
        if (atEnd() || peek() != ',')
            return PosixRule(); // no rule given: nothing to go on
        ++m_at;
        if (!date(rule.start) || atEnd() || peek() != ',')
            return PosixRule();
        ++m_at;
        if (!date(rule.end) || !atEnd())
            return PosixRule();
        return rule;
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    bool name()
    {
        const size_t from = m_at;
        if (!atEnd() && peek() == '<') {
            const size_t close = m_text.find('>', m_at);
            if (close == std::string::npos)
                return false;
            m_at = close + 1;
            return true;
        }
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek())))
            ++m_at;
        return m_at - from >= 3;
    }

    bool number(int64_t& value)
    {
        const size_t from = m_at;
        value = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek())))
            value = value * 10 + (m_text[m_at++] - '0');
        return m_at > from;
    }

    // [+-]hh[:mm[:ss]] in seconds.
    bool offset(int64_t& seconds)
    {
        int64_t sign = 1;
        if (!atEnd() && (peek() == '+' || peek() == '-'))
            sign = m_text[m_at++] == '-' ? -1 : 1;
        int64_t hours = 0, minutes = 0, secs = 0;
        if (!number(hours))
            return false;
        if (!atEnd() && peek() == ':') {
            ++m_at;
            if (!number(minutes))
                return false;
            if (!atEnd() && peek() == ':') {
                ++m_at;
                if (!number(secs))
                    return false;
            }
        }
        seconds = sign * (hours * 3600 + minutes * 60 + secs);
        return true;
    }

    bool date(PosixDate& date)
    {
        int64_t value = 0;
        if (!atEnd() && peek() == 'M') {
            ++m_at;
            int64_t week = 0, weekday = 0;
            date.kind = 'M';
            if (!number(value) || atEnd() || m_text[m_at++] != '.' || !number(week) || atEnd() || m_text[m_at++] != '.'
                || !number(weekday))
                return false;
            date.month = static_cast<int>(value);
            date.week = static_cast<int>(week);
            date.weekday = static_cast<int>(weekday);
        } else {
            date.kind = 'N';
            if (!atEnd() && peek() == 'J') {
                date.kind = 'J';
                ++m_at;
            }
            if (!number(value))
                return false;
            date.day = static_cast<int>(value);
        }
        if (!atEnd() && peek() == '/') {
            ++m_at;
            if (!offset(date.time))
                return false;
        }
        return true;
    }

    std::string m_text;
    size_t m_at = 0;
};

struct Zone {
    std::vector<Transition> transitions; // explicit, then the footer's up to kLastYear + 1
    int32_t initialOffset = 0;
    int32_t standardOffset = 0; // of the rule in force at the end of the data
};

uint32_t bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool readZone(const std::string& path, Zone& zone)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto header = [&](size_t at, uint32_t counts[6]) {
        if (at + 44 > bytes.size() || std::memcmp(data + at, "TZif", 4) != 0)
            return false;
        for (int i = 0; i < 6; ++i)
            counts[i] = bigEndian32(data + at + 20 + 4 * i);
        return true;
    };
    // counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    uint32_t counts[6];
    if (!header(0, counts) || data[4] < '2')
        return false;
    const size_t v1Size = counts[3] * 5ULL + counts[4] * 6ULL + counts[5] + counts[2] * 8ULL + counts[1] + counts[0];
    const size_t second = 44 + v1Size;
    if (!header(second, counts))
        return false;
    const uint32_t timeCount = counts[3], typeCount = counts[4];
    size_t at = second + 44;
    const size_t need = timeCount * 9ULL + typeCount * 6ULL + counts[5] + counts[2] * 12ULL + counts[1] + counts[0];
    if (typeCount == 0 || at + need > bytes.size())
        return false;
    std::vector<int64_t> times(timeCount);
    for (uint32_t i = 0; i < timeCount; ++i, at += 8)
        times[i] = static_cast<int64_t>(uint64_t(bigEndian32(data + at)) << 32 | bigEndian32(data + at + 4));
    std::vector<uint8_t> indices(data + at, data + at + timeCount);
    at += timeCount;
    std::vector<int32_t> offsets(typeCount);
    std::vector<bool> daylight(typeCount);
    for (uint32_t i = 0; i < typeCount; ++i, at += 6) {
        offsets[i] = static_cast<int32_t>(bigEndian32(data + at));
        daylight[i] = data[at + 4] != 0;
    }
    at += counts[5] + counts[2] * 12ULL + counts[1] + counts[0];
    std::string footer;
    if (at < bytes.size() && data[at] == '\n') {
        const size_t end = bytes.find('\n', at + 1);
        if (end != std::string::npos)
            footer = bytes.substr(at + 1, end - at - 1);
    }

    zone.initialOffset = offsets[0];
    for (uint32_t i = 0; i < timeCount; ++i) {
        if (indices[i] >= typeCount)
            return false;
        zone.transitions.push_back({ times[i], offsets[indices[i]] });
    }
    zone.standardOffset = offsets[0];
    for (uint32_t i = timeCount; i-- > 0;) {
        if (!daylight[indices[i]]) {
            zone.standardOffset = offsets[indices[i]];
            break;
        }
    }
    const PosixRule rule = PosixParser(footer).parse();
    if (!rule.valid)
        return true;
    zone.standardOffset = rule.standardOffset;
    const int64_t last = zone.transitions.empty() ? INT64_MIN : zone.transitions.back().at;
    if (!rule.hasDaylight) {
        if (zone.transitions.empty())
            zone.initialOffset = rule.standardOffset;
        else if (zone.transitions.back().offset != rule.standardOffset)
            zone.transitions.push_back({ last + 1, rule.standardOffset });
        return true;
    }
    const int fromYear = zone.transitions.empty() ? kFirstYear - 1 : civilOf(last).year;
    for (int year = fromYear; year <= kLastYear + 1; ++year) {
        Transition pair[2] = {
            { rule.start.localSeconds(year) - rule.standardOffset, rule.daylightOffset },
            { rule.end.localSeconds(year) - rule.daylightOffset, rule.standardOffset },
        };
        std::sort(pair, pair + 2, [](const Transition& a, const Transition& b) { return a.at < b.at; });
        for (const Transition& transition : pair) {
            if (transition.at > last)
                zone.transitions.push_back(transition);
        }
    }
    // Without explicit transitions, the offset before the first one is the other of the pair.
    if (timeCount == 0 && !zone.transitions.empty())
        zone.initialOffset
            = zone.transitions[0].offset == rule.daylightOffset ? rule.standardOffset : rule.daylightOffset;
    return true;
}

// ---- one Windows rule per year ----

struct SystemTime {
    int month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

struct YearRule {
    int32_t delta = 0; // minutes
    SystemTime standardDate;
    SystemTime daylightDate;
    bool operator==(const YearRule&) const = default;
};

// The relative form of a local moment: the n-th weekday of its month, 5 standing for the last.
SystemTime relativeDate(int64_t localSeconds)
{
    const Civil civil = civilOf(localSeconds);
    SystemTime time;
    time.month = civil.month;
    time.dayOfWeek = civil.weekday;
    time.day = civil.day + 7 > daysInMonth(civil.year, civil.month) ? 5 : (civil.day - 1) / 7 + 1;
    time.hour = civil.second / 3600;
    time.minute = civil.second / 60 % 60;
    time.second = civil.second % 60;
    return time;
}

SystemTime firstMomentOf(int year)
{
    return relativeDate(yearStart(year));
}

SystemTime lastMomentOf(int year)
{
    SystemTime time = relativeDate(yearStart(year + 1) - 1);
    time.milliseconds = 999;
    return time;
}

int32_t offsetAt(const Zone& zone, int64_t at)
{
    int32_t offset = zone.initialOffset;
    for (const Transition& transition : zone.transitions) {
        if (transition.at > at)
            break;
        offset = transition.offset;
    }
    return offset;
}

// Windows keeps one bias per zone: a year whose offset is not the standard one is "daylight" for the whole
// year or part of it, with a delta that may be negative.
YearRule ruleOfYear(const Zone& zone, int year)
{
    const int64_t from = yearStart(year);
    const int64_t to = yearStart(year + 1);
    struct Change {
        int64_t at;
        int32_t before;
        int32_t after;
    };
    std::vector<Change> changes;
    int32_t offset = offsetAt(zone, from);
    std::map<int32_t, int64_t> secondsAt; // how long the year spends at each offset
    int64_t since = from;
    for (const Transition& transition : zone.transitions) {
        if (transition.at < from || transition.at >= to || transition.offset == offset)
            continue;
        secondsAt[offset] += transition.at - since;
        changes.push_back({ transition.at, offset, transition.offset });
        offset = transition.offset;
        since = transition.at;
    }
    secondsAt[offset] += to - since;

    // A year without daylight time has all-zero dates, which peers read as "no transition".
    const int32_t standard = zone.standardOffset;
    YearRule rule;
    int32_t daylight = standard;
    for (const auto& [candidate, seconds] : secondsAt) {
        if (candidate != standard && (daylight == standard || seconds > secondsAt[daylight]))
            daylight = candidate;
    }
    if (daylight == standard)
        return rule;
    rule.delta = (daylight - standard) / 60;
    // The first switch into daylight time and the last one out of it; a year that holds neither is daylight
    // from its first moment or up to its last.
    const Change* into = nullptr;
    const Change* outOf = nullptr;
    for (const Change& change : changes) {
        if (change.after == daylight && into == nullptr)
            into = &change;
        if (change.before == daylight)
            outOf = &change;
    }
    rule.daylightDate = into != nullptr ? relativeDate(into->at + standard) : firstMomentOf(year);
    if (outOf != nullptr)
        rule.standardDate = relativeDate(outOf->at + daylight);
    else
        rule.standardDate = into != nullptr ? firstMomentOf(year) : lastMomentOf(year);
    return rule;
}

// ---- names ----

std::string utf8Of(const icu::UnicodeString& text)
{
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

// Windows spells most standard names as the id; the rest follow its own patterns.
void windowsNames(const std::string& windowsId, std::string& standardName, std::string& daylightName)
{
    if (windowsId == "UTC") {
        standardName = daylightName = "Coordinated Universal Time";
        return;
    }
    if (windowsId.rfind("UTC", 0) == 0) {
        standardName = daylightName = windowsId;
        return;
    }
    const std::string russia = "Russia Time Zone ";
    if (windowsId.rfind(russia, 0) == 0) {
        const std::string number = windowsId.substr(russia.size());
        standardName = "Russia TZ " + number + " Standard Time";
        daylightName = "Russia TZ " + number + " Daylight Time";
        return;
    }
    standardName = windowsId;
    daylightName = windowsId;
    const size_t at = daylightName.find("Standard Time");
    if (at != std::string::npos)
        daylightName.replace(at, 8, "Daylight");
}

// "(UTC+hh:mm) " and ICU's English generic name of the zone.
std::string displayNameOf(const std::string& windowsId, const std::string& ianaName, int32_t bias)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(ianaName)));
    icu::UnicodeString generic;
    zone->getDisplayName(false, icu::TimeZone::LONG_GENERIC, icu::Locale::getEnglish(), generic);
    if (generic.isEmpty() || windowsId == "UTC")
        generic = icu::UnicodeString("Coordinated Universal Time");
    const int32_t offset = -bias;
    char prefix[32];
    if (offset == 0)
        std::snprintf(prefix, sizeof(prefix), "(UTC) ");
    else
        std::snprintf(prefix, sizeof(prefix), "(UTC%c%02d:%02d) ", offset < 0 ? '-' : '+', std::abs(offset) / 60,
            std::abs(offset) % 60);
    return prefix + utf8Of(generic);
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string systemTimeText(const SystemTime& t)
{
    std::ostringstream out;
    out << "{ 0, " << t.month << ", " << t.dayOfWeek << ", " << t.day << ", " << t.hour << ", " << t.minute << ", "
        << t.second << ", " << t.milliseconds << " }";
    return out.str();
}

struct MappingRow {
    std::string windowsId;
    std::string territory;
    std::string ianaNames;
};

bool readWindowsZones(std::vector<MappingRow>& rows)
{
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* top = ures_openDirect(nullptr, "windowsZones", &status);
    UResourceBundle* map = ures_getByKey(top, "mapTimezones", nullptr, &status);
    if (U_FAILURE(status)) {
        ures_close(map);
        ures_close(top);
        return false;
    }
    while (ures_hasNext(map)) {
        UResourceBundle* windowsZone = ures_getNextResource(map, nullptr, &status);
        const std::string windowsId = ures_getKey(windowsZone);
        while (U_SUCCESS(status) && ures_hasNext(windowsZone)) {
            const char* territory = nullptr;
            int32_t length = 0;
            const UChar* names = ures_getNextString(windowsZone, &length, &territory, &status);
            if (U_SUCCESS(status))
                rows.push_back({ windowsId, territory, utf8Of(icu::UnicodeString(names, length)) });
        }
        ures_close(windowsZone);
    }
    ures_close(map);
    ures_close(top);
    return U_SUCCESS(status);
}

// Rows of names that stand for one zone, the zone's own name first, from the "Z" and "L" lines of tzdata.zi.
std::vector<std::vector<std::string>> readAliases(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, size_t> rowOf;
    std::vector<std::pair<std::string, std::string>> links;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string kind, first, second;
        words >> kind >> first >> second;
        if (kind == "Z") {
            rowOf[first] = rows.size();
            rows.push_back({ first });
        } else if (kind == "L") {
            links.emplace_back(first, second);
        }
    }
    for (const auto& [target, alias] : links) {
        auto found = rowOf.find(target);
        if (found != rowOf.end())
            rows[found->second].push_back(alias);
    }
    return rows;
}

struct TableRow {
    std::string id;
    int32_t bias;
    bool supportsDaylightSaving;
    std::string displayName, standardName, daylightName;
    std::vector<std::pair<std::pair<int, int>, YearRule>> rules; // (first year, last year), rule
};

uint64_t ticksOf(int64_t seconds)
{
    return static_cast<uint64_t>(seconds) * kTicksPerSecond + kTicksAt1970;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakeTimeZoneTable ZONEINFO-DIR OUTPUT.cpp\n");
        return 2;
    }
    const std::string zoneinfo = argv[1];
    std::vector<MappingRow> mapping;
    if (!readWindowsZones(mapping) || mapping.empty()) {
        std::fprintf(stderr, "MakeTimeZoneTable: ICU has no windowsZones data\n");
        return 1;
    }
    const auto aliases = readAliases(zoneinfo + "/tzdata.zi");
    if (aliases.empty()) {
        std::fprintf(stderr, "MakeTimeZoneTable: cannot read %s/tzdata.zi\n", zoneinfo.c_str());
        return 1;
    }

    std::vector<TableRow> table;
    for (const MappingRow& row : mapping) {
        if (row.territory != "001")
            continue;
        Zone zone;
        if (!readZone(zoneinfo + "/" + row.ianaNames, zone)) {
            std::fprintf(stderr, "MakeTimeZoneTable: cannot read the zone %s of %s\n", row.ianaNames.c_str(),
                row.windowsId.c_str());
            return 1;
        }
        TableRow entry;
        entry.id = row.windowsId;
        entry.bias = -zone.standardOffset / 60;
        entry.displayName = displayNameOf(row.windowsId, row.ianaNames, entry.bias);
        windowsNames(row.windowsId, entry.standardName, entry.daylightName);
        entry.supportsDaylightSaving = false;
        for (int year = kFirstYear; year <= kLastYear; ++year) {
            const YearRule rule = ruleOfYear(zone, year);
            entry.supportsDaylightSaving = entry.supportsDaylightSaving || rule.delta != 0;
            if (!entry.rules.empty() && entry.rules.back().second == rule)
                entry.rules.back().first.second = year;
            else
                entry.rules.push_back({ { year, year }, rule });
        }
        if (!entry.supportsDaylightSaving)
            entry.rules.clear();
        table.push_back(std::move(entry));
    }
    // As Windows lists them: by offset from UTC, then by name.
    std::stable_sort(table.begin(), table.end(), [](const TableRow& a, const TableRow& b) {
        return a.bias != b.bias ? a.bias > b.bias : a.displayName < b.displayName;
    });

    std::ostringstream out;
    out << "// Generated by MakeTimeZoneTable from ICU's windowsZones and the tz database; do not edit.\n"
        << "#include \"CvShared/platform/NTimeZoneTable.h\"\n\nnamespace {\n\n";
    // Rules start at the first instant and the last one ends at the end of year 9999.
    const uint64_t lastTick = ticksOf(yearStart(10000)) - 1;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].rules.empty())
            continue;
        out << "const NTimeZoneRuleEntry kRules" << i << "[] = {\n";
        for (size_t r = 0; r < table[i].rules.size(); ++r) {
            const auto& [years, rule] = table[i].rules[r];
            const uint64_t start = r == 0 ? 0 : ticksOf(yearStart(years.first));
            const uint64_t end = r + 1 == table[i].rules.size() ? lastTick : ticksOf(yearStart(years.second + 1)) - 1;
            out << "    { " << end << "ULL, " << start << "ULL, " << rule.delta << ", "
                << systemTimeText(rule.standardDate) << ", " << systemTimeText(rule.daylightDate) << " },\n";
        }
        out << "};\n";
    }
    out << "\n} // namespace\n\nconst NTimeZoneTableEntry kNTimeZoneTable[] = {\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const TableRow& row = table[i];
        out << "    { " << quoted(row.id) << ", " << row.bias << ", " << (row.supportsDaylightSaving ? 1 : 0) << ", "
            << quoted(row.displayName) << ", " << quoted(row.standardName) << ", " << quoted(row.daylightName) << ", ";
        if (row.rules.empty())
            out << "nullptr, 0 },\n";
        else
            out << "kRules" << i << ", " << row.rules.size() << " },\n";
    }
    out << "};\nconst uint32_t kNTimeZoneTableCount = " << table.size() << ";\n\n";
    out << "const NTimeZoneMappingEntry kNTimeZoneWindowsMapping[] = {\n";
    for (const MappingRow& row : mapping)
        out << "    { " << quoted(row.windowsId) << ", " << quoted(row.ianaNames) << " },\n";
    out << "};\nconst uint32_t kNTimeZoneWindowsMappingCount = " << mapping.size() << ";\n\n";
    out << "const char* const kNTimeZoneIanaAliases[] = {\n";
    for (const auto& row : aliases) {
        std::string names;
        for (const auto& name : row)
            names += (names.empty() ? "" : " ") + name;
        out << "    " << quoted(names) << ",\n";
    }
    out << "};\nconst uint32_t kNTimeZoneIanaAliasCount = " << aliases.size() << ";\n";

    // Written whole or not at all, so that a failed run leaves no half table behind.
    const std::string path = argv[2];
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) {
            std::fprintf(stderr, "MakeTimeZoneTable: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "MakeTimeZoneTable: cannot write %s\n", path.c_str());
        return 1;
    }
    u_cleanup();
    return 0;
}
