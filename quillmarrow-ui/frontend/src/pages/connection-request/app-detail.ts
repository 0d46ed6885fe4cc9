import { useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/native-bridge";
import { asRecord, failureText, num, parseJsonText, text } from "../../lib/normalise";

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
  signatureChecked: string;
  signatureMessage: string;
  executableExists: boolean;
  firewallPolicy: { userEditable: boolean } | null;
  iconToken: string;
  iconRevision: number;
}

export function normaliseAppDetail(reply: unknown): AppDetail {
  const record = asRecord(asRecord(parseJsonText(reply)).app ?? parseJsonText(reply));
  const policy = record.firewallPolicy;
  return {
    appId: typeof record.appId === "number" ? record.appId : 0,
    path: text(record.path),
    appType: text(record.appType),
    signatureStatus: text(record.signatureStatus),
    signer: text(record.signer),
    publisherName: text(record.publisherName),
    companyName: text(record.companyName),
    fileVersion: text(record.fileVersion),
    signatureChecked: text(record.signatureChecked),
    signatureMessage: text(record.signatureMessage),
    executableExists: record.executableExists !== false,
    firewallPolicy: policy && typeof policy === "object" ? { userEditable: asRecord(policy).userEditable !== false } : null,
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
        const first = normaliseAppDetail(await invoke("get_app_detail", { appId }));
        if (!current()) return;
        setDetail(first);
        const refreshed = normaliseAppDetail(await invoke("refresh_one_app", { appId, includeSignature: true }));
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
