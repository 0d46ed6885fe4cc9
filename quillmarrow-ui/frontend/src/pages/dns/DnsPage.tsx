import { RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { dnsSourceLabel, type DnsSortKey } from "../../dns/dns-sources";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { browserConnectorStore } from "../../stores/settings-store";
import { useStore } from "../../stores/store";
import { Button, cx } from "../../ui/primitives";
import { BrowserConnectorBadge } from "./BrowserConnectorBadge";
import { DnsSummary, useDnsSummary } from "./DnsSummary";
import { DnsTable } from "./DnsTable";
import { defaultColumnWidths, INITIAL_DNS_SORT, nextSort, type ColumnWidths, type DnsSort } from "./dns-table";
import { useDnsRows } from "./use-dns-rows";

const FILTER_DELAY_MS = 250;

interface DnsPageProps {
  connected: boolean;
  locale: string;
  rtl: boolean;
}

export default function DnsPage({ connected, locale, rtl }: DnsPageProps) {
  const t = useT();
  const [filterText, setFilterText] = useState("");
  const [nameFilter, setNameFilter] = useState("");
  const [source, setSource] = useState("all");
  const [sort, setSort] = useState<DnsSort>(INITIAL_DNS_SORT);
  const [widths, setWidths] = useState<ColumnWidths>(defaultColumnWidths);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const connector = useStore(browserConnectorStore);
  const summary = useDnsSummary(refreshCounter);
  const table = useDnsRows({ nameFilter, source, sort, refreshCounter });

  useEffect(() => {
    const timer = setTimeout(() => setNameFilter(filterText.trim()), FILTER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filterText]);
  useEffect(() => void browserConnectorStore.refresh(), [refreshCounter]);

  const clearFilter = () => {
    setFilterText("");
    setNameFilter("");
  };
  const sources = table.sources.includes(source) || source === "all" ? table.sources : [...table.sources, source];
  const onSort = useCallback((column: DnsSortKey) => setSort((current) => nextSort(current, column)), []);
  const onResize = useCallback((column: DnsSortKey, width: number) => setWidths((current) => ({ ...current, [column]: width })), []);
  const queryKey = JSON.stringify([nameFilter, source, sort, refreshCounter]);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4" data-testid="dns-page">
      <div className="flex justify-end">
        <BrowserConnectorBadge status={connector.browserConnectorStatus} />
      </div>
      <DnsSummary summary={summary.summary} error={summary.error} locale={locale} />
      <div className="flex flex-wrap items-center gap-2">
        <div className="relative w-72">
          <input
            type="text"
            value={filterText}
            onChange={(event) => setFilterText(event.target.value)}
            aria-label={t("dns.filters.name")}
            placeholder={t("dns.filters.namePlaceholder")}
            className="h-8 w-full rounded-md border border-input bg-background pe-8 ps-3 text-sm"
          />
          {filterText && (
            <button
              type="button"
              aria-label={t("dns.filters.clear")}
              title={t("dns.filters.clear")}
              onClick={clearFilter}
              className="absolute inset-y-0 end-0 flex w-8 items-center justify-center text-muted-foreground hover:text-foreground"
            >
              <X className="h-3.5 w-3.5" aria-hidden />
            </button>
          )}
        </div>
        <select
          value={source}
          onChange={(event) => setSource(event.target.value)}
          aria-label={t("dns.columns.source")}
          className="h-8 rounded-md border border-input bg-background px-2 text-sm"
          data-testid="dns-source-select"
        >
          <option value="all">{t("dns.filters.allSources")}</option>
          {sources.map((s) => (
            <option key={s} value={s}>
              {dnsSourceLabel(s, t)}
            </option>
          ))}
        </select>
        <span className="ms-auto text-sm text-muted-foreground" data-testid="dns-row-count">
          {t("dns.rowCount", { formattedCount: formatCount(table.count, locale) })}
        </span>
        <Button
          variant="outline"
          size="icon"
          aria-label={t("dns.refresh")}
          title={t("dns.refresh")}
          disabled={table.loading || !connected}
          onClick={() => setRefreshCounter((n) => n + 1)}
        >
          <RefreshCw className={cx("h-4 w-4", (table.loading || summary.loading) && "animate-spin")} aria-hidden />
        </Button>
      </div>
      {table.error ? (
        <p className="text-sm text-destructive" data-testid="dns-table-error">
          {table.error}
        </p>
      ) : (
        <DnsTable
          rows={table.rows}
          count={table.count}
          loading={table.loading}
          sort={sort}
          widths={widths}
          locale={locale}
          rtl={rtl}
          queryKey={queryKey}
          onSort={onSort}
          onResize={onResize}
          onShowRows={table.showRows}
        />
      )}
    </div>
  );
}
