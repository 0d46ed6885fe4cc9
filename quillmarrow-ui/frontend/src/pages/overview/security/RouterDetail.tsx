import { Router } from "lucide-react";
import { useT } from "../../../i18n";
import { text } from "../../../lib/normalise";
import { keysForEndpoint } from "../../../router/router-merge";
import type { RouterEndpoint, RouterStatus } from "../../../router/router-records";
import { Button, Card } from "../../../ui/primitives";
import { RouterEndpointPanel, type RouterRun } from "../../routers/RouterEndpointPanel";
import { endpointsOf, isChecked, listOf, PROTOCOL_LABELS, type RouterProtocol } from "./network-signals";
import { SheetHeader } from "./SheetHeader";

export interface RouterDetailProps {
  status: RouterStatus | null;
  protocol: RouterProtocol;
  connected: boolean;
  routersFresh: boolean;
  busy: boolean;
  error: string;
  run: RouterRun;
  onBack: () => void;
  onOpenDevice: (deviceId: number, mac: string) => void;
  onOpenSettings: (category: string) => void;
}

/** The protocol's endpoints grouped by router, in order of first appearance. */
export function groupByMac(endpoints: RouterEndpoint[]): RouterEndpoint[][] {
  const groups = new Map<string, RouterEndpoint[]>();
  for (const endpoint of endpoints) {
    const mac = text(endpoint.mac);
    groups.set(mac, [...(groups.get(mac) ?? []), endpoint]);
  }
  return [...groups.values()];
}

function routerAddress(endpoint: RouterEndpoint): string {
  const address = text(endpoint.address);
  if (endpoint.family !== 6) return address;
  const scope = endpoint.scopeId && String(endpoint.scopeId) !== "0" ? `%${endpoint.scopeId}` : "";
  return `[${address}${scope}]`;
}

function IdentityCard({ endpoint, protocol }: { endpoint: RouterEndpoint; protocol: RouterProtocol }) {
  const t = useT();
  return (
    <Card className="flex flex-col gap-1 p-3 text-sm" data-testid="router-identity">
      <span className="flex items-center gap-2 break-all font-medium">
        <Router className="h-4 w-4 shrink-0" aria-hidden />
        {text(endpoint.deviceName) || t("router.unnamedRouter")}
      </span>
      <span className="text-xs text-muted-foreground">{t("overview.security.routerIdentityDescription", { protocol: PROTOCOL_LABELS[protocol] })}</span>
      <span className="text-xs">
        {`${t("overview.security.routerAddress")}: `}
        <span className="font-mono" dir="ltr">{routerAddress(endpoint)}</span>
      </span>
      <span className="text-xs">
        {`${t("overview.security.routerMacAddress")}: `}
        <span className="font-mono" dir="ltr">{text(endpoint.mac)}</span>
      </span>
    </Card>
  );
}

/** One router protocol's checks: who answered, with which keys, and the ways to the device and the settings. */
export function RouterDetail({ status, protocol, connected, routersFresh, busy, error, run, onBack, onOpenDevice, onOpenSettings }: RouterDetailProps) {
  const t = useT();
  const groups = status ? groupByMac(endpointsOf(status, protocol)) : [];
  const withDevice = groups.length === 1 ? groups[0].find((e) => typeof e.deviceId === "number" && e.deviceId > 0) : undefined;
  return (
    <>
      <SheetHeader title={t("overview.security.routerDetail")} onBack={onBack} />
      <p className="text-sm text-muted-foreground">{t("overview.security.routerEvidenceLimit")}</p>
      {error && <p className="break-words text-sm text-destructive" role="alert" data-testid="router-action-error">{error}</p>}
      {groups.map((group) => (
        <div key={text(group[0].mac)} className="flex flex-col gap-2">
          <IdentityCard endpoint={group[0]} protocol={protocol} />
          {group.map((endpoint, i) => (
            <RouterEndpointPanel
              key={`${text(endpoint.key)}-${i}`}
              endpoint={endpoint}
              keys={keysForEndpoint(listOf(status!.keys), endpoint)}
              active={connected && routersFresh && isChecked(status!, endpoint)}
              busy={busy}
              run={run}
            />
          ))}
        </div>
      ))}
      <div className="mt-auto flex flex-wrap justify-end gap-2">
        {withDevice && (
          <Button variant="outline" size="sm" onClick={() => onOpenDevice(withDevice.deviceId, text(withDevice.mac))}>
            {t("overview.security.routerDeviceDetails")}
          </Button>
        )}
        <Button size="sm" onClick={() => onOpenSettings("security-router")}>
          {t("overview.security.monitoringSettings")}
        </Button>
      </div>
    </>
  );
}
