// Page tests of the Realtime page and its detail panel: polling and its pauses, the caches,
// views and history, the panel's latest connections and chart, firewall changes, hostile input.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount } from "./harness.mjs";

export const realtimeTests = [];
const test = (name, body) => realtimeTests.push({ name, body });

const NOW = Date.parse("2026-03-02T12:00:00Z");

const app = (n, extra = {}) => ({ appId: 100 + n, appIdentityId: n, name: `App ${n}`, processId: 4000 + n, ...extra });
const connection = (n, identity, extra = {}) => ({
  id: 9000 + n, appIdentityId: identity, appId: 100 + identity, processId: 4000 + identity, direction: 1, protocol: 6,
  localAddress: "192.168.1.20", remoteAddress: `203.0.113.${n % 250}`, localPort: 50000 + n, remotePort: 443, zone: 1,
  rateIn: 1000 + n, rateOut: 200 + n, totalIn: 100000 + n, totalOut: 5000 + n, createdAt: NOW - 60000, lastActivityAt: NOW - 1000, ...extra,
});

const WORLD = {
  apps: [app(1, { name: "Firefox", companyName: "Mozilla" }), app(2, { name: "Mail" }), app(3, { name: "Updater", connectionCount: 0, rateIn: 0, rateOut: 0 })],
  connections: [
    connection(1, 1, { remoteAddress: "203.0.113.10" }),
    connection(2, 1, { remoteAddress: "192.168.1.5", remotePort: 445, zone: 0, rateIn: 50, rateOut: 10 }),
    connection(3, 2, { remoteAddress: "198.51.100.7", remotePort: 993, rateIn: 7000, rateOut: 900 }),
  ],
  names: { "203.0.113.10": [{ name: "example.test", source: "dnsCache", recordType: "A" }] },
};

function realtimeSetup(world) {
  const realtime = window.__quillFake.realtime;
  Object.assign(realtime, world);
}

async function openRealtime(open, world = WORLD, { locale = "en-US", hash = "#/realtime" } = {}) {
  const opened = await open({ hash, locale, setup: realtimeSetup, setupArg: world });
  await opened.page.getByTestId("realtime-page").waitFor();
  return opened;
}

const snapshotCalls = (page) => page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_snapshot").map((c) => c.args));
const appRow = (page, name) => page.getByTestId("realtime-row").filter({ has: page.getByTestId("app-label").getByText(name, { exact: true }) });

test("the apps view lists the summary rows and apps with rates, in both directions", async ({ open }) => {
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const { page, errors } = await openRealtime(open, WORLD, { locale });
    await appRow(page, "Firefox").waitFor();
    await page.getByTestId("summary-row-2").waitFor();
    assert.deepEqual(
      await page.locator("[data-testid=realtime-body] [role=row]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-row-id"))),
      ["top:2", "top:1", "1", "2", "3"],
    );
    assert.equal(await appRow(page, "Firefox").evaluate((row) => row.getBoundingClientRect().height), 32);
    if (tag === "en") {
      // 1,001 + 50 bytes a second in from both zones, the exact figure as tooltip, in the received colour
      const received = appRow(page, "Firefox").locator("[title='1051']");
      await received.getByText("1.03 KB/s").waitFor();
      assert.equal(await received.evaluate((e) => e.style.color), "var(--traffic-received)");
      await page.getByTestId("realtime-footer").getByText(/^Refreshed /).waitFor();
      await page.getByTestId("realtime-footer").getByText(/^Totals since /).waitFor();
    }
    await page.screenshot({ path: join(artifactsDir, `realtime-${tag}.png`) });
    assert.deepEqual(errors, []);
  }
});

test("with the window hidden no snapshot is asked and the footer says Paused; showing it asks at once", async ({ open }) => {
  const { page } = await openRealtime(open);
  await appRow(page, "Firefox").waitFor();
  await page.evaluate(() => window.__quillFake.setHidden(true));
  await page.getByTestId("realtime-footer").getByText("· Paused", { exact: false }).waitFor();
  const before = await fakeCount(page, "get_realtime_snapshot");
  await page.clock.runFor(20_000);
  assert.equal(await fakeCount(page, "get_realtime_snapshot"), before);
  await page.evaluate(() => window.__quillFake.setHidden(false));
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") > n, before);
  assert.equal(await page.getByTestId("realtime-footer").getByText("Paused", { exact: false }).count(), 0);
});

