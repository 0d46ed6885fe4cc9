// The English table holds the texts the Devices page, the device detail dialog, the router panels,
// the Remembered routers page and the Router settings page show; the device type labels and the
// loader's "Loading…" stay outside the 1,500-key inventory and are the defaults given where used.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import english from "../../strings/en.json";
import { deviceTypeInfo, deviceTypeLabel } from "../../src/devices/device-types";
import { translate } from "../../src/i18n";

const lookup = (key: string): unknown => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], english);

const DEVICES_PAGE: [string, string][] = [
  ["pages.devices.title", "Devices"], ["pages.devices.description", "Devices discovered on your local network."],
  ["devices.compose.refresh", "Check devices again"], ["devices.compose.running", "Checking…"], ["devices.compose.start", "Check devices"],
  ["devices.compose.unattempted", "Some devices have not been checked yet ({{value}} remaining). Check them now to look for names, services, and models. You can try again later for devices that do not respond."],
  ["devices.tiles.total", "Devices"], ["devices.tiles.online", "Online now"], ["devices.tiles.new", "New (24 h)"], ["devices.tiles.routers", "Routers"],
  ["devices.tiles.scanning", "Scanning…"], ["devices.tiles.scanningDetail", "Checking the local network"], ["devices.tiles.scanFailed", "Failed"],
  ["devices.tiles.scanFound_other", "{{formatted}} devices responded"], ["devices.tiles.neverScanned", "Never"],
  ["devices.tiles.neverScannedDetail", "Scan the network to look for devices"], ["devices.tiles.lastScan", "Last scan"],
  ["devices.search.placeholder", "Search name, vendor, IP, MAC…"], ["devices.search.label", "Search devices"], ["devices.search.clear", "Clear device search"],
  ["devices.recent.toggle", "Show recent addresses"], ["devices.recent.toggleDescription", "Shows recently detected network addresses that are not saved as devices."],
  ["devices.prune.start", "Clean up devices"], ["devices.prune.running", "Cleaning up…"], ["devices.scan.start", "Scan network"], ["devices.scan.running", "Scanning…"],
  ["devices.loading", "Loading devices…"],
  ["devices.prune.confirmTitle", "Clean up device list"],
  ["devices.prune.confirmDescription", "Quillmarrow will check saved device history, combine entries that clearly belong to the same device, and remove entries that only contain an IP address or belong to this computer. It will also remove old entries that no longer identify a device. This may take a few minutes. Saved security events will not be removed."],
  ["common.cancel", "Cancel"], ["devices.prune.confirmAction", "Clean up"], ["devices.prune.doneTitle", "Cleanup complete"],
  ["devices.prune.doneDescription_one", "{{count}} unnecessary device entry was cleaned up."],
  ["devices.prune.doneDescription_other", "{{count}} unnecessary device entries were cleaned up."],
  ["devices.prune.nothingDescription", "The device list is already clean."], ["devices.prune.failedTitle", "Could not clean up devices"], ["common.ok", "OK"],
  ["devices.empty.filtered", "No devices match the current filters"], ["devices.empty.title", "No devices discovered yet"],
  ["devices.empty.description", "Quillmarrow finds devices from your network traffic automatically. You can also scan the network now."],
  ["devices.detail.open", "Show device details"], ["devices.badges.gateway", "Gateway"], ["devices.badges.router", "Router"], ["devices.badges.new", "New"],
  ["devices.list.moreIps_one", "+{{count}}"], ["devices.list.moreIps_other", "+{{count}}"], ["devices.list.services_other", "{{formatted}} services"],
  ["devices.list.online", "Online"], ["devices.list.offline", "Offline"], ["devices.list.lastSeen", "Last seen"], ["devices.list.firstSeen", "First seen"],
];

