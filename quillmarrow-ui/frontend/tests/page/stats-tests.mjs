// Page tests of the Statistics and Traffic details pages and the app info dialog,
// against the statistics stand-in of stats-fixture.js.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount } from "./harness.mjs";

export const statsTests = [];
const test = (name, body) => statsTests.push({ name, body });

const openStats = (open, options = {}, extra = {}) =>
  open({ hash: "#/stats", setup: (o) => window.__installStatsFake(o), setupArg: options, ...extra });

const calls = (page, command) => page.evaluate((c) => window.__quillFake.calls.filter((x) => x.command === c).map((x) => x.args.requestJson ? JSON.parse(x.args.requestJson) : x.args), command);
const usr = (page) => page.evaluate(() => window.history.state?.usr ?? {});
const crumb = (page) => page.getByRole("navigation", { name: "Breadcrumb" }).locator("[aria-current=page]");
const periodRadio = (page, name) => page.getByRole("radiogroup", { name: "Stats period" }).getByRole("radio", { name, exact: true });
const rows = (page) => page.getByTestId("breakdown-row");

/** Clicks the chart over its point `index` (the chart spreads its points evenly over the plot). */
async function clickBucket(page, index) {
  const area = page.getByTestId("stats-chart-area").first();
  const count = Number(await area.getAttribute("data-points"));
  const box = await area.boundingBox();
  const plotLeft = box.x + 8;
  const plotWidth = box.width - 16;
  const x = plotLeft + ((index + 0.5) * plotWidth) / count;
  await page.mouse.move(x, box.y + box.height / 2 - 10);
  await page.mouse.move(x + 1, box.y + box.height / 2 - 10);
  await page.mouse.click(x + 1, box.y + box.height / 2 - 10);
}

async function drillToMonth(page) {
  await periodRadio(page, "All").click();
  await page.getByTestId("stats-chart-area").first().and(page.locator("[data-points='6']")).waitFor();
  await clickBucket(page, 5);
  await crumb(page).filter({ hasText: "2026" }).waitFor();
  await page.getByTestId("stats-chart-area").first().and(page.locator("[data-points='12']")).waitFor();
  await clickBucket(page, 2);
  await crumb(page).filter({ hasText: "March" }).waitFor();
}

test("All, then a year, a month, a day and an hour by bar clicks; Back walks back one level per press", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().waitFor();
  await drillToMonth(page);
  await page.getByTestId("stats-chart-area").first().and(page.locator("[data-points='31']")).waitFor();
  await clickBucket(page, 1);
  await crumb(page).filter({ hasText: /^2$/ }).waitFor();
  await page.getByTestId("stats-chart-area").first().and(page.locator("[data-points='24']")).waitFor();
  await clickBucket(page, 10);
  await crumb(page).filter({ hasText: "10:00" }).waitFor();
  assert.equal((await usr(page)).viewHistory.stats.depth, 5);
  await page.screenshot({ path: join(artifactsDir, "stats-drilled-hour.png") });
  // the hour has no finer level: a click there changes nothing
  await clickBucket(page, 3);
  await page.clock.runFor(200);
  assert.equal((await usr(page)).viewHistory.stats.depth, 5);
  const back = page.getByRole("button", { name: "Back", exact: true });
  for (const [expected, depth] of [[/^2$/, 4], ["March", 3], ["2026", 2], ["All", 1]]) {
    await back.click();
    await page.clock.runFor(150);
    await crumb(page).filter({ hasText: expected }).waitFor();
    assert.equal((await usr(page)).viewHistory.stats.depth, depth);
  }
  await back.click();
  await page.clock.runFor(150);
  await periodRadio(page, "Last hour").and(page.locator("[aria-checked=true]")).waitFor();
  await back.waitFor({ state: "detached" });
});

test("a filter set at depth 3 and cleared returns to depth 3 without a filter", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().waitFor();
  await drillToMonth(page);
  assert.equal((await usr(page)).viewHistory.stats.depth, 3);
  await rows(page).first().getByRole("button", { name: /Browser/ }).click();
  await page.getByTestId("stats-filter-banner").getByText("Browser").waitFor();
  const filtered = await usr(page);
  assert.deepEqual([filtered.viewHistory.stats.depth, filtered.statsView.entityFilter.appId, filtered.viewHistory.stats.clearAnchor.depth], [4, 101, 3]);
  const filterRequest = (await calls(page, "get_traffic_stats")).at(-1);
  assert.deepEqual(filterRequest.filter, { appId: 101 });
  await page.getByRole("radio", { name: /Remote IPs/ }).click();
  await page.waitForFunction(() => window.history.state?.usr?.viewHistory?.stats?.depth === 5);
  await page.getByTestId("stats-filter-banner").getByRole("button", { name: "Clear" }).click();
  await page.getByTestId("stats-filter-banner").waitFor({ state: "detached" });
  await crumb(page).filter({ hasText: "March" }).waitFor();
  const cleared = await usr(page);
  assert.equal(cleared.viewHistory.stats.depth, 3);
  assert.equal(cleared.statsView.entityFilter, null);
  assert.equal(cleared.viewHistory.stats.clearAnchor, undefined);
  assert.equal(cleared.statsView.breakdown, "apps");
});