test("a cached zone shows at once, refreshed only with automatic refresh on; a new session empties the cache", async ({ open }) => {
  const { page } = await openRealtime(open);
  await appRow(page, "Firefox").waitFor();
  const zone = (name) => page.getByRole("radiogroup", { name: "Traffic zone" }).getByRole("radio", { name, exact: true });
  await zone("Internet").click();
  await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.command === "get_realtime_snapshot" && c.args.zone === 1));
  await appRow(page, "Mail").waitFor();
  // manual: back to all zones shows the cached snapshot without asking
  await page.getByTestId("auto-refresh").click();
  await page.getByTestId("auto-refresh").getByText("Manual").waitFor();
  let before = (await snapshotCalls(page)).length;
  await zone("All zones").click();
  await page.getByTestId("summary-row-2").waitFor();
  await page.clock.runFor(6000);
  assert.equal((await snapshotCalls(page)).length, before);
  // automatic: the cached zone is shown and asked again
  await page.getByTestId("auto-refresh").click();
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") > n, before);
  // a snapshot of a new session clears the cached internet snapshot: going there with manual refresh asks
  await page.evaluate(() => { window.__quillFake.realtime.session = 8n; });
  before = (await snapshotCalls(page)).length;
  await page.clock.runFor(2100);
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") > n, before);
  await page.getByTestId("auto-refresh").click();
  before = (await snapshotCalls(page)).length;
  await zone("Internet").click();
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") > n, before);
  assert.equal((await snapshotCalls(page)).at(-1).zone, 1);
});

test("a realtime state change asks for a new snapshot", async ({ open }) => {
  const { page } = await openRealtime(open);
  await appRow(page, "Firefox").waitFor();
  await page.getByTestId("auto-refresh").click();
  await page.getByTestId("auto-refresh").getByText("Manual").waitFor();
  const before = await fakeCount(page, "get_realtime_snapshot");
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "stats", keys: [], revision: 1 }), serverTimeUnixMs: 1 });
  await page.clock.runFor(500);
  assert.equal(await fakeCount(page, "get_realtime_snapshot"), before);
  await page.getByTestId("auto-refresh").click();
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") === n + 1, before);
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "realtime", keys: [], revision: 2 }), serverTimeUnixMs: 1 });
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") === n + 2, before);
});

test("app details of 40 apps are asked in batches of 32, then only for new apps", async ({ open }) => {
  const apps = Array.from({ length: 40 }, (_, i) => app(i + 1));
  const { page } = await openRealtime(open, { apps, connections: [], names: {} });
  await appRow(page, "App 1").waitFor();
  const batches = () => page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_metadata").map((c) => c.args.appIds.length));
  await page.waitForFunction(() => window.__quillFake.count("get_realtime_metadata") === 2);
  assert.deepEqual(await batches(), [32, 8]);
  await page.evaluate(() => window.__quillFake.realtime.apps.push({ appId: 999, appIdentityId: 99, name: "Newcomer" }));
  await page.waitForFunction(() => window.__quillFake.count("get_realtime_metadata") === 3);
  assert.deepEqual(await batches(), [32, 8, 1]);
  assert.deepEqual(await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_metadata")[2].args.appIds), [999]);
  // an apps change asks for all of them again
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "apps", keys: [], revision: 3 }), serverTimeUnixMs: 1 });
  await page.waitForFunction(() => window.__quillFake.count("get_realtime_metadata") === 5);
  assert.deepEqual((await batches()).slice(3), [32, 9]);
});

