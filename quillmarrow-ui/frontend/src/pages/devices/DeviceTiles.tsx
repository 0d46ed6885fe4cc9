import { Radar } from "lucide-react";
import { useT } from "../../i18n";
import type { DiscoveryRun } from "../../devices/device-records";
import { formatCount } from "../../lib/traffic-formatters";
import { cx } from "../../ui/primitives";
import { relativeTimeText } from "../security/security-page-model";
import type { DeviceFilter } from "./devices-page-model";

interface TilesProps {
  counts: { total: number; online: number; new: number; routers: number };
  filter: DeviceFilter;
  onFilter: (filter: DeviceFilter) => void;
  scanning: boolean;
  lastScan: DiscoveryRun | null;
  locale: string;
  relativeTimeLocale: string;
  now: number;
}

const TILES: { key: DeviceFilter; label: string; tone: string; count: "total" | "online" | "new" | "routers" }[] = [
  { key: "all", label: "devices.tiles.total", tone: "", count: "total" },
  { key: "online", label: "devices.tiles.online", tone: "text-success", count: "online" },
  { key: "new", label: "devices.tiles.new", tone: "text-primary", count: "new" },
  { key: "routers", label: "devices.tiles.routers", tone: "", count: "routers" },
];

const TILE = "flex flex-col gap-1 rounded-lg border border-border bg-card p-3 text-start";

export function DeviceTiles({ counts, filter, onFilter, scanning, lastScan, locale, relativeTimeLocale, now }: TilesProps) {
  const t = useT();
  let value: string;
  let detail: string;
  let tone = "";
  if (scanning) {
    value = t("devices.tiles.scanning");
    detail = t("devices.tiles.scanningDetail");
    tone = "text-primary";
  } else if (lastScan && lastScan.status !== "completed" && lastScan.errorMessage) {
    value = t("devices.tiles.scanFailed");
    detail = lastScan.errorMessage;
    tone = "text-destructive";
  } else if (lastScan) {
    value = lastScan.completedTime > 0 ? relativeTimeText(relativeTimeLocale, lastScan.completedTime, now) : "—";
    detail = t("devices.tiles.scanFound", { count: lastScan.detectionCount, formatted: formatCount(lastScan.detectionCount, locale) });
  } else {
    value = t("devices.tiles.neverScanned");
    detail = t("devices.tiles.neverScannedDetail");
  }
  return (
    // the last-scan tile gets the room of its time and detail, a full row in two columns
    <div className="grid grid-cols-2 gap-3 lg:grid-cols-[repeat(4,minmax(0,1fr))_minmax(0,1.75fr)]" data-testid="device-tiles">
      {TILES.map((tile) => {
        const count = counts[tile.count];
        const pressed = tile.key !== "all" && filter === tile.key;
        return (
          <button
            key={tile.key}
            type="button"
            data-tile={tile.key}
            aria-pressed={pressed}
            className={cx(TILE, pressed && "border-primary ring-1 ring-primary")}
            onClick={() => onFilter(tile.key === "all" || pressed ? "all" : tile.key)}
          >
            <span className="text-xs text-muted-foreground">{t(tile.label)}</span>
            <span className={cx("text-xl font-semibold", count === 0 ? "text-muted-foreground" : tile.tone)}>{formatCount(count, locale)}</span>
          </button>
        );
      })}
      <div className={cx(TILE, "col-span-2 min-w-0 lg:col-span-1")} data-tile="scan" title={detail}>
        <span className={cx("break-words text-xl font-semibold", tone)}>
          {scanning && <Radar className="me-1.5 inline h-4 w-4 animate-pulse align-[-0.125em]" aria-hidden />}
          {value}
        </span>
        <span className="break-words text-xs text-muted-foreground">{`${t("devices.tiles.lastScan")} · ${detail}`}</span>
      </div>
    </div>
  );
}
