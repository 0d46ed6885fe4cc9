import type { Translate } from "../../i18n";
import type { DiscardEventDetail } from "../../discards/discard-event-detail";
import { dateTimeFormat } from "../../lib/date-format";
import { formatCount } from "../../lib/traffic-formatters";
import { protocolEndpointLabel } from "../../traffic/ip-protocols";
import { Tip } from "../../ui/overlays";
import { Section } from "../security/detail-sections";

const MIN_BAR = 3;

/** The same host's probed ports, or the same app's blocked endpoints, with bars against the largest. */
export function ActivitySection({ t, locale, detail }: { t: Translate; locale: string; detail: DiscardEventDetail | null }) {
  const activity = detail?.recentActivity;
  if (!activity || activity.kind === "none") return null;
  const inbound = activity.kind === "inbound";
  const rows = inbound
    ? activity.inbound.map((row) => ({ label: protocolEndpointLabel(row.protocol, row.localPort), attempts: row.attempts, lastSeen: row.lastSeen }))
    : activity.outbound.map((row) => ({ label: `${row.ip}:${row.port}`, attempts: row.attempts, lastSeen: row.lastSeen }));
  if (rows.length === 0) return null;
  const largest = Math.max(1, ...rows.map((row) => row.attempts));
  const time = dateTimeFormat(locale, { timeStyle: "short" });
  return (
    <Section title={t("discards.detail.sections.activity")} testId="discard-detail-activity">
      <p className="text-xs text-muted-foreground">
        {t(inbound ? "discards.detail.activity.inboundWindow" : "discards.detail.activity.outboundWindow", { hours: activity.windowHours })}
      </p>
      <ul className="flex flex-col gap-1">
        {rows.map((row, i) => (
          <li key={`${row.label}-${i}`} className="grid grid-cols-[9rem_minmax(0,1fr)_auto_auto] items-center gap-2 text-xs">
            <Tip label={row.label}>
              <span className="truncate font-mono" dir="ltr">{row.label}</span>
            </Tip>
            <span className="h-1.5 rounded-full bg-muted">
              <span className="block h-full rounded-full bg-primary-solid" style={{ width: `${Math.max(MIN_BAR, (row.attempts / largest) * 100)}%` }} />
            </span>
            <span className="tabular-nums">{t("discards.detail.activity.attempts", { count: row.attempts, formatted: formatCount(row.attempts, locale) })}</span>
            <span className="text-muted-foreground">{row.lastSeen > 0 ? time.format(row.lastSeen) : ""}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}
