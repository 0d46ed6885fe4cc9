import { useVirtualizer } from "@tanstack/react-virtual";
import { MonitorSmartphone } from "lucide-react";
import { useRef } from "react";
import { useT } from "../../i18n";
import type { LocalDeviceEntry } from "../../devices/device-records";
import { DeviceRow } from "./DeviceRow";

const ESTIMATED_ROW_PX = 59;
const EXTRA_ROWS = 10;

interface ListProps {
  devices: LocalDeviceEntry[];
  filtered: boolean;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (id: number) => void;
}

export function DeviceList({ devices, filtered, locale, relativeTimeLocale, now, onOpen }: ListProps) {
  const t = useT();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: devices.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: EXTRA_ROWS,
    getItemKey: (index) => devices[index].id,
    useFlushSync: false,
  });
  if (devices.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-8 text-center" data-testid="devices-empty">
        <MonitorSmartphone className="h-8 w-8 text-muted-foreground" aria-hidden />
        {filtered ? (
          <p className="text-sm font-medium">{t("devices.empty.filtered")}</p>
        ) : (
          <>
            <p className="text-sm font-medium">{t("devices.empty.title")}</p>
            <p className="text-sm text-muted-foreground">{t("devices.empty.description")}</p>
          </>
        )}
      </div>
    );
  }
  return (
    <div ref={scroller} className="min-h-[12rem] flex-1 overflow-y-auto rounded-lg border border-border bg-card" data-testid="device-list">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", transform: `translateY(${item.start}px)` }}
          >
            <DeviceRow device={devices[item.index]} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={onOpen} />
          </div>
        ))}
      </div>
    </div>
  );
}