const RECENT_ADDRESSES: [string, string][] = [
  ["devices.recent.title", "Recent addresses"],
  ["devices.recent.description", "Network addresses seen in the last {{minutes}} minutes that Quillmarrow cannot link to a device yet. They are not saved or counted as devices."],
  ["devices.recent.endpointCount_one", "{{formattedCount}} address"], ["devices.recent.endpointCount_other", "{{formattedCount}} addresses"],
  ["devices.recent.disconnectedTitle", "Recent addresses unavailable"],
  ["devices.recent.disconnectedDescription", "Wait for Quillmarrow to reconnect to see recently detected addresses."],
  ["devices.recent.loading", "Loading recent addresses…"], ["devices.recent.emptyTitle", "No unidentified addresses"],
  ["devices.recent.emptyDescription", "New network addresses that are not linked to a device will appear here temporarily."],
  ["devices.recent.listLabel", "Recently detected addresses"], ["devices.recent.errorTitle", "Couldn't refresh recent endpoints"],
  ["devices.recent.errorDescription", "Quillmarrow will retry while this panel is open."],
  ["devices.recent.bothDirections", "Both directions"], ["devices.recent.inbound", "Inbound traffic"], ["devices.recent.outbound", "Outbound traffic"],
  ["devices.recent.discovery", "Network discovery"], ["devices.recent.observed", "Network activity"],
  ["devices.recent.interface", "Network adapter {{index}}"], ["devices.recent.unknownInterface", "Unknown network adapter"],
  ["devices.recent.observations_one", "{{formattedCount}} time seen"], ["devices.recent.observations_other", "{{formattedCount}} times seen"],
  ["devices.recent.seenTimes", "First seen {{firstSeen}} · last seen {{lastSeen}}"],
  ["devices.recent.truncated", "Showing the newest {{shown}} of {{total}} addresses."],
  ["devices.recent.evicted_one", "Quillmarrow removed {{formattedCount}} older address from this temporary list."],
  ["devices.recent.evicted_other", "Quillmarrow removed {{formattedCount}} older addresses from this temporary list."],
];

const DEVICE_DIALOG: [string, string][] = [
  ["devices.detail.confidence", "Confidence {{score}}%"], ["devices.detail.confidenceHint", "How sure Quillmarrow is that these details belong to this device."],
  ["devices.detail.loading", "Loading details…"], ["devices.detail.sections.identity", "Device identity"],
  ["devices.detail.fields.vendor", "Vendor"], ["devices.detail.fields.vendorLocalAddress", "Locally administered address"],
  ["devices.detail.fields.manufacturer", "Manufacturer"], ["devices.detail.fields.model", "Model"], ["devices.detail.fields.type", "Type"],
  ["devices.detail.fields.firstSeen", "First seen"], ["devices.detail.fields.lastSeen", "Last seen"], ["devices.detail.fields.interface", "Interface"],
  ["devices.detail.fields.primaryIdentifier", "Main identifier"], ["devices.detail.fields.deviceId", "Device ID"],
  ["devices.detail.sections.network", "Network"], ["devices.detail.fields.ip", "IP address"], ["devices.detail.fields.dnsNames", "DNS names"],
  ["devices.detail.fields.mac", "MAC address"], ["devices.detail.fields.macLocallyAdministered", "locally administered"],
  ["devices.detail.fields.macChanges_other", "{{count}} MAC changes"],
  ["devices.detail.macChangesHint", "The hardware address behind this IP changed before — see the Security page if unexpected."],
  ["devices.detail.addresses.title", "All known addresses"], ["router.title", "Router monitoring"],
  ["router.deviceNotMonitored", "Quillmarrow is not checking this device right now. Router monitoring checks the router this computer currently uses. You can change it in Settings → Security → Router."],
  ["devices.detail.sections.observedServices", "Services found"], ["devices.detail.services.empty", "No services found on this device."],
  ["devices.detail.sections.security", "Security events"], ["devices.detail.security.empty", "No security events for this device."],
  ["devices.detail.occurrences_one", "{{count}}×"], ["devices.detail.occurrences_other", "{{count}}×"],
  ["devices.detail.sections.evidence_one", "Information found ({{count}})"], ["devices.detail.sections.evidence_other", "Information found ({{count}})"],
  ["devices.detail.actions.probe", "Check device now"], ["devices.detail.actions.probeHint", "Ask this device for its name and check which services are available."],
  ["devices.detail.actions.probing", "Checking…"], ["devices.detail.actions.close", "Close"],
  ["router.deviceAssociationUnavailable", "The recorded device association is no longer available."],
];