test("the internet summary row opens all apps' connections in the internet zone with an App column and the learnt name", async ({ open }) => {
  const { page } = await openRealtime(open);
  await page.getByTestId("summary-row-1").waitFor();
  await page.getByTestId("summary-row-1").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connections-bar").getByText("Connections of all apps").waitFor();
  await page.getByRole("columnheader", { name: "App" }).waitFor();
  assert.equal(await page.getByRole("radiogroup", { name: "Traffic zone" }).getByRole("radio", { checked: true }).textContent(), "Internet");
  const last = (await snapshotCalls(page)).at(-1);
  assert.deepEqual([last.zone, last.appIdentityId, last.connections], [1, 0, true]);
  await page.getByTestId("connection-label").getByText("TCP  :50001 → example.test:443").waitFor();
  const lookups = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "lookup_ip_names").map((c) => c.args.items));
  assert.deepEqual(lookups[0].map((i) => i.ip).sort(), ["198.51.100.7", "203.0.113.10"]);
  assert.deepEqual(lookups[0].find((i) => i.ip === "203.0.113.10"), { ip: "203.0.113.10", firstSeen: (NOW - 60000) / 1000, lastSeen: (NOW - 1000) / 1000 });
  await page.screenshot({ path: join(artifactsDir, "realtime-connections.png") });
});

test("connections opened from a summary row sort the next snapshot's rows, the clicked row's focus gone with its view", async ({ open }) => {
  const { page } = await openRealtime(open);
  await page.getByTestId("summary-row-1").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connection-label").first().waitFor();
  await page.evaluate((now) => {
    const [first] = window.__quillFake.realtime.connections;
    window.__quillFake.realtime.connections.push({ ...first, id: 9100, localPort: 40000, remoteAddress: "203.0.113.99", createdAt: now - 5000 });
  }, NOW);
  const labels = () => page.evaluate(() => [...document.querySelectorAll("[data-testid=connection-label]")].map((e) => e.textContent));
  await page.clock.runFor(2100);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=connection-label]").length === 3);
  assert.match((await labels())[0], /^TCP {2}:40000 /, (await labels()).join(" | "));
});

test("51 latest connections show 50 with 50+; one opened from the panel comes back to the app's panel with Back", async ({ open }) => {
  const connections = Array.from({ length: 60 }, (_, i) => connection(i + 1, 1, { rateIn: 100 * (i + 1) }));
  for (const locale of ["en-US", "ar-EG"]) {
    const { page } = await openRealtime(open, { ...WORLD, connections }, { locale });
    await appRow(page, "Firefox").click();
    const panel = page.getByTestId("realtime-panel");
    await panel.getByTestId("latest-connection").first().waitFor();
    if (locale === "ar-EG") {
      await page.screenshot({ path: join(artifactsDir, "realtime-panel-ar.png") });
      continue;
    }
    assert.equal(await panel.getByTestId("latest-connection").count(), 50);
    assert.equal(await panel.getByTestId("latest-count").textContent(), "50+ connections");
    const latest = (await snapshotCalls(page)).find((c) => c.latest > 0);
    assert.deepEqual([latest.latest, latest.connections, latest.appIdentityId], [51, true, 1]);
    // busiest first of the 51 the service sent
    assert.match(await panel.getByTestId("latest-connection").first().textContent(), /:50051 →/);
    assert.match(await panel.getByTestId("latest-connection").last().textContent(), /:50002 →/);
    await panel.getByRole("button", { name: "Show all connections" }).waitFor();
    await panel.getByTestId("recent-traffic-chart").and(page.locator("[data-points='30']")).waitFor();
    await page.screenshot({ path: join(artifactsDir, "realtime-panel-en.png") });
    await panel.getByTestId("latest-connection").first().click();
    const connectionPanel = page.getByTestId("realtime-panel");
    await connectionPanel.getByTestId("panel-title").getByText("Outgoing TCP connection").waitFor();
    assert.equal(await page.evaluate(() => window.history.state.usr.realtimeDrawer.fromDrawer), true);
    await connectionPanel.getByRole("button", { name: "Back" }).click();
    await page.getByTestId("realtime-panel").getByTestId("panel-title").getByText("Firefox").waitFor();
    assert.equal(await page.getByTestId("connections-bar").count(), 0);
  }
});

