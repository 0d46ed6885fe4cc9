import { memo } from "react";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Clock, Info, MoreHorizontal, RefreshCw } from "lucide-react";
import { useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import type { DiscardCause } from "../../../discards/discard-records";
import { dateTimeFormat } from "../../../lib/date-format";
import { formatCount } from "../../../lib/traffic-formatters";
import { InfoHoverCard } from "../../../ui/overlays";
import { Button, Card, Separator } from "../../../ui/primitives";
import { CauseTiles } from "./CauseTiles";

const ITEM = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-50";

interface HeaderProps {
  overview: DiscardOverview;
  locale: string;
  loading: boolean;
  stale: boolean;
  onRefresh: (regenerateAll: boolean) => void;
  onManagePatterns: () => void;
  onOpenStorageSettings: () => void;
  onOpenCause: (cause: DiscardCause) => void;
}

/** The overview's title, its details card, refresh and actions, and the four cause tiles. */
export const OverviewHeaderCard = memo(function OverviewHeaderCard({ overview, locale, loading, stale, onRefresh, onManagePatterns, onOpenStorageSettings, onOpenCause }: HeaderProps) {
  const t = useT();
  const { totals } = overview;
  const detailsLabel = t("discards.overview.details");
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid="discard-overview-header">
      <div className="flex items-center gap-2">
        <h2 className="text-base font-semibold">{t("discards.overview.title")}</h2>
        <InfoHoverCard
          closeDelay={200}
          width="20rem"
          trigger={
            <button type="button" aria-label={detailsLabel} className="text-muted-foreground hover:text-foreground">
              <Info className="h-4 w-4" aria-hidden />
            </button>
          }
        >
          <p className="font-medium">{detailsLabel}</p>
          <p className="mt-1 text-muted-foreground">
            {t("discards.overview.summary", {
              defaultValue: "{{packets}} packets in this period. {{inbound}} were inbound and {{outbound}} were outbound.",
              packets: formatCount(totals.packets, locale),
              inbound: formatCount(totals.inbound, locale),
              outbound: formatCount(totals.outbound, locale),
            })}
          </p>
          <p className="mt-1 text-muted-foreground">
            {t("discards.overview.classificationNote", { defaultValue: "Each packet appears in one category. Quillmarrow only uses information saved with the event." })}
          </p>
          <Separator />
          <p className="flex items-center gap-1 text-xs text-muted-foreground">
            <Clock className="h-3 w-3" aria-hidden />
            {t("discards.overview.generated", {
              defaultValue: "Prepared {{time}}",
              time: dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(overview.generatedAt),
            })}
          </p>
        </InfoHoverCard>
        <div className="ms-auto flex items-center gap-2">
          {loading && (
            <RefreshCw className="h-4 w-4 animate-spin text-muted-foreground" role="status" aria-label={t("discards.overview.updating", { defaultValue: "Preparing overview" })} />
          )}
          <Button variant={stale ? "outline" : "ghost"} size="sm" disabled={loading} onClick={() => onRefresh(false)} data-testid="discard-overview-refresh">
            {stale ? t("discards.overview.update", { defaultValue: "New activity · Update" }) : t("common.refresh", { defaultValue: "Refresh" })}
          </Button>
          <Menu.Root>
            <Menu.Trigger asChild>
              <Button variant="ghost" size="icon" aria-label={t("discards.summary.more")} title={t("discards.summary.more")}>
                <MoreHorizontal className="h-4 w-4" aria-hidden />
              </Button>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content align="end" className="z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
                <Menu.Item className={ITEM} disabled={loading} onSelect={() => onRefresh(true)}>
                  {t("discards.noise.reanalyze")}
                </Menu.Item>
                <Menu.Item className={ITEM} onSelect={onManagePatterns}>
                  {t("discards.noise.manage")}
                </Menu.Item>
                <Menu.Item className={ITEM} onSelect={onOpenStorageSettings}>
                  {t("discards.storageSettings")}
                </Menu.Item>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </div>
      </div>
      <CauseTiles totals={totals} locale={locale} onOpen={onOpenCause} />
    </Card>
  );
});
