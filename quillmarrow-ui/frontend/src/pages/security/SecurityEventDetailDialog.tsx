import { BellOff, Check } from "lucide-react";
import { useT, type Translate } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import {
  activeSpanText,
  DISCARD_KEPT_SECONDS,
  discardQuery,
  discardRecordsExpired,
  isBlockedAttemptCategory,
  type DiscardQuery,
} from "../../security/security-detail-model";
import type { SecurityEventDetail } from "../../security/security-event-detail";
import { BAND_BORDER, BAND_SOLID, bandTone, eventPresentation, evidenceWindowText, securityEventSummary, securityEventTitle, severityBand } from "../../security/security-event-presentation";
import type { SecurityEvent } from "../../security/security-event-records";
import { watchedServiceIdentity, watchedServiceSubject } from "../../security/watched-services";
import { useSecurityDetection } from "../../stores/security-detection-store";
import { needsReview, securityEventsStore, useSecurityEvents } from "../../stores/security-events-store";
import { Dialog, DialogTitle, Tip } from "../../ui/overlays";
import { Badge, Button, Card, cx } from "../../ui/primitives";
import { ActivitySection, AnalysisSection, DeviceSection, Field, interfaceText, NetworkSection, pointTime, Section } from "./detail-sections";
import { DetectionSection } from "./DetectionSection";
import { BandBadge, EventIcon, Mono } from "./event-visuals";
import { RouterEvidenceSection } from "./RouterEvidenceSection";
import { useEventDetail } from "./use-event-detail";

export { DISCARD_QUERY_WINDOWS } from "../../security/security-detail-model";

export interface SecurityEventDetailDialogProps {
  event: SecurityEvent | null;
  locale: string;
  connected: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onOpenApp?: (appId: number) => void;
  onOpenDiscards?: (query: DiscardQuery) => void;
}

const sameText = (a: string, b: string) => b !== "" && a.toLowerCase() === b.toLowerCase();

function deviceNameOf(event: SecurityEvent, detail: SecurityEventDetail | null): string {
  const candidates = [detail?.event.deviceName, event.deviceName, detail?.device?.displayName, detail?.device?.bestName];
  const name = (candidates.find((c) => c && c.trim() !== "") ?? "").trim();
  if (!name) return "";
  const listed = detail?.ipNames.map((n) => n.name) ?? [];
  return [event.ip, event.mac, event.sourceMac, ...listed].some((other) => sameText(name, other)) ? "" : name;
}

function SourceSection({ t, locale, event, detail, loading, failed }: { t: Translate; locale: string; event: SecurityEvent; detail: SecurityEventDetail | null; loading: boolean; failed: boolean }) {
  if (!isBlockedAttemptCategory(event.category) || !event.ip) return null;
  const names = detail?.ipNames ?? [];
  const inventory = detail?.deviceAssociation === "inventoryAddress";
  const deviceName = deviceNameOf(event, detail);
  const interfaceName = detail?.interfaceName ?? "";
  const nameLabel = names.length > 0 ? t("security.detail.fields.observedHostName") : inventory ? t("security.detail.fields.inventoryDeviceName") : t("security.detail.fields.sourceName");
  let nameValue;
  if (names.length > 0) {
    nameValue = (
      <span className="flex flex-wrap gap-1">
        {names.map((name, i) => (
          <Tip key={i} label={[name.source, name.recordType || "?", t("security.detail.probeSource.lastObserved", { time: name.lastSeen > 0 ? pointTime(locale, name.lastSeen) : "?" })].join(" · ")}>
            <Badge tone="outline" className="max-w-full truncate">
              {name.name}
            </Badge>
          </Tip>
        ))}
      </span>
    );
  } else if (deviceName) {
    const seen = detail?.device && detail.device.lastSeen > 0 ? pointTime(locale, detail.device.lastSeen) : "?";
    nameValue = (
      <span>
        <span className="block">{deviceName}</span>
        {inventory && <span className="block text-xs text-muted-foreground">{t("security.detail.probeSource.inventoryAddressMatch", { time: seen })}</span>}
      </span>
    );
  } else {
    nameValue = (
      <span className="text-muted-foreground">
        {loading ? t("security.detail.probeSource.loading") : failed ? t("security.detail.probeSource.unavailable") : t("security.detail.probeSource.noHostName")}
      </span>
    );
  }
  return (
    <Section title={t("security.detail.sections.probeSource")} testId="detail-source">
      <Card className="flex flex-col gap-2 p-3">
        <p className="text-xs text-muted-foreground">{t("security.detail.probeSource.description")}</p>
        <Field label={t("security.detail.fields.sourceIp")}>
          <Mono className="text-lg font-semibold">{event.ip}</Mono>
        </Field>
        {(interfaceName || event.interfaceIndex > 0) && (
          <Field label={t("security.detail.fields.observedInterface")}>{interfaceText(interfaceName, event.interfaceIndex)}</Field>
        )}
        <Field label={nameLabel}>{nameValue}</Field>
        {names.length > 0 && deviceName && (
          <Field label={inventory ? t("security.detail.fields.inventoryDevice") : t("security.detail.fields.recordedDevice")}>
            <span className="block">{deviceName}</span>
            {inventory && <span className="block text-xs text-muted-foreground">{t("security.detail.probeSource.inventoryAddressMatchShort")}</span>}
          </Field>
        )}
      </Card>
    </Section>
  );
}

