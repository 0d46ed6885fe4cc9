// The Applications page's state: one reducer, every change one of the actions below.
import type { ListedAppRecord } from "../../apps/app-commands";
import type { AppRecord, RemoveDeletedAppsResult } from "../../apps/app-record";
import type { AppTypeFilter, ExistenceFilter, PolicyFilter, SignatureFilter, SortChoice } from "./apps-model";
import { sharesIdentity } from "./apps-model";

export interface AppsState extends SortChoice {
  apps: ListedAppRecord[];
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  existenceFilter: ExistenceFilter;
  policyFilter: PolicyFilter;
  signatureFilter: SignatureFilter;
  appTypeFilter: AppTypeFilter;
  metadataFilter: string;
  selectedAppIds: ReadonlySet<number>;
  pendingPolicyAppIds: ReadonlySet<number>;
  policyError: string;
  infoApp: AppRecord | null;
  removeCandidateAppIds: number[];
  removeStatus: "idle" | "removing";
  removeError: string;
  removeSkipped: RemoveDeletedAppsResult["skipped"];
}

export type AppsAction =
  | { type: "loadStarted" }
  | { type: "loadSucceeded"; apps: ListedAppRecord[] }
  | { type: "loadFailed"; error: string }
  | { type: "filterChanged"; change: Partial<Pick<AppsState, "existenceFilter" | "policyFilter" | "signatureFilter" | "appTypeFilter" | "metadataFilter">> }
  | { type: "sortChanged"; sort: SortChoice }
  | { type: "selectionSet"; appIds: readonly number[]; selected: boolean }
  | { type: "selectionToggled"; appId: number }
  | { type: "infoOpened"; app: AppRecord | null }
  | { type: "policyUpdateStarted"; appId: number }
  | { type: "policyUpdateSucceeded"; appId: number; record: AppRecord }
  | { type: "policyUpdateFailed"; appId: number; error: string }
  | { type: "policyErrorCleared" }
  | { type: "removeDialogOpened"; appIds: number[] }
  | { type: "removeDialogClosed" }
  | { type: "removeStarted" }
  | { type: "removeSucceeded"; result: RemoveDeletedAppsResult }
  | { type: "removeFailed"; error: string }
  | { type: "removeNoticeCleared" };

export const initialAppsState = (sort: SortChoice): AppsState => ({
  apps: [],
  status: "idle",
  error: "",
  existenceFilter: "all",
  policyFilter: "all",
  signatureFilter: "all",
  appTypeFilter: "all",
  metadataFilter: "",
  sortBy: sort.sortBy,
  sortDirection: sort.sortDirection,
  selectedAppIds: new Set(),
  pendingPolicyAppIds: new Set(),
  policyError: "",
  infoApp: null,
  removeCandidateAppIds: [],
  removeStatus: "idle",
  removeError: "",
  removeSkipped: [],
});

/** The selection without ids that left the list; the same set when nothing left. */
function keepExisting(selected: ReadonlySet<number>, apps: readonly AppRecord[]): ReadonlySet<number> {
  if (selected.size === 0) return selected;
  const present = new Set(apps.map((app) => app.appId));
  const kept = [...selected].filter((id) => present.has(id));
  return kept.length === selected.size ? selected : new Set(kept);
}

const identityMembers = (apps: readonly AppRecord[], appId: number) => {
  const changed = apps.find((app) => app.appId === appId);
  return changed ? apps.filter((app) => sharesIdentity(changed, app)).map((app) => app.appId) : [appId];
};

function withoutIds(set: ReadonlySet<number>, ids: readonly number[]): ReadonlySet<number> {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
}

/** The reply's record updates every member of its identity; traffic totals are the list's own. */
function applyPolicyReply(apps: ListedAppRecord[], appId: number, record: AppRecord): ListedAppRecord[] {
  const identity = (record.appIdentityId ?? 0) > 0 ? record.appIdentityId : undefined;
  return apps.map((app) => {
    if (app.appId === appId) return { ...app, ...record, receivedBytes: app.receivedBytes, sentBytes: app.sentBytes };
    if (identity === undefined || app.appIdentityId !== identity) return app;
    return {
      ...app,
      appIdentityId: record.appIdentityId,
      firewallPolicy: record.firewallPolicy,
      identityKey: record.identityKey,
      identityKind: record.identityKind,
      memberCount: record.memberCount,
    };
  });
}

export function appsReducer(state: AppsState, action: AppsAction): AppsState {
  switch (action.type) {
    case "loadStarted":
      return { ...state, error: "", status: state.apps.length > 0 ? "ready" : "loading" };
    case "loadSucceeded":
      return { ...state, apps: action.apps, error: "", status: "ready", selectedAppIds: keepExisting(state.selectedAppIds, action.apps) };
    case "loadFailed":
      return { ...state, error: action.error, status: "error" };
    case "filterChanged":
      return { ...state, ...action.change };
    case "sortChanged":
      return { ...state, sortBy: action.sort.sortBy, sortDirection: action.sort.sortDirection };
    case "selectionSet": {
      const next = new Set(state.selectedAppIds);
      for (const id of action.appIds) {
        if (action.selected) next.add(id);
        else next.delete(id);
      }
      return { ...state, selectedAppIds: next };
    }
    case "selectionToggled": {
      const next = new Set(state.selectedAppIds);
      if (next.has(action.appId)) next.delete(action.appId);
      else next.add(action.appId);
      return { ...state, selectedAppIds: next };
    }
    case "infoOpened":
      return { ...state, infoApp: action.app };
    case "policyUpdateStarted": {
      const pending = new Set(state.pendingPolicyAppIds);
      for (const id of identityMembers(state.apps, action.appId)) pending.add(id);
      return { ...state, pendingPolicyAppIds: pending, error: "", policyError: "" };
    }
    case "policyUpdateSucceeded": {
      const apps = applyPolicyReply(state.apps, action.appId, action.record);
      const done = [...identityMembers(state.apps, action.appId), ...identityMembers(apps, action.appId)];
      return { ...state, apps, pendingPolicyAppIds: withoutIds(state.pendingPolicyAppIds, done) };
    }
    case "policyUpdateFailed":
      return { ...state, pendingPolicyAppIds: withoutIds(state.pendingPolicyAppIds, identityMembers(state.apps, action.appId)), policyError: action.error };
    case "policyErrorCleared":
      return { ...state, policyError: "" };
    case "removeDialogOpened":
      return { ...state, removeCandidateAppIds: action.appIds, removeError: "", removeSkipped: [] };
    case "removeDialogClosed":
      return state.removeStatus === "removing" ? state : { ...state, removeCandidateAppIds: [] };
    case "removeStarted":
      return { ...state, removeStatus: "removing", removeError: "" };
    case "removeSucceeded": {
      const ids = new Set(action.result.removedAppIds);
      const identities = new Set(action.result.removedAppIdentityIds);
      const apps = state.apps.filter((app) => !ids.has(app.appId) && !(app.appIdentityId !== undefined && identities.has(app.appIdentityId)));
      return {
        ...state,
        apps,
        removeStatus: "idle",
        removeCandidateAppIds: [],
        selectedAppIds: keepExisting(state.selectedAppIds, apps),
        removeSkipped: action.result.skipped,
      };
    }
    case "removeFailed":
      return { ...state, removeStatus: "idle", removeError: action.error };
    case "removeNoticeCleared":
      return { ...state, removeError: "", removeSkipped: [] };
  }
}
