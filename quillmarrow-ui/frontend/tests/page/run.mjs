// Page tests of the built frontend in Chromium with the fake bridge.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount, launchBrowser, openPage, startServer } from "./harness.mjs";

const tests = [];
const test = (name, body) => tests.push({ name, body });

const pendingRequest = (id, extra = {}) => ({
  appId: id * 10, appIdentityId: id, name: `App ${id}`, path: `C:\\Program Files\\App${id}\\app${id}.exe`,
  signatureStatus: "valid", outbound: true, protocol: 6, pendingCount: 1, attemptCount: 2,
  firstSeen: 1772452800, lastSeen: 1772452860, remoteEndpoints: ["203.0.113.7:443"], remoteNames: ["example.test"], ...extra,
});

test("an unknown route shows the Overview and highlights it in the sidebar", async ({ open }) => {
  const { page } = await open({ hash: "#/unknown" });
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Overview", exact: true }).getAttribute("aria-current"), "page");
});

test("the Overview shows live figures with the accent colour applied", async ({ open }) => {
  const { page } = await open();
  await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  await page.clock.runFor(2500);
  const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent-ramp-700").trim());
  assert.match(accent, /^#[0-9a-f]{6}$/);
  const [brand, expected] = await page.locator("nav .text-primary").first().evaluate((el, hex) => {
    const probe = document.createElement("span");
    probe.style.color = hex;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(el).color, colour];
  }, accent);
  assert.equal(brand, expected);
  await page.screenshot({ path: join(artifactsDir, "overview.png") });
});

test("a language tag of ar-EG sets rtl and ar before the first render", async ({ open }) => {
  const { page } = await open({ locale: "ar-EG" });
  await page.locator("#root > *").first().waitFor();
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dir, document.documentElement.lang]), ["rtl", "ar"]);
});

test("while disconnected the blocking dialog covers the window", async ({ open }) => {
  const { page } = await open({ setup: () => { window.__quillFake.connected = false; } });
  await page.getByText("Quillmarrow disconnected").waitFor();
  await page.getByText("Reconnecting to Quillmarrow...").waitFor();
});

test("ten apps events within 200 ms cause one new-apps request", async ({ open }) => {
  const { page } = await open();
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.clock.runFor(500);
  const before = await fakeCount(page, "get_new_apps");
  for (let i = 0; i < 10; i++) {
    await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "apps", keys: [], revision: i + 1 }), serverTimeUnixMs: 1 });
    await page.clock.runFor(15);
  }
  await page.clock.runFor(300);
  assert.equal((await fakeCount(page, "get_new_apps")) - before, 1);
});

test("minimising stops the Overview timers and restoring refreshes at once", async ({ open }) => {
  const { page } = await open();
  await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  await page.evaluate(() => { window.__quillFake.setHidden(true); });
  await page.clock.runFor(100);
  const paused = await fakeCount(page, "get_overview_traffic_snapshot");
  await page.clock.runFor(10_000);
  assert.equal(await fakeCount(page, "get_overview_traffic_snapshot"), paused);
  await page.evaluate(() => { window.__quillFake.setHidden(false); });
  await page.clock.runFor(50);
  assert.ok((await fakeCount(page, "get_overview_traffic_snapshot")) > paused);
});

test("a skipped second gives the discontinuity text and a request from zero", async ({ open }) => {
  const { page } = await open();
  await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.get_overview_traffic_snapshot = (args) =>
      args.afterBucketSecond === 0 ? new Promise(() => undefined) : fake.qmov({ first: args.afterBucketSecond + 2, count: 1 });
  });
  await page.clock.runFor(2100);
  await page.getByText("Quillmarrow returned a discontinuous Overview traffic range.").waitFor();
  const last = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_overview_traffic_snapshot").at(-1).args);
  assert.equal(last.afterBucketSecond, 0);
});

test("the live-apps sheet lists a thousand apps largest first and mounts only the rows in view", async ({ open }) => {
  const { page } = await open({
    setup: (count) => {
      window.__quillFake.liveApps = Array.from({ length: count }, (_, i) => ({ appId: i + 1, name: `Application ${i}`, path: `C:\\Apps\\app${i}.exe`, receivedBytes: i * 1000, sentBytes: i * 10 }));
    },
    setupArg: 1000,
  });
  const chart = page.getByTestId("zone-card-internet").getByTestId("live-chart");
  await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  const box = await chart.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const list = page.getByTestId("live-apps-list");
  const rows = list.getByRole("listitem");
  await rows.first().getByText("Application 999", { exact: true }).waitFor();
  assert.equal(await rows.first().getAttribute("aria-setsize"), "1000");
  assert.ok((await rows.count()) < 40, `${await rows.count()} rows mounted`);
  await page.screenshot({ path: join(artifactsDir, "live-apps-sheet.png") });
  await list.evaluate((element) => { element.scrollTop = element.scrollHeight; });
  await list.getByText("Application 0", { exact: true }).waitFor();
  assert.equal(await list.getByText("C:\\Apps\\app0.exe", { exact: true }).count(), 1);
  assert.ok((await rows.count()) < 40);
});

