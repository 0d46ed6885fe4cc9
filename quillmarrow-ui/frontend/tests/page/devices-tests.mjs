// Page tests of the Devices page, its store and the device detail dialog, against the devices world.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount, settled } from "./harness.mjs";
import { devicesWorld, localDevice, NOW_S, routerWorld } from "./devices-world.mjs";
import { assertLabelled } from "./labelled.mjs";

export const devicesTests = [];
const test = (name, body) => devicesTests.push({ name, body });

async function openDevices(open, options = {}, locale = "en-US") {
  const opened = await open({ hash: "#/devices", locale, setup: devicesWorld, setupArg: options });
  await opened.page.getByTestId("devices-page").waitFor();
  return opened;
}

const rows = (page) => page.getByTestId("device-row");
const calls = (page, command) => page.evaluate((c) => window.__quillFake.calls.filter((x) => x.command === c).map((x) => x.args), command);
const devicesChanged = (page, reason) =>
  emit(page, "service://event", { method: "local_devices.changed", message: JSON.stringify({ reason, runId: 1 }), serverTimeUnixMs: 1 });
const hold = (page, command) => page.evaluate((c) => { window.__quillFake.devices.hold[c] = true; }, command);
const release = (page, command) => page.evaluate((c) => window.__quillFake.devices.hold[c](), command);
const tileCount = (page, key) => page.locator(`[data-tile=${key}] span.text-xl`).textContent();

const MARKUP = "<img src=x onerror=alert(1)><b>bold</b>";
const homeWorld = {
  staleDescriptiveCount: 2,
  lastScan: { id: 4, status: "completed", completedTime: NOW_S - 3600, detectionCount: 7 },
  devices: [
    localDevice(1, { displayName: "Home gateway", isGateway: true, isRouter: true, bestType: "router", ip: "192.168.1.1", ipCount: 2, serviceCount: 3 }),
    localDevice(2, { displayName: "_airplay._tcp.local", bestModel: "Apple TV 4K", bestType: "tv", firstSeen: NOW_S - 3600 }),
    localDevice(3, { displayName: "uuid:2f402f80-da50-11e1-9b23", bestManufacturer: "Sonos", bestType: "speaker", isOnline: false }),
    localDevice(4, { displayName: "192.168.1.44", ip: "192.168.1.44", bestType: "" }),
    localDevice(5, { displayName: MARKUP, bestType: "phone", macVendor: "Samsung" }),
  ],
};

test("the Devices page lists names by the display rule, counts the tiles and shows markup as text, in both directions", async ({ open }) => {
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const { page, errors } = await openDevices(open, homeWorld, locale);
    await rows(page).nth(4).waitFor();
    assert.deepEqual(await page.getByTestId("device-name").allTextContents(), ["Home gateway", "Apple TV 4K", "Sonos", "192.168.1.44", MARKUP]);
    assert.equal(await page.locator("img[src=x]").count(), 0);
    assert.deepEqual(await Promise.all(["all", "online", "new", "routers"].map((k) => tileCount(page, k))), ["5", "4", "1", "1"].map((n) =>
      tag === "ar" ? new Intl.NumberFormat("ar-EG").format(Number(n)) : n));
    await page.getByTestId("devices-unattempted").waitFor();
    await settled(page.getByTestId("devices-page"));
    await page.screenshot({ path: join(artifactsDir, `devices-${tag}.png`) });
    if (tag === "en") {
      await page.getByText("Some devices have not been checked yet (2 remaining).", { exact: false }).waitFor();
      await page.getByText("7 devices responded", { exact: false }).first().waitFor();
      // tiles filter and a search narrows by vendor
      await page.locator("[data-tile=routers]").click();
      assert.deepEqual(await page.getByTestId("device-name").allTextContents(), ["Home gateway"]);
      await page.locator("[data-tile=routers]").click();
      await page.getByRole("searchbox", { name: "Search devices" }).fill("SONOS");
      assert.deepEqual(await page.getByTestId("device-name").allTextContents(), ["Sonos"]);
      await page.getByRole("searchbox", { name: "Search devices" }).fill("nothing like it");
      await page.getByText("No devices match the current filters").waitFor();
      await page.getByRole("button", { name: "Clear device search" }).click();
      await rows(page).nth(4).waitFor();
    }
    assert.deepEqual(errors, []);
  }
});