test("ten apps metadata events within 250 ms load the statistics once", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().waitFor();
  await page.clock.runFor(400);
  // the page's time stands still between the test's steps, however slow the machine is
  await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
  const before = await fakeCount(page, "get_traffic_stats");
  for (let i = 0; i < 10; i++) {
    await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "apps", keys: ["metadata"], revision: i + 1 }), serverTimeUnixMs: 1 });
    await page.clock.runFor(20);
  }
  await page.clock.runFor(300);
  assert.equal((await fakeCount(page, "get_traffic_stats")) - before, 1);
  // an apps event about other keys does not reload
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "apps", keys: ["icon"], revision: 20 }), serverTimeUnixMs: 1 });
  await page.clock.runFor(400);
  assert.equal((await fakeCount(page, "get_traffic_stats")) - before, 1);
});

for (const order of [["first", "second"], ["second", "first"]]) {
  test(`of two fast period changes only the newer reply shows (replies ${order.join(" then ")})`, async ({ open }) => {
    const { page } = await openStats(open);
    await rows(page).first().waitFor();
    await page.evaluate(() => {
      const fake = window.__quillFake;
      const base = fake.handlers.get_traffic_stats;
      fake.held = [];
      fake.handlers.get_traffic_stats = (args) =>
        new Promise((resolve) => {
          const request = JSON.parse(args.requestJson);
          const reply = JSON.parse(base(args).value);
          reply.stats.receivedBytes = request.period === "last30Days" ? 30 * 1024 ** 2 : 24 * 1024 ** 2;
          reply.stats.sentBytes = 0;
          fake.held.push(() => resolve({ ok: true, value: JSON.stringify(reply) }));
        });
    });
    await periodRadio(page, "Last 24 hours").click();
    await periodRadio(page, "Last 30 days").click();
    await page.waitForFunction(() => window.__quillFake.held.length === 2);
    const release = (i) => page.evaluate((n) => window.__quillFake.held[n](), i);
    await release(order[0] === "first" ? 0 : 1);
    await page.clock.runFor(50);
    await release(order[0] === "first" ? 1 : 0);
    await page.clock.runFor(50);
    await page.getByTestId("stats-total").filter({ hasText: "30 MB" }).waitFor();
    await page.clock.runFor(100);
    assert.match(await page.getByTestId("stats-total").textContent(), /30 MB/);
  });
}

test("the direction Total asks for mode both, Dual for one received and one sent list", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().waitFor();
  await page.getByRole("radio", { name: /Protocols/ }).click();
  await rows(page).filter({ hasText: "TCP" }).first().waitFor();
  const lists = async () => (await calls(page, "get_cnn_breakdown")).filter((r) => r.limit === 500 && r.breakdown === "protocols");
  assert.deepEqual((await lists()).map((r) => r.mode).sort(), ["received", "sent"]);
  await page.getByRole("radiogroup", { name: "Internet breakdown direction" }).getByRole("radio", { name: "Total" }).click();
  await page.waitForFunction(() => window.__quillFake.calls.filter((c) => c.command === "get_cnn_breakdown").length > 7);
  assert.deepEqual((await lists()).map((r) => r.mode), ["received", "sent", "both"]);
  const counts = (await calls(page, "get_cnn_breakdown")).filter((r) => r.limit === 1);
  assert.deepEqual(counts.map((r) => r.breakdown), ["remoteIps", "remotePorts", "localPorts", "protocols", "users"]);
});

