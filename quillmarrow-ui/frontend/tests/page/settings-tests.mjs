// Page tests of the Settings, About, Update and problem-report dialogs against the fake bridge.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount } from "./harness.mjs";
import { release, settingsWorld, updateStatus } from "./settings-world.mjs";

export const settingsTests = [];
const test = (name, body) => settingsTests.push({ name, body });

const dialogOf = (page) => page.getByRole("dialog");
const categoryOf = (page) => page.getByTestId("settings-category");
const itemOf = (page, title) => page.locator(`[data-settings-item="${title}"]`);
const callsOf = (page, command) => page.evaluate((c) => window.__quillFake.calls.filter((call) => call.command === c).map((call) => call.args), command);

async function openSettings(open, options = {}) {
  const opened = await open({ setup: settingsWorld, setupArg: options.world ?? {}, ...options.open });
  const { page } = opened;
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await categoryOf(page).and(page.locator("[data-category=general]")).waitFor();
  return opened;
}

async function showCategory(page, label, value) {
  await page.getByTestId("settings-categories").getByRole("button", { name: label, exact: true }).click();
  await categoryOf(page).and(page.locator(`[data-category=${value}]`)).waitFor();
}

async function choose(page, selectName, optionName, scope = page) {
  await scope.getByRole("combobox", { name: selectName, exact: true }).click();
  await page.getByRole("option", { name: optionName, exact: true }).click();
}