test("the store polls every 30 s, fast-polls every 3 s while a scan is pending and stops when a scan completes after the request", async ({ open }) => {
  const { page } = await openDevices(open, { devices: [localDevice(1)] });
  await rows(page).first().waitFor();
  const base = await fakeCount(page, "list_local_devices");
  // the page clock also runs in real time: count from the poll's start, not from this line
  const sincePollStart = await page.evaluate(() =>
    Date.now() - window.__quillFake.calls.findLast((c) => c.command === "list_local_devices").at);
  await page.clock.runFor(28_000 - sincePollStart);
  assert.equal(await fakeCount(page, "list_local_devices"), base);
  await page.clock.runFor(3500);
  assert.equal(await fakeCount(page, "list_local_devices"), base + 1);
  await page.getByRole("button", { name: "Scan network" }).click();
  await page.getByRole("button", { name: "Scanning…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Clean up devices" }).isDisabled(), true);
  assert.deepEqual(await calls(page, "try_hard_local_device_discovery"), [{}]);
  await page.clock.runFor(9100);
  assert.equal(await fakeCount(page, "list_local_devices"), base + 4);
  // a scan that completed 3 s before the click (within the 5 s lead) ends the pending state
  await page.evaluate((now) => { window.__quillFake.devices.lastScan = { id: 9, status: "completed", completedTime: now - 3 + 10, detectionCount: 2 }; }, NOW_S + 40);
  await page.clock.runFor(3100);
  await page.getByRole("button", { name: "Scan network" }).waitFor();
  const after = await fakeCount(page, "list_local_devices");
  await page.clock.runFor(9000);
  assert.equal(await fakeCount(page, "list_local_devices"), after);
  await page.getByText("2 devices responded", { exact: false }).first().waitFor();
});

test("a scan refused as queued stays pending; another failure shows its text and ends it", async ({ open }) => {
  const { page } = await openDevices(open, { devices: [localDevice(1)], failures: { try_hard_local_device_discovery: "A discovery run is already Queued." } });
  await rows(page).first().waitFor();
  await page.getByRole("button", { name: "Scan network" }).click();
  await page.clock.runFor(100);
  await page.getByRole("button", { name: "Scanning…" }).waitFor();
  assert.equal(await page.getByTestId("devices-error").count(), 0);
  const second = await openDevices(open, { devices: [localDevice(1)], failures: { try_hard_local_device_discovery: "Discovery is not available." } });
  await rows(second.page).first().waitFor();
  await second.page.getByRole("button", { name: "Scan network" }).click();
  await second.page.getByTestId("devices-error").getByText("Discovery is not available.").waitFor();
  await second.page.getByRole("button", { name: "Scan network" }).waitFor();
});

test("the header's Check devices again sends force true, the page's Check devices force false, both active; a composed event supersedes a refresh", async ({ open }) => {
  const { page } = await openDevices(open, { devices: [localDevice(1)], staleDescriptiveCount: 1 });
  await rows(page).first().waitFor();
  await hold(page, "compose_local_devices");
  await page.getByRole("button", { name: "Check devices again" }).click();
  await page.getByRole("button", { name: "Checking…" }).first().waitFor();
  assert.equal(await page.getByTestId("devices-unattempted").getByRole("button").isDisabled(), true);
  await release(page, "compose_local_devices");
  await page.evaluate(() => { window.__quillFake.devices.composePending = false; });
  // the reply said queued: pending until a refresh says otherwise
  await page.clock.runFor(3100);
  await page.getByTestId("devices-unattempted").getByRole("button", { name: "Check devices" }).click();
  await page.clock.runFor(100);
  assert.deepEqual(await calls(page, "compose_local_devices"), [{ force: true, active: true }, { force: false, active: true }]);
  // a refresh in flight when the pass is composed must not apply its stale reply
  await page.evaluate(() => { window.__quillFake.devices.composePending = false; });
  await page.clock.runFor(3100);
  await hold(page, "list_local_devices");
  await page.clock.runFor(30_000);
  await page.evaluate(() => { window.__quillFake.devices.devices = [{ ...window.__quillFake.devices.devices[0], displayName: "Stale name" }]; });
  await devicesChanged(page, "composed");
  await page.evaluate(() => { window.__quillFake.devices.devices = [{ ...window.__quillFake.devices.devices[0], displayName: "Composed name" }]; });
  await page.clock.runFor(200);
  await page.getByTestId("device-name").getByText("Composed name").waitFor();
  await page.evaluate(() => { window.__quillFake.devices.devices = [{ ...window.__quillFake.devices.devices[0], displayName: "Stale name" }]; });
  await release(page, "list_local_devices");
  await page.clock.runFor(50);
  assert.equal(await page.getByTestId("device-name").textContent(), "Composed name");
});

