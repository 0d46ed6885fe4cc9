import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { useT, type Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { i18n } from "../../i18n";
import { collectionReasonKey, endpointAddress, endpointState, type EndpointStatus } from "../../router/endpoint-state";
import { acceptRouterKey, getRouterStatus } from "../../router/router-commands";
import type { RouterEndpoint, RouterHistoryEntry, RouterKey } from "../../router/router-records";
import { Button, cx } from "../../ui/primitives";

export type RouterRun = (action: () => Promise<unknown>) => Promise<void>;

const STATUS_TONE: Record<EndpointStatus, string> = {
  paused: "text-muted-foreground",
  verified: "text-success",
  confirming: "text-warning",
  refused: "text-destructive",
  pending: "text-muted-foreground",
  inconclusive: "text-warning",
};

export function routerTime(seconds: number): string {
  if (!(seconds > 0)) return "—";
  return dateTimeFormat(i18n.language ?? "en", { dateStyle: "medium", timeStyle: "short" }).format(seconds * 1000);
}

function outcomeText(t: Translate, outcome: string): string {
  if (outcome === "verified") return t("router.status.handshake");
  if (outcome === "refused") return t("router.status.refused");
  return t("router.status.inconclusive");
}

function HistoryLine({ t, entry }: { t: Translate; entry: RouterHistoryEntry }) {
  const last = entry.last ?? { time: 0, outcome: "", fingerprint: "" };
  const label =
    entry.action === "moved" ? t("router.historyMoved") : entry.action ? t("router.historyDecision") : outcomeText(t, last.outcome);
  const change =
    entry.action === "moved"
      ? `${entry.previousMac || "—"} → ${entry.mac}`
      : entry.action
        ? `${entry.previousFingerprint || "—"} → ${entry.fingerprint}`
        : last.fingerprint || "—";
  return (
    <li className="py-1 text-xs">
      <span>{`${routerTime(entry.decisionAt || last.time)} · ${label}`}</span>
      <span className="block break-all font-mono text-muted-foreground" dir="ltr">{change}</span>
    </li>
  );
}

/** One checked router service: its state, current and remembered keys, accept and history. */
export function RouterEndpointPanel({
  endpoint,
  keys,
  active,
  busy,
  run,
}: {
  endpoint: RouterEndpoint;
  keys: RouterKey[];
  active: boolean;
  busy: boolean;
  run: RouterRun;
}) {
  const t = useT();
  const state = endpointState(endpoint, keys, active);
  const [open, setOpen] = useState(state.awaitingAcceptance);
  const [history, setHistory] = useState<RouterHistoryEntry[] | null>(null);
  const last = endpoint.last ?? { time: 0, outcome: "", fingerprint: "", keyType: "", detail: "" };
  const heading = `${String(endpoint.protocol).toUpperCase()} · ${endpointAddress(endpoint)}`;
  const toggleHistory = () =>
    run(async () => {
      if (history) {
        setHistory(null);
        return;
      }
      const reply = await getRouterStatus(state.matchingKey!.id);
      setHistory(Array.isArray(reply.history) ? reply.history : []);
    });
  return (
    <div className="rounded-md border border-border" data-testid="router-endpoint" data-status={state.status}>
      <button type="button" className="flex w-full items-center gap-2 px-3 py-2 text-start text-sm" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown className="h-4 w-4" aria-hidden /> : <ChevronRight className="h-4 w-4 rtl:rotate-180" aria-hidden />}
        <span className="font-mono" dir="ltr">{heading}</span>
        <span className={cx("ms-auto text-xs font-medium", STATUS_TONE[state.status])}>{t(`router.status.${state.status}`)}</span>
      </button>
      {open && (
        <div className="flex flex-col gap-1.5 border-t border-border px-3 py-2 text-xs">
          <span>{t("router.lastCheck", { time: routerTime(last.time) })}</span>
          {last.detail && <span className="text-warning">{t(collectionReasonKey(last.detail))}</span>}
          <span className="text-muted-foreground">{t("router.currentKey")}</span>
          <span className="break-all font-mono" dir="ltr">{last.fingerprint || "—"}</span>
          {keys.map((key) => (
            <div key={key.id} className="flex flex-col">
              <span className="text-muted-foreground">{`${t("router.baselineKey")} (${key.keyType})`}</span>
              <span className="break-all font-mono" dir="ltr">{key.fingerprint || "—"}</span>
            </div>
          ))}
          {endpoint.protocol === "tls" && <p className="text-muted-foreground">{t("router.trustSeparate")}</p>}
          <div className="flex flex-wrap gap-2 pt-1">
            {state.awaitingAcceptance && (
              <Button size="xs" disabled={busy || !active} onClick={() => void run(() => acceptRouterKey(state.matchingKey!))}>
                {t("router.accept")}
              </Button>
            )}
            <Button size="xs" variant="outline" disabled={busy || !state.matchingKey} onClick={() => void toggleHistory()}>
              {t("router.history")}
            </Button>
          </div>
          {history && (
            <ul className="max-h-48 overflow-y-auto" data-testid="router-history">
              {history.map((entry, i) => (
                <HistoryLine key={`${entry.revision}-${i}`} t={t} entry={entry} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
