// Measures the Overview's main-thread cost per live update with 1,000 applications in
// the live-apps sheet, from Chromium's performance timeline (a trace of the renderer's
// main thread): the busy time of a run with live updates less that of an equally long
// run of the same page with the window minimised (every other timer and poll still
// running), divided by the number of updates; and the built set's compressed size.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { frontendRoot, launchBrowser, openPage, startServer } from "./harness.mjs";

const GOAL_MS = 16;
const RUN_MS = 20_000;

const { server, url } = await startServer();
const browser = await launchBrowser();
const apps = Array.from({ length: 1000 }, (_, i) => ({ appId: i + 1, name: `Application ${i}`, path: `C:\\Apps\\app${i}.exe`, receivedBytes: i * 1000, sentBytes: i * 10 }));
const { page } = await openPage(browser, url, { clock: false, setup: [(list) => { window.__quillFake.liveApps = list; }, apps] });
await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
await page.evaluate(() => {
  // one new sample a second, as the service sends them
  const fake = window.__quillFake;
  fake.handlers.get_overview_traffic_snapshot = (args) =>
    args.afterBucketSecond === 0 ? fake.defaults.get_overview_traffic_snapshot(args) : fake.qmov({ first: args.afterBucketSecond + 1, count: 1, rates: [Math.random() * 1e6, 5e5, 2e6, 3e5].map(Math.floor) });
});
const chart = page.getByTestId("zone-card-internet").getByTestId("live-chart");
const box = await chart.boundingBox();
await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
await page.getByTestId("live-apps-list").waitFor();
await page.evaluate(() => {
  const fake = window.__quillFake;
  fake.handlers.get_overview_traffic_snapshot = (args) => fake.qmov({ first: args.afterBucketSecond + 1, count: 1, rates: [Math.floor(Math.random() * 1e6), 5e5, 2e6, 3e5] });
});
const cdp = await page.context().newCDPSession(page);
async function mainThreadSeconds(run) {
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });
  await run();
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await complete;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.data;
    if (chunk.eof) break;
  }
  const parsed = JSON.parse(text);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  return events.filter((e) => e.ph === "X" && e.name === "RunTask" && main.has(`${e.pid}:${e.tid}`)).reduce((sum, e) => sum + e.dur, 0) / 1e6;
}
const calls = () => page.evaluate(() => window.__quillFake.count("get_overview_traffic_snapshot"));
const setMinimised = (minimized) =>
  page.evaluate((m) => { window.__quillFake.setHidden(m); }, minimized);
async function measure() {
  const startCalls = await calls();
  const seconds = await mainThreadSeconds(() => page.waitForTimeout(RUN_MS));
  return { seconds, updates: (await calls()) - startCalls };
}
await setMinimised(true);
await page.waitForTimeout(500);
const idle = await measure();
await setMinimised(false);
const live = await measure();
const updates = live.updates;
const perUpdateMs = ((live.seconds - idle.seconds) * 1000) / Math.max(1, updates);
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
console.log(`overview live update with 1,000 apps in the sheet: ${perUpdateMs.toFixed(2)} ms main-thread per update over ${updates} updates (idle run: ${idle.updates} updates); ratio to the 16 ms goal ${(perUpdateMs / GOAL_MS).toFixed(3)}`);
console.log(`built set: ${compressed} bytes Brotli-compressed for ${raw} bytes of content`);