test("clean up asks first and reports the entries cleaned, the clean list or the failure", async ({ open }) => {
  for (const [options, title, text] of [
    [{ prune: { devicesMerged: 2, devicesDeleted: 1 } }, "Cleanup complete", "3 unnecessary device entries were cleaned up."],
    [{ prune: { devicesMerged: 0, devicesDeleted: 0 } }, "Cleanup complete", "The device list is already clean."],
    [{ failures: { prune_local_devices: "The device database is busy." } }, "Could not clean up devices", "The device database is busy."],
  ]) {
    const { page } = await openDevices(open, { devices: [localDevice(1)], ...options });
    await rows(page).first().waitFor();
    await page.getByRole("button", { name: "Clean up devices" }).click();
    await page.getByRole("alertdialog", { name: "Clean up device list" }).waitFor();
    if (title === "Cleanup complete" && text.startsWith("3")) await page.screenshot({ path: join(artifactsDir, "devices-prune-confirm-en.png") });
    await page.getByRole("button", { name: "Clean up", exact: true }).click();
    const result = page.getByRole("alertdialog", { name: title });
    await result.getByText(text).waitFor();
    await result.getByRole("button", { name: "OK" }).click();
    await result.waitFor({ state: "detached" });
  }
});

test("recent addresses: minutes from the retention, footers, reload on becoming visible", async ({ open }) => {
  const endpoint = (i, extra = {}) => ({ firstSeen: NOW_S - 600, lastSeen: NOW_S - 60, observationCount: i, interfaceIndex: 4, interfaceName: "", addressFamily: 2,
    ip: `192.168.1.${100 + i}`, sawInbound: true, sawOutbound: i === 1, ...extra });
  const { page } = await openDevices(open, { devices: [localDevice(1)] });
  await rows(page).first().waitFor();
  await page.evaluate(() => { window.__quillFake.devices.hold.list_recent_endpoints = true; });
  await page.getByRole("switch", { name: /^Show recent addresses/ }).click();
  const panel = page.getByTestId("devices-recent-endpoints");
  await panel.getByText("Network addresses seen in the last 30 minutes", { exact: false }).waitFor();
  await panel.getByRole("status").getByText("Loading recent addresses…").waitFor();
  await page.evaluate((eps) => {
    window.__quillFake.devices.recent = { serverTimeUnixSeconds: 1, totalCount: 40, retentionSeconds: 610, capacity: 256, evictedCount: 5, endpoints: eps };
  }, [endpoint(1), endpoint(2, { interfaceName: "Ethernet" }), endpoint(3, { interfaceIndex: 0, sawInbound: false, discoveredByProbe: true })]);
  await release(page, "list_recent_endpoints");
  await panel.getByText("Network addresses seen in the last 10 minutes", { exact: false }).waitFor();
  await panel.getByText("40 addresses", { exact: true }).waitFor();
  await panel.getByText("Showing the newest 3 of 40 addresses.").waitFor();
  await panel.getByText("Quillmarrow removed 5 older addresses from this temporary list.").waitFor();
  assert.deepEqual(await panel.getByTestId("recent-endpoint").locator("span.text-xs.truncate").allTextContents(), [
    "Both directions · Network adapter 4", "Inbound traffic · Ethernet", "Network discovery · Unknown network adapter",
  ]);
  await settled(panel);
  await page.screenshot({ path: join(artifactsDir, "devices-recent-en.png") });
  const loads = await fakeCount(page, "list_recent_endpoints");
  await page.evaluate(() => window.__quillFake.setHidden(true));
  await page.clock.runFor(31_000);
  assert.equal(await fakeCount(page, "list_recent_endpoints"), loads);
  await page.evaluate(() => window.__quillFake.setHidden(false));
  await page.clock.runFor(10);
  assert.equal(await fakeCount(page, "list_recent_endpoints"), loads + 1);
  // a failure keeps the list and says so
  await page.evaluate(() => { window.__quillFake.devices.failures.list_recent_endpoints = "Endpoint cache unavailable."; });
  await page.clock.runFor(30_000);
  await panel.getByTestId("recent-error").getByText("Endpoint cache unavailable.").waitFor();
  assert.equal(await panel.getByTestId("recent-endpoint").count(), 3);
});

