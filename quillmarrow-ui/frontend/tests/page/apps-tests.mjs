// Page tests of the Applications page against a stand-in for the service's apps requests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, emit, fakeCount } from "./harness.mjs";

export const appsTests = [];
const test = (name, body) => appsTests.push({ name, body });

/** Runs in the page before the frontend: the apps list and the requests that change it. */
function installAppsFake(options) {
  const fake = window.__quillFake;
  const { apps, newApps, pending } = Array.isArray(options) ? { apps: options } : options;
  if (newApps) fake.newApps = newApps;
  if (pending) fake.pending = pending;
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  fake.apps = apps;
  fake.handlers.get_apps_list = () => json({ apps: fake.apps });
  const find = (id) => fake.apps.find((a) => a.appId === id) ?? { appId: id, firewallPolicy: {} };
  fake.handlers.get_app_detail = (args) => json(find(args.appId));
  fake.handlers.refresh_one_app = (args) => json(find(args.appId));
  fake.handlers.set_app_firewall_policy = (args) => {
    const changed = find(args.appId);
    const policy = { ...changed.firewallPolicy, incoming: args.incoming, outgoing: args.outgoing };
    delete policy.temporary;
    fake.apps = fake.apps.map((a) =>
      a.appId === args.appId || (changed.appIdentityId > 0 && a.appIdentityId === changed.appIdentityId) ? { ...a, firewallPolicy: policy } : a);
    // the service's record carries no traffic totals
    return json({ ...find(args.appId), receivedBytes: 0, sentBytes: 0 });
  };
  fake.handlers.set_temporary_firewall_grant = (args) => json({ temporary: args.duration !== "", duration: args.duration, remainingSeconds: 3600 });
  fake.handlers.remove_deleted_apps = (args) => {
    fake.apps = fake.apps.filter((a) => !args.appIds.includes(a.appId));
    return json({ removedAppIds: args.appIds, removedAppIdentityIds: [], skipped: [] });
  };
  fake.handlers.acknowledge_apps = () => json({ appIds: [] });
  fake.handlers.open_executable_folder = () => ({ ok: true, value: null });
}

const DELETED = { executableExists: false, executableCheckedTime: 1772400000 };
const APPS = [
  { appId: 1, appIdentityId: 10, appType: "win32", productName: "Browser", path: "C:\\Program Files\\Browser\\browser.exe", companyName: "Browser Co", iconToken: "app:1:1", signatureStatus: "valid", executableExists: true, firstSeenTime: 1772450000, firewallPolicy: { incoming: "allow", outgoing: "allow" }, receivedBytes: 5000, sentBytes: 100 },
  { appId: 2, appIdentityId: 10, appType: "win32", productName: "Browser", path: "C:\\Program Files\\Browser\\helper.exe", iconToken: "app:2:1", signatureStatus: "valid", executableExists: true, firstSeenTime: 1772440000, firewallPolicy: { incoming: "allow", outgoing: "allow" } },
  { appId: 3, appIdentityId: 30, appType: "win32", displayName: "Mailer", iconToken: "default:win32", path: "C:\\Apps\\mailer.exe", signatureStatus: "unsigned", executableExists: true, firstSeenTime: 1772430000, firewallPolicy: { incoming: "ask", outgoing: "ask" } },
  { appId: 4, appIdentityId: 40, appType: "service", serviceDisplayName: "Print Spooler", displayName: "Spooler", iconToken: "default:service", path: "C:\\Windows\\System32\\spoolsv.exe", signatureStatus: "valid", executableExists: true, firstSeenTime: 1772420000, firewallPolicy: {} },
  { appId: 5, appIdentityId: 50, appType: "win32", displayName: "Old Tool", iconToken: "default:deleted", path: "C:\\Old\\tool.exe", signatureStatus: "unsigned", ...DELETED, firstSeenTime: 1772410000, firewallPolicy: { incoming: "deny", outgoing: "deny" } },
  { appId: 6, appIdentityId: 50, appType: "win32", displayName: "Old Tool", path: "D:\\Old\\tool.exe", ...DELETED, firstSeenTime: 1772400000, firewallPolicy: { incoming: "deny", outgoing: "deny" } },
  { appId: 7, appIdentityId: 70, appType: "win32", displayName: "Split", path: "C:\\Apps\\split.exe", executableExists: true, firstSeenTime: 1772390000, firewallPolicy: { incoming: "allow", outgoing: "ask" } },
  { appId: 8, appIdentityId: 0, appType: "system", iconToken: "default:system", path: "SYSTEM", firstSeenTime: 1772380000, firewallPolicy: { incoming: "allow", outgoing: "allow", userEditable: false } },
];

