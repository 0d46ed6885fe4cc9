// Page tests of the Security Events page and the event detail dialog, against the security world.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount, settled } from "./harness.mjs";
import { detectionSettings, NOW_S, securityEvent, securityWorld } from "./security-world.mjs";

export const securityTests = [];
const test = (name, body) => securityTests.push({ name, body });

const DIRECTIONS = [
  { locale: "en-US", tag: "en" },
  { locale: "ar-EG", tag: "ar" },
];

async function openSecurity(open, options = {}, locale = "en-US") {
  const opened = await open({ hash: "#/security", locale, setup: securityWorld, setupArg: options });
  await opened.page.getByTestId("security-page").waitFor();
  return opened;
}

const rows = (page) => page.getByTestId("security-event-row");
const status = (page, state) => page.locator(`[data-testid=security-status][data-state=${state}]`);
const tile = (page, key) => page.locator(`[data-tile=${key}]`);
const calls = (page, command) => page.evaluate((c) => window.__quillFake.calls.filter((x) => x.command === c).map((x) => x.args), command);
const dialog = (page) => page.getByRole("dialog");

async function chooseFilter(page, name) {
  await page.getByRole("button", { name: "Filter security events" }).click();
  await page.getByRole("menuitemradio", { name, exact: true }).click();
}

const mixedWorld = {
  threats: [
    securityEvent(1, { category: "rogueRouter", severity: 90, ip: "192.168.1.66", mac: "aa:bb:cc:00:00:66", deviceName: "Unknown router", detail: "Router advertisement from 192.168.1.66" }),
    securityEvent(2, { severity: 70, occurrences: 3, sourceName: "scanner.lan", sourceNameAssociation: "observedHostname" }),
    securityEvent(3, { category: "sensitivePortProbe", severity: 55, subjectKey: "protocol:tcp:port:445", evidenceAttemptCount: 12, evidenceWindowSeconds: 300, ip: "192.168.1.30" }),
  ],
  info: [securityEvent(100, { category: "newDevice", severity: 10, ip: "192.168.1.40", deviceName: "Phone", lastSeen: NOW_S - 4000 })],
};

test("the status turns red, amber and green; Mark all as reviewed acknowledges every open id and goes with the refresh, in both directions", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const { page, errors } = await openSecurity(open, mixedWorld, locale);
    await status(page, "high").waitFor();
    await rows(page).nth(3).waitFor();
    await page.screenshot({ path: join(artifactsDir, `security-red-${tag}.png`) });
    if (tag === "en") {
      await page.getByText("High-severity alert on your network").waitFor();
      assert.deepEqual(
        await Promise.all(["high", "warning", "info", "total"].map((k) => tile(page, k).locator("span.text-xl").textContent())),
        ["1", "2", "1", "4"],
      );
      // one event reviewed leaves the status amber
      await rows(page).filter({ hasText: "Unexpected router appeared" }).getByRole("button", { name: "Event actions" }).click();
      await page.getByRole("menuitem", { name: "Mark as reviewed" }).click();
      await status(page, "warning").waitFor();
      await page.getByText("2 warnings need review").waitFor();
      await settled(page.getByTestId("security-page"));
      await page.screenshot({ path: join(artifactsDir, "security-amber-en.png") });
      // acknowledged threats still count in the tiles
      assert.equal(await tile(page, "high").locator("span.text-xl").textContent(), "1");
      await page.getByRole("button", { name: "Mark all as reviewed (3)" }).click();
      await status(page, "ok").waitFor();
      await page.getByText("Your network looks healthy").waitFor();
      await page.getByRole("button", { name: /^Mark all as reviewed/ }).waitFor({ state: "detached" });
      const acks = await calls(page, "acknowledge_security_events");
      assert.deepEqual(acks, [{ ids: [1] }, { ids: [2, 3, 100] }]);
      await settled(page.getByTestId("security-page"));
      await page.screenshot({ path: join(artifactsDir, "security-green-en.png") });
    } else {
      await page.evaluate(() => { for (const e of window.__quillFake.security.threats) if (e.severity >= 80) e.acknowledged = true; });
      await emit(page, "service://event", { method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 });
      await page.clock.runFor(200);
      await status(page, "warning").waitFor();
      await settled(page.getByTestId("security-page"));
      await page.screenshot({ path: join(artifactsDir, "security-amber-ar.png") });
      await page.evaluate(() => { for (const e of window.__quillFake.security.threats) e.acknowledged = true; });
      await emit(page, "service://event", { method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 });
      await page.clock.runFor(200);
      await status(page, "ok").waitFor();
      await settled(page.getByTestId("security-page"));
      await page.screenshot({ path: join(artifactsDir, "security-green-ar.png") });
    }
    assert.deepEqual(errors, []);
  }
});