const gatewayDetail = {
  device: {
    ...localDevice(1, { displayName: "Home gateway", bestManufacturer: "Netgear", bestModel: "RAX50", bestType: "router", ip: "192.168.1.1" }),
    primaryIdentifier: { source: "dhcp", key: "hostname", value: "gw" },
    identifiers: [{ sourceProtocol: "mdns", key: "name", value: "gw.local" }],
    metadata: [{ source: "ssdp", key: "server", value: "<script>x</script>" }],
    services: [
      { transport: "tcp", port: 22, serviceName: "ssh", banner: "SSH-2.0-dropbear " + "x".repeat(200_000), lastSeen: NOW_S - 60 },
      { transport: "tcp", port: 443, serviceName: "", state: "open", lastSeen: NOW_S - 60 },
    ],
    addresses: [{ family: 2, ip: "192.168.1.1", lastSeen: NOW_S - 60 }, { family: 23, ip: "fe80::1", lastSeen: NOW_S - 600 }],
  },
  binding: { mac: "02:00:00:00:00:01", isGateway: true, isRouter: true, changeCount: 2 },
  interfaceName: "Ethernet",
  ipNames: [{ name: "router.lan", source: "dns", recordType: "A" }],
  securityEvents: [{ id: 7, category: "routerKeyChanged", severity: 85, occurrences: 3, lastSeen: NOW_S - 300, detail: "key changed" }],
};

test("the detail dialog of a gateway shows its facts, services as text, the router section and probes its IPv4 address", async ({ open }) => {
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const { page, errors } = await openDevices(open, {
      devices: [localDevice(1, { displayName: "Home gateway", isGateway: true, isRouter: true, ip: "192.168.1.1" })], details: { 1: gatewayDetail },
    }, locale);
    await rows(page).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByTestId("device-services").waitFor();
    await dialog.getByTestId("device-router-section").waitFor();
    await settled(dialog);
    await page.screenshot({ path: join(artifactsDir, `devices-detail-${tag}.png`) });
    if (tag === "en") {
      await dialog.getByText("Netgear · RAX50").waitFor();
      await dialog.getByText("Ethernet (#3)").waitFor();
      await dialog.getByText("dhcp: gw").waitFor();
      await dialog.getByText("2 MAC changes").waitFor();
      await dialog.getByText("All known addresses").waitFor();
      await dialog.getByText("Quillmarrow is not checking this device right now.", { exact: false }).waitFor();
      await dialog.getByText("3×").waitFor();
      await dialog.getByRole("button", { name: "Information found (2)" }).click();
      await dialog.getByText("<script>x</script>").waitFor();
      await dialog.getByRole("button", { name: "Check device now" }).click();
      await dialog.getByRole("button", { name: "Checking…" }).waitFor();
      assert.deepEqual(await calls(page, "try_hard_local_device_discovery"), [{ startAddress: "192.168.1.1", endAddress: "192.168.1.1" }]);
      const loads = await fakeCount(page, "get_local_device_detail");
      await devicesChanged(page, "discoveryRun");
      await dialog.getByRole("button", { name: "Check device now" }).waitFor();
      await page.clock.runFor(50);
      assert.equal(await fakeCount(page, "get_local_device_detail"), loads + 1);
    }
    assert.deepEqual(errors, []);
  }
});

