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
