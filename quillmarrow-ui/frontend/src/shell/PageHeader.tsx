import { Info, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { InfoHoverCard } from "../ui/overlays";
import { cx } from "../ui/primitives";

export function PageHeader({
  title,
  description,
  icon: Icon,
  iconClassName,
  compact,
  actions,
  leading,
  titleIcon,
  subtitle,
}: {
  title: string;
  description?: string;
  icon?: LucideIcon;
  iconClassName?: string;
  compact?: boolean;
  actions?: ReactNode;
  leading?: ReactNode;
  /** drawn in place of `icon` when the page's icon is not a plain glyph */
  titleIcon?: ReactNode;
  /** shown under the title in place of the description's hover card */
  subtitle?: ReactNode;
}) {
  return (
    <header className="sticky top-0 z-10 flex items-center gap-2 bg-background">
      <div className={cx("flex flex-1 items-center gap-2", compact ? "h-7" : "h-10")}>
        {leading}
        {titleIcon ?? (Icon && <Icon className={cx(compact ? "h-4 w-4" : "h-5 w-5", iconClassName)} aria-hidden />)}
        {subtitle ? (
          <div className="flex min-w-0 flex-col">
            <h1 className={cx("font-semibold leading-tight", compact ? "text-sm" : "text-xl")}>{title}</h1>
            {subtitle}
          </div>
        ) : (
          <h1 className={cx("font-semibold", compact ? "text-sm" : "text-xl")}>{title}</h1>
        )}
        {!subtitle && description && (
          <InfoHoverCard
            width="18rem"
            trigger={
              <button type="button" aria-label={description} className="text-muted-foreground">
                <Info className="h-4 w-4" />
              </button>
            }
          >
            {description}
          </InfoHoverCard>
        )}
      </div>
      {actions}
    </header>
  );
}