test("a second device opened while the first loads shows only its own detail; no IPv4, no Check device now", async ({ open }) => {
  const only6 = localDevice(2, { displayName: "Printer", ip: "fe80::20", bestType: "printer" });
  const { page } = await openDevices(open, {
    devices: [localDevice(1, { displayName: "Laptop" }), only6],
    details: {
      1: { device: { ...localDevice(1, { displayName: "Laptop" }), services: [{ transport: "tcp", port: 3389, serviceName: "rdp" }] } },
      2: { device: { ...only6, services: [{ transport: "tcp", port: 631, serviceName: "ipp" }], addresses: [{ ip: "fe80::20" }] } },
    },
  });
  await rows(page).first().waitFor();
  await page.evaluate(() => { window.__quillFake.devices.hold.detail1 = true; });
  await rows(page).first().click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Loading details…").first().waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await rows(page).nth(1).click();
  await dialog.getByText("ipp").waitFor();
  await release(page, "detail1");
  await page.clock.runFor(50);
  assert.equal(await dialog.getByText("rdp").count(), 0);
  assert.equal(await dialog.getByRole("button", { name: "Check device now" }).count(), 0);
  assert.equal(await dialog.getByText("All known addresses").count(), 0);
  assert.equal(await dialog.getByTestId("device-router-section").count(), 0);
});

// The texts inside the element that are wider than their box (cut off or ellipsised).
const clippedTexts = (locator) => locator.evaluate((root) =>
  [root, ...root.querySelectorAll("*")].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));

test("a count of one reads in the singular on the rows, the last-scan tile, recent addresses, the clean-up result and the detail dialog", async ({ open }) => {
  const { page } = await openDevices(open, {
    lastScan: { id: 2, status: "completed", completedTime: NOW_S - 10, detectionCount: 1 },
    devices: [localDevice(1, { displayName: "Printer", serviceCount: 1 }), localDevice(2, { displayName: "NAS", serviceCount: 2 })],
    details: { 1: { device: localDevice(1, { displayName: "Printer" }), binding: { mac: "02:00:00:00:00:01", changeCount: 1 } } },
    recent: { serverTimeUnixSeconds: NOW_S, totalCount: 1, retentionSeconds: 1800, capacity: 256, evictedCount: 1,
      endpoints: [{ firstSeen: NOW_S - 60, lastSeen: NOW_S - 30, observationCount: 1, interfaceIndex: 4, addressFamily: 2, ip: "192.168.1.90", sawInbound: true }] },
    prune: { devicesMerged: 0, devicesDeleted: 1 },
  });
  await rows(page).nth(1).waitFor();
  const rowText = async (i) => (await rows(page).nth(i).textContent()).replace(/\s+/g, " ");
  assert.match(await rowText(0), /1 service(?!s)/);
  assert.match(await rowText(1), /2 services/);
  assert.equal(await page.locator("[data-tile=scan] span.text-xs").textContent(), "Last scan · 1 device responded");
  await page.getByRole("switch", { name: /^Show recent addresses/ }).click();
  const panel = page.getByTestId("devices-recent-endpoints");
  for (const text of ["1 address", "1 time seen", "Quillmarrow removed 1 older address from this temporary list."]) {
    await panel.getByText(text, { exact: true }).waitFor();
  }
  await page.getByRole("button", { name: "Clean up devices" }).click();
  await page.getByRole("button", { name: "Clean up", exact: true }).click();
  const result = page.getByRole("alertdialog", { name: "Cleanup complete" });
  await result.getByText("1 unnecessary device entry was cleaned up.", { exact: true }).waitFor();
  await result.getByRole("button", { name: "OK" }).click();
  await result.waitFor({ state: "detached" });
  await rows(page).first().click();
  await page.getByRole("dialog").getByText("1 MAC change", { exact: true }).waitFor();
});

