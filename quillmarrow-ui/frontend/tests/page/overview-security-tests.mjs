// Page tests of the Overview's "Your network" and "This computer" panels, their detail
// sheet and the store that polls their sources, on the page's controlled clock.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount, settled } from "./harness.mjs";
import { NOW_S, observation, overviewSecurityWorld, routerStatus } from "./overview-security-world.mjs";
import { detectionSettings, securityEvent } from "./security-world.mjs";

export const overviewSecurityTests = [];
const test = (name, body) => overviewSecurityTests.push({ name, body });

const MARKUP = "<img src=x onerror=window.__pwned=1>";
const policy = (port, name, extra = {}) => ({ name, protocol: "tcp", port, enabled: true, level: "normal", predefined: false, ...extra });

// A computer with remote access in use, a local-only RDP, two set-aside listeners and a recorded contact.
const busyComputer = () => ({
  endpoints: [
    observation(22, { appId: 22, appIdentityId: 220, appName: "OpenSSH Server", appPath: "C:\\Windows\\System32\\OpenSSH\\sshd.exe" }),
    observation(22, { state: "connected", remoteAddress: "10.0.0.5", remotePort: 50100, appId: 22, appIdentityId: 220, appName: "OpenSSH Server" }),
    observation(22, { state: "connected", remoteAddress: "10.0.0.5", remotePort: 50101, appId: 22, appIdentityId: 220, appName: "OpenSSH Server" }),
    observation(22, { state: "connected", remoteAddress: "10.0.0.6", remotePort: 50102, appId: 22, appIdentityId: 220, appName: "OpenSSH Server" }),
    observation(3389, { loopback: true, localAddress: "127.0.0.1", appId: 33, appName: "Remote Desktop" }),
    observation(51000, { appId: 51, appIdentityId: 510, appName: "Sync helper", appPath: "C:\\Apps\\sync.exe" }),
    observation(5000, { loopback: true, localAddress: "127.0.0.1", appId: 50, appIdentityId: 0, appName: "", appPath: "" }),
  ],
  contacts: [observation(445, { state: "observed", remoteAddress: "192.168.1.40", lastSeen: NOW_S - 7200, appId: 0, appIdentityId: 0, appName: "System", appPath: "" })],
  historyTotal: 1,
});

const world = (extra = {}) => ({
  computer: busyComputer(),
  router: routerStatus(),
  detection: detectionSettings([policy(3389, "Remote Desktop (RDP)", { predefined: true })]),
  apps: {
    50: { appId: 50, appIdentityId: 500, appType: "win32", displayName: "Local broker", path: "C:\\Apps\\broker.exe", iconToken: "default:win32", companyName: "Example Co" },
    51: { appId: 51, appIdentityId: 510, appType: "service", displayName: "Sync", serviceDisplayName: "File sync service", path: "C:\\Apps\\sync.exe" },
  },
  threats: [securityEvent(7, { category: "ipAddressConflict", severity: 85, deviceName: "Laptop", lastSeen: NOW_S - 300 })],
  ...extra,
});

async function openOverview(open, options = world(), locale = "en-US") {
  const opened = await open({ locale, setup: overviewSecurityWorld, setupArg: options });
  await opened.page.getByTestId("security-panels").waitFor();
  return opened;
}
const panel = (page, name) => page.getByTestId(`security-panel-${name}`);
const signal = (scope, id) => scope.locator(`[data-signal="${id}"]`);
const signalIds = (scope) => scope.getByTestId("overview-signal").evaluateAll((rows) => rows.map((r) => r.dataset.signal));

test("the overview store polls every 5 s only while the Overview is shown, debounces events and stops when the page is left", async ({ open }) => {
  const { page } = await openOverview(open);
  await signal(panel(page, "computer"), "firewall").and(page.locator("[data-tone=success]")).waitFor();
  const count = () => fakeCount(page, "get_security_overview");
  assert.equal(await count(), 1);
  assert.equal(await fakeCount(page, "get_security_detection"), 1);
  await page.clock.runFor(5000);
  assert.equal(await count(), 2);
  // a burst of events within 250 ms gives one more refresh
  for (let i = 0; i < 5; i++) {
    await emit(page, "service://event", { method: "security.events_changed", message: "{}", serverTimeUnixMs: 1 });
    await page.clock.runFor(40);
  }
  await page.clock.runFor(100);
  assert.equal(await count(), 3);
  // a state change reads the detection settings again
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "settings", keys: [], revision: 1 }), serverTimeUnixMs: 1 });
  await page.clock.runFor(300);
  assert.equal(await fakeCount(page, "get_security_detection"), 2);
  const before = await count();
  await page.evaluate(() => window.__quillFake.setHidden(true));
  await page.clock.runFor(20_000);
  assert.equal(await count(), before);
  await page.evaluate(() => window.__quillFake.setHidden(false));
  await page.clock.runFor(50);
  assert.equal(await count(), before + 1);
  await page.goto(page.url().replace(/#.*$/, "#/dns"));
  await page.getByRole("heading", { level: 1, name: "DNS" }).waitFor();
  const left = await count();
  await page.clock.runFor(20_000);
  assert.equal(await count(), left);
});

