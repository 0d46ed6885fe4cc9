import * as Menu from "@radix-ui/react-dropdown-menu";
import { Clock } from "lucide-react";
import { useT } from "../i18n";
import { formatFirewallDuration, TEMPORARY_DURATIONS, type FirewallDuration } from "./durations";

/** The eight temporary durations, in ladder order, as items of a dropdown menu. */
export function DurationMenuItems({ onChoose }: { onChoose: (duration: FirewallDuration) => void }) {
  const t = useT();
  return (
    <>
      {TEMPORARY_DURATIONS.map((duration) => (
        <Menu.Item
          key={duration}
          onSelect={() => onChoose(duration)}
          className="flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
        >
          <Clock className="h-4 w-4" aria-hidden />
          {formatFirewallDuration(t, duration)}
        </Menu.Item>
      ))}
    </>
  );
}
