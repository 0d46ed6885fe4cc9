import { Info } from "lucide-react";
import { memo, type KeyboardEvent } from "react";
import { useT } from "../../i18n";
import { deviceDisplayName, deviceMaker, nameIsAddress } from "../../devices/device-names";
import type { LocalDeviceEntry } from "../../devices/device-records";
import { deviceTypeInfo, deviceTypeLabel, isRouterLike } from "../../devices/device-types";
import { dateTimeFormat } from "../../lib/date-format";
import { formatCount } from "../../lib/traffic-formatters";
import { Tip } from "../../ui/overlays";
import { Badge, cx } from "../../ui/primitives";
import { Mono } from "../security/event-visuals";
import { relativeTimeText } from "../security/security-page-model";
import { isNewDevice } from "./devices-page-model";

interface RowProps {
  device: LocalDeviceEntry;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (id: number) => void;
}

function DeviceRowView({ device, locale, relativeTimeLocale, now, onOpen }: RowProps) {
  const t = useT();
  const type = deviceTypeInfo(device);
  const Icon = type.icon;
  const name = deviceDisplayName(device);
  const vendor = deviceMaker(device);
  const extraIps = device.ipCount - 1;
  const medium = (time: number) => (time > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(time) : "—");
  const seen = (
    <span className="flex flex-col">
      <span>{`${t("devices.list.lastSeen")}: ${medium(device.lastSeen)}`}</span>
      <span>{`${t("devices.list.firstSeen")}: ${medium(device.firstSeen)}`}</span>
    </span>
  );
  const open = () => onOpen(device.id);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    open();
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={t("devices.detail.open")}
      data-testid="device-row"
      data-device-id={device.id}
      className={cx("flex items-center gap-3 border-b border-border px-3 py-2 hover:bg-accent/50", !device.isOnline && "opacity-60")}
      onClick={open}
      onKeyDown={onKeyDown}
    >
      <Tip label={deviceTypeLabel(t, type)}>
        <span className={cx("flex h-9 w-9 shrink-0 items-center justify-center rounded-full", isRouterLike(device) ? "bg-sky-500/15 text-sky-600" : "bg-primary/15 text-primary")}>
          <Icon className="h-4 w-4" aria-hidden />
        </span>
      </Tip>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className={cx("truncate text-sm font-medium", nameIsAddress(name, device) && "font-mono")} data-testid="device-name">{name}</span>
          {device.isGateway ? <Badge tone="info">{t("devices.badges.gateway")}</Badge> : device.isRouter ? <Badge tone="info">{t("devices.badges.router")}</Badge> : null}
          {isNewDevice(device, now) && <Badge tone="success">{t("devices.badges.new")}</Badge>}
          {device.bestType && <Badge tone="outline">{device.bestType}</Badge>}
        </div>
        <div className="flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground">
          {device.ip && <Mono>{device.ip}</Mono>}
          {extraIps > 0 && <span>{t("devices.list.moreIps", { count: extraIps })}</span>}
          {device.mac && <Mono>{device.mac}</Mono>}
          {vendor && vendor !== name && <span className="truncate">{vendor}</span>}
          {device.serviceCount > 0 && (
            <span>{t("devices.list.services", { count: device.serviceCount, formatted: formatCount(device.serviceCount, locale) })}</span>
          )}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-3 text-xs">
        <span className="flex items-center gap-1.5">
          <span aria-hidden className={cx("h-2 w-2 rounded-full", device.isOnline ? "bg-success" : "bg-muted-foreground")} />
          {device.isOnline ? t("devices.list.online") : t("devices.list.offline")}
        </span>
        <Tip label={seen}>
          <span className="text-muted-foreground">{device.lastSeen > 0 ? relativeTimeText(relativeTimeLocale, device.lastSeen, now) : "—"}</span>
        </Tip>
        <Info className="h-4 w-4 text-muted-foreground" aria-hidden />
      </div>
    </div>
  );
}

export const DeviceRow = memo(DeviceRowView);
