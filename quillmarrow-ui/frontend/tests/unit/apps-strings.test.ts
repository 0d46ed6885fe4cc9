// The English table holds the texts the Applications page shows.
import { describe, expect, it } from "vitest";
import english from "../../strings/en.json";

const lookup = (key: string): unknown => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], english);

const TEXTS: [string, string][] = [
  ["pages.apps.title", "Apps"], ["pages.apps.description", "Apps found on this computer and their firewall settings."],
  ["apps.newAlert.title", "New apps found ({{formattedCount}})"], ["apps.newAlert.description", "Mark these apps as seen. This does not change their firewall access."],
  ["apps.newAlert.approve", "Mark as seen"], ["apps.newAlert.approving", "Saving…"], ["apps.newBadge", "New"],
  ["apps.pendingAlert.title", "Apps need a firewall decision"], ["apps.pendingAlert.description", "Choose which apps can use the network."],
  ["apps.pendingAlert.action", "Review requests ({{formattedCount}})"], ["apps.rowCount", "{{formattedVisible}} of {{formattedTotal}} apps"],
  ["apps.controls.existence", "File status"], ["apps.controls.policy", "Firewall setting"], ["apps.controls.appType", "App type"],
  ["apps.controls.sortBy", "Sort by"], ["apps.controls.toggleSortDirection", "Toggle sort direction"],
  ["apps.filters.existence.all", "All"], ["apps.filters.existence.existing", "Existing"], ["apps.filters.existence.deleted", "Deleted"],
  ["apps.filters.policy.all", "All"], ["apps.filters.policy.allowed", "Allowed"], ["apps.filters.policy.blocked", "Blocked"], ["apps.firewall.ask", "Ask"],
  ["appInfo.sections.signature", "Signature"], ["appInfo.signature.unsigned", "Unsigned"],
  ["apps.filters.type.all", "All types"], ["apps.filters.type.win32", "Win32 apps"], ["apps.filters.type.service", "Services"],
  ["apps.filters.type.store", "Store apps"], ["apps.filters.type.system", "System"],
  ["apps.selection.deselectAll", "Deselect all"], ["apps.selection.selectAll", "Select all"], ["apps.selection.toggle", "Select {{name}}"],
  ["apps.selection.selectedCount_other", "{{formattedCount}} selected"], ["apps.infoFor", "Show info for {{name}}"],
  ["apps.filters.metadata", "Filter apps by details"], ["apps.filters.metadataPlaceholder", "Filter by name, file path, or company"],
  ["apps.filters.clearMetadata", "Clear app filter"], ["apps.empty", "No apps"],
  ["apps.sort.name", "Name"], ["apps.sort.path", "Path"], ["apps.sort.type", "Type"], ["apps.sort.status", "File status"],
  ["apps.sort.policy", "Firewall setting"], ["apps.sort.product", "Product"], ["apps.sort.company", "Company"],
  ["apps.sort.firstSeen", "First seen"], ["apps.sort.lastSeen", "Last seen"],
  ["apps.actions.removeSelectedDeleted_one", "Remove selected deleted app"], ["apps.actions.removeSelectedDeleted_other", "Remove selected deleted apps"], ["apps.actions.removeDeleted", "Remove deleted app"],
  ["appInfo.actions.more", "App actions"], ["apps.actions.showInfo", "Show app info"], ["apps.actions.copyPath", "Copy path"],
  ["apps.actions.copyName", "Copy app name"], ["apps.actions.showInExplorer", "Show in File Explorer"], ["apps.actions.block", "Block"],
  ["apps.actions.unblock", "Unblock"], ["apps.actions.filterBy", "Filter by"],
  ["apps.firewall.advancedTitle", "Firewall settings"], ["apps.firewall.allow", "Allow"], ["apps.firewall.block", "Block"],
  ["apps.firewall.mixedPolicy", "Incoming and outgoing settings are different"], ["realtime.policy.none", "None"],
  ["appInfo.firewall.mixed", "Different for incoming and outgoing"],
  ["apps.firewall.updateFailedTitle", "Could not update firewall"], ["apps.firewall.updateFailedDescription", "Quillmarrow could not save this firewall setting."],
  ["apps.remove.confirmTitle", "Remove deleted apps"],
  ["apps.remove.confirmDescription_one", "Quillmarrow will remove the selected app from this list after confirming its files are gone. Traffic history will be kept."],
  ["apps.remove.confirmDescription_other", "Quillmarrow will remove the selected apps from this list after confirming their files are gone. Traffic history will be kept."],
  ["apps.remove.moreApps_other", "{{formattedCount}} more"], ["common.cancel", "Cancel"], ["apps.remove.confirmAction", "Remove"],
  ["apps.remove.removing", "Removing"], ["apps.remove.failedTitle", "Could not remove apps"], ["apps.remove.skippedTitle", "Some apps were not removed"],
  ["apps.remove.skippedDescription", "Quillmarrow kept apps that are still present or whose file status could not be confirmed."],
  ["apps.remove.skipReason.notDeleted_other", "{{formattedCount}} still present"], ["apps.remove.skipReason.notFound_other", "{{formattedCount}} not found"],
  ["apps.remove.skipReason.unknownExecutableState_other", "{{formattedCount}} unknown file status"],
  ["apps.remove.skipReason.other_other", "{{formattedCount}} skipped: {{reason}}"], ["common.ok", "OK"],
  ["apps.tabs.label", "Apps view"], ["apps.tabs.apps", "Apps"], ["apps.tabs.pending", "Pending requests"], ["apps.refresh", "Refresh apps"],
];

describe("applications texts", () => {
  it.each(TEXTS)("%s reads %s", (key, text) => {
    expect(lookup(key)).toBe(text);
  });

  it("the apps section keeps its 97 keys", () => {
    const count = (node: unknown): number => (typeof node === "string" ? 1 : Object.values(node as object).reduce((sum: number, child) => sum + count(child), 0));
    expect(count((english as Record<string, unknown>).apps)).toBe(97);
  });
});
