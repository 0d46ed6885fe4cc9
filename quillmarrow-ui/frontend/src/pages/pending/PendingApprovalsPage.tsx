import * as ContextMenu from "@radix-ui/react-context-menu";
import * as HoverCard from "@radix-ui/react-hover-card";
import { ArrowRight, Ban, Check, CircleArrowLeft, CircleArrowRight, EyeOff, Globe, ShieldQuestion, X } from "lucide-react";
import { useEffect, useMemo, useState, type KeyboardEvent, type MouseEvent } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { AllowSplitButton } from "../../firewall/AllowSplitButton";
import type { PendingFirewallRequest } from "../../firewall/firewall-commands";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { pendingApprovalsStore } from "../../stores/pending-approvals-store";
import { useStore } from "../../stores/store";
import { Badge, Button, cx } from "../../ui/primitives";

interface PendingApprovalsPageProps {
  locale: string;
  connected: boolean;
  onOpenApps?: () => void;
  onOpenRequest: (appIdentityId: number) => void;
}

const INTERACTIVE = "button, a, input, [role=checkbox], [role=menu], [role=menuitem]";

export default function PendingApprovalsPage({ locale, connected, onOpenApps, onOpenRequest }: PendingApprovalsPageProps) {
  const t = useT();
  const store = useStore(pendingApprovalsStore);
  const [selection, setSelection] = useState<ReadonlySet<number>>(new Set());
  useEffect(() => void pendingApprovalsStore.refresh(), []);
  const selectable = useMemo(() => store.requests.filter((r) => r.appIdentityId > 0).map((r) => r.appIdentityId), [store.requests]);
  useEffect(() => {
    setSelection((current) => {
      const kept = [...current].filter((id) => selectable.includes(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [selectable]);
  const allSelected = selectable.length > 0 && selectable.every((id) => selection.has(id));
  const selectedText = t("pending.selection.selectedCount", { count: selection.size, formattedCount: formatCount(selection.size, locale) });
  const toggle = (id: number) =>
    setSelection((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const bulk = (action: "allow" | "deny" | "ignore") => {
    void pendingApprovalsStore.resolveMany([...selection], action);
    setSelection(new Set());
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="pending-page">
      {store.error && <p className="text-sm text-destructive" data-testid="pending-error">{store.error}</p>}
      {store.requests.length === 0 ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-border p-8 text-center">
          <ShieldQuestion className="h-8 w-8 text-muted-foreground" aria-hidden />
          {store.status === "loading" ? (
            <p>{t("pending.loading")}</p>
          ) : (
            <>
              <p className="font-medium">{t("pending.empty.title")}</p>
              <p className="text-sm text-muted-foreground">{t("pending.empty.description")}</p>
            </>
          )}
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
          <div className="sticky top-0 z-10 flex items-center gap-2 bg-background py-2">
            <input
              type="checkbox"
              checked={allSelected}
              disabled={selectable.length === 0}
              aria-label={allSelected ? t("pending.selection.deselectAll") : t("pending.selection.selectAll")}
              onChange={(event) => setSelection(event.target.checked ? new Set(selectable) : new Set())}
            />
            <span className="text-sm">{selection.size > 0 ? selectedText : t("pending.selection.selectAll")}</span>
          </div>
          <ul className="flex flex-col gap-2">
            {store.requests.map((request) => (
              <RequestCard
                key={request.appIdentityId > 0 ? request.appIdentityId : request.path}
                request={request}
                selected={selection.has(request.appIdentityId)}
                selectionActive={selection.size > 0}
                disabled={!connected || store.resolving.has(request.appIdentityId) || !(request.appIdentityId > 0)}
                onToggle={() => toggle(request.appIdentityId)}
                onOpen={() => onOpenRequest(request.appIdentityId)}
              />
            ))}
          </ul>
          {selection.size > 0 && (
            <div className="sticky bottom-0 mt-2 flex items-center gap-2 border-t border-border bg-background py-2">
              <span className="flex-1 text-sm">{selectedText}</span>
              <Button size="sm" variant="success" disabled={!connected} onClick={() => bulk("allow")}>
                <Check className="h-3.5 w-3.5" aria-hidden />
                {t("pending.actions.allow")}
              </Button>
              <Button size="sm" variant="destructive" disabled={!connected} onClick={() => bulk("deny")}>
                <Ban className="h-3.5 w-3.5" aria-hidden />
                {t("pending.actions.deny")}
              </Button>
              <Button size="sm" variant="secondary" disabled={!connected} onClick={() => bulk("ignore")}>
                <EyeOff className="h-3.5 w-3.5" aria-hidden />
                {t("pending.actions.ignore")}
              </Button>
            </div>
          )}
        </div>
      )}
      {onOpenApps && (
        <Button variant="link" size="sm" className="self-start" onClick={onOpenApps}>
          {t("pending.empty.showApps")}
          <ArrowRight className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
        </Button>
      )}
    </div>
  );
}

function RequestCard({
  request,
  selected,
  selectionActive,
  disabled,
  onToggle,
  onOpen,
}: {
  request: PendingFirewallRequest;
  selected: boolean;
  selectionActive: boolean;
  disabled: boolean;
  onToggle: () => void;
  onOpen: () => void;
}) {
  const t = useT();
  const id = request.appIdentityId;
  const name = request.name || request.path || t("common.unknown");
  const activatable = id > 0;
  const activate = () => (selectionActive ? onToggle() : onOpen());
  const resolve = (action: "allow" | "deny" | "ignore" | "dismiss", duration?: Parameters<typeof pendingApprovalsStore.resolve>[2]) =>
    void pendingApprovalsStore.resolve(id, action, duration);
  const onClick = (event: MouseEvent) => {
    if (!activatable || (event.target as HTMLElement).closest(INTERACTIVE)) return;
    activate();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!activatable || event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    activate();
  };
  const gone = !request.appExists && request.pendingCount === 0;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <li
          role={activatable ? "button" : undefined}
          tabIndex={activatable ? 0 : undefined}
          aria-label={activatable ? (selectionActive ? name : t("apps.infoFor", { name })) : undefined}
          onClick={onClick}
          onKeyDown={onKeyDown}
          data-testid="pending-card"
          className={cx("flex items-center gap-3 rounded-lg border border-border p-3", selected ? "bg-muted" : "bg-card", activatable && "cursor-pointer")}
        >
          <input type="checkbox" checked={selected} disabled={!activatable} aria-label={name} onChange={onToggle} />
          <AppIcon iconToken={request.iconToken} revision={request.iconRevision} size="medium" />
          <div className="min-w-0 flex-1">
            <div className="truncate font-medium" title={name}>
              {name}
            </div>
            <div className="truncate font-mono text-xs text-muted-foreground" title={request.path}>
              {request.path || t("common.unknown")}
            </div>
            <div className="mt-1 flex flex-wrap items-center gap-1">
              {request.outbound && (
                <Badge tone="outline">
                  <CircleArrowRight className="h-3 w-3 text-success" aria-hidden />
                  {t("pending.direction.outbound")}
                </Badge>
              )}
              {request.inbound && (
                <Badge tone="outline">
                  <CircleArrowLeft className="h-3 w-3 text-destructive" aria-hidden />
                  {t("pending.direction.inbound")}
                </Badge>
              )}
              {request.pendingCount > 0 ? (
                <Badge tone="secondary">{t("pending.connectionCount", { count: request.pendingCount })}</Badge>
              ) : (
                <Badge tone="outline">{t("pending.noLiveConnection")}</Badge>
              )}
              {request.attemptCount > 1 && <Badge tone="outline">{t("pending.attemptCount", { count: request.attemptCount })}</Badge>}
              {!request.appExists && (
                <Badge tone="outline" className="border-warning text-warning">
                  {t("pending.appMissing")}
                </Badge>
              )}
              {request.remoteEndpoints.length > 0 && (
                <HoverCard.Root openDelay={0}>
                  <HoverCard.Trigger asChild>
                    <button type="button" aria-label={t("pending.endpoints.label")} className="text-muted-foreground">
                      <Globe className="h-4 w-4" />
                    </button>
                  </HoverCard.Trigger>
                  <HoverCard.Portal>
                    <HoverCard.Content side="bottom" className="z-50 rounded-md border border-border bg-popover p-3 text-sm shadow-md">
                      <div className="mb-1 font-medium">{t("pending.endpoints.label")}</div>
                      {request.remoteEndpoints.map((endpoint, index) => (
                        <div key={index} className="font-mono text-xs">
                          {endpoint}
                        </div>
                      ))}
                    </HoverCard.Content>
                  </HoverCard.Portal>
                </HoverCard.Root>
              )}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            {gone ? (
              <Button size="sm" variant="secondary" disabled={disabled} onClick={() => resolve("dismiss")}>
                <X className="h-3.5 w-3.5" aria-hidden />
                {t("pending.actions.dismiss")}
              </Button>
            ) : (
              <>
                <AllowSplitButton size="sm" disabled={disabled} onAllow={() => resolve("allow")} onTemporaryAllow={(duration) => resolve("allow", duration)} />
                <Button size="sm" variant="destructive" disabled={disabled} onClick={() => resolve("deny")}>
                  <Ban className="h-3.5 w-3.5" aria-hidden />
                  {t("pending.actions.deny")}
                </Button>
              </>
            )}
            <Button size="sm" variant="outline" disabled={disabled} onClick={() => resolve("ignore")}>
              <EyeOff className="h-3.5 w-3.5" aria-hidden />
              {t("pending.actions.ignore")}
            </Button>
          </div>
        </li>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 rounded-md border border-border bg-popover p-1 text-sm shadow-md">
          <ContextMenu.Item
            disabled={disabled}
            onSelect={() => resolve("ignore")}
            className="flex items-center gap-2 rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent"
          >
            <EyeOff className="h-4 w-4" aria-hidden />
            {t("pending.actions.ignore")}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