test("Settings opened at a category shows it; opened again without one it shows General", async ({ open }) => {
  const { page } = await open({ setup: settingsWorld, setupArg: {} });
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
  await page.getByRole("button", { name: "Overview options" }).click();
  await page.getByRole("menuitem", { name: "Detection settings" }).click();
  await categoryOf(page).and(page.locator("[data-category=security-detections]")).waitFor();
  await page.getByRole("heading", { level: 2, name: "Detections" }).waitFor();
  await dialogOf(page).getByRole("button", { name: "Close", exact: true }).click();
  await dialogOf(page).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("heading", { level: 2, name: "General" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Settings", exact: true, includeHidden: true }).getAttribute("aria-current"), "page");
  for (const label of ["General", "Statistics", "DNS", "Discovery", "Firewall", "Detections", "Router", "Blocked activity"]) {
    await page.getByTestId("settings-categories").getByRole("button", { name: label, exact: true }).waitFor();
  }
});

test("while disconnected the service switches are disabled with their reconnect lines; window switches and the version checker still work", async ({ open }) => {
  const { page } = await openSettings(open, { world: { update: updateStatus() } });
  await page.evaluate(() => { window.__quillFake.connected = false; });
  await page.clock.runFor(1100);
  await page.getByText("Quillmarrow disconnected").waitFor();
  // the blocking dialog covers the window; the Settings dialog underneath is checked through the DOM
  await showCategoryThroughDom(page, "Statistics", "statistics");
  await page.getByText("Wait for Quillmarrow to reconnect before changing statistics settings.").waitFor();
  assert.equal(await page.locator("#statistics-connections").isDisabled(), true);
  assert.equal(await page.locator("#connection-charts").isDisabled(), true);
  await showCategoryThroughDom(page, "DNS", "dns");
  await page.getByText("Wait for Quillmarrow to reconnect before changing DNS settings.").waitFor();
  await page.getByText("Wait for Quillmarrow to reconnect before changing this setting.").waitFor();
  for (const id of ["#dns-cache", "#dns-reverse", "#dns-browser-connector"]) assert.equal(await page.locator(id).isDisabled(), true, id);
  await showCategoryThroughDom(page, "Discovery", "discovery");
  await page.getByText("Wait for Quillmarrow to reconnect before changing device discovery.").waitFor();
  assert.equal(await page.locator("#discovery-passive").isDisabled(), true);
  await showCategoryThroughDom(page, "General", "general");
  await page.locator("#window-closeToTray:not([disabled])").waitFor();
  await page.locator("#window-closeToTray").evaluate((element) => element.click());
  await page.waitForFunction(() => window.__quillFake.world.ui.closeToTray === true);
  await page.locator("#updates-beta:not([disabled])").waitFor();
  await page.locator("#updates-beta").evaluate((element) => element.click());
  await page.waitForFunction(() => window.__quillFake.count("set_include_beta_updates") === 1);
});

async function showCategoryThroughDom(page, label, value) {
  await page.getByTestId("settings-categories").getByRole("button", { name: label, exact: true, includeHidden: true }).evaluate((b) => b.click());
  await page.locator(`[data-testid=settings-category][data-category=${value}]`).waitFor({ state: "attached" });
}

test("a refused Run on startup returns its switch to where it was", async ({ open }) => {
  const { page } = await openSettings(open);
  await page.evaluate(() => { window.__quillFake.handlers.set_run_on_startup = () => ({ ok: false, error: "The client settings could not be saved." }); });
  const run = page.locator("#window-runOnStartup:not([disabled])");
  await run.waitFor();
  assert.equal(await run.getAttribute("aria-checked"), "false");
  await run.click();
  await page.waitForFunction(() => window.__quillFake.count("set_run_on_startup") === 1);
  await page.locator("#window-runOnStartup[aria-checked=false]").waitFor();
  assert.deepEqual(await callsOf(page, "set_run_on_startup"), [{ enabled: true }]);
});

test("a refused DNS save restores both switches, stays usable and shows the error", async ({ open }) => {
  const { page } = await openSettings(open);
  await showCategory(page, "DNS", "dns");
  await page.evaluate(() => { window.__quillFake.handlers.set_dns_metadata_settings = () => ({ ok: false, error: "The DNS settings could not be saved." }); });
  await page.locator("#dns-cache:not([disabled])").click();
  await page.getByText("The DNS settings could not be saved.").waitFor();
  assert.equal(await page.locator("#dns-cache").getAttribute("aria-checked"), "true");
  assert.equal(await page.locator("#dns-reverse").getAttribute("aria-checked"), "true");
  assert.equal(await page.locator("#dns-reverse").isDisabled(), false, "the store stays ready");
  assert.deepEqual(await callsOf(page, "set_dns_metadata_settings"), [{ dnsCachePollingEnabled: false, reverseDnsEnabled: true }]);
});

test("while the statistics settings load, the connection-chart switch is disabled too", async ({ open }) => {
  const { page } = await openSettings(open);
  await showCategory(page, "Statistics", "statistics");
  await page.locator("#statistics-connections:not([disabled])").waitFor();
  await page.locator("#connection-charts:not([disabled])").waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.get_statistics_settings = () => new Promise((resolve) => { fake.releaseStatistics = () => resolve({ ok: true, value: "{}" }); });
  });
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "settings", keys: ["connectionHistoryEnabled"], revision: 5 }), serverTimeUnixMs: 1 });
  await page.locator("#connection-charts[disabled]").waitFor();
  assert.equal(await page.locator("#statistics-connections").isDisabled(), true);
  await page.evaluate(() => window.__quillFake.releaseStatistics());
  await page.locator("#connection-charts:not([disabled])").waitFor();
});

test("Store connection details off is saved and the language select stays disabled", async ({ open }) => {
  const { page } = await openSettings(open);
  assert.equal(await page.getByRole("combobox", { name: "Language", exact: true }).isDisabled(), true);
  await showCategory(page, "Statistics", "statistics");
  await page.locator("#statistics-connections:not([disabled])").click();
  await page.waitForFunction(() => window.__quillFake.world.statistics.connectionHistoryEnabled === false);
  await page.locator("#statistics-connections[aria-checked=false]:not([disabled])").waitFor();
});

