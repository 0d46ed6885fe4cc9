// The English table holds the texts the Overview's security panels and detail sheet show; the
// panels' texts outside the 1,500-key inventory are the English defaults given where they are used.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import english from "../../strings/en.json";

const lookup = (key: string): unknown => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], english);

const TEXTS: [string, string][] = [
  ["overview.security.backToSignals", "All observations"],
  ["overview.security.checkedTime", "Checked {{time}}"],
  ["overview.security.checkingComputer", "Checking this computer"],
  ["overview.security.checkingNetwork", "Checking your network"],
  ["overview.security.computerDescription", "Protection, remote access, and recent contacts."],
  ["overview.security.computerTitle", "This computer"],
  ["overview.security.contactSource", "Remote address: {{source}}"],
  ["overview.security.detailDescription", "What Quillmarrow can currently see."],
  ["overview.security.detectionLimitedDescription", "Open monitoring settings to choose which checks and service ports Quillmarrow watches."],
  ["overview.security.detectionsLimited", "Some connection checks are off"],
  ["overview.security.detectionsOn", "Watching for suspicious connection attempts"],
  ["overview.security.disconnected", "Waiting for current protection status"],
  ["overview.security.findingSource", "{{source}} · Open to review the details."],
  ["overview.security.firewallDescription", "Your firewall choices control which app connections are allowed."],
  ["overview.security.firewallOff", "Quillmarrow firewall is off"],
  ["overview.security.firewallOn", "Quillmarrow firewall is active"],
  ["overview.security.historyDescription", "Live status still works. Saved observations cover only the available recording periods."],
  ["overview.security.historyOff", "Recent connection history is off"],
  ["overview.security.historyPartial", "Recent contact history is incomplete"],
  ["overview.security.listenerDescription", "An app is listening on TCP port {{port}}. Firewall rules still apply."],
  ["overview.security.listenersDetail", "Other apps waiting for connections"],
  ["overview.security.loopbackDescription", "This service accepts connections only from this computer."],
  ["overview.security.monitoringSettings", "Monitoring settings"],
  ["overview.security.networkDescription", "Router checks and important network findings."],
  ["overview.security.networkTitle", "Your network"],
  ["overview.security.networkUnavailable", "Current router information is not available yet."],
  ["overview.security.noIncoming", "No incoming TCP connections right now"],
  ["overview.security.noIncomingDescription", "No incoming TCP connections from other computers are open right now. Recent activity appears separately."],
  ["overview.security.observedTime", "Observed about {{time}}"],
  ["overview.security.onlyThisComputer", "Within this computer only"],
  ["overview.security.openHistory", "Open traffic history"],
  ["overview.security.otherListenersDescription", "Windows assigned these port numbers automatically, or the listener accepts connections only from this computer. Firewall rules still apply."],
  ["overview.security.partialCoverage", "Some connection details are unavailable"],
  ["overview.security.partialCoverageDescription", "Some connection details are missing, so Quillmarrow may not know the direction of every connection."],
  ["overview.security.pendingDescription", "Choose whether these apps may connect."],
  ["overview.security.portProbe", "A source tried several ports on this computer"],
  ["overview.security.portScan", "A source tried many ports on this computer"],
  ["overview.security.protectionUnconfirmed", "Protection has not been confirmed"],
  ["overview.security.refreshFailed", "Quillmarrow could not refresh this information. Previous readings may be out of date."],
  ["overview.security.routerAddress", "Network address"],
  ["overview.security.routerChecking", "{{router}} · Waiting for a new check."],
  ["overview.security.routerChecks", "Router {{protocol}} checks"],
  ["overview.security.routerCoverage", "Router monitoring has incomplete coverage"],
  ["overview.security.routerCoverageDescription", "Some routers cannot currently be checked. Open monitoring settings for details."],
  ["overview.security.routerDetail", "Router monitoring details"],
  ["overview.security.routerDeviceDetails", "Router details"],
  ["overview.security.routerDiffers", "{{router}} · The current key is different from the remembered key. Open the details to review it."],
  ["overview.security.routerEvidenceLimit", "These checks come from this computer. A matching key does not guarantee that the router is safe or show who else connected to it."],
  ["overview.security.routerFound", "Router found"],
  ["overview.security.routerIdentityDescription", "The {{protocol}} keys shown below belong to this router."],
  ["overview.security.routerLocation", "{{router}} · {{addresses}}"],
  ["overview.security.routerMacAddress", "MAC address"],
  ["overview.security.routerMatches", "{{router}} · The current key matches the remembered key."],
  ["overview.security.routerMatchesUnwatched", "{{router}} · The current key matches. Key-change alerts are off."],
  ["overview.security.routerPaused", "{{router}} · Checks are waiting, paused, or out of date."],
  ["overview.security.routerRefused", "{{router}} · The router refused the most recent check."],
  ["overview.security.serviceConnected", "{{service}} has an incoming connection"],
  ["overview.security.serviceContacted", "Traffic was observed on {{service}}"],
  ["overview.security.serviceListening", "{{service}} is waiting for connections"],
  ["overview.security.serviceLocalOnly", "{{service}} is available within this computer"],
  ["overview.security.services.http", "Web access (HTTP)"],
  ["overview.security.services.https", "Web access (HTTPS)"],
  ["overview.security.services.other", "Service on port {{port}}"],
  ["overview.security.services.rdp", "Remote Desktop (RDP)"],
  ["overview.security.services.ssh", "Remote access (SSH)"],
  ["overview.security.staleDetails", "These readings may be out of date. Waiting for a current check."],
  ["overview.security.trafficStopped", "Network traffic is stopped"],
  ["overview.security.transportEvidence", "A service name only describes what the port is usually used for. It does not prove that anyone signed in or started a remote session."],
  ["overview.security.unknownSource", "Unidentified source"],
  ["overview.security.waiting", "Waiting for current monitoring information."],
  ["overview.security.pending_one", "{{count}} app needs your decision"],
  ["overview.security.pending_other", "{{count}} apps need your decision"],
  ["overview.security.connectedSources_one", "{{count}} open connection · From {{sources}}"],
  ["overview.security.connectedSources_other", "{{count}} open connections · From {{sources}}"],
  ["overview.security.otherListeners_one", "{{count}} other app is waiting for connections"],
  ["overview.security.otherListeners_other", "{{count}} other apps are waiting for connections"],
  ["overview.security.detectionSelected_one", "Checks for port scans and repeated blocked attempts to {{count}} selected service port."],
  ["overview.security.detectionSelected_other", "Checks for port scans and repeated blocked attempts to {{count}} selected service ports."],
  ["overview.security.showAll_one", "Show all ({{count}})"],
  ["overview.security.showAll_other", "Show all ({{count}})"],
];

