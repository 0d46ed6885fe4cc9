import * as Select from "@radix-ui/react-select";
import { Check, ChevronDown, type LucideIcon } from "lucide-react";
import { cx } from "./primitives";

export interface Choice<T extends string | number> {
  value: T;
  label: string;
  icon?: LucideIcon;
}

/** A select over a fixed list; values travel as text inside the primitive and come back typed. */
export function ChoiceSelect<T extends string | number>({
  value,
  choices,
  onChange,
  disabled,
  label,
  id,
  className,
}: {
  value: T;
  choices: readonly Choice<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
  label: string;
  id?: string;
  className?: string;
}) {
  const chosen = (text: string) => {
    const match = choices.find((c) => String(c.value) === text);
    if (match && match.value !== value) onChange(match.value);
  };
  return (
    <Select.Root value={String(value)} onValueChange={chosen} disabled={disabled}>
      <Select.Trigger
        id={id}
        aria-label={label}
        className={cx(
          "flex h-8 min-w-[11rem] items-center justify-between gap-2 rounded-md border border-border bg-background px-3 text-sm disabled:cursor-not-allowed disabled:opacity-50",
          className,
        )}
      >
        <Select.Value />
        <Select.Icon>
          <ChevronDown className="h-4 w-4 opacity-60" aria-hidden />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content position="popper" sideOffset={4} className="z-[60] max-h-72 rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
          <Select.Viewport>
            {choices.map((choice) => (
              <Select.Item
                key={String(choice.value)}
                value={String(choice.value)}
                className="relative flex cursor-default items-center rounded py-1.5 pe-2 ps-7 outline-none data-[highlighted]:bg-accent"
              >
                <Select.ItemIndicator className="absolute start-2">
                  <Check className="h-3.5 w-3.5" aria-hidden />
                </Select.ItemIndicator>
                <Select.ItemText>
                  {choice.icon && <choice.icon className="me-2 inline h-4 w-4 align-[-3px]" aria-hidden />}
                  {choice.label}
                </Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
