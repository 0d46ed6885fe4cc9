import { useEffect, useRef, useState } from "react";
import { getLocalDeviceDetail } from "../../devices/device-commands";
import { deviceEntryFromDetail } from "../../devices/device-detail-records";
import type { LocalDeviceEntry } from "../../devices/device-records";
import { i18n, useT } from "../../i18n";
import { routerFailureText } from "../../router/use-router-monitor";
import { DeviceDetailDialog } from "./DeviceDetailDialog";

// stands for its translated text, looked up when drawn
const ASSOCIATION_GONE = "router.deviceAssociationUnavailable";

/** Loads a device by id and shows its dialog; a MAC that no longer matches shows the association message instead. */
export function DeviceDetailsDialogLoader({
  deviceId,
  mac,
  open,
  onOpenChange,
}: {
  deviceId: number;
  mac?: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const t = useT();
  const [device, setDevice] = useState<LocalDeviceEntry | null>(null);
  const [error, setError] = useState("");
  const sequence = useRef(0);
  useEffect(() => {
    const mine = ++sequence.current;
    setDevice(null);
    setError("");
    if (!open || deviceId <= 0) return;
    getLocalDeviceDetail(deviceId).then(
      (detail) => {
        if (mine !== sequence.current) return;
        if (mac && detail.device.mac.toLowerCase() !== mac.toLowerCase()) {
          setError(ASSOCIATION_GONE);
          return;
        }
        setDevice(deviceEntryFromDetail(detail));
      },
      (failure) => {
        if (mine === sequence.current) setError(routerFailureText(failure));
      },
    );
  }, [open, deviceId, mac]);
  if (!open) return null;
  const language = i18n.language ?? "en";
  return (
    <>
      {error ? (
        <p className="text-sm text-destructive" role="alert" data-testid="device-loader-error">
          {error === ASSOCIATION_GONE ? t(ASSOCIATION_GONE) : error}
        </p>
      ) : (
        !device && <p className="text-sm text-muted-foreground" role="status">{t("common.loading", { defaultValue: "Loading…" })}</p>
      )}
      <DeviceDetailDialog
        device={device}
        locale={language}
        relativeTimeLocale={language}
        open={device !== null}
        onOpenChange={(next) => {
          if (!next) onOpenChange(false);
        }}
        showRouterMonitoring
      />
    </>
  );
}

/** A device's label that opens its detail, or plain text without a device. */
export function DeviceDetailsLink({ deviceId, label, mac }: { deviceId: number; label: string; mac?: string }) {
  const [open, setOpen] = useState(false);
  if (deviceId <= 0) return <span>{label}</span>;
  return (
    <>
      <button type="button" className="self-start text-start text-sm text-primary underline-offset-4 hover:underline" onClick={() => setOpen(true)}>
        {label}
      </button>
      <DeviceDetailsDialogLoader deviceId={deviceId} mac={mac} open={open} onOpenChange={setOpen} />
    </>
  );
}
