"""For each argument: python3's socket.inet_pton reading of the text, as
"4 <hex>" (IPv4 first), "6 <hex>" or "none"."""
import socket
import sys

for text in sys.argv[1:]:
    line = "none"
    for family, name in ((socket.AF_INET, "4"), (socket.AF_INET6, "6")):
        try:
            line = name + " " + socket.inet_pton(family, text).hex()
            break
        except OSError:
            pass
    print(line)
