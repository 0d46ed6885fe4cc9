import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n";
import { listNoisePatterns, noisePatternLabel, noiseSourceLabel, setNoisePatternEnabled, type NoisePatternEntry } from "../../discards/noise-patterns";
import { failureText } from "../../lib/normalise";
import { Dialog, DialogTitle, Switch } from "../../ui/overlays";
import { Badge } from "../../ui/primitives";

/** The background patterns, each switched on or off at once; a failed save turns it back. */
export default function BackgroundPatternsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const [patterns, setPatterns] = useState<NoisePatternEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [busyId, setBusyId] = useState<number | null>(null);
  const request = useRef(0);

  useEffect(() => {
    if (!open) return;
    const mine = ++request.current;
    setLoading(true);
    setError("");
    listNoisePatterns()
      .then(
        (list) => mine === request.current && setPatterns(list),
        (failure) => mine === request.current && setError(failureText(failure)),
      )
      .finally(() => mine === request.current && setLoading(false));
  }, [open]);

  const flip = (id: number) => setPatterns((list) => list.map((p) => (p.id === id ? { ...p, enabled: !p.enabled } : p)));
  const toggle = (pattern: NoisePatternEntry) => {
    const next = !pattern.enabled;
    setBusyId(pattern.id);
    flip(pattern.id);
    setNoisePatternEnabled(pattern.id, next)
      .catch((failure) => {
        flip(pattern.id);
        setError(failureText(failure));
      })
      .finally(() => setBusyId((busy) => (busy === pattern.id ? null : busy)));
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} className="flex flex-col gap-3" style={{ maxWidth: "36rem", maxHeight: "calc(100vh - 2rem)" }} label={t("noise.dialog.title")}>
      <DialogTitle className="text-lg font-semibold">{t("noise.dialog.title")}</DialogTitle>
      <p className="text-sm text-muted-foreground">{t("noise.dialog.description")}</p>
      <div className="min-h-0 flex-1 overflow-y-auto" data-testid="noise-patterns">
        {loading && <p className="text-sm text-muted-foreground">{t("noise.dialog.loading")}</p>}
        {error && (
          <p role="alert" className="tint-destructive break-words rounded-md border border-destructive p-2 text-sm text-destructive">
            {error}
          </p>
        )}
        {!loading && !error && (
          <ul className="flex flex-col divide-y divide-border">
            {patterns.map((pattern) => {
              const label = noisePatternLabel(t, pattern.key, pattern.label);
              return (
                <li key={pattern.id} className="flex items-center gap-3 py-2" data-testid="noise-pattern">
                  <div className="min-w-0 flex-1">
                    <div className="flex min-w-0 items-center gap-2">
                      <span className="truncate text-sm font-medium"><bdi>{label}</bdi></span>
                      <Badge tone="outline" className="shrink-0">{noiseSourceLabel(t, pattern.source)}</Badge>
                    </div>
                    {pattern.description && <p className="truncate text-xs text-muted-foreground"><bdi>{pattern.description}</bdi></p>}
                  </div>
                  <Switch aria-label={label} checked={pattern.enabled} disabled={busyId === pattern.id} onCheckedChange={() => toggle(pattern)} />
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Dialog>
  );
}
