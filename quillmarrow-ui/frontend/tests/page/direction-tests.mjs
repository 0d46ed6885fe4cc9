// Page tests of the layout in both reading directions: controls that mirror in Arabic,
// the zone cards' figures and the live chart's scale label.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, pendingRequest, settled } from "./harness.mjs";

export const directionTests = [];
const test = (name, body) => directionTests.push({ name, body });

const DIRECTIONS = [
  { locale: "en-US", dir: "ltr", tag: "en" },
  { locale: "ar-EG", dir: "rtl", tag: "ar" },
];

const boxOf = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());
const near = (actual, expected, what, tolerance = 1) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);
const firstFigure = (page) => page.getByTestId("zone-card-internet").getByTestId("download").filter({ hasNotText: "…" });

/** Where a box sits along a row, measured from the side the reading starts on. */
const fromStart = (dir, inner, outer) => (dir === "ltr" ? inner.left - outer.left : outer.right - inner.right);
const fromEnd = (dir, inner, outer) => (dir === "ltr" ? outer.right - inner.right : inner.left - outer.left);

const SWITCH_STATES = [
  { name: "firewall on, emergency stop off", firewall: true, emergency: false },
  { name: "firewall off, emergency stop on", firewall: false, emergency: true },
];

test("in both directions each sidebar switch keeps its thumb inside its track, at the start when off and at the end when on", async ({ open }) => {
  for (const { locale, dir, tag } of DIRECTIONS) {
    for (const state of SWITCH_STATES) {
      const { page } = await open({
        locale,
        setup: ({ firewall, emergency }) => {
          const fake = window.__quillFake;
          fake.handlers.get_firewall_approvals = () => ({ ok: true, value: JSON.stringify({ enabled: firewall }) });
          fake.handlers.get_emergency_stop = () => ({ ok: true, value: JSON.stringify({ active: emergency, configured: emergency, available: true }) });
        },
        setupArg: state,
      });
      const viewport = page.viewportSize();
      for (const [testId, checked] of [["firewall-switch", state.firewall], ["emergency-switch", state.emergency]]) {
        const track = page.locator(`[data-testid=${testId}][aria-checked=${checked}]:not([disabled])`);
        await track.waitFor();
        await settled(track);
        const [outer, thumb] = [await boxOf(track), await boxOf(track.locator("span"))];
        const what = `${locale}, ${state.name}, ${testId}`;
        assert.ok(thumb.left >= outer.left && thumb.right <= outer.right, `${what}: thumb ${thumb.left}..${thumb.right} leaves its track ${outer.left}..${outer.right}`);
        assert.ok(thumb.top >= outer.top && thumb.bottom <= outer.bottom, `${what}: thumb leaves its track vertically`);
        assert.ok(outer.left >= 0 && outer.right <= viewport.width, `${what}: the track ${outer.left}..${outer.right} is cut off by the window`);
        // the track's border is 2 pixels wide
        near(checked ? fromEnd(dir, thumb, outer) : fromStart(dir, thumb, outer), 2, `${what}: thumb's distance from the track's ${checked ? "end" : "start"}`);
      }
      await page.screenshot({ path: join(artifactsDir, `sidebar-switches-${tag}-firewall-${state.firewall ? "on" : "off"}.png`) });
    }
  }
});

test("the request dialog's app selector mirrors in rtl: value at the start, arrow at the end, list aligned to the start", async ({ open }) => {
  for (const { locale, dir, tag } of DIRECTIONS) {
    const { page } = await open({ locale, setup: (requests) => { window.__quillFake.pending = requests; }, setupArg: [pendingRequest(12), pendingRequest(13)] });
    await page.getByTestId("status-hero").and(page.locator("[data-state=warning]")).waitFor();
    await emit(page, "notification://action", { actionId: "details", notificationId: "firewall-12" });
    await page.getByTestId("request-app-label").filter({ hasText: "App 12 (app12.exe)" }).waitFor();
    const trigger = page.getByTestId("connection-request-dialog").getByRole("combobox");
    assert.equal(await trigger.evaluate((element) => getComputedStyle(element).direction), dir, `${locale}: the selector's direction`);
    const [outer, value, arrow] = [await boxOf(trigger), await boxOf(trigger.locator("span").first()), await boxOf(trigger.locator("svg"))];
    assert.ok(fromStart(dir, value, outer) < fromStart(dir, arrow, outer), `${locale}: the value comes before the arrow`);
    // 12 pixels of padding and the 1-pixel border on either side
    near(fromStart(dir, value, outer), 13, `${locale}: the value's distance from the selector's start`);
    near(fromEnd(dir, arrow, outer), 13, `${locale}: the arrow's distance from the selector's end`);

    await trigger.click();
    const list = page.getByRole("listbox");
    const options = list.getByRole("option");
    await options.nth(1).waitFor();
    await settled(list);
    const listBox = await boxOf(list);
    near(fromStart(dir, listBox, outer), 0, `${locale}: the list's start against the selector's start`);
    for (let i = 0; i < 2; i++) {
      const [option, text] = [await boxOf(options.nth(i)), await boxOf(options.nth(i).locator("span").first())];
      // 8 pixels of padding in an option
      near(fromStart(dir, text, option), 8, `${locale}: option ${i}'s text from the option's start`);
    }
    await page.screenshot({ path: join(artifactsDir, `connection-request-selector-${tag}.png`) });
    await options.nth(1).click();
    await page.getByTestId("request-app-label").filter({ hasText: "App 13 (app13.exe)" }).waitFor();
  }
});