const ROUTER_PANELS: [string, string][] = [
  ["router.status.paused", "Paused or unavailable"], ["router.status.verified", "Key confirmed"], ["router.status.confirming", "Waiting for confirmation"],
  ["router.status.refused", "Connection refused"], ["router.status.pending", "Waiting for the first check"], ["router.status.inconclusive", "Could not confirm result"],
  ["router.status.handshake", "Connection check completed"], ["router.lastCheck", "Last check: {{time}}"], ["router.currentKey", "Current key"],
  ["router.baselineKey", "Remembered key"],
  ["router.trustSeparate", "Quillmarrow checks whether the key changed. It does not check whether the certificate is trusted or revoked."],
  ["router.accept", "Accept expected change"], ["router.history", "Check history"],
  ["router.historyMoved", "Router reached at a new hardware address"], ["router.historyDecision", "Remembered key accepted"],
  ["router.collection.incomplete", "The connection did not complete."],
  ["router.collection.ssh", "SSH could not be verified. The router may use unsupported algorithms."],
  ["router.collection.tls", "TLS could not be verified."],
  ["router.collection.clientCertificate", "The router requested a client certificate. Quillmarrow did not supply one."],
  ["router.collection.interface", "The router is no longer reachable through the selected network adapter."],
  ["router.collection.malformed", "Quillmarrow could not read the router's response, or the response was too large."],
  ["router.collection.cancelled", "The network changed before the check completed."], ["router.collection.failed", "The check could not be completed."],
  ["router.macNotifications.title", "Notify about gateway MAC changes"],
  ["router.macNotifications.description", "Show a notification when another MAC address replaces this gateway. This does not change the event severity or key-change warnings."],
  ["routers.detail.keys", "Remembered keys"], ["routers.detail.pendingKey", "A different key needs your review:"],
  ["routers.detail.certificate", "Certificate"], ["routers.detail.certificateExpired", "outside its validity period"],
  ["routers.detail.seen", "First seen {{first}} · last seen {{last}}"],
];

const ROUTERS_PAGE: [string, string][] = [
  ["pages.routers.title", "Remembered routers"], ["pages.routers.description", "Routers Quillmarrow has checked and the keys it remembers for them."],
  ["routers.search.placeholder", "Search name, MAC, address, key…"], ["routers.search.label", "Search routers"], ["routers.search.clear", "Clear router search"],
  ["routers.forgetSelected", "Forget selected ({{count}})"], ["routers.noGateways", "No confirmed gateways have been remembered yet."],
  ["routers.noGatewaysChecksOff", "No confirmed gateways have been remembered yet. Router key checks are off."],
  ["routers.selectAll", "Select all listed routers"], ["routers.count", "{{count}} router(s)"], ["router.unnamedRouter", "Router"],
  ["routers.connectedNow", "Connected now"], ["router.notConnected", "Not connected now"],
  ["routers.keysSummary", "{{count}} remembered key(s) · last seen {{time}}"], ["router.forget", "Forget this router"],
  ["routers.confirm.title", "Forget a router you are connected to?"],
  ["routers.confirm.description", "Quillmarrow will forget the saved keys and check history for {{routers}}. Because you are connected now, it will save the current keys again as the expected keys."],
  ["routers.confirm.action", "Forget"],
];