test("blocked activity storage: 1 day keeps background 24, a custom 75,000 events shows as custom, background 0 locks its select", async ({ open }) => {
  const { page } = await openSettings(open, { world: { storage: { retentionHours: 168, chatterRetentionHours: 24, maxRows: 75000 } } });
  await showCategory(page, "Blocked activity", "security-discards");
  await choose(page, "Blocked activity history", "1 day");
  await page.waitForFunction(() => window.__quillFake.world.storage.retentionHours === 24);
  assert.deepEqual((await callsOf(page, "set_discard_storage")).map((a) => JSON.parse(a.requestJson)), [{ retentionHours: 24, chatterRetentionHours: 24, maxRows: 75000 }]);
  await page.getByRole("button", { name: /Storage limits/ }).click();
  await page.getByRole("combobox", { name: "Maximum stored events" }).filter({ hasText: "75,000 events (custom)" }).waitFor();
  await page.getByRole("combobox", { name: "Background traffic history" }).click();
  assert.deepEqual(await page.getByRole("option").allTextContents(), ["Same as blocked activity history", "24 hours", "6 hours"]);
  await page.getByRole("option", { name: "24 hours" }).click();
  await page.locator("#discards-immediate:not([disabled])").click();
  await page.waitForFunction(() => window.__quillFake.world.storage.chatterRetentionHours === 0);
  await page.getByText("Known background traffic is removed during the next cleanup after Quillmarrow recognizes it.").waitFor();
  await page.locator("#discards-immediate[aria-checked=true]:not([disabled])").waitFor();
  assert.equal(await page.getByRole("combobox", { name: "Background traffic history" }).isDisabled(), true);
  await page.screenshot({ path: join(artifactsDir, "settings-discards.png") });
});

test("invalid storage replies leave the page without selects and show the service's text", async ({ open }) => {
  const { page } = await openSettings(open);
  await page.evaluate(() => {
    window.__quillFake.handlers.get_discard_storage = () => ({ ok: true, value: JSON.stringify({ retentionHours: 24, chatterRetentionHours: -1, maxRows: 1e300, limits: { retentionHours: { min: 1, max: 720 }, maxRows: { min: 10000, max: 2000000 } } }) });
  });
  await showCategory(page, "Blocked activity", "security-discards");
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "settings", keys: ["discardStorage"], revision: 2 }), serverTimeUnixMs: 1 });
  await page.getByText("The service returned invalid discard storage settings.").waitFor();
  assert.equal(await page.getByRole("combobox", { name: "Blocked activity history" }).count(), 0);
});

const detections = async (open, world) => {
  const opened = await openSettings(open, { world });
  await showCategory(opened.page, "Detections", "security-detections");
  await opened.page.locator("#detections-port-scan:not([disabled])").waitFor();
  return opened;
};

test("a stored custom preset opens Sensitivity with Custom shown; Medium saves at once and then shows Medium", async ({ open }) => {
  const { page } = await detections(open, { preset: "custom" });
  const sensitivity = page.getByTestId("sensitivity");
  const select = sensitivity.getByRole("combobox", { name: "Sensitivity" });
  await select.filter({ hasText: "Custom" }).waitFor();
  await sensitivity.getByText("Restore Medium", { exact: true }).first().waitFor();
  await sensitivity.getByText("Base custom settings on").waitFor();
  await page.screenshot({ path: join(artifactsDir, "settings-detections-custom.png") });
  await choose(page, "Sensitivity", "Medium", sensitivity);
  await select.filter({ hasText: "Medium" }).waitFor();
  const saved = (await callsOf(page, "set_security_detection")).map((a) => JSON.parse(a.requestJson));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].udpScanWindowSeconds, 90);
  assert.equal(saved[0].servicePolicies.length, 2);
  await page.waitForFunction(() => window.__quillFake.world.detection.preset === "medium");
});

