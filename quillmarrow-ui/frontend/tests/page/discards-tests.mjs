// Page tests of the Blocked activity page: the event log, the overview, the background
// patterns dialog and the event detail dialog, against the discards world.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, settled } from "./harness.mjs";
import { discardEvent, discardsWorld, NOW_S, outboundEvent, sampleOverview } from "./discards-world.mjs";

export const discardsTests = [];
const test = (name, body) => discardsTests.push({ name, body });

const DIRECTIONS = [
  { locale: "en-US", tag: "en" },
  { locale: "ar-EG", tag: "ar" },
];

const eventLog = { discardsView: { mode: "events", section: "glance" } };

/** Opens /discards with the world; `state` becomes the history entry's state before the frontend starts. */
async function openDiscards(open, options = {}, { locale = "en-US", state = null, storage = {} } = {}) {
  const opened = await open({ hash: "#/discards", locale, setup: discardsWorld, setupArg: { ...options, state, storage } });
  await opened.page.getByTestId("discards-page").waitFor();
  return opened;
}

export { openDiscards, eventLog, DIRECTIONS, test as discardsTest };
const rows = (page) => page.getByTestId("discard-row");
const listRequests = (page) => page.evaluate(() => window.__quillFake.discards.requests);
const changed = (page) => emit(page, "service://event", { method: "discards.changed", message: JSON.stringify({ eventCount: 1 }), serverTimeUnixMs: 1 });

test("the event log lists grouped rows and an outbound row opens its verdict, in both directions", async ({ open }) => {
  const events = [outboundEvent(1), discardEvent(2), discardEvent(3, { protocol: 1, localPort: 8, remotePort: 0, layerKind: "aleAuthRecvAccept" })];
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openDiscards(open, { events, details: { 1: { recordedAttribution: { filterId: 88123, decision: "deny" }, filter: { resolved: true, status: "installed", attribution: "quillMarrow", filterName: "Quillmarrow block tool.exe" } } } }, { locale, state: eventLog });
    await rows(page).nth(2).waitFor();
    await settled(page.getByTestId("discards-page"));
    await page.screenshot({ path: join(artifactsDir, `discards-log-${tag}.png`) });
    await rows(page).first().click();
    await page.getByTestId("discard-policy-source").filter({ hasText: "Quillmarrow rule" }).waitFor();
    if (tag === "en") await page.getByTestId("discard-verdict").filter({ hasText: /^A TCP connection to 203\.0\.113\.9:443 was blocked by Quillmarrow rule\.$/ }).waitFor();
    await settled(page.getByRole("dialog"));
    await page.screenshot({ path: join(artifactsDir, `discards-dialog-${tag}.png`) });
    assert.deepEqual(errors, []);
  }
});

const manyEvents = (count, first = 1) => Array.from({ length: count }, (_, i) => discardEvent(first + i));
const flatCount = (page) => page.evaluate(() => window.__quillFake.discards.requests.length);

test("the 30 s poll runs only while the event log shows", async ({ open }) => {
  const { page } = await openDiscards(open, { events: manyEvents(3), overview: sampleOverview() });
  await page.getByTestId("discard-overview-header").waitFor();
  await page.clock.runFor(65_000);
  assert.equal(await flatCount(page), 0);
  await page.getByRole("radio", { name: "Event log" }).click();
  await rows(page).first().waitFor();
  const shown = await flatCount(page);
  assert.equal(shown, 1);
  await page.clock.runFor(30_000);
  assert.equal(await flatCount(page), 2);
  await page.getByRole("radio", { name: "Overview" }).click();
  await page.getByTestId("discard-overview-header").waitFor();
  await page.clock.runFor(90_000);
  assert.equal(await flatCount(page), 2);
});