const openApps = (open, apps = APPS, extra = {}) => open({ hash: "#/apps", setup: installAppsFake, setupArg: apps, ...extra });
const rows = (page) => page.getByTestId("app-row");
const row = (page, id) => page.locator(`[data-testid=app-row][data-app-id="${id}"]`);
const rowNames = (page) => rows(page).evaluateAll((all) => all.map((r) => r.querySelector("span.font-medium").textContent));
const calls = (page, command) => page.evaluate((c) => window.__quillFake.calls.filter((x) => x.command === c).map((x) => x.args), command);
const radio = (page, group, name) => page.getByRole("radiogroup", { name: group }).getByRole("radio", { name: new RegExp(`^${name}\\s*[\\d,]*$`) });
const stateChanged = (page, keys, revision) =>
  emit(page, "service://event", { method: "state.changed", message: JSON.stringify({ domain: "apps", keys, revision }), serverTimeUnixMs: 1 });

test("apps list newest first with their counts; Ask shows the undecided too and an in-out split only under All", async ({ open }) => {
  const { page, errors } = await openApps(open);
  await rows(page).nth(7).waitFor();
  assert.deepEqual(await rowNames(page), ["Browser", "Browser", "Mailer", "Print Spooler", "Old Tool", "Old Tool", "Split", "System"]);
  assert.equal(await page.getByTestId("apps-row-count").textContent(), "8 of 8 apps");
  assert.deepEqual(
    await page.getByRole("radiogroup", { name: "Firewall setting" }).getByRole("radio").allTextContents(),
    ["All", "Allowed3", "Ask2", "Blocked2"],
  );
  await page.screenshot({ path: join(artifactsDir, "apps-page.png") });
  await radio(page, "Firewall setting", "Ask").click();
  assert.deepEqual(await rowNames(page), ["Mailer", "Print Spooler"]);
  await radio(page, "Firewall setting", "Allowed").click();
  assert.deepEqual(await rowNames(page), ["Browser", "Browser", "System"]);
  await radio(page, "Firewall setting", "All").click();
  await row(page, 7).waitFor();
  await radio(page, "File status", "Deleted").click();
  assert.deepEqual(await rowNames(page), ["Old Tool", "Old Tool"]);
  await radio(page, "File status", "All").click();
  await radio(page, "Signature", "Unsigned").click();
  assert.deepEqual(await rowNames(page), ["Mailer", "Old Tool"]);
  await radio(page, "Signature", "All").click();
  const search = page.getByRole("searchbox", { name: "Filter apps by details" });
  await search.fill("   ");
  assert.equal(await search.getAttribute("data-highlighted"), "false");
  assert.equal(await page.getByTestId("apps-row-count").textContent(), "8 of 8 apps");
  await search.fill(" browser CO ");
  assert.equal(await search.getAttribute("data-highlighted"), "true");
  assert.deepEqual(await rowNames(page), ["Browser"]);
  await page.getByRole("button", { name: "Clear app filter" }).click();
  assert.equal(await page.getByTestId("apps-row-count").textContent(), "8 of 8 apps");
  assert.deepEqual(errors.map(String), []);
});

