// Page tests of the Remembered routers page and its router panels, against the devices world.
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, settled } from "./harness.mjs";
import { devicesWorld, localDevice, NOW_S, ROUTER_MARKUP as MARKUP, routerKey as key, routerWorld, sshEndpoint } from "./devices-world.mjs";
import { assertLabelled } from "./labelled.mjs";

export const routersTests = [];
const test = (name, body) => routersTests.push({ name, body });

async function openRouters(open, options, locale = "en-US") {
  const opened = await open({ hash: "#/routers", locale, setup: devicesWorld, setupArg: options });
  await opened.page.getByTestId("routers-page").waitFor();
  return opened;
}
const rows = (page) => page.getByTestId("router-row");

test("remembered routers: live first, a key without a router listed nameless, markup shown as text, in both directions", async ({ open }) => {
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const { page, errors } = await openRouters(open, routerWorld(), locale);
    await rows(page).nth(3).waitFor();
    assert.deepEqual(await rows(page).evaluateAll((r) => r.map((x) => x.dataset.mac)), ["aa:00:00:00:00:01", "bb:00:00:00:00:02", "dd:00:00:00:00:04", "cc:00:00:00:00:03"]);
    await rows(page).nth(3).getByText(MARKUP).waitFor();
    await settled(page.getByTestId("routers-page"));
    await page.screenshot({ path: join(artifactsDir, `routers-${tag}.png`) });
    if (tag === "en") {
      await rows(page).first().getByText("Connected now").waitFor();
      await rows(page).nth(2).getByText("Router", { exact: true }).waitFor();
      await page.getByText("4 router(s)").waitFor();
    }
    assert.deepEqual(errors, []);
  }
});

test("select-all covers the listed routers; Forget selected counts hidden ones too; a live router asks for the whole selection", async ({ open }) => {
  const { page } = await openRouters(open, routerWorld());
  await rows(page).nth(3).waitFor();
  await page.getByRole("checkbox", { name: "Select all listed routers" }).click();
  await page.getByRole("button", { name: "Forget selected (4)" }).waitFor();
  await page.getByRole("searchbox", { name: "Search routers" }).fill("office");
  assert.equal(await rows(page).count(), 1);
  // all listed (one) are selected
  assert.equal(await page.getByRole("checkbox", { name: "Select all listed routers" }).getAttribute("data-state"), "checked");
  await page.getByRole("button", { name: "Forget selected (4)" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Forget a router you are connected to?" });
  await confirm.getByText("Quillmarrow will forget the saved keys and check history for Home router.", { exact: false }).waitFor();
  await page.screenshot({ path: join(artifactsDir, "routers-forget-confirm-en.png") });
  await confirm.getByRole("button", { name: "Forget" }).click();
  await page.waitForFunction(() => window.__quillFake.devices.forgotten.length === 4);
  assert.deepEqual(await page.evaluate(() => window.__quillFake.devices.forgotten), ["aa:00:00:00:00:01", "bb:00:00:00:00:02", "dd:00:00:00:00:04", "cc:00:00:00:00:03"]);
  await page.getByRole("button", { name: "Forget selected (0)" }).waitFor();
});

test("forgetting routers that are not live needs no confirmation and stops at the first failure", async ({ open }) => {
  const { page } = await openRouters(open, { ...routerWorld(), failures: { forget: "cc:00:00:00:00:03" } });
  await rows(page).nth(3).waitFor();
  for (const name of ["Office", "dd:00:00:00:00:04", MARKUP]) await page.getByRole("checkbox", { name, exact: true }).click();
  await page.getByRole("button", { name: "Forget selected (3)" }).click();
  await page.getByTestId("routers-error").getByText("Review the observed key change before forgetting this router.").waitFor();
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  // in list order: Office and the nameless router went before the refused one
  assert.deepEqual(await page.evaluate(() => window.__quillFake.devices.forgotten), ["bb:00:00:00:00:02", "dd:00:00:00:00:04"]);
});

test("a router's sheet: an expected key change expanded with Accept; suspended it reads paused and cannot be accepted", async ({ open }) => {
  for (const suspended of [false, true]) {
    const { page } = await openRouters(open, routerWorld({ suspended }));
    await rows(page).first().getByRole("button").click();
    const sheet = page.getByTestId("router-sheet");
    const endpoint = sheet.getByTestId("router-endpoint");
    await endpoint.getByText(suspended ? "Paused or unavailable" : "Key confirmed").waitFor();
    const accept = endpoint.getByRole("button", { name: "Accept expected change" });
    assert.equal(await accept.isDisabled(), suspended);
    await sheet.getByText("A different key needs your review:").waitFor();
    if (!suspended) {
      await settled(sheet);
      await page.screenshot({ path: join(artifactsDir, "routers-sheet-en.png") });
      await accept.click();
      await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.command === "router_request" && c.args.operation === "accept"));
      const accepted = await page.evaluate(() => window.__quillFake.calls.find((c) => c.args.operation === "accept").args.requestJson);
      assert.deepEqual(JSON.parse(accepted), { keyId: 1, revision: 2, fingerprint: "SHA256:changed" });
    }
  }
});

