// Page tests of the DNS names page: paging and filtering requests, sorting, column sizing,
// failures and hostile texts, in both reading directions.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir } from "./harness.mjs";

export const dnsTests = [];
const test = (name, body) => dnsTests.push({ name, body });

const DIRECTIONS = [
  { locale: "en-US", tag: "en" },
  { locale: "ar-EG", tag: "ar" },
];

/**
 * A service with `total` learnt names: a filter keeps the names that hold its text, a source keeps that source's rows.
 * `options.rows` replaces the generated rows, `options.sources` the reply's source list.
 */
function dnsService(options) {
  const fake = window.__quillFake;
  const SOURCES = ["dnsCache", "browser", "reverseDns", "dnsQuery"];
  const base = 1772452800;
  const generated = (i) => ({
    id: i + 1, addressFamily: 2, firstSeen: base - 3600 - i * 60, lastSeen: base - i * 30,
    dnsName: i % 7 === 0 ? `cdn-${i}.example.test` : `host${i}.quillmarrow.test`, ipAddress: `203.0.113.${i % 256}`, recordType: "A",
    source: SOURCES[i % SOURCES.length],
  });
  const all = options.rows ?? Array.from({ length: options.total ?? 40 }, (_, i) => generated(i));
  fake.handlers.get_browser_connector_enabled = () => ({
    ok: true, value: JSON.stringify({ browserConnectorEnabled: options.connector !== "disabled", browserConnectorStatus: options.connector ?? "active" }),
  });
  fake.handlers.get_dns_metadata_summary = () =>
    options.summaryError
      ? { ok: false, error: options.summaryError }
      : { ok: true, value: JSON.stringify({ totalUniqueDomains: 1234567, totalUniqueIpAddresses: 2345, dnsCacheUniqueDomains: 987, browserUniqueDomains: 65 }) };
  fake.handlers.get_dns_metadata = (args) => {
    const request = JSON.parse(args.requestJson);
    if (options.tableError) return { ok: false, error: options.tableError };
    const kept = all.filter((r) => r.dnsName.includes(request.nameFilter) && (request.source === "all" || r.source === request.source));
    const reply = { totalCount: kept.length, sources: options.sources ?? SOURCES, rows: kept.slice(request.offset, request.offset + request.limit) };
    if (options.holdPagesAfter !== undefined && request.offset > options.holdPagesAfter) return new Promise(() => undefined);
    return { ok: true, value: JSON.stringify(reply) };
  };
}

const requests = (page) =>
  page.evaluate(() => window.__quillFake.calls.filter((c) => c.command === "get_dns_metadata").map((c) => JSON.parse(c.args.requestJson)));

async function openDns(open, options = {}, locale = "en-US") {
  const opened = await open({ hash: "#/dns", locale, setup: dnsService, setupArg: options });
  await opened.page.getByTestId("dns-page").waitFor();
  return opened;
}

test("the DNS page opens on last seen, newest first, with the summary figures and the connector badge, in both directions", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openDns(open, { total: 1200 }, locale);
    await page.getByTestId("dns-row").first().waitFor();
    assert.deepEqual(await requests(page), [{ offset: 0, limit: 500, sortBy: "lastSeen", sortDirection: "desc", nameFilter: "", source: "all" }]);
    const summary = page.getByTestId("dns-summary");
    await summary.getByText("1,234,567").or(summary.getByText("١٬٢٣٤٬٥٦٧")).waitFor();
    assert.equal(await page.getByTestId("browser-connector-badge").textContent(), "Browser connector active");
    assert.equal(await page.locator("[role=columnheader][aria-sort=descending]").getAttribute("data-column"), "lastSeen");
    // the first row's name is sticky at the line's start and the body shows only the rows in view
    const rendered = await page.getByTestId("dns-row").count();
    assert.ok(rendered > 5 && rendered < 60, `${rendered} rows are in the document`);
    assert.equal(await page.getByTestId("dns-row").first().evaluate((row) => row.getBoundingClientRect().height), 41);
    await page.screenshot({ path: join(artifactsDir, `dns-${tag}.png`) });
    await page.getByRole("button", { name: "Unique domains information" }).hover();
    await page.getByText("Total number of unique domain names Quillmarrow has found.").waitFor();
    assert.deepEqual(errors, []);
  }
});

