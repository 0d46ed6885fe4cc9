import * as Popover from "@radix-ui/react-popover";
import { Filter, Search, X } from "lucide-react";
import { useT } from "../../i18n";
import { realtimePreferencesStore, type RealtimePreferences } from "../../traffic/realtime-preferences-store";
import { Switch } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { activeFilterCount } from "./realtime-rows";

const POLICIES: [RealtimePreferences["policy"], string, string][] = [
  ["all", "realtime.filters.allPolicies", "All firewall settings"],
  ["allow", "apps.firewall.allow", "Allow"],
  ["ask", "apps.firewall.ask", "Ask"],
  ["deny", "apps.firewall.block", "Block"],
  ["auto", "realtime.policy.none", "None"],
];

const update = (partial: Partial<RealtimePreferences>) => realtimePreferencesStore.updatePreferences(partial);

function FilterSwitch({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <label htmlFor={id} className="flex items-center justify-between gap-3">
      <span>{label}</span>
      <Switch id={id} checked={checked} onCheckedChange={onChange} />
    </label>
  );
}

export function RealtimeToolbar({
  preferences,
  search,
  onSearchChange,
  polling,
}: {
  preferences: RealtimePreferences;
  search: string;
  onSearchChange: (search: string) => void;
  polling: boolean;
}) {
  const t = useT();
  const filters = activeFilterCount(preferences);
  const autoText = preferences.auto ? `${t("realtime.live")} · ${t("realtime.seconds", { count: preferences.interval / 1000 })}` : t("realtime.manual");
  return (
    <div className="flex flex-wrap items-center gap-2">
      <div className={cx("flex h-8 min-w-[14rem] flex-1 items-center gap-2 rounded-md border px-2", search ? "border-primary" : "border-border")}>
        <Search className="h-4 w-4 text-muted-foreground" aria-hidden />
        <input
          className="min-w-0 flex-1 bg-transparent text-sm outline-none"
          aria-label={t("realtime.search")}
          placeholder={t("realtime.search")}
          value={search}
          onChange={(event) => onSearchChange(event.target.value)}
        />
        {search && (
          <button type="button" aria-label={t("realtime.clearSearch")} title={t("realtime.clearSearch")} onClick={() => onSearchChange("")}>
            <X className="h-4 w-4" aria-hidden />
          </button>
        )}
      </div>
      <SegmentedChoice
        label={t("realtime.values")}
        value={preferences.mode}
        options={[
          { value: "rate", label: t("realtime.rates") },
          { value: "total", label: t("realtime.totals") },
        ]}
        onChange={(mode) => update({ mode })}
      />
      <Button variant="outline" size="sm" title={t("realtime.auto")} aria-label={t("realtime.auto")} aria-pressed={preferences.auto} onClick={() => update({ auto: !preferences.auto })} data-testid="auto-refresh">
        <span className={cx("h-2 w-2 rounded-full", preferences.auto ? "bg-success" : "bg-muted-foreground", preferences.auto && polling && "animate-pulse")} aria-hidden />
        {autoText}
      </Button>
      <Popover.Root>
        <Popover.Trigger asChild>
          <Button variant="outline" size="sm">
            <Filter className="h-4 w-4" aria-hidden />
            {t("realtime.filters.title")}
            {filters > 0 && <Badge tone="secondary">{filters}</Badge>}
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content align="end" sideOffset={4} className="z-50 flex w-72 flex-col gap-3 rounded-md border border-border bg-popover p-3 text-sm text-popover-foreground shadow-md">
            <FilterSwitch id="rt-active" label={t("realtime.filters.active")} checked={preferences.activeOnly} onChange={(activeOnly) => update({ activeOnly })} />
            <FilterSwitch id="rt-online" label={t("realtime.filters.onlineApps")} checked={preferences.onlineAppsOnly} onChange={(onlineAppsOnly) => update({ onlineAppsOnly })} />
            <FilterSwitch
              id="rt-closed"
              label={t("realtime.filters.hideClosedConnections")}
              checked={preferences.hideClosedConnections}
              onChange={(hideClosedConnections) => update({ hideClosedConnections })}
            />
            <label className="flex items-center justify-between gap-3">
              <span>{t("realtime.filters.policy")}</span>
              <select
                className="h-8 rounded-md border border-border bg-background px-2"
                value={preferences.policy}
                onChange={(event) => update({ policy: event.target.value as RealtimePreferences["policy"] })}
              >
                {POLICIES.map(([value, key, english]) => (
                  <option key={value} value={value}>
                    {t(key, { defaultValue: english })}
                  </option>
                ))}
              </select>
            </label>
            {filters > 0 && (
              <Button variant="ghost" size="sm" className="self-end" onClick={() => update({ activeOnly: false, onlineAppsOnly: false, hideClosedConnections: false, policy: "all" })}>
                {t("realtime.filters.clear")}
              </Button>
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  );
}
