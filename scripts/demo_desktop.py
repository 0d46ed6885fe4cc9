"""The desktop program in the demo: quillui on the demo machine shows its
Overview; an unknown program's held connection arrives as a desktop
notification whose Details button opens the connection-request dialog.

With a reachable display (DISPLAY, checked with xdpyinfo) the window opens
there and the person answers Allow or Deny within 60 s, after which the
driver's own timeout decides. Without one, quillui runs under Xvfb and the
demo answers Allow by a real pointer click. Either way the screenshots of
the Overview, the dialog and the page after the answer are saved, and
quillui, Xvfb and the D-Bus session are stopped by their process ids."""

import contextlib
import os
import time

from demo_text import listing, seconds_text
from desktop_fixture import (REQUEST_DIALOG, Desktop, Quillui, accent_pixels, display_reachable, free_port,
                             user_folders, wait_for_request_notification)
from notification_server import NotificationServer
from page_inspector import PageInspector
from quillhost_client import INSTALL_FOLDER
from service_fixture import Service

# Where the product's signing puts quillui until it takes the desktop program's place.
STAGED = os.path.join("setup", "quillui.exe")
PLACE = os.path.join("ui", "quillui.exe")
# The driver blocks a held connection after 60 s (its worker looks once a second); the machine's
# connection op waits at most 60 s too.
HELD_LIFETIME_S = 60
CONNECTION_WAIT_MS = 60000


def install_after_client(build_dir):
    """quillui's (host program, place in the product folder) for the product's signing."""
    return os.path.join(build_dir, "quillmarrow-ui", "app", "quillui"), STAGED


def person_display():
    display = os.environ.get("DISPLAY")
    return display if display and display_reachable(display) else None