test("the sort goes from first seen, newest first, to name ascending and back descending, and the choice survives a reload", async ({ open }) => {
  const { page } = await openApps(open);
  await rows(page).nth(7).waitFor();
  const sortBy = page.getByRole("combobox", { name: "Sort by" });
  await sortBy.click();
  await page.getByRole("option", { name: "Name" }).click();
  assert.deepEqual((await rowNames(page)).slice(0, 3), ["Browser", "Browser", "Mailer"]);
  assert.equal(await page.getByRole("button", { name: "Toggle sort direction" }).getAttribute("data-direction"), "asc");
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("quillmarrow.apps.sort"))), { sortBy: "name", sortDirection: "asc" });
  await sortBy.click();
  await page.getByRole("option", { name: "First seen" }).click();
  assert.equal(await page.getByRole("button", { name: "Toggle sort direction" }).getAttribute("data-direction"), "desc");
  await page.getByRole("button", { name: "Toggle sort direction" }).click();
  assert.equal((await rowNames(page))[0], "System");
  await page.reload();
  await rows(page).nth(7).waitFor();
  assert.equal((await rowNames(page))[0], "System");
  await page.evaluate(() => localStorage.setItem("quillmarrow.apps.sort", '{"sortBy":"size","sortDirection":"asc"}'));
  await page.reload();
  await rows(page).nth(7).waitFor();
  assert.equal((await rowNames(page))[0], "Browser");
});

test("ten apps events within 200 ms reload the list once; events about other keys do not", async ({ open }) => {
  const { page } = await openApps(open);
  await rows(page).first().waitFor();
  await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
  const before = await fakeCount(page, "get_apps_list");
  for (let i = 0; i < 10; i++) {
    await stateChanged(page, i % 2 ? ["firewall"] : [], i + 1);
    await page.clock.runFor(15);
  }
  await page.clock.runFor(300);
  assert.equal((await fakeCount(page, "get_apps_list")) - before, 1);
  await stateChanged(page, ["icon"], 20);
  await page.clock.runFor(400);
  assert.equal((await fakeCount(page, "get_apps_list")) - before, 1);
  await page.getByRole("button", { name: "Refresh apps" }).click();
  await page.waitForFunction((n) => window.__quillFake.count("get_apps_list") === n + 2, before);
});

test("Block on one member of an identity marks every member busy and updates them all from the reply", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 2).waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    const base = fake.handlers.set_app_firewall_policy;
    fake.handlers.set_app_firewall_policy = (args) => new Promise((resolve) => { fake.releasePolicy = () => resolve(base(args)); });
  });
  await row(page, 1).getByRole("button", { name: "App actions" }).click();
  await page.getByRole("menuitem", { name: "Block" }).click();
  await page.waitForFunction(() => typeof window.__quillFake.releasePolicy === "function");
  const busy = (id) => row(page, id).locator("[data-pending]").getAttribute("data-pending");
  assert.deepEqual([await busy(1), await busy(2), await busy(3)], ["true", "true", "false"]);
  assert.deepEqual(await calls(page, "set_app_firewall_policy"), [{ appId: 1, incoming: "deny", outgoing: "deny" }]);
  await page.evaluate(() => window.__quillFake.releasePolicy());
  await row(page, 2).getByRole("button", { name: "Firewall settings: Block" }).waitFor();
  await row(page, 1).getByRole("button", { name: "Firewall settings: Block" }).waitFor();
  assert.deepEqual([await busy(1), await busy(2)], ["false", "false"]);
  assert.equal(await fakeCount(page, "get_apps_list"), 1);
});

test("the outside click that closes the firewall popover is swallowed; the next one opens the row", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 3).waitFor();
  await row(page, 3).getByRole("button", { name: "Firewall settings: Ask" }).click();
  const popover = page.getByTestId("app-firewall-popover");
  await popover.waitFor();
  await page.screenshot({ path: join(artifactsDir, "apps-firewall-popover.png") });
  await row(page, 4).click({ position: { x: 400, y: 20 } });
  await popover.waitFor({ state: "detached" });
  await page.clock.runFor(300);
  assert.equal(await page.getByTestId("app-info-title").count(), 0);
  assert.equal(await fakeCount(page, "get_app_detail"), 0);
  await row(page, 4).click({ position: { x: 400, y: 20 } });
  await page.getByTestId("app-info-title").filter({ hasText: "Spooler" }).waitFor();
  assert.deepEqual(await calls(page, "get_app_detail"), [{ appId: 4 }]);
});