const DEFAULTS: [string, string][] = [
  ["overview.security.appType", "App type"],
  ["overview.security.availability", "Availability"],
  ["overview.security.blockedSource", "From {{source}}. Windows blocked every attempt. Open to review."],
  ["overview.security.company", "Company"],
  ["overview.security.description", "Description"],
  ["overview.security.identityUnavailable", "Quillmarrow could not match this listener to an app identity."],
  ["overview.security.noCurrentListeners", "No matching listeners are active now."],
  ["overview.security.openIncomingRealtime", "View incoming connections in Realtime"],
  ["overview.security.path", "Full path"],
  ["overview.security.product", "Product"],
  ["overview.security.unknownApp", "Unknown app"],
  ["overview.security.unknownFile", "Unknown file"],
];

const sources = join(__dirname, "..", "..", "src", "pages", "overview", "security");
const defaultsInSources = new Map<string, string>();
for (const file of readdirSync(sources)) {
  const code = readFileSync(join(sources, file), "utf8");
  for (const match of code.matchAll(/"(overview\.security\.\w+)",\s*\{[^}]*defaultValue: "([^"]*)"/g)) defaultsInSources.set(match[1], match[2]);
}

describe("overview security texts", () => {
  it.each(TEXTS)("%s reads %s", (key, text) => {
    expect(lookup(key)).toBe(text);
  });
  it.each(DEFAULTS)("%s is no table key and defaults to %s where it is used", (key, text) => {
    expect(lookup(key)).toBeUndefined();
    expect(defaultsInSources.get(key)).toBe(text);
  });
});