test("a reading sent before the window was hidden is dropped, and the re-run's reading is shown", async ({ open }) => {
  const { page } = await openOverview(open, world({ computer: { endpoints: [observation(3389)] } }));
  const computer = panel(page, "computer");
  await signal(computer, "service:3389").waitFor();
  await page.evaluate(() => {
    const overview = window.__quillFake.overview;
    overview.hold.get_security_overview = true;
    overview.computer = { endpoints: [observation(3389, { state: "connected", remoteAddress: "10.9.9.9" })] };
    function observation(localPort, extra) {
      return { state: "listening", loopback: false, family: 4, localPort, localAddress: "0.0.0.0", remoteAddress: "", remotePort: 0, scopeId: 0, processId: 1, appId: 9, appIdentityId: 19, appName: "Server", appPath: "", lastSeen: 0, ...extra };
    }
  });
  await page.clock.runFor(5000);
  await page.evaluate(() => window.__quillFake.setHidden(true));
  await page.evaluate(() => window.__quillFake.setHidden(false));
  await page.clock.runFor(50);
  // the old epoch's reply (a connection) arrives after the restart and is not shown
  await page.evaluate(() => window.__quillFake.overview.release.get_security_overview.shift()());
  await page.clock.runFor(50);
  assert.equal(await signal(computer, "service:3389").getByText("Remote Desktop (RDP) has an incoming connection").count(), 0);
  // the re-run's reading is
  await page.waitForFunction(() => window.__quillFake.overview.release.get_security_overview.length === 1);
  await page.evaluate(() => {
    const overview = window.__quillFake.overview;
    overview.computer = { endpoints: [{ ...overview.computer.endpoints[0], state: "listening", remoteAddress: "", localPort: 22 }] };
    overview.release.get_security_overview.shift()();
  });
  await signal(computer, "service:22").getByText("Remote access (SSH) is waiting for connections").waitFor();
});

test("both panels rank their signals and list six plus every later success or warning; a reading 16 s old turns protection unconfirmed", async ({ open }) => {
  const { page, errors } = await openOverview(open, world({
    checkedAt: NOW_S,
    threats: [securityEvent(7, { category: "ipAddressConflict", severity: 85, deviceName: "Laptop", lastSeen: NOW_S - 300 }), securityEvent(8, { category: "portScan", severity: 50 })],
    pending: [{ appIdentityId: 5, appId: 50, name: "Tool", firstSeen: 10 }],
  }));
  const network = panel(page, "network");
  const computer = panel(page, "computer");
  await signal(computer, "service:445").waitFor();
  await signal(network, "router:ssh").getByText("Router SSH checks").waitFor();
  assert.deepEqual(await signalIds(network), ["router:ssh", "event:7", "gateway:aa:00:00:00:00:01"]);
  // the two informational services come seventh and eighth and wait in the sheet
  assert.deepEqual(await signalIds(computer), ["detections", "firewall", "event:8", "pending", "service:22", "service:445"]);
  await computer.getByText("A source tried several ports on this computer").waitFor();
  await signal(computer, "service:445").getByText("Observed about 2 hours ago").waitFor();
  await signal(network, "router:ssh").getByText("Checked 1 minute ago").waitFor();
  assert.equal(await signal(network, "event:7").getByText("High", { exact: true }).count(), 1);
  await settled(page.getByTestId("security-panels"));
  await page.screenshot({ path: join(artifactsDir, "overview-security-en.png") });
  await computer.getByRole("button", { name: "Show all (8)" }).click();
  const sheet = page.getByTestId("security-detail-sheet");
  assert.deepEqual((await signalIds(sheet)).slice(-2), ["service:3389", "other-listeners"]);
  await sheet.getByText("Remote Desktop (RDP) is available within this computer").waitFor();
  await sheet.getByText("2 other apps are waiting for connections").waitFor();
  await sheet.getByText("This service accepts connections only from this computer.").waitFor();
  await page.screenshot({ path: join(artifactsDir, "overview-security-list-en.png") });
  await page.keyboard.press("Escape");
  // the reading stays at the page's start time: at the tick after 15 s it is no longer current
  await page.clock.runFor(16_000);
  await signal(computer, "firewall").and(page.locator("[data-tone=muted]")).getByText("Protection has not been confirmed").waitFor();
  await signal(computer, "computer-status").getByText("Checking this computer").waitFor();
  await page.getByTestId("status-hero").and(page.locator("[data-state=high]")).waitFor();
  assert.deepEqual(errors, []);
});