test("a long certificate and an unparsable one: the first shown as text and outside its validity, the second as none", async ({ open }) => {
  const { page } = await openRouters(open, routerWorld());
  await rows(page).nth(1).getByRole("button").click();
  const sheet = page.getByTestId("router-sheet");
  await sheet.getByText("Certificate · outside its validity period").waitFor();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  await rows(page).nth(2).getByRole("button").click();
  await sheet.getByTestId("router-key").waitFor();
  assert.equal(await sheet.getByText("Certificate").count(), 0);
  // the nameless router has keys and can be forgotten
  assert.equal(await sheet.getByRole("button", { name: "Forget this router" }).isDisabled(), false);
});

test("a router with a device opens its detail; a device whose MAC changed shows the association text and no dialog", async ({ open }) => {
  for (const [mac, expectDialog] of [["aa:00:00:00:00:01", true], ["ff:00:00:00:00:09", false]]) {
    const world = routerWorld();
    world.router.routers[0].deviceId = 11;
    world.devices = [localDevice(11, { displayName: "Home router", mac, isGateway: true, ip: "192.168.1.1" })];
    const { page } = await openRouters(open, world);
    await rows(page).first().getByRole("button").click();
    if (expectDialog) {
      const dialog = page.getByRole("dialog");
      await dialog.getByTestId("device-router-section").getByTestId("router-panel").waitFor();
      await dialog.getByTestId("router-endpoint").waitFor();
      assert.equal(await dialog.getByText("Quillmarrow is not checking this device right now.", { exact: false }).count(), 0);
    } else {
      await page.getByTestId("device-loader-error").getByText("The recorded device association is no longer available.").waitFor();
      assert.equal(await page.getByRole("dialog").count(), 0);
    }
  }
});

test("a status page whose next offset does not grow fails with the paging text", async ({ open }) => {
  const { page } = await openRouters(open, routerWorld({ nextOffset: 0 }));
  await page.getByTestId("routers-error").getByText("Error: Invalid router monitoring page.").waitFor();
});

