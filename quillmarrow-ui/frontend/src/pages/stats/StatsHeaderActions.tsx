import { RefreshCw } from "lucide-react";
import { useT } from "../../i18n";
import type { StatsZone } from "../../stats/statsModel";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { Button, cx } from "../../ui/primitives";

export function StatsHeaderActions({
  connected,
  pending,
  zone,
  onReload,
  onZoneChange,
}: {
  connected: boolean;
  pending: boolean;
  zone: StatsZone;
  onReload: () => void;
  onZoneChange: (zone: StatsZone) => void;
}) {
  const t = useT();
  const reload = t("stats.reload", { defaultValue: "Reload" });
  return (
    <div className="flex items-center gap-2">
      <Button variant="outline" size="icon" aria-label={reload} title={reload} disabled={!connected || pending} onClick={onReload}>
        <RefreshCw className={cx("h-4 w-4", pending && "animate-spin")} aria-hidden />
      </Button>
      <SegmentedChoice
        label={t("stats.zoneLabel", { defaultValue: "Traffic zone" })}
        value={zone}
        onChange={onZoneChange}
        options={[
          { value: "internet", label: t("stats.zone.internet", { defaultValue: "Internet" }) },
          { value: "localNetwork", label: t("stats.zone.localNetwork", { defaultValue: "Local Network" }) },
          { value: "all", label: t("stats.zone.all", { defaultValue: "All" }) },
        ]}
      />
    </div>
  );
}
