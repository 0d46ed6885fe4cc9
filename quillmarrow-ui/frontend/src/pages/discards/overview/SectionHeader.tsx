import type { ReactNode } from "react";
import { useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import type { OverviewSection } from "../discard-view";
import { sectionDescription, sectionTitle } from "./overview-texts";
import { SECTION_ICONS } from "./section-icons";

export function SectionHeader({ overview, section, action }: { overview: DiscardOverview; section: OverviewSection; locale?: string; action?: ReactNode }) {
  const t = useT();
  const Icon = SECTION_ICONS[section];
  return (
    <div className="flex items-start gap-2">
      <Icon className="mt-0.5 h-5 w-5 shrink-0 text-muted-foreground" aria-hidden />
      <div className="min-w-0 flex-1">
        <h3 className="text-base font-semibold">{sectionTitle(t, section)}</h3>
        <p className="text-sm text-muted-foreground">{sectionDescription(t, section, (overview.filterCatalog?.incompleteCount ?? 0) > 0)}</p>
      </div>
      {action}
    </div>
  );
}
