import { Info, Loader2, Radar, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n";
import { pruneLocalDevices } from "../../devices/device-commands";
import type { LocalDeviceEntry } from "../../devices/device-records";
import { failureText } from "../../lib/normalise";
import { devicesStore, useDevices } from "../../stores/devices-store";
import { Switch } from "../../ui/overlays";
import { Button } from "../../ui/primitives";
import { SearchField } from "../../ui/SearchField";
import { DeviceDetailDialog } from "./DeviceDetailDialog";
import { DeviceList } from "./DeviceList";
import { DeviceTiles } from "./DeviceTiles";
import { deviceCounts, filterDevices, type DeviceFilter } from "./devices-page-model";
import { PruneDialogs, type PrunePhase } from "./PruneDialogs";
import { RecentAddressesPanel } from "./RecentAddressesPanel";

const NOW_TICK_MS = 30_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), NOW_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** The device held for the dialog: the listed one with the id, else the last one shown. */
function useSelectedDevice(devices: LocalDeviceEntry[], selectedId: number | null): LocalDeviceEntry | null {
  const last = useRef<LocalDeviceEntry | null>(null);
  if (selectedId === null) {
    last.current = null;
    return null;
  }
  const listed = devices.find((device) => device.id === selectedId);
  if (listed) last.current = listed;
  return last.current?.id === selectedId ? last.current : null;
}

export default function DevicesPage({ locale, relativeTimeLocale, connected }: { locale: string; relativeTimeLocale: string; connected: boolean }) {
  const t = useT();
  const snapshot = useDevices();
  const now = useNow();
  const [filter, setFilter] = useState<DeviceFilter>("all");
  const [search, setSearch] = useState("");
  const [showRecent, setShowRecent] = useState(false);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [prune, setPrune] = useState<PrunePhase>({ kind: "idle" });
  const counts = useMemo(() => deviceCounts(snapshot.devices, now), [snapshot.devices, now]);
  const shown = useMemo(() => filterDevices(snapshot.devices, filter, search, now), [snapshot.devices, filter, search, now]);
  const selected = useSelectedDevice(snapshot.devices, selectedId);
  const scanning = snapshot.scanPending || snapshot.lastScan?.status === "running";
  const pruning = prune.kind === "running";
  const runPrune = () => {
    setPrune({ kind: "running" });
    pruneLocalDevices().then(
      (result) => setPrune({ kind: "done", result }),
      (failure) => setPrune({ kind: "error", error: failureText(failure) }),
    );
  };
  const compose = () => void devicesStore.startCompose(false);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4" data-testid="devices-page">
      {snapshot.error && <p className="text-sm text-destructive" role="alert" data-testid="devices-error">{snapshot.error}</p>}
      {snapshot.staleDescriptiveCount > 0 && (
        <div className="flex items-center gap-3 rounded-lg border border-info p-3 text-sm" role="status" data-testid="devices-unattempted">
          <Info className="h-4 w-4 shrink-0 text-info" aria-hidden />
          <p className="min-w-0 flex-1">{t("devices.compose.unattempted", { value: snapshot.staleDescriptiveCount })}</p>
          <Button size="sm" variant="outline" disabled={!connected || snapshot.composePending} onClick={compose}>
            {snapshot.composePending && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            {snapshot.composePending ? t("devices.compose.running") : t("devices.compose.start")}
          </Button>
        </div>
      )}
      <DeviceTiles
        counts={counts}
        filter={filter}
        onFilter={setFilter}
        scanning={scanning}
        lastScan={snapshot.lastScan}
        locale={locale}
        relativeTimeLocale={relativeTimeLocale}
        now={now}
      />
      <div className="flex flex-wrap items-center gap-3">
        <SearchField
          value={search}
          onChange={setSearch}
          label={t("devices.search.label")}
          placeholder={t("devices.search.placeholder")}
          clearLabel={t("devices.search.clear")}
        />
        <label className="flex items-center gap-2 text-sm">
          <Switch checked={showRecent} onCheckedChange={setShowRecent} aria-describedby="devices-recent-toggle-description" />
          {t("devices.recent.toggle")}
          <span id="devices-recent-toggle-description" className="sr-only">{t("devices.recent.toggleDescription")}</span>
        </label>
        <div className="ms-auto flex gap-2">
          <Button
            variant="outline"
            size="sm"
            disabled={!connected || scanning || snapshot.composePending || pruning}
            onClick={() => setPrune({ kind: "confirm" })}
          >
            {pruning ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Trash2 className="h-4 w-4" aria-hidden />}
            {pruning ? t("devices.prune.running") : t("devices.prune.start")}
          </Button>
          <Button size="sm" disabled={!connected || scanning} onClick={() => void devicesStore.startScan()}>
            {scanning ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Radar className="h-4 w-4" aria-hidden />}
            {scanning ? t("devices.scan.running") : t("devices.scan.start")}
          </Button>
        </div>
      </div>
      {showRecent && (
        <RecentAddressesPanel
          connected={connected}
          composePending={snapshot.composePending}
          onCompose={compose}
          locale={locale}
          relativeTimeLocale={relativeTimeLocale}
          now={now}
        />
      )}
      {snapshot.status === "loading" && snapshot.devices.length === 0 ? (
        <p className="text-sm text-muted-foreground" role="status">{t("devices.loading")}</p>
      ) : (
        <DeviceList
          devices={shown}
          filtered={filter !== "all" || search.trim() !== ""}
          locale={locale}
          relativeTimeLocale={relativeTimeLocale}
          now={now}
          onOpen={setSelectedId}
        />
      )}
      <PruneDialogs phase={prune} onConfirm={runPrune} onClose={() => setPrune({ kind: "idle" })} />
      <DeviceDetailDialog
        device={selected}
        locale={locale}
        relativeTimeLocale={relativeTimeLocale}
        open={selected !== null}
        onOpenChange={(open) => !open && setSelectedId(null)}
      />
    </div>
  );
}