test("a probe threshold equal to the scan threshold shows the scan error and keeps Apply disabled", async ({ open }) => {
  const { page } = await detections(open, { preset: "custom" });
  const tcp = page.getByTestId("threshold-group-tcp");
  await tcp.getByRole("button", { name: /TCP port probing and scanning/ }).click();
  await page.locator("#threshold-tcpProbeDistinctPorts").fill("15");
  await tcp.getByText("The TCP scan threshold must be greater than the probe threshold.").waitFor();
  assert.equal(await tcp.getByRole("button", { name: "Apply", exact: true }).isDisabled(), true);
  assert.equal(await tcp.getByRole("button", { name: "Reset", exact: true }).isDisabled(), false);
  await tcp.getByRole("button", { name: "Reset", exact: true }).click();
  // without an error the group closes again
  await page.locator("#threshold-tcpProbeDistinctPorts").waitFor({ state: "detached" });
  await tcp.getByRole("button", { name: /TCP port probing and scanning/ }).click();
  assert.equal(await page.locator("#threshold-tcpProbeDistinctPorts").inputValue(), "6");
  assert.equal(await fakeCount(page, "set_security_detection"), 0);
});

test("a custom TCP service on a predefined port marks both rows and keeps Save disabled; at the maximum Add is disabled", async ({ open }) => {
  const { page } = await detections(open, {});
  await page.getByRole("button", { name: /^Services/ }).click();
  await page.getByRole("button", { name: "Add", exact: true }).click();
  const fresh = page.getByTestId("service-row-custom-tcp-new");
  await fresh.locator("input[type=text]").fill("Second SMB");
  await fresh.locator("input[type=number]").fill("445");
  const duplicate = "This connection type and port are already in the list.";
  await page.getByTestId("service-row-custom-tcp-445").getByText(duplicate).waitFor();
  await page.getByTestId("service-row-predefined-tcp-445").getByText(duplicate).waitFor();
  assert.equal(await page.getByTestId("service-row-custom-tcp-445").getByRole("button", { name: "Save" }).isDisabled(), true);
  await page.screenshot({ path: join(artifactsDir, "settings-detections-duplicate.png") });
  assert.equal(await fakeCount(page, "set_security_detection"), 0);

  const full = await detections(open, { customServiceMaxCount: 1, policies: [{ name: "Lab", protocol: "udp", port: 9000, enabled: true, level: "normal", predefined: false }] });
  await full.page.getByRole("button", { name: /^Services/ }).click();
  assert.equal(await full.page.getByRole("button", { name: "Add", exact: true }).isDisabled(), true);
});

test("typing 8443 into a custom service's port saves once, on leaving the field, and the field stays enabled", async ({ open }) => {
  const { page } = await detections(open, {
    policies: [
      { name: "<b>Lab</b>", protocol: "tcp", port: 8080, enabled: true, level: "normal", predefined: false },
      { name: "RDP", protocol: "tcp", port: 3389, enabled: true, level: "normal", predefined: true },
    ],
  });
  await page.getByRole("button", { name: /^Services/ }).click();
  await page.getByTestId("service-row-custom-tcp-8080").getByRole("button", { name: /<b>Lab<\/b>/ }).click();
  const port = page.locator('[id="service-port-custom:tcp:8080:0"]');
  await port.fill("");
  await port.pressSequentially("8443");
  assert.equal(await fakeCount(page, "set_security_detection"), 0);
  assert.equal(await port.isDisabled(), false);
  await port.press("Enter");
  await page.waitForFunction(() => window.__quillFake.count("set_security_detection") === 1);
  assert.equal(await page.locator("input[type=number]:focus").count(), 1);
  const [body] = (await callsOf(page, "set_security_detection")).map((a) => JSON.parse(a.requestJson));
  assert.deepEqual(body.servicePolicies[0], { name: "<b>Lab</b>", protocol: "tcp", port: 8443, enabled: true, level: "normal", predefined: false });
  await page.getByTestId("service-row-custom-tcp-8443").waitFor();
  await port.evaluate((input) => input.blur());
  assert.equal(await fakeCount(page, "set_security_detection"), 1, "leaving the field unchanged saves nothing more");
  // switching a service saves at once
  await page.getByTestId("service-row-predefined-tcp-3389").getByRole("switch", { name: "Enable service detection" }).click();
  await page.waitForFunction(() => window.__quillFake.count("set_security_detection") === 2);
  const [, switched] = (await callsOf(page, "set_security_detection")).map((a) => JSON.parse(a.requestJson));
  assert.deepEqual(switched.servicePolicies.map((p) => [p.port, p.enabled]), [[8443, true], [3389, false]]);
});

