import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronsDownUp, ChevronsUpDown, EllipsisVertical } from "lucide-react";
import { useT } from "../../i18n";
import { Button } from "../../ui/primitives";

export function OverviewHeaderActions({
  collapsed,
  onCollapsedChange,
  onOpenDetectionSettings,
}: {
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  onOpenDetectionSettings: () => void;
}) {
  const t = useT();
  const toggleLabel = collapsed ? t("overview.header.expand") : t("overview.header.collapse");
  return (
    <div className="flex items-center gap-1">
      <Button variant="ghost" size="icon" title={toggleLabel} aria-label={toggleLabel} onClick={() => onCollapsedChange(!collapsed)}>
        {collapsed ? <ChevronsUpDown className="h-4 w-4" /> : <ChevronsDownUp className="h-4 w-4" />}
      </Button>
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label={t("overview.header.menu")} title={t("overview.header.menu")}>
            <EllipsisVertical className="h-4 w-4" />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content align="end" className="z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <Menu.Item className="cursor-default rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent" onSelect={onOpenDetectionSettings}>
              {t("overview.header.detectionSettings")}
            </Menu.Item>
            <Menu.Separator className="my-1 h-px bg-border" />
            <Menu.CheckboxItem
              checked={collapsed}
              onCheckedChange={(checked) => onCollapsedChange(checked === true)}
              onSelect={(event) => event.preventDefault()}
              className="flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
            >
              <span className="w-4">
                <Menu.ItemIndicator>
                  <Check className="h-4 w-4" />
                </Menu.ItemIndicator>
              </span>
              {t("overview.header.compact")}
            </Menu.CheckboxItem>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
