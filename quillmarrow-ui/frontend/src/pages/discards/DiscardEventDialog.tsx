import { ArrowDownLeft, ArrowUpRight, FolderOpen } from "lucide-react";
import { AppIcon } from "../../apps/AppIcon";
import { openExecutableFolder } from "../../apps/app-commands";
import { useT, type Translate } from "../../i18n";
import { verdictSentence, type DiscardEventDetail } from "../../discards/discard-event-detail";
import { LAYER_KIND_ACCENT, LAYER_KIND_TITLES, RECORDING_MODE_LABELS, processDisplayName, type DiscardEvent, type DiscardGroup } from "../../discards/discard-records";
import { noisePatternLabel } from "../../discards/noise-patterns";
import { isSystemApp } from "../../lib/app-identity";
import { dateTimeFormat } from "../../lib/date-format";
import { logError } from "../../lib/log-bridge";
import { formatCount } from "../../lib/traffic-formatters";
import { describeIcmp, isIcmpProtocol, portSuffix, protocolName } from "../../traffic/ip-protocols";
import { Dialog, DialogTitle } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { Section } from "../security/detail-sections";
import { DetailField } from "./detail-fields";
import { ActivitySection } from "./detail-activity";
import { PolicySection } from "./detail-policy";
import { useDiscardDetail } from "./use-discard-detail";

export interface DiscardEventDialogProps {
  event: DiscardEvent | null;
  group: DiscardGroup | null;
  locale: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onOpenApp: (appId: number) => void;
}

const longTime = (locale: string, time: number) => dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(time);

function endpoint(address: string, protocol: number, port: number, service: string): string {
  const withPort = `${address}${portSuffix(protocol, port)}`;
  return service ? `${withPort} (${service})` : withPort;
}

function icmpMessage(t: Translate, event: DiscardEvent): string {
  const { typeName, codeName } = describeIcmp(event.protocol, event.localPort, event.remotePort);
  const raw = t("discards.detail.icmpRaw", { type: event.localPort, code: event.remotePort });
  if (!typeName) return raw;
  return `${typeName}${codeName ? ` / ${codeName}` : ""} — ${raw}`;
}

function ConnectionSection({ t, event, group, detail, locale }: { t: Translate; event: DiscardEvent; group: DiscardGroup | null; detail: DiscardEventDetail | null; locale: string }) {
  const interfaceName = detail?.interfaceName ?? "";
  const index = event.interfaceIndex;
  return (
    <Section title={t("discards.detail.sections.connection")} testId="discard-detail-connection">
      <DetailField label={t("discards.detail.fields.direction")} value={t(`discards.detail.direction.${event.direction}`)} />
      <DetailField
        label={t("discards.detail.fields.localEndpoint", { defaultValue: "Local endpoint" })}
        value={endpoint(event.localAddr, event.protocol, event.localPort, detail?.localPortService?.name ?? "")}
        mono
      />
      <DetailField
        label={t("discards.detail.fields.remoteEndpoint", { defaultValue: "Remote endpoint" })}
        value={endpoint(event.remoteAddr, event.protocol, event.remotePort, detail?.remotePortService?.name ?? "")}
        mono
      />
      {isIcmpProtocol(event.protocol) && <DetailField label={t("discards.detail.fields.icmpMessage")} value={icmpMessage(t, event)} />}
      {(interfaceName !== "" || index > 0) && (
        <DetailField label={t("discards.detail.fields.interface")} value={interfaceName ? `${interfaceName} (#${index})` : `#${index}`} />
      )}
      {group ? (
        <>
          <DetailField
            label={t("discards.detail.fields.occurrences")}
            value={t("discards.detail.occurrencesValue", { packets: formatCount(group.packets, locale), events: formatCount(group.eventCount, locale) })}
          />
          <DetailField label={t("discards.detail.fields.firstSeen")} value={longTime(locale, group.firstSeen)} />
          <DetailField label={t("discards.detail.fields.lastSeen")} value={longTime(locale, group.lastSeen)} />
        </>
      ) : (
        <DetailField label={t("discards.detail.fields.time")} value={longTime(locale, event.time)} />
      )}
      {event.compartmentId > 0 && <DetailField label={t("discards.detail.fields.compartment")} value={String(event.compartmentId)} />}
      {event.loopback && <DetailField label={t("discards.detail.fields.loopback")} value={t("discards.detail.yes")} />}
    </Section>
  );
}

