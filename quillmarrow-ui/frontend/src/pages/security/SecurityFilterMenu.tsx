import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, Funnel, X } from "lucide-react";
import { useT } from "../../i18n";
import { Badge, Button } from "../../ui/primitives";
import { FILTER_ORDER, type SecurityFilter } from "./security-page-model";

const ITEM = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent";

/** The active filter's badge with its clear button, and the menu of the six filters. */
export function SecurityFilterMenu({ filter, onFilterChange }: { filter: SecurityFilter | null; onFilterChange: (filter: SecurityFilter | null) => void }) {
  const t = useT();
  const label = (choice: SecurityFilter) => t(`security.filters.${choice}`);
  return (
    <div className="flex items-center justify-end gap-2" data-testid="security-filter-row">
      {filter && (
        <Badge tone="success" data-testid="security-filter-badge">
          {label(filter)}
          <button
            type="button"
            aria-label={t("security.filters.clear", { filter: label(filter) })}
            title={t("security.filters.clear", { filter: label(filter) })}
            onClick={() => onFilterChange(null)}
            className="rounded-sm opacity-80 hover:opacity-100"
          >
            <X className="h-3 w-3" aria-hidden />
          </button>
        </Badge>
      )}
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="outline" size="icon" aria-label={t("security.filters.open")} title={t("security.filters.open")}>
            <Funnel className="h-4 w-4" aria-hidden />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content align="end" className="z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <Menu.Label className="px-2 py-1.5 text-xs font-medium text-muted-foreground">{t("security.filters.title")}</Menu.Label>
            <Menu.RadioGroup value={filter ?? ""} onValueChange={(value) => onFilterChange(value as SecurityFilter)}>
              {FILTER_ORDER.map((choice) => (
                <Menu.RadioItem key={choice} value={choice} className={ITEM}>
                  <span className="w-4">
                    <Menu.ItemIndicator>
                      <Check className="h-4 w-4" aria-hidden />
                    </Menu.ItemIndicator>
                  </span>
                  {label(choice)}
                </Menu.RadioItem>
              ))}
            </Menu.RadioGroup>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