test("the panels in Arabic read right to left with every label translated or in English, none a raw key", async ({ open }) => {
  const { page, errors } = await openOverview(open, world(), "ar-EG");
  await signal(panel(page, "computer"), "other-listeners").waitFor();
  await settled(page.getByTestId("security-panels"));
  const texts = await page.getByTestId("security-panels").innerText();
  assert.doesNotMatch(texts, /overview\.security\./);
  await page.screenshot({ path: join(artifactsDir, "overview-security-ar.png") });
  await signal(panel(page, "network"), "router:ssh").locator("button").click();
  const sheet = page.getByTestId("security-detail-sheet");
  await sheet.getByTestId("router-identity").waitFor();
  const box = await sheet.boundingBox();
  assert.equal(box.x, 0, "the sheet comes from the left in right-to-left languages");
  await settled(sheet);
  await page.screenshot({ path: join(artifactsDir, "overview-security-router-sheet-ar.png") });
  assert.doesNotMatch(await sheet.innerText(), /overview\.security\./);
  assert.deepEqual(errors, []);
});

test("the router sheet shows the router's identity and confirmed key, and Back lists the network's observations", async ({ open }) => {
  const { page } = await openOverview(open, world({ router: routerStatus({ deviceId: 12 }) }));
  await signal(panel(page, "network"), "router:ssh").locator("button").click();
  const sheet = page.getByTestId("security-detail-sheet");
  await sheet.getByRole("heading", { name: "Router monitoring details" }).waitFor();
  await sheet.getByTestId("router-identity").getByText("Home router").waitFor();
  await sheet.getByText("The SSH keys shown below belong to this router.").waitFor();
  assert.equal(await sheet.getByTestId("router-endpoint").getAttribute("data-status"), "verified");
  await sheet.getByRole("button", { name: "Router details" }).waitFor();
  await page.screenshot({ path: join(artifactsDir, "overview-security-router-sheet-en.png") });
  await sheet.getByRole("button", { name: "All observations" }).click();
  await sheet.getByRole("heading", { name: "Your network" }).waitFor();
  assert.deepEqual(await signalIds(sheet.getByTestId("sheet-signals")), ["router:ssh", "event:7", "gateway:aa:00:00:00:00:01"]);
  await sheet.getByText("Home router · The current key matches the remembered key.").waitFor();
});

