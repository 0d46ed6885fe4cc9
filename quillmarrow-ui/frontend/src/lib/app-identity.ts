import type { Translate } from "../i18n";

export interface AppIdentityFields {
  processId?: unknown;
  path?: unknown;
  appType?: unknown;
  identityKind?: unknown;
  firewallPolicy?: { userEditable?: unknown } | null;
}

const trimmed = (value: unknown) => (typeof value === "string" ? value.trim() : "");

export function isSystemApp(app: AppIdentityFields): boolean {
  return (
    app.processId === 4 ||
    trimmed(app.path).toUpperCase() === "SYSTEM" ||
    trimmed(app.appType).toLowerCase() === "system" ||
    trimmed(app.identityKind).toLowerCase() === "system"
  );
}

export const appDisplayName = (app: AppIdentityFields, name?: string) => (isSystemApp(app) ? "System" : name ?? "");

export const isUserApp = (app: AppIdentityFields) => app.appType !== "system";

export const isFirewallEditable = (app: AppIdentityFields) =>
  isUserApp(app) && !(app.firewallPolicy && app.firewallPolicy.userEditable === false);

const SIGNATURE_KEYS: Record<string, [string, string]> = {
  valid: ["appInfo.signature.valid", "Valid signature"],
  unsigned: ["appInfo.signature.unsigned", "Unsigned"],
  invalid: ["appInfo.signature.invalid", "Invalid signature"],
  unavailable: ["appInfo.signature.unavailable", "Signature unavailable"],
  notChecked: ["appInfo.signature.notChecked", "Signature not checked"],
  notApplicable: ["appInfo.signature.notApplicable", "Not applicable"],
};

export function signatureStatusLabel(t: Translate, status: string): string {
  const [key, english] = SIGNATURE_KEYS[status] ?? SIGNATURE_KEYS.unavailable;
  return t(key, { defaultValue: english });
}

export type Tone = "success" | "warning" | "destructive" | "secondary";

export function signatureTone(status: string): Tone {
  if (status === "valid") return "success";
  if (status === "invalid") return "destructive";
  if (status === "notApplicable") return "secondary";
  return "warning";
}

/** The executable's file name from a Windows or POSIX path. */
export const fileNameOf = (path: string) => path.split(/[\\/]/).pop() ?? "";

/** "Name (file.exe)" when the file name says something the name does not. */
export function appLabel(name: string, path: string): string {
  const file = fileNameOf(path);
  const stem = file.replace(/\.exe$/i, "");
  const cleanName = name.trim();
  if (!cleanName) return file || "—";
  // A name that already is the file name ("tool.exe") is not repeated.
  const differs = (text: string) => text.toLowerCase() !== cleanName.toLowerCase();
  return stem && differs(stem) && differs(file) ? `${cleanName} (${file})` : cleanName;
}

const APP_TYPE_KEYS: Record<string, [string, string]> = {
  system: ["appInfo.type.system", "System"],
  service: ["appInfo.type.service", "Service"],
  store: ["appInfo.type.store", "Store app"],
  win32: ["appInfo.type.win32", "Win32"],
};

export function appTypeLabel(t: Translate, type: unknown): string {
  const [key, english] = APP_TYPE_KEYS[typeof type === "string" ? type : ""] ?? ["appInfo.type.unknown", "Unknown"];
  return t(key, { defaultValue: english });
}