test("the update dialog: no way to close it while downloading; Retry downloads after a failed download", async ({ open }) => {
  const { page } = await open({ setup: settingsWorld, setupArg: { update: updateStatus({ availableUpdate: release, lastResult: "available" }) } });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await emit(page, "notification://action", { actionId: "details", notificationId: "update-1-1-0-stable" });
  const dialog = page.getByTestId("update-dialog");
  await dialog.and(page.locator("[data-view=available]")).waitFor();
  await dialog.getByText("Version 1.1.0 was released on February 20, 2026.").waitFor();
  await page.screenshot({ path: join(artifactsDir, "update-dialog-available.png") });
  await page.evaluate(() => { window.__quillFake.handlers.download_and_install_update = () => ({ ok: false, error: "The installer could not be downloaded." }); });
  await dialog.getByRole("button", { name: "Download and install" }).click();
  await dialog.and(page.locator("[data-view=failed]")).waitFor();
  await dialog.getByText("The installer could not be downloaded.").waitFor();
  await page.screenshot({ path: join(artifactsDir, "update-dialog-failed.png") });
  await dialog.getByRole("button", { name: "Retry" }).click();
  await page.waitForFunction(() => window.__quillFake.count("download_and_install_update") === 2);
  assert.equal(await fakeCount(page, "check_for_updates"), 0);

  const downloading = updateStatus({ phase: "downloading", availableUpdate: release, lastResult: "available", downloadedBytes: 1048576, totalBytes: 4194304, percentage: 25 });
  await emit(page, "update://status", downloading);
  await dialog.and(page.locator("[data-view=downloading]")).waitFor();
  await dialog.getByText("1 MB of 4 MB").waitFor();
  await emit(page, "update://download-progress", { downloadedBytes: 2097152, totalBytes: 4194304, percentage: 50.7 });
  await emit(page, "update://download-progress", { downloadedBytes: 512, totalBytes: 4194304, percentage: 50.9 });
  await dialog.getByText("50%").waitFor();
  assert.equal(await page.getByTestId("update-download-size").textContent(), "2 MB of 4 MB");
  await page.screenshot({ path: join(artifactsDir, "update-dialog-downloading.png") });
  await page.keyboard.press("Escape");
  await page.mouse.click(10, 10);
  await page.clock.runFor(100);
  assert.equal(await dialog.count(), 1);
  assert.equal(await dialog.getByRole("button", { name: "Close" }).count(), 0);
  await emit(page, "update://status", { ...downloading, phase: "idle" });
  await dialog.and(page.locator("[data-view=available]")).waitFor();
  await dialog.getByRole("button", { name: "Later" }).click();
  await dialog.waitFor({ state: "detached" });
});

test("About: Check now finding nothing says up to date without the dialog; a failed check is retried as a check", async ({ open }) => {
  const { page } = await open({ setup: settingsWorld, setupArg: { update: updateStatus({ lastResult: "current", lastCheckedAt: 1772452800000 }) } });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByRole("button", { name: "About", exact: true }).click();
  await page.getByTestId("about-version").filter({ hasText: "1.0.4" }).waitFor();
  await page.getByRole("button", { name: "Check now" }).click();
  await page.getByText("Quillmarrow is up to date").waitFor();
  await page.getByText("You already have the newest version for your selected update channel.").waitFor();
  assert.equal(await page.getByTestId("update-dialog").count(), 0);
  await page.screenshot({ path: join(artifactsDir, "about-dialog.png") });

  await page.evaluate(() => { window.__quillFake.handlers.check_for_updates = () => ({ ok: false, error: "The update service did not answer." }); });
  await page.getByRole("button", { name: "Check now" }).click();
  await page.getByText("The update service did not answer.").first().waitFor();
  await page.keyboard.press("Escape");
  await emit(page, "notification://action", { actionId: "details", notificationId: "update-1-1-0-stable" });
  const dialog = page.getByTestId("update-dialog");
  await dialog.and(page.locator("[data-view=failed]")).waitFor();
  await dialog.getByRole("button", { name: "Retry" }).click();
  await page.waitForFunction(() => window.__quillFake.count("check_for_updates") === 3);
  assert.equal(await fakeCount(page, "download_and_install_update"), 0);
});

