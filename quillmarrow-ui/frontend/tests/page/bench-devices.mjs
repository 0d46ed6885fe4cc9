// The Devices page's 3 s fast polling on the Chromium timeline (a trace of the renderer's
// main thread, as bench.mjs): with 500 devices (the page's limit) listed and a scan
// pending, the main-thread time from the reply of one list refresh to the next paint,
// as a ratio to its 50 ms goal.
import { benchSize, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";
import { devicesWorld, localDevice } from "./devices-world.mjs";

const GOAL_MS = 50;
const REFRESHES = benchSize(20, 2);
const DEVICES = benchSize(500, 50);
const TYPES = ["computer", "phone", "tv", "printer", "iot", "nas"];

const devices = Array.from({ length: DEVICES }, (_, i) =>
  localDevice(i + 1, { bestType: TYPES[i % TYPES.length], bestManufacturer: `Maker ${i % 40}`, serviceCount: i % 5, ipCount: 1 + (i % 3), isOnline: i % 4 !== 0 }));

function holdLists() {
  const fake = window.__quillFake;
  const list = fake.defaults.list_local_devices;
  fake.held = [];
  fake.holding = false;
  fake.defaults.list_local_devices = () => {
    // the first device's name names the refresh, so the page shows when the reply is in
    fake.devices.devices[0] = { ...fake.devices.devices[0], displayName: `refresh ${fake.calls.length}` };
    const answer = list();
    if (!fake.holding) return answer;
    return new Promise((resolve) => fake.held.push(() => resolve(answer)));
  };
  // a scan that never completes keeps the 3 s fast polling on
  fake.defaults.try_hard_local_device_discovery = () => ({ ok: true, value: "{}" });
}

const { server, url } = await startServer();
const browser = await launchBrowser();
const { page } = await openPage(browser, url, { hash: "#/devices", setup: [devicesWorld, { devices }] });
page.setDefaultTimeout(30_000);
const firstName = page.locator("[data-testid=device-name]").first();
await firstName.waitFor();
await page.evaluate(holdLists);
await page.getByRole("button", { name: "Scan network" }).click();
const cdp = await page.context().newCDPSession(page);

async function trace(run) {
  return (await mainThreadTasks(cdp, run)).map((e) => e.dur / 1000);
}

const afterPaint = () => page.clock.runFor(34);
await page.evaluate(() => { window.__quillFake.holding = true; });
const times = [];
for (let i = 0; i < REFRESHES; i++) {
  // the poll may have gone out already in the last round's paint time, and while it is
  // held the next one is not sent
  if (await page.evaluate(() => window.__quillFake.held.length === 0)) await page.clock.runFor(3000);
  await page.waitForFunction(() => window.__quillFake.held.length > 0);
  await afterPaint();
  const textBefore = await firstName.textContent();
  const tasks = await trace(async () => {
    await page.evaluate(() => window.__quillFake.held.shift()());
    await page.clock.runFor(17);
    await page.waitForFunction((text) => document.querySelector("[data-testid=device-name]")?.textContent !== text, textBefore);
    await afterPaint();
  });
  times.push(tasks.reduce((a, b) => a + b, 0));
}
const total = await page.locator("[data-tile=all] span.text-xl").textContent();
await browser.close();
server.close();
if (total !== String(DEVICES)) throw new Error(`the Devices tile read ${total}, not ${DEVICES}`);
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`devices fast-poll refresh with ${DEVICES} devices: ${median.toFixed(1)} ms main-thread from reply to paint (median of ${REFRESHES}, range ${times[0].toFixed(1)}..${times.at(-1).toFixed(1)}); ratio to the ${GOAL_MS} ms goal ${(median / GOAL_MS).toFixed(3)}`);