function Figure({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="rounded-md border border-border p-2">
      <p className="text-xs text-muted-foreground">{label}</p>
      <div className="text-sm font-semibold tabular-nums">{children}</div>
    </div>
  );
}

function EventSection({ t, locale, event, onOpenDiscards }: { t: Translate; locale: string; event: SecurityEvent; onOpenDiscards?: (query: DiscardQuery) => void }) {
  const tone = bandTone(severityBand(event.severity));
  const summary = securityEventSummary(t, event);
  const now = Date.now();
  const query = onOpenDiscards ? discardQuery(event, now) : null;
  const expired = discardRecordsExpired(event, now);
  const score = Math.min(100, Math.max(0, event.severity));
  return (
    <Section title={t("security.detail.sections.event")} testId="detail-event">
      {summary && <p className={cx("border-s-4 ps-3 text-sm", BAND_BORDER[tone])}>{summary}</p>}
      {event.detail && event.detail !== summary && <p className="break-words text-xs text-muted-foreground">{event.detail}</p>}
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
        <Figure label={t("security.detail.fields.severity")}>
          {`${formatCount(event.severity, locale)} / 100`}
          <div className="mt-1 h-1.5 rounded bg-muted">
            <div className={cx("h-1.5 rounded", BAND_SOLID[tone])} style={{ width: `${score}%` }} />
          </div>
        </Figure>
        <Figure label={t("security.detail.fields.occurrences")}>{formatCount(event.occurrences, locale)}</Figure>
        <Figure label={t("security.detail.fields.duration")}>{activeSpanText(t, event.lastSeen - event.firstSeen)}</Figure>
        {event.evidenceAttemptCount > 0 && (
          <Figure label={t("security.detail.fields.attempts")}>
            {formatCount(event.evidenceAttemptCount, locale)}
            {event.evidenceWindowSeconds > 0 && (
              <span className="block text-xs font-normal text-muted-foreground">{t("security.detail.fields.attemptsWindow", { window: evidenceWindowText(t, event.evidenceWindowSeconds) })}</span>
            )}
          </Figure>
        )}
      </div>
      <Field label={t("security.detail.fields.firstSeen")}>{pointTime(locale, event.firstSeen)}</Field>
      <Field label={t("security.detail.fields.lastSeen")}>{pointTime(locale, event.lastSeen)}</Field>
      <Field label={t("security.detail.fields.category")}>
        <Mono>{event.category}</Mono>
      </Field>
      <Field label={t("security.detail.fields.eventId")}>{String(event.id)}</Field>
      {query && (
        <div className="flex flex-col items-start gap-1">
          <Button variant="outline" size="sm" disabled={expired} onClick={() => onOpenDiscards?.(query)}>
            {t("security.detail.actions.viewDiscards")}
          </Button>
          {expired && <p className="text-xs text-muted-foreground">{t("security.detail.actions.viewDiscardsExpired", { hours: DISCARD_KEPT_SECONDS / 3600 })}</p>}
        </div>
      )}
    </Section>
  );
}

