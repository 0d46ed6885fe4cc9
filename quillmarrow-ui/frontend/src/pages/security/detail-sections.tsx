import type { ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import type { Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { formatCount } from "../../lib/traffic-formatters";
import { isBlockedAttemptCategory } from "../../security/security-detail-model";
import type { AnalysisSummary, SecurityEventDetail } from "../../security/security-event-detail";
import { BAND_SOLID, bandTone, severityBand } from "../../security/security-event-presentation";
import type { SecurityEvent } from "../../security/security-event-records";
import { watchedServiceIdentity, watchedServiceSubject } from "../../security/watched-services";
import { protocolEndpointLabel } from "../../traffic/ip-protocols";
import { Tip } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { Mono } from "./event-visuals";

export function Section({ title, children, testId }: { title?: string; children: ReactNode; testId?: string }) {
  return (
    <section className="flex flex-col gap-2 border-t border-border pt-3 first:border-t-0 first:pt-0" data-testid={testId}>
      {title && <h3 className="text-sm font-semibold">{title}</h3>}
      {children}
    </section>
  );
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[10rem_minmax(0,1fr)] gap-2 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span className="min-w-0 break-words">{children}</span>
    </div>
  );
}

export const shortTime = (locale: string, time: number) => dateTimeFormat(locale, { timeStyle: "short" }).format(time);
export const pointTime = (locale: string, time: number) => dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(time);

/** The interface as its name and "(#index)", or "#index" alone without a name. */
export function interfaceText(name: string, index: number): string {
  const number = `#${index}`;
  return name ? `${name} (${number})` : number;
}

/** A MAC with the locally administered note, else its vendor when one is known. */
export function MacText({ t, mac, vendor, locallyAdministered }: { t: Translate; mac: string; vendor: string; locallyAdministered: boolean }) {
  const note = locallyAdministered ? t("security.detail.macLocallyAdministered") : vendor;
  return (
    <span data-testid="mac-text">
      <Mono>{mac}</Mono>
      {note && <span className="text-muted-foreground">{` · ${note}`}</span>}
    </span>
  );
}

export function NetworkSection({ t, event, detail }: { t: Translate; event: SecurityEvent; detail: SecurityEventDetail | null }) {
  const portEvent = isBlockedAttemptCategory(event.category);
  const mac = portEvent ? event.sourceMac : event.mac;
  const binding = detail?.binding ?? null;
  const notable = binding !== null && (binding.isGateway || binding.isRouter || binding.changeCount > 0);
  const interfaceName = detail?.interfaceName ?? "";
  const shown = portEvent ? mac !== "" || notable : event.ip !== "" || mac !== "" || binding !== null || interfaceName !== "";
  if (!shown) return null;
  const macLabel = portEvent
    ? t("security.detail.fields.sourceMac")
    : event.category === "ipAddressConflict"
      ? t("security.detail.fields.conflictingMac")
      : t("security.detail.fields.mac");
  const showsPrior = (event.category === "gatewayMacChange" || event.category === "ipAddressConflict") && event.priorMac !== "";
  return (
    <Section title={portEvent ? t("security.detail.sections.technicalNetwork") : t("security.detail.sections.network")} testId="detail-network">
      {!portEvent && event.ip && (
        <Field label={t("security.detail.fields.ip")}>
          <Mono>{event.ip}</Mono>
        </Field>
      )}
      {!portEvent && detail && detail.ipNames.length > 0 && (
        <Field label={t("security.detail.fields.dnsNames")}>
          <span className="flex flex-wrap gap-1">
            {detail.ipNames.map((name, i) => (
              <Tip key={i} label={`${name.source} · ${name.recordType || "?"}`}>
                <Badge tone="outline" className="max-w-full truncate">
                  {name.name}
                </Badge>
              </Tip>
            ))}
          </span>
        </Field>
      )}
      {mac && (
        <Field label={macLabel}>
          <MacText t={t} mac={mac} vendor={detail?.macVendor ?? ""} locallyAdministered={detail?.macLocallyAdministered ?? false} />
        </Field>
      )}
      {showsPrior && (
        <Field label={event.category === "ipAddressConflict" ? t("security.detail.fields.otherConflictingMac") : t("security.detail.fields.priorMac")}>
          <MacText t={t} mac={event.priorMac} vendor={detail?.priorMacVendor ?? ""} locallyAdministered={false} />
        </Field>
      )}
      {!portEvent && (interfaceName || event.interfaceIndex > 0) && (
        <Field label={t("security.detail.fields.interface")}>{interfaceText(interfaceName, event.interfaceIndex)}</Field>
      )}
      {notable && binding && (
        <div className="flex flex-wrap gap-1">
          {binding.isGateway && <Badge tone="secondary">{t("security.detail.badges.gateway")}</Badge>}
          {binding.isRouter && <Badge tone="secondary">{t("security.detail.badges.router")}</Badge>}
          {binding.changeCount > 0 && <Badge tone="secondary">{t("security.detail.fields.macChanges", { count: binding.changeCount })}</Badge>}
        </div>
      )}
    </Section>
  );
}

export function DeviceSection({ t, locale, detail }: { t: Translate; locale: string; detail: SecurityEventDetail | null }) {
  const device = detail?.device;
  if (!device) return null;
  const optional = (label: string, value: string) => value && <Field label={label}>{value}</Field>;
  return (
    <Section title={t("security.detail.sections.device")} testId="detail-device">
      <div className="flex min-w-0 items-center gap-2">
        <span className="truncate font-medium">{device.displayName}</span>
        <Badge tone={device.isOnline ? "success" : "secondary"}>{device.isOnline ? t("security.detail.badges.online") : t("security.detail.badges.offline")}</Badge>
      </div>
      {optional(t("security.detail.fields.type"), device.bestType)}
      {optional(t("security.detail.fields.vendor"), device.bestVendor)}
      {optional(t("security.detail.fields.manufacturer"), device.bestManufacturer)}
      {optional(t("security.detail.fields.model"), device.bestModel)}
      <Field label={t("security.detail.fields.confidence")}>{`${formatCount(device.confidenceScore, locale)} / 100`}</Field>
      {!device.displayName && optional(t("security.detail.fields.status"), device.status)}
      {device.firstSeen > 0 && <Field label={t("security.detail.fields.firstSeen")}>{pointTime(locale, device.firstSeen)}</Field>}
      {device.lastSeen > 0 && <Field label={t("security.detail.fields.lastSeen")}>{pointTime(locale, device.lastSeen)}</Field>}
      {device.services.length > 0 && (
        <Field label={t("security.detail.services.title")}>
          <span className="flex flex-wrap gap-1">
            {device.services.map((service, i) => (
              <Tip key={i} label={service.banner || service.source || service.state || "-"}>
                <Badge tone="outline" className="max-w-full truncate">
                  {`${service.transport}/${service.port}${service.serviceName ? ` ${service.serviceName}` : ""}`}
                </Badge>
              </Tip>
            ))}
          </span>
        </Field>
      )}
      {device.identifiers.length > 0 && (
        <Field label={t("security.detail.identifiers.title")}>
          {device.identifiers.map((row, i) => (
            <span key={i} className="block truncate">
              <span className="text-muted-foreground">{`${row.sourceProtocol} · ${row.key}`}</span> {row.value}
            </span>
          ))}
        </Field>
      )}
      {device.metadata.length > 0 && (
        <Field label={t("security.detail.metadata.title")}>
          {device.metadata.map((row, i) => (
            <span key={i} className="block truncate">
              <span className="text-muted-foreground">{`${row.source} · ${row.key}`}</span> {row.value}
            </span>
          ))}
        </Field>
      )}
    </Section>
  );
}

interface ActivityRow {
  label: string;
  attempts: number;
  lastSeen: number;
}

function ActivityBars({ t, locale, rows, barClass }: { t: Translate; locale: string; rows: ActivityRow[]; barClass: string }) {
  const largest = Math.max(1, ...rows.map((row) => row.attempts));
  return (
    <div className="flex flex-col gap-1">
      {rows.map((row, i) => (
        <div key={i} className="grid grid-cols-[8rem_minmax(0,1fr)_auto_auto] items-center gap-2 text-xs" data-testid="activity-row">
          <Mono className="truncate">{row.label}</Mono>
          <div className="h-2 rounded bg-muted">
            <div data-testid="activity-bar" className={cx("h-2 rounded", barClass)} style={{ width: `${Math.max(3, (row.attempts / largest) * 100)}%` }} />
          </div>
          <span className="tabular-nums">{t("security.detail.activity.attempts", { count: row.attempts, formatted: formatCount(row.attempts, locale) })}</span>
          <span className="text-muted-foreground">{row.lastSeen > 0 ? shortTime(locale, row.lastSeen) : ""}</span>
        </div>
      ))}
    </div>
  );
}

export function ActivitySection({ t, locale, event, detail }: { t: Translate; locale: string; event: SecurityEvent; detail: SecurityEventDetail | null }) {
  const activity = detail?.recentActivity;
  if (!activity || activity.kind === "none") return null;
  const rows = activity.kind === "inbound" ? activity.inbound : activity.outbound;
  if (rows.length === 0) return null;
  const subject = watchedServiceSubject(event);
  const tone = BAND_SOLID[bandTone(severityBand(event.severity))];
  const portEvent = isBlockedAttemptCategory(event.category);
  const bandBar = `${tone} opacity-50`;
  const plainBar = portEvent ? bandBar : "bg-primary opacity-25";
  let body: ReactNode;
  if (subject && activity.kind === "inbound") {
    const protocol = subject.protocol === "tcp" ? 6 : 17;
    const matches = (row: (typeof activity.inbound)[number]) => row.protocol === protocol && row.localPort === subject.port;
    const label = (row: (typeof activity.inbound)[number]) => ({ label: protocolEndpointLabel(row.protocol, row.localPort), attempts: row.attempts, lastSeen: row.lastSeen });
    const service = activity.inbound.filter(matches).map(label);
    const others = activity.inbound.filter((row) => !matches(row)).map(label);
    body = (
      <>
        {service.length > 0 ? (
          <ActivityBars t={t} locale={locale} rows={service} barClass={bandBar} />
        ) : (
          <p className="text-xs text-muted-foreground">{t("security.detail.activity.serviceNone", { identity: watchedServiceIdentity(t, subject) })}</p>
        )}
        {others.length > 0 && (
          <>
            <p className="text-xs font-medium">{t("security.detail.activity.otherTraffic")}</p>
            <ActivityBars t={t} locale={locale} rows={others} barClass={plainBar} />
          </>
        )}
      </>
    );
  } else if (activity.kind === "inbound") {
    body = (
      <ActivityBars
        t={t}
        locale={locale}
        barClass={plainBar}
        rows={activity.inbound.map((row) => ({ label: protocolEndpointLabel(row.protocol, row.localPort), attempts: row.attempts, lastSeen: row.lastSeen }))}
      />
    );
  } else {
    body = (
      <ActivityBars t={t} locale={locale} barClass={plainBar} rows={activity.outbound.map((row) => ({ label: `${row.ip}:${row.port}`, attempts: row.attempts, lastSeen: row.lastSeen }))} />
    );
  }
  return (
    <Section title={t("security.detail.sections.activity")} testId="detail-activity">
      <p className="text-xs text-muted-foreground">{t("security.detail.activity.window", { hours: activity.windowHours })}</p>
      {body}
    </Section>
  );
}

function AnalysisResultView({ t, locale, analysis }: { t: Translate; locale: string; analysis: AnalysisSummary }) {
  const n = (value: number) => formatCount(value, locale);
  if (analysis.totalPackets <= 0) return <p className="text-sm">{t("security.detail.analysis.none")}</p>;
  const label = (key: string, english: string) => t(`noise.pattern.${key}`, { defaultValue: english || key });
  const first = analysis.patterns[0];
  const unknown = analysis.totalPackets - analysis.noisePackets;
  return (
    <div className="flex flex-col gap-1 text-sm" data-testid="analysis-result">
      <p>
        {first
          ? t("security.detail.analysis.verdict", { noise: n(analysis.noisePackets), total: n(analysis.totalPackets), label: label(first.key, first.label) })
          : t("security.detail.analysis.verdictNone", { total: n(analysis.totalPackets) })}
      </p>
      {unknown > 0 && <p>{t("security.detail.analysis.unknown", { unknown: n(unknown) })}</p>}
      {analysis.patterns.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {analysis.patterns.map((pattern, i) => (
            <Badge key={i} tone="outline">{`${label(pattern.key, pattern.label)} · ${n(pattern.packets)}`}</Badge>
          ))}
        </div>
      )}
    </div>
  );
}

export function AnalysisSection({
  t,
  locale,
  event,
  connected,
  analysis,
  analysing,
  error,
  onAnalyse,
}: {
  t: Translate;
  locale: string;
  event: SecurityEvent;
  connected: boolean;
  analysis: AnalysisSummary | null;
  analysing: boolean;
  error: string;
  onAnalyse: () => void;
}) {
  if (!event.ip) return null;
  const subject = watchedServiceSubject(event);
  return (
    <Section title={t("security.detail.sections.analysis")} testId="detail-analysis">
      <div>
        <Button variant="outline" size="sm" disabled={analysing || !connected} onClick={onAnalyse}>
          {analysing && <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden />}
          {analysis ? t("security.detail.analysis.reanalyze") : t("security.detail.analysis.run")}
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {analysis ? (
        <>
          {subject && <p className="text-xs text-muted-foreground">{t("security.detail.analysis.scope", { identity: watchedServiceIdentity(t, subject) })}</p>}
          <AnalysisResultView t={t} locale={locale} analysis={analysis} />
        </>
      ) : (
        !analysing && <p className="text-xs text-muted-foreground">{t("security.detail.analysis.hint")}</p>
      )}
    </Section>
  );
}
