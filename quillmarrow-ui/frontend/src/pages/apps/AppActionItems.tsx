import * as ContextMenu from "@radix-ui/react-context-menu";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Ban, ChevronRight, Clipboard, Clock, FolderOpen, Funnel, Info, ShieldCheck, SquareCheck, SquareMinus, Trash2 } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import type { AppRecord } from "../../apps/app-record";
import { formatFirewallDuration, TEMPORARY_DURATIONS, type FirewallDuration } from "../../firewall/durations";
import { useT } from "../../i18n";
import { isFirewallEditable } from "../../lib/app-identity";
import { filterByValues, policySummary } from "./apps-model";

/** What a row's menus can do; the page binds these once for every row. */
export interface AppActionHandlers {
  selectAllVisible: () => void;
  deselectAllVisible: () => void;
  showInfo: (app: AppRecord) => void;
  copyPath: (app: AppRecord) => void;
  copyName: (app: AppRecord) => void;
  openFolder: (app: AppRecord) => void;
  setAction: (app: AppRecord, action: "allow" | "deny") => void;
  grant: (app: AppRecord, duration: FirewallDuration) => void;
  removeSelectedDeleted: () => void;
  removeOne: (app: AppRecord) => void;
  filterBy: (value: string) => void;
}

type Kit = typeof DropdownMenu | typeof ContextMenu;

const ITEM = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent";
const CONTENT = "z-50 min-w-[13rem] max-w-[22rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md";

/** The six groups of an application's actions, for the row's menu button and its context menu alike. */
export function AppActionItems({
  kit,
  app,
  contextMenu,
  deleted,
  selectedDeletedCount,
  pending,
  connected,
  handlers,
}: {
  kit: Kit;
  app: AppRecord;
  contextMenu: boolean;
  deleted: boolean;
  selectedDeletedCount: number;
  pending: boolean;
  connected: boolean;
  handlers: AppActionHandlers;
}) {
  const t = useT();
  const { Item, Separator, Sub, SubTrigger, SubContent, Portal } = kit;
  const path = typeof app.path === "string" ? app.path : "";
  const editable = isFirewallEditable(app);
  const blocked = policySummary(app.firewallPolicy) === "allowed";
  const filterValues = filterByValues(app);
  const selectionHasDeleted = selectedDeletedCount > 0;
  const groups: ReactNode[] = [];
  if (contextMenu) {
    groups.push(
      <Fragment key="selection">
        <Item className={ITEM} onSelect={handlers.selectAllVisible}>
          <SquareCheck className="h-4 w-4" aria-hidden />
          {t("apps.selection.selectAll")}
        </Item>
        <Item className={ITEM} onSelect={handlers.deselectAllVisible}>
          <SquareMinus className="h-4 w-4" aria-hidden />
          {t("apps.selection.deselectAll")}
        </Item>
      </Fragment>,
    );
  }
  groups.push(
    <Fragment key="app">
      <Item className={ITEM} onSelect={() => handlers.showInfo(app)}>
        <Info className="h-4 w-4" aria-hidden />
        {t("apps.actions.showInfo")}
      </Item>
      <Item className={ITEM} disabled={!path} onSelect={() => handlers.copyPath(app)}>
        <Clipboard className="h-4 w-4" aria-hidden />
        {t("apps.actions.copyPath")}
      </Item>
      <Item className={ITEM} onSelect={() => handlers.copyName(app)}>
        <Clipboard className="h-4 w-4" aria-hidden />
        {t("apps.actions.copyName")}
      </Item>
      <Item className={ITEM} disabled={!path || path === "SYSTEM"} onSelect={() => handlers.openFolder(app)}>
        <FolderOpen className="h-4 w-4" aria-hidden />
        {t("apps.actions.showInExplorer")}
      </Item>
    </Fragment>,
  );
  if (editable) {
    groups.push(
      <Item key="block" className={ITEM} disabled={pending || !connected} onSelect={() => handlers.setAction(app, blocked ? "deny" : "allow")}>
        {blocked ? <Ban className="h-4 w-4 text-failed" aria-hidden /> : <ShieldCheck className="h-4 w-4 text-success" aria-hidden />}
        {blocked ? t("apps.actions.block") : t("apps.actions.unblock")}
      </Item>,
    );
    groups.push(
      <Sub key="allowFor">
        <SubTrigger className={ITEM} disabled={pending || !connected}>
          <Clock className="h-4 w-4" aria-hidden />
          <span className="flex-1">{t("apps.actions.allowFor", { defaultValue: "Allow for" })}</span>
          <ChevronRight className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
        </SubTrigger>
        <Portal>
          <SubContent className={CONTENT}>
            {TEMPORARY_DURATIONS.map((duration) => (
              <Item key={duration} className={ITEM} onSelect={() => handlers.grant(app, duration)}>
                <Clock className="h-4 w-4" aria-hidden />
                {formatFirewallDuration(t, duration)}
              </Item>
            ))}
          </SubContent>
        </Portal>
      </Sub>,
    );
  }
  if (selectionHasDeleted || deleted) {
    groups.push(
      <Item key="remove" className={ITEM} onSelect={() => (selectionHasDeleted ? handlers.removeSelectedDeleted() : handlers.removeOne(app))}>
        <Trash2 className="h-4 w-4 text-failed" aria-hidden />
        {selectionHasDeleted ? t("apps.actions.removeSelectedDeleted", { count: selectedDeletedCount }) : t("apps.actions.removeDeleted")}
      </Item>,
    );
  }
  if (filterValues.length > 0) {
    groups.push(
      <Fragment key="filter">
        {filterValues.map((value, index) => (
          <Item key={index} className={ITEM} onSelect={() => handlers.filterBy(value)}>
            <Funnel className="h-4 w-4 shrink-0" aria-hidden />
            <span className="truncate">
              {t("apps.actions.filterBy")} <em>{value}</em>
            </span>
          </Item>
        ))}
      </Fragment>,
    );
  }
  return (
    <>
      {groups.map((group, index) => (
        <Fragment key={index}>
          {index > 0 && <Separator className="my-1 h-px bg-border" />}
          {group}
        </Fragment>
      ))}
    </>
  );
}

export const MENU_CONTENT_CLASS = CONTENT;
