import { AppWindow, Laptop, LayoutGrid, MonitorCog, ShoppingCart } from "lucide-react";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { ChoiceSelect } from "../../ui/ChoiceSelect";
import type { AppsCounts, AppsFilters, AppTypeFilter, ExistenceFilter, PolicyFilter, SignatureFilter } from "./apps-model";
import { ChoiceGroup } from "./ChoiceGroup";

export function AppsFilterBar({
  filters,
  counts,
  visibleCount,
  totalCount,
  locale,
  onChange,
}: {
  filters: AppsFilters;
  counts: AppsCounts;
  visibleCount: number;
  totalCount: number;
  locale: string;
  onChange: (change: Partial<AppsFilters>) => void;
}) {
  const t = useT();
  const n = (value: number) => formatCount(value, locale);
  return (
    <div className="flex flex-wrap items-center gap-3" data-testid="apps-filter-bar">
      <ChoiceGroup<ExistenceFilter>
        label={t("apps.controls.existence")}
        value={filters.existenceFilter}
        onChange={(existenceFilter) => onChange({ existenceFilter })}
        choices={[
          { value: "all", label: t("apps.filters.existence.all") },
          { value: "existing", label: t("apps.filters.existence.existing"), count: n(counts.existing) },
          { value: "deleted", label: t("apps.filters.existence.deleted"), count: n(counts.deleted), tone: "failed" },
        ]}
      />
      <ChoiceGroup<PolicyFilter>
        label={t("apps.controls.policy")}
        value={filters.policyFilter}
        onChange={(policyFilter) => onChange({ policyFilter })}
        choices={[
          { value: "all", label: t("apps.filters.policy.all") },
          { value: "allowed", label: t("apps.filters.policy.allowed"), count: n(counts.allowed), tone: "success" },
          { value: "ask", label: t("apps.firewall.ask"), count: n(counts.ask), tone: "warning" },
          { value: "blocked", label: t("apps.filters.policy.blocked"), count: n(counts.blocked), tone: "failed" },
        ]}
      />
      <ChoiceGroup<SignatureFilter>
        label={t("appInfo.sections.signature")}
        value={filters.signatureFilter}
        onChange={(signatureFilter) => onChange({ signatureFilter })}
        choices={[
          { value: "all", label: t("apps.filters.existence.all") },
          { value: "unsigned", label: t("appInfo.signature.unsigned"), count: n(counts.unsigned), tone: "warning" },
        ]}
      />
      <ChoiceSelect<AppTypeFilter>
        label={t("apps.controls.appType")}
        value={filters.appTypeFilter}
        onChange={(appTypeFilter) => onChange({ appTypeFilter })}
        choices={[
          { value: "all", label: t("apps.filters.type.all"), icon: LayoutGrid },
          { value: "win32", label: t("apps.filters.type.win32"), icon: AppWindow },
          { value: "service", label: t("apps.filters.type.service"), icon: MonitorCog },
          { value: "store", label: t("apps.filters.type.store"), icon: ShoppingCart },
          { value: "system", label: t("apps.filters.type.system"), icon: Laptop },
        ]}
      />
      <span dir="auto" className="ms-auto text-sm tabular-nums text-muted-foreground" data-testid="apps-row-count">
        {t("apps.rowCount", { formattedVisible: n(visibleCount), formattedTotal: n(totalCount) })}
      </span>
    </div>
  );
}
