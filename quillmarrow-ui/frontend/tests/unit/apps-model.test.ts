import { describe, expect, it } from "vitest";
import type { ListedAppRecord } from "../../src/apps/app-commands";
import { normalizeAppRecord } from "../../src/apps/app-record";
import { translate } from "../../src/i18n";
import {
  appDisplayName, chooseSortKey, countApps, DEFAULT_SORT, fileStatus, filterByValues, flipSortDirection, parseStoredSort, policySummary,
  removalListing, skipSummary, toggleValue, visibleApps, type AppsFilters, type SortChoice,
} from "../../src/pages/apps/apps-model";
import { appsReducer, initialAppsState } from "../../src/pages/apps/apps-state";

const app = (fields: Record<string, unknown>) => normalizeAppRecord({ firewallPolicy: {}, ...fields });
const listed = (fields: Record<string, unknown>): ListedAppRecord => ({ receivedBytes: 0, sentBytes: 0, ...app(fields) });
const policy = (incoming: string, outgoing = incoming) => ({ firewallPolicy: { incoming, outgoing } });
const NO_FILTERS: AppsFilters = { existenceFilter: "all", policyFilter: "all", signatureFilter: "all", appTypeFilter: "all", metadataFilter: "" };
const ids = (apps: { appId: number }[]) => apps.map((a) => a.appId);
const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);

describe("display name", () => {
  it.each([
    ["the system pseudo-app", { appId: 4, path: "SYSTEM", productName: "Kernel" }, "System"],
    ["a service's display name first", { appId: 1, appType: "service", serviceDisplayName: " Print Spooler ", productName: "Windows" }, "Print Spooler"],
    ["a service without one falls to its display name", { appId: 1, appType: "service", serviceDisplayName: "  ", displayName: "Spooler", productName: "Windows" }, "Spooler"],
    ["product before display name", { appId: 1, productName: "Browser", displayName: "browser" }, "Browser"],
    ["original file name", { appId: 1, productName: "", displayName: " ", originalFileName: "orig.exe", path: "C:\\x\\b.exe" }, "orig.exe"],
    ["the path's file name, backslashes as slashes", { appId: 1, path: "C:\\Tools/sub\\tool.exe", name: "n" }, "tool.exe"],
    ["the name when the path ends in a slash", { appId: 1, path: "C:\\Tools\\", name: " tool " }, "tool"],
    ["App and the id when all are blank", { appId: 17, path: "", name: "   " }, "App 17"],
  ])("%s", (_what, fields, expected) => {
    expect(appDisplayName(app(fields))).toBe(expected);
  });
});

describe("file status and policy summary", () => {
  it.each([
    [{ executableExists: false, executableCheckedTime: 5 }, "deleted"],
    [{ executableExists: false }, "unknown"],
    [{ executableExists: false, executableCheckedTime: 0 }, "unknown"],
    [{ executableExists: true }, "existing"],
    [{}, "unknown"],
  ])("%j is %s", (fields, expected) => {
    expect(fileStatus(app(fields))).toBe(expected);
  });

  it.each([
    ["allow", "allow", "allowed", "allow"],
    ["deny", "deny", "blocked", "deny"],
    ["ask", "ask", "ask", "ask"],
    ["auto", "auto", "auto", "auto"],
    ["allow", "ask", "mixed", "mixed"],
  ])("%s in and %s out sum up as %s, toggle %s", (incoming, outgoing, summary, toggle) => {
    const record = app(policy(incoming, outgoing));
    expect(policySummary(record.firewallPolicy)).toBe(summary);
    expect(toggleValue(record)).toBe(toggle);
  });

  it("a missing policy is auto; a running grant reads as allow whatever the saved rule", () => {
    expect(policySummary(undefined)).toBe("auto");
    const granted = app({ firewallPolicy: { incoming: "deny", outgoing: "deny", temporary: true, temporaryDuration: "1h", temporaryRemainingSeconds: 60 } });
    expect(toggleValue(granted)).toBe("allow");
  });
});

