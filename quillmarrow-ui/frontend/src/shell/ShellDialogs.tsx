import { AboutDialog } from "../dialogs/AboutDialog";
import { ProblemReportDialog } from "../dialogs/ProblemReportDialog";
import { UpdateDialog } from "../dialogs/UpdateDialog";
import type { UnitsSystem } from "../lib/traffic-formatters";
import { SettingsDialog } from "../settings/SettingsDialog";
import type { Theme } from "./shell-context";

export type ShellDialog = { kind: "settings"; category: string } | { kind: "about" } | { kind: "update" } | { kind: "problemReport" };

export interface ShellDialogsProps {
  dialog: ShellDialog | null;
  connected: boolean;
  theme: Theme;
  languagePreference: string;
  unitsSystem: UnitsSystem;
  locale: string;
  onDialogChange: (dialog: ShellDialog | null) => void;
  onThemeChange: (theme: Theme) => void;
  onUnitsSystemChange: (units: UnitsSystem) => void;
  onOpenRouters: () => void;
}

/** The shell's dialogs, mounted once; at most one is open. */
export function ShellDialogs({ dialog, onDialogChange, ...shell }: ShellDialogsProps) {
  const closeOn = (open: boolean) => !open && onDialogChange(null);
  return (
    <>
      <SettingsDialog
        open={dialog?.kind === "settings"}
        initialCategory={dialog?.kind === "settings" ? dialog.category : undefined}
        connectionConnected={shell.connected}
        theme={shell.theme}
        languagePreference={shell.languagePreference}
        unitsSystem={shell.unitsSystem}
        onOpenChange={closeOn}
        onThemeChange={shell.onThemeChange}
        onUnitsSystemChange={shell.onUnitsSystemChange}
        onOpenRouters={() => {
          onDialogChange(null);
          shell.onOpenRouters();
        }}
      />
      <AboutDialog
        open={dialog?.kind === "about"}
        onOpenChange={closeOn}
        onCreateProblemReport={() => onDialogChange({ kind: "problemReport" })}
        onOpenSettings={() => onDialogChange({ kind: "settings", category: "general" })}
        onOpenUpdateDialog={() => onDialogChange({ kind: "update" })}
      />
      <UpdateDialog open={dialog?.kind === "update"} onOpenChange={closeOn} locale={shell.locale} unitsSystem={shell.unitsSystem} />
      <ProblemReportDialog open={dialog?.kind === "problemReport"} onOpenChange={closeOn} />
    </>
  );
}