test("the listeners sheet names each app from its record, asks for records 32 at a time and opens Realtime", async ({ open }) => {
  const others = Array.from({ length: 40 }, (_, i) =>
    observation(52000 + i, { appId: 100 + i, appIdentityId: 1000 + i, appName: `Helper ${i}`, appPath: `C:\\Apps\\helper${i}.exe` }));
  const options = world();
  options.computer.endpoints.push(...others);
  const { page } = await openOverview(open, options);
  await signal(panel(page, "computer"), "service:3389").waitFor();
  const asked = await fakeCount(page, "get_realtime_metadata");
  await panel(page, "computer").getByText("42 other apps are waiting for connections").click();
  const sheet = page.getByTestId("security-detail-sheet");
  await sheet.getByRole("heading", { name: "Other apps waiting for connections" }).waitFor();
  await sheet.getByTestId("listener-name").filter({ hasText: "File sync service" }).waitFor();
  assert.equal(await sheet.getByTestId("listener-row").count(), 42);
  const batches = (await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_metadata").map((c) => c.args.appIds))).slice(asked);
  assert.deepEqual(batches.map((b) => b.length), [32, 10]);
  assert.deepEqual(batches.flat(), [50, 51, ...others.map((o) => o.appId)]);
  // the record's name, its file shown because it differs; the type badge from the record
  const broker = sheet.getByTestId("listener-row").filter({ hasText: "Local broker" });
  await broker.getByText("broker.exe ·").waitFor();
  await broker.getByText("Win32").waitFor();
  await page.screenshot({ path: join(artifactsDir, "overview-security-listeners-en.png") });
  await broker.click();
  await page.getByRole("heading", { level: 1, name: "Realtime" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.history.state?.usr?.realtimeApp), { appId: 50, identity: 500, direction: 0 });
});

test("the service sheet lists the port's connections and opens its one app's incoming connections", async ({ open }) => {
  const { page } = await openOverview(open);
  const computer = panel(page, "computer");
  await computer.getByRole("button", { name: "Show all (6)" }).click();
  const sheet = page.getByTestId("security-detail-sheet");
  const row = signal(sheet, "service:22");
  await row.getByText("3 open connections · From 10.0.0.5, 10.0.0.6").waitFor();
  await row.getByText("Remote access (SSH) has an incoming connection").click();
  await sheet.getByRole("heading", { name: "Remote access (SSH)" }).waitFor();
  assert.equal(await sheet.getByTestId("service-observation").count(), 4);
  await sheet.getByText("10.0.0.6:50102").waitFor();
  await sheet.getByText("A service name only describes what the port is usually used for.", { exact: false }).waitFor();
  await page.screenshot({ path: join(artifactsDir, "overview-security-service-en.png") });
  await sheet.getByRole("button", { name: "View incoming connections in Realtime" }).click();
  await page.getByRole("heading", { level: 1, name: "Realtime" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.history.state?.usr?.realtimeApp), { appId: 22, identity: 220, direction: 0 });
});

test("names and banners with markup or 200,000 characters show as text", async ({ open }) => {
  const huge = "R".repeat(200_000);
  const options = world({
    router: routerStatus({ deviceName: huge }),
    threats: [securityEvent(9, { category: "portScan", severity: 70, deviceName: MARKUP })],
  });
  options.computer.endpoints.push(observation(53000, { appName: MARKUP, appPath: `C:\\${huge}.exe`, appId: 0, appIdentityId: 0 }));
  options.computer.contacts.push(observation(8080, { state: "observed", remoteAddress: MARKUP, appName: huge }));
  const { page, errors } = await openOverview(open, options);
  const computer = panel(page, "computer");
  await signal(computer, "event:9").getByText("A source tried many ports on this computer").waitFor();
  await panel(page, "network").getByRole("button", { name: "Show all (2)" }).click();
  const gateway = signal(page.getByTestId("sheet-signals"), "gateway:aa:00:00:00:00:01");
  assert.equal(await gateway.getByTestId("signal-description").textContent(), `${huge} · 192.168.1.1`);
  await page.keyboard.press("Escape");
  await computer.getByRole("button", { name: "Show all (8)" }).click();
  const list = page.getByTestId("sheet-signals");
  await list.getByText(`From ${MARKUP}. Windows blocked every attempt. Open to review.`).waitFor();
  await list.getByText(`Remote address: ${MARKUP}`).waitFor();
  await page.screenshot({ path: join(artifactsDir, "overview-security-hostile-list-en.png") });
  await list.getByText("3 other apps are waiting for connections").click();
  await page.getByTestId("security-detail-sheet").getByTestId("listener-name").filter({ hasText: MARKUP }).waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("#root img:not([data-app-icon])").count(), 0);
  await page.screenshot({ path: join(artifactsDir, "overview-security-hostile-en.png") });
  assert.deepEqual(errors, []);
});

test("a failed reading keeps the previous signals with the refresh text, and a bad reply names its fault", async ({ open }) => {
  const { page } = await openOverview(open);
  const computer = panel(page, "computer");
  await signal(computer, "service:22").waitFor();
  await page.evaluate(() => {
    const overview = window.__quillFake.overview;
    overview.computer = { ...overview.computer, endpoints: Array.from({ length: 1025 }, (_, i) => ({ ...overview.computer.endpoints[0], localPort: 1000 + i })) };
  });
  await page.clock.runFor(20_000);
  await signal(computer, "computer-status").getByText("Checking this computer").waitFor();
  await page.getByRole("button", { name: "Show all (", exact: false }).last().click();
  await page.getByTestId("security-detail-sheet").getByText("Quillmarrow could not refresh this information. Previous readings may be out of date.").waitFor();
  // the previous reading's services stay listed
  assert.equal(await signal(page.getByTestId("sheet-signals"), "service:445").count(), 1);
});

test("accepting a key from the router sheet sends the key, then refreshes the reading and the events; its failure shows in the sheet", async ({ open }) => {
  const changed = routerStatus();
  changed.keys[0].fingerprint = "SHA256:old";
  const { page } = await openOverview(open, world({ router: changed }));
  await signal(panel(page, "network"), "router:ssh").getByText("Router SSH checks").click();
  const sheet = page.getByTestId("security-detail-sheet");
  const accept = sheet.getByRole("button", { name: "Accept expected change" });
  await page.evaluate(() => { window.__quillFake.overview.actionFailure = "Router key changed or is not confirmed; refresh before accepting it."; });
  const readings = await fakeCount(page, "get_security_overview");
  const lists = await fakeCount(page, "list_security_events");
  await accept.click();
  await sheet.getByRole("alert").filter({ hasText: "Router key changed or is not confirmed; refresh before accepting it." }).waitFor();
  const accepts = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "router_request" && c.args.operation === "accept").map((c) => JSON.parse(c.args.requestJson)));
  assert.deepEqual(accepts, [{ keyId: 1, revision: 1, fingerprint: "SHA256:one" }]);
  assert.ok((await fakeCount(page, "get_security_overview")) > readings);
  assert.ok((await fakeCount(page, "list_security_events")) > lists);
  await page.screenshot({ path: join(artifactsDir, "overview-security-router-failure-en.png") });
});
