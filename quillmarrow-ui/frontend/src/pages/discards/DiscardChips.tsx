import { X } from "lucide-react";
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { filtersActive, type DiscardFilters, type LayerKind } from "../../discards/discard-records";
import { formatCount } from "../../lib/traffic-formatters";
import { icmpTypeLabel, isIcmpProtocol, protocolName } from "../../traffic/ip-protocols";
import { Badge, Button } from "../../ui/primitives";
import { causeLabel } from "./overview/overview-texts";
import { TRAFFIC_TYPES } from "./traffic-types";

interface ChipsProps {
  filters: DiscardFilters;
  grouped: boolean;
  matchedCount: number;
  locale: string;
  evidence: boolean;
  onChange: (change: Partial<DiscardFilters>) => void;
  onClearSearch: () => void;
  onResetAll: () => void;
}

function Chip({ children, onClear }: { children: ReactNode; onClear: () => void }) {
  const t = useT();
  return (
    <Badge tone="success" className="max-w-[20rem]" data-testid="discard-chip">
      <span className="truncate"><bdi>{children}</bdi></span>
      <button type="button" aria-label={t("discards.chip.clear")} title={t("discards.chip.clear")} onClick={onClear} className="rounded-sm opacity-80 hover:opacity-100">
        <X className="h-3 w-3" aria-hidden />
      </button>
    </Badge>
  );
}

/** The active filters as removable chips, the match count and "Reset all filters". */
export function DiscardChips({ filters, grouped, matchedCount, locale, evidence, onChange, onClearSearch, onResetAll }: ChipsProps) {
  const t = useT();
  if (!filtersActive(filters)) return null;
  const icmp = filters.protocol !== undefined && isIcmpProtocol(filters.protocol);
  const kinds = filters.layerKinds ?? [];
  const withoutKind = (kind: LayerKind) => {
    const rest = kinds.filter((k) => k !== kind);
    return rest.length > 0 ? rest : undefined;
  };
  const formatted = formatCount(matchedCount, locale);
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="discard-chips">
      {filters.direction && (
        <Chip onClear={() => onChange({ direction: undefined })}>{t(filters.direction === "inbound" ? "discards.chip.inbound" : "discards.chip.outbound", { defaultValue: filters.direction === "inbound" ? "Inbound only" : "Outbound only" })}</Chip>
      )}
      {filters.localPort !== undefined && (
        <Chip onClear={() => onChange({ localPort: undefined })}>
          {icmp ? `${protocolName(filters.protocol!)} ${icmpTypeLabel(filters.protocol!, filters.localPort)}` : t("discards.chip.localPort", { port: filters.localPort })}
        </Chip>
      )}
      {(filters.interfaceIndex ?? 0) > 0 && <Chip onClear={() => onChange({ interfaceIndex: undefined })}>{t("discards.chip.interface", { index: filters.interfaceIndex })}</Chip>}
      {filters.securityDetectionScope && <Chip onClear={() => onChange({ securityDetectionScope: undefined })}>{t("discards.chip.detectionScope")}</Chip>}
      {filters.remotePort !== undefined && (
        <Chip onClear={() => onChange({ remotePort: undefined })}>{t("discards.chip.remotePort", { port: filters.remotePort, defaultValue: "Destination port {{port}}" })}</Chip>
      )}
      {filters.remoteAddr && <Chip onClear={onClearSearch}>{t("discards.chip.remote", { address: filters.remoteAddr, defaultValue: "Remote {{address}}" })}</Chip>}
      {filters.processPath !== undefined && (
        <Chip onClear={() => onChange({ processPath: undefined, appIdentityId: undefined })}>
          {filters.processPath || t("discards.chip.noSavedAppPath", { defaultValue: "Not linked to an app" })}
        </Chip>
      )}
      {filters.filterId !== undefined && (
        <Chip onClear={() => onChange({ filterId: undefined, filterRuleGroup: undefined, filterSnapshotId: undefined })}>
          {filters.filterRuleGroup
            ? t("discards.chip.filterRule", { defaultValue: "One blocking rule, all versions" })
            : t("discards.chip.filterId", { id: filters.filterId, defaultValue: "Rule ID {{id}}" })}
        </Chip>
      )}
      {filters.cause && <Chip onClear={() => onChange({ cause: undefined })}>{causeLabel(t, filters.cause)}</Chip>}
      {TRAFFIC_TYPES.filter((type) => kinds.includes(type.kind)).map((type) => (
        <Chip key={type.kind} onClear={() => onChange({ layerKinds: withoutKind(type.kind) })}>
          {t(type.key, { defaultValue: type.english })}
        </Chip>
      ))}
      <span className="text-xs text-muted-foreground" data-testid="discard-match-count">
        {grouped ? t("discards.list.matchedGroups", { count: matchedCount, formatted }) : t("discards.list.matched", { count: matchedCount, formatted })}
      </span>
      {!evidence && (
        <Button variant="ghost" size="xs" onClick={onResetAll}>
          {t("discards.filter.resetAll", { defaultValue: "Reset all filters" })}
        </Button>
      )}
    </div>
  );
}