test("Router settings: coverage, the switch, the ports editor's rule, detection switches, and Open routers", async ({ open }) => {
  for (const [locale, tag] of [["en-US", "en"], ["ar-EG", "ar"]]) {
    const world = routerWorld({ eligible: 2, pending: 1, unconfirmed: 1, stabilizing: true, disabledTypes: ["routerSshAvailable"] });
    world.router.settings.ports = [{ protocol: "ssh", port: 22 }, { protocol: "ssh", port: 2222 }, { protocol: "tls", port: 443 }];
    const { page, errors } = await open({ hash: "#/", locale, setup: devicesWorld, setupArg: world });
    await page.getByRole("heading", { level: 1 }).waitFor();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByTestId("settings-categories").getByRole("button", { name: "Router", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Checking 2 router services · 1 checks waiting · 1 router", { exact: false }).waitFor();
    await page.screenshot({ path: join(artifactsDir, `settings-router-${tag}.png`) });
    if (tag === "en") {
      await dialog.getByText("Waiting 30 seconds for the network connection to settle.").waitFor();
      const ssh = dialog.getByLabel("SSH ports (comma-separated, or empty to turn off checks)");
      assert.equal(await ssh.inputValue(), "22, 2222");
      assert.equal(await dialog.getByLabel("HTTPS/TLS ports (comma-separated, or empty to turn off checks)").inputValue(), "443");
      await ssh.fill("22, 22");
      await dialog.getByRole("alert").getByText("Choose up to 16 unique service ports, from 1 to 65535.").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Save ports" }).isDisabled(), true);
      await ssh.fill("22, 8022");
      await dialog.getByRole("button", { name: "Save ports" }).click();
      await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.args.operation === "configure"));
      const configure = await page.evaluate(() => JSON.parse(window.__quillFake.calls.find((c) => c.args.operation === "configure").args.requestJson));
      assert.deepEqual(configure, { settings: { enabled: true, ports: [{ protocol: "ssh", port: 22 }, { protocol: "ssh", port: 8022 }, { protocol: "tls", port: 443 }] } });
      // switches: on unless disabled
      const switches = dialog.getByRole("switch");
      assert.deepEqual(await dialog.locator("section[aria-label='Detection types'] [role=switch]").evaluateAll((s) => s.map((x) => x.getAttribute("aria-checked"))),
        ["true", "false", "true", "true", "true", "true"]);
      assert.ok((await switches.count()) >= 7);
      await dialog.locator("section[aria-label='Detection types'] [role=switch]").nth(1).click();
      await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.args.operation === "detection"));
      const detection = await page.evaluate(() => JSON.parse(window.__quillFake.calls.find((c) => c.args.operation === "detection").args.requestJson));
      assert.deepEqual(detection, { category: "routerSshAvailable", enabled: true });
      await dialog.getByRole("button", { name: "Open routers (4)" }).click();
      await page.getByRole("heading", { level: 1, name: "Remembered routers" }).waitFor();
    }
    assert.deepEqual(errors, []);
  }
});

test("a router event's evidence links its devices, shows the live endpoint panel and switches its detection type off", async ({ open }) => {
  const world = routerWorld();
  world.router.endpoints[0].deviceId = 11;
  world.devices = [localDevice(11, { displayName: "Home router", mac: "aa:00:00:00:00:01", isGateway: true, ip: "192.168.1.1" })];
  world.threats = [{
    id: 5, category: "routerSshKeyChanged", severity: 85, firstSeen: NOW_S - 900, lastSeen: NOW_S - 120, occurrences: 1, ip: "192.168.1.1", mac: "aa:00:00:00:00:01",
    detail: "The router's SSH key changed", acknowledged: false, muted: false,
    routerEvidence: {
      category: "routerSshKeyChanged",
      endpoint: { key: "aa:00:00:00:00:01-ssh", protocol: "ssh", address: "192.168.1.1", port: 22, mac: "aa:00:00:00:00:01", deviceId: 11, deviceName: "Home router", interfaceIndex: 3 },
      previousPresenters: [{ id: 1, deviceId: 0, mac: "bb:00:00:00:00:02", address: "10.0.0.1", protocol: "ssh", port: 22 }],
      keyType: "ssh-ed25519", fingerprint: "SHA256:changed", priorFingerprint: "SHA256:remembered1", firstObserved: NOW_S - 900, confirmedAt: NOW_S - 800,
    },
  }];
  const { page, errors } = await open({ hash: "#/security", setup: devicesWorld, setupArg: world });
  await page.getByTestId("security-event-row").first().click();
  const evidence = page.getByTestId("detail-router-evidence");
  await evidence.getByTestId("router-endpoint").waitFor();
  await evidence.getByText("bb:00:00:00:00:02 10.0.0.1").waitFor();
  await settled(page.getByRole("dialog"));
  await evidence.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(artifactsDir, "security-router-evidence-en.png") });
  await evidence.getByRole("button", { name: "Disable this detection type" }).click();
  await page.waitForFunction(() => window.__quillFake.calls.some((c) => c.args.operation === "detection"));
  const detection = await page.evaluate(() => JSON.parse(window.__quillFake.calls.find((c) => c.args.operation === "detection").args.requestJson));
  assert.deepEqual(detection, { category: "routerSshKeyChanged", enabled: false });
  await evidence.getByRole("button", { name: "Home router" }).click();
  await page.getByTestId("device-detail").getByText("Home router").waitFor();
  assert.deepEqual(errors, []);
});