test("a burst of discards.changed reloads once 300 ms after the first and not again within 3 s", async ({ open }) => {
  const { page } = await openDiscards(open, { events: manyEvents(3) }, { state: eventLog });
  await rows(page).first().waitFor();
  const before = await flatCount(page);
  for (let i = 0; i < 5; i++) {
    await changed(page);
    await page.clock.runFor(20);
  }
  await page.clock.runFor(150);
  assert.equal(await flatCount(page), before, "nothing before 300 ms");
  await page.clock.runFor(100);
  assert.equal(await flatCount(page), before + 1);
  await changed(page);
  await page.clock.runFor(400);
  await changed(page);
  await page.clock.runFor(1000);
  assert.equal(await flatCount(page), before + 1, "none within 3 s of the last");
  await page.clock.runFor(2000);
  await changed(page);
  await page.clock.runFor(400);
  assert.equal(await flatCount(page), before + 2);
});

test("with more than 200 events loaded, discards.changed no longer reloads; Load older pages by id", async ({ open }) => {
  const { page } = await openDiscards(open, { events: manyEvents(450) }, { state: eventLog, storage: { "quillmarrow-discards-grouped-v1": "false" } });
  await rows(page).first().waitFor();
  await page.getByRole("button", { name: "Load older events" }).click();
  await page.waitForFunction(() => window.__quillFake.discards.requests.length === 2);
  const requests = await listRequests(page);
  assert.equal(requests[1].beforeId, 200);
  assert.equal(requests[1].limit, 200);
  await changed(page);
  await page.clock.runFor(4000);
  assert.equal(await flatCount(page), 2);
});

test("a filter changed during a refresh drops the old reply", async ({ open }) => {
  const events = [discardEvent(1, { remoteAddr: "10.0.0.1" }), discardEvent(2, { remoteAddr: "10.0.0.2" })];
  const { page } = await openDiscards(open, { events }, { state: eventLog, storage: { "quillmarrow-discards-grouped-v1": "false" } });
  await rows(page).nth(1).waitFor();
  await page.evaluate(() => { window.__quillFake.discards.hold.flat = true; });
  await page.getByRole("button", { name: "Refresh blocked activity" }).click();
  await page.waitForFunction(() => typeof window.__quillFake.discards.hold.flat === "function");
  await page.getByPlaceholder("Filter by remote IP or process…").fill("10.0.0.2");
  await page.clock.runFor(350);
  await page.getByTestId("discard-chips").getByText("Remote 10.0.0.2").waitFor();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=discard-row]").length === 1);
  // the held reply of the earlier filters arrives last and is dropped
  await page.evaluate(() => window.__quillFake.discards.hold.flat());
  await page.clock.runFor(50);
  assert.deepEqual(await rows(page).evaluateAll((r) => r.map((x) => x.dataset.eventId)), ["2"]);
});

test("grouped Load older events never lists a group twice", async ({ open }) => {
  const groups = Array.from({ length: 150 }, (_, i) => ({ event: discardEvent(1000 - i, { remoteAddr: `10.0.${Math.floor(i / 200)}.${i % 200}` }), eventCount: 2, packets: 4, firstSeen: NOW_S - 900, lastSeen: NOW_S - 60 }));
  // a group that moved into the next page comes back at its start
  groups.splice(100, 0, groups[99]);
  const { page } = await openDiscards(open, { groups }, { state: eventLog });
  await rows(page).first().waitFor();
  await page.getByRole("button", { name: "Load older events" }).click();
  await page.waitForFunction(() => window.__quillFake.discards.requests.length === 2);
  assert.equal((await listRequests(page))[1].offset, 100);
  await page.getByTestId("discard-list").evaluate((list) => { list.scrollTop = list.scrollHeight; });
  await page.clock.runFor(50);
  const ids = await page.evaluate(async () => {
    const list = document.querySelector("[data-testid=discard-list]");
    const seen = new Set();
    for (let top = 0; top <= list.scrollHeight; top += 400) {
      list.scrollTop = top;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      for (const row of document.querySelectorAll("[data-testid=discard-row]")) seen.add(row.dataset.eventId);
    }
    return seen.size;
  });
  assert.equal(ids, 150);
  assert.ok((await rows(page).count()) <= 40);
});

