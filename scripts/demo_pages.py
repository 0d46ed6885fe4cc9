"""The desktop program's further pages in the demo, each reached as a person
would reach it and kept as a screenshot of the window: the DNS names the
traffic taught the service, the local devices with the printer's detail
dialog, the About dialog with its update check (the demo machine knows no
update server: the check fails at once, without leaving the machine) and
the remembered routers."""

import json

from demo_text import count, listing

ROWS = "[...document.querySelectorAll('[data-testid={}]')]"


def nav_button(label):
    return f"[...document.querySelectorAll('nav button')].find((b) => b.textContent.trim().startsWith({json.dumps(label)}))"


def texts(scene, testid, part=""):
    """The inner texts of the elements with that test id (of `part` inside each, when given)."""
    inner = f".querySelector({json.dumps(part)})?.innerText ?? ''" if part else ".innerText"
    return scene.page.evaluate(f"{ROWS.format(testid)}.map((e) => e{inner}.trim())")


def open_from_sidebar(scene, window, label):
    scene.desktop.click(window, scene.page.box(nav_button(label)))


def dns_screenshot(scene, window, names):
    """The DNS names page once it lists each of `names`."""
    open_from_sidebar(scene, window, "DNS")
    listed = f"{ROWS.format('dns-row')}.map((r) => r.innerText).join(' ')"
    scene.wait_page(" && ".join(f"{listed}.includes({json.dumps(name)})" for name in names),
                    "the DNS names page to list the demo's names")
    shot = scene.screenshot(window, "dns-names.png")
    rows = [row.split("\n") for row in texts(scene, "dns-row")]
    scene.story.fact(f"its DNS names page lists {count(len(rows), 'name')}: "
                     + listing(f"{row[0]} {row[1]} ({row[2]})" for row in rows if len(row) >= 3))
    return shot


def devices_screenshots(scene, window, address):
    """The Devices page listing the local devices, then the detail dialog of the one at `address`."""
    open_from_sidebar(scene, window, "Devices")
    row = f"{ROWS.format('device-row')}.find((r) => r.innerText.includes({json.dumps(address)}))"
    scene.wait_page(f"!!{row}", f"the Devices page to list {address}")
    shots = [scene.screenshot(window, "devices.png")]
    names = texts(scene, "device-row", "[data-testid=device-name]")
    scene.story.fact(f"its Devices page lists {listing(names)}")
    device_name = scene.page.evaluate(f"{row}.querySelector('[data-testid=device-name]').innerText")
    scene.desktop.click(window, scene.page.box(row))
    scene.wait_page("!!document.querySelector('[data-testid=device-services]')",
                    "the device's detail dialog to show its services")
    shots.append(scene.screenshot(window, "device-detail.png"))
    services = scene.page.evaluate("[...document.querySelectorAll('[data-testid=device-services] li')]"
                                   ".map((li) => li.innerText.split('\\n').slice(0, 2).join(' '))")
    scene.story.fact(f"a click on {device_name} opens its detail dialog: its identity, network and"
                     f" {count(len(services), 'observed service')}, {listing(services)}")
    close_dialog(scene)
    return shots


def close_dialog(scene):
    scene.page.evaluate("[...document.querySelectorAll('[role=dialog] button')].find((b) =>"
                        " b.textContent.trim() === 'Close').click()")
    scene.wait_page("!document.querySelector('[role=dialog]')", "the dialog to close")


ROUTER_ROW = "document.querySelector('[data-testid=router-row]')"
ROUTER_KEY = "[...document.querySelectorAll('[data-testid=router-key]')]"


def open_routers_page(scene, window):
    """Through Settings, Router, "Open routers", as a person would; a service without its router monitor leaves
    that button disabled, and the page is then opened at its address. Answers the way taken."""
    open_from_sidebar(scene, window, "Settings")
    scene.wait_page("!!document.querySelector('[data-testid=settings-categories]')", "the Settings dialog to open")
    scene.desktop.click(window, scene.page.box("[...document.querySelectorAll('[data-testid=settings-categories]"
                                               " button')].find((b) => b.textContent.trim().startsWith('Router'))"))
    button = ("[...document.querySelectorAll('[data-category=security-router] button')]"
              ".find((b) => b.textContent.trim().startsWith('Open routers'))")
    if scene.wait_page(f"!!({button}) && !({button}).disabled", "the router settings' Open routers", timeout=10,
                       fail=False):
        scene.desktop.click(window, scene.page.box(button))
        scene.wait_page("!document.querySelector('[role=dialog]')", "the Settings dialog to close")
        return "from Settings, Router, Open routers"
    close_dialog(scene)
    scene.page.evaluate("location.hash = '#/routers'")
    return "at its address #/routers"