test("in the popover Allow sets both directions and closes it; a failed change opens the error dialog", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 3).waitFor();
  await row(page, 3).getByRole("button", { name: "Firewall settings: Ask" }).click();
  await page.getByTestId("app-firewall-popover").getByRole("radio", { name: "Allow incoming and outgoing connections" }).click();
  await page.getByTestId("app-firewall-popover").waitFor({ state: "detached" });
  await row(page, 3).getByRole("button", { name: "Firewall settings: Allow" }).waitFor();
  assert.deepEqual(await calls(page, "set_app_firewall_policy"), [{ appId: 3, incoming: "allow", outgoing: "allow" }]);
  await page.evaluate(() => { window.__quillFake.handlers.set_app_firewall_policy = () => ({ ok: false, error: "Firewall policy store is read-only." }); });
  await row(page, 3).getByRole("button", { name: "App actions" }).click();
  await page.getByRole("menuitem", { name: "Block" }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Could not update firewall").waitFor();
  await dialog.getByText("Firewall policy store is read-only.").waitFor();
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.waitFor({ state: "detached" });
  await row(page, 3).getByRole("button", { name: "Firewall settings: Allow" }).waitFor();
});

test("System has nothing pressed and every segment disabled, and no Block, Unblock or Allow for; Blocked and Ask apps offer Unblock", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 8).waitFor();
  await row(page, 8).getByRole("button", { name: /^Firewall settings/ }).click();
  const segments = page.getByTestId("app-firewall-popover").getByRole("radio");
  assert.equal(await segments.count(), 3);
  for (let i = 0; i < 3; i++) {
    assert.equal(await segments.nth(i).getAttribute("aria-checked"), "false");
    assert.equal(await segments.nth(i).isDisabled(), true);
  }
  await page.keyboard.press("Escape");
  await row(page, 8).getByRole("button", { name: "App actions" }).click();
  const menu = page.getByRole("menu");
  await menu.getByRole("menuitem", { name: "Show app info" }).waitFor();
  assert.deepEqual(await menu.getByRole("menuitem", { name: /^(Block|Unblock|Allow for)$/ }).count(), 0);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  for (const id of [5, 3]) {
    await row(page, id).getByRole("button", { name: "App actions" }).click();
    await page.getByRole("menu").getByRole("menuitem", { name: "Unblock", exact: true }).waitFor();
    await page.getByRole("menu").getByRole("menuitem", { name: "Allow for" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
  }
});

test("Allow for a duration grants the identity and shows the temporary access from the refreshed record", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 3).waitFor();
  await page.evaluate(() => {
    const fake = window.__quillFake;
    fake.handlers.refresh_one_app = (args) => ({ ok: true, value: JSON.stringify({ ...fake.apps.find((a) => a.appId === args.appId), firewallPolicy: { incoming: "ask", outgoing: "ask", temporary: true, temporaryDuration: "1h", temporaryRemainingSeconds: 3600 } }) });
  });
  await row(page, 3).click({ button: "right", position: { x: 400, y: 20 } });
  const menu = page.getByRole("menu");
  await menu.getByRole("menuitem", { name: "Select all", exact: true }).waitFor();
  await menu.getByRole("menuitem", { name: "Allow for" }).click();
  await page.getByRole("menuitem", { name: "1 hour" }).click();
  await row(page, 3).getByRole("button", { name: "Firewall settings: Temporary access" }).waitFor();
  assert.deepEqual(await calls(page, "set_temporary_firewall_grant"), [{ appIdentityId: 30, duration: "1h" }]);
  assert.deepEqual(await calls(page, "refresh_one_app"), [{ appId: 3, includeSignature: true }]);
  await row(page, 3).getByRole("button", { name: "Firewall settings: Temporary access" }).click();
  await page.getByTestId("app-firewall-popover").getByText("Temporarily allowed for 1 hour").waitFor();
  await page.screenshot({ path: join(artifactsDir, "apps-temporary-access.png") });
});

