import { Search, X } from "lucide-react";
import { cx } from "./primitives";

/** A search box with a clear button, drawn in the success colour while it holds text. */
export function SearchField({
  value,
  onChange,
  label,
  placeholder,
  clearLabel,
  className,
}: {
  value: string;
  onChange: (value: string) => void;
  label: string;
  placeholder: string;
  clearLabel: string;
  className?: string;
}) {
  return (
    <div className={cx("relative w-72", className)}>
      <Search className={cx("absolute start-2.5 top-2 h-4 w-4", value ? "text-success" : "text-muted-foreground")} aria-hidden />
      <input
        type="search"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        aria-label={label}
        placeholder={placeholder}
        className={cx("h-8 w-full rounded-md border bg-background pe-8 ps-8 text-sm", value ? "border-success" : "border-input")}
      />
      {value && (
        <button
          type="button"
          aria-label={clearLabel}
          title={clearLabel}
          onClick={() => onChange("")}
          className="absolute inset-y-0 end-0 flex w-8 items-center justify-center text-muted-foreground hover:text-foreground"
        >
          <X className="h-3.5 w-3.5" aria-hidden />
        </button>
      )}
    </div>
  );
}