test("a 1,234-row remote-port list scrolled to row 1,100 asks for offsets 0, 500 and 1,000 once each", async ({ open }) => {
  const { page } = await openStats(open, { breakdownTotals: { remoteIps: 3, remotePorts: 1234, localPorts: 2, protocols: 2, users: 2 } });
  await rows(page).first().waitFor();
  await page.getByRole("radio", { name: /Remote ports/ }).click();
  await rows(page).first().waitFor();
  const scroller = page.getByTestId("breakdown-scroll");
  for (let top = 0; top <= 1100 * 52; top += 40 * 52) {
    await scroller.evaluate((element, y) => (element.scrollTop = y), top);
    await page.clock.runFor(30);
  }
  await scroller.evaluate((element) => (element.scrollTop = 1100 * 52));
  await page.clock.runFor(100);
  await rows(page).getByText("2100", { exact: true }).first().waitFor();
  const pages = (await calls(page, "get_cnn_breakdown")).filter((r) => r.breakdown === "remotePorts" && r.limit === 500);
  for (const mode of ["received", "sent"]) assert.deepEqual(pages.filter((r) => r.mode === mode).map((r) => r.offset), [0, 500, 1000], mode);
  await page.screenshot({ path: join(artifactsDir, "stats-remote-ports-scrolled.png") });
});

test("a selected remote IP clicked again opens Traffic details with the page's range and totalBytes descending", async ({ open }) => {
  const { page } = await openStats(open, { shiftStart: 300 });
  await rows(page).first().waitFor();
  await page.getByRole("radio", { name: /Remote IPs/ }).click();
  const row = rows(page).first().getByRole("button", { name: /cdn\.example\.test/ });
  await row.click();
  await page.getByTestId("stats-filter-banner").waitFor();
  await rows(page).first().and(page.locator("[data-selected=true]")).waitFor();
  await rows(page).first().getByRole("button", { name: /cdn\.example\.test/ }).click();
  await page.getByRole("heading", { level: 1, name: "Traffic details" }).waitFor();
  const loaded = (await calls(page, "get_traffic_stats")).at(-1);
  const report = (await usr(page)).cnnIdentity;
  assert.deepEqual(report.periodRange, { period: loaded.period, start: loaded.periodStart - 300, endExclusive: loaded.periodEndExclusive, bucketSeconds: loaded.bucketSeconds, bucketMode: loaded.bucketMode });
  assert.deepEqual([report.sortBy, report.sortDirection, report.zone, report.filter.remoteAddress], ["totalBytes", "desc", "internet", "198.51.100.0"]);
  await page.getByTestId("identity-row").first().waitFor();
  const request = (await calls(page, "get_cnn_identity_report")).at(-1);
  assert.deepEqual([request.periodStart, request.sortBy, request.sortDirection, request.offset, request.limit], [loaded.periodStart - 300, "totalBytes", "desc", 0, 100]);
  assert.deepEqual(request.filter, { remoteAddress: "198.51.100.0" });
  assert.equal(await page.getByRole("button", { name: "Statistics", exact: true }).getAttribute("aria-current"), "page");
});

test("a port filter hides Port in Traffic details and disables its menu item, whatever was stored", async ({ open }) => {
  const { page } = await openStats(open, {}, {});
  await page.evaluate(() => localStorage.setItem("quillmarrow-cnn-identity-column-visibility-v1", JSON.stringify({ port: true, user: true, bogus: true })));
  await rows(page).first().waitFor();
  await page.getByRole("radio", { name: /Remote ports/ }).click();
  await rows(page).first().getByRole("button", { name: /1000/ }).click();
  await rows(page).first().and(page.locator("[data-selected=true]")).getByRole("button", { name: /1000/ }).click();
  await page.getByTestId("identity-row").first().waitFor();
  const headers = await page.getByRole("columnheader").allTextContents();
  assert.ok(!headers.includes("Port"), headers.join(","));
  assert.ok(headers.includes("User"), "the stored choice shows User");
  await page.getByRole("button", { name: "Traffic details columns" }).click();
  const port = page.getByRole("menuitemcheckbox", { name: "Port" });
  assert.equal(await port.getAttribute("aria-disabled"), "true");
  assert.equal(await port.getAttribute("aria-checked"), "false");
  await page.screenshot({ path: join(artifactsDir, "traffic-details-columns-menu.png") });
  // unchecking a column keeps the menu open and stores only that column
  await page.getByRole("menuitemcheckbox", { name: "Protocol" }).click();
  await page.getByRole("menuitemcheckbox", { name: "Protocol", checked: false }).waitFor();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("quillmarrow-cnn-identity-column-visibility-v1")));
  assert.deepEqual(stored, { user: true, protocol: false });
});

