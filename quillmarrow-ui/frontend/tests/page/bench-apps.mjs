// Two Chromium figures of the Applications page with 5,000 apps: the renderer main
// thread's time per keystroke in the text filter, from the key to the next paint, as a
// ratio to its 50 ms goal; and the JavaScript heap after the whole list was scrolled
// from top to bottom, at pixel ratio 1 and 2 (every row's icon fetched at that density).
import { benchSize, launchBrowser, openPage, startServer, mainThreadTasks } from "./harness.mjs";

const APPS = benchSize(5000, 200);
const KEY_GOAL_MS = 50;
const ROW_HEIGHT = 52;
const STEP_ROWS = 10;

function setUp(count) {
  const fake = window.__quillFake;
  const policies = [{ incoming: "allow", outgoing: "allow" }, { incoming: "deny", outgoing: "deny" }, { incoming: "ask", outgoing: "ask" }, {}, { incoming: "allow", outgoing: "ask" }];
  const apps = Array.from({ length: count }, (_, i) => ({
    appId: i + 1, appIdentityId: i + 10001, appType: i % 11 === 0 ? "service" : "win32", productName: `Application ${i}`,
    path: `C:\\Program Files\\Vendor ${i % 37}\\app${i}.exe`, companyName: `Vendor ${i % 37}`, description: `Tool number ${i}`,
    signatureStatus: i % 7 === 0 ? "unsigned" : "valid", executableExists: i % 13 !== 0, executableCheckedTime: 1772400000,
    firstSeenTime: 1772400000 + i, lastSeenTime: 1772450000 + i, iconToken: `app:${i + 1}:1`, firewallPolicy: policies[i % policies.length],
  }));
  fake.handlers.get_apps_list = () => ({ ok: true, value: JSON.stringify({ apps }) });
}

const { server, url } = await startServer();
const browser = await launchBrowser();

async function trace(cdp, run) {
  return (await mainThreadTasks(cdp, run)).map((e) => e.dur / 1000);
}

async function openApps(deviceScaleFactor) {
  const opened = await openPage(browser, url, { hash: "#/apps", setup: [setUp, APPS], deviceScaleFactor });
  opened.page.setDefaultTimeout(60_000);
  await opened.page.getByTestId("app-row").first().waitFor();
  return { ...opened, cdp: await opened.context.newCDPSession(opened.page) };
}

// The page's clock is fake: its frames come as the bench moves it on.
const afterPaint = (page) => page.clock.runFor(34);

// 1. Keystrokes in the filter: "vendor 1" typed, then taken back, one key at a time.
const keys = await openApps(1);
const search = keys.page.getByRole("searchbox", { name: "Filter apps by details" });
await search.focus();
const perKey = [];
const typed = "vendor 1";
for (const key of [...typed, ...Array(typed.length).fill("Backspace")]) {
  const countBefore = await keys.page.getByTestId("apps-row-count").textContent();
  const valueBefore = await search.inputValue();
  const tasks = await trace(keys.cdp, async () => {
    await keys.page.keyboard.press(key);
    await keys.page.waitForFunction((v) => document.querySelector("input[type=search]").value !== v, valueBefore);
    await afterPaint(keys.page);
  });
  perKey.push(tasks.reduce((a, b) => a + b, 0));
  void countBefore;
}
await keys.context.close();
perKey.sort((a, b) => a - b);
const median = perKey[Math.floor(perKey.length / 2)];

// 2. The heap after scrolling the whole list, at both pixel ratios.
const heaps = [];
for (const ratio of [1, 2]) {
  const { page, cdp, context } = await openApps(ratio);
  const scroller = page.getByTestId("apps-scroll");
  for (let row = 0; row <= APPS; row += STEP_ROWS) {
    await scroller.evaluate((element, top) => (element.scrollTop = top), row * ROW_HEIGHT);
    await afterPaint(page);
  }
  await page.getByText(`Application 0`, { exact: true }).waitFor();
  await page.clock.runFor(500);
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  const icons = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_app_icon_data_url").length);
  heaps.push({ ratio, mb: usedSize / 1024 / 1024, icons });
  await context.close();
}
await browser.close();
server.close();

console.log(`apps filter with ${APPS} apps: ${median.toFixed(1)} ms main-thread per keystroke from key to paint (median of ${perKey.length}, range ${perKey[0].toFixed(1)}..${perKey.at(-1).toFixed(1)}); ratio to the ${KEY_GOAL_MS} ms goal ${(median / KEY_GOAL_MS).toFixed(3)}`);
for (const { ratio, mb, icons } of heaps) {
  console.log(`apps list of ${APPS} scrolled top to bottom at pixel ratio ${ratio}: JavaScript heap ${mb.toFixed(1)} MB after collection, ${icons} icon requests`);
}
