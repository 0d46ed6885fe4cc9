// The Blocked activity page on the Chromium timeline (a trace of the renderer's main
// thread, as bench.mjs): after 49 "Load older events" (10,000 events listed, scrolled to
// the end), the main-thread time of the next append (median of five, from 10,000 events
// on) and the rows mounted; with 500
// entries in every overview section, the main-thread time of a section switch. Each as
// a ratio to its 50 ms goal. A click on the page's heading, which changes nothing, is
// traced the same way in the same run: the harness's own share of every figure.
import { benchSize, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";
import { discardEvent, discardsWorld, NOW_S, sampleOverview } from "./discards-world.mjs";

const GOAL_MS = 50;
const MAX_ROWS = 40;
const PAGES = benchSize(50, 3);
const APPENDS = benchSize(5, 1);
const EVENTS = 200 * (PAGES + APPENDS + 1);
const SWITCHES = benchSize(20, 2);

const events = Array.from({ length: EVENTS }, (_, i) => discardEvent(EVENTS - i, { remoteAddr: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`, time: NOW_S - 60 - i }));

const { server, url } = await startServer();
const browser = await launchBrowser();

async function trace(cdp, run) {
  return (await mainThreadTasks(cdp, run)).reduce((sum, e) => sum + e.dur / 1000, 0);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The main-thread time of a click that changes nothing, traced like the measured ones (median of 5). */
async function idleClick(page, cdp) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    times.push(await trace(cdp, async () => {
      await page.getByRole("heading", { level: 1 }).click();
      await page.clock.runFor(34);
    }));
  }
  return median(times);
}

async function appendBench() {
  const state = { discardsView: { mode: "events", section: "glance" } };
  const { page } = await openPage(browser, url, {
    hash: "#/discards",
    setup: [discardsWorld, { events, state, storage: { "quillmarrow-discards-grouped-v1": "false" } }],
  });
  page.setDefaultTimeout(60_000);
  await page.locator("[data-testid=discard-row]").first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  const loadMore = page.getByRole("button", { name: "Load older events" });
  const requests = () => page.evaluate(() => window.__quillFake.discards.requests.length);
  const scrollToEnd = () => page.getByTestId("discard-list").evaluate((list) => { list.scrollTop = list.scrollHeight; });
  for (let i = 1; i < PAGES; i++) {
    const before = await requests();
    await scrollToEnd();
    await loadMore.click();
    await page.waitForFunction((n) => window.__quillFake.discards.requests.length > n && !document.querySelector("[data-testid=discard-list] button[disabled]"), before);
  }
  await scrollToEnd();
  await page.clock.runFor(50);
  const idle = await idleClick(page, cdp);
  const mounted = await page.locator("[data-testid=discard-row]").count();
  const appends = [];
  for (let i = 0; i < APPENDS; i++) {
    const before = await requests();
    await scrollToEnd();
    await page.clock.runFor(50);
    appends.push(await trace(cdp, async () => {
      await loadMore.click();
      await page.waitForFunction((n) => window.__quillFake.discards.requests.length > n && !document.querySelector("[data-testid=discard-list] button[disabled]"), before);
      await page.clock.runFor(34);
    }));
  }
  const ms = median(appends);
  await scrollToEnd();
  await page.clock.runFor(50);
  const listed = await page.evaluate(() => document.querySelector("[data-testid=discard-list] > div").style.height);
  const afterMounted = await page.locator("[data-testid=discard-row]").count();
  await page.context().close();
  return { ms, idle, mounted: Math.max(mounted, afterMounted), listed };
}

async function switchBench() {
  const many = (make) => Array.from({ length: 500 }, (_, i) => make(i));
  const overview = sampleOverview({
    inboundPorts: many((i) => ({ direction: 0, protocol: 6, port: 1000 + i, service: "", events: 1 + i, packets: 10 + i, distinctPeers: 1, lastSeen: NOW_S - i })),
    outboundPorts: many((i) => ({ direction: 1, protocol: 6, port: 2000 + i, service: "", events: 1 + i, packets: 10 + i, distinctPeers: 1, lastSeen: NOW_S - i })),
    inboundSources: many((i) => ({ direction: 0, ip: `192.168.${i >> 8}.${i & 255}`, zone: 0, events: 1, packets: 500 - i, lastSeen: NOW_S - i })),
    outboundDestinations: many((i) => ({ direction: 1, ip: `203.0.${i >> 8}.${i & 255}`, zone: 1, events: 1, packets: 500 - i, lastSeen: NOW_S - i })),
    inboundApps: many((i) => ({ direction: 0, appIdentityId: i + 1, processPath: `C:\\Apps\\in${i}.exe`, displayName: `Inbound ${i}`, events: 1, packets: 500 - i, lastSeen: NOW_S - i })),
    outboundApps: many((i) => ({ direction: 1, appIdentityId: i + 1000, processPath: `C:\\Apps\\out${i}.exe`, displayName: `Outbound ${i}`, events: 1, packets: 500 - i, lastSeen: NOW_S - i })),
    blockingFilters: many((i) => ({ filterSnapshotId: `s${i}`, filter: { filterId: 9000 + i, resolved: true, status: "installed", filterName: `Rule ${i}`, attribution: "windowsFirewall" }, events: 1, packets: 500 - i, lastSeen: NOW_S - i, runtimeFilterIds: 1 })),
    icmpActivity: many((i) => ({ direction: i % 2, protocol: 1, type: i % 40, events: 1, packets: 500 - i, distinctPeers: 1, lastSeen: NOW_S - i })),
  });
  const { page } = await openPage(browser, url, { hash: "#/discards", setup: [discardsWorld, { overview }] });
  page.setDefaultTimeout(60_000);
  await page.getByTestId("discard-overview-nav").waitFor();
  const cdp = await page.context().newCDPSession(page);
  const nav = page.getByTestId("discard-overview-nav");
  const idle = await idleClick(page, cdp);
  const order = [["Local", "portsInbound"], ["Remote", "portsOutbound"], ["Sources", "sourcesInbound"], ["Blocking rules", "rules"]];
  const times = [];
  for (let i = 0; i < SWITCHES; i++) {
    const [name, section] = order[i % order.length];
    const button = nav.getByRole("button", { name: new RegExp(`^${name}\\s*[\\d,]+$`) });
    const ms = await trace(cdp, async () => {
      await button.click();
      await page.locator(`[data-section=${section}] [data-testid=overview-row]`).first().waitFor();
      await page.clock.runFor(34);
    });
    times.push(ms);
  }
  await page.context().close();
  return { times, idle };
}

const append = await appendBench();
const { times: switches, idle: switchIdle } = await switchBench();
await browser.close();
server.close();
if (append.mounted > MAX_ROWS) throw new Error(`${append.mounted} rows mounted at the end of the log, more than ${MAX_ROWS}`);
console.log(`blocked activity log after ${PAGES - 1} "Load older events" (${200 * PAGES} events): next append ${append.ms.toFixed(1)} ms main-thread (median of ${APPENDS} appends from ${200 * PAGES} events on); ratio to the ${GOAL_MS} ms goal ${(append.ms / GOAL_MS).toFixed(3)}; rows mounted at the end ${append.mounted} (at most ${MAX_ROWS}); list height ${append.listed}; an idle click costs ${append.idle.toFixed(1)} ms of the same trace`);
const m = median(switches);
console.log(`blocked activity overview with 500 entries per section: section switch ${m.toFixed(1)} ms main-thread (median of ${SWITCHES}, range ${Math.min(...switches).toFixed(1)}..${Math.max(...switches).toFixed(1)}); ratio to the ${GOAL_MS} ms goal ${(m / GOAL_MS).toFixed(3)}; an idle click costs ${switchIdle.toFixed(1)} ms of the same trace`);
