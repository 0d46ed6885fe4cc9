import { useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/native-bridge";
import { normalizeAppRecord } from "../../apps/app-record";
import { failureText, num, parseJsonText, text } from "../../lib/normalise";

// The application record fields the connection-request dialog shows.
export interface AppDetail {
  appId: number;
  path: string;
  appType: string;
  signatureStatus: string;
  signer: string;
  publisherName: string;
  companyName: string;
  fileVersion: string;
  signatureCheckedTime?: number;
  signatureMessage: string;
  executableExists: boolean;
  firewallPolicy: { userEditable: boolean } | null;
  iconToken: string;
  iconRevision: number;
}

/** The record of the requested file: the member with that app id when the identity lists its members. */
export function normaliseAppDetail(reply: unknown, appId = 0): AppDetail {
  const identity = normalizeAppRecord(parseJsonText(reply));
  const record = identity.members?.find((member) => member.appId === appId && appId > 0) ?? identity;
  return {
    appId: record.appId,
    path: text(record.path),
    appType: record.appType,
    signatureStatus: record.signatureStatus,
    signer: text(record.signatureSigner),
    publisherName: text(record.publisherName),
    companyName: text(record.companyName),
    fileVersion: text(record.fileVersion),
    signatureCheckedTime: record.signatureCheckedTime,
    signatureMessage: text(record.signatureMessage),
    executableExists: record.executableExists !== false,
    firewallPolicy: identity.firewallPolicy ? { userEditable: identity.firewallPolicy.userEditable } : null,
    iconToken: text(record.iconToken),
    iconRevision: num(record.iconRevision),
  };
}

export function useAppDetail(appId: number) {
  const [detail, setDetail] = useState<AppDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);
  const loadNumber = useRef(0);
  useEffect(() => {
    const mine = ++loadNumber.current;
    setDetail(null);
    setError("");
    if (!(appId > 0)) {
      setLoading(false);
      return;
    }
    setLoading(true);
    const current = () => mine === loadNumber.current;
    (async () => {
      try {
        const first = normaliseAppDetail(await invoke("get_app_detail", { appId }), appId);
        if (!current()) return;
        setDetail(first);
        const refreshed = normaliseAppDetail(await invoke("refresh_one_app", { appId, includeSignature: true }), appId);
        if (current()) setDetail(refreshed);
      } catch (failure) {
        if (current()) setError(failureText(failure));
      } finally {
        if (current()) setLoading(false);
      }
    })();
  }, [appId, reload]);
  return { detail, loading, error, reload: () => setReload((n) => n + 1) };
}
