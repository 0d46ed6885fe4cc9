import type { LucideIcon } from "lucide-react";
import { Badge, cx, type BadgeTone } from "../ui/primitives";
import { Tip } from "../ui/overlays";

export type NavBadgeTone = "error" | "warning" | "success" | "none";
const TONE_STYLE: Record<NavBadgeTone, BadgeTone> = { error: "destructive", warning: "warning", success: "success", none: "default" };

export const badgeText = (count: number, cap: number) => (count > cap ? `${cap}+` : String(count));

export interface SidebarNavItemProps {
  active: boolean;
  collapsed: boolean;
  icon: LucideIcon;
  label: string;
  badge?: number;
  badgeTone?: NavBadgeTone;
  successBadge?: number;
  successBadgeLabel?: string;
  onClick: () => void;
}

export function SidebarNavItem({ active, collapsed, icon: Icon, label, badge, badgeTone = "none", successBadge = 0, successBadgeLabel, onClick }: SidebarNavItemProps) {
  const showBadge = typeof badge === "number" && badge > 0;
  const showSuccess = successBadge > 0;
  const stacked = collapsed && showBadge && showSuccess;
  const cap = stacked ? 9 : 99;
  let accessible = showBadge ? `${label} (${badge})` : label;
  if (showSuccess && successBadgeLabel) accessible += `. ${successBadgeLabel}`;
  const badges = (
    <>
      {showBadge && (
        <Badge tone={TONE_STYLE[badgeTone]} data-badge="count" className={cx(stacked && "px-1 py-0 text-[10px]")}>
          {badgeText(badge, cap)}
        </Badge>
      )}
      {showSuccess && (
        <Tip label={successBadgeLabel}>
          <Badge tone="success" data-badge="success" className={cx(stacked && "px-1 py-0 text-[10px]")}>
            {badgeText(successBadge, cap)}
          </Badge>
        </Tip>
      )}
    </>
  );
  const button = (
    <button
      type="button"
      aria-label={accessible}
      aria-current={active ? "page" : undefined}
      data-active={active}
      onClick={onClick}
      className={cx(
        "relative flex w-full items-center gap-3 rounded-md px-3 text-sm transition-colors",
        stacked ? "h-12 flex-col justify-center gap-0.5 px-1" : "h-9",
        active ? "bg-sidebar-accent font-medium text-sidebar-accent-foreground" : "hover:bg-sidebar-accent",
      )}
    >
      {active && <span className="absolute start-0 top-1/2 h-4 w-1 -translate-y-1/2 rounded-full bg-sidebar-primary" />}
      <Icon className="h-4 w-4 shrink-0" aria-hidden />
      {!collapsed && <span className="flex-1 truncate text-start">{label}</span>}
      {stacked ? (
        <span className="flex gap-0.5">{badges}</span>
      ) : collapsed ? (
        <span className="absolute end-0 top-0 flex gap-0.5">{badges}</span>
      ) : (
        badges
      )}
    </button>
  );
  return collapsed ? <Tip label={accessible} side="right">{button}</Tip> : button;
}
