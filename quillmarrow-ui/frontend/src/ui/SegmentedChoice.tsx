import { cx } from "./primitives";

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
  count?: number;
  tone?: "destructive";
}

export function SegmentedChoice<T extends string>({
  label,
  value,
  options,
  size = "sm",
  onChange,
}: {
  label: string;
  value: T;
  options: SegmentedOption<T>[];
  size?: "sm" | "xs";
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-border p-0.5">
      {options.map((option) => {
        const selected = option.value === value;
        const destructive = option.tone === "destructive";
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChange(option.value)}
            className={cx(
              "inline-flex items-center gap-1 rounded",
              size === "xs" ? "h-6 px-2 text-xs" : "h-7 px-3 text-sm",
              selected && (destructive ? "bg-destructive text-white" : "bg-primary-solid text-primary-solid-foreground"),
              !selected && destructive && "text-destructive",
            )}
          >
            {option.label}
            {option.count !== undefined && <span className="tabular-nums" style={{ opacity: 0.7 }}>{option.count}</span>}
          </button>
        );
      })}
    </div>
  );
}