test("the remove dialog lists the deleted apps sharing the identity but sends only the candidate; skips are summarised", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 5).waitFor();
  await page.evaluate(() => {
    window.__quillFake.handlers.remove_deleted_apps = () => ({
      ok: true,
      value: JSON.stringify({ removedAppIds: [5], removedAppIdentityIds: [50], skipped: [{ appId: 91, reason: "notFound" }, { appId: 92, reason: "notDeleted" }, { appId: 93, reason: "notFound" }] }),
    });
  });
  await row(page, 5).getByRole("button", { name: "Remove deleted app" }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.getByText("Remove deleted apps").waitFor();
  assert.deepEqual(await dialog.getByTestId("remove-listing").locator("li .font-mono").allTextContents(), ["C:\\Old\\tool.exe", "D:\\Old\\tool.exe"]);
  await page.screenshot({ path: join(artifactsDir, "apps-remove-dialog.png") });
  await dialog.getByRole("button", { name: "Remove" }).click();
  await page.getByRole("alertdialog").getByText("Some apps were not removed").waitFor();
  assert.equal(await page.getByTestId("skip-summary").textContent(), "2 not found, 1 still present");
  assert.deepEqual(await calls(page, "remove_deleted_apps"), [{ appIds: [5] }]);
  assert.equal(await row(page, 5).count(), 0);
  assert.equal(await row(page, 6).count(), 0);
  await page.getByRole("button", { name: "OK" }).click();
  await page.getByRole("alertdialog").waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("apps-row-count").textContent(), "6 of 6 apps");
});

test("with a selection a row click toggles it; the footer removes the selected deleted apps and a failure keeps the dialog", async ({ open }) => {
  const { page } = await openApps(open);
  await row(page, 6).waitFor();
  await row(page, 1).getByRole("checkbox").check();
  const footer = page.getByTestId("apps-selection-footer");
  await footer.getByText("1 selected").waitFor();
  assert.equal(await footer.getByRole("button", { name: "Remove selected deleted apps" }).isDisabled(), true);
  assert.equal(await row(page, 6).getAttribute("aria-label"), "Select Old Tool");
  await row(page, 6).click({ position: { x: 400, y: 20 } });
  await footer.getByText("2 selected").waitFor();
  assert.equal(await page.getByTestId("app-info-title").count(), 0);
  await page.evaluate(() => { window.__quillFake.handlers.remove_deleted_apps = () => ({ ok: false, error: "Quillmarrow service is not connected." }); });
  await footer.getByRole("button", { name: "Remove selected deleted app", exact: true }).click();
  // Old Tool's other deleted copy shares its identity, so the dialog lists both.
  await page.getByRole("alertdialog").first().getByText("Quillmarrow will remove the selected apps from this list after confirming their files are gone. Traffic history will be kept.").waitFor();
  await page.getByRole("alertdialog").first().getByRole("button", { name: "Remove" }).click();
  await page.getByText("Could not remove apps").waitFor();
  await page.getByRole("alertdialog").getByText("Quillmarrow service is not connected.").waitFor();
  await page.getByRole("button", { name: "OK" }).click();
  await page.getByText("Could not remove apps").waitFor({ state: "detached" });
  await page.getByRole("alertdialog").getByText("Remove deleted apps").waitFor();
  assert.deepEqual(await calls(page, "remove_deleted_apps"), [{ appIds: [6] }]);
});

test("the new-apps banner marks apps as seen, the pending banner leads to the requests, and a route's app opens its info once", async ({ open }) => {
  const { page } = await openApps(open, { apps: APPS, newApps: [3], pending: [{ appIdentityId: 30, appId: 3, name: "Mailer", firstSeen: 1 }] });
  await page.getByText("New apps found (1)").waitFor();
  await row(page, 3).getByText("New", { exact: true }).waitFor();
  await page.getByText("Apps need a firewall decision").waitFor();
  await page.screenshot({ path: join(artifactsDir, "apps-banners.png") });
  await page.getByRole("button", { name: "Mark as seen" }).click();
  await page.getByText("New apps found (1)").waitFor({ state: "detached" });
  assert.deepEqual(await calls(page, "acknowledge_apps"), [{ appIds: [3] }]);
  await page.getByRole("button", { name: "Review requests (1)" }).click();
  await page.getByRole("heading", { level: 1, name: "Connection requests" }).waitFor();
  // what the Security Events page does when it opens an app
  for (const [appId, opens] of [[999, false], [4, true]]) {
    await page.evaluate((id) => {
      const state = { usr: { appDetail: { appId: id } }, key: `k${id}`, idx: (window.history.state?.idx ?? 0) + 1 };
      window.history.pushState(state, "", "#/apps");
      window.dispatchEvent(new PopStateEvent("popstate", { state }));
    }, appId);
    await rows(page).first().waitFor();
    await page.waitForFunction(() => window.history.state?.usr?.appDetail === undefined);
    if (opens) await page.getByTestId("app-info-title").filter({ hasText: "Spooler" }).waitFor();
    else {
      await page.clock.runFor(200);
      assert.equal(await page.getByTestId("app-info-title").count(), 0);
    }
  }
});

