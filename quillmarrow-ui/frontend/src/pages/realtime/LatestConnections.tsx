import { useCallback, useEffect, useRef, useState } from "react";
import { AppIcon } from "../../apps/AppIcon";
import type { AppRecord } from "../../apps/app-record";
import { useT } from "../../i18n";
import { failureText, text } from "../../lib/normalise";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import { fetchRealtimeSnapshot } from "../../traffic/requests";
import { parseRealtimeSnapshot, type RealtimeEntry } from "../../traffic/realtime-snapshot";
import { Skeleton } from "../../ui/primitives";
import { addressNames } from "./address-names";
import { DirectionArrow, TrafficValue } from "./realtime-cells";
import { appLabel, connectionListLabel, connectionTooltip, LATEST_ASKED, LATEST_SHOWN, latestConnections, zoneSectionTitle, type NameLookup } from "./realtime-rows";

interface Latest {
  shown: RealtimeEntry[];
  more: boolean;
}

/** The identity's latest connections in the zone, asked again with every new snapshot time. */
function useLatestConnections(zone: number, identity: number, active: boolean, sampleTime: number) {
  const [latest, setLatest] = useState<Latest | null>(null);
  const [error, setError] = useState("");
  const running = useRef(false);
  const live = useRef({ active, sampleTime });
  live.current = { active, sampleTime };
  const request = useCallback(async function request(): Promise<void> {
    if (running.current || !live.current.active) return;
    running.current = true;
    const asked = live.current.sampleTime;
    try {
      const snapshot = parseRealtimeSnapshot(await fetchRealtimeSnapshot(zone, identity, { connections: true, latest: LATEST_ASKED }));
      if (!live.current.active) return;
      const next = latestConnections(snapshot.rows);
      setLatest(next);
      setError("");
      addressNames.request(() => next.shown);
    } catch (failure) {
      if (live.current.active) setError(failureText(failure));
    } finally {
      running.current = false;
      if (live.current.sampleTime !== asked) void request();
    }
  }, [zone, identity]);
  useEffect(() => {
    if (active) void request();
  }, [active, sampleTime, request]);
  return { latest, error };
}

export function LatestConnections({
  zone,
  identity,
  active,
  sampleTime,
  apps,
  names,
  locale,
  unitsSystem,
  background,
  onOpenConnection,
  onShowConnections,
}: {
  zone: number;
  identity: number;
  active: boolean;
  sampleTime: number;
  apps: ReadonlyMap<number, AppRecord>;
  names: NameLookup;
  locale: string;
  unitsSystem: UnitsSystem;
  background: boolean;
  onOpenConnection?: (row: RealtimeEntry) => void;
  onShowConnections?: () => void;
}) {
  const t = useT();
  const { latest, error } = useLatestConnections(zone, identity, active, sampleTime);
  const [sectionKey, sectionEnglish] = zoneSectionTitle(zone);
  const count = latest
    ? latest.more
      ? t("realtime.latest.countMore", { count: LATEST_SHOWN, defaultValue: "{{count}}+ connections" })
      : t("realtime.connectionCount", { count: latest.shown.length })
    : "";
  const reverse = t("realtime.names.reverseSuffix", { defaultValue: "reverse DNS" });
  return (
    <section className="flex flex-col gap-2" data-testid="latest-connections">
      <div className="flex items-baseline justify-between gap-2">
        <h3 className="text-sm font-semibold">
          {t("realtime.latest.title", { defaultValue: "Latest connections" })} · {t(sectionKey, { defaultValue: sectionEnglish })}
        </h3>
        <span className="text-xs text-muted-foreground" dir="auto" data-testid="latest-count">
          {count}
        </span>
      </div>
      <div className="grid grid-cols-[minmax(0,1fr)_6.5rem_6.5rem] gap-2 text-xs text-muted-foreground">
        <span />
        <span className="text-end">{t("realtime.in")}</span>
        <span className="text-end">{t("realtime.out")}</span>
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {!latest && !error && (
        <div className="flex flex-col gap-1">
          <Skeleton className="h-6" />
          <Skeleton className="h-6" />
          <Skeleton className="h-6" />
        </div>
      )}
      {latest && latest.shown.length === 0 && <p className="text-sm text-muted-foreground">{t("realtime.latest.empty", { defaultValue: "No connections to show yet." })}</p>}
      {latest && latest.shown.length > 0 && (
        <ul className="flex flex-col">
          {latest.shown.map((row) => {
            const rowNames = names(row.remoteAddress);
            const app = apps.get(row.appId);
            return (
              <li key={`${row.id}@${row.createdAt}`}>
                <button
                  type="button"
                  className="grid w-full grid-cols-[minmax(0,1fr)_6.5rem_6.5rem] items-center gap-2 rounded px-1 py-1 text-start text-sm hover:bg-accent"
                  title={connectionTooltip(row, rowNames, reverse)}
                  onClick={() => onOpenConnection?.(row)}
                  data-testid="latest-connection"
                >
                  <span className="flex min-w-0 items-center gap-2">
                    <DirectionArrow direction={row.direction} muted={row.connectionCount === 0} />
                    {identity === 0 && (
                      <span title={appLabel(app, row.appId)}>
                        <AppIcon iconToken={text(app?.iconToken)} revision={app?.iconRevision} size="small" />
                      </span>
                    )}
                    <span className="truncate font-mono text-xs" dir="ltr">
                      {connectionListLabel(row, rowNames)}
                    </span>
                  </span>
                  <TrafficValue className="justify-self-end" value={row.rate[0]} rate active={row.active[0]} direction={0} background={background} unitsSystem={unitsSystem} locale={locale} />
                  <TrafficValue className="justify-self-end" value={row.rate[1]} rate active={row.active[1]} direction={1} background={background} unitsSystem={unitsSystem} locale={locale} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {latest?.more && onShowConnections && (
        <button type="button" className="self-start text-sm text-primary hover:underline" onClick={onShowConnections}>
          {t("realtime.latest.showAll", { defaultValue: "Show all connections" })}
        </button>
      )}
    </section>
  );
}
