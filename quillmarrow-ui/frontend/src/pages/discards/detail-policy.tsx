import type { Translate } from "../../i18n";
import {
  detailEffectiveFilter,
  discardModuleText,
  discardReasonText,
  policySourceLabel,
  savedFilter,
  type DiscardEventDetail,
} from "../../discards/discard-event-detail";
import { filterOwner, filterStatusLabel, type Attribution } from "../../discards/discard-overview-records";
import type { DiscardEvent } from "../../discards/discard-records";
import { cx } from "../../ui/primitives";
import { Section } from "../security/detail-sections";
import { DetailField } from "./detail-fields";

const SOURCE_TONE: Record<Attribution, string> = {
  quillMarrow: "bg-primary-solid text-primary-solid-foreground border-transparent",
  windowsFirewall: "bg-sky-500/15 text-sky-700 dark:text-sky-300 border-transparent",
  otherProvider: "bg-warning text-white border-transparent",
  unresolved: "bg-muted text-muted-foreground border-transparent",
};

function sourceAttribution(detail: DiscardEventDetail | null): Attribution {
  if (detail?.recordedAttribution) return "quillMarrow";
  return detailEffectiveFilter(detail)?.attribution ?? "unresolved";
}

/** Who owned the blocking rule then, what Windows reports now, and the discard's own codes. */
export function PolicySection({ t, event, detail }: { t: Translate; event: DiscardEvent; detail: DiscardEventDetail | null }) {
  const attribution = detail?.recordedAttribution ?? null;
  const effective = detailEffectiveFilter(detail);
  const saved = savedFilter(detail);
  const current = detail?.filter ?? null;
  const app = detail?.app ?? null;
  const notAvailable = t("common.notAvailable", { defaultValue: "Not available" });
  const recordedOwner = attribution ? "Quillmarrow" : saved ? filterOwner(saved) : notAvailable;
  const currentLookup = current?.resolved ? filterOwner(current) : filterStatusLabel(t, current?.status ?? "unavailable");
  const emergency = attribution?.purpose === "emergencyStop";
  return (
    <Section title={t("discards.detail.sections.policy")} testId="discard-detail-policy">
      <div>
        <span className={cx("inline-flex items-center rounded-md border px-2 py-0.5 text-xs font-medium", SOURCE_TONE[sourceAttribution(detail)])} data-testid="discard-policy-source">
          {policySourceLabel(t, detail)}
        </span>
      </div>
      {app?.displayName && <DetailField label={t("discards.detail.fields.blockedApp")} value={app.displayName} />}
      {attribution?.identitySid && <DetailField label={t("discards.detail.fields.identitySid")} value={attribution.identitySid} mono />}
      {attribution && <DetailField label={t("discards.detail.fields.recordedDecision")} value={attribution.decision} />}
      {app && <DetailField label={t("discards.detail.fields.currentPolicy")} value={`${app.firewallPolicy.incoming} / ${app.firewallPolicy.outgoing}`} />}
      {effective?.filterName && <DetailField label={t("discards.detail.fields.filterName")} value={effective.filterName} />}
      <DetailField label={t("discards.overview.recordedOwner")} value={recordedOwner} />
      <DetailField label={t("discards.overview.currentLookup")} value={currentLookup} />
      {effective?.providerName && <DetailField label={t("discards.detail.fields.provider")} value={effective.providerName} />}
      {effective?.sublayerName && <DetailField label={t("discards.detail.fields.sublayer")} value={effective.sublayerName} />}
      {effective?.actionType && effective.actionType !== "unknown" && <DetailField label={t("discards.detail.fields.action")} value={effective.actionType} />}
      {event.filterId > 0 && <DetailField label={t("discards.detail.fields.filterId")} value={String(event.filterId)} mono />}
      {event.filterId > 0 && effective && (
        <DetailField label={t("discards.detail.fields.filterStatus")} value={filterStatusLabel(t, current?.status ?? "unavailable")} />
      )}
      <DetailField label={t("discards.detail.fields.module")} value={discardModuleText(event.discardModule)} />
      <DetailField label={t("discards.detail.fields.reason")} value={discardReasonText(event.discardModule, event.discardReason)} />
      {event.metadataLoss && <p className="text-sm text-warning">{t("discards.detail.metadataLoss")}</p>}
      {current?.status === "notFound" && (
        <p className="text-sm text-muted-foreground" data-testid="discard-filter-gone">
          {emergency ? t("discards.detail.emergencyFilterNotFound") : t("discards.detail.filterHistoryAfterRemoval")}
        </p>
      )}
      {current?.status === "unavailable" && <p className="text-sm text-warning">{t("discards.detail.filterUnavailable")}</p>}
    </Section>
  );
}
