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
