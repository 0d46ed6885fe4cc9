import { useEffect, useMemo, useRef, useState } from "react";
import { fetchRealtimeMetadata } from "../../../apps/app-commands";
import type { AppRecord } from "../../../apps/app-record";
import { appIdBatches } from "./listener-model";
import type { ServiceObservation } from "./security-overview-records";

const NONE: ReadonlyMap<number, AppRecord> = new Map();

/** The application records of the observations' apps; a failed request leaves none, an older id set's reply is dropped. */
export function useAppRecords(observations: readonly ServiceObservation[]): ReadonlyMap<number, AppRecord> {
  const batches = useMemo(() => appIdBatches(observations), [observations]);
  const key = batches.map((batch) => batch.join(",")).join(";");
  const [loaded, setLoaded] = useState<{ key: string; records: ReadonlyMap<number, AppRecord> }>({ key: "", records: NONE });
  const sequence = useRef(0);
  useEffect(() => {
    const mine = ++sequence.current;
    if (batches.length === 0) return;
    void (async () => {
      const records = new Map<number, AppRecord>();
      try {
        for (const batch of batches) {
          for (const record of await fetchRealtimeMetadata(batch)) if (record.appId > 0) records.set(record.appId, record);
          if (mine !== sequence.current) return;
        }
      } catch {
        return;
      }
      if (mine === sequence.current) setLoaded({ key, records });
    })();
    // the key stands for the batches
  }, [key]);
  return loaded.key === key ? loaded.records : NONE;
}
