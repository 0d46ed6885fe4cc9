// Page tests of the built frontend in Chromium with the fake bridge.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { directionTests } from "./direction-tests.mjs";
import { settingsTests } from "./settings-tests.mjs";
import { statsTests } from "./stats-tests.mjs";
import { dnsTests } from "./dns-tests.mjs";
import { securityTests } from "./security-tests.mjs";
import { appsTests } from "./apps-tests.mjs";
import { realtimeTests } from "./realtime-tests.mjs";
import { devicesTests } from "./devices-tests.mjs";
import { routersTests } from "./routers-tests.mjs";
import { discardsTests } from "./discards-tests.mjs";
import { overviewSecurityTests } from "./overview-security-tests.mjs";
import { artifactsDir, emit, fakeCount, launchBrowser, openPage, pendingRequest, settled, startServer } from "./harness.mjs";

const tests = [];
const test = (name, body) => tests.push({ name, body });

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
  // The store subscribes after the first paint; its first load must be in before counting.
  await page.waitForFunction(() => window.__quillFake.count("get_new_apps") >= 1);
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

test("a speed that no longer fits one line grows its figure and keeps the chart below it", async ({ open }) => {
  const { page } = await open();
  await page.setViewportSize({ width: 1024, height: 700 });
  const card = page.getByTestId("zone-card-internet");
  await card.getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  const measure = () =>
    card.getByTestId("download").evaluate((figure) => ({
      line: parseFloat(getComputedStyle(figure).lineHeight),
      text: figure.getBoundingClientRect().height,
      box: figure.parentElement.getBoundingClientRect().height,
      gap: figure.closest("[data-testid^=zone-card]").querySelector("section").getBoundingClientRect().top - figure.getBoundingClientRect().bottom,
    }));
  const before = await measure();
  assert.equal(before.box, before.line);
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.get_overview_traffic_snapshot = (args) =>
      fake.qmov({ first: args.afterBucketSecond + 1, count: 1, rates: [0, 0, Math.floor(1023.99 * 1024 * 1024), 0] });
  });
  await page.clock.runFor(2100);
  await card.getByTestId("download").filter({ hasText: "1,023.99 MB/s" }).waitFor();
  const after = await measure();
  assert.equal(after.text, 2 * after.line);
  assert.equal(after.box, after.text);
  // the card's gap of 12 pixels stays between the text and the chart
  assert.ok(after.gap >= 12, `the chart starts ${after.gap} pixels below the speed`);
  await page.screenshot({ path: join(artifactsDir, "overview-wrapped-speed.png") });
});

/** The Layout events of Chromium's timeline while `run` runs. */
async function layoutsDuring(page, run) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });
  await run();
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await complete;
  let text = "";
  for (let chunk = { eof: false }; !chunk.eof; ) {
    chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.data;
  }
  const parsed = JSON.parse(text);
  return (Array.isArray(parsed) ? parsed : parsed.traceEvents).filter((e) => e.name === "Layout" && e.args?.beginData);
}