test("without an update manager About reads Not checked yet with dashes, and Check now gives Check failed with the reason", async ({ open }) => {
  const { page } = await open({ setup: settingsWorld, setupArg: {} });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByRole("button", { name: "About", exact: true }).click();
  await page.getByTestId("about-update-result").filter({ hasText: "Not checked yet" }).waitFor();
  await page.getByTestId("about-version").filter({ hasText: "-" }).waitFor();
  assert.equal(await page.getByTestId("about-architecture").textContent(), "-");
  await page.getByRole("button", { name: "Check now" }).click();
  await page.locator("[data-sonner-toast]").getByText("Check failed").waitFor();
  await page.locator("[data-sonner-toast]").getByText("Updates are not available in this build of Quillmarrow.").waitFor();
  const logged = await page.evaluate(() => window.__quillFake.logs.map(([, line]) => line));
  assert.ok(logged.includes("Update operation failed: Updates are not available in this build of Quillmarrow."), logged.join("\n"));
});

test("the problem report: all four boxes off disables Open with the selection error; 4001 characters cannot be typed; a failed launch keeps the form", async ({ open }) => {
  const { page } = await open({ setup: settingsWorld, setupArg: {} });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByRole("button", { name: "About", exact: true }).click();
  await page.getByRole("button", { name: "Create problem report" }).click();
  const dialog = page.getByTestId("problem-report-dialog");
  await dialog.waitFor();
  const openReport = dialog.getByRole("button", { name: "Open problem report" });
  for (const label of ["Quillmarrow logs and settings", "Latest Quillmarrow crash file, if available", "Latest Windows crash file, if available"]) {
    await dialog.getByText(label).click();
  }
  await dialog.getByText("Choose at least one item to include.").waitFor();
  assert.equal(await openReport.isDisabled(), true);
  await dialog.getByText("Older crash files, if available").click();
  assert.equal(await dialog.getByText("Choose at least one item to include.").count(), 0);
  const description = dialog.locator("textarea");
  await description.fill("x".repeat(4000));
  await description.press("End");
  await description.pressSequentially("yz");
  assert.equal((await description.inputValue()).length, 4000);
  const email = dialog.locator("input[type=email]");
  await email.fill(`${"a".repeat(310)}@example.t`);
  await email.pressSequentially("z");
  assert.equal((await email.inputValue()).length, 320);
  await openReport.click();
  await dialog.getByText("Quillmarrow could not open the problem report window.").waitFor();
  assert.equal((await description.inputValue()).length, 4000);
  const [{ request }] = await callsOf(page, "launch_problem_reporter");
  assert.deepEqual({ ...request, description: request.description.length, email: request.email.length }, {
    description: 4000, email: 320, includeLogsAndSettings: false, includeLatestUiDump: false, includeLatestBsodDump: false, includeOlderDumps: true,
  });
  const logged = await page.evaluate(() => window.__quillFake.logs.map(([level, line]) => `${level} ${line}`));
  assert.ok(logged.includes("error Could not launch the preconfigured problem reporter: The Quillmarrow problem reporter is not installed."), logged.join("\n"));
  await page.screenshot({ path: join(artifactsDir, "problem-report-failed.png") });
});

const CATEGORIES = ["general", "statistics", "dns", "discovery", "security-firewall", "security-detections", "security-router", "security-discards"];