test("typing exa then example within 250 ms sends one request for example, and blanks send an empty filter", async ({ open }) => {
  const { page } = await openDns(open);
  await page.getByTestId("dns-row").first().waitFor();
  // from here on the page's time moves only when the test moves it
  await page.clock.pauseAt(new Date("2026-03-02T12:05:00Z"));
  const field = page.getByRole("textbox", { name: "DNS name filter" });
  await field.fill("exa");
  await page.clock.runFor(120);
  await field.fill("example");
  await page.clock.runFor(249);
  assert.equal((await requests(page)).length, 1);
  await page.clock.runFor(10);
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 2);
  assert.deepEqual((await requests(page)).map((r) => r.nameFilter), ["", "example"]);
  await page.getByTestId("dns-row-count").filter({ hasText: "6 rows" }).waitFor();
  await field.fill("   ");
  await page.clock.runFor(260);
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 3);
  assert.equal((await requests(page)).at(-1).nameFilter, "");
  await field.fill(" cdn-7 ");
  await page.clock.runFor(260);
  await page.getByTestId("dns-row-count").filter({ hasText: "1 rows" }).waitFor();
  assert.equal((await requests(page)).at(-1).nameFilter, "cdn-7");
  // the clear button applies at once
  await page.getByRole("button", { name: "Clear DNS name filter" }).click();
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 5);
  assert.equal((await requests(page)).at(-1).nameFilter, "");
  assert.equal(await field.inputValue(), "");
});

test("a header sorts by its column, a second click flips it, and dates start newest first", async ({ open }) => {
  const { page } = await openDns(open);
  await page.getByTestId("dns-row").first().waitFor();
  const header = (name) => page.getByRole("columnheader").filter({ hasText: name });
  await header("DNS name").getByRole("button").click();
  await header("DNS name").and(page.locator("[aria-sort=ascending]")).waitFor();
  await header("DNS name").getByRole("button").click();
  await header("DNS name").and(page.locator("[aria-sort=descending]")).waitFor();
  await header("First seen").getByRole("button").click();
  await header("First seen").and(page.locator("[aria-sort=descending]")).waitFor();
  await header("IP address").getByRole("button").click();
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 5);
  assert.deepEqual((await requests(page)).map((r) => `${r.sortBy} ${r.sortDirection} ${r.offset}`), [
    "lastSeen desc 0", "dnsName asc 0", "dnsName desc 0", "firstSeen desc 0", "ipAddress asc 0",
  ]);
  assert.equal(await header("Last seen").getAttribute("aria-sort"), "none");
});

test("scrolling asks only for the pages in view, never twice, and a new sort starts over at the top", async ({ open }) => {
  const { page } = await openDns(open, { total: 1700, holdPagesAfter: 1000 });
  await page.getByTestId("dns-row").first().waitFor();
  await page.getByTestId("dns-row-count").filter({ hasText: "1,700 rows" }).waitFor();
  const body = page.getByTestId("dns-table-body");
  const scrollTo = async (row) => {
    await body.evaluate((element, top) => { element.scrollTop = top; element.dispatchEvent(new Event("scroll")); }, row * 41);
    await page.clock.runFor(50);
  };
  await scrollTo(495);
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 2);
  await scrollTo(700);
  await scrollTo(1690);
  // page 3 never answers: its rows stay placeholders
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 3);
  await page.getByTestId("dns-row-placeholder").first().waitFor();
  await scrollTo(1200);
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 4);
  // loaded pages and the one in flight are not asked again
  await scrollTo(600);
  await scrollTo(1690);
  await page.clock.runFor(100);
  assert.deepEqual((await requests(page)).map((r) => r.offset), [0, 500, 1500, 1000]);
  await page.getByRole("button", { name: "Refresh DNS names" }).and(page.locator(":disabled")).waitFor();
  await page.getByRole("columnheader").filter({ hasText: "Source" }).getByRole("button").click();
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 5);
  assert.deepEqual((await requests(page)).at(-1), { offset: 0, limit: 500, sortBy: "source", sortDirection: "asc", nameFilter: "", source: "all" });
  await page.getByTestId("dns-row").first().waitFor();
  assert.equal(await body.evaluate((element) => element.scrollTop), 0);
});