export default function SecurityEventDetailDialog({ event, locale, connected, open, onOpenChange, onOpenApp, onOpenDiscards }: SecurityEventDetailDialogProps) {
  const t = useT();
  const store = useSecurityEvents();
  const detection = useSecurityDetection();
  const loaded = useEventDetail(open && event !== null, event?.id ?? 0);
  if (!event) return null;
  const detail = loaded.detail && loaded.detail.event.id === event.id ? loaded.detail : null;
  const policies = detection.settings?.servicePolicies ?? [];
  const presentation = eventPresentation(t, event);
  const band = severityBand(event.severity);
  const subject = watchedServiceSubject(event);
  const busy = store.acking.has(event.id) || store.muting.has(event.id);
  const disabled = !connected || busy;
  const title = securityEventTitle(t, event, policies);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      className="flex flex-col !p-0"
      style={{ maxWidth: "42rem", maxHeight: "calc(100vh - 2rem)" }}
    >
      <header className="flex items-start gap-3 border-b border-border p-4" data-testid="security-detail-header">
        <EventIcon t={t} event={event} size="lg" />
        <div className="min-w-0 flex-1">
          <DialogTitle className="truncate text-base font-semibold">{title}</DialogTitle>
          <p className="text-xs text-muted-foreground">{presentation.explanation}</p>
          <div className="mt-1 flex flex-wrap gap-1">
            <BandBadge t={t} severity={event.severity} />
            {event.occurrences > 1 && <Badge tone="outline">{t("security.list.occurrences", { count: event.occurrences })}</Badge>}
            {subject && <Badge tone="outline">{watchedServiceIdentity(t, subject)}</Badge>}
            {event.acknowledged && !event.muted && (
              <Badge tone="secondary">
                <Check className="h-3 w-3" aria-hidden />
                {t("security.detail.badges.acknowledged")}
              </Badge>
            )}
            {event.muted && (
              <Badge tone="secondary">
                <BellOff className="h-3 w-3" aria-hidden />
                {t("security.list.muted")}
              </Badge>
            )}
          </div>
        </div>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4" data-testid="security-detail-body">
        <RouterEvidenceSection t={t} event={event} language={locale} connected={connected} />
        {loaded.loading && <p className="text-sm text-muted-foreground">{t("security.detail.loading")}</p>}
        {loaded.error && (
          <p role="alert" className="tint-destructive break-words rounded-md border border-destructive p-2 text-sm text-destructive" data-testid="detail-error">
            {loaded.error}
          </p>
        )}
        <SourceSection t={t} locale={locale} event={event} detail={detail} loading={loaded.loading} failed={loaded.error !== ""} />
        <EventSection t={t} locale={locale} event={event} onOpenDiscards={onOpenDiscards} />
        <DetectionSection t={t} event={event} connected={connected} />
        {detail?.app && (
          <Section title={t("security.detail.sections.source")} testId="detail-app">
            <div className="flex items-center gap-3">
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">{detail.app.displayName}</p>
                <Mono className="block truncate text-xs text-muted-foreground">{detail.app.sid || detail.app.identityKey}</Mono>
              </div>
              {onOpenApp && (
                <Button variant="outline" size="sm" onClick={() => onOpenApp(detail.app!.appId)}>
                  {t("security.detail.actions.openApp")}
                </Button>
              )}
            </div>
          </Section>
        )}
        <NetworkSection t={t} event={event} detail={detail} />
        <DeviceSection t={t} locale={locale} detail={detail} />
        <ActivitySection t={t} locale={locale} event={event} detail={detail} />
        <AnalysisSection
          t={t}
          locale={locale}
          event={event}
          connected={connected}
          analysis={loaded.analysis}
          analysing={loaded.analysing}
          error={loaded.analysisError}
          onAnalyse={loaded.analyse}
        />
      </div>
      <footer className="flex flex-wrap items-center gap-2 border-t border-border p-4" data-testid="security-detail-footer">
        {store.error && (
          <p role="alert" className="w-full text-sm text-destructive">
            {store.error}
          </p>
        )}
        <div className="ms-auto flex gap-2">
          {needsReview(event) && (
            <Button variant={band === "high" ? "destructive" : "default"} size="sm" disabled={disabled} onClick={() => void securityEventsStore.acknowledge([event.id])}>
              {t("security.list.acknowledge")}
            </Button>
          )}
          <Button variant="outline" size="sm" disabled={disabled} onClick={() => void securityEventsStore.mute([event.id], !event.muted)}>
            {event.muted ? t("security.list.unmute") : t("security.list.mute")}
          </Button>
          <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
            {t("security.detail.actions.close")}
          </Button>
        </div>
      </footer>
    </Dialog>
  );
}
