import * as Select from "@radix-ui/react-select";
import { ArrowLeft, ArrowRight, ChevronDown, ShieldAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { invoke } from "../../bridge/native-bridge";
import { AllowSplitButton } from "../../firewall/AllowSplitButton";
import type { FirewallDuration } from "../../firewall/durations";
import type { PendingFirewallRequest } from "../../firewall/firewall-commands";
import { useT } from "../../i18n";
import { appLabel, isFirewallEditable, signatureStatusLabel, signatureTone } from "../../lib/app-identity";
import { failureText } from "../../lib/normalise";
import { formatCount } from "../../lib/traffic-formatters";
import { pendingApprovalsStore } from "../../stores/pending-approvals-store";
import { useStore } from "../../stores/store";
import { Dialog, DialogTitle } from "../../ui/overlays";
import { Badge, Button, Card, Skeleton } from "../../ui/primitives";
import { formatUnixDateTime } from "../../lib/date-format";
import { useAppDetail } from "./app-detail";
import { directionText, endpointText, protocolText, timeText } from "./request-display";

interface Target {
  appIdentityId: number;
  revision: number;
}
interface Selection {
  appIdentityId: number;
  firstSeen: number;
}

export default function ConnectionRequestDialog({
  connected,
  locale,
  target,
  onOpenChange,
}: {
  connected: boolean;
  locale: string;
  target: Target;
  onOpenChange: (open: boolean) => void;
}) {
  const t = useT();
  const store = useStore(pendingApprovalsStore);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [waitingFor, setWaitingFor] = useState<number | null>(null);
  const [opening, setOpening] = useState(true);
  const [missing, setMissing] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");
  const [folderError, setFolderError] = useState("");
  const requestNumber = useRef(0);
  const deciding = useRef(false);
  const queued = useRef<Target | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const open = (next: Target) => {
    if (deciding.current) {
      queued.current = next;
      return;
    }
    const mine = ++requestNumber.current;
    setOpening(true);
    setError("");
    setMissing(false);
    setSelection(null);
    setWaitingFor(next.appIdentityId);
    void pendingApprovalsStore.refresh().finally(() => {
      if (mounted.current && mine === requestNumber.current) setOpening(false);
    });
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => open(target), [target.appIdentityId, target.revision]);

  useEffect(() => {
    if (opening || store.status !== "ready") return;
    if (waitingFor !== null) {
      const found = store.requests.find((r) => r.appIdentityId === waitingFor);
      if (found) setSelection({ appIdentityId: found.appIdentityId, firstSeen: found.firstSeen });
      else setMissing(true);
      setWaitingFor(null);
      return;
    }
    if (selection && !submitting && !store.requests.some((r) => r.appIdentityId === selection.appIdentityId && r.firstSeen === selection.firstSeen)) {
      setSelection(null);
      setMissing(true);
    }
  }, [opening, store.status, store.requests, waitingFor, selection, submitting]);

  const shown: PendingFirewallRequest | undefined = selection
    ? store.requests.find((r) => r.appIdentityId === selection.appIdentityId && r.firstSeen === selection.firstSeen)
    : undefined;
  const { detail, loading: detailLoading, error: detailError, reload } = useAppDetail(shown?.appId ?? 0);
  const editable = detail ? isFirewallEditable(detail) : true;
  const decisionDisabled = !shown || !connected || opening || submitting || store.status !== "ready" || !editable;

  const decide = async (action: "allow" | "deny", duration: FirewallDuration = "always") => {
    if (!shown || !connected || store.status !== "ready" || deciding.current) return;
    deciding.current = true;
    setSubmitting(true);
    setError("");
    const ok = await pendingApprovalsStore.resolve(shown.appIdentityId, action, duration);
    deciding.current = false;
    if (!mounted.current) return;
    setSubmitting(false);
    const next = queued.current;
    queued.current = null;
    if (next) open(next);
    else if (ok) onOpenChange(false);
    else setError(pendingApprovalsStore.getSnapshot().error);
  };

  const choose = (value: string) => {
    if (deciding.current) return;
    const request = store.requests.find((r) => `${r.appIdentityId}:${r.firstSeen}` === value);
    if (!request) return;
    ++requestNumber.current;
    setWaitingFor(null);
    setSelection({ appIdentityId: request.appIdentityId, firstSeen: request.firstSeen });
    setMissing(false);
    setError("");
  };

  const shownError = error || store.error;
  const status = detail?.signatureStatus || shown?.signatureStatus || "unavailable";
  const path = detail?.path || shown?.path || "";
  const label = shown ? appLabel(shown.name, shown.path) : "";
  // The detail is re-read with the file, so its icon is the newer one when it has one.
  const icon = detail?.iconToken
    ? { token: detail.iconToken, revision: detail.iconRevision }
    : { token: shown?.iconToken ?? "", revision: shown?.iconRevision };
  const toneToBadge = { success: "success", secondary: "secondary", warning: "destructive", destructive: "destructive" } as const;
  const canOpenFolder = connected && path !== "" && path.toUpperCase() !== "SYSTEM" && detail?.executableExists !== false;

  return (
    <Dialog
      open
      onOpenChange={onOpenChange}
      label={t("connectionRequest.title")}
      className="flex flex-col gap-4 overflow-hidden"
      style={{ height: "min(700px, calc(100vh - 2rem))", maxWidth: "min(760px, calc(100vw - 2rem))" }}
    >
      <div className="flex flex-col gap-2" data-testid="connection-request-dialog">
        <DialogTitle className="flex items-center gap-2 text-lg font-semibold">
          <ShieldAlert className="h-5 w-5 text-warning" aria-hidden />
          {t("connectionRequest.title")}
        </DialogTitle>
        <label className="text-sm text-muted-foreground">
          {t("connectionRequest.appSelector")} ({formatCount(store.requests.length, locale)})
        </label>
        <Select.Root value={shown ? `${shown.appIdentityId}:${shown.firstSeen}` : ""} onValueChange={choose} disabled={opening || submitting || store.requests.length === 0}>
          <Select.Trigger className="flex h-9 items-center justify-between rounded-md border border-border px-3 text-sm" aria-label={t("connectionRequest.appSelector")} autoFocus>
            <Select.Value placeholder={t("connectionRequest.chooseApp")} />
            <ChevronDown className="h-4 w-4" aria-hidden />
          </Select.Trigger>
          <Select.Portal>
            <Select.Content position="popper" className="z-50 rounded-md border border-border bg-popover p-1 text-sm shadow-md">
              <Select.Viewport>
                {store.requests.map((r) => (
                  <Select.Item key={`${r.appIdentityId}:${r.firstSeen}`} value={`${r.appIdentityId}:${r.firstSeen}`} className="cursor-default rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent">
                    <Select.ItemText>{appLabel(r.name, r.path)}</Select.ItemText>
                  </Select.Item>
                ))}
              </Select.Viewport>
            </Select.Content>
          </Select.Portal>
        </Select.Root>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto" aria-busy={opening || submitting}>
        {!connected && <p className="rounded-md border border-warning p-2 text-sm">{t("connectionRequest.disconnected")}</p>}
        {shownError && (
          <div role="alert" className="tint-destructive flex items-center gap-2 rounded-md border border-destructive p-2 text-sm text-destructive">
            <span className="flex-1">{shownError}</span>
            <Button size="sm" variant="outline" disabled={submitting} onClick={() => void pendingApprovalsStore.refresh()}>
              {t("common.retry", { defaultValue: "Retry" })}
            </Button>
          </div>
        )}
        {opening && (
          <>
            <Skeleton className="h-28" />
            <Skeleton className="h-28" />
          </>
        )}
        {!opening && shown && (
          <>
            <Card className="p-4">
              <h3 className="mb-2 font-medium">{t("connectionRequest.connection")}</h3>
              <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm">
                <Row term={t("connectionRequest.direction")} value={directionText(t, shown.inbound, shown.outbound)} />
                <Row term={t("connectionRequest.protocol")} value={protocolText(shown.protocol)} />
                <Row term={t("connectionRequest.attempts")} value={formatCount(shown.attemptCount, locale)} />
                <Row term={t("connectionRequest.waiting")} value={formatCount(shown.pendingCount, locale)} />
                <Row term={t("connectionRequest.firstSeen")} value={timeText(shown.firstSeen, locale)} />
                <Row term={t("connectionRequest.lastSeen")} value={timeText(shown.lastSeen, locale)} />
              </dl>
              <h4 className="mb-1 mt-3 text-sm font-medium">{t("connectionRequest.endpoints")}</h4>
              {shown.remoteEndpoints.length === 0 ? (
                <p className="text-sm text-muted-foreground">{t("connectionRequest.noEndpoints")}</p>
              ) : (
                <ul className="flex flex-col gap-1 text-sm">
                  {shown.remoteEndpoints.map((endpoint, index) => (
                    <li key={index}>
                      {shown.remoteNames[index] && <div className="text-xs text-muted-foreground">{shown.remoteNames[index]}</div>}
                      <span className="inline-flex items-center gap-1" aria-label={directionText(t, shown.inbound, shown.outbound)}>
                        {shown.inbound && <ArrowLeft className="h-3 w-3 text-destructive" aria-hidden />}
                        {shown.outbound && <ArrowRight className="h-3 w-3 text-success" aria-hidden />}
                      </span>{" "}
                      <span className="select-text font-mono">{endpointText(endpoint)}</span>
                    </li>
                  ))}
                </ul>
              )}
            </Card>
            <Card className="p-4">
              <div className="mb-2 flex items-center gap-2">
                <AppIcon iconToken={icon.token} revision={icon.revision} size="large" />
                <span className="font-medium" data-testid="request-app-label">
                  {label}
                </span>
                <Badge tone={toneToBadge[signatureTone(status)]}>{signatureStatusLabel(t, status)}</Badge>
              </div>
              <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
                <Row term={t("appInfo.fields.path")} value={path || "—"} testId="request-app-path" />
                <Row term={t("appInfo.fields.signer")} value={detail?.signer || "—"} />
                <Row term={t("connectionRequest.publisher")} value={detail?.publisherName || detail?.companyName || "—"} />
                <Row term={t("appInfo.fields.fileVersion")} value={detail?.fileVersion || "—"} />
              </dl>
              <details className="mt-2 text-sm" key={shown.appId}>
                <summary className="cursor-pointer">{t("connectionRequest.signatureDetails")}</summary>
                <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
                  <Row term={t("appInfo.fields.signatureChecked")} value={formatUnixDateTime(detail?.signatureCheckedTime, locale) || "—"} />
                  <Row term={t("appInfo.fields.signatureMessage")} value={detail?.signatureMessage || "—"} />
                </dl>
              </details>
              {detailError && <p className="mt-2 text-sm text-destructive">{detailError}</p>}
              {folderError && <p className="mt-2 text-sm text-destructive">{folderError}</p>}
              <div className="mt-3 flex gap-2">
                <Button
                  size="sm"
                  variant="outline"
                  disabled={!canOpenFolder}
                  onClick={() => invoke("open_executable_folder", { path }).then(() => setFolderError(""), (f) => setFolderError(failureText(f)))}
                >
                  {t("appInfo.actions.openFolder")}
                </Button>
                <Button size="sm" variant="outline" disabled={!connected || detailLoading} onClick={reload}>
                  {detailLoading ? t("connectionRequest.checking") : t("appInfo.actions.reload")}
                </Button>
              </div>
            </Card>
          </>
        )}
        {!opening && !shown && (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 text-center" data-testid="request-empty">
            <p className="font-medium">{missing ? t("connectionRequest.noLongerPending") : t("connectionRequest.chooseApp")}</p>
            <p className="text-sm text-muted-foreground">{store.requests.length > 0 ? t("connectionRequest.chooseAnother") : t("pending.empty.title")}</p>
          </div>
        )}
      </div>
      <div className="flex flex-col gap-2 border-t border-border pt-3">
        <p className="text-xs text-muted-foreground">{t("connectionRequest.scope")}</p>
        <div className="flex items-center gap-2">
          <AllowSplitButton size="lg" menuSide="top" disabled={decisionDisabled} onAllow={() => void decide("allow")} onTemporaryAllow={(d) => void decide("allow", d)} />
          <Button size="lg" variant="destructive" disabled={decisionDisabled} onClick={() => void decide("deny")}>
            {t("pending.actions.deny")}
          </Button>
          <span className="flex-1" />
          <Button size="lg" variant="outline" onClick={() => onOpenChange(false)}>
            {t("common.close")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

function Row({ term, value, testId }: { term: string; value: string; testId?: string }) {
  return (
    <>
      <dt className="text-muted-foreground">{term}</dt>
      <dd className="break-all" data-testid={testId}>
        {value}
      </dd>
    </>
  );
}