test("fifty info events are listed by default, fifty-one only with the Info tile, with the truncation note", async ({ open }) => {
  const info = (count) => Array.from({ length: count }, (_, i) => securityEvent(200 + i, { category: "newDevice", severity: 10, lastSeen: NOW_S - 60 - i }));
  {
    const { page } = await openSecurity(open, { info: info(50) });
    await rows(page).first().waitFor();
    await status(page, "ok").waitFor();
    assert.equal(await page.getByTestId("security-info-truncated").count(), 0);
  }
  const { page } = await openSecurity(open, { info: info(51), infoTotal: 70 });
  await page.getByText("No security events to show").waitFor();
  await page.getByText("Security events such as port scans and unexpected network changes will appear here.").waitFor();
  await tile(page, "info").click();
  assert.equal(await tile(page, "info").getAttribute("aria-pressed"), "true");
  await rows(page).first().waitFor();
  await page.getByText("Showing the newest 51 of 70 info events").waitFor();
  // the virtual list draws the rows in view and a few more, measured as drawn
  const drawn = await rows(page).count();
  assert.ok(drawn > 3 && drawn < 40, `${drawn} rows drawn`);
  await page.getByTestId("security-filter-badge").getByText("Info").waitFor();
  await page.getByRole("button", { name: "Clear Info filter" }).click();
  await page.getByText("No security events to show").waitFor();
});

test("Needs review lists open info events too; a muted alert lists under Muted and leaves the status green; unmute from its card", async ({ open }) => {
  const { page } = await openSecurity(open, {
    threats: [securityEvent(1, { severity: 90, muted: true, category: "rogueRouter" }), securityEvent(2, { severity: 50, acknowledged: true })],
    info: [securityEvent(100, { category: "newDevice", severity: 10 }), securityEvent(101, { category: "newDevice", severity: 10, acknowledged: true })],
    infoTotal: 2,
  });
  await status(page, "ok").waitFor();
  await chooseFilter(page, "Needs review");
  await rows(page).first().waitFor();
  assert.deepEqual(await rows(page).evaluateAll((r) => r.map((x) => x.dataset.eventId)), ["100"]);
  await chooseFilter(page, "Muted");
  await page.locator("[data-testid=security-event-row][data-event-id='1']").waitFor();
  assert.equal(await rows(page).count(), 1);
  assert.equal(await rows(page).first().evaluate((r) => getComputedStyle(r).opacity), "0.6");
  await rows(page).first().getByRole("button", { name: "Muted" }).hover();
  await page.getByText("Quillmarrow keeps recording this activity, but it no longer counts as needing review and no longer raises a notification.").waitFor();
  await page.getByRole("button", { name: "Unmute" }).click();
  await page.getByText("No events match the current filters").waitFor();
  assert.deepEqual(await calls(page, "set_security_events_muted"), [{ ids: [1], muted: false }]);
  await status(page, "high").waitFor();
  assert.equal(await fakeCount(page, "get_security_event_detail"), 0);
});

test("a failed mute's text stays above the status after the refresh that follows", async ({ open }) => {
  const { page } = await openSecurity(open, { threats: [securityEvent(4, { severity: 85 })], muteFailure: "Quillmarrow service is not connected." });
  await rows(page).first().getByRole("button", { name: "Event actions" }).click();
  await page.getByRole("menuitem", { name: "Mute" }).click();
  await page.getByTestId("security-error").getByText("Quillmarrow service is not connected.").waitFor();
  assert.ok((await fakeCount(page, "list_security_events")) >= 2);
  await status(page, "high").waitFor();
});

