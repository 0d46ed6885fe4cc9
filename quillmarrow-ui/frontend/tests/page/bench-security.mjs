// The Security Events page's refresh on the Chromium timeline (a trace of the renderer's
// main thread, as bench.mjs): with 2,000 threat events and 50 informational ones listed,
// the main-thread time from the reply of the list that a "security.events_changed" event
// asks for to the next paint, as a ratio to its 50 ms goal.
import { benchSize, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";
import { securityEvent, securityWorld } from "./security-world.mjs";

const GOAL_MS = 50;
const REFRESHES = benchSize(20, 2);
const THREATS = 2000;
const INFO = 50;

const threats = Array.from({ length: THREATS }, (_, i) =>
  securityEvent(i + 1, { severity: 40 + (i % 60), category: i % 3 ? "portScan" : "sensitivePortProbe", subjectKey: "protocol:tcp:port:445", lastSeen: 1772452800 - 60 - i * 30 }));
const info = Array.from({ length: INFO }, (_, i) => securityEvent(10_000 + i, { category: "newDevice", severity: 10, lastSeen: 1772452800 - 90 - i * 40 }));

function holdLists() {
  const fake = window.__quillFake;
  const list = fake.defaults.list_security_events;
  fake.held = [];
  fake.holding = false;
  fake.defaults.list_security_events = () => {
    // the newest event's detail names the refresh, so the page shows when the reply is in
    fake.security.threats[0].detail = `refresh ${fake.calls.length}`;
    const answer = list();
    if (!fake.holding) return answer;
    return new Promise((resolve) => fake.held.push(() => resolve(answer)));
  };
}

const { server, url } = await startServer();
const browser = await launchBrowser();
const { page } = await openPage(browser, url, { hash: "#/security", setup: [securityWorld, { threats, info }] });
await page.addInitScript(holdLists);
await page.reload();
page.setDefaultTimeout(30_000);
const firstRow = page.locator("[data-testid=security-event-row]").first();
await firstRow.waitFor();
const cdp = await page.context().newCDPSession(page);

async function trace(run) {
  return (await mainThreadTasks(cdp, run)).map((e) => e.dur / 1000);
}

const afterPaint = () => page.clock.runFor(34);
await page.evaluate(() => { window.__quillFake.holding = true; });
const times = [];
for (let i = 0; i < REFRESHES; i++) {
  const before = await page.evaluate(() => window.__quillFake.held.length);
  await page.evaluate(() => window.__quillFake.emit("service://event", { method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 }));
  await page.clock.runFor(160);
  await page.waitForFunction((n) => window.__quillFake.held.length > n, before);
  await afterPaint();
  const textBefore = await firstRow.textContent();
  const tasks = await trace(async () => {
    await page.evaluate(() => window.__quillFake.held.at(-1)());
    await page.clock.runFor(17);
    await page.waitForFunction((text) => document.querySelector("[data-testid=security-event-row]")?.textContent !== text, textBefore);
    await afterPaint();
  });
  times.push(tasks.reduce((a, b) => a + b, 0));
}
const tiles = await page.locator("[data-tile=total] span.text-xl").textContent();
await browser.close();
server.close();
if (tiles !== "2,050") throw new Error(`the total tile read ${tiles}, not 2,050`);
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`security events refresh with ${THREATS} threats and ${INFO} info events: ${median.toFixed(1)} ms main-thread from reply to paint (median of ${REFRESHES}, range ${times[0].toFixed(1)}..${times.at(-1).toFixed(1)}); ratio to the ${GOAL_MS} ms goal ${(median / GOAL_MS).toFixed(3)}`);
