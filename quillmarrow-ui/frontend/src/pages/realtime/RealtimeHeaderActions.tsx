import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, EllipsisVertical, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { REALTIME_REFRESH_INTERVALS, realtimePreferencesStore, useRealtimePreferences, type RealtimePreferences } from "../../traffic/realtime-preferences-store";
import { Button, cx } from "../../ui/primitives";
import { SegmentedChoice } from "../../ui/SegmentedChoice";

const item = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-50";

function CheckItem({ checked, onChoose, children }: { checked: boolean; onChoose: () => void; children: ReactNode }) {
  return (
    <Menu.CheckboxItem checked={checked} onCheckedChange={onChoose} onSelect={(event) => event.preventDefault()} className={item}>
      <span className="w-4">
        <Menu.ItemIndicator>
          <Check className="h-4 w-4" />
        </Menu.ItemIndicator>
      </span>
      {children}
    </Menu.CheckboxItem>
  );
}

export function RealtimeHeaderActions({ connected, compact, onCompactChange }: { connected: boolean; compact: boolean; onCompactChange: (compact: boolean) => void }) {
  const t = useT();
  const { preferences, pending, paused } = useRealtimePreferences();
  const update = (partial: Partial<RealtimePreferences>) => realtimePreferencesStore.updatePreferences(partial);
  return (
    <div className="flex items-center gap-2">
      <Button variant="ghost" size="icon" aria-label={t("common.refresh")} title={t("common.refresh")} disabled={paused || pending} onClick={realtimePreferencesStore.refresh}>
        <RefreshCw className={cx("h-4 w-4", pending && "animate-spin")} aria-hidden />
      </Button>
      <SegmentedChoice
        label={t("realtime.zone")}
        value={String(preferences.zone) as "0" | "1" | "2"}
        options={[
          { value: "2", label: t("stats.zone.allZones") },
          { value: "1", label: t("stats.zone.internet") },
          { value: "0", label: t("stats.zone.localNetwork") },
        ]}
        onChange={(zone) => update({ zone: Number(zone) as 0 | 1 | 2 })}
      />
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label={t("realtime.options")} title={t("realtime.options")}>
            <EllipsisVertical className="h-4 w-4" />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content align="end" className="z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <Menu.Label className="px-2 py-1 text-xs text-muted-foreground">{t("realtime.interval")}</Menu.Label>
            {REALTIME_REFRESH_INTERVALS.map((interval) => (
              <CheckItem key={interval} checked={preferences.interval === interval} onChoose={() => update({ interval })}>
                {t("realtime.seconds", { count: interval / 1000 })}
              </CheckItem>
            ))}
            <Menu.Separator className="my-1 h-px bg-border" />
            <Menu.Label className="px-2 py-1 text-xs text-muted-foreground">{t("realtime.color")}</Menu.Label>
            <CheckItem checked={preferences.color === "foreground"} onChoose={() => update({ color: "foreground" })}>
              {t("realtime.foreground")}
            </CheckItem>
            <CheckItem checked={preferences.color === "background"} onChoose={() => update({ color: "background" })}>
              {t("realtime.background")}
            </CheckItem>
            <Menu.Separator className="my-1 h-px bg-border" />
            <CheckItem checked={compact} onChoose={() => onCompactChange(!compact)}>
              {t("realtime.compactHeader")}
            </CheckItem>
            <Menu.Separator className="my-1 h-px bg-border" />
            <Menu.Item className={cx(item, "text-destructive")} disabled={!connected} onSelect={realtimePreferencesStore.requestReset}>
              <span className="w-4" />
              {t("realtime.reset")}
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