const ROUTER_RAW_KEY = /\b(router|routers|devices|common|pages|navigation|security)\.[a-z]\w*/;

// The live router also serves TLS, whose check did not finish, and its SSH key has a history.
const labelledWorld = () => {
  const world = routerWorld();
  world.router.keys.push(key(4, "aa:00:00:00:00:01", {
    protocol: "tls", port: 443, keyType: "ecdsa", certificate: JSON.stringify({ certificateFingerprint: "AB:CD:EF", timeValid: true }),
  }));
  world.router.endpoints.push(sshEndpoint("aa:00:00:00:00:01", { outcome: "incomplete", detail: "timeout", fingerprint: "", keyType: "ecdsa" },
    { key: "aa:00:00:00:00:01-tls", protocol: "tls", port: 443 }));
  world.router.history = [
    { revision: 4, decisionAt: NOW_S - 100, action: "moved", mac: "aa:00:00:00:00:01", previousMac: "ff:00:00:00:00:09", fingerprint: "", previousFingerprint: "", last: { time: 0, outcome: "", fingerprint: "" } },
    { revision: 3, decisionAt: NOW_S - 200, action: "accepted", mac: "aa:00:00:00:00:01", previousMac: "", fingerprint: "SHA256:remembered1", previousFingerprint: "SHA256:old", last: { time: 0, outcome: "", fingerprint: "" } },
    { revision: 2, decisionAt: 0, action: "", mac: "aa:00:00:00:00:01", previousMac: "", fingerprint: "", previousFingerprint: "", last: { time: NOW_S - 300, outcome: "refused", fingerprint: "" } },
  ];
  return world;
};

for (const [locale, tag] of [["de-DE", "de"], ["ar-EG", "ar"]]) {
  test(`in ${tag} the Remembered routers page, a router's sheet with its history and the forget confirmation show no raw key and no unnamed control`, async ({ open }) => {
    const { page, errors } = await openRouters(open, labelledWorld(), locale);
    await rows(page).nth(3).waitFor();
    await page.clock.runFor(300);
    await assertLabelled(page, `${tag} routers`, ROUTER_RAW_KEY);
    await rows(page).first().getByRole("button").click();
    const sheet = page.getByTestId("router-sheet");
    const endpoints = sheet.getByTestId("router-endpoint");
    await endpoints.nth(1).waitFor();
    await endpoints.nth(1).getByRole("button").first().click();
    await endpoints.nth(1).getByText("The connection did not complete.").waitFor();
    await endpoints.first().getByRole("button", { name: "Check history" }).click();
    await endpoints.first().getByTestId("router-history").locator("li").nth(2).waitFor();
    await sheet.getByTestId("router-key").getByText("Certificate", { exact: true }).first().waitFor();
    await assertLabelled(page, `${tag} router sheet`, ROUTER_RAW_KEY);
    await settled(sheet);
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "routers-sheet-ar.png") });
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await page.getByRole("checkbox", { name: "Select all listed routers" }).click();
    await page.getByRole("button", { name: "Forget selected (4)" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.waitFor();
    await assertLabelled(page, `${tag} forget confirmation`, ROUTER_RAW_KEY);
    await settled(confirm);
    if (tag === "ar") await page.screenshot({ path: join(artifactsDir, "routers-forget-confirm-ar.png") });
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    assert.deepEqual(await page.evaluate(() => window.__quillFake.devices.forgotten), []);
    assert.deepEqual(errors, []);
  });
}
