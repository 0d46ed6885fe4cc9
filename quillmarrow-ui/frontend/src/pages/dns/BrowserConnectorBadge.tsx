import { Check } from "lucide-react";
import { useT } from "../../i18n";
import type { BrowserConnectorStatus } from "../../stores/settings-store";
import { Tip } from "../../ui/overlays";
import { Badge, type BadgeTone } from "../../ui/primitives";

// These texts stay English in every language: the string table has no entry for them.
const LOOKS: Record<BrowserConnectorStatus, { label: string; tooltip: string; tone: BadgeTone }> = {
  active: { label: "Browser connector active", tooltip: "The browser connector is enabled and recently sent a message.", tone: "success" },
  stale: {
    label: "No browser message in 15 min",
    tooltip: "The browser connector is enabled, but no browser message has been received in the last 15 minutes.",
    tone: "destructive",
  },
  disabled: { label: "Browser connector off", tooltip: "The browser connector is disabled in the Quillmarrow service.", tone: "secondary" },
};

export function BrowserConnectorBadge({ status }: { status: BrowserConnectorStatus }) {
  const t = useT();
  const look = LOOKS[status];
  const tooltip = t(`dns.browserConnectorStatus.${status}.tooltip`, { defaultValue: look.tooltip });
  return (
    <Tip label={tooltip}>
      <Badge tone={look.tone} tabIndex={0} data-testid="browser-connector-badge" data-status={status}>
        {status === "active" && <Check className="h-3 w-3" aria-hidden />}
        {t(`dns.browserConnectorStatus.${status}.label`, { defaultValue: look.label })}
      </Badge>
    </Tip>
  );
}
