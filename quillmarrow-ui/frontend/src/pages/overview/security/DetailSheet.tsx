import * as DialogPrimitive from "@radix-ui/react-dialog";
import { useT } from "../../../i18n";
import type { RouterStatus } from "../../../router/router-records";
import type { RouterRun } from "../../routers/RouterEndpointPanel";
import type { OverviewSignal, SignalAction, SignalPanel } from "./overview-signals";
import { RouterDetail } from "./RouterDetail";
import { ListenersDetail, ServiceDetail, type DetailContext } from "./ServiceDetail";
import { SheetHeader } from "./SheetHeader";
import { SignalRow } from "./SignalRow";

export type SheetTarget = Extract<SignalAction, { kind: "list" | "service" | "listeners" | "router" }>;

export const PANEL_TITLES: Record<SignalPanel, string> = { network: "overview.security.networkTitle", computer: "overview.security.computerTitle" };

export interface DetailSheetProps {
  target: SheetTarget;
  signals: OverviewSignal[];
  detail: Omit<DetailContext, "onBack">;
  routers: RouterStatus | null;
  routersFresh: boolean;
  rtl: boolean;
  router: { busy: boolean; error: string; run: RouterRun };
  onTarget: (target: SheetTarget) => void;
  onActivate: (signal: OverviewSignal) => void;
  onOpenDevice: (deviceId: number, mac: string) => void;
  onOpenSettings: (category: string) => void;
  onClose: () => void;
}

function SheetBody(props: DetailSheetProps) {
  const t = useT();
  const { target, detail } = props;
  const back = () => props.onTarget({ kind: "list", panel: target.kind === "router" ? "network" : "computer" });
  const ctx: DetailContext = { ...detail, onBack: back };
  switch (target.kind) {
    case "list":
      return (
        <>
          <SheetHeader title={t(PANEL_TITLES[target.panel])} />
          <ul className="flex flex-col gap-0.5" data-testid="sheet-signals">
            {props.signals
              .filter((s) => s.panel === target.panel)
              .map((signal) => (
                <SignalRow
                  key={signal.id}
                  signal={signal}
                  withDescription
                  now={detail.now}
                  locale={detail.locale}
                  relativeTimeLocale={detail.relativeTimeLocale}
                  onActivate={props.onActivate}
                />
              ))}
          </ul>
        </>
      );
    case "service":
      return <ServiceDetail ctx={ctx} port={target.port} />;
    case "listeners":
      return <ListenersDetail ctx={ctx} ports={target.ports} />;
    case "router":
      return (
        <RouterDetail
          status={props.routers}
          protocol={target.protocol}
          connected={detail.connected}
          routersFresh={props.routersFresh}
          {...props.router}
          onBack={back}
          onOpenDevice={props.onOpenDevice}
          onOpenSettings={props.onOpenSettings}
        />
      );
  }
}

/** The side sheet behind a signal or a panel's "Show all": from the end edge, the left in right-to-left languages. */
export function DetailSheet(props: DetailSheetProps) {
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && props.onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40" style={{ background: "rgba(0,0,0,0.4)" }} />
        <DialogPrimitive.Content
          className={`fixed top-0 z-50 flex h-full w-[40rem] max-w-full flex-col gap-3 overflow-y-auto border-border bg-background p-5 shadow-lg ${props.rtl ? "left-0 border-e" : "right-0 border-s"}`}
          data-testid="security-detail-sheet"
          data-view={props.target.kind}
        >
          <SheetBody {...props} />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
