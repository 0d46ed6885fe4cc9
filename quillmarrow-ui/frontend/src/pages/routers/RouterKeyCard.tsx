import { useT } from "../../i18n";
import { keyCertificate } from "../../router/endpoint-state";
import type { RouterKey } from "../../router/router-records";

/** One remembered key: what it is, its fingerprint, a key awaiting review and its certificate. */
export function RouterKeyCard({ value, date }: { value: RouterKey; date: (seconds: number) => string }) {
  const t = useT();
  const certificate = keyCertificate(value);
  return (
    <div className="flex flex-col gap-1 rounded-md border border-border p-2 text-xs" data-testid="router-key">
      <span className="font-medium">{`${String(value.protocol).toUpperCase()} ${value.port} · ${value.keyType}`}</span>
      <span className="break-all font-mono" dir="ltr">{value.fingerprint}</span>
      {value.lastObserved !== value.fingerprint && (
        <>
          <span className="text-warning">{t("routers.detail.pendingKey")}</span>
          <span className="break-all font-mono" dir="ltr">{value.lastObserved}</span>
        </>
      )}
      {certificate && (
        <>
          <span>
            {t("routers.detail.certificate")}
            {certificate.expired && ` · ${t("routers.detail.certificateExpired")}`}
          </span>
          <span className="break-all font-mono text-muted-foreground" dir="ltr">{certificate.fingerprint}</span>
        </>
      )}
      <span className="text-muted-foreground">{t("routers.detail.seen", { first: date(value.firstSeen), last: date(value.lastSeen) })}</span>
    </div>
  );
}