test("the tiles keep their whole texts at the window's width, in both directions", async ({ open }) => {
  const world = {
    lastScan: { id: 3, status: "completed", completedTime: NOW_S - 10, detectionCount: 5 },
    devices: [localDevice(1, { displayName: "Printer", serviceCount: 1 })],
  };
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const { page, errors } = await openDevices(open, world, locale);
    await rows(page).first().waitFor();
    const tiles = page.getByTestId("device-tiles");
    if (tag === "en") {
      assert.equal(await page.locator("[data-tile=scan] span.text-xl").textContent(), "10 seconds ago");
      assert.equal(await page.locator("[data-tile=scan] span.text-xs").textContent(), "Last scan · 5 devices responded");
    }
    assert.deepEqual(await clippedTexts(tiles), []);
    // on a narrower window the tiles take two columns and still show everything
    await page.setViewportSize({ width: 900, height: 760 });
    assert.deepEqual(await clippedTexts(tiles), []);
    await page.setViewportSize({ width: 1180, height: 760 });
    await settled(page.getByTestId("devices-page"));
    await page.screenshot({ path: join(artifactsDir, `devices-tiles-${tag}.png`) });
    assert.deepEqual(errors, []);
  }
});

const DEVICES_RAW_KEY = /\b(devices|router|routers|common|pages|navigation|security)\.[a-z]\w*/;

// The home network with the gateway monitored as the live router, and three recent addresses.
const labelledWorld = () => {
  const { router } = routerWorld();
  router.routers[0].deviceId = 1;
  router.rememberedRouters[0].deviceId = 1;
  const recentEndpoint = (i, extra) => ({ firstSeen: NOW_S - 600, lastSeen: NOW_S - 60, observationCount: i, interfaceIndex: 4, interfaceName: "",
    addressFamily: 2, ip: `192.168.1.${100 + i}`, sawInbound: true, sawOutbound: false, ...extra });
  return {
    ...homeWorld,
    router,
    details: { 1: { ...gatewayDetail, ipNames: [{ name: "gateway.home.arpa", source: "dns", recordType: "A" }] } },
    recent: { serverTimeUnixSeconds: NOW_S, totalCount: 40, retentionSeconds: 1800, capacity: 256, evictedCount: 5,
      endpoints: [recentEndpoint(1, { sawOutbound: true }), recentEndpoint(2, { interfaceName: "Ethernet" }), recentEndpoint(3, { sawInbound: false, discoveredByProbe: true, interfaceIndex: 0 })] },
    prune: { devicesMerged: 2, devicesDeleted: 1 },
  };
};

for (const [locale, tag] of [["de-DE", "de"], ["ar-EG", "ar"]]) {
  test(`in ${tag} the Devices page with its tiles, rows and recent addresses, a gateway's detail with its router and the clean-up dialogs show no raw key and no unnamed control`, async ({ open }) => {
    const { page, errors } = await openDevices(open, labelledWorld(), locale);
    await rows(page).nth(4).waitFor();
    await page.getByTestId("devices-page").getByRole("switch").click();
    await page.getByTestId("recent-endpoint").nth(2).waitFor();
    await page.getByTestId("recent-footer").waitFor();
    await page.clock.runFor(300);
    await assertLabelled(page, `${tag} devices`, DEVICES_RAW_KEY);
    await settled(page.getByTestId("devices-page"));
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "devices-recent-ar.png") });

    await rows(page).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByTestId("device-router-section").getByTestId("router-endpoint").waitFor();
    await dialog.getByTestId("device-services").getByText("ssh").waitFor();
    await dialog.getByRole("button", { name: "Information found (2)" }).click();
    await dialog.getByText("<script>x</script>").waitFor();
    await assertLabelled(page, `${tag} device detail`, DEVICES_RAW_KEY);
    await settled(dialog);
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "devices-detail-router-ar.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Clean up devices" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.waitFor();
    await assertLabelled(page, `${tag} clean-up confirmation`, DEVICES_RAW_KEY);
    await settled(confirm);
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "devices-prune-confirm-ar.png") });
    await confirm.getByRole("button", { name: "Clean up", exact: true }).click();
    await page.getByRole("alertdialog").getByText("3 unnecessary device entries were cleaned up.", { exact: false }).waitFor();
    await assertLabelled(page, `${tag} clean-up result`, DEVICES_RAW_KEY);
    await settled(page.getByRole("alertdialog"));
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "devices-prune-done-ar.png") });
    await page.getByRole("alertdialog").getByRole("button", { name: "OK" }).click();
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
}
