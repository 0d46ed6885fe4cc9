import { useEffect, useRef, useState } from "react";
import { onLocalDevicesChanged } from "../../bridge/service-events";
import { getLocalDeviceDetail } from "../../devices/device-commands";
import type { LocalDeviceDetailReply } from "../../devices/device-detail-records";
import { failureText } from "../../lib/normalise";

interface HeldDetail {
  deviceId: number;
  detail: LocalDeviceDetailReply;
}

/** The detail of the open device: the newest request wins, a discovery run ends probing and reloads. */
export function useDeviceDetail(open: boolean, deviceId: number) {
  const [held, setHeld] = useState<HeldDetail | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [probing, setProbing] = useState(false);
  const [reloads, setReloads] = useState(0);
  const sequence = useRef(0);

  useEffect(() => {
    if (!open) return;
    return onLocalDevicesChanged((event) => {
      if (event.reason !== "discoveryRun") return;
      setProbing(false);
      setReloads((n) => n + 1);
    });
  }, [open]);

  useEffect(() => {
    if (!open || deviceId <= 0) return;
    const mine = ++sequence.current;
    setLoading(true);
    setError("");
    setHeld((previous) => (previous && previous.deviceId !== deviceId ? null : previous));
    getLocalDeviceDetail(deviceId).then(
      (detail) => {
        if (mine === sequence.current) setHeld({ deviceId, detail });
      },
      (failure) => {
        if (mine === sequence.current) setError(failureText(failure));
      },
    ).finally(() => {
      if (mine === sequence.current) setLoading(false);
    });
  }, [open, deviceId, reloads]);

  useEffect(() => {
    if (open) return;
    sequence.current++;
    setHeld(null);
    setError("");
    setLoading(false);
    setProbing(false);
  }, [open]);

  const detail = held && held.deviceId === deviceId ? held.detail : null;
  return { detail, error, setError, loading, probing, setProbing };
}
