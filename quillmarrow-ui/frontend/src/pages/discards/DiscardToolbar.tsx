import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, Funnel, Search, X } from "lucide-react";
import { useT } from "../../i18n";
import type { DiscardFilters, DiscardZone, LayerKind } from "../../discards/discard-records";
import { protocolName } from "../../traffic/ip-protocols";
import { Button, cx } from "../../ui/primitives";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { TRAFFIC_TYPES } from "./traffic-types";

const PROTOCOLS = [6, 17, 1, 58];
const ITEM = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent";

interface ToolbarProps {
  search: string;
  filters: DiscardFilters;
  grouped: boolean;
  evidence: boolean;
  onSearchChange: (text: string) => void;
  onChange: (change: Partial<DiscardFilters>) => void;
  onGroupedChange: (grouped: boolean) => void;
}

/** Search, zone, protocol and grouping selectors and the traffic-type menu of the event log. */
export function DiscardToolbar({ search, filters, grouped, evidence, onSearchChange, onChange, onGroupedChange }: ToolbarProps) {
  const t = useT();
  const kinds = filters.layerKinds ?? [];
  const toggleKind = (kind: LayerKind) => {
    const next = TRAFFIC_TYPES.map((type) => type.kind).filter((k) => (k === kind ? !kinds.includes(k) : kinds.includes(k)));
    onChange({ layerKinds: next.length > 0 ? next : undefined });
  };
  const zone = filters.zone ?? "all";
  const protocol = filters.protocol === undefined ? "all" : String(filters.protocol);
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="discard-toolbar">
      <div className="relative min-w-[14rem] flex-1">
        <Search className="pointer-events-none absolute start-2 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
        <input
          type="search"
          value={search}
          placeholder={t("discards.search.placeholder")}
          aria-label={t("discards.search.placeholder")}
          onChange={(change) => onSearchChange(change.target.value)}
          className={cx(
            "h-8 w-full rounded-md border bg-background pe-8 ps-8 text-sm outline-none focus:ring-1 focus:ring-ring",
            search.trim() ? "border-success text-success" : "border-border",
          )}
        />
        {search !== "" && (
          <button
            type="button"
            aria-label={t("discards.search.clear")}
            title={t("discards.search.clear")}
            onClick={() => onSearchChange("")}
            className="absolute end-2 top-1/2 -translate-y-1/2 text-muted-foreground hover:text-foreground"
          >
            <X className="h-4 w-4" aria-hidden />
          </button>
        )}
      </div>
      <SegmentedChoice
        size="xs"
        label={t("discards.filter.zoneLabel", { defaultValue: "Zone" })}
        value={zone}
        options={[
          { value: "all", label: t("discards.filter.zoneAll") },
          { value: "localNetwork", label: t("discards.filter.zoneLan") },
          { value: "internet", label: t("discards.filter.zoneInternet") },
        ]}
        onChange={(choice) => choice !== zone && onChange({ zone: choice === "all" ? undefined : (choice as DiscardZone) })}
      />
      <SegmentedChoice
        size="xs"
        label={t("discards.filter.protocolLabel", { defaultValue: "Protocol" })}
        value={protocol}
        options={[{ value: "all", label: t("discards.filter.protoAll") }, ...PROTOCOLS.map((p) => ({ value: String(p), label: protocolName(p) }))]}
        onChange={(choice) => choice !== protocol && onChange({ protocol: choice === "all" ? undefined : Number(choice) })}
      />
      {!evidence && (
        <SegmentedChoice
          size="xs"
          label={t("discards.view.groupingLabel", { defaultValue: "Grouping" })}
          value={grouped ? "grouped" : "all"}
          options={[
            { value: "grouped", label: t("discards.view.grouped") },
            { value: "all", label: t("discards.view.all") },
          ]}
          onChange={(choice) => onGroupedChange(choice === "grouped")}
        />
      )}
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="outline" size="icon" aria-label={t("discards.filter.menu")} title={t("discards.filter.menu")}>
            <Funnel className="h-4 w-4" aria-hidden />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content align="end" className="z-50 min-w-[13rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <Menu.Label className="px-2 py-1.5 text-xs font-medium text-muted-foreground">{t("discards.filter.traffic")}</Menu.Label>
            {TRAFFIC_TYPES.map((type) => (
              <Menu.CheckboxItem
                key={type.kind}
                className={ITEM}
                checked={kinds.includes(type.kind)}
                onSelect={(select) => select.preventDefault()}
                onCheckedChange={() => toggleKind(type.kind)}
              >
                <span className="w-4">
                  <Menu.ItemIndicator>
                    <Check className="h-4 w-4" aria-hidden />
                  </Menu.ItemIndicator>
                </span>
                {t(type.key, { defaultValue: type.english })}
              </Menu.CheckboxItem>
            ))}
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
