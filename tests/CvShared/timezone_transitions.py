"""Prints, as JSON, the offsets from UTC of IANA zones by Python's zoneinfo (the tz database) between two years:
{"Zone/Name": {"initial": OFFSET, "transitions": [[UNIX_SECOND, OFFSET_AFTER], ...]}}.
usage: timezone_transitions.py FIRST_YEAR LAST_YEAR ZONE..."""
import calendar
import datetime
import json
import sys
import zoneinfo

first_year, last_year = int(sys.argv[1]), int(sys.argv[2])
result = {}
for name in sys.argv[3:]:
    zone = zoneinfo.ZoneInfo(name)

    def offset(t):
        return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())

    start = calendar.timegm((first_year, 1, 1, 0, 0, 0))
    end = calendar.timegm((last_year + 1, 1, 1, 0, 0, 0))
    previous = offset(start)
    transitions = []
    for t in range(start + 3600, end + 1, 3600):
        current = offset(t)
        if current != previous:
            low, high = t - 3600, t
            while high - low > 1:
                middle = (low + high) // 2
                if offset(middle) == previous:
                    low = middle
                else:
                    high = middle
            transitions.append([high, current])
            previous = current
    result[name] = {"initial": offset(start), "transitions": transitions}
print(json.dumps(result))