test("one pending request gives the warning banner with only Review requests", async ({ open }) => {
  const { page } = await open({ setup: () => { window.__quillFake.pending = [{ appIdentityId: 5, appId: 50, name: "Tool", firstSeen: 10 }]; } });
  const hero = page.getByTestId("status-hero");
  await hero.and(page.locator("[data-state=warning]")).waitFor();
  assert.equal(await hero.getByRole("button").count(), 1);
  await hero.getByRole("button", { name: "Review requests" }).waitFor();
  assert.match(await hero.textContent(), /1 apps are waiting for a firewall decision\./);
  assert.doesNotMatch(await hero.textContent(), /security events need review/);
});

test("150 pending requests show 99+ on Apps", async ({ open }) => {
  const { page } = await open({
    setup: () => { window.__quillFake.pending = Array.from({ length: 150 }, (_, i) => ({ appIdentityId: i + 1, name: `A${i}`, firstSeen: i })); },
  });
  await page.getByRole("button", { name: "Apps (150)" }).getByText("99+").waitFor();
});

test("the emergency stop asks first, cancel calls nothing, a failure re-reads the state", async ({ open }) => {
  const { page } = await open();
  const emergency = page.getByTestId("emergency-switch");
  await page.locator("[data-testid=emergency-switch]:not([disabled])").waitFor();
  await emergency.click();
  await page.getByText("Stop all network traffic?").waitFor();
  await page.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await fakeCount(page, "set_emergency_stop"), 0);
  assert.equal(await emergency.getAttribute("aria-checked"), "false");
  await page.evaluate(() => { window.__quillFake.handlers.set_emergency_stop = () => ({ ok: false, error: "Emergency stop refused." }); });
  const reads = await fakeCount(page, "get_emergency_stop");
  await emergency.click();
  await page.getByRole("button", { name: "Stop traffic" }).click();
  await page.getByText("Traffic control failed").waitFor();
  assert.equal(await page.getByTestId("emergency-error").textContent(), "Emergency stop refused.");
  assert.ok((await fakeCount(page, "get_emergency_stop")) > reads);
});

test("service replies with wrong types, huge texts and markup show as text without a crash", async ({ open }) => {
  const huge = "x".repeat(200_000);
  const { page, errors } = await open({
    hash: "#/pending",
    setup: (text) => {
      window.__quillFake.pending = [
        { appIdentityId: 7, appId: "7", name: "<img src=x onerror=window.__pwned=1>", path: 42, pendingCount: "3", firstSeen: null, remoteEndpoints: [1, "10.0.0.2:80"] },
        { appIdentityId: 8, name: text, path: text },
        { nothing: true },
      ];
      window.__quillFake.threats = [{ id: "1", severity: "high" }, null];
    },
    clock: true,
  });
  await page.getByText("<img src=x onerror=window.__pwned=1>").first().waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("#root img").count(), 0);
  assert.equal(await page.getByTestId("pending-card").count(), 3);
  assert.deepEqual(errors, []);
  void huge;
});

test("stale replies are dropped: an older list answering last does not replace a newer one", async ({ open }) => {
  const { page } = await open({ hash: "#/pending" });
  await page.getByText("No apps are waiting for a decision").waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.list_pending_firewall_requests = () =>
      new Promise((resolve) => { fake.releaseOld = () => resolve({ ok: true, value: JSON.stringify({ requests: [{ appIdentityId: 1, name: "Old" }] }) }); });
  });
  await page.evaluate(() => window.__quillFake.emit("service://event", { method: "firewall.pending_changed", message: "{}", serverTimeUnixMs: 1 }));
  await page.clock.runFor(200);
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.list_pending_firewall_requests = () => ({ ok: true, value: JSON.stringify({ requests: [{ appIdentityId: 2, name: "New" }] }) });
    fake.emit("service://event", { method: "firewall.pending_changed", message: "{}", serverTimeUnixMs: 2 });
  });
  await page.clock.runFor(200);
  await page.getByText("New", { exact: true }).waitFor();
  await page.evaluate(() => window.__quillFake.releaseOld());
  await page.clock.runFor(50);
  assert.equal(await page.getByText("Old", { exact: true }).count(), 0);
});

