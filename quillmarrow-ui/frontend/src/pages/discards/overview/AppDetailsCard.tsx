import { CircleEllipsis } from "lucide-react";
import { useT } from "../../../i18n";
import type { OverviewApp } from "../../../discards/discard-overview-records";
import { dateTimeFormat } from "../../../lib/date-format";
import { formatCount } from "../../../lib/traffic-formatters";
import { InfoHoverCard } from "../../../ui/overlays";

/** The application row's times and counts, on hover. */
export function AppDetailsCard({ app, name, locale }: { app: OverviewApp; name: string; locale: string }) {
  const t = useT();
  const format = dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" });
  const time = (ms: number) => <time dateTime={new Date(ms).toISOString()}>{format.format(ms)}</time>;
  const pairs: [string, React.ReactNode][] = [];
  if (app.firstSeen > 0) pairs.push([t("discards.overview.apps.firstBlocked"), time(app.firstSeen)]);
  pairs.push(
    [t("discards.overview.apps.lastBlocked"), time(app.lastSeen)],
    [t("discards.overview.direction", { defaultValue: "Direction" }), app.direction === "inbound" ? t("common.inbound", { defaultValue: "Inbound" }) : t("common.outbound", { defaultValue: "Outbound" })],
    [t("discards.overview.apps.eventCount"), formatCount(app.events, locale)],
    [t("discards.overview.packetCount", { defaultValue: "Packets" }), formatCount(app.packets, locale)],
  );
  if (app.blockingPackets > 0) pairs.push([t("discards.overview.ruleLinked", { defaultValue: "Linked to blocking rules" }), formatCount(app.blockingPackets, locale)]);
  return (
    <InfoHoverCard
      closeDelay={200}
      width="18rem"
      trigger={
        <button
          type="button"
          aria-label={t("discards.overview.apps.blockedActivityDetailsFor", { app: name })}
          className="text-muted-foreground hover:text-foreground"
          onClick={(click) => click.stopPropagation()}
        >
          <CircleEllipsis className="h-3.5 w-3.5" aria-hidden />
        </button>
      }
    >
      <p className="font-medium">{t("discards.overview.apps.blockedActivityDetails")}</p>
      <p className="mt-1 text-xs text-muted-foreground">{t("discards.overview.apps.selectedPeriodNote")}</p>
      <dl className="mt-2 grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-xs">
        {pairs.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-muted-foreground">{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </InfoHoverCard>
  );
}
