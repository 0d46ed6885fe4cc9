import { Check, FolderOpen, RefreshCw, ShieldCheck, X } from "lucide-react";
import type { ReactNode } from "react";
import { AppIcon } from "../../apps/AppIcon";
import type { AppRecord } from "../../apps/app-record";
import { CopyValueButton } from "../../firewall/CopyValueButton";
import { FirewallActionToggle } from "../../firewall/FirewallActionToggle";
import { TemporaryGrantControl } from "../../firewall/TemporaryGrant";
import { useT } from "../../i18n";
import { appTypeLabel, isUserApp, signatureStatusLabel, signatureTone } from "../../lib/app-identity";
import { formatUnixDateTime } from "../../lib/date-format";
import { text } from "../../lib/normalise";
import { formatCount } from "../../lib/traffic-formatters";
import { Dialog, DialogTitle } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { canOpenFolder, firewallValue, versionLabel, type PartialApp } from "./app-info-model";
import { useAppInfo } from "./use-app-info";

const TONE_TEXT = { success: "text-success", warning: "text-warning", destructive: "text-destructive", secondary: "text-muted-foreground" } as const;

function Field({ label, value, mono, copyLabel }: { label: string; value: string; mono?: boolean; copyLabel?: string }) {
  return (
    <>
      <dt className="text-muted-foreground">{label}</dt>
      <dd className={cx("flex min-w-0 items-start gap-1 break-all", mono && "font-mono text-xs")}>
        <span className="min-w-0">{value || "-"}</span>
        {copyLabel && value && <CopyValueButton value={value} label={copyLabel} />}
      </dd>
    </>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

const Fields = ({ children }: { children: ReactNode }) => <dl className="grid grid-cols-[10rem_1fr] gap-x-4 gap-y-1 text-sm">{children}</dl>;

export function AppInfoDialog({
  app,
  locale,
  open,
  connected = true,
  onOpenChange,
}: {
  app: PartialApp | null;
  locale: string;
  open: boolean;
  connected?: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const t = useT();
  const info = useAppInfo(app, open);
  const shown: AppRecord | null = info.shown ?? null;
  const unknown = t("common.unknown", { defaultValue: "Unknown" });
  const date = (value: unknown) => formatUnixDateTime(value, locale) || unknown;
  const policy = info.loadedRecord?.firewallPolicy;
  const value = firewallValue(info.record);
  const available = !info.loadedRecord || isUserApp(info.loadedRecord);
  const controlsDisabled = !connected || info.saving || !policy || !info.editable;
  const members = info.record?.members ?? [];
  const title = text(shown?.displayName) || text(shown?.name) || unknown;
  const subtitle = text(shown?.companyName) || text(shown?.description) || text(shown?.path) || unknown;
  const copyPath = t("apps.actions.copyPath", { defaultValue: "Copy path" });
  const status = shown?.signatureStatus ?? "unavailable";
  const hasPlatform = Boolean(text(shown?.packageFamilyName) || text(shown?.serviceDisplayName) || text(shown?.sid));

  return (
    <Dialog open={open && app !== null} onOpenChange={onOpenChange} className="flex max-h-[85vh] w-[40rem] max-w-[95vw] flex-col gap-4 overflow-y-auto" label={title}>
      <header className="flex items-start gap-3">
        <AppIcon iconToken={text(shown?.iconToken)} revision={shown?.iconRevision} size="large" />
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <DialogTitle className="truncate text-lg font-semibold" data-testid="app-info-title">
            {title}
          </DialogTitle>
          <p className="break-all text-sm text-muted-foreground">{subtitle}</p>
          <div className="flex flex-wrap gap-1">
            <Badge tone="secondary">{appTypeLabel(t, shown?.appType)}</Badge>
            {shown?.executableExists === false ? (
              <Badge tone="destructive">
                <X className="h-3 w-3" aria-hidden />
                {t("appInfo.executable.missing", { defaultValue: "File not found" })}
              </Badge>
            ) : (
              <Badge tone="success">
                <Check className="h-3 w-3" aria-hidden />
                {t("appInfo.executable.exists", { defaultValue: "File found" })}
              </Badge>
            )}
          </div>
        </div>
      </header>
      {info.loading && <p className="text-sm text-muted-foreground">{t("appInfo.loading", { defaultValue: "Refreshing app details..." })}</p>}
      {info.loadError && <p role="alert" className="rounded-md border border-destructive p-2 text-sm text-destructive">{info.loadError}</p>}
      {info.folderError && <p role="alert" className="rounded-md border border-destructive p-2 text-sm text-destructive">{info.folderError}</p>}

      {members.length > 1 && (
        <Section title={t("appInfo.sections.version", { defaultValue: "Version" })}>
          <div className="flex items-center gap-2">
            <select
              aria-label={t("appInfo.version.select", { defaultValue: "Choose app file" })}
              className="h-8 min-w-0 flex-1 rounded-md border border-border bg-background px-2 text-sm"
              value={info.memberId ?? shown?.appId ?? ""}
              onChange={(event) => info.chooseMember(Number(event.target.value))}
            >
              {members.map((member) => (
                <option key={member.appId} value={member.appId}>
                  {versionLabel(member)}
                </option>
              ))}
            </select>
            <Badge tone="outline" title={t("appInfo.fields.identityMembers", { defaultValue: "Related app paths" })}>
              {t("appInfo.identityPathsBadge", {
                count: info.record?.memberCount ?? members.length,
                formattedCount: formatCount(info.record?.memberCount ?? members.length, locale),
                defaultValue: "{{formattedCount}} paths",
              })}
            </Badge>
          </div>
          <p className="break-all font-mono text-xs">{text(shown?.path) || unknown}</p>
        </Section>
      )}

      <Section title={t("appInfo.sections.identity", { defaultValue: "Identity" })}>
        <Fields>
          <Field label={t("appInfo.fields.identityKind", { defaultValue: "App type" })} value={text(shown?.identityKind)} />
          <Field label={t("appInfo.fields.productName", { defaultValue: "Product" })} value={text(shown?.productName)} />
          <Field label={t("appInfo.fields.companyName", { defaultValue: "Company" })} value={text(shown?.companyName)} />
          <Field label={t("appInfo.fields.description", { defaultValue: "Description" })} value={text(shown?.description)} />
          <Field label={t("appInfo.fields.fileVersion", { defaultValue: "File version" })} value={text(shown?.fileVersion)} />
          <Field label={t("appInfo.fields.originalFileName", { defaultValue: "Original file" })} value={text(shown?.originalFileName)} />
        </Fields>
      </Section>

      <Section title={t("appInfo.sections.firewall", { defaultValue: "Firewall" })}>
        <div className="flex flex-wrap items-center gap-2">
          {info.editable && policy && (
            <TemporaryGrantControl
              policy={policy}
              disabled={controlsDisabled}
              onGrant={info.grant}
              onMakePermanent={() => info.setAction("allow")}
              onSwitchToAsk={() => info.setAction("ask")}
            />
          )}
          <FirewallActionToggle
            value={value}
            withLabels
            disabled={controlsDisabled}
            unavailable={!available}
            onTemporaryAllow={info.grant}
            onActionChange={info.setAction}
          />
          {value === "mixed" && !policy?.temporary && <Badge tone="warning">{t("appInfo.firewall.mixed", { defaultValue: "Different for incoming and outgoing" })}</Badge>}
        </div>
        {info.editable && (
          <p className="text-sm text-muted-foreground">
            {t("appInfo.firewall.description", {
              defaultValue: "Applies to incoming and outgoing connections. Choose “Ask” to be prompted whenever this app makes a new connection.",
            })}
          </p>
        )}
        {!available && (
          <p className="text-sm text-muted-foreground">
            {t("appInfo.firewall.systemUnavailable", { defaultValue: "Firewall rules for individual apps do not apply to Windows system traffic." })}
          </p>
        )}
        {info.firewallError && <p role="alert" className="text-sm text-destructive">{info.firewallError}</p>}
      </Section>

      <Section title={t("appInfo.sections.path", { defaultValue: "Path" })}>
        <Fields>
          <Field label={t("appInfo.fields.path", { defaultValue: "Executable" })} value={text(shown?.path)} mono copyLabel={copyPath} />
          <Field label={t("appInfo.fields.containingFolder", { defaultValue: "Folder" })} value={text(shown?.containingFolder)} mono copyLabel={copyPath} />
          <Field label={t("appInfo.fields.executableChecked", { defaultValue: "Path checked" })} value={date(shown?.executableCheckedTime)} />
        </Fields>
      </Section>

      <Section title={t("appInfo.sections.signature", { defaultValue: "Signature" })}>
        <div className="flex items-center gap-2 rounded-md border border-border p-2 text-sm">
          <ShieldCheck className={cx("h-4 w-4", TONE_TEXT[signatureTone(status)])} aria-hidden />
          <span className="font-medium">{signatureStatusLabel(t, status)}</span>
          <span className="min-w-0 break-all text-muted-foreground">
            {text(shown?.signatureSigner) || text(shown?.signatureMessage) || t("appInfo.signature.noSigner", { defaultValue: "No signer information" })}
          </span>
        </div>
        <Fields>
          <Field label={t("appInfo.fields.signer", { defaultValue: "Signer" })} value={text(shown?.signatureSigner)} />
          <Field label={t("appInfo.fields.signatureChecked", { defaultValue: "Signature checked" })} value={date(shown?.signatureCheckedTime)} />
          <Field label={t("appInfo.fields.signatureMessage", { defaultValue: "Message" })} value={text(shown?.signatureMessage)} />
        </Fields>
      </Section>

      <Section title={t("appInfo.sections.observed", { defaultValue: "Activity" })}>
        <Fields>
          <Field label={t("appInfo.fields.firstSeen", { defaultValue: "First seen" })} value={date(shown?.firstSeenTime)} />
          <Field label={t("appInfo.fields.lastSeen", { defaultValue: "Last seen" })} value={date(shown?.lastSeenTime)} />
          <Field label={t("appInfo.fields.metadataUpdated", { defaultValue: "App details updated" })} value={date(shown?.metadataUpdatedTime)} />
        </Fields>
      </Section>

      {hasPlatform && (
        <Section title={t("appInfo.sections.platform", { defaultValue: "Platform" })}>
          <Fields>
            <Field label={t("appInfo.fields.serviceDisplayName", { defaultValue: "Service display name" })} value={text(shown?.serviceDisplayName)} />
            <Field label={t("appInfo.fields.packageFamilyName", { defaultValue: "Package family" })} value={text(shown?.packageFamilyName)} mono />
            <Field label={t("appInfo.fields.packageFullName", { defaultValue: "Package full name" })} value={text(shown?.packageFullName)} mono />
            <Field label={t("appInfo.fields.aumid", { defaultValue: "AUMID" })} value={text(shown?.aumid)} mono />
            <Field label={t("appInfo.fields.sid", { defaultValue: "SID" })} value={text(shown?.sid)} mono />
          </Fields>
        </Section>
      )}

      <footer className="flex justify-end gap-2">
        <Button variant="outline" size="sm" disabled={!canOpenFolder(shown) || info.opening} onClick={() => void info.openFolder()}>
          <FolderOpen className="h-4 w-4" aria-hidden />
          {t("appInfo.actions.openFolder", { defaultValue: "Open file location" })}
        </Button>
        <Button variant="outline" size="sm" disabled={info.loading} onClick={info.reload}>
          <RefreshCw className={cx("h-4 w-4", info.loading && "animate-spin")} aria-hidden />
          {t("appInfo.actions.reload", { defaultValue: "Reload" })}
        </Button>
      </footer>
    </Dialog>
  );
}

export default AppInfoDialog;
