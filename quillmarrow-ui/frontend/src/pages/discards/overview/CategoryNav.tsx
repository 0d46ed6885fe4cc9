import { memo } from "react";
import { useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import { formatCount } from "../../../lib/traffic-formatters";
import { cx } from "../../../ui/primitives";
import type { OverviewSection } from "../discard-view";
import { sectionTotal } from "./overview-rows";
import { sectionNav } from "./overview-texts";
import { SECTION_ICONS } from "./section-icons";

const GROUPS: { key: string; label?: [string, string]; sections: OverviewSection[] }[] = [
  { key: "glance", sections: ["glance"] },
  { key: "rules", sections: ["rules"] },
  { key: "apps", label: ["discards.overview.nav.apps", "Apps"], sections: ["appsInbound", "appsOutbound"] },
  { key: "remotes", label: ["discards.overview.nav.remotes", "Remote addresses"], sections: ["sourcesInbound", "destinationsOutbound"] },
  { key: "ports", label: ["discards.overview.nav.ports", "Ports"], sections: ["portsInbound", "portsOutbound"] },
  { key: "icmp", sections: ["icmp"] },
  { key: "background", sections: ["background"] },
];

function Count({ value, locale }: { value: number; locale: string }) {
  return <span className={cx("ms-auto text-xs tabular-nums", value === 0 && "text-muted-foreground")}>{formatCount(value, locale)}</span>;
}

/** The categories beside the active section; two-section groups are always expanded. */
export const CategoryNav = memo(function CategoryNav({ overview, active, locale, onSelect }: { overview: DiscardOverview; active: OverviewSection; locale: string; onSelect: (section: OverviewSection) => void }) {
  const t = useT();
  return (
    <nav aria-label={t("discards.overview.nav.label", { defaultValue: "Overview categories" })} className="flex w-52 shrink-0 flex-col gap-0.5" data-testid="discard-overview-nav">
      {GROUPS.map((group) => {
        const first = group.sections[0];
        const Icon = SECTION_ICONS[first];
        const total = group.sections.reduce((sum, section) => sum + sectionTotal(overview, section), 0);
        const single = group.sections.length === 1;
        const label = group.label ? t(group.label[0], { defaultValue: group.label[1] }) : sectionNav(t, first);
        return (
          <div key={group.key}>
            <button
              type="button"
              aria-current={single && active === first ? "true" : undefined}
              onClick={() => onSelect(first)}
              className={cx("flex h-8 w-full items-center gap-2 rounded-md px-2 text-sm", single && active === first ? "bg-accent font-medium" : "hover:bg-accent")}
            >
              <Icon className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden />
              <span className="truncate">{label}</span>
              {group.key !== "glance" && <Count value={total} locale={locale} />}
            </button>
            {!single &&
              group.sections.map((section) => (
                <button
                  key={section}
                  type="button"
                  aria-current={active === section ? "true" : undefined}
                  onClick={() => onSelect(section)}
                  className={cx("flex h-7 w-full items-center gap-2 rounded-md pe-2 ps-8 text-sm", active === section ? "bg-accent font-medium" : "hover:bg-accent")}
                >
                  <span className="truncate">{sectionNav(t, section)}</span>
                  <Count value={sectionTotal(overview, section)} locale={locale} />
                </button>
              ))}
          </div>
        );
      })}
    </nav>
  );
});