test("a connection panel closed before going back leaves the app's panel closed", async ({ open }) => {
  const { page } = await openRealtime(open);
  await appRow(page, "Firefox").click();
  await page.getByTestId("realtime-panel").getByTestId("latest-connection").first().click();
  await page.getByTestId("realtime-panel").getByTestId("panel-title").getByText("Outgoing TCP connection").waitFor();
  await page.keyboard.press("Escape");
  await page.getByTestId("realtime-panel").waitFor({ state: "detached" });
  await page.getByTestId("connections-bar").getByRole("button", { name: "Back" }).click();
  await appRow(page, "Firefox").waitFor();
  await page.clock.runFor(500);
  assert.equal(await page.getByTestId("realtime-panel").count(), 0);
  assert.equal(await page.evaluate(() => window.history.state.usr?.realtimeDrawer), undefined);
});

test("a connection that leaves the snapshot keeps its panel, says so, and its chart stops", async ({ open }) => {
  const { page } = await openRealtime(open);
  await page.getByTestId("summary-row-1").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connection-label").getByText("TCP  :50001 → example.test:443").click();
  const panel = page.getByTestId("realtime-panel");
  await panel.getByTestId("remote-name").getByText("example.test").waitFor();
  await panel.getByTestId("port-service").getByText("https (443)").waitFor();
  await panel.getByTestId("port-service").getByText("http protocol over TLS/SSL").waitFor();
  await panel.getByTestId("connection-state").getByText("Open").waitFor();
  await page.waitForFunction(() => window.__quillFake.count("get_realtime_chart") >= 1);
  await page.evaluate(() => { const w = window.__quillFake.realtime; w.connections = w.connections.filter((c) => c.id !== 9001); });
  await panel.getByText("No longer in the current list").waitFor();
  const charts = await fakeCount(page, "get_realtime_chart");
  await page.clock.runFor(10_000);
  assert.equal(await fakeCount(page, "get_realtime_chart"), charts);
  assert.equal(await panel.getByTestId("panel-title").textContent(), "Outgoing TCP connection");
});

test("an ICMPv6 neighbour solicitation reads its type, code and meaning", async ({ open }) => {
  const icmp = connection(5, 1, { protocol: 58, localPort: 135, remotePort: 0, remoteAddress: "fe80::1", localAddress: "fe80::20", direction: 1, zone: 0 });
  const { page } = await openRealtime(open, { ...WORLD, connections: [icmp] });
  await page.getByTestId("summary-row-0").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connection-label").getByText("ICMPv6 Neighbor Solicitation (135)  → [fe80:0:0:0:0:0:0:1]").click();
  const message = page.getByTestId("realtime-panel").getByTestId("icmp-message");
  await message.getByText("Neighbor Solicitation — type 135, code 0").waitFor();
  await message.getByText("Asking which hardware address owns an IPv6 address — the IPv6 equivalent of ARP.").waitFor();
  assert.equal(await fakeCount(page, "get_realtime_port_service"), 0);
});

test("with connection charts off a connection shows the notice and an app still charts", async ({ open }) => {
  const { page } = await openRealtime(open, { ...WORLD, chartEnabled: false });
  await appRow(page, "Firefox").click();
  await page.getByTestId("realtime-panel").getByTestId("recent-traffic-chart").and(page.locator("[data-points='30']")).waitFor();
  assert.equal(await page.getByTestId("charts-disabled").count(), 0);
  await page.getByTestId("realtime-panel").getByTestId("latest-connection").first().click();
  await page.getByTestId("realtime-panel").getByTestId("panel-title").getByText("Outgoing TCP connection").waitFor();
  await page.getByTestId("charts-disabled").getByText("Connection charts are disabled.").waitFor();
  const charts = await page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_realtime_chart").map((c) => c.args.flowId));
  assert.ok(charts.every((flow) => flow === "0"), `chart flows ${charts}`);
  await page.getByRole("button", { name: "Enable connection charts in Settings" }).click();
  await page.getByTestId("realtime-panel").waitFor({ state: "detached" });
});

