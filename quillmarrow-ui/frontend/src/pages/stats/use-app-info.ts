// Loading and changing the record shown by the app info dialog. Every request takes a
// new number; closing the dialog takes one too, so late replies never reach a later opening.
import { useCallback, useEffect, useRef, useState } from "react";
import { getAppDetail, openExecutableFolder, refreshOneApp, setAppFirewallPolicy } from "../../apps/app-commands";
import type { AppRecord } from "../../apps/app-record";
import type { FirewallDuration } from "../../firewall/durations";
import { setTemporaryFirewallGrant } from "../../firewall/firewall-commands";
import type { ToggleAction } from "../../firewall/FirewallActionToggle";
import { isFirewallEditable } from "../../lib/app-identity";
import { failureText, text } from "../../lib/normalise";
import { pendingApprovalsStore } from "../../stores/pending-approvals-store";
import { appLoadId, canOpenFolder, fallbackAppRecord, type PartialApp } from "./app-info-model";

export function useAppInfo(app: PartialApp | null, open: boolean) {
  const [record, setRecord] = useState<AppRecord | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [memberId, setMemberId] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [opening, setOpening] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [firewallError, setFirewallError] = useState("");
  const [folderError, setFolderError] = useState("");
  const requestNumber = useRef(0);

  const load = useCallback(async (appId: number, start: AppRecord) => {
    const mine = ++requestNumber.current;
    const current = () => mine === requestNumber.current;
    setRecord(start);
    setLoadError("");
    setFirewallError("");
    setFolderError("");
    setLoading(true);
    try {
      const detail = await getAppDetail(appId);
      if (!current()) return;
      setRecord(detail);
      setLoaded(true);
      const refreshed = await refreshOneApp(appId);
      if (!current()) return;
      setRecord(refreshed);
    } catch (failure) {
      if (current()) setLoadError(failureText(failure));
    } finally {
      if (current()) setLoading(false);
    }
  }, []);

  const appKey = app ? JSON.stringify(app) : "";
  useEffect(() => {
    if (!open || !app) {
      ++requestNumber.current;
      setRecord(null);
      setLoaded(false);
      setMemberId(null);
      setLoading(false);
      setSaving(false);
      setLoadError("");
      setFirewallError("");
      setFolderError("");
      return;
    }
    setLoaded(false);
    setMemberId(null);
    void load(appLoadId(app), fallbackAppRecord(app));
    // appKey stands for app: a parent's new object with the same fields is the same app
  }, [open, appKey, load]);

  const loadedRecord = loaded ? record : null;
  const member = memberId !== null ? record?.members?.find((m) => m.appId === memberId) : undefined;
  const shown = member ?? record;
  const editable = !loadedRecord || isFirewallEditable(loadedRecord);

  const reload = () => {
    if (!shown || !app) return;
    void load(shown.appId > 0 ? shown.appId : appLoadId(app), shown);
  };

  // A firewall change answers with the record; only its policy replaces the shown one.
  const change = async (send: () => Promise<AppRecord | null>, dropsPending: boolean) => {
    if (!loadedRecord) return;
    const mine = requestNumber.current;
    const identityId = loadedRecord.appIdentityId ?? 0;
    if (dropsPending) pendingApprovalsStore.dropOptimistic(identityId);
    setSaving(true);
    setFirewallError("");
    try {
      const result = await send();
      if (mine === requestNumber.current && result) setRecord((prev) => (prev ? { ...prev, firewallPolicy: result.firewallPolicy } : prev));
    } catch (failure) {
      if (mine === requestNumber.current) setFirewallError(failureText(failure));
      if (dropsPending) void pendingApprovalsStore.refresh();
    } finally {
      if (mine === requestNumber.current) setSaving(false);
    }
  };

  const setAction = (action: ToggleAction) => {
    if (!loadedRecord || !editable || !(loadedRecord.appId > 0)) return;
    void change(() => setAppFirewallPolicy(loadedRecord.appId, { incoming: action, outgoing: action }), action !== "ask");
  };

  const grant = (duration: FirewallDuration | "none") => {
    const identityId = loadedRecord?.appIdentityId ?? 0;
    if (!loadedRecord || !editable || !(identityId > 0) || !(loadedRecord.appId > 0)) return;
    void change(async () => {
      await setTemporaryFirewallGrant(identityId, duration);
      const mine = requestNumber.current;
      const refreshed = await refreshOneApp(loadedRecord.appId);
      if (mine === requestNumber.current) setRecord(refreshed);
      return null;
    }, duration !== "none" && duration !== "always");
  };

  const openFolder = async () => {
    if (!canOpenFolder(shown ?? null) || !shown) return;
    setOpening(true);
    setFolderError("");
    try {
      await openExecutableFolder(text(shown.path));
    } catch (failure) {
      setFolderError(failureText(failure));
    } finally {
      setOpening(false);
    }
  };

  return {
    record,
    loadedRecord,
    shown,
    memberId,
    chooseMember: setMemberId,
    loading,
    saving,
    opening,
    loadError,
    firewallError,
    folderError,
    editable,
    reload,
    setAction,
    grant,
    openFolder,
  };
}