const HOSTILE = "<img src=x onerror=window.__pwned=1>";

test("markup and 200,000-character names and paths show as text; a service without policies gets its own text", async ({ open }) => {
  const long = "N".repeat(200_000);
  const { page, errors } = await openApps(open, [
    { appId: 1, displayName: HOSTILE, path: HOSTILE, firewallPolicy: { incoming: 5 } },
    { appId: 2, productName: long, path: `C:\\${long}.exe`, firewallPolicy: null, executableExists: "yes", firstSeenTime: "x" },
    { appId: "3", firewallPolicy: { incoming: "allow", outgoing: "allow", temporary: true, temporaryDuration: "forever" } },
  ]);
  // laying out a 200,000-character line takes Chromium seconds on a loaded machine
  await rows(page).nth(2).waitFor({ timeout: 20_000 });
  await page.getByText(HOSTILE, { exact: true }).first().waitFor();
  await row(page, 0).getByText("App 0").waitFor();
  assert.equal(await page.locator("#root img:not([data-app-icon])").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const width = await row(page, 2).evaluate((el) => el.getBoundingClientRect().width);
  assert.ok(width < 1200, `a long name widens the row to ${width}`);
  await page.screenshot({ path: join(artifactsDir, "apps-hostile-input.png") });
  await page.evaluate(() => { window.__quillFake.apps = [{ appId: 1 }]; });
  await page.getByRole("button", { name: "Refresh apps" }).click();
  await page.getByTestId("apps-error").filter({ hasText: "The connected Quillmarrow service does not expose app firewall policy. Restart or deploy quillsvc and reload Apps." }).waitFor();
  assert.equal(await rows(page).count(), 3);
  assert.deepEqual(errors.map(String), []);
});

const RAW_KEY = /\b(apps|appInfo|common|pages|realtime)\.[a-zA-Z]+(\.[a-zA-Z]+)*\b/;

async function assertLabelled(page, where) {
  const body = await page.locator("body").innerText();
  assert.ok(!RAW_KEY.test(body), `${where}: raw key ${body.match(RAW_KEY)?.[0]}`);
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("button, input, [role=radio], [role=combobox], [role=menuitem], [role=checkbox]")]
      .filter((el) => !(el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title") || (el.labels && el.labels.length)))
      .map((el) => el.outerHTML.slice(0, 120)),
  );
  assert.deepEqual(unnamed, [], `${where}: unnamed controls`);
}

for (const [locale, tag, dir] of [["de-DE", "de", "ltr"], ["ar-EG", "ar", "rtl"], ["en-US", "en", "ltr"]]) {
  test(`in ${tag} the Applications page, its popover, menu and remove dialog show no raw key and no unnamed control`, async ({ open }) => {
    const { page, errors } = await openApps(open, APPS, { locale });
    await rows(page).nth(7).waitFor({ timeout: 20_000 });
    assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
    await page.clock.runFor(300);
    await assertLabelled(page, `${tag} apps`);
    await page.screenshot({ path: join(artifactsDir, `apps-page-${tag}.png`) });
    await row(page, 7).getByTestId("app-firewall-button").click();
    await page.getByTestId("app-firewall-popover").waitFor();
    await assertLabelled(page, `${tag} popover`);
    await page.screenshot({ path: join(artifactsDir, `apps-popover-${tag}.png`) });
    await page.keyboard.press("Escape");
    await row(page, 5).click({ button: "right", position: { x: 300, y: 20 } });
    await page.getByRole("menu").waitFor();
    await assertLabelled(page, `${tag} menu`);
    await page.screenshot({ path: join(artifactsDir, `apps-menu-${tag}.png`) });
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    await row(page, 5).locator("button.text-failed").click();
    await page.getByRole("alertdialog").waitFor();
    await assertLabelled(page, `${tag} remove dialog`);
    await page.screenshot({ path: join(artifactsDir, `apps-remove-dialog-${tag}.png`) });
    assert.deepEqual(errors.map(String), []);
  });
}
