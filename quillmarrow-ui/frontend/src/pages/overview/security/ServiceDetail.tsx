import { ArrowRight } from "lucide-react";
import { Fragment, useMemo } from "react";
import { AppIcon } from "../../../apps/AppIcon";
import { useT, type Translate } from "../../../i18n";
import { text } from "../../../lib/normalise";
import type { ServicePolicy } from "../../../security/security-detection";
import { Button, Separator } from "../../../ui/primitives";
import { historyIncomplete } from "./computer-signals";
import { endpointText, listenerIconToken, singleApp } from "./listener-model";
import { ListenerRow, type OpenRealtime } from "./ListenerRow";
import { ObservationTime } from "./ObservationTime";
import type { SecurityOverview, ServiceObservation } from "./security-overview-records";
import { serviceLabel } from "./service-labels";
import { SheetHeader } from "./SheetHeader";
import { useAppRecords } from "./use-app-records";

export interface DetailContext {
  connected: boolean;
  computerFresh: boolean;
  computer: SecurityOverview | null;
  policies: readonly ServicePolicy[];
  now: number;
  locale: string;
  relativeTimeLocale: string;
  onBack: () => void;
  onNavigate: (route: string) => void;
  onOpenRealtime: OpenRealtime;
}

const STATE_KEYS = { connected: "overview.security.detailConnected", listening: "overview.security.detailListening", observed: "overview.security.detailObserved" } as const;

function StaleNote({ ctx }: { ctx: DetailContext }) {
  const t = useT();
  if (ctx.connected && ctx.computerFresh) return null;
  return <p className="text-sm text-warning" data-testid="stale-details">{t("overview.security.staleDetails")}</p>;
}

function ObservationLine({ t, ctx, o, appName }: { t: Translate; ctx: DetailContext; o: ServiceObservation; appName: string }) {
  const remote = o.remoteAddress ? (o.remotePort > 0 ? endpointText(o.remoteAddress, o.remotePort) : o.remoteAddress) : "";
  const time = o.lastSeen || ctx.computer?.checkedAt || 0;
  return (
    <li className="flex flex-col gap-0.5 text-sm" data-testid="service-observation">
      <span className="flex items-center gap-2">
        <span className="font-medium">{t(STATE_KEYS[o.state])}</span>
        {time > 0 && <ObservationTime time={time} now={ctx.now} locale={ctx.locale} relativeTimeLocale={ctx.relativeTimeLocale} checked={o.state !== "observed"} />}
      </span>
      <span className="flex flex-wrap items-center gap-1 font-mono text-xs" dir="ltr">
        {endpointText(o.localAddress, o.localPort)}
        {remote && (
          <>
            <ArrowRight className="h-3 w-3" aria-hidden />
            {remote}
          </>
        )}
      </span>
      {appName && <span className="break-all text-xs text-muted-foreground">{appName}</span>}
      {o.loopback && <span className="text-xs text-muted-foreground">{t("overview.security.onlyThisComputer")}</span>}
    </li>
  );
}

/** One service port: what listens, what is connected and what was recorded, with the ways to its traffic. */
export function ServiceDetail({ ctx, port }: { ctx: DetailContext; port: number }) {
  const t = useT();
  const computer = ctx.computer;
  const observations = useMemo(
    () => (computer ? [...computer.endpoints, ...computer.contacts].filter((o) => o.localPort === port) : []),
    [computer, port],
  );
  const records = useAppRecords(observations);
  const app = singleApp(observations, records);
  const record = app ? records.get(app.appId) : undefined;
  const iconToken = app && observations[0] ? listenerIconToken(observations[0], record) : null;
  return (
    <>
      <SheetHeader title={serviceLabel(t, port, ctx.policies)} icon={iconToken ? <AppIcon iconToken={iconToken} size="medium" /> : undefined} onBack={ctx.onBack} />
      <p className="text-sm text-muted-foreground">{t("overview.security.transportEvidence")}</p>
      <StaleNote ctx={ctx} />
      {computer && historyIncomplete(computer) && (
        <p className="text-sm text-muted-foreground" data-testid="history-note">
          {`${computer.historyEnabled ? t("overview.security.historyPartial") : t("overview.security.historyOff")}. ${t("overview.security.historyDescription")}`}
        </p>
      )}
      <ul className="flex flex-col">
        {observations.map((o, i) => (
          <Fragment key={i}>
            <ObservationLine t={t} ctx={ctx} o={o} appName={o.appName || text(records.get(o.appId)?.displayName)} />
            <Separator />
          </Fragment>
        ))}
      </ul>
      <div className="mt-auto flex flex-wrap justify-end gap-2">
        <Button variant="outline" size="sm" onClick={() => ctx.onNavigate("/stats")}>
          {t("overview.security.openHistory")}
        </Button>
        {app && (
          <Button size="sm" onClick={() => ctx.onOpenRealtime({ appId: app.appId, identity: app.identity, direction: 0 })}>
            {t("overview.security.openIncomingRealtime", { defaultValue: "View incoming connections in Realtime" })}
          </Button>
        )}
      </div>
    </>
  );
}

const listenerKey = (o: ServiceObservation) => `${o.appIdentityId}|${o.processId}|${o.localAddress}|${o.localPort}`;

/** The listeners on the set-aside ports, one row per socket. */
export function ListenersDetail({ ctx, ports }: { ctx: DetailContext; ports: readonly number[] }) {
  const t = useT();
  const computer = ctx.computer;
  const listening = useMemo(() => {
    const unique = new Map<string, ServiceObservation>();
    for (const o of computer?.endpoints ?? []) if (o.state === "listening" && ports.includes(o.localPort)) unique.set(listenerKey(o), o);
    return [...unique.values()];
  }, [computer, ports]);
  const records = useAppRecords(listening);
  return (
    <>
      <SheetHeader title={t("overview.security.listenersDetail")} onBack={ctx.onBack} />
      <StaleNote ctx={ctx} />
      {listening.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("overview.security.noCurrentListeners", { defaultValue: "No matching listeners are active now." })}</p>
      ) : (
        <div className="flex flex-col" data-testid="listener-rows">
          {listening.map((o) => (
            <ListenerRow key={listenerKey(o)} observation={o} record={records.get(o.appId)} onOpenRealtime={ctx.onOpenRealtime} />
          ))}
        </div>
      )}
    </>
  );
}
