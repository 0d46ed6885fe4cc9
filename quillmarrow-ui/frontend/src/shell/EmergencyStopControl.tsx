import { Info, Loader2, OctagonX } from "lucide-react";
import { useState } from "react";
import { useT } from "../i18n";
import { failureText } from "../lib/normalise";
import { emergencyStopStore } from "../stores/emergency-stop-store";
import { useStore } from "../stores/store";
import { AlertDescription, AlertDialog, AlertTitle, InfoHoverCard, Switch, Tip } from "../ui/overlays";
import { Button, cx } from "../ui/primitives";

export function EmergencyStopControl({ collapsed, connected }: { collapsed: boolean; connected: boolean }) {
  const t = useT();
  const store = useStore(emergencyStopStore);
  const [dialog, setDialog] = useState<"none" | "confirm" | "error">("none");
  const [failure, setFailure] = useState("");
  const state = store.state;
  const active = connected && state !== null && state.active;
  const mutating = store.status === "mutating";
  const checking = store.status === "idle" || store.status === "loading";
  const failed = store.status === "error";
  const disabled = !connected || state === null || !state.available || mutating || checking || failed;

  const change = async (enabled: boolean) => {
    try {
      await emergencyStopStore.setEnabled(enabled);
      setDialog("none");
    } catch (error) {
      setFailure(failureText(error));
      setDialog("error");
    }
  };

  let tooltip: string;
  if (!connected) tooltip = t("emergencyStop.disconnected");
  else if (state && !state.available && state.configured) tooltip = t("emergencyStop.configuredUnavailable");
  else if (state && !state.available) tooltip = t("emergencyStop.unavailable");
  else if (checking) tooltip = t("emergencyStop.loading");
  else if (store.error) tooltip = store.error;
  else if (state?.configured && !state.active) tooltip = t("emergencyStop.configuredInactive");
  else if (active) tooltip = t("emergencyStop.resume");
  else tooltip = t("emergencyStop.stop");

  const calm = state !== null && state.available && !checking && !failed;
  return (
    <div className={cx("mx-2 rounded-md px-1 py-1.5", active && "tint-destructive ring-1 ring-destructive")} data-testid="emergency-stop">
      <div className="flex items-center gap-2 px-2">
        <Tip label={tooltip} side="right">
          <span>
            <Switch
              aria-label={t("emergencyStop.inactive")}
              aria-describedby={active ? "emergency-stop-status" : undefined}
              data-testid="emergency-switch"
              checked={active}
              disabled={disabled}
              offTone={calm ? "success" : "input"}
              onTone={active ? "destructive" : "primary"}
              onCheckedChange={(on) => (on ? setDialog("confirm") : void change(false))}
            />
          </span>
        </Tip>
        {!collapsed && (
          <>
            <span className={cx("flex-1 text-sm", active && "text-destructive")}>{t("emergencyStop.inactive")}</span>
            <InfoHoverCard
              trigger={
                <button type="button" aria-label={t("emergencyStop.stop")} className="text-muted-foreground">
                  <Info className="h-4 w-4" />
                </button>
              }
            >
              {t("emergencyStop.stop")}
            </InfoHoverCard>
          </>
        )}
      </div>
      {active && (
        <div id="emergency-stop-status" role="status" className="mt-1 flex items-start gap-2 px-2 text-xs">
          <OctagonX className="emergency-stop-indicator h-4 w-4 shrink-0 text-destructive" aria-hidden />
          <span className={cx(collapsed && "sr-only")}>
            <span className="block font-medium text-destructive">{t("emergencyStop.active")}</span>
            <span className="block text-muted-foreground">{t("emergencyStop.activeDescription")}</span>
          </span>
        </div>
      )}
      <AlertDialog open={dialog === "confirm"} onOpenChange={(open) => !open && setDialog("none")} dismissable={!mutating}>
        <AlertTitle>{t("emergencyStop.confirm.title")}</AlertTitle>
        <AlertDescription>{t("emergencyStop.confirm.description")}</AlertDescription>
        <div className="mt-6 flex justify-end gap-2">
          <Button variant="outline" disabled={mutating} onClick={() => setDialog("none")}>
            {t("common.cancel")}
          </Button>
          <Button variant="destructive" disabled={mutating} onClick={() => void change(true)}>
            {mutating && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            {t("emergencyStop.confirm.action")}
          </Button>
        </div>
      </AlertDialog>
      <AlertDialog open={dialog === "error"} onOpenChange={(open) => !open && setDialog("none")}>
        <AlertTitle>{t("emergencyStop.error.title")}</AlertTitle>
        <AlertDescription>{t("emergencyStop.error.description")}</AlertDescription>
        <p className="mt-2 text-sm text-destructive" data-testid="emergency-error">{failure}</p>
        <div className="mt-6 flex justify-end">
          <Button variant="outline" onClick={() => setDialog("none")}>
            {t("common.close")}
          </Button>
        </div>
      </AlertDialog>
    </div>
  );
}
