"""For each argument "<zone>,<reset type>,<unix seconds>,<reset value>,<current start>":
"<start> <end>" of the quota period that contains the time, in Unix seconds,
computed with python3's zoneinfo. Days, weeks and months run from local
midnight (its first occurrence; a skipped midnight is the change) to local
midnight; an hour runs 3600 s from the start of its local hour."""
import calendar
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

MANUAL_END = 2**63 - 1


def midnight(zone, date):
    return int(datetime(date.year, date.month, date.day, tzinfo=zone).timestamp())


def hourly(zone, t):
    start = int(datetime.fromtimestamp(t, zone).replace(minute=0, second=0, microsecond=0).timestamp())
    return start, start + 3600


def daily(zone, t):
    today = datetime.fromtimestamp(t, zone).date()
    return midnight(zone, today), midnight(zone, today + timedelta(days=1))


def weekly(zone, t, weekday):
    today = datetime.fromtimestamp(t, zone).date()
    first = today - timedelta(days=(today.isoweekday() - min(max(weekday, 1), 7)) % 7)
    return midnight(zone, first), midnight(zone, first + timedelta(days=7))


def anchored(zone, year, month, day):
    return midnight(zone, datetime(year, month, min(day, calendar.monthrange(year, month)[1])))


def monthly(zone, t, day):
    day = min(max(day, 1), 31)
    local = datetime.fromtimestamp(t, zone)
    year, month = local.year, local.month
    if local.day < min(day, calendar.monthrange(year, month)[1]):
        year, month = (year - 1, 12) if month == 1 else (year, month - 1)
    next_year, next_month = (year + 1, 1) if month == 12 else (year, month + 1)
    return anchored(zone, year, month, day), anchored(zone, next_year, next_month, day)


def bounds(zone, reset_type, t, value, current_start):
    if reset_type == 1:
        return hourly(zone, t)
    if reset_type == 2:
        return daily(zone, t)
    if reset_type == 3:
        return weekly(zone, t, value)
    if reset_type == 4:
        return monthly(zone, t, value)
    if reset_type == 5:
        return (current_start if current_start > 0 else t), MANUAL_END
    return monthly(zone, t, 1)


for arg in sys.argv[1:]:
    name, reset_type, t, value, current_start = arg.split(",")
    print("%d %d" % bounds(ZoneInfo(name), int(reset_type), int(t), int(value), int(current_start)))
