import type { Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { asRecord, isRecord, num, text } from "../../lib/normalise";
import { setRouterDetection } from "../../router/router-commands";
import { keysForEndpoint } from "../../router/router-merge";
import { useRouterMonitor } from "../../router/use-router-monitor";
import type { SecurityEvent } from "../../security/security-event-records";
import { Button } from "../../ui/primitives";
import { DeviceDetailsLink } from "../devices/DeviceDetailsLink";
import { RouterEndpointPanel } from "../routers/RouterEndpointPanel";
import { Mono } from "./event-visuals";
import { Section } from "./detail-sections";

const upper = (value: unknown) => text(value).toUpperCase();

/** The confirmed router endpoint, key and times behind a router event, with its live endpoint and a switch-off. */
export function RouterEvidenceSection({ t, event, language, connected }: { t: Translate; event: SecurityEvent; language: string; connected: boolean }) {
  const monitor = useRouterMonitor(connected && event.routerEvidence !== null);
  if (!event.routerEvidence) return null;
  const evidence = event.routerEvidence;
  const endpoint = asRecord(evidence.endpoint);
  const presenters = Array.isArray(evidence.previousPresenters) ? evidence.previousPresenters.filter(isRecord) : [];
  const deviceLabel = text(endpoint.deviceName) || text(endpoint.address) || text(endpoint.mac);
  const interfaceIndex = num(endpoint.interfaceIndex);
  const fingerprint = text(evidence.fingerprint);
  const prior = text(evidence.priorFingerprint);
  const category = text(evidence.category) || event.category;
  const when = (seconds: unknown) => (num(seconds) > 0 ? dateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(num(seconds) * 1000) : "?");
  const macAndType = [text(endpoint.mac), text(evidence.keyType)].filter(Boolean).join(" · ");
  const state = monitor.state;
  const disabledTypes = Array.isArray(state?.disabledTypes) ? state.disabledTypes : [];
  const liveEndpoint = (Array.isArray(state?.endpoints) ? state.endpoints : []).find((candidate) => candidate.key === text(endpoint.key));
  return (
    <Section title={t("router.confirmedEvidence")} testId="detail-router-evidence">
      <Mono className="text-sm">{`${upper(endpoint.protocol)} · ${text(endpoint.address)}:${num(endpoint.port)}`}</Mono>
      {deviceLabel && <DeviceDetailsLink deviceId={num(endpoint.deviceId)} label={deviceLabel} mac={text(endpoint.mac) || undefined} />}
      {presenters.length > 0 && (
        <div className="flex flex-col items-start text-sm">
          <p className="text-muted-foreground">{t("router.previousPresenters")}</p>
          {presenters.map((presenter, i) => (
            <span key={i} className="flex items-center gap-1.5">
              <DeviceDetailsLink deviceId={num(presenter.deviceId)} label={`${text(presenter.mac)} ${text(presenter.address)}`} mac={text(presenter.mac) || undefined} />
              <Mono>{`· ${upper(presenter.protocol)} ${num(presenter.port)}`}</Mono>
            </span>
          ))}
        </div>
      )}
      {macAndType && <Mono className="text-sm">{macAndType}</Mono>}
      {interfaceIndex > 0 && <span className="text-sm">{t("router.evidenceInterface", { index: interfaceIndex })}</span>}
      {(fingerprint || prior) && <Mono className="break-all text-xs">{prior ? `${prior} → ${fingerprint}` : fingerprint}</Mono>}
      <p className="text-xs text-muted-foreground">{t("router.confirmationTimes", { first: when(evidence.firstObserved), second: when(evidence.confirmedAt) })}</p>
      <p className="text-xs text-muted-foreground">{t("router.evidenceMeaning")}</p>
      {monitor.error && <p className="text-xs text-destructive" role="alert">{monitor.error}</p>}
      <div>
        <Button
          size="sm"
          variant="outline"
          disabled={monitor.busy || !connected || disabledTypes.includes(category)}
          onClick={() => void monitor.run(() => setRouterDetection(category, false))}
        >
          {t("router.disableType")}
        </Button>
      </div>
      {liveEndpoint && state && (
        <RouterEndpointPanel
          endpoint={liveEndpoint}
          keys={keysForEndpoint(Array.isArray(state.keys) ? state.keys : [], liveEndpoint)}
          active={liveEndpoint.active === true && state.suspended !== true}
          busy={monitor.busy}
          run={monitor.run}
        />
      )}
    </Section>
  );
}