class DesktopScene:
    """The scene of the desktop program; everything it started stops with stop()."""

    def __init__(self, story, machine, user, output):
        self.story = story
        self.machine = machine
        self.user = user
        self.screenshots = os.path.join(output, "screenshots")
        self.display = person_display()
        self.running = contextlib.ExitStack()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.running.close()

    def place_quillui(self):
        """The signed quillui takes the desktop program's place; a client started from the file it replaces
        keeps running."""
        folder = os.path.join(self.machine.root, INSTALL_FOLDER)
        for suffix in ("", ".p7s"):
            os.replace(os.path.join(folder, STAGED + suffix), os.path.join(folder, PLACE + suffix))
        return os.path.join(folder, PLACE)

    def screenshot(self, window, name, timeout=30):
        """The window once it shows its accent colours (a window still being painted is blank)."""
        path = os.path.join(self.screenshots, name)
        deadline = time.monotonic() + timeout
        while True:
            time.sleep(0.5)  # the compositor's next frames
            if accent_pixels(self.desktop.screenshot(path, window)) > 50 or time.monotonic() > deadline:
                return name

    def start(self):
        image = self.place_quillui()
        user_folders(self.machine, self.user)
        self.desktop = Desktop(self.display)
        self.running.callback(self.desktop.stop)
        self.notifications = NotificationServer(self.desktop.bus_address)
        self.running.callback(self.notifications.stop)
        port = free_port()
        self.quillui = Quillui(self.machine, self.desktop, image, inspect_port=port, user=self.user)
        self.running.callback(self.quillui.stop)
        Service(self.machine).wait_for_log(f"Quillmarrow UI client connected; pid={self.quillui.process.pid}", 60)
        self.page = PageInspector(port)
        self.running.callback(self.page.close)
        self.page.wait_text("Internet", timeout=60)
        return self.desktop.visible_windows("Quillmarrow")[0]

    def play(self, connect, tour):
        """`connect(timeout_ms)` starts the unknown program's connection: (thread, its outcome dict);
        `tour(scene, window)` shows the further pages and answers their screenshots' names."""
        where = f"your display {self.display}" if self.display else "a virtual display (Xvfb): no display is reachable"
        self.story.section("The desktop program",
                           f"The real quillui takes the desktop program's place, connects like the script's client"
                           f" and opens its window on {where}.")
        window = self.start()
        shots = [self.screenshot(window, "overview.png")]
        self.story.fact(f"quillui (process {self.quillui.process.pid}) shows the Overview")
        thread, result = connect(CONNECTION_WAIT_MS)
        shown = wait_for_request_notification(self.notifications)
        self.story.fact(f"C:\\Apps\\newcomer.exe (unknown) connects to 198.51.100.7:443; the driver holds it, quillui raises"
                        f" a desktop notification \"{shown['summary']}\", and the demo presses its Details button (as a"
                        " click on the Windows toast would)")
        self.notifications.invoke(shown["id"], "details")
        self.wait_page(f"!!{REQUEST_DIALOG}", "the connection-request dialog to open")
        self.page.wait_text("Connection attempts")
        shots.append(self.screenshot(window, "connection-request-dialog.png"))
        self.story.fact("the connection-request dialog opens")
        started = time.monotonic()
        if self.display:
            self.story.fact(f"answer Allow or Deny in the window now: the demo waits up to {HELD_LIFETIME_S} s, then"
                            " the driver's own timeout decides")
        else:
            allow = self.page.box("[...document.querySelectorAll('[role=dialog] button')]"
                                  ".find((b) => b.textContent.trim() === 'Allow')")
            self.desktop.click(window, allow)
        thread.join(CONNECTION_WAIT_MS / 1000 + 5)
        outcome = result.get("outcome", "waiting")
        if outcome == "waiting":  # the machine stopped waiting first: the driver's timeout follows within 2 s
            time.sleep(max(0.0, started + HELD_LIFETIME_S + 2 - time.monotonic()))
            permitted = self.machine.client.packet(result["connectionId"], "outbound", 1, check=False)["error"] == 0
            outcome = "permitted" if permitted else "blocked"
        waited = time.monotonic() - started
        self.story.fact(self.outcome_text(outcome, waited))
        if not self.timed_out(outcome, waited):  # unanswered, the request stays pending and the dialog open
            self.wait_page(f"!{REQUEST_DIALOG}", "the dialog to close")
        shots.append(self.screenshot(window, "after-the-answer.png"))
        shots.append(self.settings_screenshot(window))
        self.desktop.click(window, self.page.box("[...document.querySelectorAll('nav button')]"
                                                 ".find((b) => b.textContent.trim().includes('Statistics'))"))
        self.wait_page("!!document.querySelector('[data-testid=stats-total]') &&"
                       " !document.querySelector('[data-testid=breakdown-placeholder]')", "the Statistics page to load")
        shots.append(self.screenshot(window, "statistics.png"))
        self.story.fact("its Statistics page shows the traffic counted so far")
        shots.append(self.security_screenshot(window))
        shots.append(self.apps_screenshot(window))
        shots.append(self.realtime_screenshot(window))
        shots.append(self.blocked_activity_screenshot(window))
        self.story.fact("Realtime lists the apps' rates; 192.168.1.77 tries 4 closed ports, Blocked activity explains it")
        shots.extend(tour(self, window))
        self.story.fact(f"screenshots of the window in {self.screenshots}: {listing(shots)}")

    def apps_screenshot(self, window):
        """The Applications page, opened from the sidebar, with the newcomer listed."""
        self.desktop.click(window, self.page.box("[...document.querySelectorAll('nav button')]"
                                                 ".find((b) => b.textContent.trim().startsWith('Apps'))"))
        self.wait_page("[...document.querySelectorAll('[data-testid=app-row]')]"
                       ".some((r) => r.innerText.toLowerCase().includes('newcomer'))", "the Apps page to list newcomer.exe")
        shot = self.screenshot(window, "apps.png")
        self.story.fact("its Apps page lists newcomer.exe with its firewall setting")
        return shot

    def realtime_screenshot(self, window):
        """The Realtime page with the apps the service counts now."""
        self.desktop.click(window, self.page.box("[...document.querySelectorAll('nav button')]"
                                                 ".find((b) => b.textContent.trim().includes('Realtime'))"))
        self.wait_page("!!document.querySelector('[data-testid=realtime-row]')", "the Realtime page to list apps")
        return self.screenshot(window, "realtime.png")

    def blocked_activity_screenshot(self, window):
        """The Blocked activity overview after a LAN peer's attempts at four closed ports."""
        for i, port in enumerate((3389, 5900, 8080, 8443)):
            self.machine.client.request("discard", layer="inboundTransport", protocol=6, localAddress="192.168.1.10",
                                        localPort=port, remoteAddress="192.168.1.77", remotePort=42000 + i,
                                        interfaceIndex=7, discardModule=1, discardReason=2, packetBytes=40)
        self.desktop.click(window, self.page.box("[...document.querySelectorAll('nav button')]"
                                                 ".find((b) => b.textContent.trim().startsWith('Blocked activity'))"))
        tiles = "[...document.querySelectorAll('[data-testid=cause-packets]')]"
        counted = f"{tiles}.reduce((sum, e) => sum + Number(e.textContent.replace(/\\D/g, '')), 0) >= 4"
        deadline = time.monotonic() + 30
        while not self.page.evaluate(f"{tiles}.length > 0 && {counted}"):
            if time.monotonic() > deadline:
                raise AssertionError("the Blocked activity overview did not count the four attempts")
            # the overview is prepared on request: ask again until the service has stored them
            self.page.evaluate("document.querySelector('[data-testid=discard-overview-refresh]')?.click()")
            time.sleep(1)
        return self.screenshot(window, "blocked-activity.png")

    def settings_screenshot(self, window):
        """The Settings dialog, opened from the sidebar and closed again."""
        self.page.evaluate("[...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Settings')"
                           ".click()")
        self.wait_page("!!document.querySelector('[data-testid=settings-category][data-category=general]')",
                       "the Settings dialog to open")
        shot = self.screenshot(window, "settings-dialog.png")
        self.story.fact("the sidebar's Settings opens the Settings dialog at General")
        self.page.evaluate("[...document.querySelectorAll('[role=dialog] footer button')].find((b) => "
                           "b.textContent.trim() === 'Close').click()")
        self.wait_page("!document.querySelector('[role=dialog]')", "the Settings dialog to close")
        return shot

    def security_screenshot(self, window):
        """The Security Events page, reached by a click on the sidebar."""
        self.desktop.click(window, self.page.box("[...document.querySelectorAll('nav button')]"
                                                 ".find((b) => b.textContent.trim().startsWith('Security Events'))"))
        self.wait_page("!!document.querySelector('[data-testid=security-status]')", "the Security Events page to load")
        return self.screenshot(window, "security-events.png")

    def timed_out(self, outcome, waited):
        return self.display is not None and outcome != "permitted" and waited >= HELD_LIFETIME_S - 1

    def outcome_text(self, outcome, waited):
        if self.timed_out(outcome, waited):
            return (f"nobody answered within {HELD_LIFETIME_S} s: the driver's own timeout blocked the held connection"
                    " (the machine refuses a packet on it)")
        answer = {"permitted": "allowed", "blocked": "denied"}.get(outcome)
        who = "you answered" if self.display else "the demo clicked Allow with the pointer (xdotool), as a person would,"
        if answer:
            return (f"{who} {seconds_text(waited)} after the dialog opened: newcomer.exe is {answer}, and the driver"
                    f" {'let the held connection through' if outcome == 'permitted' else 'blocked the held connection'}"
                    f" (outcome {outcome})")
        return f"the held connection: {outcome}"

    def wait_page(self, condition, what, timeout=30, fail=True):
        """Whether the page script's condition came true in time; on time-out, raises unless not `fail`."""
        deadline = time.monotonic() + timeout
        while not self.page.evaluate(condition):
            if time.monotonic() > deadline:
                if not fail:
                    return False
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.05)
        return True
