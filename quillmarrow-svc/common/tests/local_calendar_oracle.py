"""For each argument "<zone>,hour,<unix seconds>", "<zone>,day,<unix seconds>"
or "<zone>,month,<unix seconds>,<anchor day>": the start of the local hour,
the local midnight of the day, or "<start> <end>" of the monthly period, in
Unix seconds, computed with python3's zoneinfo. A repeated local hour keeps
the occurrence of the time; a midnight is its first occurrence."""
import calendar
import sys
from datetime import datetime
from zoneinfo import ZoneInfo


def midnight(zone, year, month, day):
    return int(datetime(year, month, day, tzinfo=zone).timestamp())


def anchored(zone, year, month, anchor):
    return midnight(zone, year, month, min(anchor, calendar.monthrange(year, month)[1]))


def month_bounds(zone, t, anchor):
    local = datetime.fromtimestamp(t, zone)
    year, month = local.year, local.month
    if local.day < min(anchor, calendar.monthrange(year, month)[1]):
        year, month = (year - 1, 12) if month == 1 else (year, month - 1)
    next_year, next_month = (year + 1, 1) if month == 12 else (year, month + 1)
    return "%d %d" % (anchored(zone, year, month, anchor), anchored(zone, next_year, next_month, anchor))


for arg in sys.argv[1:]:
    fields = arg.split(",")
    zone, kind, t = ZoneInfo(fields[0]), fields[1], int(fields[2])
    local = datetime.fromtimestamp(t, zone)
    if kind == "hour":
        print(int(local.replace(minute=0, second=0, microsecond=0).timestamp()))
    elif kind == "day":
        print(midnight(zone, local.year, local.month, local.day))
    else:
        print(month_bounds(zone, t, int(fields[3])))
