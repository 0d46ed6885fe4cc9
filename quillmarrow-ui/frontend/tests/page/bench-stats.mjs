// Two Chromium timeline figures of the Statistics page (a trace of the renderer's main
// thread, as bench.mjs): the main-thread time from a period change's reply to the next
// paint with 500 apps and 31 bars, as a ratio to its 50 ms goal; and the longest main-
// thread task while a 100,000-row remote-IP breakdown is scrolled from end to end,
// with the check that every page of it was requested once.
import { benchSize, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";

const REPLY_GOAL_MS = 50;
const TASK_GOAL_MS = 50;
const CHANGES = benchSize(20, 2);
const ROWS = benchSize(100_000, 2_000);
const PAGE_ROWS = 500;
const STEP_ROWS = 200;

function setUp(rows) {
  const apps = Array.from({ length: 500 }, (_, i) => ({
    appId: i + 1, appIdentityId: i + 1001, displayName: `Application ${i}`, path: `C:\\Apps\\app${i}.exe`, companyName: `Vendor ${i % 37}`,
    receivedBytes: (i + 1) * 7919, sentBytes: (500 - i) * 104729, iconToken: `app:${i + 1}:1`,
  }));
  window.__installStatsFake({ apps, breakdownTotals: { remoteIps: rows, remotePorts: 3, localPorts: 2, protocols: 2, users: 2 } });
  const fake = window.__quillFake;
  const base = fake.handlers.get_traffic_stats;
  fake.held = [];
  fake.holding = false;
  fake.handlers.get_traffic_stats = (args) => {
    const reply = JSON.parse(base(args).value);
    const request = JSON.parse(args.requestJson);
    reply.stats.buckets = [];
    for (let s = request.periodStart, i = 0; s < request.periodEndExclusive; s += 86400, i++) reply.stats.buckets.push({ start: s, receivedBytes: 1e6 * (i + 1), sentBytes: 3e5 * (i + 2) });
    // a total of its own per period, so the page shows when the reply is in
    reply.stats.receivedBytes = Math.floor(request.periodStart / 86400);
    reply.stats.sentBytes = 3 * reply.stats.receivedBytes;
    const answer = { ok: true, value: JSON.stringify(reply) };
    if (!fake.holding) return answer;
    return new Promise((resolve) => fake.held.push(() => resolve(answer)));
  };
}

const { server, url } = await startServer();
const browser = await launchBrowser();
const { page } = await openPage(browser, url, { hash: "#/stats", clock: "2026-08-15T12:00:00Z", setup: [setUp, ROWS] });
page.setDefaultTimeout(30_000);
await page.getByTestId("breakdown-row").first().waitFor();
const cdp = await page.context().newCDPSession(page);

async function trace(run) {
  return (await mainThreadTasks(cdp, run)).map((e) => e.dur / 1000);
}

// The page's clock is fake: its frames come as the test moves it on.
const afterPaint = () => page.clock.runFor(34);

// 1. A period change's reply to paint: "This month" and "Previous month" of August, 31 days each.
await page.evaluate(() => { window.__quillFake.holding = true; });
const choose = async (item) => {
  await page.getByRole("button", { name: "More time periods" }).click();
  await page.getByRole("menuitem", { name: new RegExp(`^${item}`) }).click();
};
const replyTimes = [];
let bars = 0;
for (let i = 0; i < CHANGES; i++) {
  const before = await page.evaluate(() => window.__quillFake.held.length);
  await choose(i % 2 === 0 ? "This month" : "Previous month");
  await page.clock.runFor(20);
  await page.waitForFunction((n) => window.__quillFake.held.length > n, before).catch(async (e) => {
    console.log("DEBUG", i, before, await page.evaluate(() => [window.__quillFake.held.length, window.__quillFake.holding, window.__quillFake.calls.filter((c) => c.command === "get_traffic_stats").length, location.hash, document.body.innerText.slice(0, 300)]));
    throw e;
  });
  await afterPaint();
  const totalBefore = await page.getByTestId("stats-total").textContent();
  const tasks = await trace(async () => {
    await page.evaluate(() => window.__quillFake.held.at(-1)());
    await page.clock.runFor(17);
    await page.waitForFunction((text) => document.querySelector("[data-testid=stats-total]")?.textContent !== text, totalBefore);
    await afterPaint();
  });
  replyTimes.push(tasks.reduce((a, b) => a + b, 0));
  bars = Number(await page.getByTestId("stats-chart-area").first().getAttribute("data-points"));
}
await page.evaluate(() => { window.__quillFake.holding = false; });
if (bars !== 31) throw new Error(`the chart held ${bars} bars, not 31`);
const apps = await page.evaluate(() => window.__quillFake.stats.apps.length);
replyTimes.sort((a, b) => a - b);
const median = replyTimes[Math.floor(replyTimes.length / 2)];

// 2. The 100,000-row remote-IP list scrolled end to end.
await page.getByRole("radio", { name: /Remote IPs/ }).click();
await page.getByTestId("breakdown-row").first().waitFor();
const scroller = page.getByTestId("breakdown-scroll");
const tasks = await trace(async () => {
  for (let row = 0; row <= ROWS; row += STEP_ROWS) {
    await scroller.evaluate((element, top) => (element.scrollTop = top), row * 52);
    await afterPaint();
  }
  // the last page's request follows the last scroll's render
  await page.waitForFunction((n) => window.__quillFake.calls.filter((c) => c.command === "get_cnn_breakdown").length >= n, 2 * Math.ceil(100_000 / 500) + 5, { timeout: 5000 }).catch(() => undefined);
});
const longest = Math.max(...tasks);
const requests = await page.evaluate(() =>
  window.__quillFake.calls.filter((c) => c.command === "get_cnn_breakdown").map((c) => JSON.parse(c.args.requestJson)).filter((r) => r.breakdown === "remoteIps" && r.limit === 500),
);
const pages = Math.ceil(ROWS / PAGE_ROWS);
const perMode = ["received", "sent"].map((mode) => requests.filter((r) => r.mode === mode).map((r) => r.offset));
const once = perMode.every((offsets) => offsets.length === pages && new Set(offsets).size === pages);
await browser.close();
server.close();

console.log(`statistics period change with ${apps} apps and ${bars} bars: ${median.toFixed(1)} ms main-thread from reply to paint (median of ${CHANGES}, range ${replyTimes[0].toFixed(1)}..${replyTimes.at(-1).toFixed(1)}); ratio to the ${REPLY_GOAL_MS} ms goal ${(median / REPLY_GOAL_MS).toFixed(3)}`);
console.log(`remote-IP breakdown of ${ROWS} rows scrolled end to end: longest main-thread task ${longest.toFixed(1)} ms (goal under ${TASK_GOAL_MS} ms, ratio ${(longest / TASK_GOAL_MS).toFixed(3)}); ${requests.length} page requests for ${pages} pages in two directions, each page once: ${once ? "yes" : "NO"}`);
if (!once) process.exitCode = 1;
