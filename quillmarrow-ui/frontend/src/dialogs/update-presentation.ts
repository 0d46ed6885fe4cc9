import type { Translate } from "../i18n";
import type { UpdateSnapshot, UpdateStatus } from "../stores/update-store";

export const isBusyPhase = (status: UpdateStatus | null) =>
  status?.phase === "downloading" || status?.phase === "verifying" || status?.phase === "awaitingElevation";

/** The failure to show: the status's own error, else the store's, else the last check's, else the general text. */
export function updateFailureText(t: Translate, snapshot: UpdateSnapshot): string {
  return snapshot.status?.error || snapshot.error || snapshot.status?.lastError || t("updates.error.unknown");
}

export const channelLabel = (t: Translate, beta: boolean) => (beta ? t("updates.channel.beta") : t("updates.channel.stable"));

/** A release's year-month-day date as a long date in the UI language, read at local midnight. */
export function releaseDateText(date: string, language: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return date;
  const local = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  try {
    return new Intl.DateTimeFormat(language, { dateStyle: "long" }).format(local);
  } catch {
    return local.toDateString();
  }
}

export type UpdateView = "downloading" | "verifying" | "failed" | "available" | "checking";

export function updateView(snapshot: UpdateSnapshot): UpdateView {
  const phase = snapshot.status?.phase;
  if (phase === "downloading") return "downloading";
  if (phase === "verifying" || phase === "awaitingElevation") return "verifying";
  if (phase === "failed" || snapshot.error) return "failed";
  if (snapshot.status?.availableUpdate) return "available";
  return "checking";
}
