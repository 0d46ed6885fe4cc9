"""The service process under the simulated service manager and in the console.

Starts the real quillhost with a scenario and the real quillsvc. Usage:
    test_service_control.py <build dir> [unittest options]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quillhost_client import (CONSOLE_DISPLAY_STATE, CONTROL_INTERROGATE, CONTROL_STOP,
                              PBT_APMSUSPEND, PBT_POWERSETTINGCHANGE, RUNNING, START_PENDING,
                              STOP_PENDING, STOPPED, Machine, quillsvc_path, service_scenario)

BUILD_DIR = None
ERROR_CALL_NOT_IMPLEMENTED = 120
ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061
OWN_PROCESS = 0x10
# The process exit code 1066 as the host's 8-bit exit status shows it.
EXIT_STARTUP_FAILED = 1066 & 0xFF


def report(state, accepted=0, exit_code=0, check_point=0, wait_hint=0):
    return {"serviceType": OWN_PROCESS, "currentState": state, "controlsAccepted": accepted,
            "win32ExitCode": exit_code, "serviceSpecificExitCode": 0,
            "checkPoint": check_point, "waitHint": wait_hint}


class ServiceUnderManager(unittest.TestCase):
    def setUp(self):
        self.machine = Machine(BUILD_DIR, service_scenario(BUILD_DIR))
        self.addCleanup(self.machine.stop)
        self.machine.start()
        self.client = self.machine.client

    def start_running(self):
        self.client.start("quillsvc")
        return self.client.wait_for_state("quillsvc", RUNNING)

    def lifecycle_texts(self):
        return [r["text"] for r in self.client.event_log() if "quillsvc.lifecycle" in r["text"]]

    def test_start_interrogate_and_two_stops(self):
        record = self.start_running()
        self.assertEqual(record["reports"], [
            report(START_PENDING, check_point=1, wait_hint=3000),
            report(RUNNING, accepted=0x45),
        ])
        self.assertEqual(self.client.query("quillsvc")["processId"], record["processId"])

        # INTERROGATE reaches the handler, which does not implement it: the
        # control fails with 120 and the service reports nothing.
        calls = record["handlerCalls"]
        error, status = self.client.control("quillsvc", CONTROL_INTERROGATE, check=False)
        self.assertEqual(error, ERROR_CALL_NOT_IMPLEMENTED)
        self.assertEqual(status, report(RUNNING, accepted=0x45))
        after = self.client.record("quillsvc")
        self.assertEqual(after["handlerCalls"], calls + 1)
        self.assertEqual(len(after["reports"]), 2)

        # The first STOP reports STOP_PENDING before it returns, so the second
        # finds no STOP accepted and never reaches the service.
        first, _ = self.client.control("quillsvc", CONTROL_STOP, check=False)
        second, _ = self.client.control("quillsvc", CONTROL_STOP, check=False)
        self.assertEqual(first, 0)
        self.assertIn(second, (ERROR_SERVICE_CANNOT_ACCEPT_CTRL, 1062))

        stopped = self.client.wait_for_state("quillsvc", STOPPED)
        self.assertEqual(stopped["reports"][2:], [
            report(STOP_PENDING, check_point=1, wait_hint=30000),
            report(STOPPED, exit_code=0),
        ])
        exit_code = self.client.wait_for(
            lambda: self.client.record("quillsvc")["processExitCode"] is not None
            and [self.client.record("quillsvc")["processExitCode"]], timeout=30, what="process exit")
        self.assertEqual(exit_code, [0])
        texts = self.lifecycle_texts()
        self.assertEqual(sum("Quillmarrow Service stopped" in t for t in texts), 1)
        self.assertEqual(sum("Quillmarrow Service starting" in t for t in texts), 1)

    def test_power_events_reach_the_running_service(self):
        self.start_running()
        self.assertEqual(self.client.power_event(PBT_APMSUSPEND), 1)
        # The service registered for display-state changes.
        self.assertEqual(
            self.client.power_event(PBT_POWERSETTINGCHANGE, CONSOLE_DISPLAY_STATE, "01000000"), 1)
        self.assertEqual(
            self.client.power_event(PBT_POWERSETTINGCHANGE, "00" * 16, "01000000"), 0)
        self.assertEqual(len(self.client.record("quillsvc")["reports"]), 2)


class ServiceInConsole(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quillsvc-console-")
        os.chmod(self.root, 0o700)
        os.makedirs(os.path.join(self.root, "C", "ProgramData"))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def console_env(root, env_extra):
        """quillsvc's environment in the console: no machine socket unless
        `env_extra` names one."""
        env = dict(os.environ, QUILL_ROOT=root, ProgramData="C:\\ProgramData", **env_extra)
        env.pop("QUILL_EVENT_LOG", None)
        if "QUILL_HOST_SOCKET" not in env_extra:
            env.pop("QUILL_HOST_SOCKET", None)
        return env

    @staticmethod
    def event_texts(log):
        with open(log) as f:
            return [json.loads(line)["text"] for line in f]

    def run_until_sigint(self, root, env_extra):
        process = subprocess.Popen([quillsvc_path(BUILD_DIR)], env=self.console_env(root, env_extra),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        log = os.path.join(root, "eventlog.jsonl")
        deadline = time.monotonic() + 10
        while not (os.path.exists(log) and "Service startup completed" in open(log).read()):
            if process.poll() is not None:
                self.fail("quillsvc ended: " + process.stderr.read().decode())
            self.assertLess(time.monotonic(), deadline, "quillsvc did not start")
            time.sleep(0.02)
        process.send_signal(signal.SIGINT)
        code = process.wait(timeout=10)
        process.stdout.close()
        process.stderr.close()
        return code, self.event_texts(log)

    def run_to_end(self, env_extra):
        code = subprocess.run([quillsvc_path(BUILD_DIR)], env=self.console_env(self.root, env_extra),
                              capture_output=True, timeout=30).returncode
        return code, self.event_texts(os.path.join(self.root, "eventlog.jsonl"))

    # The service has no mode without its driver: a console run without the
    # simulated machine cannot start quilldrv and ends as a failed start-up.
    def test_without_quillhost_the_console_run_fails_for_want_of_the_driver(self):
        code, texts = self.run_to_end({})
        self.assertEqual(code, EXIT_STARTUP_FAILED)
        self.assertTrue(any("Quillmarrow Service starting" in t for t in texts))
        self.assertTrue(any("[critical] Failed to initialize native service (0x80070427)" in t
                            for t in texts), texts)

    # Not started by the service manager, yet on the simulated machine: the
    # console run finds the driver service there and stops on Ctrl+C.
    def test_console_run_on_the_machine_stops_on_ctrl_c(self):
        with Machine(BUILD_DIR, {"services": [{"name": "quilldrv", "kind": "kernel",
                                               "image": "quilldrv.sys", "start": "demand"}],
                                 "volumes": [{"letter": "C", "folders": ["ProgramData"]}]}) as machine:
            code, texts = self.run_until_sigint(machine.root,
                                                {"QUILL_HOST_SOCKET": machine.socket_path})
        self.assertEqual(code, 0)
        self.assertTrue(any("Quillmarrow Service stopped" in t for t in texts))

    def test_socket_nobody_listens_on_means_console_too(self):
        code, _ = self.run_to_end({"QUILL_HOST_SOCKET": os.path.join(self.root, "none.sock")})
        self.assertEqual(code, EXIT_STARTUP_FAILED)

    def test_unknown_command_line_ends_with_160(self):
        exe = quillsvc_path(BUILD_DIR)
        self.assertEqual(subprocess.run([exe, "--no-such-option"], timeout=10).returncode, 160)


class MalformedScenario(unittest.TestCase):
    def run_host(self, text):
        root = tempfile.mkdtemp(prefix="quillhost-bad-")
        try:
            path = os.path.join(root, "scenario.json")
            with open(path, "w") as f:
                f.write(text)
            socket_path = os.path.join(root, "host.sock")
            env = dict(os.environ, QUILL_HOST_SOCKET=socket_path, QUILL_ROOT=root)
            exe = os.path.join(BUILD_DIR, "quillmarrow-platform", "quillhost", "quillhost")
            result = subprocess.run([exe, path], env=env, capture_output=True, text=True,
                                    timeout=10)
            # Nothing was set up: no socket, no registry file.
            self.assertFalse(os.path.exists(socket_path))
            self.assertFalse(os.path.exists(os.path.join(root, "registry.json")))
            return result.returncode, result.stderr, path
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_syntax_error_names_file_line_and_column(self):
        code, stderr, path = self.run_host('{\n  "services": [\n    {"name": "quillsvc",,}\n  ]\n}\n')
        self.assertNotEqual(code, 0)
        self.assertIn(f"{path}:3:25:", stderr)

    def test_bad_value_names_its_place(self):
        code, stderr, path = self.run_host(
            '{"services": [\n  {"name": "a", "image": "/bin/true"},\n'
            '  {"name": "b", "image": "/bin/true", "kind": "driver"}\n]}\n')
        self.assertNotEqual(code, 0)
        self.assertIn(f"{path}:3:47: services[1].kind: expected", stderr)


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main()