def routers_screenshots(scene, window, fingerprint):
    """The remembered routers page; with a router listed, once its first check remembered a key, and the
    router's dialog with the key, which must be `fingerprint`."""
    way = open_routers_page(scene, window)
    scene.wait_page("!!document.querySelector('[data-testid=routers-page]') &&"
                    " !!document.querySelector('[data-testid=routers-error], [data-testid=routers-empty],"
                    f" [data-testid=router-row]')", "the routers page to load")
    listed = scene.page.evaluate(f"!!{ROUTER_ROW}")
    # The monitor's first check comes 30 s after the checks were switched on, the one that confirms its key
    # 30 s after that.
    keyed = listed and scene.wait_page(f"!/\\b0 remembered key/.test({ROUTER_ROW}.innerText)",
                                       "the router's confirmed key", timeout=90, fail=False)
    shots = [scene.screenshot(window, "routers.png")]
    if listed:
        said = "lists " + listing(row.replace("\n", " ") for row in texts(scene, "router-row"))
    else:
        shown = texts(scene, "routers-error") or texts(scene, "routers-empty")
        said = f"says \"{shown[0]}\"" if shown else "is empty"
    scene.story.fact(f"the remembered routers page, opened {way}, {said}")
    if keyed:
        shots.append(router_key_screenshot(scene, window, fingerprint))
    return shots


def router_key_screenshot(scene, window, fingerprint):
    scene.desktop.click(window, scene.page.box(f"{ROUTER_ROW}.querySelector('button:not([role=checkbox])')"))
    card = f"{ROUTER_KEY}.find((k) => k.innerText.includes({json.dumps(fingerprint)}))"
    scene.wait_page(f"!!{card}", "the router's dialog to show the sshd's key")
    scene.page.evaluate(f"{card}.scrollIntoView({{block: 'center'}})")
    shot = scene.screenshot(window, "router-key.png")
    key = next(k for k in texts(scene, "router-key") if fingerprint in k).split("\n")
    scene.story.fact(f"a click on it opens the router's dialog with the remembered key {key[0]}"
                     f" {fingerprint}, the loopback sshd's own")
    close_dialog(scene)
    return shot


def about_screenshot(scene, window):
    """The About dialog after a click on "Check now"."""
    open_from_sidebar(scene, window, "About")
    scene.wait_page("!!document.querySelector('[data-testid=about-version]') &&"
                    " !document.querySelector('[data-testid=about-version]').innerText.includes('Loading')",
                    "the About dialog to show the version")
    check = ("[...document.querySelectorAll('[role=dialog] button')]"
             ".find((b) => b.textContent.trim() === 'Check now')")
    before = texts(scene, "about-update-result")[0]
    scene.desktop.click(window, scene.page.box(check))
    scene.wait_page(f"!!({check}) && !({check}).disabled && "
                    "document.querySelector('[data-testid=about-update-result]').innerText.trim() !== "
                    f"{json.dumps(before)}", "the update check to end")
    shot = scene.screenshot(window, "about.png")
    version = texts(scene, "about-version")[0].replace("\n", " ")
    result = texts(scene, "about-update-result")[0]
    alert = scene.page.evaluate("document.querySelector('[role=dialog] [role=alert]')?.innerText ?? ''")
    scene.story.fact(f"About: version {version}, {texts(scene, 'about-architecture')[0]}; before a check"
                     f" \"{before}\", after a click on Check now \"{result}\"" + (f": {alert}" if alert else ""))
    close_dialog_by_escape(scene)
    return shot


def close_dialog_by_escape(scene):
    scene.page.evaluate("document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape',"
                        " bubbles: true}))")
    scene.wait_page("!document.querySelector('[role=dialog]')", "the dialog to close")


def page_tour(names, address, fingerprint):
    """The tour for DesktopScene.play: the DNS names and the devices in the sidebar's order, About, and last the
    routers page, which the sidebar does not list."""

    def tour(scene, window):
        return [dns_screenshot(scene, window, names), *devices_screenshots(scene, window, address),
                about_screenshot(scene, window), *routers_screenshots(scene, window, fingerprint)]

    return tour
