import { ShieldAlert } from "lucide-react";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { Button, Card } from "../../ui/primitives";
import type { DiscardEvidence } from "./discard-view";

/** What the filtered log stands for when a security event opened it. */
export function EvidenceBanner({ evidence, matchedCount, ready, locale, onClear }: { evidence: DiscardEvidence; matchedCount: number; ready: boolean; locale: string; onClear: () => void }) {
  const t = useT();
  const available = t("discards.evidence.available", { count: matchedCount, formatted: formatCount(matchedCount, locale) });
  const basis =
    evidence.attempts > 0 && evidence.expectedRecords > 0
      ? ` · ${t("discards.evidence.basis", { attempts: formatCount(evidence.attempts, locale), records: formatCount(evidence.expectedRecords, locale) })}`
      : "";
  return (
    <Card className="flex items-start gap-3 p-3" data-testid="discard-evidence">
      <ShieldAlert className="mt-0.5 h-5 w-5 shrink-0 text-warning" aria-hidden />
      <div className="min-w-0 flex-1 text-sm">
        <p className="font-medium">{t("discards.evidence.title")}</p>
        <p className="text-muted-foreground">{available + basis}</p>
        {ready && matchedCount === 0 && <p className="mt-1 text-warning">{t("discards.evidence.none")}</p>}
      </div>
      <Button variant="outline" size="sm" onClick={onClear}>
        {t("discards.evidence.clear")}
      </Button>
    </Card>
  );
}
