// The Overview's security panels on the Chromium timeline (a trace of the renderer's main
// thread, as bench.mjs): with 1,024 endpoints and 1,024 contacts in this computer's
// reading, the main-thread time of one 5 s refresh from the reading's reply to the next
// paint (parsing, signals, both panels and the banner), as a ratio to its 16 ms goal.
import { benchSize, launchBrowser, mainThreadTasks, openPage, startServer } from "./harness.mjs";
import { NOW_S, observation, overviewSecurityWorld, routerStatus } from "./overview-security-world.mjs";
import { detectionSettings, securityEvent } from "./security-world.mjs";

const GOAL_MS = 16;
const REFRESHES = benchSize(20, 2);
const OBSERVATIONS = benchSize(1024, 64);

// Listeners Windows placed, local-only helpers and incoming connections; contacts spread over fifty ports.
const endpoints = Array.from({ length: OBSERVATIONS }, (_, i) => {
  if (i % 5 === 0) return observation(3389, { state: "connected", remoteAddress: `10.0.${i >> 8}.${i & 255}`, remotePort: 40000 + i, appId: 33 });
  if (i % 5 === 1) return observation(5000 + i, { loopback: true, localAddress: "127.0.0.1", appId: 100 + (i % 64) });
  return observation(50000 + i, { appId: 100 + (i % 64), appName: `Helper ${i}` });
});
const contacts = Array.from({ length: OBSERVATIONS }, (_, i) =>
  observation(8000 + (i % 50), { state: "observed", remoteAddress: `192.168.${i >> 8}.${i & 255}`, lastSeen: NOW_S - i * 60, appId: 0 }));
const options = {
  computer: { endpoints, contacts, historyTotal: OBSERVATIONS },
  router: routerStatus(),
  detection: detectionSettings([{ name: "Remote Desktop (RDP)", protocol: "tcp", port: 3389, enabled: true, level: "high", predefined: true }]),
  threats: Array.from({ length: 20 }, (_, i) => securityEvent(i + 1, { category: i % 2 ? "portScan" : "ipAddressConflict", severity: 40 + i * 3 })),
};

// Each reading moves one listener onto or off the SSH port, so the computer's signal count shows that it is in.
function holdReadings() {
  const fake = window.__quillFake;
  const read = fake.defaults.get_security_overview;
  const first = fake.overview.computer.endpoints[2];
  let round = 0;
  fake.held = [];
  fake.holding = false;
  fake.defaults.get_security_overview = () => {
    round++;
    fake.overview.computer.endpoints[2] = { ...first, localPort: round % 2 ? 22 : first.localPort };
    const answer = read();
    if (!fake.holding) return answer;
    return new Promise((resolve) => fake.held.push(() => resolve(answer)));
  };
}

const { server, url } = await startServer();
const browser = await launchBrowser();
const { page } = await openPage(browser, url, { setup: [overviewSecurityWorld, options] });
page.setDefaultTimeout(30_000);
const SHOW_ALL = "[data-testid=security-panel-computer] button.ms-auto";
const others = page.locator(SHOW_ALL);
await others.waitFor();
await page.evaluate(holdReadings);
const cdp = await page.context().newCDPSession(page);
const afterPaint = () => page.clock.runFor(34);
await page.evaluate(() => { window.__quillFake.holding = true; });
const times = [];
for (let i = 0; i < REFRESHES; i++) {
  if (await page.evaluate(() => window.__quillFake.held.length === 0)) await page.clock.runFor(5000);
  await page.waitForFunction(() => window.__quillFake.held.length > 0);
  await afterPaint();
  const before = await others.textContent();
  const tasks = await mainThreadTasks(cdp, async () => {
    await page.evaluate(() => window.__quillFake.held.shift()());
    await page.clock.runFor(17);
    await page.waitForFunction(([selector, text]) => document.querySelector(selector)?.textContent !== text, [SHOW_ALL, before]);
    await afterPaint();
  });
  times.push(tasks.reduce((sum, e) => sum + e.dur / 1000, 0));
}
// Where a part of the time goes: the reply's way through the test bridge, which serialises the
// settled message on the page's own thread (the desktop program's bridge does that outside it),
// and the parsing that the frontend's bridge does of the same message, text and reply.
const transport = await page.evaluate(() => {
  const fake = window.__quillFake;
  fake.holding = false;
  const value = fake.defaults.get_security_overview().value;
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    const message = JSON.stringify({ type: 1, object: "bridge", signal: 5, args: [1, true, JSON.stringify(value)] });
    const serialised = performance.now();
    JSON.parse(JSON.parse(JSON.parse(message).args[2]));
    runs.push([serialised - start, performance.now() - serialised, value.length]);
  }
  return runs.sort((a, b) => a[0] + a[1] - b[0] - b[1])[2];
});
const firewall = await page.locator('[data-signal="firewall"]').getAttribute("data-tone");
await browser.close();
server.close();
if (firewall !== "success") throw new Error(`the firewall signal was ${firewall}: the readings were not current`);
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`overview security refresh with ${OBSERVATIONS} endpoints and ${OBSERVATIONS} contacts: ${median.toFixed(1)} ms main-thread from reply to paint (median of ${REFRESHES}, range ${times[0].toFixed(1)}..${times.at(-1).toFixed(1)}); ratio to the ${GOAL_MS} ms goal ${(median / GOAL_MS).toFixed(3)}`);
console.log(`  of which the ${transport[2]}-character reply's way in: ${transport[0].toFixed(1)} ms serialising by the test bridge, ${transport[1].toFixed(1)} ms parsing by the frontend's bridge`);