const ROUTER_SETTINGS: [string, string][] = [
  ["router.monitoringDescription", "Quillmarrow records new router keys as information and warns when a remembered SSH key is replaced. A matching key does not guarantee that the router is safe."],
  ["router.checkNow", "Check now"], ["router.checksGroup", "Checks"],
  ["router.confirmationDescription", "Quillmarrow checks a key twice, at least 30 seconds apart, before confirming it. First-time key information does not show a notification."],
  ["router.coverage", "Checking {{targets}} router services · {{pending}} checks waiting · {{unconfirmed}} router addresses still being confirmed."],
  ["router.stabilizing", "Waiting 30 seconds for the network connection to settle."], ["router.enabled.title", "Check the current router"],
  ["router.enabled.description", "Verify the SSH and HTTPS keys of the default gateway on whatever network this computer joins."],
  ["router.ports.title", "Service ports"],
  ["router.ports.description", "Quillmarrow only starts a connection to these router ports. It does not sign in or send a request."],
  ["router.rememberedRouters.title", "Remembered routers"], ["router.rememberedRouters.open", "Open routers ({{count}})"],
  ["router.detections", "Detection types"], ["router.detectionsDescription", "Choose which router changes Quillmarrow reports."],
  ["router.pollingLimit", "Checks run about every five minutes, so brief changes can be missed. If the router uses unsupported settings or the connection does not finish, Quillmarrow cannot confirm the result."],
  ["router.sshPorts", "SSH ports (comma-separated, or empty to turn off checks)"],
  ["router.tlsPorts", "HTTPS/TLS ports (comma-separated, or empty to turn off checks)"],
  ["router.invalidPorts", "Choose up to 16 unique service ports, from 1 to 65535."], ["router.save", "Save ports"],
];

const ROUTER_EVIDENCE: [string, string][] = [
  ["router.confirmedEvidence", "Confirmed router details"], ["router.previousPresenters", "This key was also recorded on"],
  ["router.evidenceInterface", "Network interface #{{index}}"], ["router.confirmationTimes", "First seen {{first}} · confirmed {{second}}."],
  ["router.evidenceMeaning", "Quillmarrow saw the same result in two separate connections. A reset or replacement can also change a key, so a changed key does not prove an attack."],
  ["router.disableType", "Disable this detection type"],
];

const TEXTS = [...DEVICES_PAGE, ...RECENT_ADDRESSES, ...DEVICE_DIALOG, ...ROUTER_PANELS, ...ROUTERS_PAGE, ...ROUTER_SETTINGS, ...ROUTER_EVIDENCE];

// bestType (or gateway / router flag) → the label that shows in every language.
const DEVICE_TYPES: [{ isGateway: boolean; isRouter: boolean; bestType: string }, string, string][] = [
  [{ isGateway: true, isRouter: true, bestType: "printer" }, "gateway", "Gateway"],
  [{ isGateway: false, isRouter: true, bestType: "printer" }, "router", "Router"],
  ...([
    ["router", "Router"], ["accessPoint", "Access point"], ["computer", "Computer"], ["laptop", "Laptop"], ["phone", "Phone"],
    ["tablet", "Tablet"], ["tv", "TV"], ["speaker", "Speaker"], ["printer", "Printer"], ["camera", "Camera"], ["nas", "Storage"],
    ["console", "Game console"], ["iot", "Smart device"],
  ] as const).map(([bestType, label]) => [{ isGateway: false, isRouter: false, bestType }, bestType, label] as [{ isGateway: boolean; isRouter: boolean; bestType: string }, string, string]),
  [{ isGateway: false, isRouter: false, bestType: "toaster" }, "device", "Device"],
  [{ isGateway: false, isRouter: false, bestType: "" }, "device", "Device"],
];

const loaderSource = readFileSync(join(__dirname, "..", "..", "src", "pages", "devices", "DeviceDetailsLink.tsx"), "utf8");

describe("devices and routers texts", () => {
  it.each(TEXTS)("%s reads %s", (key, text) => {
    expect(lookup(key)).toBe(text);
  });

  it.each(TEXTS.filter(([key]) => key.endsWith("_other")))("%s is also what a count of 0 reads", (key, text) => {
    expect(lookup(key.replace(/_other$/, "_zero"))).toBe(text);
  });

  it.each(DEVICE_TYPES)("the type of %j is devices.type.%s, no table key, defaulting to %s", (device, key, label) => {
    expect(lookup(`devices.type.${key}`)).toBeUndefined();
    const info = deviceTypeInfo(device);
    expect(info.key).toBe(key);
    expect(deviceTypeLabel((name, options) => translate("de", name, options), info)).toBe(label);
  });

  it("the device loader's common.loading is no table key and defaults to Loading…", () => {
    expect(lookup("common.loading")).toBeUndefined();
    expect(loaderSource).toContain('t("common.loading", { defaultValue: "Loading…" })');
  });
});