/** The baseline of the first line of each figure of a card, read from an empty inline box at the text's start. */
const figureBaselines = (card) =>
  card.locator("[data-testid=download], [data-testid=upload], [data-testid=received24h], [data-testid=sent24h]").evaluateAll((figures) =>
    figures.map((figure) => {
      const probe = document.createElement("span");
      probe.style.cssText = "display:inline-block;width:0;height:0";
      figure.prepend(probe);
      const baseline = probe.getBoundingClientRect().bottom;
      probe.remove();
      return baseline;
    }),
  );

test("at 1180 pixels each zone card's four figures stand on one baseline, in English with every label on one line", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page } = await open({ locale });
    assert.equal(page.viewportSize().width, 1180);
    await firstFigure(page).waitFor();
    await page.clock.runFor(2500);
    await page.evaluate(() => document.fonts.ready);
    for (const zone of ["internet", "localNetwork"]) {
      const card = page.getByTestId(`zone-card-${zone}`);
      await card.getByTestId("sent24h").filter({ hasNotText: "…" }).waitFor();
      const baselines = await figureBaselines(card);
      assert.equal(baselines.length, 4);
      for (const baseline of baselines) near(baseline, baselines[0], `${locale}, ${zone}: baselines ${baselines.join(", ")}`, 0.5);
      if (locale === "en-US") {
        const labels = await card.getByTestId("zone-figures").evaluate((grid) =>
          [...grid.children].filter((cell) => !cell.querySelector("[data-testid]")).map((label) => ({
            text: label.textContent,
            height: label.getBoundingClientRect().height,
            line: parseFloat(getComputedStyle(label).lineHeight),
          })),
        );
        assert.equal(labels.length, 4);
        for (const label of labels) assert.equal(label.height, label.line, `${zone}: "${label.text}" takes more than one line`);
      }
    }
    await page.screenshot({ path: join(artifactsDir, `overview-figures-${tag}.png`) });
  }
});

test("the chart's scale label stays readable where the traffic curve runs through it", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page } = await open({
      locale,
      setup: () => {
        const fake = window.__quillFake;
        // sent holds the top at 4000 B/s (the scale line at 2000, mid-height); received zig-zags across the whole height
        fake.handlers.get_overview_traffic_snapshot = (args) => {
          const now = Math.floor(Date.now() / 1000);
          const first = args.afterBucketSecond === 0 ? now - 59 : args.afterBucketSecond + 1;
          const count = Math.max(0, now - first + 1);
          const series = (s, i) => (s === 3 ? 4000 : s === 2 ? ((first + i) % 2) * 4000 : 0);
          return fake.qmov({ first: count ? first : 0, count, replace: args.afterBucketSecond === 0, rates: [0, 0, 4000, 4000], serverMs: now * 1000, series });
        };
      },
    });
    const card = page.getByTestId("zone-card-internet");
    await firstFigure(page).waitFor();
    await page.clock.runFor(2500);
    const label = card.getByTestId("chart-scale-label");
    const box = await boxOf(label);
    const chart = await boxOf(card.getByTestId("live-chart"));
    assert.ok(box.top > chart.top + chart.height / 3 && box.bottom < chart.bottom - chart.height / 3, `${locale}: the label ${box.top}..${box.bottom} is not mid-chart`);
    await page.screenshot({ path: join(artifactsDir, `overview-chart-label-${tag}.png`) });
    // the rounded corners of the label's plate are left out
    const clip = { x: Math.ceil(box.x), y: Math.ceil(box.y) + 4, width: Math.floor(box.width) - 1, height: Math.floor(box.height) - 8 };
    const shot = (await page.screenshot({ clip })).toString("base64");
    const stray = await label.evaluate(async (element, png) => {
      const rgb = (colour) => colour.match(/\d+/g).slice(0, 3).map(Number);
      const text = rgb(getComputedStyle(element).color);
      const card = rgb(getComputedStyle(element.closest("[data-testid^=zone-card]")).backgroundColor);
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.naturalWidth, image.naturalHeight];
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
      // every pixel of the label's text drawn on the card's colour lies between the two colours
      const offLine = (pixel) => {
        const d = text.map((v, i) => v - card[i]);
        const t = Math.max(0, Math.min(1, pixel.reduce((sum, v, i) => sum + (v - card[i]) * d[i], 0) / d.reduce((sum, v) => sum + v * v, 0)));
        return Math.hypot(...pixel.map((v, i) => v - (card[i] + t * d[i])));
      };
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if (offLine([data[i], data[i + 1], data[i + 2]]) > 12) count++;
      return { count, of: data.length / 4 };
    }, shot);
    assert.equal(stray.count, 0, `${locale}: ${stray.count} of ${stray.of} pixels in the label are neither its text nor its plate`);
  }
});
