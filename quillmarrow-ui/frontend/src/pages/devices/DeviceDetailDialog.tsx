import * as DialogPrimitive from "@radix-ui/react-dialog";
import { CheckCircle2, ChevronDown, ChevronRight, Globe, Loader2, Router, ScanSearch } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useT, type Translate } from "../../i18n";
import { probeDeviceAddress } from "../../devices/device-commands";
import { deviceDisplayName, deviceMaker, isDottedIpv4, nameIsAddress } from "../../devices/device-names";
import type { LocalDeviceEntry } from "../../devices/device-records";
import { deviceTypeInfo, deviceTypeLabel, isRouterLike } from "../../devices/device-types";
import { dateTimeFormat } from "../../lib/date-format";
import { failureText } from "../../lib/normalise";
import type { LocalDeviceRecord } from "../../security/security-event-detail";
import { securityEventTitle } from "../../security/security-event-presentation";
import { Dialog, DialogTitle, Tip } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { EventIcon, Mono } from "../security/event-visuals";
import { relativeTimeText } from "../security/security-page-model";
import { DeviceRouterSection } from "./DeviceRouterSection";
import { useDeviceDetail } from "./use-device-detail";

export interface DeviceDetailDialogProps {
  device: LocalDeviceEntry | null;
  locale: string;
  relativeTimeLocale: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  showRouterMonitoring?: boolean;
}