describe("filters and counters", () => {
  const apps = [
    app({ appId: 1, ...policy("allow"), signatureStatus: "unsigned", executableExists: true, appType: "win32", path: "C:\\A\\alpha.exe" }),
    app({ appId: 2, ...policy("ask"), executableExists: false, executableCheckedTime: 9, appType: "service", companyName: "Contoso Ltd" }),
    app({ appId: 3, ...policy("auto"), appType: "store", description: "Photo viewer" }),
    app({ appId: 4, ...policy("allow", "ask"), appType: "win32" }),
    app({ appId: 5, ...policy("deny"), appType: "system" }),
    app({ appId: 6, appType: "win32" }),
  ];
  it.each([
    [{ policyFilter: "ask" }, [2, 3, 6]],
    [{ policyFilter: "allowed" }, [1]],
    [{ policyFilter: "blocked" }, [5]],
    [{ policyFilter: "all" }, [1, 2, 3, 4, 5, 6]],
    [{ existenceFilter: "deleted" }, [2]],
    [{ existenceFilter: "existing" }, [1]],
    [{ signatureFilter: "unsigned" }, [1]],
    [{ appTypeFilter: "win32" }, [1, 4, 6]],
    [{ metadataFilter: "  CONTOSO " }, [2]],
    [{ metadataFilter: "alpha.EXE" }, [1]],
    [{ metadataFilter: "photo" }, [3]],
    [{ metadataFilter: "   " }, [1, 2, 3, 4, 5, 6]],
  ] as [Partial<AppsFilters>, number[]][])("%j shows %j", (change, expected) => {
    // first seen is 0 for all: the stable sort keeps the service's order
    expect(ids(visibleApps(apps, { ...NO_FILTERS, ...change }, DEFAULT_SORT, "en"))).toEqual(expected);
  });

  it("counts over every loaded app, Ask with the undecided", () => {
    expect(countApps(apps)).toEqual({ allowed: 1, ask: 3, blocked: 1, unsigned: 1, existing: 1, deleted: 1 });
  });

  it("Filter by offers the file name, product, company and description that are set", () => {
    expect(filterByValues(app({ appId: 1, path: "C:\\A\\alpha.exe", productName: "Alpha", description: "" }))).toEqual(["alpha.exe", "Alpha"]);
    expect(filterByValues(app({ appId: 1, originalFileName: "orig.exe", companyName: "Co" }))).toEqual(["orig.exe", "Co"]);
  });
});

describe("sort", () => {
  const apps = [
    app({ appId: 1, productName: "émail", firstSeenTime: 10 }),
    app({ appId: 2, productName: "Browser", firstSeenTime: 30 }),
    app({ appId: 3, productName: "Email", firstSeenTime: 20 }),
    app({ appId: 4, productName: "archive", firstSeenTime: 30 }),
  ];
  const sorted = (choice: SortChoice) => ids(visibleApps(apps, NO_FILTERS, choice, "en"));

  it("first seen, newest first, keeps the service's order on ties", () => {
    expect(sorted({ sortBy: "firstSeen", sortDirection: "desc" })).toEqual([2, 4, 3, 1]);
  });

  it("names ignore case and accents; equal names keep the service's order both ways", () => {
    expect(sorted({ sortBy: "name", sortDirection: "asc" })).toEqual([4, 2, 1, 3]);
    expect(sorted({ sortBy: "name", sortDirection: "desc" })).toEqual([1, 3, 2, 4]);
  });

  it("first seen descending to name gives ascending, and back gives descending again", () => {
    const toName = chooseSortKey(DEFAULT_SORT, "name");
    expect(toName).toEqual({ sortBy: "name", sortDirection: "asc" });
    expect(chooseSortKey(toName, "firstSeen")).toEqual({ sortBy: "firstSeen", sortDirection: "desc" });
    expect(chooseSortKey({ sortBy: "name", sortDirection: "desc" }, "name")).toEqual({ sortBy: "name", sortDirection: "desc" });
    expect(chooseSortKey(toName, "lastSeen").sortDirection).toBe("desc");
    expect(flipSortDirection(toName)).toEqual({ sortBy: "name", sortDirection: "desc" });
  });

  it.each([
    [null, DEFAULT_SORT],
    ['{"sortBy":"name","sortDirection":"asc"}', { sortBy: "name", sortDirection: "asc" }],
    ['{"sortBy":"size","sortDirection":"asc"}', DEFAULT_SORT],
    ['{"sortBy":"name","sortDirection":"up"}', DEFAULT_SORT],
    ['{"sortBy":"name"}', DEFAULT_SORT],
    ["not json", DEFAULT_SORT],
    ["null", DEFAULT_SORT],
    ['["name","asc"]', DEFAULT_SORT],
  ])("stored %s reads as %j", (stored, expected) => {
    expect(parseStoredSort(stored)).toEqual(expected);
  });
});