test("eight new devices and twenty other events give one group row and eleven others; a minute in seven days is at least 6 px; collapsing is kept", async ({ open }) => {
  const threats = Array.from({ length: 20 }, (_, i) => securityEvent(i + 1, { severity: 50 + i, firstSeen: NOW_S - 3600 - i * 60, lastSeen: NOW_S - 1800 - i * 60 }));
  const info = Array.from({ length: 8 }, (_, i) => securityEvent(100 + i, { category: "newDevice", severity: 10, firstSeen: NOW_S - 7200, lastSeen: NOW_S - 60 - i, deviceName: `Device ${i}` }));
  const { page } = await openSecurity(open, { threats, info });
  const timeline = page.getByTestId("security-timeline");
  await timeline.getByTestId("timeline-row").first().waitFor();
  const labels = await timeline.getByTestId("timeline-row").locator("span.w-40").allTextContents();
  assert.equal(labels.length, 12);
  assert.deepEqual(labels.filter((l) => l.startsWith("New device on network")), ["New device on network (8)"]);
  assert.equal(labels[0], "New device on network (8)");
  await timeline.getByRole("button", { name: "7 days" }).click();
  assert.equal(await timeline.getByRole("button", { name: "7 days" }).getAttribute("aria-pressed"), "true");
  const widths = await timeline.getByTestId("timeline-bar").evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().width));
  assert.ok(Math.min(...widths) >= 6, `the narrowest bar is ${Math.min(...widths)} px`);
  await page.screenshot({ path: join(artifactsDir, "security-timeline-7d.png") });
  await timeline.getByRole("button", { name: "Collapse Recent activity" }).click();
  assert.equal(await timeline.getByTestId("timeline-row").count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmarrow-security-timeline-collapsed")), "true");
  await page.reload();
  await page.getByRole("button", { name: "Expand Recent activity" }).waitFor();
});

test("a port-scan source named like its address shows the address once; relative times read in the interface language", async ({ open }) => {
  const { page } = await openSecurity(open, {
    threats: [
      securityEvent(1, { ip: "192.168.1.9", sourceName: "192.168.1.9", sourceNameAssociation: "observedHostname", lastSeen: NOW_S - 1800 }),
      securityEvent(2, { category: "macFanout", severity: 50, ip: "10.0.0.4", mac: "aa:bb:cc:dd:ee:ff", deviceName: "AA:BB:CC:DD:EE:FF", priorMac: "11:22:33:44:55:66", lastSeen: NOW_S - 2 * 86400 }),
    ],
  });
  const first = page.locator("[data-testid=security-event-row][data-event-id='1']");
  await first.waitFor();
  assert.equal(await first.getByTestId("event-source").textContent(), "192.168.1.9");
  assert.equal(await first.getByTestId("event-time").textContent(), "30 minutes ago");
  const second = page.locator("[data-testid=security-event-row][data-event-id='2']");
  assert.equal(await second.getByTestId("event-source").textContent(), "10.0.0.4·aa:bb:cc:dd:ee:ff·was 11:22:33:44:55:66");
  assert.equal(await second.getByTestId("event-time").textContent(), "2 days ago");
});

test("a burst of security events refreshes the list once per 150 ms", async ({ open }) => {
  const { page } = await openSecurity(open, { threats: [securityEvent(1)] });
  await rows(page).first().waitFor();
  await page.clock.pauseAt(new Date("2026-03-02T12:05:00Z"));
  const before = await fakeCount(page, "list_security_events");
  for (let i = 0; i < 5; i++) {
    await emit(page, "service://event", { method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 });
    await page.clock.runFor(20);
  }
  assert.equal(await fakeCount(page, "list_security_events"), before);
  await page.clock.runFor(60);
  await page.waitForFunction((n) => window.__quillFake.count("list_security_events") === n + 1, before);
  await page.clock.runFor(500);
  assert.equal(await fakeCount(page, "list_security_events"), before + 1);
});

test("a notification for a listed event opens its dialog; one for an unlisted event is dropped once loaded", async ({ open }) => {
  const { page } = await openSecurity(open, { threats: [securityEvent(9, { ip: "192.168.1.9", severity: 70 })] });
  await rows(page).first().waitFor();
  await emit(page, "notification://action", { actionId: "details", notificationId: "security-77" });
  await page.waitForFunction(() => window.__quillFake.count("list_security_events") >= 2);
  await page.waitForFunction(() => window.history.state?.usr?.securityNotificationEventId === undefined);
  assert.equal(await dialog(page).count(), 0);
  await emit(page, "notification://action", { actionId: "details", notificationId: "security-9" });
  await dialog(page).getByText("192.168.1.9", { exact: true }).first().waitFor();
  await page.waitForFunction(() => window.history.state?.usr?.securityNotificationEventId === undefined);
});

