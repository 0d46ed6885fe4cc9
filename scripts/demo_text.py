"""How the demo tells its story: numbered sections, each opened by a
sentence on what happens and why, then indented facts; figures in words and
units."""

import textwrap

WIDTH = 110


class Story:
    def __init__(self):
        self.number = 0

    def section(self, title, why):
        """A new numbered section: its title and the sentence on what happens and why."""
        self.number += 1
        print(f"\n{self.number}. {title}")
        for line in textwrap.wrap(why, WIDTH - 3, break_on_hyphens=False):
            print(f"   {line}")

    def fact(self, text, depth=1):
        """One indented line (wrapped lines indent further)."""
        indent = "   " + "  " * depth
        lines = textwrap.wrap(text, WIDTH, initial_indent=indent + "- ", subsequent_indent=indent + "  ",
                              break_on_hyphens=False)
        print("\n".join(lines) if lines else indent)

    def quote(self, text):
        """A line of a program's own output or log, as it stands."""
        print(f"       | {text}")


def number(value):
    return f"{value:,}"


def count(value, one, many=None):
    """'1 filter', '28 filters'."""
    return f"{number(value)} {one if value == 1 else (many or one + 's')}"


def byte_count(value):
    return count(value, "byte")


def byte_rate(bytes_per_second, exact=True):
    if bytes_per_second >= 1000:
        text = f"{bytes_per_second / 1000:.1f} kB/s"
        return f"{text} ({number(bytes_per_second)} bytes a second)" if exact else text
    return f"{number(bytes_per_second)} bytes a second"


def seconds_text(seconds):
    if seconds < 10:
        return f"{seconds:.1f} s"
    return f"{seconds:.0f} s"


def listing(items):
    """'a', 'a and b', 'a, b and c'."""
    items = list(items)
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]