describe("removal", () => {
  const apps = [
    app({ appId: 1, appIdentityId: 10, executableExists: false, executableCheckedTime: 1 }),
    app({ appId: 2, appIdentityId: 10, executableExists: false, executableCheckedTime: 1 }),
    app({ appId: 3, appIdentityId: 10, executableExists: true }),
    app({ appId: 4, appIdentityId: 0, executableExists: false, executableCheckedTime: 1 }),
    app({ appId: 5, appIdentityId: 0, executableExists: false, executableCheckedTime: 1 }),
  ];
  it("lists the deleted apps sharing a candidate's identity, never through identity 0", () => {
    expect(ids(removalListing(apps, [1]))).toEqual([1, 2]);
    expect(ids(removalListing(apps, [4]))).toEqual([4]);
  });

  it.each([
    [[{ reason: "notFound" }, { reason: "notDeleted" }, { reason: "notFound" }], "2 not found, 1 still present"],
    [[{ reason: "unknownExecutableState" }], "1 unknown file status"],
    [[{ reason: "locked" }, { reason: "constructor" }], "1 skipped: locked, 1 skipped: constructor"],
  ])("skips %j read %s", (skipped, expected) => {
    expect(skipSummary(t, skipped, String)).toBe(expected);
  });
});

describe("page state", () => {
  const start = () => appsReducer(initialAppsState(DEFAULT_SORT), { type: "loadSucceeded", apps: [
    listed({ appId: 1, appIdentityId: 10, ...policy("ask"), receivedBytes: 100, sentBytes: 7, identityKey: "old" }),
    listed({ appId: 2, appIdentityId: 10, ...policy("ask"), receivedBytes: 200 }),
    listed({ appId: 3, appIdentityId: 0, ...policy("ask") }),
    listed({ appId: 4, appIdentityId: 0, ...policy("ask") }),
  ] });

  it("one member's change marks its whole identity busy and the reply updates all, bytes kept", () => {
    let state = appsReducer(start(), { type: "policyUpdateStarted", appId: 1 });
    expect([...state.pendingPolicyAppIds].sort()).toEqual([1, 2]);
    const reply = app({ appId: 1, appIdentityId: 10, ...policy("deny"), identityKey: "new", memberCount: 2, productName: "Renamed", receivedBytes: 0 });
    state = appsReducer(state, { type: "policyUpdateSucceeded", appId: 1, record: reply });
    expect(state.pendingPolicyAppIds.size).toBe(0);
    const [first, second, third] = state.apps;
    expect([first.firewallPolicy?.incoming, second.firewallPolicy?.incoming, third.firewallPolicy?.incoming]).toEqual(["deny", "deny", "ask"]);
    expect([first.identityKey, second.identityKey, second.memberCount]).toEqual(["new", "new", 2]);
    expect([first.receivedBytes, first.sentBytes, second.receivedBytes]).toEqual([100, 7, 200]);
    expect([first.productName, second.productName]).toEqual(["Renamed", undefined]);
  });

  it("identity 0 is no identity: only the app itself is busy; a failure keeps the error", () => {
    let state = appsReducer(start(), { type: "policyUpdateStarted", appId: 3 });
    expect([...state.pendingPolicyAppIds]).toEqual([3]);
    state = appsReducer(state, { type: "policyUpdateFailed", appId: 3, error: "refused" });
    expect([state.pendingPolicyAppIds.size, state.policyError]).toEqual([0, "refused"]);
  });

  it("a later load shows no skeleton, a failure keeps the list, and the selection keeps only present ids", () => {
    let state = appsReducer(start(), { type: "selectionSet", appIds: [1, 3], selected: true });
    state = appsReducer(state, { type: "loadStarted" });
    expect(state.status).toBe("ready");
    state = appsReducer(state, { type: "loadFailed", error: "down" });
    expect([state.status, state.error, state.apps.length]).toEqual(["error", "down", 4]);
    state = appsReducer(state, { type: "loadSucceeded", apps: [listed({ appId: 3 })] });
    expect([[...state.selectedAppIds], state.error]).toEqual([[3], ""]);
    expect(appsReducer(initialAppsState(DEFAULT_SORT), { type: "loadStarted" }).status).toBe("loading");
  });

  it("a removal drops removed ids and identities, keeps the skips, and cannot be closed while it runs", () => {
    let state = appsReducer(start(), { type: "removeDialogOpened", appIds: [1] });
    state = appsReducer(state, { type: "removeStarted" });
    expect(appsReducer(state, { type: "removeDialogClosed" }).removeCandidateAppIds).toEqual([1]);
    state = appsReducer(state, { type: "removeSucceeded", result: { removedAppIds: [3], removedAppIdentityIds: [10], skipped: [{ appId: 9, reason: "notFound" }] } });
    expect([ids(state.apps), state.removeCandidateAppIds, state.removeSkipped.length, state.removeStatus]).toEqual([[4], [], 1, "idle"]);
  });
});