test("evidence mode is flat and clearing it restores the exact filters and search text", async ({ open }) => {
  const events = [discardEvent(1, { remoteAddr: "192.168.1.66" }), discardEvent(2, { remoteAddr: "192.168.1.66", localPort: 22 }), outboundEvent(3)];
  const { page } = await openDiscards(open, { events }, { state: eventLog });
  await rows(page).first().waitFor();
  // the user's own filters before the security event opens the log
  await page.getByRole("radio", { name: "UDP" }).click();
  await page.getByPlaceholder("Filter by remote IP or process…").fill("tool");
  await page.clock.runFor(350);
  await page.getByTestId("discard-chips").waitFor();
  const evidence = { securityEventId: 9, filters: { direction: "inbound", securityDetectionScope: true, excludeNoise: false, remoteAddr: "192.168.1.66", protocol: 6 }, windowSeconds: 3600, expectedRecords: 2, attempts: 14 };
  await page.evaluate((state) => { window.location.hash = "#/security"; }, null);
  await page.getByRole("heading", { level: 1, name: "Security Events" }).waitFor();
  await page.evaluate((e) => {
    history.pushState({ usr: { discardsView: { mode: "events", section: "glance" }, discardEvidence: e }, key: "ev", idx: 2 }, "", "#/discards");
    window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  }, evidence);
  await page.getByTestId("discard-evidence").waitFor();
  await page.getByText("the event was raised on 14 blocked attempts in 2 records", { exact: false }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=discard-row]").length === 2);
  const request = (await listRequests(page)).at(-1);
  assert.deepEqual(request, { windowSeconds: 3600, direction: 0, protocol: 6, remoteAddr: "192.168.1.66", securityDetectionScope: true, limit: 200 });
  assert.equal(await page.getByPlaceholder("Filter by remote IP or process…").inputValue(), "192.168.1.66");
  assert.equal(await page.getByRole("radio", { name: "Grouped" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Reset all filters" }).count(), 0);
  await settled(page.getByTestId("discards-page"));
  await page.screenshot({ path: join(artifactsDir, "discards-evidence-en.png") });
  await page.getByRole("button", { name: "Clear event filter" }).click();
  await page.getByTestId("discard-evidence").waitFor({ state: "detached" });
  assert.equal(await page.getByPlaceholder("Filter by remote IP or process…").inputValue(), "tool");
  await page.clock.runFor(400);
  const restored = (await listRequests(page)).at(-1);
  assert.deepEqual(restored, { windowSeconds: 86400, protocol: 17, process: "tool", limit: 100, grouped: true });
});

test("a stored show-chatter false starts with only the count and Reset all filters; reset writes true", async ({ open }) => {
  const { page } = await openDiscards(open, { events: manyEvents(2) }, { state: eventLog, storage: { "quillmarrow-discards-show-chatter-v1": "false" } });
  await rows(page).first().waitFor();
  const chips = page.getByTestId("discard-chips");
  await chips.waitFor();
  assert.equal(await chips.getByTestId("discard-chip").count(), 0);
  await chips.getByText("2 groups").waitFor();
  assert.equal((await listRequests(page))[0].excludeNoise, true);
  await chips.getByRole("button", { name: "Reset all filters" }).click();
  await chips.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmarrow-discards-show-chatter-v1")), "true");
});

test("switching the period shows the placeholder until the new overview arrives", async ({ open }) => {
  const { page } = await openDiscards(open, { overview: sampleOverview() });
  await page.getByTestId("discard-overview-header").waitFor();
  await page.evaluate(() => { window.__quillFake.discards.hold.overview = true; });
  await page.getByRole("radio", { name: "6 h" }).click();
  await page.getByTestId("discard-overview-loading").waitFor();
  await page.getByText("Preparing your traffic overview…").waitFor();
  await page.evaluate(() => window.__quillFake.discards.hold.overview());
  await page.getByTestId("discard-overview-header").waitFor();
});

test("an overview with events but empty sections shows the tiles and the glance note", async ({ open }) => {
  const overview = { generatedAt: NOW_S, totals: { events: 4, packets: 9, unclassified: 9 } };
  const { page } = await openDiscards(open, { overview });
  await page.getByText("Nothing in this period could be grouped by app, address, port, or rule.").waitFor();
  assert.equal(await page.locator("[data-cause=unclassified] [data-testid=cause-packets]").textContent(), "9");
});

test("a rule reinstalled at every start is one row with rule versions and filters by its rule group", async ({ open }) => {
  const { page } = await openDiscards(open, { overview: sampleOverview(), events: [outboundEvent(1)] }, { state: { discardsView: { mode: "overview", section: "rules" } } });
  const section = page.locator("[data-testid=discard-section][data-section=rules]");
  await section.getByTestId("overview-row").nth(1).waitFor();
  await section.getByText("3 rule versions").waitFor();
  await section.getByTestId("overview-row").first().click();
  const sheet = page.getByTestId("discard-selection-sheet");
  await sheet.getByText("Copies of this rule").waitFor();
  await settled(sheet);
  await page.screenshot({ path: join(artifactsDir, "discards-sheet-en.png") });
  await sheet.getByRole("button", { name: "Show matching events" }).click();
  await page.getByTestId("discard-event-log").waitFor();
  await page.getByText("One blocking rule, all versions").waitFor();
  const request = (await listRequests(page)).at(-1);
  assert.deepEqual(request, { windowSeconds: 86400, filterId: 88123, filterRuleGroup: true, cause: "blockingRule", limit: 100, grouped: true });
});

test("a section of exactly 8 rows has no filter box; 9 rows have filter and sort", async ({ open }) => {
  const ports = (count) => Array.from({ length: count }, (_, i) => ({ direction: 0, protocol: 6, port: 1000 + i, events: 1, packets: 10 + i, distinctPeers: 1, lastSeen: NOW_S - i }));
  for (const [count, boxes] of [[8, 0], [9, 1]]) {
    const overview = sampleOverview({ inboundPorts: ports(count) });
    const { page } = await openDiscards(open, { overview }, { state: { discardsView: { mode: "overview", section: "portsInbound" } } });
    const section = page.locator("[data-testid=discard-section][data-section=portsInbound]");
    await section.getByTestId("overview-row").nth(count - 1).waitFor();
    assert.equal(await section.getByTestId("section-controls").count(), boxes);
    if (boxes) {
      await section.getByPlaceholder("Filter this list…").fill("1008");
      await page.waitForFunction(() => document.querySelectorAll("[data-section=portsInbound] [data-testid=overview-row]").length === 1);
      await section.getByPlaceholder("Filter this list…").fill("nothing");
      await section.getByText("No entry in this list matches your filter.").waitFor();
    }
  }
});

test("the patterns dialog flips at once, reverts on failure, and a missing list shows nothing and no error", async ({ open }) => {
  const patterns = [
    { id: 1, source: "builtin", key: "ssdp", label: "SSDP discovery", description: "Multicast announcements", enabled: true },
    { id: 2, source: "user", key: "", label: "<b>My printer</b>" + "x".repeat(200_000), description: "", enabled: false },
  ];
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openDiscards(open, { overview: sampleOverview(), patterns }, { locale });
    await page.getByTestId("discard-overview-header").waitFor();
    await page.getByRole("button", { name: "Blocked activity actions" }).click();
    await page.getByRole("menuitem", { name: "Manage patterns" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByTestId("noise-pattern").nth(1).waitFor();
    await dialog.getByText("<b>My printer</b>", { exact: false }).waitFor();
    await dialog.getByText("Custom").waitFor();
    await dialog.getByText("Built-in").waitFor();
    await settled(dialog);
    await page.screenshot({ path: join(artifactsDir, `discards-patterns-${tag}.png`) });
    if (tag === "en") {
      await dialog.getByRole("switch", { name: "SSDP discovery" }).click();
      assert.equal(await dialog.getByRole("switch", { name: "SSDP discovery" }).getAttribute("aria-checked"), "false");
      assert.deepEqual(await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "set_noise_pattern_enabled").map((c) => c.args)), [{ id: 1, enabled: false }]);
      await page.evaluate(() => { window.__quillFake.discards.patternFailure = "pattern storage is read-only"; });
      await dialog.getByRole("switch", { name: "SSDP discovery" }).click();
      await dialog.getByText("pattern storage is read-only").waitFor();
      await page.keyboard.press("Escape");
      await page.evaluate(() => { window.__quillFake.discards.patternFailure = ""; window.__quillFake.discards.patterns = undefined; });
      await page.getByRole("button", { name: "Blocked activity actions" }).click();
      await page.getByRole("menuitem", { name: "Manage patterns" }).click();
      await page.waitForFunction(() => window.__quillFake.count("list_noise_patterns") === 2);
      await page.clock.runFor(50);
      assert.equal(await page.getByRole("dialog").getByTestId("noise-pattern").count(), 0);
      assert.equal(await page.getByRole("dialog").getByRole("alert").count(), 0);
    }
    assert.deepEqual(errors, []);
  }
});

test("a group of one shows no group badge or note and one Time; markup and huge names stay text", async ({ open }) => {
  const long = "<img src=x onerror=alert(1)>" + "n".repeat(200_000);
  const groups = [{ event: outboundEvent(5, { processPath: `C:\\Apps\\${long}.exe`, remoteName: long, remoteDeviceName: "" }), eventCount: 1, packets: 1, firstSeen: NOW_S - 100, lastSeen: NOW_S - 100 }];
  const { page, errors } = await openDiscards(open, { groups, details: { 5: { ipNames: [{ name: long, source: "dns", recordType: "A" }] } } }, { state: eventLog });
  await rows(page).first().waitFor();
  assert.equal(await page.locator("img[src=x]").count(), 0);
  await rows(page).first().click();
  const dialog = page.getByRole("dialog");
  await dialog.getByTestId("discard-detail-remote").waitFor();
  assert.equal(await dialog.getByTestId("discard-group-note").count(), 0);
  assert.equal(await dialog.getByText("Time", { exact: true }).count(), 1);
  assert.equal(await dialog.getByText("First seen", { exact: true }).count(), 0);
  assert.equal(await dialog.getByTestId("discard-detail-badges").getByText(/in window/).count(), 0);
  assert.equal(await page.locator("img[src=x]").count(), 0);
  assert.deepEqual(errors, []);
});

test("the overview tiles count the causes and a sheet opens, in both directions", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openDiscards(open, { overview: sampleOverview() }, { locale });
    await page.getByTestId("glance-card").first().waitFor();
    if (tag === "en") {
      assert.deepEqual(await page.locator("[data-testid=discard-cause-tiles] [data-testid=cause-packets]").allTextContents(), ["60", "30", "230", "20"]);
    }
    await settled(page.getByTestId("discards-page"));
    await page.screenshot({ path: join(artifactsDir, `discards-overview-${tag}.png`) });
    await page.getByTestId("discard-overview-nav").getByRole("button", { name: /Inbound/ }).click();
    await page.locator("[data-section=appsInbound] [data-testid=section-unattributed]").waitFor();
    await settled(page.getByTestId("discards-page"));
    await page.screenshot({ path: join(artifactsDir, `discards-apps-${tag}.png`) });
    await page.locator("[data-cause=transportFailure]").click();
    await page.getByTestId("discard-selection-sheet").waitFor();
    await settled(page.getByTestId("discard-selection-sheet"));
    await page.screenshot({ path: join(artifactsDir, `discards-cause-sheet-${tag}.png`) });
    assert.deepEqual(errors, []);
  }
});
