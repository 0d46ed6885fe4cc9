#!/usr/bin/env python3
"""Reads every configuration file that the service's writer produces with an
independent YAML parser (PyYAML) and checks that it holds exactly the fields
of the record it was written from. Usage: check_yaml_samples.py <writer>"""
import json
import pathlib
import subprocess
import sys
import tempfile

import yaml

SAMPLES = 40


def normalize(yaml_doc):
    """The YAML document in the JSON form of the record: the port list is one
    comma-separated scalar, an empty rule list is null."""
    doc = dict(yaml_doc)
    ports = doc["tryHardDiscoveryTcpPorts"]
    doc["tryHardDiscoveryTcpPorts"] = [int(p) for p in str(ports).split(",")]
    for key in ("securitySensitiveServices", "firewallRules"):
        if doc.get(key) is None:
            doc[key] = []
    return doc


def problems_of(base):
    raw = base.with_suffix(".yaml").read_bytes()
    if not raw.startswith(b"\xef\xbb\xbf"):
        return ["no byte-order mark"]
    if b"\r" in raw:
        return ["CR in the file"]
    document = normalize(yaml.safe_load(raw))
    expected = json.loads(base.with_suffix(".json").read_text(encoding="utf-8"))
    if list(document) != list(expected):
        return [f"keys differ:\n  YAML   {list(document)}\n  record {list(expected)}"]
    return [f"{key}: YAML has {document[key]!r}, record {value!r}"
            for key, value in expected.items() if document[key] != value]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.argv[1], folder, str(SAMPLES)], check=True)
        for index in range(SAMPLES):
            problems = problems_of(pathlib.Path(folder) / f"sample{index}")
            for problem in problems:
                print(f"sample{index}: {problem}")
            failed += 1 if problems else 0
    print(f"{SAMPLES - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