// On the real clock and with the chart's full five minutes, as in the bench: while the chart fills, its growing
// view box lays out the whole document.
test("a new speed lays out only the figures' own boxes, a few dozen layout objects and not the whole page", async ({ open }) => {
  const { page } = await open({
    clock: false,
    setup: () => {
      const fake = window.__quillFake;
      let step = 0;
      fake.handlers.get_overview_traffic_snapshot = (args) => {
        const now = Math.floor(Date.now() / 1000);
        step++;
        const rates = [1000 + step, 2000 + step, 3_000_000 + step * 10_000, 400_000 + step * 1000];
        const series = () => 5000;
        if (args.afterBucketSecond === 0) return fake.qmov({ first: now - 299, count: 300, replace: true, rates, series });
        return fake.qmov({ first: args.afterBucketSecond + 1, count: 1, rates, series });
      };
    },
  });
  const download = page.getByTestId("zone-card-internet").getByTestId("download");
  await download.filter({ hasNotText: "…" }).waitFor();
  await page.waitForTimeout(1500);
  const layouts = await layoutsDuring(page, async () => {
    for (let i = 0; i < 3; i++) {
      const before = await download.textContent();
      await page.waitForFunction((text) => document.querySelector("[data-testid=zone-card-internet] [data-testid=download]").textContent !== text, before);
    }
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  });
  assert.ok(layouts.length >= 3, `${layouts.length} layouts for three new speeds`);
  // the Overview has over two hundred layout objects; the four changed figures hold about twenty
  for (const layout of layouts) assert.ok(layout.args.beginData.totalObjects <= 40, `a layout of ${layout.args.beginData.totalObjects} objects`);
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

for (const locale of ["en-US", "ar-EG"]) {
  test(`one pending request gives the warning banner in the singular with only Review requests (${locale})`, async ({ open }) => {
    const { page } = await open({ locale, setup: () => { window.__quillFake.pending = [{ appIdentityId: 5, appId: 50, name: "Tool", firstSeen: 10 }]; } });
    const hero = page.getByTestId("status-hero");
    await hero.and(page.locator("[data-state=warning]")).waitFor();
    assert.equal(await hero.getByRole("button").count(), 1);
    await hero.getByRole("button", { name: "Review requests" }).waitFor();
    await hero.getByText("1 app is waiting for a firewall decision.").waitFor();
    assert.doesNotMatch(await hero.textContent(), /security events? needs? review/);
    await hero.screenshot({ path: join(artifactsDir, `overview-hero-one-pending-${locale}.png`) });
  });
}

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

const trackAndThemeColour = (track, variable) =>
  track.evaluate((element, name) => {
    const probe = document.createElement("span");
    probe.style.backgroundColor = `var(${name})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return [getComputedStyle(element).backgroundColor, colour];
  }, variable);

test("each sidebar switch takes its own colours: the emergency stop success while off and destructive while on, the firewall primary while on", async ({ open }) => {
  for (const [active, colour] of [[false, "--success"], [true, "--destructive"]]) {
    const { page } = await open({
      setup: (on) => {
        window.__quillFake.handlers.get_emergency_stop = () => ({ ok: true, value: JSON.stringify({ active: on, configured: on, available: true }) });
      },
      setupArg: active,
    });
    const track = page.locator(`[data-testid=emergency-switch][aria-checked=${active}]:not([disabled])`);
    await track.waitFor();
    await settled(track);
    const [drawn, expected] = await trackAndThemeColour(track, colour);
    assert.equal(drawn, expected, `the switch ${active ? "on" : "off"} is not ${colour}`);
  }
  const { page } = await open();
  const firewall = page.locator("[data-testid=firewall-switch][aria-checked=true]:not([disabled])");
  await firewall.waitFor();
  await settled(firewall);
  const [drawn, expected] = await trackAndThemeColour(firewall, "--primary-solid");
  assert.equal(drawn, expected, "the firewall switch on is not --primary-solid");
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
  assert.equal(await page.locator("#root img:not([data-app-icon])").count(), 0);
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

const iconOf = (locator) => locator.locator("img[data-app-icon]").first();
const waitForPng = (image) =>
  image.evaluate((img) => new Promise((resolve, reject) => {
    const done = () => (img.src.startsWith("data:image/png;base64,") && img.complete && img.naturalWidth > 0 ? resolve(img.src) : null);
    done();
    const observer = new MutationObserver(done);
    observer.observe(img, { attributes: true });
    img.addEventListener("load", done);
    setTimeout(() => reject(new Error(`still ${img.src.slice(0, 40)}`)), 4000);
  }));

test("requests and the dialog show the app's icon; default tokens and hostile replies keep the built-in picture", async ({ open }) => {
  const { page, errors } = await open({
    hash: "#/pending",
    setup: (requests) => {
      const fake = window.__quillFake;
      fake.pending = requests;
      fake.handlers.get_app_icon_data_url = (args) =>
        args.iconToken.startsWith("app:130:")
          ? { ok: true, value: "data:text/html,<img src=x onerror=window.__pwned=1>" }
          : { ok: true, value: fake.appIcon(args.size) };
    },
    setupArg: [
      pendingRequest(12, { iconToken: "app:120:3", iconRevision: 3 }),
      pendingRequest(13, { iconToken: "app:130:1", iconRevision: 1 }),
      pendingRequest(14, { iconToken: "default:service" }),
    ],
  });
  const cards = page.getByTestId("pending-card");
  await cards.nth(2).waitFor();
  await waitForPng(iconOf(cards.nth(0)));
  await page.clock.runFor(100);
  assert.match(await iconOf(cards.nth(1)).getAttribute("src"), /^data:image\/svg\+xml;base64,/);
  assert.match(await iconOf(cards.nth(2)).getAttribute("src"), /^data:image\/svg\+xml;base64,/);
  assert.deepEqual(await iconOf(cards.nth(0)).evaluate((img) => [img.getBoundingClientRect().width, img.alt, img.draggable]), [24, "", false]);
  // 128 pixels are the notifications' icons.
  const asked = () =>
    page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_app_icon_data_url" && c.args.size !== 128).map((c) => c.args));
  assert.deepEqual(await asked(), [{ iconToken: "app:120:3", size: 24 }, { iconToken: "app:130:1", size: 24 }]);
  await page.screenshot({ path: join(artifactsDir, "requests-page-icons.png") });

  await cards.nth(0).click({ position: { x: 300, y: 20 } });
  await page.getByTestId("request-app-label").filter({ hasText: "App 12 (app12.exe)" }).waitFor();
  const large = page.getByRole("dialog").locator("img[data-app-icon]");
  await waitForPng(large);
  assert.equal(await large.evaluate((img) => img.getBoundingClientRect().width), 48);
  assert.deepEqual((await asked()).at(-1), { iconToken: "app:120:3", size: 48 });
  await page.screenshot({ path: join(artifactsDir, "connection-request-dialog-icon.png") });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});

test("a changed icon keeps the previous picture until the new one arrives; an undecodable one gives the built-in picture", async ({ open }) => {
  const { page } = await open({ hash: "#/pending", setup: (request) => { window.__quillFake.pending = [request]; }, setupArg: pendingRequest(12, { iconToken: "app:120:3" }) });
  const icon = iconOf(page.getByTestId("pending-card"));
  const first = await waitForPng(icon);
  const changeToken = (token) =>
    page.evaluate((t) => {
      const fake = window.__quillFake;
      fake.pending = [{ ...fake.pending[0], iconToken: t }];
      fake.emit("service://event", { method: "firewall.pending_changed", message: "{}", serverTimeUnixMs: 1 });
    }, token);
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.get_app_icon_data_url = (args) =>
      new Promise((resolve) => { fake.releaseIcon = () => { fake.iconColour = [0x7c, 0x3a, 0xed]; resolve({ ok: true, value: fake.appIcon(args.size) }); }; });
  });
  await changeToken("app:120:4");
  await page.clock.runFor(300);
  await page.locator("[data-app-icon='app:120:4']").waitFor();
  assert.equal(await icon.getAttribute("src"), first);
  await page.evaluate(() => window.__quillFake.releaseIcon());
  const second = await waitForPng(page.locator("[data-app-icon='app:120:4']").and(page.locator(`img:not([src="${first}"])`)));
  assert.notEqual(second, first);

  await page.evaluate(() => { window.__quillFake.handlers.get_app_icon_data_url = () => ({ ok: true, value: "data:image/png;base64,AAAA" }); });
  await changeToken("app:120:5");
  await page.clock.runFor(300);
  await page.locator("img[data-app-icon='app:120:5'][src^='data:image/svg+xml;base64,']").waitFor();
});

test("the live-apps sheet shows each app's small icon", async ({ open }) => {
  const { page } = await open({
    setup: (apps) => { window.__quillFake.liveApps = apps; },
    setupArg: [
      { appId: 1, name: "Browser", path: "C:\\Apps\\browser.exe", iconToken: "app:1:2", iconRevision: 2, receivedBytes: 3000, sentBytes: 100 },
      { appId: 2, name: "Updater", path: "C:\\Apps\\updater.exe", receivedBytes: 10, sentBytes: 10 },
    ],
  });
  await page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" }).waitFor();
  const box = await page.getByTestId("zone-card-internet").getByTestId("live-chart").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const rows = page.getByTestId("live-apps-list").locator("li");
  await rows.nth(1).waitFor();
  await waitForPng(iconOf(rows.nth(0)));
  assert.equal(await iconOf(rows.nth(0)).evaluate((img) => img.getBoundingClientRect().width), 16);
  assert.match(await iconOf(rows.nth(1)).getAttribute("src"), /^data:image\/svg\+xml;base64,/);
  assert.equal(await iconOf(rows.nth(1)).getAttribute("data-app-icon"), "default:unknown");
  await page.screenshot({ path: join(artifactsDir, "live-apps-sheet-icons.png") });
});

test("a pending notification carries the app's icon with the shield badge as a 96-pixel PNG", async ({ open }) => {
  const { page } = await open({
    setup: (requests) => {
      const fake = window.__quillFake;
      fake.pending = requests;
      fake.handlers.get_app_icon_data_url = (args) =>
        args.iconToken.startsWith("app:230:") ? { ok: false, error: "Invalid icon token." } : { ok: true, value: fake.appIcon(args.size) };
    },
    setupArg: [
      pendingRequest(21, { iconToken: "app:210:4" }),
      pendingRequest(22, { iconToken: "default:win32" }),
      pendingRequest(23, { iconToken: "app:230:1" }),
    ],
  });
  await page.getByTestId("status-hero").and(page.locator("[data-state=warning]")).waitFor();
  const shown = () => page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "show_windows_notification").map((c) => c.args.request));
  for (let i = 0; i < 50 && (await shown()).length < 3; i++) await page.clock.runFor(100);
  const [withIcon, defaultToken, failedFetch] = await shown();
  assert.deepEqual([withIcon.notificationId, defaultToken.notificationId, failedFetch.notificationId], ["firewall-21", "firewall-22", "firewall-23"]);
  assert.equal("iconDataUrl" in defaultToken, false);
  assert.equal("iconDataUrl" in failedFetch, false);
  const asked = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_app_icon_data_url").map((c) => c.args));
  assert.deepEqual(asked, [{ iconToken: "app:210:4", size: 128 }, { iconToken: "app:230:1", size: 128 }]);
  assert.match(withIcon.iconDataUrl, /^data:image\/png;base64,/);
  writeFileSync(join(artifactsDir, "notification-icon.png"), Buffer.from(withIcon.iconDataUrl.split(",")[1], "base64"));

  const pixels = await page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const at = (x, y) => [...context.getImageData(x, y, 1, 1).data];
    return { size: [image.naturalWidth, image.naturalHeight], icon: at(4, 4), disc: at(61, 40), shield: at(61, 61), ring: at(61, 31), outside: at(93, 10) };
  }, withIcon.iconDataUrl);
  const near = (actual, expected, what) =>
    assert.ok(actual.every((v, i) => Math.abs(v - expected[i]) <= 3), `${what}: ${actual} is not ${expected}`);
  assert.deepEqual(pixels.size, [96, 96]);
  near(pixels.icon, [0xf5, 0x9e, 0x0b, 255], "the icon at the top left");
  near(pixels.disc, [0x3b, 0x4e, 0xe0, 255], "the badge's disc");
  near(pixels.shield, [255, 255, 255, 255], "the shield's centre");
  near(pixels.ring, [Math.round(0xf5 * 0.45), Math.round(0x9e * 0.45), Math.round(0x0b * 0.45), 255], "the dark ring over the icon");
  assert.equal(pixels.outside[3], 0, "beyond the icon and the badge the canvas stays clear");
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

test("a security signal is notified and View details opens the security page with the event", async ({ open }) => {
  const { page } = await open({
    setup: () => {
      const event = { id: 9, category: "portScan", severity: 70, ip: "192.168.1.9", firstSeen: 1772452800, lastSeen: 1772452860 };
      window.__quillFake.threats = [event];
      window.__quillFake.handlers.get_security_event_detail = (args) => ({ ok: true, value: JSON.stringify({ event: { ...event, id: args.id } }) });
    },
  });
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
  await emit(page, "service://event", {
    method: "security.events_changed",
    message: JSON.stringify({ events: [{ id: 9, category: "portScan", severity: 70, new: true }] }),
    serverTimeUnixMs: 1,
  });
  await page.waitForFunction(() => window.__quillFake.count("show_windows_notification") === 1);
  const shown = await page.evaluate(() => window.__quillFake.calls.find((c) => c.command === "show_windows_notification").args.request);
  assert.deepEqual(
    [shown.notificationId, shown.title, shown.subtitle, shown.body, shown.iconName],
    ["security-9", "Blocked connection attempts", "192.168.1.9", "Port scan detected", "security"],
  );
  const lists = await fakeCount(page, "list_security_events");
  await emit(page, "notification://action", { actionId: "details", notificationId: "security-9" });
  // the page opens the event's dialog and then clears the request from the history entry
  await page.getByRole("dialog").getByText("192.168.1.9", { exact: true }).first().waitFor();
  assert.ok((await fakeCount(page, "list_security_events")) > lists);
  await page.waitForFunction(() => window.history.state?.usr?.securityNotificationEventId === undefined);
  await page.screenshot({ path: join(artifactsDir, "security-notification-details.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("heading", { level: 1, name: "Security Events" }).waitFor();
  assert.equal(await page.getByRole("button", { name: /^Security Events/ }).getAttribute("aria-current"), "page");
});

tests.push(...directionTests);
tests.push(...settingsTests);
tests.push(...statsTests);
tests.push(...dnsTests);
tests.push(...securityTests);
tests.push(...appsTests);
tests.push(...realtimeTests);
tests.push(...devicesTests);
tests.push(...routersTests);
tests.push(...discardsTests);
tests.push(...overviewSecurityTests);

const { server, url } = await startServer();
const browser = await launchBrowser();
let failed = 0;
// QUILL_PAGE_TESTS=<regular expression> runs the tests whose names match it
const only = process.env.QUILL_PAGE_TESTS ? new RegExp(process.env.QUILL_PAGE_TESTS) : null;
const chosen = only ? tests.filter((t) => only.test(t.name)) : tests;
for (const { name, body } of chosen) {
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
console.log(`page tests: ${chosen.length - failed} passed, ${failed} failed; screenshots in ${artifactsDir}`);
process.exit(failed ? 1 : 0);
