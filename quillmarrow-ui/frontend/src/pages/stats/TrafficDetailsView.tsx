import { useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { asRecord } from "../../lib/normalise";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import { isValidIdentityReportState, type IdentitySortKey } from "../../stats/statsModel";
import { CnnIdentityReportTable } from "./CnnIdentityReportTable";

const ASCENDING_FIRST: readonly IdentitySortKey[] = ["app", "user", "localAddress", "remoteAddress"];

export default function TrafficDetailsView({ locale, unitsSystem }: { locale: string; unitsSystem: UnitsSystem }) {
  const location = useLocation();
  const navigate = useNavigate();
  const report = asRecord(location.state).cnnIdentity;
  const valid = isValidIdentityReportState(report);
  const stateKey = valid ? JSON.stringify(report) : "";
  const [sort, setSort] = useState<{ by: IdentitySortKey; direction: "asc" | "desc" }>(() =>
    valid ? { by: report.sortBy, direction: report.sortDirection } : { by: "totalBytes", direction: "desc" },
  );
  useEffect(() => {
    if (!valid) {
      navigate("/stats", { replace: true, state: location.state });
      return;
    }
    setSort({ by: report.sortBy, direction: report.sortDirection });
    // the state's text stands for the state itself
  }, [stateKey]);
  if (!valid) return null;
  const onSortChange = (column: IdentitySortKey) =>
    setSort((current) =>
      current.by === column ? { by: column, direction: current.direction === "asc" ? "desc" : "asc" } : { by: column, direction: ASCENDING_FIRST.includes(column) ? "asc" : "desc" },
    );
  return (
    <CnnIdentityReportTable
      filter={report.filter}
      locale={locale}
      periodRange={report.periodRange}
      sortBy={sort.by}
      sortDirection={sort.direction}
      zone={report.zone}
      unitsSystem={unitsSystem}
      onSortChange={onSortChange}
    />
  );
}
