import { Info } from "lucide-react";
import type { ReactNode } from "react";
import { CopyValueButton } from "../../firewall/CopyValueButton";
import { dnsSourceLabel, type AddressName } from "../../dns/dns-sources";
import { useT } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import type { PortService } from "../../traffic/requests";
import { describeIcmp, isIcmpProtocol, protocolName } from "../../traffic/ip-protocols";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";
import { InfoHoverCard } from "../../ui/overlays";
import { connectionEnds, isReverseName } from "./realtime-rows";

export const FLAG_CLOSED = 0x4;
export const FLAG_LOOPBACK = 0x2;

function Fact({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <>
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="flex min-w-0 flex-col gap-0.5 break-all" data-testid={testId}>
        {children}
      </dd>
    </>
  );
}

const Copyable = ({ value, label, mono }: { value: string; label: string; mono?: boolean }) => (
  <span className="flex items-start gap-1">
    <span className={mono ? "font-mono text-xs" : undefined} dir={mono ? "ltr" : "auto"}>
      {value}
    </span>
    <CopyValueButton value={value} label={label} />
  </span>
);

export function PortServiceText({ service, port }: { service: PortService; port: number }) {
  return (
    <>
      <span>
        {service.name} ({port})
      </span>
      {service.description && service.description.toLowerCase() !== service.name.toLowerCase() && <span className="text-xs text-muted-foreground">{service.description}</span>}
    </>
  );
}

export function ConnectionInfo({
  row,
  names,
  present,
  portService,
  port,
  locale,
}: {
  row: RealtimeEntry;
  names: readonly AddressName[];
  present: boolean;
  portService: PortService | null;
  port: number;
  locale: string;
}) {
  const t = useT();
  const name = protocolName(row.protocol);
  const { from, to } = connectionEnds(row);
  const first = names[0];
  const reverse = first ? isReverseName(first) : false;
  const icmp = isIcmpProtocol(row.protocol) ? describeIcmp(row.protocol, row.localPort, row.remotePort) : null;
  const others = names.slice(1);
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">{t("realtime.connectionInfo")}</h3>
      <dl className="grid grid-cols-[10rem_1fr] gap-x-4 gap-y-1.5 text-sm" data-testid="connection-info">
        <Fact label={t("realtime.connectionId")}>
          <span className="font-mono text-xs">{row.id}</span>
        </Fact>
        <Fact label={t("realtime.process")}>
          <Copyable value={String(row.processId)} label={t("realtime.copyProcessId")} />
        </Fact>
        <Fact label={t("realtime.created")}>{row.createdAt > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(row.createdAt) : t("common.unknown")}</Fact>
        <Fact label={t("stats.identity.protocol")}>{name === String(row.protocol) ? name : `${name} (${row.protocol})`}</Fact>
        {icmp && (
          <Fact label={t("stats.identity.icmpMessage")} testId="icmp-message">
            <span>
              {[icmp.typeName, icmp.codeName].filter(Boolean).join(" / ")}
              {" — "}
              {t("discards.detail.icmpRaw", { type: row.localPort, code: row.remotePort, defaultValue: "type {{type}}, code {{code}}" })}
            </span>
            {icmp.description && <span className="text-xs text-muted-foreground">{icmp.description}</span>}
          </Fact>
        )}
        {portService && (
          <Fact label={t("realtime.registeredPortService")} testId="port-service">
            <PortServiceText service={portService} port={port} />
          </Fact>
        )}
        <Fact label={t("realtime.fromAddress")}>
          <Copyable value={from} label={t("realtime.copyFromAddress")} mono />
        </Fact>
        <Fact label={t("realtime.toAddress")}>
          <Copyable value={to} label={t("realtime.copyToAddress")} mono />
        </Fact>
        {first && (
          <Fact label={reverse ? t("realtime.names.reverseTitle", { defaultValue: "Reverse DNS name" }) : t("realtime.names.title", { defaultValue: "Domain name" })} testId="remote-name">
            <span className="flex items-start gap-1">
              <span className={reverse ? "italic" : undefined} dir="ltr">
                {first.name}
              </span>
              <CopyValueButton value={first.name} label={t("realtime.names.copy", { defaultValue: "Copy name" })} />
              {reverse && (
                <InfoHoverCard
                  trigger={
                    <button type="button" aria-label={t("realtime.names.reverseInfo", { defaultValue: "About reverse DNS names" })} className="text-muted-foreground">
                      <Info className="h-3 w-3" aria-hidden />
                    </button>
                  }
                >
                  {t("realtime.names.reverseHint", { defaultValue: "Whoever controls this address chose this name. It does not prove who runs the server." })}
                </InfoHoverCard>
              )}
            </span>
            {!reverse && <span className="text-xs text-muted-foreground">{t("realtime.names.source", { source: dnsSourceLabel(first.source, t), defaultValue: "From {{source}}" })}</span>}
            {others.length > 0 && (
              <InfoHoverCard
                width="20rem"
                trigger={
                  <button type="button" className="self-start text-xs text-primary hover:underline">
                    {t("realtime.names.more", { count: others.length, defaultValue: others.length === 1 ? "{{count}} more name" : "{{count}} more names" })}
                  </button>
                }
              >
                <div className="flex flex-col gap-1">
                  <div className="font-semibold">{t("realtime.names.otherTitle", { defaultValue: "Other names for this address" })}</div>
                  {others.map((other, index) => (
                    <div key={`${other.name}-${index}`} className="flex justify-between gap-2">
                      <span className="break-all" dir="ltr">
                        {other.name}
                      </span>
                      <span className="shrink-0 text-muted-foreground">{dnsSourceLabel(other.source, t)}</span>
                    </div>
                  ))}
                  <p className="text-xs text-muted-foreground">
                    {t("realtime.names.sharedHint", { defaultValue: "Several sites can share one address, so this connection may belong to any of these names." })}
                  </p>
                </div>
              </InfoHoverCard>
            )}
          </Fact>
        )}
        <Fact label={t("realtime.state")} testId="connection-state">
          <span>{row.flags & FLAG_CLOSED ? t("realtime.closed") : t("realtime.open")}</span>
          {!present && <span className="text-xs text-warning">{t("realtime.noLongerAvailable")}</span>}
        </Fact>
        {(row.flags & FLAG_LOOPBACK) !== 0 && (
          <Fact label={t("realtime.loopback")}>
            <span>{t("realtime.loopbackInfo")}</span>
          </Fact>
        )}
      </dl>
    </section>
  );
}