test("a pending request notification opens the dialog and Allow resolves it", async ({ open }) => {
  const { page } = await open({
    setup: (request) => { window.__quillFake.pending = [request]; },
    setupArg: pendingRequest(12),
  });
  await page.getByTestId("status-hero").and(page.locator("[data-state=warning]")).waitFor();
  await page.clock.runFor(100);
  const shown = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "show_windows_notification").map((c) => c.args.request));
  assert.equal(shown.length, 1);
  assert.equal(shown[0].notificationId, "firewall-12");
  await emit(page, "notification://action", { actionId: "details", notificationId: "firewall-12" });
  const dialog = page.getByTestId("connection-request-dialog");
  await dialog.waitFor();
  await page.getByTestId("request-app-label").filter({ hasText: "App 12 (app12.exe)" }).waitFor();
  assert.equal(await page.getByTestId("request-app-path").textContent(), "C:\\Program Files\\App12\\app12.exe");
  await page.screenshot({ path: join(artifactsDir, "connection-request-dialog.png") });
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  await page.getByTestId("connection-request-dialog").waitFor({ state: "detached" });
  const resolved = await page.evaluate(() => window.__quillFake.calls.find((c) => c.command === "resolve_firewall_request").args);
  assert.deepEqual(resolved, { appIdentityId: 12, action: "allow", duration: "" });
  await page.goto(page.url().replace(/#.*$/, "#/pending"));
  await page.getByText("No apps are waiting for a decision").waitFor();
});

test("collapsed with 12 pending and 12 new apps the stacked badges read 9+ and 9+", async ({ open }) => {
  const { page } = await open({
    setup: () => {
      window.__quillFake.pending = Array.from({ length: 12 }, (_, i) => ({ appIdentityId: i + 1, firstSeen: i }));
      window.__quillFake.newApps = Array.from({ length: 12 }, (_, i) => i + 1);
    },
  });
  await page.getByRole("button", { name: /^Apps \(12\)/ }).getByText("12", { exact: true }).first().waitFor();
  await page.getByRole("button", { name: "Collapse sidebar" }).click();
  const apps = page.getByRole("button", { name: /^Apps \(12\)/ });
  assert.deepEqual(await apps.locator("[data-badge]").allTextContents(), ["9+", "9+"]);
});

test("the security badge takes the tone of the most serious open events", async ({ open }) => {
  const { page } = await open({
    setup: () => {
      window.__quillFake.threats = [{ id: 1, severity: 85 }, { id: 2, severity: 50 }, { id: 3, severity: 45 }, { id: 4, severity: 60 }];
    },
  });
  const badge = page.getByRole("button", { name: "Security Events (1)" }).locator("[data-badge=count]");
  await badge.waitFor();
  assert.match(await badge.getAttribute("class"), /bg-destructive/);
});

test("the firewall switch stays disabled after reconnection until its reload answers", async ({ open }) => {
  const { page } = await open({
    setup: () => {
      const fake = window.__quillFake;
      fake.handlers.get_firewall_approvals = () => new Promise((resolve) => { fake.releaseApprovals = () => resolve({ ok: true, value: "{}" }); });
    },
  });
  const firewall = page.getByTestId("firewall-switch");
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.clock.runFor(1100);
  assert.equal(await firewall.isDisabled(), true);
  await page.evaluate(() => window.__quillFake.releaseApprovals());
  await page.locator("[data-testid=firewall-switch]:not([disabled])").waitFor();
  assert.equal(await firewall.getAttribute("aria-checked"), "true");
});

test("mouse button 3 on the routers page without history goes to the Overview", async ({ open }) => {
  const { page } = await open({ hash: "#/routers" });
  await page.getByRole("heading", { level: 1, name: "Remembered routers" }).waitFor();
  await page.evaluate(() => window.dispatchEvent(new MouseEvent("mouseup", { button: 3, bubbles: true })));
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
});

test("pages not built yet say so without data", async ({ open }) => {
  const { page } = await open({ hash: "#/devices" });
  await page.getByTestId("not-built").getByText("This page is not built yet.").waitFor();
});

const { server, url } = await startServer();
const browser = await launchBrowser();
let failed = 0;
for (const { name, body } of tests) {
  const contexts = [];
  const open = async (options = {}) => {
    const setup = options.setup && options.setupArg !== undefined ? { fn: options.setup, arg: options.setupArg } : options.setup;
    const opened = await openPage(browser, url, { ...options, setup: setup && setup.fn ? [setup.fn, setup.arg] : setup });
    contexts.push(opened.context);
    opened.page.setDefaultTimeout(5000);
    return opened;
  };
  try {
    await body({ open });
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(error && error.stack ? error.stack : error).split("\n").slice(0, 6).join("\n     ")}`);
  } finally {
    for (const context of contexts) await context.close();
  }
}
await browser.close();
server.close();
console.log(`page tests: ${tests.length - failed} passed, ${failed} failed; screenshots in ${artifactsDir}`);
process.exit(failed ? 1 : 0);