/** Raw string keys and controls without a name inside the open dialogs. */
const unnamedAndRawKeys = (page) =>
  page.evaluate(() => {
    const dialogs = [...document.querySelectorAll("[role=dialog]")];
    const raw = dialogs.flatMap((d) => d.innerText.match(/\b(settings|about|updates|common|router)\.[A-Za-z]+(\.[A-Za-z_]+)+/g) ?? []);
    const nameOf = (element) => {
      const labelled = element.id ? document.querySelector(`label[for="${CSS.escape(element.id)}"]`)?.textContent : "";
      return (element.getAttribute("aria-label") ?? "").trim() || (element.textContent ?? "").trim() || (labelled ?? "").trim();
    };
    const unnamed = dialogs
      .flatMap((d) => [...d.querySelectorAll("button, [role=switch], [role=combobox], input, textarea")])
      .filter((element) => nameOf(element) === "" && !(element.closest("label")?.textContent ?? "").trim())
      .map((element) => element.outerHTML.slice(0, 120));
    return { raw, unnamed };
  });

test("every category in English and Arabic, light and dark, and in German: no raw key, no control without a name", async ({ open }) => {
  for (const { locale, tag } of [{ locale: "en-US", tag: "en" }, { locale: "ar-EG", tag: "ar" }, { locale: "de-DE", tag: "de" }]) {
    for (const theme of tag === "de" ? ["light"] : ["light", "dark"]) {
      const { page } = await open({
        locale,
        setup: settingsWorld,
        setupArg: { theme, preset: "custom", storage: { retentionHours: 168, chatterRetentionHours: 24, maxRows: 75000 } },
      });
      await page.locator("nav").waitFor();
      await page.locator("nav button").filter({ has: page.locator("svg.lucide-cog") }).click();
      for (const category of CATEGORIES) {
        await page.getByTestId("settings-categories").locator("button").nth(CATEGORIES.indexOf(category)).click();
        await categoryOf(page).and(page.locator(`[data-category=${category}]`)).waitFor();
        await page.clock.runFor(50);
        const { raw, unnamed } = await unnamedAndRawKeys(page);
        assert.deepEqual(raw, [], `${tag} ${category}: raw keys`);
        assert.deepEqual(unnamed, [], `${tag} ${category}: controls without a name`);
        if (tag !== "de") await page.screenshot({ path: join(artifactsDir, `settings-${category}-${tag}-${theme}.png`) });
      }
      assert.equal(await page.evaluate(() => document.documentElement.dir), tag === "ar" ? "rtl" : "ltr");
    }
  }
});

test("with the firewall off its approval controls are disabled and show the stored policy", async ({ open }) => {
  const { page } = await openSettings(open);
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.get_firewall_approvals = () => ({ ok: true, value: JSON.stringify({ enabled: false, signedPolicy: "allSigned", autoAllowWhenClientClosed: true }) });
  });
  await showCategory(page, "Firewall", "security-firewall");
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "settings", keys: ["firewallApprovals"], revision: 3 }), serverTimeUnixMs: 1 });
  await page.locator("#settings-firewall-enabled[aria-checked=false]:not([disabled])").waitFor();
  assert.equal(await page.getByRole("combobox", { name: "Automatically allow signed apps" }).isDisabled(), true);
  assert.equal(await page.locator("#settings-firewall-client-closed").isDisabled(), true);
  await page.getByRole("combobox", { name: "Automatically allow signed apps" }).filter({ hasText: "Auto-allow all signed apps" }).waitFor();
  await page.screenshot({ path: join(artifactsDir, "settings-firewall-off.png") });
});

