import type { ReactNode } from "react";
import { cx } from "./primitives";

export type SettingsTone = "one" | "two";

export const toneBackground = (tone: SettingsTone = "one") => (tone === "two" ? "var(--settings-item-bg-2)" : "var(--settings-item-bg-1)");
/** The tone of items nested inside an item of the given tone. */
export const alternateTone = (tone: SettingsTone = "one"): SettingsTone => (tone === "two" ? "one" : "two");

export function SettingsPage({ title, description, actions, children }: { title: string; description: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <header className="flex items-start gap-3 border-b border-border px-6 py-4">
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-xl font-semibold">{title}</h2>
          <p className="text-sm text-muted-foreground">{description}</p>
        </div>
        {actions}
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4" data-testid="settings-page-body">
        <div className="flex max-w-2xl flex-col gap-6">{children}</div>
      </div>
    </div>
  );
}

export function SettingsSection({ title, description, action, children }: { title: string; description?: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2" aria-label={title}>
      <div className="flex items-end gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="font-medium">{title}</h3>
          {description && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {action}
      </div>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

export interface SettingsItemProps {
  title: string;
  description?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
  error?: string;
  disabled?: boolean;
  htmlFor?: string;
  status?: "enabled" | "disabled";
  tone?: SettingsTone;
}

export function SettingsItem({ title, description, control, children, error, disabled, htmlFor, status, tone = "one" }: SettingsItemProps) {
  return (
    <div
      className={cx(
        "rounded-lg border p-3",
        status === "enabled" ? "border-success" : status === "disabled" ? "border-destructive" : "border-transparent",
      )}
      style={{ background: toneBackground(tone) }}
      data-settings-item={title}
      data-disabled={disabled ? "" : undefined}
      data-invalid={error ? "" : undefined}
      aria-disabled={disabled || undefined}
    >
      <div className={cx("flex flex-wrap items-center gap-x-4 gap-y-2", control ? "justify-between" : undefined)}>
        <div className="min-w-[14rem] flex-1">
          {htmlFor ? (
            <label htmlFor={htmlFor} className="text-sm font-medium">
              {title}
            </label>
          ) : (
            <p className="text-sm font-medium">{title}</p>
          )}
          {description && <div className="text-xs text-muted-foreground">{description}</div>}
          {error && (
            <p role="alert" className="mt-1 text-xs text-destructive">
              {error}
            </p>
          )}
        </div>
        {control && <div className="shrink-0">{control}</div>}
      </div>
      {children && <div className="mt-3 flex flex-col gap-2">{children}</div>}
    </div>
  );
}
