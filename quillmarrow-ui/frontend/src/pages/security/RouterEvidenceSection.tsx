import type { Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { asRecord, isRecord, num, text } from "../../lib/normalise";
import type { SecurityEvent } from "../../security/security-event-records";
import { Mono } from "./event-visuals";
import { Section } from "./detail-sections";

const upper = (value: unknown) => text(value).toUpperCase();

/** The confirmed router endpoint, key and times behind a router event. */
export function RouterEvidenceSection({ t, event, language }: { t: Translate; event: SecurityEvent; language: string }) {
  if (!event.routerEvidence) return null;
  const evidence = event.routerEvidence;
  const endpoint = asRecord(evidence.endpoint);
  const presenters = Array.isArray(evidence.previousPresenters) ? evidence.previousPresenters.filter(isRecord) : [];
  const deviceLabel = text(endpoint.deviceName) || text(endpoint.address) || text(endpoint.mac);
  const interfaceIndex = num(endpoint.interfaceIndex);
  const fingerprint = text(evidence.fingerprint);
  const prior = text(evidence.priorFingerprint);
  const when = (seconds: unknown) => (num(seconds) > 0 ? dateTimeFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(num(seconds) * 1000) : "?");
  const macAndType = [text(endpoint.mac), text(evidence.keyType)].filter(Boolean).join(" · ");
  return (
    <Section title={t("router.confirmedEvidence")} testId="detail-router-evidence">
      <Mono className="text-sm">{`${upper(endpoint.protocol)} · ${text(endpoint.address)}:${num(endpoint.port)}`}</Mono>
      {deviceLabel && <span className="text-sm">{deviceLabel}</span>}
      {presenters.length > 0 && (
        <div className="text-sm">
          <p className="text-muted-foreground">{t("router.previousPresenters")}</p>
          {presenters.map((presenter, i) => (
            <Mono key={i} className="block">{`${text(presenter.mac)} ${text(presenter.address)} · ${upper(presenter.protocol)} ${num(presenter.port)}`}</Mono>
          ))}
        </div>
      )}
      {macAndType && <Mono className="text-sm">{macAndType}</Mono>}
      {interfaceIndex > 0 && <span className="text-sm">{t("router.evidenceInterface", { index: interfaceIndex })}</span>}
      {(fingerprint || prior) && <Mono className="break-all text-xs">{prior ? `${prior} → ${fingerprint}` : fingerprint}</Mono>}
      <p className="text-xs text-muted-foreground">{t("router.confirmationTimes", { first: when(evidence.firstObserved), second: when(evidence.confirmedAt) })}</p>
      <p className="text-xs text-muted-foreground">{t("router.evidenceMeaning")}</p>
    </Section>
  );
}