test("detections: services off locks the service rows but not its switch; a reply without the category switches shows the update text", async ({ open }) => {
  const { page } = await detections(open, {});
  await page.getByRole("button", { name: /^Services/ }).click();
  await page.locator("#detections-services").click();
  await page.waitForFunction(() => window.__quillFake.world.detection.values.sensitiveServiceDetectionEnabled === false);
  await page.locator("#detections-services[aria-checked=false]:not([disabled])").waitFor();
  assert.equal(await page.getByRole("button", { name: "Add", exact: true }).isDisabled(), true);
  assert.equal(await page.getByTestId("service-row-predefined-tcp-445").getByRole("switch").isDisabled(), true);
  assert.equal(await page.getByTestId("service-row-predefined-tcp-445").getByRole("combobox").isDisabled(), true);
  await page.locator("#detections-port-scan:not([disabled])").waitFor();

  await page.evaluate(() => {
    const fake = window.__quillFake;
    const { sensitiveServiceDetectionEnabled, ...values } = fake.world.detection.values;
    void sensitiveServiceDetectionEnabled;
    fake.handlers.get_security_detection = () => ({ ok: true, value: JSON.stringify({ ...fake.world.detection, values }) });
  });
  await emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "settings", keys: ["securityDetection"], revision: 9 }), serverTimeUnixMs: 1 });
  await page.getByTestId("detections-error").filter({ hasText: "Update the Quillmarrow service to use detection category switches." }).waitFor();
  assert.equal(await page.locator("#detections-port-scan").isDisabled(), true);
});

test("background traffic removed at once: turning the switch off sends -1", async ({ open }) => {
  const { page } = await openSettings(open, { world: { storage: { retentionHours: 48, chatterRetentionHours: 0, maxRows: 100000 } } });
  await showCategory(page, "Blocked activity", "security-discards");
  assert.equal(await page.getByRole("combobox", { name: "Background traffic history" }).isDisabled(), true);
  await page.getByRole("combobox", { name: "Background traffic history" }).filter({ hasText: "Remove after it is recognized" }).waitFor();
  await page.getByRole("button", { name: /Storage limits/ }).click();
  await page.locator("#discards-immediate[aria-checked=true]:not([disabled])").click();
  await page.waitForFunction(() => window.__quillFake.world.storage.chatterRetentionHours === -1);
  assert.deepEqual((await callsOf(page, "set_discard_storage")).map((a) => JSON.parse(a.requestJson)), [{ retentionHours: 48, chatterRetentionHours: -1, maxRows: 100000 }]);
});

test("replies of wrong types and hostile names: defaults, the service's texts, markup shown as text, no page error", async ({ open }) => {
  const markup = "<img src=x onerror=window.__pwned=1>";
  const { page, errors } = await open({
    setup: settingsWorld,
    setupArg: { policies: [{ name: markup, protocol: "udp", port: 9999, enabled: true, level: "normal", predefined: false }] },
  });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    const json = (value) => ({ ok: true, value: JSON.stringify(value) });
    fake.handlers.get_statistics_settings = () => json({ connectionHistoryEnabled: "no" });
    fake.handlers.get_passive_discovery = () => json({ passiveDiscoveryEnabled: 1 });
    fake.handlers.get_dns_metadata_settings = () => json({ dnsCachePollingEnabled: null, reverseDnsEnabled: false });
    fake.handlers.get_discard_storage = () => json({ retentionHours: "48", chatterRetentionHours: -1, maxRows: 100000, limits: {} });
  });
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await showCategory(page, "Statistics", "statistics");
  await page.locator("#statistics-connections[aria-checked=true]:not([disabled])").waitFor();
  await showCategory(page, "Discovery", "discovery");
  await page.locator("#discovery-passive[aria-checked=false]:not([disabled])").waitFor();
  await showCategory(page, "DNS", "dns");
  await page.locator("#dns-cache[aria-checked=true]:not([disabled])").waitFor();
  await page.locator("#dns-reverse[aria-checked=false]").waitFor();
  await showCategory(page, "Blocked activity", "security-discards");
  await page.getByText("The service returned invalid discard storage settings.").waitFor();
  await showCategory(page, "Detections", "security-detections");
  await page.getByRole("button", { name: /^Services/ }).click();
  await page.getByTestId("service-row-custom-udp-9999").getByText(markup).waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("[role=dialog] img").count(), 0);
  assert.deepEqual(errors, []);
});