test("a DNS-name column dragged 300 px towards the line's start stops at 180 px and a double click restores 280 px", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page } = await openDns(open, {}, locale);
    await page.getByTestId("dns-row").first().waitFor();
    const column = page.locator("[role=columnheader][data-column=dnsName]");
    const handle = page.getByTestId("dns-resize-dnsName");
    const width = () => column.evaluate((element) => element.getBoundingClientRect().width);
    const towardsStart = tag === "ar" ? 1 : -1;
    const box = await handle.boundingBox();
    const drag = async (travel) => {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + travel / 2, box.y + box.height / 2);
      await page.mouse.move(box.x + box.width / 2 + travel, box.y + box.height / 2);
      await page.mouse.up();
    };
    assert.equal(await width(), 280);
    await drag(40 * -towardsStart);
    assert.equal(await width(), 320, tag);
    await handle.dblclick();
    assert.equal(await width(), 280, tag);
    await drag(300 * towardsStart);
    assert.equal(await width(), 180, tag);
    // the body's cells follow the header
    assert.equal(await page.getByTestId("dns-row").first().locator("[role=cell]").first().evaluate((cell) => cell.getBoundingClientRect().width), 180);
    await handle.dblclick();
    assert.equal(await width(), 280, tag);
  }
});

test("a chosen source that the next reply no longer lists stays selectable", async ({ open }) => {
  const { page } = await openDns(open);
  await page.getByTestId("dns-row").first().waitFor();
  const select = page.getByTestId("dns-source-select");
  assert.deepEqual(await select.locator("option").allTextContents(), ["All sources", "System Cache", "Browser", "Reverse DNS", "System Lookups"]);
  await page.evaluate(() => {
    const fake = window.__quillFake;
    const earlier = fake.handlers.get_dns_metadata;
    fake.handlers.get_dns_metadata = (args) => {
      const reply = earlier(args);
      return { ok: true, value: JSON.stringify({ ...JSON.parse(reply.value), sources: ["dnsCache", "fooBar_baz"] }) };
    };
  });
  await select.selectOption("reverseDns");
  await page.waitForFunction(() => window.__quillFake.count("get_dns_metadata") === 2);
  await select.locator("option", { hasText: "Foo Bar Baz" }).waitFor({ state: "attached" });
  assert.deepEqual(await select.locator("option").allTextContents(), ["All sources", "System Cache", "Foo Bar Baz", "Reverse DNS"]);
  assert.equal(await select.inputValue(), "reverseDns");
  assert.equal((await requests(page)).at(-1).source, "reverseDns");
});

