import { Info } from "lucide-react";
import type { KeyboardEvent } from "react";
import { AppIcon } from "../../../apps/AppIcon";
import type { AppRecord } from "../../../apps/app-record";
import { appTypeIcon } from "../../../apps/app-type-icon";
import { useT } from "../../../i18n";
import { appTypeLabel } from "../../../lib/app-identity";
import { text } from "../../../lib/normalise";
import { InfoHoverCard } from "../../../ui/overlays";
import { Badge, cx } from "../../../ui/primitives";
import { endpointText, fileDiffers, identityOf, listenerFile, listenerIconToken, listenerName } from "./listener-model";
import type { ServiceObservation } from "./security-overview-records";

export type OpenRealtime = (view: { appId: number; identity: number; direction: 0 }) => void;

function HoverField({ label, value }: { label: string; value: string }) {
  if (!value) return null;
  return (
    <div className="flex flex-col">
      <span className="text-xs text-muted-foreground">{label}</span>
      <span className="break-all">{value}</span>
    </div>
  );
}

/** One listening socket with the app behind it; opens that app's incoming connections when its identity is known. */
export function ListenerRow({ observation, record, onOpenRealtime }: { observation: ServiceObservation; record: AppRecord | undefined; onOpenRealtime: OpenRealtime }) {
  const t = useT();
  const name = listenerName(t, observation, record);
  const file = listenerFile(t, observation, record);
  const token = listenerIconToken(observation, record);
  const identity = identityOf(observation, record);
  const opens = observation.appId > 0 && identity > 0;
  const TypeIcon = appTypeIcon(record?.appType);
  const open = () => onOpenRealtime({ appId: observation.appId, identity, direction: 0 });
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    open();
  };
  const availability = observation.loopback ? t("overview.security.onlyThisComputer") : "";
  return (
    <div
      data-testid="listener-row"
      className={cx("flex items-center gap-2 rounded-md px-2 py-1.5", opens && "cursor-pointer hover:bg-accent")}
      role={opens ? "button" : undefined}
      tabIndex={opens ? 0 : undefined}
      onClick={opens ? open : undefined}
      onKeyDown={opens ? onKeyDown : undefined}
    >
      {token ? <AppIcon iconToken={token} revision={typeof record?.iconRevision === "number" ? record.iconRevision : undefined} /> : <span className="h-4 w-4 shrink-0" />}
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-medium" data-testid="listener-name">{name}</span>
        <span className="truncate text-xs text-muted-foreground" dir="ltr">
          {fileDiffers(file, name) && <span data-testid="listener-file">{`${file} · `}</span>}
          <span className="font-mono">{endpointText(observation.localAddress, observation.localPort)}</span>
        </span>
      </span>
      {record && (
        <Badge tone="secondary">
          <TypeIcon className="h-3 w-3" aria-hidden />
          {appTypeLabel(t, record.appType)}
        </Badge>
      )}
      <InfoHoverCard
        width="20rem"
        trigger={
          <button type="button" aria-label={name} className="text-muted-foreground" onClick={(event) => event.stopPropagation()}>
            <Info className="h-4 w-4" />
          </button>
        }
      >
        <div className="flex flex-col gap-1.5 text-sm">
          <span className="break-all font-medium">{name}</span>
          {!record && <span className="text-muted-foreground">{t("overview.security.identityUnavailable", { defaultValue: "Quillmarrow could not match this listener to an app identity." })}</span>}
          <HoverField label={t("overview.security.appType", { defaultValue: "App type" })} value={record ? appTypeLabel(t, record.appType) : ""} />
          <HoverField label={t("overview.security.description", { defaultValue: "Description" })} value={text(record?.description)} />
          <HoverField label={t("overview.security.product", { defaultValue: "Product" })} value={text(record?.productName)} />
          <HoverField label={t("overview.security.company", { defaultValue: "Company" })} value={text(record?.companyName)} />
          <HoverField label={t("overview.security.path", { defaultValue: "Full path" })} value={text(record?.path) || observation.appPath} />
          <HoverField label="PID" value={observation.processId > 0 ? String(observation.processId) : ""} />
          <HoverField label={t("overview.security.availability", { defaultValue: "Availability" })} value={availability} />
        </div>
      </InfoHoverCard>
    </div>
  );
}
