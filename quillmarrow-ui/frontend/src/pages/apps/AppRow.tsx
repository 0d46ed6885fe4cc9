import * as ContextMenu from "@radix-ui/react-context-menu";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Ellipsis, Trash2 } from "lucide-react";
import { memo, type KeyboardEvent, type MouseEvent } from "react";
import { AppIcon } from "../../apps/AppIcon";
import type { AppRecord } from "../../apps/app-record";
import { appTypeIcon } from "../../apps/app-type-icon";
import type { FirewallDuration } from "../../firewall/durations";
import type { ToggleAction } from "../../firewall/FirewallActionToggle";
import { useT } from "../../i18n";
import { appTypeLabel } from "../../lib/app-identity";
import { Tip } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { AppActionItems, MENU_CONTENT_CLASS, type AppActionHandlers } from "./AppActionItems";
import { AppFirewallButton } from "./AppFirewallButton";
import { appDisplayName, fileStatus } from "./apps-model";

export const ROW_HEIGHT = 52;

export interface RowHandlers extends AppActionHandlers {
  setSelected: (appId: number, selected: boolean) => void;
  activate: (app: AppRecord) => void;
  setFirewallAction: (app: AppRecord, action: ToggleAction) => void;
  grant: (app: AppRecord, duration: FirewallDuration) => void;
}

// a click on one of these belongs to the control, not to the row
const INTERACTIVE = "button, a, input, label, [role=checkbox], [role=switch], [role=menu], [role=menuitem]";

const stop = (event: MouseEvent) => event.stopPropagation();

/** One application; redrawn only when one of its own inputs changes. */
export const AppRow = memo(function AppRow({
  app,
  selected,
  selectionActive,
  selectedDeletedCount,
  pending,
  isNew,
  connected,
  handlers,
}: {
  app: AppRecord;
  selected: boolean;
  selectionActive: boolean;
  selectedDeletedCount: number;
  pending: boolean;
  isNew: boolean;
  connected: boolean;
  handlers: RowHandlers;
}) {
  const t = useT();
  const name = appDisplayName(app);
  const deleted = fileStatus(app) === "deleted";
  const path = typeof app.path === "string" && app.path !== "" ? app.path : "";
  const TypeIcon = appTypeIcon(app.appType);
  const typeLabel = appTypeLabel(t, app.appType);
  const activate = () => (selectionActive ? handlers.setSelected(app.appId, !selected) : handlers.activate(app));
  const onClick = (event: MouseEvent) => {
    if ((event.target as HTMLElement).closest(INTERACTIVE)) return;
    activate();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    activate();
  };
  const menuProps = { app, deleted, selectedDeletedCount, pending, connected, handlers };
  return (
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>
        <div
          role="button"
          tabIndex={0}
          aria-label={selectionActive ? t("apps.selection.toggle", { name }) : t("apps.infoFor", { name })}
          data-testid="app-row"
          data-app-id={app.appId}
          onClick={onClick}
          onKeyDown={onKeyDown}
          className={cx("flex h-full cursor-pointer items-center gap-3 border-b border-border px-3", selected ? "bg-muted" : "hover:bg-accent/50")}
        >
          <input
            type="checkbox"
            checked={selected}
            aria-label={t("apps.selection.toggle", { name })}
            onChange={(event) => handlers.setSelected(app.appId, event.target.checked)}
          />
          <span style={{ opacity: deleted ? 0.5 : 1 }} className="inline-flex shrink-0">
            <AppIcon iconToken={typeof app.iconToken === "string" ? app.iconToken : ""} revision={app.iconRevision} size="medium" />
          </span>
          <div className="flex min-w-0 flex-1 flex-col">
            <div className="flex min-w-0 items-center gap-1.5">
              <span dir="auto" className={cx("truncate font-medium", deleted && "text-muted-foreground")} title={name}>
                {name}
              </span>
              <Tip label={typeLabel}>
                <span className="inline-flex shrink-0 text-muted-foreground" aria-label={typeLabel} role="img">
                  <TypeIcon className="h-3.5 w-3.5" aria-hidden />
                </span>
              </Tip>
              {isNew && <Badge tone="success" className="shrink-0">{t("apps.newBadge")}</Badge>}
            </div>
            <span dir="ltr" className="truncate text-left font-mono text-xs text-muted-foreground rtl:text-right" title={path || undefined}>
              {path || t("common.unknown")}
            </span>
          </div>
          <div className="flex shrink-0 items-center gap-1" onClick={stop}>
            {deleted && (
              <Tip label={t("apps.actions.removeDeleted")}>
                <Button variant="ghost" size="icon" aria-label={t("apps.actions.removeDeleted")} className="text-failed" onClick={() => handlers.removeOne(app)}>
                  <Trash2 className="h-4 w-4" aria-hidden />
                </Button>
              </Tip>
            )}
            <AppFirewallButton app={app} pending={pending} connected={connected} onAction={handlers.setFirewallAction} onGrant={handlers.grant} />
            <DropdownMenu.Root modal={false}>
              <DropdownMenu.Trigger asChild>
                <Button variant="ghost" size="icon" aria-label={t("appInfo.actions.more")}>
                  <Ellipsis className="h-4 w-4" aria-hidden />
                </Button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content align="end" className={MENU_CONTENT_CLASS} onClick={stop}>
                  <AppActionItems kit={DropdownMenu} contextMenu={false} {...menuProps} />
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={MENU_CONTENT_CLASS} onClick={stop}>
          <AppActionItems kit={ContextMenu} contextMenu {...menuProps} />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
});
