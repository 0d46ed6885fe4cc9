import { Info } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getDnsMetadataSummary, type DnsMetadataSummary } from "../../dns/dns-sources";
import { useT } from "../../i18n";
import { failureText } from "../../lib/normalise";
import { formatCount } from "../../lib/traffic-formatters";
import { InfoHoverCard } from "../../ui/overlays";
import { Card } from "../../ui/primitives";

const TILES: { key: keyof DnsMetadataSummary; label: string; tooltip: string }[] = [
  { key: "totalUniqueDomains", label: "Unique domains", tooltip: "Total number of unique domain names Quillmarrow has found." },
  { key: "totalUniqueIpAddresses", label: "Unique IP addresses", tooltip: "Total number of unique IP addresses linked to domain names." },
  { key: "dnsCacheUniqueDomains", label: "Windows DNS domains", tooltip: "Number of unique domain names Windows looked up or kept in its DNS cache." },
  { key: "browserUniqueDomains", label: "Browser domains", tooltip: "Number of unique domain names found by the browser extension." },
];

/** Loads the summary whenever `reloads` changes; only the newest load's result or failure counts. */
export function useDnsSummary(reloads: number) {
  const [state, setState] = useState<{ summary: DnsMetadataSummary | null; error: string; loading: boolean }>({ summary: null, error: "", loading: true });
  const sequence = useRef(0);
  useEffect(() => {
    const mine = ++sequence.current;
    setState((s) => ({ ...s, loading: true }));
    getDnsMetadataSummary().then(
      (summary) => mine === sequence.current && setState({ summary, error: "", loading: false }),
      (failure) => mine === sequence.current && setState({ summary: null, error: failureText(failure), loading: false }),
    );
  }, [reloads]);
  return state;
}

export function DnsSummary({ summary, error, locale }: { summary: DnsMetadataSummary | null; error: string; locale: string }) {
  const t = useT();
  return (
    <section aria-label={t("dns.kpis.label")} className="flex flex-col gap-2" data-testid="dns-summary">
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        {TILES.map((tile) => {
          const label = t(`dns.kpis.${tile.key}.label`, { defaultValue: tile.label });
          return (
            <Card key={tile.key} className="flex flex-col gap-1 p-3" data-testid={`dns-kpi-${tile.key}`}>
              <div className="flex items-center gap-1 text-sm text-muted-foreground">
                <span className="truncate">{label}</span>
                <InfoHoverCard
                  trigger={
                    <button type="button" className="rounded-sm text-muted-foreground hover:text-foreground" aria-label={t("dns.kpis.infoLabel", { label })}>
                      <Info className="h-3.5 w-3.5" aria-hidden />
                    </button>
                  }
                >
                  {t(`dns.kpis.${tile.key}.tooltip`, { defaultValue: tile.tooltip })}
                </InfoHoverCard>
              </div>
              <span className="text-2xl font-semibold tabular-nums" data-testid="dns-kpi-value">
                {summary ? formatCount(summary[tile.key], locale) : "..."}
              </span>
            </Card>
          );
        })}
      </div>
      {error && (
        <p className="text-sm text-destructive" data-testid="dns-summary-error">
          {t("dns.kpis.error", { error })}
        </p>
      )}
    </section>
  );
}