test("the firewall popover blocks an app in both directions and its outside click does not select a row", async ({ open }) => {
  const { page } = await openRealtime(open);
  const row = appRow(page, "Firefox");
  await row.getByRole("button", { name: "Firewall settings: Ask" }).click();
  const popover = page.getByTestId("firewall-popover");
  await popover.getByText("Applies to this app in both zones, not just this connection.").waitFor();
  // a press on another row closes the popover and nothing else
  await appRow(page, "Mail").click();
  await popover.waitFor({ state: "detached" });
  await page.clock.runFor(100);
  assert.equal(await page.getByTestId("realtime-panel").count(), 0);
  await row.getByRole("button", { name: "Firewall settings: Ask" }).click();
  await popover.getByRole("radio", { name: "Block incoming and outgoing connections" }).click();
  await row.getByRole("button", { name: "Firewall settings: Block" }).waitFor();
  const sent = await page.evaluate(() => window.__quillFake.calls.find((c) => c.command === "set_app_firewall_policy").args);
  assert.deepEqual(sent, { appId: 101, incoming: "deny", outgoing: "deny" });
  await page.evaluate(() => { window.__quillFake.realtime.policyError = "The firewall refused the change."; });
  await row.getByRole("button", { name: "Firewall settings: Block" }).click();
  await popover.getByRole("radio", { name: "Allow incoming and outgoing connections" }).click();
  await page.getByText("The firewall refused the change.").waitFor();
  await row.getByRole("button", { name: "Firewall settings: Block" }).waitFor();
});

test("Reset totals asks first, resets, and starts over from a new snapshot", async ({ open }) => {
  const { page } = await openRealtime(open);
  await appRow(page, "Firefox").waitFor();
  await page.getByRole("button", { name: "Realtime options" }).click();
  await page.getByRole("menuitem", { name: "Reset totals" }).click();
  await page.getByText("Reset all traffic totals?").waitFor();
  await page.screenshot({ path: join(artifactsDir, "realtime-reset.png") });
  await page.getByRole("alertdialog").getByRole("button", { name: "Reset totals" }).click();
  await page.getByText("Reset all traffic totals?").waitFor({ state: "detached" });
  assert.equal(await fakeCount(page, "reset_realtime_totals"), 1);
  const before = await fakeCount(page, "get_realtime_snapshot");
  await page.waitForFunction((n) => window.__quillFake.count("get_realtime_snapshot") > n, before);
  await appRow(page, "Firefox").waitFor();
});

test("sorting by Out in totals orders by the 64-bit total, largest first, ties by id", async ({ open }) => {
  const big = 2n ** 62n;
  const apps = [
    app(1, { name: "Alpha", totalOut: (big + 1n).toString() }),
    app(2, { name: "Beta", totalOut: big.toString() }),
    app(3, { name: "Gamma", totalOut: (big + 1n).toString() }),
  ];
  const { page } = await openRealtime(open, { apps, connections: [], names: {} });
  await page.getByRole("radio", { name: "Totals" }).click();
  await page.getByRole("columnheader", { name: "Out" }).getByRole("button").click();
  await page.locator("[role=columnheader][data-column=out][aria-sort=descending]").waitFor();
  await page.clock.runFor(2100);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=app-label]").length === 3);
  const order = () => page.evaluate(() => [...document.querySelectorAll("[data-testid=app-label]")].map((e) => e.textContent).join());
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=app-label]")].map((e) => e.textContent).join() === "Alpha,Gamma,Beta").catch(async (e) => {
    throw new Error(`order ${await order()}: ${e.message}`);
  });
});

