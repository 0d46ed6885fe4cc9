// Measures the Realtime connections view with 99,864 rows refreshed every second, sorted
// by name (the default) and by Out: the renderer main thread's busy time per update
// (from the reply's arrival through decoding, filtering, sorting and the painted
// table), from Chromium's performance timeline: a live run less an equally long run
// with the window minimised, divided by the number of updates. The snapshot is encoded
// once, so the stand-in's own work is not charged to the page. The decoder's share is
// the same frame decoded in Node by the page's own decoder (bundled with esbuild).
import { build } from "esbuild";
import { join } from "node:path";
import { benchSize, frontendRoot, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";

const GOAL_MS = 300;
const ROWS = benchSize(99_864, 1_000);
const RUN_MS = benchSize(10_000, 2_000);
const SETTLE_MS = benchSize(3_000, 500);

function setUp([rows, sort]) {
  localStorage.setItem("quillmarrow.realtime", JSON.stringify({ interval: 1000, auto: true, sort, descending: sort === "out" }));
  const world = window.__quillFake.realtime;
  const now = Date.now();
  world.apps = Array.from({ length: 50 }, (_, i) => ({ appId: 100 + i, appIdentityId: i + 1, name: `Application ${i}` }));
  world.connections = Array.from({ length: rows }, (_, i) => ({
    id: 1_000_000 + i, appIdentityId: (i % 50) + 1, appId: 100 + (i % 50), processId: 5000 + (i % 50), direction: i % 2, protocol: i % 7 === 0 ? 17 : 6,
    localAddress: "192.168.1.20", remoteAddress: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`, localPort: 1024 + (i % 60000), remotePort: 443,
    zone: 1, rateIn: (i * 7919) % 100000, rateOut: (i * 104729) % 50000, totalIn: i * 1000, totalOut: i * 300, createdAt: now - 60000, lastActivityAt: now - (i % 1000),
  }));
  const original = window.__quillFake.handlers.get_realtime_snapshot;
  let cached = null;
  window.__quillFake.handlers.get_realtime_snapshot = (args) => {
    if (!args.connections || args.latest > 0) return original(args);
    cached ??= original(args);
    return cached;
  };
  window.__quillFake.handlers.lookup_ip_names = (args) => ({ ok: true, value: JSON.stringify({ items: args.items.map((item) => ({ ip: item.ip, names: [] })) }) });
}

const { server, url } = await startServer();
const browser = await launchBrowser();

async function mainThreadTime(cdp, run) {
  const tasks = await mainThreadTasks(cdp, run);
  return { wall: tasks.reduce((sum, e) => sum + e.dur, 0) / 1000, cpu: tasks.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) / 1000 };
}

/** One page in the sort's order (stored, as a person's choice would be): a hidden run, then a live one. */
async function measureSort(sort) {
  const { page, context } = await openPage(browser, url, { clock: false, hash: "#/realtime", setup: [setUp, [ROWS, sort]] });
  page.setDefaultTimeout(180_000);
  await page.getByTestId("summary-row-1").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connection-label").first().waitFor();
  // the summary row's button kept focus inside the table, which freezes the order: measure the sort
  await page.evaluate(() => (document.activeElement)?.blur());
  const cdp = await context.newCDPSession(page);
  const calls = () => page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_snapshot" && c.args.connections && !c.args.latest).length);
  const measure = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await page.waitForTimeout(SETTLE_MS);
    const start = await calls();
    const time = await mainThreadTime(cdp, () => page.waitForTimeout(RUN_MS));
    return { ...time, updates: (await calls()) - start };
  };
  await page.evaluate(() => window.__quillFake.setHidden(true));
  const idle = await measure();
  await page.evaluate(() => window.__quillFake.setHidden(false));
  const live = await measure();
  if (await page.getByTestId("realtime-error").count()) throw new Error(await page.getByTestId("realtime-error").textContent());
  const shown = await page.getByTestId("realtime-table").getAttribute("aria-rowcount");
  if (Number(shown) !== ROWS + 1) throw new Error(`the table held ${shown} rows`);
  const active = await page.locator(`[role=columnheader][data-column=${sort}]`).getAttribute("aria-sort");
  if (active === "none") throw new Error(`the table is not sorted by ${sort}`);
  const frame = sort === "name" ? await page.evaluate(() => window.__quillFake.handlers.get_realtime_snapshot({ zone: 1, appIdentityId: 0, connections: true, latest: 0 }).value.base64) : null;
  await context.close();
  const per = (key) => (live[key] - idle[key]) / Math.max(1, live.updates);
  return { sort, wall: per("wall"), cpu: per("cpu"), updates: live.updates, frame };
}

const results = [await measureSort("name"), await measureSort("out")];
const frame = results[0].frame;
await browser.close();
server.close();

const bundled = await build({ entryPoints: [join(frontendRoot, "src/traffic/realtime-snapshot.ts")], bundle: true, format: "esm", write: false, platform: "node" });
const decoder = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString("base64")}`);
const bytes = Buffer.from(frame, "base64");
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
for (let i = 0; i < 3; i++) decoder.parseRealtimeSnapshot(buffer);
const runs = 10;
const started = performance.now();
for (let i = 0; i < runs; i++) decoder.parseRealtimeSnapshot(buffer);
const decodeMs = (performance.now() - started) / runs;

for (const { sort, wall, cpu, updates } of results) {
  console.log(
    `realtime connections view, ${ROWS.toLocaleString("en")} rows at 1 s, sorted by ${sort}: ${wall.toFixed(1)} ms main-thread per update` +
      ` (thread CPU ${cpu.toFixed(1)} ms) over ${updates} updates; ratio to the ${GOAL_MS} ms goal ${(wall / GOAL_MS).toFixed(3)};` +
      ` decoding ${decodeMs.toFixed(1)} ms of it (${((decodeMs / Math.max(wall, 1e-9)) * 100).toFixed(0)} %)`,
  );
}