test("Remote address sorts ascending, again descending, then Total descending", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().getByRole("button", { name: /Browser/ }).click();
  await rows(page).first().and(page.locator("[data-selected=true]")).getByRole("button", { name: /Browser/ }).click();
  await page.getByTestId("identity-row").first().waitFor();
  assert.equal(await page.getByTestId("identity-filter-label").textContent(), "Apps: Browser");
  const sorts = [];
  for (const header of ["Remote address", "Remote address", "Total"]) {
    await page.getByRole("columnheader").getByRole("button", { name: header }).click();
    await page.clock.runFor(50);
    await page.getByTestId("identity-row").first().waitFor();
    const last = (await calls(page, "get_cnn_identity_report")).at(-1);
    sorts.push(`${last.sortBy} ${last.sortDirection}`);
  }
  assert.deepEqual(sorts, ["remoteAddress asc", "remoteAddress desc", "totalBytes desc"]);
  const headers = await page.getByRole("columnheader").allTextContents();
  assert.ok(!headers.includes("App"), "an app filter hides the App column");
  await page.screenshot({ path: join(artifactsDir, "traffic-details.png") });
});

const appDetail = (id, extra = {}) => ({
  appId: id, appIdentityId: id + 90, appType: "win32", displayName: id === 11 ? "Browser" : "Mailer", path: `C:\\Program Files\\App${id}\\2.4.1\\app${id}.exe`,
  executableExists: true, signatureStatus: "valid", signatureSigner: "Example Signer", firewallPolicy: { incoming: "ask", outgoing: "ask", userEditable: true }, ...extra,
});

test("the app info dialog closed while its detail loads and opened for another app never shows the first", async ({ open }) => {
  const { page } = await openStats(open);
  await rows(page).first().waitFor();
  await page.evaluate((details) => {
    const fake = window.__quillFake;
    fake.held = [];
    const hold = (args) => new Promise((resolve) => fake.held.push({ appId: args.appId, release: () => resolve({ ok: true, value: JSON.stringify(details[args.appId]) }) }));
    fake.handlers.get_app_detail = hold;
    fake.handlers.refresh_one_app = hold;
  }, { 11: appDetail(11), 12: appDetail(12) });
  const column = page.getByTestId("stats-breakdown");
  await column.getByRole("button", { name: "App info" }).first().click();
  const title = page.getByTestId("app-info-title");
  await title.filter({ hasText: "Browser" }).waitFor();
  // the first Escape may close the tooltip of the focused copy button
  for (let i = 0; i < 3 && (await title.count()) > 0; i++) {
    await page.keyboard.press("Escape");
    await page.clock.runFor(50);
  }
  await title.waitFor({ state: "detached" });
  await rows(page).filter({ hasText: "Mailer" }).getByRole("button", { name: "App info" }).click();
  await title.filter({ hasText: "Mailer" }).waitFor();
  await page.waitForFunction(() => window.__quillFake.held.length === 2);
  await page.evaluate(() => window.__quillFake.held[0].release());
  await page.clock.runFor(100);
  assert.equal(await title.textContent(), "Mailer");
  await page.evaluate(() => window.__quillFake.held[1].release());
  await page.waitForFunction(() => window.__quillFake.held.length === 3);
  await page.evaluate(() => window.__quillFake.held[2].release());
  await page.getByText("Example Signer").first().waitFor();
  assert.equal(await title.textContent(), "Mailer");
  assert.equal(await page.getByText("Browser", { exact: true }).count() > 0, true, "the list behind still names Browser");
  await page.screenshot({ path: join(artifactsDir, "app-info-dialog.png") });
});

test("Block in the app info dialog drops the app's pending request at once and reloads the list when the change fails", async ({ open }) => {
  const { page } = await openStats(open, {}, {});
  await page.evaluate((detail) => {
    const fake = window.__quillFake;
    fake.pending = [{ appId: 11, appIdentityId: 101, name: "Browser", path: detail.path, outbound: true, protocol: 6, pendingCount: 1, attemptCount: 1, firstSeen: 1, lastSeen: 2, remoteEndpoints: [], remoteNames: [] }];
    fake.handlers.get_app_detail = () => ({ ok: true, value: JSON.stringify(detail) });
    fake.handlers.refresh_one_app = () => ({ ok: true, value: JSON.stringify(detail) });
    fake.held = [];
    fake.handlers.set_app_firewall_policy = () => new Promise((resolve) => fake.held.push(() => resolve({ ok: false, error: "Quillmarrow could not apply the firewall policy." })));
  }, appDetail(11, { appIdentityId: 101 }));
  const badge = page.locator("[data-badge=count]");
  await badge.filter({ hasText: "1" }).waitFor();
  await page.getByTestId("stats-breakdown").getByRole("button", { name: "App info" }).first().click();
  await page.getByText("Example Signer").first().waitFor();
  const lists = await fakeCount(page, "list_pending_firewall_requests");
  await page.getByRole("radio", { name: "Block incoming and outgoing connections" }).click();
  await badge.waitFor({ state: "detached" });
  assert.equal(await fakeCount(page, "list_pending_firewall_requests"), lists);
  const sent = (await calls(page, "set_app_firewall_policy"))[0];
  assert.deepEqual(sent, { appId: 11, incoming: "deny", outgoing: "deny" });
  await page.evaluate(() => window.__quillFake.held[0]());
  await page.getByRole("alert").filter({ hasText: "Quillmarrow could not apply the firewall policy." }).waitFor();
  await page.waitForFunction((n) => window.__quillFake.calls.filter((c) => c.command === "list_pending_firewall_requests").length > n, lists);
  await badge.filter({ hasText: "1" }).waitFor();
});

