"""The demo: the simulated machine runs the service the way Windows would.

Starts quillhost with a small scenario, has its service manager start
quillsvc (which starts and opens the driver quilldrv and pushes its
settings), shows the status reports the service sent, its data folder, the
first lines of its configuration, what the driver holds, a suspend and a
resume reaching the driver, the stop, the log and the event log.
Usage: demo.py <build folder>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from quillhost_client import (CONTROL_STOP, PBT_APMRESUMESUSPEND, PBT_APMSUSPEND, RUNNING,
                              STOPPED, Machine, service_scenario)

STATES = {1: "STOPPED", 2: "START_PENDING", 3: "STOP_PENDING", 4: "RUNNING"}


def show_reports(record, skip=0):
    for r in record["reports"][skip:]:
        print(f"  {STATES.get(r['currentState'], r['currentState']):<14} accepts=0x{r['controlsAccepted']:02X}"
              f" waitHint={r['waitHint']} exitCode={r['win32ExitCode']}")


def show_file(path, lines):
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        for line in f.read().splitlines()[:lines]:
            print("  " + line)


def main(build_dir):
    build_dir = os.path.abspath(build_dir)
    # A test machine: the demo reads the driver's state through a test op.
    with Machine(build_dir, service_scenario(build_dir, test_machine=True)) as machine:
        client = machine.client
        print(f"quillhost is running the simulated machine in {machine.root}")
        print("The service manager starts quillsvc:")
        client.start("quillsvc")
        started = client.wait_for_state("quillsvc", RUNNING)
        show_reports(started)

        data = os.path.join(machine.root, "C", "ProgramData", "Tallowmere", "Quillmarrow")
        print(f"\nIts data folder C:\\ProgramData\\Tallowmere\\Quillmarrow (mode {oct(os.stat(data).st_mode & 0o777)}):")
        for name in sorted(os.listdir(data)):
            print("  " + name)
        print("\nThe configuration it created with its defaults (first lines):")
        show_file(os.path.join(data, "quillsvc-config.yaml"), 8)

        print("\nWhat the driver holds after the service's start-up push:")
        print(f"  {client.driver_state()}")

        print("\nA suspend and a resume reach the service, which switches the driver's power state:")
        client.power_event(PBT_APMSUSPEND)
        client.wait_for(lambda: client.driver_state()["powerTransition"] == 1, what="suspend")
        print(f"  suspended: powerTransition={client.driver_state()['powerTransition']}")
        client.power_event(PBT_APMRESUMESUSPEND)
        client.wait_for(lambda: client.driver_state()["powerTransition"] == 0, what="resume")
        print(f"  resumed:   powerTransition={client.driver_state()['powerTransition']}")

        print("\nThe service manager stops it:")
        client.control("quillsvc", CONTROL_STOP)
        show_reports(client.wait_for_state("quillsvc", STOPPED), skip=len(started["reports"]))

        print("\nIts log (logs\\quillsvc.log):")
        show_file(os.path.join(data, "logs", "quillsvc.log"), 20)
        print("\nThe event log of the machine:")
        for entry in client.event_log():
            print(f"  [{entry.get('source')}] {entry.get('text', '').strip()}")
    print("\nThe service's firewall filters, statistics, pipes and discovery, the desktop program and the"
          " other deliverables are not built yet.")


if __name__ == "__main__":
    main(sys.argv[1])