test("hostile texts show as text and an oversized snapshot is refused while the last one stays", async ({ open }) => {
  const long = "x".repeat(200_000);
  const apps = [app(1, { name: "<img src=x onerror=alert(1)>", path: `C:\\${long}.exe` }), app(2, { name: long })];
  const world = { apps, connections: [connection(1, 1, { remoteAddress: "203.0.113.10" })], names: { "203.0.113.10": [{ name: `<b>${long}</b>`, source: "dnsCache", recordType: "A" }] } };
  const { page, errors } = await openRealtime(open, world);
  await appRow(page, "<img src=x onerror=alert(1)>").waitFor();
  assert.equal(await page.locator("[data-testid=realtime-page] img[src=x]").count(), 0);
  await page.getByTestId("summary-row-1").getByRole("button", { name: "Show connections" }).click();
  await page.getByTestId("connection-label").first().waitFor();
  await page.waitForFunction(() => document.querySelector("[data-testid=connection-label]")?.textContent.startsWith("TCP  :50001 → <b>x"));
  assert.equal(await page.locator("[data-testid=realtime-page] b").count(), 0);
  // a frame claiming one row more than a snapshot can hold
  await page.evaluate(() => { window.__quillFake.realtime.rowsOverride = { rows: [], kind: 4, zone: 1, rowCount: 99865 }; });
  // 16 MB of frame: encoding and decoding it takes a while on a loaded machine
  await page.getByTestId("realtime-error").getByText("Invalid Realtime snapshot.").waitFor({ timeout: 30_000 });
  assert.equal(await page.getByTestId("connection-label").count(), 1);
  // malformed name replies change nothing and break nothing
  await page.evaluate(() => {
    const w = window.__quillFake.realtime;
    w.rowsOverride = null;
    w.connections.push({ ...w.connections[0], id: 9100, remoteAddress: "198.51.100.77" });
    w.namesReply = () => ({ ok: true, value: JSON.stringify({ items: [{ ip: 5, names: "no" }] }) });
  });
  await page.getByTestId("connection-label").nth(1).waitFor();
  await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.command === "lookup_ip_names" && c.args.items.some((i) => i.ip === "198.51.100.77")));
  assert.equal(await page.getByTestId("realtime-error").count(), 0);
  await page.getByTestId("connection-label").getByText("TCP  :50001 → 198.51.100.77:443").waitFor();
  assert.deepEqual(errors, []);
});

test("rows sort by the app names once their details arrive, not by the ids shown before", async ({ open }) => {
  const apps = [app(1, { name: "Zeta" }), app(2, { name: "Alpha" }), app(3, { name: "Mu" })];
  const { page } = await openRealtime(open, { apps, connections: [], names: {} });
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=app-label]")].map((e) => e.textContent).join() === "Alpha,Mu,Zeta");
});

const RAW_KEY = /\b(realtime|stats|apps|appInfo|common|pages|discards)\.[a-zA-Z]+[a-zA-Z.]*/;

async function assertLabelled(page, where) {
  const body = await page.locator("body").innerText();
  assert.ok(!RAW_KEY.test(body), `${where}: raw key ${body.match(RAW_KEY)?.[0]}`);
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("button, [role=radio], [role=menuitem], [role=menuitemcheckbox], [role=columnheader]")]
      .filter((el) => !(el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title")))
      .map((el) => el.outerHTML.slice(0, 120)),
  );
  assert.deepEqual(unnamed, [], `${where}: unnamed controls`);
}

for (const [locale, tag, dir] of [["de-DE", "de", "ltr"], ["ar-EG", "ar", "rtl"]]) {
  test(`in ${tag} the Realtime page, its connections and both panels show no raw key and no unnamed control`, async ({ open }) => {
    const { page, errors } = await openRealtime(open, WORLD, { locale });
    await appRow(page, "Firefox").waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
    await assertLabelled(page, `${tag} apps view`);
    await appRow(page, "Firefox").click();
    await page.getByTestId("realtime-panel").getByTestId("latest-connection").first().waitFor();
    await assertLabelled(page, `${tag} app panel`);
    await page.getByTestId("realtime-panel").getByTestId("latest-connection").first().click();
    await page.getByTestId("realtime-panel").getByTestId("connection-info").waitFor();
    await page.getByTestId("realtime-panel").getByTestId("remote-name").waitFor();
    await assertLabelled(page, `${tag} connection panel`);
    await page.screenshot({ path: join(artifactsDir, `realtime-connection-panel-${tag}.png`) });
    assert.deepEqual(errors.map(String), []);
  });
}