const HOSTILE = "<img src=x onerror=window.__pwned=1>";

test("hostile and malformed replies show as text with their defaults and no page error", async ({ open }) => {
  const long = "N".repeat(200_000);
  const { page, errors } = await openStats(open, {
    apps: [
      { appId: "7", displayName: HOSTILE, receivedBytes: "12", sentBytes: 5 },
      { appId: 8, displayName: long, receivedBytes: 40, iconToken: 3 },
      { receivedBytes: 3, name: null },
    ],
  });
  await page.evaluate((hostile) => {
    const fake = window.__quillFake;
    const base = fake.handlers.get_cnn_breakdown;
    fake.handlers.get_cnn_breakdown = (args) => {
      const request = JSON.parse(args.requestJson);
      if (request.limit === 1) return base(args);
      const rows = request.breakdown === "users"
        ? [{ key: "S-1", label: hostile, receivedBytes: "x" }, { key: 5, label: 6 }]
        : [{ key: "192.0.2.1", label: "192.0.2.1", remoteAddress: "192.0.2.1", remoteName: hostile, remoteNames: [hostile, 4], receivedBytes: 9, sentBytes: 1 }, { rows: "x" }];
      return { ok: true, value: JSON.stringify({ totalCount: "2", rows }) };
    };
  }, HOSTILE);
  await rows(page).filter({ hasText: HOSTILE }).first().waitFor();
  await rows(page).filter({ hasText: "Unknown" }).first().waitFor();
  for (const breakdown of [/Remote IPs/, /Users/]) {
    await page.getByRole("radio", { name: breakdown }).click();
    await rows(page).filter({ hasText: HOSTILE }).first().waitFor();
  }
  assert.equal(await page.locator("img[src=x]").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors.map(String), []);
  await page.screenshot({ path: join(artifactsDir, "stats-hostile-input.png") });
});

const RAW_KEY = /\b(stats|appInfo|common|pages)\.[a-zA-Z]+\.[a-zA-Z.]+/;

/** Every button and radio names itself, and no text on the page is a table key. */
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

for (const [locale, tag, dir] of [["de-DE", "de", "ltr"], ["ar-EG", "ar", "rtl"], ["en-US", "en", "ltr"]]) {
  test(`in ${tag} the Statistics page, Traffic details and the app info dialog show no raw key and no empty label`, async ({ open }) => {
    const { page, errors } = await openStats(open, {}, { locale });
    // the language's bundle loads before the first rows
    await rows(page).first().waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
    await page.clock.runFor(300);
    await assertLabelled(page, `${tag} statistics`);
    await page.screenshot({ path: join(artifactsDir, `stats-page-${tag}.png`) });
    await page.getByTestId("stats-breakdown").getByRole("radiogroup").first().waitFor();
    await page.getByRole("radiogroup").nth(3).getByRole("radio").nth(1).click();
    await rows(page).first().waitFor();
    await page.screenshot({ path: join(artifactsDir, `stats-breakdown-remote-ips-${tag}.png`) });
    await rows(page).first().locator("button[aria-pressed]").click();
    await rows(page).first().and(page.locator("[data-selected=true]")).locator("button[aria-pressed]").click();
    await page.getByTestId("identity-row").first().waitFor();
    await assertLabelled(page, `${tag} traffic details`);
    await page.screenshot({ path: join(artifactsDir, `traffic-details-${tag}.png`) });
    await page.getByTestId("identity-row").first().click();
    await page.getByRole("dialog").waitFor();
    await assertLabelled(page, `${tag} connection detail`);
    await page.getByRole("dialog").getByRole("button").filter({ has: page.locator("svg.lucide-info") }).click();
    await page.getByTestId("app-info-title").waitFor();
    await page.clock.runFor(200);
    await assertLabelled(page, `${tag} app info`);
    await page.screenshot({ path: join(artifactsDir, `app-info-dialog-${tag}.png`) });
    assert.deepEqual(errors.map(String), []);
  });
}
