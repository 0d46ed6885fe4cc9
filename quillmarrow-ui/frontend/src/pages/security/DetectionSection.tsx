import { CircleHelp } from "lucide-react";
import type { Translate } from "../../i18n";
import type { SecurityEvent } from "../../security/security-event-records";
import { watchedServiceDescription, watchedServiceIdentity, watchedServiceName, watchedServiceSubject } from "../../security/watched-services";
import { securityDetectionStore, useSecurityDetection } from "../../stores/security-detection-store";
import { InfoHoverCard, Switch } from "../../ui/overlays";
import { Section } from "./detail-sections";

/** The switch of the one watched service behind the event, while the settings hold a policy for it. */
export function DetectionSection({ t, event, connected }: { t: Translate; event: SecurityEvent; connected: boolean }) {
  const detection = useSecurityDetection();
  const subject = watchedServiceSubject(event);
  const settings = detection.settings;
  const policy = subject && settings?.servicePolicies.find((p) => p.protocol === subject.protocol && p.port === subject.port);
  if (!subject || !settings || !policy) return null;
  const service = watchedServiceName(t, subject, settings.servicePolicies);
  const identity = watchedServiceIdentity(t, subject);
  const description = watchedServiceDescription(t, subject);
  const title = t("security.detail.detection.title", { service, identity });
  const busy = detection.status === "loading" || detection.status === "saving";
  const toggle = (enabled: boolean) => {
    const servicePolicies = settings.servicePolicies.map((p) => (p === policy ? { ...p, enabled } : p));
    // the store shows a failure itself
    securityDetectionStore.save({ values: settings.values, servicePolicies }).catch(() => undefined);
  };
  return (
    <Section title={t("security.detail.sections.detection")} testId="detail-detection">
      {description && <p className="text-xs text-muted-foreground">{t("security.detail.detection.help.serviceUse", { description })}</p>}
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1">
            <span className="text-sm font-medium">{title}</span>
            <InfoHoverCard
              width="20rem"
              trigger={
                <button type="button" aria-label={t("security.detail.detection.help.label")} className="rounded text-muted-foreground hover:text-foreground">
                  <CircleHelp className="h-4 w-4" aria-hidden />
                </button>
              }
            >
              <p>{t("security.detail.detection.help.body", { service, identity })}</p>
              <p className="mt-1 text-muted-foreground">{t("security.detail.detection.help.blocking")}</p>
            </InfoHoverCard>
          </div>
          <p className="text-xs text-muted-foreground">
            {policy.enabled ? t("security.detail.detection.enabledDescription") : t("security.detail.detection.disabledDescription")}
          </p>
          {policy.enabled && !settings.values.sensitiveServiceDetectionEnabled && (
            <p className="text-xs text-warning">{t("security.detail.detection.categoryOff")}</p>
          )}
        </div>
        <Switch aria-label={title} checked={policy.enabled} disabled={!connected || busy} onCheckedChange={toggle} />
      </div>
      {detection.error && (
        <p role="alert" className="text-xs text-destructive" data-testid="detection-error">
          {detection.error}
        </p>
      )}
    </Section>
  );
}
