import * as Checkbox from "@radix-ui/react-checkbox";
import { Check, RefreshCw } from "lucide-react";
import { useState } from "react";
import { launchProblemReporter } from "../AppErrorBoundary";
import { useT } from "../i18n";
import { errorText, logError } from "../lib/log-bridge";
import { Dialog, DialogTitle } from "../ui/overlays";
import { Button } from "../ui/primitives";

export const DESCRIPTION_MAX = 4000;
export const EMAIL_MAX = 320;

export interface ProblemReportRequest {
  description: string;
  email: string;
  includeLogsAndSettings: boolean;
  includeLatestUiDump: boolean;
  includeLatestBsodDump: boolean;
  includeOlderDumps: boolean;
}

type IncludeFlag = "includeLogsAndSettings" | "includeLatestUiDump" | "includeLatestBsodDump" | "includeOlderDumps";
const FLAGS: { flag: IncludeFlag; key: string }[] = [
  { flag: "includeLogsAndSettings", key: "about.report.dialog.logsAndSettings" },
  { flag: "includeLatestUiDump", key: "about.report.dialog.latestUiDump" },
  { flag: "includeLatestBsodDump", key: "about.report.dialog.latestBsodDump" },
  { flag: "includeOlderDumps", key: "about.report.dialog.olderDumps" },
];

export const initialProblemReport = (): ProblemReportRequest => ({
  description: "",
  email: "",
  includeLogsAndSettings: true,
  includeLatestUiDump: true,
  includeLatestBsodDump: true,
  includeOlderDumps: false,
});

export function ProblemReportDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const [form, setForm] = useState(initialProblemReport);
  const [launching, setLaunching] = useState(false);
  const [failed, setFailed] = useState(false);
  const nothingChosen = FLAGS.every(({ flag }) => !form[flag]);
  const close = () => {
    setForm(initialProblemReport());
    setFailed(false);
    onOpenChange(false);
  };
  const requestOpenChange = (next: boolean) => {
    if (next) onOpenChange(true);
    else if (!launching) close();
  };
  const launch = async () => {
    if (nothingChosen || launching) return;
    setLaunching(true);
    setFailed(false);
    try {
      await launchProblemReporter(form);
      setLaunching(false);
      close();
    } catch (failure) {
      logError(`Could not launch the preconfigured problem reporter: ${errorText(failure)}`);
      setLaunching(false);
      setFailed(true);
    }
  };
  return (
    <Dialog open={open} onOpenChange={requestOpenChange} className="max-w-lg">
      <div className="flex flex-col gap-4" data-testid="problem-report-dialog">
        <div>
          <DialogTitle className="text-lg font-semibold">{t("about.report.dialog.title")}</DialogTitle>
          <p className="text-sm text-muted-foreground">{t("about.report.dialog.description")}</p>
        </div>
        <label className="flex flex-col gap-1 text-sm font-medium">
          {t("about.report.dialog.problemLabel")}
          <textarea
            value={form.description}
            maxLength={DESCRIPTION_MAX}
            rows={4}
            placeholder={t("about.report.dialog.problemPlaceholder")}
            onChange={(event) => setForm({ ...form, description: event.target.value.slice(0, DESCRIPTION_MAX) })}
            className="max-h-60 min-h-[5rem] resize-y rounded-md border border-border bg-background p-2 text-sm font-normal"
            onInput={(event) => {
              // grows with its text up to the maximum height
              const area = event.currentTarget;
              area.style.height = "auto";
              area.style.height = `${area.scrollHeight + 2}px`;
            }}
          />
        </label>
        <label className="flex flex-col gap-1 text-sm font-medium">
          {t("about.report.dialog.emailLabel")}
          <input
            type="email"
            value={form.email}
            maxLength={EMAIL_MAX}
            placeholder={t("about.report.dialog.emailPlaceholder")}
            onChange={(event) => setForm({ ...form, email: event.target.value.slice(0, EMAIL_MAX) })}
            className="h-9 rounded-md border border-border bg-background px-2 text-sm font-normal"
          />
        </label>
        <fieldset className="flex flex-col gap-2">
          <legend className="mb-1 text-sm font-medium">{t("about.report.dialog.contentsLegend")}</legend>
          {FLAGS.map(({ flag, key }) => (
            <label key={flag} className="flex items-center gap-2 text-sm">
              <Checkbox.Root
                checked={form[flag]}
                onCheckedChange={(checked) => {
                  setForm({ ...form, [flag]: checked === true });
                  setFailed(false);
                }}
                className="flex h-4 w-4 items-center justify-center rounded border border-border data-[state=checked]:bg-primary-solid data-[state=checked]:text-primary-solid-foreground"
              >
                <Checkbox.Indicator>
                  <Check className="h-3 w-3" aria-hidden />
                </Checkbox.Indicator>
              </Checkbox.Root>
              {t(key)}
            </label>
          ))}
          {nothingChosen && (
            <p role="alert" className="text-xs text-destructive">
              {t("about.report.dialog.selectionRequired")}
            </p>
          )}
        </fieldset>
        <p className="text-xs text-muted-foreground">{t("about.report.dialog.privacy")}</p>
        <p className="text-xs text-muted-foreground">{t("about.report.dialog.purposeAndDeletion")}</p>
        {failed && (
          <p role="alert" className="tint-destructive rounded-md p-2 text-sm text-destructive">
            {t("about.report.launchFailed")}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={launching} onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button disabled={nothingChosen || launching} onClick={() => void launch()}>
            {launching && <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />}
            {t("about.report.dialog.continue")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