const portDetail = (event, extra = {}) => ({
  event, macVendor: "Acme Networks", interfaceName: "Ethernet", macLocallyAdministered: false,
  ipNames: [{ name: "scanner.lan", source: "mdns", recordType: "A", lastSeen: NOW_S - 100 }],
  binding: { mac: event.sourceMac ?? "", isGateway: false, isRouter: false, changeCount: 0 },
  device: { id: 4, displayName: "Scanner box", isOnline: true, bestType: "Computer", bestVendor: "Acme", confidenceScore: 80, services: [{ transport: "tcp", port: 22, serviceName: "ssh", banner: "<b>OpenSSH</b>" }], identifiers: [], metadata: [] },
  deviceAssociation: "recorded",
  app: null,
  recentActivity: { kind: "inbound", windowHours: 24, inbound: [{ localPort: 445, protocol: 6, attempts: 12, lastSeen: NOW_S - 130 }, { localPort: 139, protocol: 6, attempts: 1, lastSeen: NOW_S - 130 }], outbound: [] },
  analysis: null,
  ...extra,
});

test("the detail dialog: source, figures, activity, analysis and the recorded attempts of a watched-service event, in both directions", async ({ open }) => {
  for (const { locale, tag } of DIRECTIONS) {
    const event = securityEvent(3, {
      category: "sensitivePortProbe", severity: 85, subjectKey: "protocol:tcp:port:445", ip: "192.168.1.30", sourceMac: "02:11:22:33:44:55",
      sourceMacAssociation: "event", evidenceAttemptCount: 12, evidenceWindowSeconds: 300, evidenceRecordCount: 4, interfaceIndex: 7, firstSeen: NOW_S - 7200, occurrences: 2,
    });
    const { page, errors } = await openSecurity(open, {
      threats: [event],
      details: { 3: portDetail(event, { macLocallyAdministered: true }) },
      analysis: { totalPackets: 40, noisePackets: 30, patterns: [{ key: "netbiosBrowse", label: "NetBIOS browsing", packets: 30 }] },
      detection: detectionSettings([
        { name: "SMB", protocol: "tcp", port: 445, enabled: true, level: "high", predefined: true },
        { name: "RDP", protocol: "tcp", port: 3389, enabled: true, level: "normal", predefined: true },
      ]),
    }, locale);
    await rows(page).first().click();
    const box = dialog(page);
    await box.getByTestId("detail-device").waitFor();
    await box.getByTestId("activity-row").nth(1).waitFor();
    if (tag === "en") {
      await box.getByText("Blocked attempts to reach File sharing (SMB)").waitFor();
      await box.getByText("Windows blocked 12 connection attempts within 5 minutes.").waitFor();
      await box.getByText("Ethernet (#7)").waitFor();
      await box.getByText("2 h", { exact: true }).waitFor();
      // a locally administered MAC shows that note instead of its vendor
      assert.equal(await box.getByTestId("mac-text").first().textContent(), "02:11:22:33:44:55 · locally administered");
      await box.getByText("Other blocked traffic from this address").waitFor();
      await box.getByText("Watch File sharing (SMB) (TCP port 445)").waitFor();
      await box.getByText("All port and service detections are switched off in Settings.").waitFor();
      await page.screenshot({ path: join(artifactsDir, "security-detail-en.png") });
      await box.getByRole("button", { name: "Check blocked traffic" }).click();
      await box.getByText("30 of 40 blocked packets match NetBIOS browsing.").waitFor();
      await box.getByText("10 packets do not match known background traffic.").waitFor();
      await box.getByText("Covers all blocked traffic from this address, not only TCP port 445.").waitFor();
      await box.getByRole("button", { name: "Check again" }).waitFor();
    }
    await page.screenshot({ path: join(artifactsDir, tag === "en" ? "security-detail-analysis-en.png" : "security-detail-ar.png") });
    if (tag === "en") {
      await box.getByRole("switch", { name: "Watch File sharing (SMB) (TCP port 445)" }).click();
      await page.waitForFunction(() => window.__quillFake.count("set_security_detection") === 1);
      const [saved] = await calls(page, "set_security_detection");
      const body = JSON.parse(saved.requestJson);
      assert.equal(Object.keys(body).length, 13);
      assert.deepEqual(body.servicePolicies.map((p) => [p.port, p.enabled]), [[445, false], [3389, true]]);
      assert.equal(body.sensitiveServiceDetectionEnabled, false);
      await box.getByText("No new events are created for this service.").waitFor();
      await box.getByRole("button", { name: "Show recorded attempts" }).click();
      await page.getByRole("heading", { level: 1, name: "Blocked activity" }).waitFor();
      const evidence = await page.evaluate(() => window.history.state?.usr?.discardEvidence);
      assert.deepEqual(evidence, {
        securityEventId: 3, windowSeconds: 21600, expectedRecords: 4, attempts: 12,
        filters: { direction: "inbound", securityDetectionScope: true, excludeNoise: false, remoteAddr: "192.168.1.30", protocol: 6, localPort: 445, interfaceIndex: 7 },
      });
    }
    assert.deepEqual(errors, []);
  }
});