function Field({ label, children, mono = false }: { label: string; children: ReactNode; mono?: boolean }) {
  const empty = children === "" || children === null || children === undefined;
  return (
    <div className="grid grid-cols-[10rem_minmax(0,1fr)] gap-2 text-sm" data-field={label}>
      <span className="text-muted-foreground">{label}</span>
      <span className="min-w-0 break-words">
        {/* inline, so a left-to-right value keeps the row's alignment in right-to-left languages */}
        {mono && !empty ? <span className="font-mono" dir="ltr">{children}</span> : empty ? "—" : children}
      </span>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 border-t border-border pt-3 first:border-t-0 first:pt-0">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

const pointTime = (locale: string, time: number) => (time > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(time) : "");

function interfaceValue(name: string, index: number): string {
  if (index > 0) return name ? `${name} (#${index})` : `#${index}`;
  return name;
}

function vendorValue(t: Translate, shown: LocalDeviceEntry | LocalDeviceRecord): string {
  if (shown.bestVendor || shown.macVendor) return shown.bestVendor || shown.macVendor;
  return shown.macLocallyAdministered ? t("devices.detail.fields.vendorLocalAddress") : "";
}

/** Everything the service knows about one local device, with a per-device check. */
export function DeviceDetailDialog({ device, locale, relativeTimeLocale, open, onOpenChange, showRouterMonitoring = false }: DeviceDetailDialogProps) {
  const t = useT();
  const { detail, error, setError, loading, probing, setProbing } = useDeviceDetail(open, device?.id ?? 0);
  const [evidenceOpen, setEvidenceOpen] = useState(false);
  if (!device) return null;
  const full = detail?.device ?? null;
  const shown: LocalDeviceEntry | LocalDeviceRecord = full ?? device;
  const type = deviceTypeInfo(device);
  const Icon = type.icon;
  const name = deviceDisplayName(shown);
  const maker = deviceMaker(shown);
  const description = [maker, shown.bestModel].filter((part) => part && part !== name).join(" · ") || deviceTypeLabel(t, type);
  const now = Date.now();
  const relative = (time: number) => (time > 0 ? relativeTimeText(relativeTimeLocale, time, now) : "—");
  const binding = detail?.binding ?? null;
  const evidenceCount = (full?.identifiers.length ?? 0) + (full?.metadata.length ?? 0);
  const interfaceText = interfaceValue(detail?.interfaceName ?? "", shown.primaryInterfaceIndex);
  const close = (next: boolean) => {
    if (!next) setEvidenceOpen(false);
    onOpenChange(next);
  };
  const probe = () => {
    setProbing(true);
    setError("");
    probeDeviceAddress(shown.ip).catch((failure) => {
      setProbing(false);
      setError(failureText(failure));
    });
  };
  const services = full?.services ?? [];
  const events = detail?.securityEvents ?? [];
  return (
    <Dialog open={open} onOpenChange={close} className="flex max-h-[85vh] max-w-2xl flex-col gap-4 overflow-hidden">
      <div className="flex items-start gap-3" data-testid="device-detail">
        <span className={cx("flex h-10 w-10 shrink-0 items-center justify-center rounded-full", isRouterLike(device) ? "bg-sky-500/15 text-sky-600" : "bg-primary/15 text-primary")}>
          <Icon className="h-5 w-5" aria-hidden />
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <DialogTitle className={cx("truncate text-lg font-semibold", nameIsAddress(name, shown) && "font-mono")}>{name}</DialogTitle>
          <DialogPrimitive.Description className="text-sm text-muted-foreground">{description}</DialogPrimitive.Description>
          <div className="flex flex-wrap gap-1.5">
            <Badge tone={shown.isOnline ? "success" : "secondary"}>{shown.isOnline ? t("devices.list.online") : t("devices.list.offline")}</Badge>
            {device.isGateway ? (
              <Badge tone="info"><Router className="h-3 w-3" aria-hidden />{t("devices.badges.gateway")}</Badge>
            ) : device.isRouter ? (
              <Badge tone="info"><Globe className="h-3 w-3" aria-hidden />{t("devices.badges.router")}</Badge>
            ) : null}
            <Tip label={t("devices.detail.confidenceHint")}>
              <Badge tone="outline">{t("devices.detail.confidence", { score: shown.confidenceScore })}</Badge>
            </Tip>
          </div>
        </div>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto pe-1">
        {loading && <p className="text-sm text-muted-foreground" role="status">{t("devices.detail.loading")}</p>}
        {error && <p className="rounded-md border border-destructive p-2 text-sm text-destructive" data-testid="device-detail-error">{error}</p>}
        <Section title={t("devices.detail.sections.identity")}>
          <Field label={t("devices.detail.fields.vendor")}>{vendorValue(t, shown)}</Field>
          <Field label={t("devices.detail.fields.manufacturer")}>{shown.bestManufacturer}</Field>
          <Field label={t("devices.detail.fields.model")}>{shown.bestModel}</Field>
          <Field label={t("devices.detail.fields.type")}>{shown.bestType || deviceTypeLabel(t, type)}</Field>
          <Field label={t("devices.detail.fields.firstSeen")}>{pointTime(locale, shown.firstSeen)}</Field>
          <Field label={t("devices.detail.fields.lastSeen")}>{pointTime(locale, shown.lastSeen)}</Field>
          {interfaceText && <Field label={t("devices.detail.fields.interface")}>{interfaceText}</Field>}
          {full?.primaryIdentifier.value && (
            <Field label={t("devices.detail.fields.primaryIdentifier")} mono>{`${full.primaryIdentifier.source}: ${full.primaryIdentifier.value}`}</Field>
          )}
          <Field label={t("devices.detail.fields.deviceId")} mono>{String(shown.id)}</Field>
        </Section>
        <Section title={t("devices.detail.sections.network")}>
          {shown.ip && <Field label={t("devices.detail.fields.ip")} mono>{shown.ip}</Field>}
          {detail && detail.ipNames.length > 0 && (
            <Field label={t("devices.detail.fields.dnsNames")}>
              <span className="flex flex-wrap gap-1">
                {detail.ipNames.map((record, i) => (
                  <Tip key={i} label={`${record.source} · ${record.recordType || "?"}`}>
                    <Badge tone="outline">{record.name}</Badge>
                  </Tip>
                ))}
              </span>
            </Field>
          )}
          {shown.mac && (
            <Field label={t("devices.detail.fields.mac")}>
              <Mono>{shown.mac}</Mono>
              {shown.macLocallyAdministered ? ` · ${t("devices.detail.fields.macLocallyAdministered")}` : shown.macVendor ? ` · ${shown.macVendor}` : ""}
            </Field>
          )}
          {binding && (binding.isGateway || binding.isRouter || binding.changeCount > 0) && (
            <div className="flex flex-wrap gap-1.5">
              {binding.isGateway && <Badge tone="info">{t("devices.badges.gateway")}</Badge>}
              {binding.isRouter && <Badge tone="info">{t("devices.badges.router")}</Badge>}
              {binding.changeCount > 0 && (
                <Tip label={t("devices.detail.macChangesHint")}>
                  <Badge tone="warning">{t("devices.detail.fields.macChanges", { count: binding.changeCount })}</Badge>
                </Tip>
              )}
            </div>
          )}
          {full && full.addresses.length > 1 && (
            <div className="flex flex-col gap-1 text-sm" data-testid="device-addresses">
              <span className="text-muted-foreground">{t("devices.detail.addresses.title")}</span>
              {full.addresses.map((address, i) => (
                <span key={`${address.ip}-${i}`} className="flex justify-between gap-2">
                  <Mono>{address.ip}</Mono>
                  <span className="text-xs text-muted-foreground">{relative(address.lastSeen)}</span>
                </span>
              ))}
            </div>
          )}
        </Section>
        {(showRouterMonitoring || isRouterLike(device)) && <DeviceRouterSection deviceId={device.id} open={open} />}
        <Section title={t("devices.detail.sections.observedServices")}>
          {services.length === 0 ? (
            <p className="text-sm text-muted-foreground">{loading ? t("devices.detail.loading") : t("devices.detail.services.empty")}</p>
          ) : (
            <ul className="flex flex-col gap-1 text-sm" data-testid="device-services">
              {services.map((service, i) => {
                const label = service.serviceName || service.state || "—";
                return (
                  <li key={i} className="flex items-center gap-2">
                    <Mono className="shrink-0">{`${service.transport}/${service.port}`}</Mono>
                    <Tip label={service.banner || service.serviceName}>
                      <span className="min-w-0 flex-1 truncate">{service.banner ? `${label} · ${service.banner}` : label}</span>
                    </Tip>
                    <span className="shrink-0 text-xs text-muted-foreground">{relative(service.lastSeen)}</span>
                  </li>
                );
              })}
            </ul>
          )}
        </Section>
        <Section title={t("devices.detail.sections.security")}>
          {events.length === 0 ? (
            loading ? (
              <p className="text-sm text-muted-foreground">{t("devices.detail.loading")}</p>
            ) : (
              <p className="flex items-center gap-1.5 text-sm text-muted-foreground">
                <CheckCircle2 className="h-4 w-4 text-success" aria-hidden />
                {t("devices.detail.security.empty")}
              </p>
            )
          ) : (
            <ul className="flex flex-col gap-1.5 text-sm" data-testid="device-security-events">
              {events.map((event) => (
                <li key={event.id} className="flex items-center gap-2">
                  <EventIcon t={t} event={event} />
                  <Tip label={event.detail}>
                    <span className="min-w-0 flex-1 truncate">{securityEventTitle(t, event, [])}</span>
                  </Tip>
                  {event.occurrences > 1 && <Badge tone="outline">{t("devices.detail.occurrences", { count: event.occurrences })}</Badge>}
                  <span className="shrink-0 text-xs text-muted-foreground">{relative(event.lastSeen)}</span>
                </li>
              ))}
            </ul>
          )}
        </Section>
        {full && evidenceCount > 0 && (
          <section className="flex flex-col gap-2 border-t border-border pt-3">
            <button type="button" className="flex items-center gap-1 text-sm font-semibold" aria-expanded={evidenceOpen} onClick={() => setEvidenceOpen(!evidenceOpen)}>
              {evidenceOpen ? <ChevronDown className="h-4 w-4" aria-hidden /> : <ChevronRight className="h-4 w-4 rtl:rotate-180" aria-hidden />}
              {t("devices.detail.sections.evidence", { count: evidenceCount })}
            </button>
            {evidenceOpen && (
              <div className="flex flex-col gap-1">
                {full.identifiers.map((row, i) => (
                  <Field key={`i${i}`} label={`${row.sourceProtocol} · ${row.key}`} mono>{row.value}</Field>
                ))}
                {full.metadata.map((row, i) => (
                  <Field key={`m${i}`} label={`${row.source} · ${row.key}`}>{row.value}</Field>
                ))}
              </div>
            )}
          </section>
        )}
      </div>
      <div className="flex justify-end gap-2">
        {isDottedIpv4(shown.ip) && (
          // a title, not a tooltip: the dialog focuses this button on opening
          <Button variant="outline" disabled={probing} onClick={probe} title={t("devices.detail.actions.probeHint")}>
            {probing ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <ScanSearch className="h-4 w-4" aria-hidden />}
            {probing ? t("devices.detail.actions.probing") : t("devices.detail.actions.probe")}
          </Button>
        )}
        <Button variant="secondary" onClick={() => close(false)}>{t("devices.detail.actions.close")}</Button>
      </div>
    </Dialog>
  );
}
