import { RefreshCw } from "lucide-react";
import { useT } from "../../i18n";
import { devicesStore } from "../../stores/devices-store";
import { useStoreValue } from "../../stores/store";
import { Tip } from "../../ui/overlays";
import { Button, cx } from "../../ui/primitives";

/** The header's "Check devices again": an identification pass over every device. */
export function DevicesHeaderAction({ connected }: { connected: boolean }) {
  const t = useT();
  const pending = useStoreValue(devicesStore, (snapshot) => snapshot.composePending);
  const label = pending ? t("devices.compose.running") : t("devices.compose.refresh");
  return (
    <Tip label={label}>
      <Button variant="ghost" size="icon" aria-label={label} disabled={!connected || pending} onClick={() => void devicesStore.startCompose(true)}>
        <RefreshCw className={cx("h-4 w-4", pending && "animate-spin")} aria-hidden />
      </Button>
    </Tip>
  );
}