test("the dialog: 49 hours old disables Show recorded attempts with the 48-hour note; Mark as reviewed closes nothing and drops the New badge", async ({ open }) => {
  const event = securityEvent(5, { severity: 65, firstSeen: NOW_S - 50 * 3600, lastSeen: NOW_S - 49 * 3600 });
  const { page } = await openSecurity(open, { threats: [event] });
  await rows(page).first().press("Enter");
  const box = dialog(page);
  await box.getByText("Quillmarrow keeps blocked activity records for the last 48 hours. This event's last attempt is older.").waitFor();
  assert.equal(await box.getByRole("button", { name: "Show recorded attempts" }).isDisabled(), true);
  await box.getByText("1 h", { exact: true }).waitFor();
  await box.getByRole("button", { name: "Mark as reviewed" }).click();
  await box.getByText("Reviewed", { exact: true }).waitFor();
  await box.getByRole("button", { name: "Mark as reviewed" }).waitFor({ state: "detached" });
  await box.getByRole("button", { name: "Close" }).click();
  await dialog(page).waitFor({ state: "detached" });
});

test("opening another event while a detail still loads shows only the newer event's detail", async ({ open }) => {
  const first = securityEvent(1, { ip: "192.168.1.11", lastSeen: NOW_S - 100 });
  const second = securityEvent(2, { ip: "192.168.1.12", lastSeen: NOW_S - 200 });
  const { page } = await openSecurity(open, {
    threats: [first, second],
    details: { 1: portDetail(first, { device: { displayName: "First device" } }), 2: portDetail(second, { device: { displayName: "Second device" } }) },
  });
  await rows(page).nth(1).waitFor();
  await page.evaluate(() => { window.__quillFake.security.holdDetail[1] = true; });
  await page.locator("[data-event-id='1']").click();
  await dialog(page).getByText("Loading details…").waitFor();
  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });
  await page.locator("[data-event-id='2']").click();
  await dialog(page).getByTestId("detail-device").getByText("Second device").waitFor();
  await page.evaluate(() => window.__quillFake.security.holdDetail[1]());
  await page.clock.runFor(100);
  assert.equal(await dialog(page).getByText("First device").count(), 0);
  await dialog(page).getByTestId("detail-device").getByText("Second device").waitFor();
});

test("detail replies of wrong types, markup and 200,000-character texts show as text without a page error", async ({ open }) => {
  const huge = "y".repeat(200_000);
  const markup = "<img src=x onerror=window.__pwned=1>";
  const events = [
    securityEvent(1, { ip: "192.168.1.21", deviceName: markup, detail: huge }),
    securityEvent(2, { category: "newDevice", severity: 20, ip: "10.0.0.2", deviceName: huge, mac: 5, lastSeen: NOW_S - 500 }),
    securityEvent(3, { category: "rogueRouter", severity: 90, routerEvidence: { endpoint: { protocol: 7, address: markup }, previousPresenters: "x", fingerprint: huge }, lastSeen: NOW_S - 600 }),
  ];
  const { page, errors } = await openSecurity(open, {
    threats: [events[0], events[2]],
    info: [events[1]],
    details: {
      1: { event: "nope", ipNames: [{ name: markup, source: 3 }], device: { displayName: huge, services: [{ transport: markup, banner: huge }], identifiers: "q" }, recentActivity: { kind: "inbound", inbound: [{ protocol: "tcp", attempts: "9" }] } },
      2: "[1,2,3]",
      3: { event: null, binding: { isGateway: "yes", changeCount: "many" }, analysis: "bad", app: { displayName: markup, appId: "7" } },
    },
  });
  await rows(page).nth(2).waitFor();
  for (const id of [1, 2, 3]) {
    await page.locator(`[data-event-id='${id}']`).click();
    await dialog(page).getByRole("button", { name: "Close" }).waitFor();
    await dialog(page).getByText("Loading details…").waitFor({ state: "detached" });
    if (id === 1) await dialog(page).getByText(markup).first().waitFor();
    if (id === 3) await dialog(page).getByText(markup, { exact: false }).first().waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});