test("failures show their texts: the table's in place of the card, the summary's under the tiles", async ({ open }) => {
  const { page } = await openDns(open, { tableError: "DNS metadata is not ready.", summaryError: "Quillmarrow did not answer." });
  await page.getByTestId("dns-table-error").filter({ hasText: "DNS metadata is not ready." }).waitFor();
  await page.getByTestId("dns-summary-error").filter({ hasText: "DNS summary unavailable: Quillmarrow did not answer." }).waitFor();
  assert.equal(await page.getByTestId("dns-table").count(), 0);
  assert.deepEqual(await page.getByTestId("dns-kpi-value").allTextContents(), ["...", "...", "...", "..."]);
  assert.equal(await page.getByTestId("browser-connector-badge").textContent(), "Browser connector active");
  // the refresh button tries again
  await page.evaluate(() => {
    window.__quillFake.handlers.get_dns_metadata = () => ({ ok: true, value: JSON.stringify({ rows: [{ id: 1, dnsName: "", ipAddress: "", source: "", firstSeen: 0, lastSeen: 0 }] }) });
  });
  await page.getByRole("button", { name: "Refresh DNS names" }).click();
  const row = page.getByTestId("dns-row");
  await row.waitFor();
  assert.deepEqual(await row.locator("[role=cell]").allTextContents(), ["Unknown", "Unknown", "Unknown", "Unknown", "Unknown"]);
  await page.getByTestId("dns-row-count").filter({ hasText: "1 rows" }).waitFor();
  assert.ok((await page.evaluate(() => window.__quillFake.count("get_browser_connector_enabled"))) >= 2);
});

test("markup and 200,000-character names and addresses show as cut text, and a stale connector shows its badge", async ({ open }) => {
  const long = "a".repeat(199_990) + ".long.test";
  const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const rows = [
    { id: 1, dnsName: markup, ipAddress: "<script>window.__pwned=2</script>", source: "<i>src</i>", firstSeen: 1772452800, lastSeen: 1772452860 },
    { id: 2, dnsName: long, ipAddress: "2001:db8:" + "f".repeat(200_000), source: "x".repeat(200_000), firstSeen: 1772452800, lastSeen: 1772452860 },
  ];
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openDns(open, { rows, connector: "stale" }, locale);
    await page.getByTestId("dns-row").nth(1).waitFor();
    const cells = page.getByTestId("dns-row").first().locator("[role=cell]");
    assert.equal(await cells.first().textContent(), markup);
    assert.equal(await page.locator("[data-testid=dns-table] img, [data-testid=dns-table] b, [data-testid=dns-table] script").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const longCell = page.getByTestId("dns-row").nth(1).locator("[role=cell]").first();
    assert.equal(await longCell.locator("span").getAttribute("title"), long);
    assert.equal(await longCell.evaluate((cell) => cell.getBoundingClientRect().width), 280);
    const badge = page.getByTestId("browser-connector-badge");
    assert.equal(await badge.textContent(), "No browser message in 15 min");
    await page.screenshot({ path: join(artifactsDir, `dns-hostile-${tag}.png`) });
    assert.deepEqual(errors, []);
  }
});

test("a reply to an earlier filter that arrives last is dropped", async ({ open }) => {
  const { page } = await openDns(open);
  await page.getByTestId("dns-row").first().waitFor();
  await page.clock.pauseAt(new Date("2026-03-02T12:05:00Z"));
  await page.evaluate(() => {
    const fake = window.__quillFake;
    const answer = fake.handlers.get_dns_metadata;
    fake.held = [];
    // the reply for "host" waits until the test lets it go
    fake.handlers.get_dns_metadata = (args) =>
      JSON.parse(args.requestJson).nameFilter === "host" ? new Promise((resolve) => fake.held.push(() => resolve(answer(args)))) : answer(args);
  });
  const field = page.getByRole("textbox", { name: "DNS name filter" });
  await field.fill("host");
  await page.clock.runFor(260);
  await page.waitForFunction(() => window.__quillFake.held.length === 1);
  await field.fill("cdn-14");
  await page.clock.runFor(260);
  await page.getByTestId("dns-row-count").filter({ hasText: "1 rows" }).waitFor();
  await page.evaluate(() => window.__quillFake.held[0]());
  await page.clock.runFor(100);
  await page.clock.runFor(100);
  assert.equal(await page.getByTestId("dns-row-count").textContent(), "1 rows");
  assert.deepEqual(await page.getByTestId("dns-row").locator("[role=cell]").first().allTextContents(), ["cdn-14.example.test"]);
});