function ProcessSection({ t, event, detail, onOpenApp }: { t: Translate; event: DiscardEvent; detail: DiscardEventDetail | null; onOpenApp: (appId: number) => void }) {
  const path = event.processPath;
  if (event.direction !== "outbound" && event.processId <= 0 && path === "") return null;
  const app = detail?.app ?? null;
  const system = isSystemApp({ processId: event.processId, path });
  const iconToken = app?.iconToken || (system ? "default:system" : path ? "default:win32" : "");
  const name = app?.displayName || processDisplayName(path, event.processId) || t("discards.detail.unknownApp");
  const openFolder = () => void openExecutableFolder(path).catch((failure) => logError(`Opening the folder of ${path} failed: ${String(failure)}`));
  const folderLabel = t("discards.detail.openFolder");
  return (
    <Section title={t("discards.detail.sections.process")} testId="discard-detail-process">
      <div className="flex items-center gap-3">
        {iconToken && <AppIcon iconToken={iconToken} size="medium" />}
        <div className="min-w-0 flex-1">
          {app ? (
            <button type="button" className="block max-w-full truncate text-start text-sm font-medium text-primary hover:underline" onClick={() => onOpenApp(app.appId)}>
              {name}
            </button>
          ) : (
            <p className="truncate text-sm font-medium">{name}</p>
          )}
          {path && (
            <button type="button" title={path} dir="ltr" className="block max-w-full truncate text-start font-mono text-xs text-muted-foreground hover:underline" onClick={openFolder}>
              {path}
            </button>
          )}
        </div>
        {path && (
          <Button variant="ghost" size="icon" aria-label={folderLabel} title={folderLabel} onClick={openFolder}>
            <FolderOpen className="h-4 w-4" aria-hidden />
          </Button>
        )}
      </div>
      {event.processId > 0 && <DetailField label={t("discards.detail.fields.pid")} value={String(event.processId)} />}
    </Section>
  );
}

function RemoteSection({ t, event, detail }: { t: Translate; event: DiscardEvent; detail: DiscardEventDetail | null }) {
  if (!detail || (!detail.device && !detail.binding && detail.ipNames.length === 0)) return null;
  const { device, binding } = detail;
  return (
    <Section title={t("discards.detail.sections.remote")} testId="discard-detail-remote">
      {device?.bestName && <p className="truncate text-sm font-medium"><bdi>{device.bestName}</bdi></p>}
      <DetailField label={t("discards.detail.fields.ip")} value={event.remoteAddr} mono />
      {detail.ipNames.length > 0 && (
        <DetailField label={t("discards.detail.fields.dnsNames")}>
          <span className="flex min-w-0 flex-wrap gap-1">
            {detail.ipNames.map((name, i) => (
              <Badge key={`${name.name}-${i}`} tone="outline" className="max-w-full" title={`${name.source} · ${name.recordType || "?"}`}>
                <span className="truncate">{name.name}</span>
              </Badge>
            ))}
          </span>
        </DetailField>
      )}
      {binding && <DetailField label={t("discards.detail.fields.mac")} value={binding.macVendor ? `${binding.mac} · ${binding.macVendor}` : binding.mac} mono />}
      {device && <DetailField label={t("discards.detail.fields.deviceType")} value={device.bestType} />}
      {binding && (binding.isGateway || binding.isRouter) && (
        <div className="flex gap-1">
          {binding.isGateway && <Badge tone="secondary">{t("discards.detail.badges.gateway")}</Badge>}
          {binding.isRouter && <Badge tone="secondary">{t("discards.detail.badges.router")}</Badge>}
        </div>
      )}
    </Section>
  );
}

