// Measures the Overview's main-thread cost per live update with 1,000 applications in
// the live-apps sheet, from Chromium's performance timeline (a trace of the renderer's
// main thread): the busy time of a run with live updates less that of an equally long
// run of the same page with the window minimised (every other timer and poll still
// running), divided by the number of updates; and the built set's compressed size.
// Both runs start from a collected heap, so that garbage of the page's start and of
// opening the sheet is not charged to either, and are traced only after a settling
// time in their own state: the forced collection arms V8's memory reducer, whose
// major collections would otherwise fall on whichever run allocates first. The live
// run starts once the refresh that restoring the window causes has settled. Busy time is wall time of the main
// thread's tasks; their thread CPU time is printed beside it, since a loaded machine
// stretches the first.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { benchSize, frontendRoot, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";

const GOAL_MS = 16;
const RUN_MS = benchSize(20_000, 3_000);
const SETTLE_MS = benchSize(10_000, 1_000);
const APPS = 1000;

const { server, url } = await startServer();
const browser = await launchBrowser();
// A thousand applications in the sheet's window; a full five minutes of live samples
// (the most the chart holds) first, then one new sample per frame.
function setUpFake(appCount) {
  const fake = window.__quillFake;
  fake.liveApps = Array.from({ length: appCount }, (_, i) => ({ appId: i + 1, name: `Application ${i}`, path: `C:\\Apps\\app${i}.exe`, receivedBytes: i * 1000, sentBytes: i * 10 }));
  const rate = () => Math.floor(Math.random() * 1e6);
  fake.handlers.get_overview_traffic_snapshot = (args) => {
    if (args.afterBucketSecond !== 0) return fake.qmov({ first: args.afterBucketSecond + 1, count: 1, rates: [rate(), 5e5, rate(), 3e5], series: rate });
    const now = Math.floor(Date.now() / 1000);
    return fake.qmov({ first: now - 299, count: 300, replace: true, rates: [rate(), 5e5, rate(), 3e5], series: rate });
  };
}
const { page } = await openPage(browser, url, { clock: false, setup: [setUpFake, APPS] });
await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
const chart = page.getByTestId("zone-card-internet").getByTestId("live-chart");
const box = await chart.boundingBox();
await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
await page.getByTestId("live-apps-list").waitFor();
const cdp = await page.context().newCDPSession(page);
async function mainThreadTime(run) {
  const tasks = await mainThreadTasks(cdp, run);
  return { wall: tasks.reduce((sum, e) => sum + e.dur, 0) / 1000, cpu: tasks.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) / 1000 };
}
const calls = () => page.evaluate(() => window.__quillFake.count("get_overview_traffic_snapshot"));
const setMinimised = (minimized) =>
  page.evaluate((m) => { window.__quillFake.setHidden(m); }, minimized);
async function measure() {
  await cdp.send("HeapProfiler.collectGarbage");
  await page.waitForTimeout(SETTLE_MS);
  const startCalls = await calls();
  const time = await mainThreadTime(() => page.waitForTimeout(RUN_MS));
  return { ...time, updates: (await calls()) - startCalls };
}
const download = page.getByTestId("zone-card-internet").getByTestId("download");
await setMinimised(true);
await page.waitForTimeout(500);
const idle = await measure();
const restored = await calls();
await setMinimised(false);
await page.waitForFunction((before) => window.__quillFake.count("get_overview_traffic_snapshot") > before, restored);
await page.waitForTimeout(1000);
const figureBefore = await download.textContent();
const live = await measure();
// the run counts only if the page kept updating with the full sheet open
const rows = page.getByTestId("live-apps-list").getByRole("listitem");
const sheetRows = Number((await rows.first().getAttribute("aria-setsize")) ?? (await rows.count()));
if (sheetRows !== APPS) throw new Error(`the live-apps sheet held ${sheetRows} applications, not ${APPS}`);
if (await page.getByTestId("live-error").count()) throw new Error(`live updates failed: ${await page.getByTestId("live-error").textContent()}`);
if ((await download.textContent()) === figureBefore) throw new Error("the download figure did not change during the live run");
const updates = live.updates;
const perUpdate = (key) => (live[key] - idle[key]) / Math.max(1, updates);
const perUpdateMs = perUpdate("wall");
await browser.close();
server.close();

let raw = 0;
let compressed = 0;
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else {
      const bytes = readFileSync(path);
      raw += bytes.length;
      compressed += brotliCompressSync(bytes).length;
    }
  }
};
walk(join(frontendRoot, "dist"));
console.log(`overview live update with 1,000 apps in the sheet: ${perUpdateMs.toFixed(2)} ms main-thread per update (thread CPU ${perUpdate("cpu").toFixed(2)} ms) over ${updates} updates (idle run: ${idle.updates} updates); ratio to the 16 ms goal ${(perUpdateMs / GOAL_MS).toFixed(3)}`);
console.log(`built set: ${compressed} bytes Brotli-compressed for ${raw} bytes of content`);
