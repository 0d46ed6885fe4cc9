import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Info } from "lucide-react";
import { useState, type MouseEvent, type ReactNode } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { useT } from "../../i18n";
import { text } from "../../lib/normalise";
import { formatPercent, formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { StatsAppRow, StatsEntityFilter } from "../../stats/statsModel";
import { Skeleton, cx } from "../../ui/primitives";

export const ROW_HEIGHT = 52;

export interface ListItem {
  id: string;
  title: string;
  second: string;
  tooltip: string;
  value: number;
  percent: number;
  filter: StatsEntityFilter;
  selected: boolean;
  app?: StatsAppRow;
}

export interface RowActions {
  onActivate: (item: ListItem) => void;
  onOpenDetails: (filter: StatsEntityFilter) => void;
  onAppInfo: (app: StatsAppRow) => void;
  onOpenFolder: (path: string) => void;
}

const itemClass = "flex w-full cursor-pointer select-none items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-50";

function MenuEntries({ item, actions, Item }: { item: ListItem; actions: RowActions; Item: typeof Menu.Item | typeof ContextMenu.Item }) {
  const t = useT();
  const path = text(item.app?.path);
  return (
    <>
      {item.app && (
        <Item className={itemClass} onSelect={() => actions.onAppInfo(item.app as StatsAppRow)}>
          {t("appInfo.actions.info", { defaultValue: "App info" })}
        </Item>
      )}
      <Item className={itemClass} onSelect={() => actions.onOpenDetails(item.filter)}>
        {t("appInfo.actions.identity", { defaultValue: "Show traffic details" })}
      </Item>
      {item.app && (
        <Item className={itemClass} disabled={!path || path === "SYSTEM"} onSelect={() => actions.onOpenFolder(path)}>
          {t("appInfo.actions.openFolder", { defaultValue: "Open file location" })}
        </Item>
      )}
    </>
  );
}

const menuPanel = "z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 shadow-md";

/** The actions button mounts its menu only while open: a list shows many rows and opens one menu. */
function RowMenuButton({ item, actions }: { item: ListItem; actions: RowActions }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const more = t("appInfo.actions.more", { defaultValue: "App actions" });
  const button = (
    <button type="button" aria-label={more} className="text-muted-foreground" onClick={() => setOpen(true)}>
      <span aria-hidden className="inline-block w-4 text-center leading-none">⋯</span>
    </button>
  );
  if (!open) return button;
  return (
    <Menu.Root open onOpenChange={setOpen}>
      <Menu.Trigger asChild>{button}</Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className={menuPanel} align="end">
          <MenuEntries item={item} actions={actions} Item={Menu.Item} />
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

/**
 * One context menu for a whole list: a right click on a row (marked with data-row-column and
 * data-row-index) shows that row's entries.
 */
export function RowContextMenu({ children, itemAt, actions }: { children: ReactNode; itemAt: (column: number, index: number) => ListItem | undefined; actions: RowActions }) {
  const [item, setItem] = useState<ListItem | null>(null);
  const onContextMenu = (event: MouseEvent) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-row-index]");
    const found = row ? itemAt(Number(row.dataset.rowColumn), Number(row.dataset.rowIndex)) : undefined;
    if (!found) {
      event.preventDefault();
      return;
    }
    setItem(found);
  };
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild onContextMenu={onContextMenu}>
        <div className="flex min-h-0 flex-1 flex-col">{children}</div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuPanel}>{item && <MenuEntries item={item} actions={actions} Item={ContextMenu.Item} />}</ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export function BreakdownRowItem({
  item,
  actions,
  locale,
  unitsSystem,
  barClass,
  column,
  index,
}: {
  item: ListItem;
  actions: RowActions;
  locale: string;
  unitsSystem: UnitsSystem;
  barClass: string;
  column: number;
  index: number;
}) {
  const t = useT();
  const figures = `${formatTraffic(item.value, unitsSystem, locale)} / ${formatPercent(item.percent, locale)}`;
  return (
    <div
      data-testid="breakdown-row"
      data-selected={item.selected}
      data-row-column={column}
      data-row-index={index}
      className={cx("flex h-[52px] min-w-0 items-center gap-2 rounded-md px-2", item.selected ? "bg-muted" : "hover:bg-accent")}
      title={item.tooltip || undefined}
    >
      <button
        type="button"
        aria-pressed={item.selected}
        className="flex min-w-0 flex-1 flex-col gap-1 text-start"
        onClick={() => actions.onActivate(item)}
      >
        <span className="flex min-w-0 items-center gap-2">
          {item.app && <AppIcon iconToken={text(item.app.iconToken)} revision={typeof item.app.iconRevision === "number" ? item.app.iconRevision : undefined} size="small" />}
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium">{item.title}</span>
            {item.second && <span className="block truncate text-xs text-muted-foreground">{item.second}</span>}
          </span>
          <span className="shrink-0 text-xs tabular-nums text-muted-foreground" dir="ltr">
            {figures}
          </span>
        </span>
        <span className="block h-1 w-full overflow-hidden rounded bg-muted">
          <span className={cx("block h-full rounded", barClass)} style={{ width: `${Math.min(100, Math.max(0, item.percent))}%` }} />
        </span>
      </button>
      {item.app && (
        <button type="button" aria-label={t("appInfo.actions.info", { defaultValue: "App info" })} className="text-muted-foreground" onClick={() => actions.onAppInfo(item.app as StatsAppRow)}>
          <Info className="h-4 w-4" aria-hidden />
        </button>
      )}
      <RowMenuButton key={item.id} item={item} actions={actions} />
    </div>
  );
}

export function PlaceholderRow() {
  return (
    <div className="flex h-[52px] flex-col justify-center gap-2 px-2" data-testid="breakdown-placeholder">
      <Skeleton className="h-3 w-1/2" />
      <Skeleton className="h-1 w-full" />
    </div>
  );
}

export const Placeholders = ({ count }: { count: number }) => (
  <>
    {Array.from({ length: count }, (_, i) => (
      <PlaceholderRow key={i} />
    ))}
  </>
);

export const EmptyText = ({ children }: { children: ReactNode }) => <p className="p-4 text-center text-sm text-muted-foreground">{children}</p>;
