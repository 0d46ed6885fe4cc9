"""For each argument, a JSON text: prints it parsed by python3's json module
and written back compactly (keys in their order, non-ASCII as it is), or
"invalid: <reason>". A compact body the client wrote correctly comes back
unchanged."""

import json
import os
import sys

for arg in sys.argv[1:]:
    # The bytes as given, whatever the locale.
    text = os.fsencode(arg).decode("utf-8")
    try:
        line = json.dumps(json.loads(text), ensure_ascii=False, separators=(",", ":"))
    except ValueError as error:
        line = f"invalid: {error}"
    sys.stdout.buffer.write(line.encode("utf-8") + b"\n")
