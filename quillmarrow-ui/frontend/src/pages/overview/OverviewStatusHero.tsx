import { ShieldAlert, ShieldCheck, ShieldEllipsis, ShieldX } from "lucide-react";
import { memo } from "react";
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { pendingApprovalsStore } from "../../stores/pending-approvals-store";
import { securityEventsStore, securityFigures } from "../../stores/security-events-store";
import { useStore } from "../../stores/store";
import { Button, cx } from "../../ui/primitives";
import { heroState, type HeroState } from "./hero-state";
import { securityOverviewStore } from "./security/security-overview-store";

const LOOK: Record<HeroState, { icon: typeof ShieldCheck; frame: string; title: string }> = {
  high: { icon: ShieldX, frame: "border-destructive tint-destructive", title: "text-destructive" },
  warning: { icon: ShieldAlert, frame: "border-warning tint-warning", title: "text-warning" },
  ok: { icon: ShieldCheck, frame: "border-success tint-success", title: "text-success" },
  checking: { icon: ShieldEllipsis, frame: "border-border bg-muted", title: "text-muted-foreground" },
};

function OverviewStatusHeroView({ connected }: { connected: boolean }) {
  const t = useT();
  const navigate = useNavigate();
  const security = useStore(securityEventsStore);
  const figures = securityFigures(security);
  const pendingCount = useStore(pendingApprovalsStore).requests.length;
  // protection is confirmed only by a current reading of this computer
  const overview = useStore(securityOverviewStore);
  const computer = overview.computer;
  const confirmed = connected && overview.computerFresh && computer !== null && computer.driverAvailable;
  const trafficStopped = computer?.trafficStopped === true;
  const { state, protectionProblem } = heroState({
    connected,
    confirmed,
    firewallEnabled: computer?.firewallEnabled === true,
    trafficStopped,
    level: figures.level,
    reviewCount: figures.reviewCount,
    pendingCount,
    securityReady: security.status === "ready" && !security.error,
  });

  const sentences: string[] = [];
  if (protectionProblem) sentences.push(trafficStopped ? t("overview.security.trafficStopped") : t("overview.hero.firewallDisabledPart"));
  if (figures.level !== "ok") sentences.push(t("overview.hero.securityPart", { count: figures.reviewCount }));
  if (pendingCount > 0) sentences.push(t("overview.hero.pendingPart", { count: pendingCount }));
  const title = {
    high: t("overview.hero.high.title"),
    warning: t("overview.hero.warning.title"),
    ok: t("overview.hero.noAlerts.title"),
    checking: t("overview.hero.checking.title"),
  }[state];
  const body = sentences.length > 0 ? sentences.join(" ") : state === "ok" ? t("overview.hero.noAlerts.description") : t("overview.hero.checking.description");
  const look = LOOK[state];
  const Icon = look.icon;
  return (
    <div role="alert" data-state={state} data-testid="status-hero" className={cx("flex items-center gap-4 rounded-lg border p-4", look.frame)}>
      <Icon className={cx("h-8 w-8 shrink-0", look.title)} aria-hidden />
      <div className="min-w-0 flex-1">
        <h2 className={cx("font-semibold", look.title)}>{title}</h2>
        <p className="text-sm text-muted-foreground">{body}</p>
      </div>
      {figures.level !== "ok" && (
        <Button variant={state === "high" ? "destructive" : "outline"} size="sm" onClick={() => navigate("/security")}>
          {t("overview.hero.reviewEvents")}
        </Button>
      )}
      {pendingCount > 0 && (
        <Button variant="outline" size="sm" onClick={() => navigate("/pending")}>
          {t("overview.hero.reviewRequests")}
        </Button>
      )}
    </div>
  );
}

// The page re-renders on every live frame; the banner changes only with its own stores.
export const OverviewStatusHero = memo(OverviewStatusHeroView);