function HeaderBadges({ t, event, group, locale }: { t: Translate; event: DiscardEvent; group: DiscardGroup | null; locale: string }) {
  return (
    <div className="mt-1 flex flex-wrap gap-1" data-testid="discard-detail-badges">
      <Badge tone="outline">{protocolName(event.protocol)}</Badge>
      {event.zone === "localNetwork" ? (
        <Badge className="border-transparent bg-sky-500/15 text-sky-700 dark:text-sky-300">{t("discards.zone.lan")}</Badge>
      ) : (
        <Badge tone="secondary">{t("discards.zone.internet")}</Badge>
      )}
      {group ? (
        <Badge tone="secondary">{t("discards.detail.groupBadge", { formatted: formatCount(group.packets, locale) })}</Badge>
      ) : (
        event.coalescedCount > 1 && <Badge tone="secondary">{t("discards.list.coalesced", { count: event.coalescedCount })}</Badge>
      )}
      {event.resolutionStatus === 1 && (
        <Badge tone="success" className="max-w-[16rem]">
          <span className="truncate">{noisePatternLabel(t, event.noiseKey, event.noiseLabel)}</span>
        </Badge>
      )}
    </div>
  );
}

/** One recorded discard explained: the verdict, the connection, the process, the host and the rule. */
export default function DiscardEventDialog({ event, group: givenGroup, locale, open, onOpenChange, onOpenApp }: DiscardEventDialogProps) {
  const t = useT();
  const loaded = useDiscardDetail(open && event !== null, event?.id ?? 0);
  if (!event) return null;
  const detail = loaded.detail && loaded.detail.event.id === event.id ? loaded.detail : null;
  const group = givenGroup && givenGroup.eventCount > 1 ? givenGroup : null;
  const [titleKey, titleText] = LAYER_KIND_TITLES[event.layerKind];
  const noise = noisePatternLabel(t, event.noiseKey, event.noiseLabel);
  return (
    <Dialog open={open} onOpenChange={onOpenChange} className="flex flex-col !p-0" style={{ maxWidth: "42rem", maxHeight: "calc(100vh - 2rem)" }}>
      <header className="flex items-start gap-3 border-b border-border p-4" data-testid="discard-detail-header">
        <span className={cx("flex h-10 w-10 shrink-0 items-center justify-center rounded-full", LAYER_KIND_ACCENT[event.layerKind])}>
          {event.direction === "inbound" ? <ArrowDownLeft className="h-5 w-5" aria-hidden /> : <ArrowUpRight className="h-5 w-5" aria-hidden />}
        </span>
        <div className="min-w-0 flex-1">
          <DialogTitle className="truncate text-base font-semibold">{t(titleKey, { defaultValue: titleText })}</DialogTitle>
          <p className="break-words text-sm text-muted-foreground" data-testid="discard-verdict"><bdi>{verdictSentence(t, event, detail)}</bdi></p>
          <HeaderBadges t={t} event={event} group={group} locale={locale} />
        </div>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4" data-testid="discard-detail-body">
        {loaded.loading && <p className="text-sm text-muted-foreground">{t("discards.detail.loading")}</p>}
        {loaded.error && (
          <p role="alert" className="tint-destructive break-words rounded-md border border-destructive p-2 text-sm text-destructive" data-testid="discard-detail-error">
            {loaded.error}
          </p>
        )}
        {event.resolutionStatus === 1 && (
          <p className="tint-success rounded-md border border-success p-2 text-sm text-success">{t("discards.detail.noiseCallout", { label: noise })}</p>
        )}
        {group && <p className="text-sm text-muted-foreground" data-testid="discard-group-note">{t("discards.detail.groupNote")}</p>}
        <ConnectionSection t={t} event={event} group={group} detail={detail} locale={locale} />
        <ProcessSection t={t} event={event} detail={detail} onOpenApp={onOpenApp} />
        <RemoteSection t={t} event={event} detail={detail} />
        <PolicySection t={t} event={event} detail={detail} />
        <ActivitySection t={t} locale={locale} detail={detail} />
        <p className="text-xs text-muted-foreground">
          {t("discards.detail.capture", { mode: RECORDING_MODE_LABELS[event.ingestMode], weight: event.sampleWeight, coalesced: event.coalescedCount })}
        </p>
      </div>
      <footer className="flex justify-end border-t border-border p-4">
        <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
          {t("discards.detail.actions.close")}
        </Button>
      </footer>
    </Dialog>
  );
}
