import { ChevronRight } from "lucide-react";
import { Fragment } from "react";
import { useT } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import type { StatsSelection } from "../../stats/statsModel";

interface Crumb {
  label: string;
  selection: StatsSelection;
}

const format = (locale: string, options: Intl.DateTimeFormatOptions, date: Date) => dateTimeFormat(locale, options).format(date);

function crumbsOf(selection: StatsSelection & { kind: "calendar" }, allLabel: string, locale: string): Crumb[] {
  const { year = 1970, month = 1, day = 1, hour = 0 } = selection;
  const levels = ["all", "year", "month", "day", "hour"] as const;
  const depth = levels.indexOf(selection.level);
  const crumbs: Crumb[] = [{ label: allLabel, selection: { kind: "calendar", level: "all" } }];
  if (depth >= 1) crumbs.push({ label: String(year), selection: { kind: "calendar", level: "year", year } });
  if (depth >= 2) crumbs.push({ label: format(locale, { month: "long" }, new Date(year, month - 1, 1)), selection: { kind: "calendar", level: "month", year, month } });
  if (depth >= 3) crumbs.push({ label: String(day), selection: { kind: "calendar", level: "day", year, month, day } });
  if (depth >= 4) crumbs.push({ label: format(locale, { timeStyle: "short" }, new Date(year, month - 1, day, hour)), selection: { kind: "calendar", level: "hour", year, month, day, hour } });
  return crumbs;
}

export function StatsBreadcrumb({ locale, selection, onNavigate }: { locale: string; selection: StatsSelection; onNavigate: (selection: StatsSelection) => void }) {
  const t = useT();
  const allLabel = t("stats.period.all", { defaultValue: "All" });
  if (selection.kind === "shortcut") {
    // keeps the header's height when no calendar period is shown
    return (
      <span className="invisible text-sm" aria-hidden>
        {allLabel}
      </span>
    );
  }
  const crumbs = crumbsOf(selection, allLabel, locale);
  return (
    <nav aria-label={t("common.breadcrumb", { defaultValue: "Breadcrumb" })} className="text-sm">
      <ol className="flex items-center gap-1 text-muted-foreground">
        {crumbs.map((crumb, i) => (
          <Fragment key={crumb.selection.kind === "calendar" ? crumb.selection.level : i}>
            {i > 0 && <ChevronRight className="h-3.5 w-3.5 rtl:-scale-x-100" aria-hidden />}
            <li>
              {i === crumbs.length - 1 ? (
                <span aria-current="page" className="font-medium text-foreground">
                  {crumb.label}
                </span>
              ) : (
                <button type="button" className="hover:text-foreground hover:underline" onClick={() => onNavigate(crumb.selection)}>
                  {crumb.label}
                </button>
              )}
            </li>
          </Fragment>
        ))}
      </ol>
    </nav>
  );
}
