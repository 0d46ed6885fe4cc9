import type { DiscardOverview } from "./discard-overview-records";

// Coverage warnings of the overview: capture losses that overlap the period, missing
// metadata, and the telemetry's historical loss; dismissals are remembered by id.

export const DISMISSED_COVERAGE_KEY = "quillmarrow.discards.dismissedCoverage";
export const HISTORICAL_LOSS_ID = "historical-capture-loss";
export const METADATA_ID = "metadata-unavailable";
const DISMISSED_KEPT = 4096;

/** The period's warning ids: overlapping losses that dropped events, then missing metadata. */
export function periodCoverageIds(overview: DiscardOverview): string[] {
  const start = overview.generatedAt - overview.windowSeconds * 1000;
  const ids = overview.captureLosses
    .filter((loss) => loss.droppedEvents > 0 && loss.id !== "" && loss.lastSeen >= start && loss.firstSeen <= overview.generatedAt)
    .map((loss) => loss.id);
  if (overview.totals.metadataLoss > 0) ids.push(METADATA_ID);
  return ids;
}

/** Every id shown and dismissed together: the period's, plus the historical loss when there was one. */
export function coverageIds(overview: DiscardOverview): string[] {
  const ids = periodCoverageIds(overview);
  if ((overview.telemetry?.droppedEventCount ?? 0) > 0) ids.push(HISTORICAL_LOSS_ID);
  return ids;
}

export interface CoverageState {
  /** the alert line: "loss", "metadata", or none when only the historical loss is undismissed */
  alert: "loss" | "metadata" | null;
  visible: boolean;
}

export function coverageState(overview: DiscardOverview, dismissed: readonly string[]): CoverageState {
  const gone = new Set(dismissed);
  const all = coverageIds(overview);
  if (all.every((id) => gone.has(id))) return { alert: null, visible: false };
  const period = periodCoverageIds(overview);
  const open = period.filter((id) => !gone.has(id));
  if (open.length === 0) return { alert: null, visible: true };
  return { alert: period.some((id) => id !== METADATA_ID) ? "loss" : "metadata", visible: true };
}

/** The stored list after dismissing: the new ids appended, only the newest entries kept. */
export function withDismissed(dismissed: readonly string[], ids: readonly string[]): string[] {
  const next = [...dismissed.filter((id) => !ids.includes(id)), ...ids];
  return next.slice(-DISMISSED_KEPT);
}

export interface DismissalStorage {
  read(): string[];
  dismiss(ids: readonly string[]): string[];
}

/** Reads and writes the dismissed ids; after a storage failure it keeps its copy in memory only. */
export function createDismissalStorage(storage: () => Storage = () => localStorage): DismissalStorage {
  let memory: string[] = [];
  let broken = false;
  const read = (): string[] => {
    if (broken) return memory;
    try {
      const parsed: unknown = JSON.parse(storage().getItem(DISMISSED_COVERAGE_KEY) ?? "[]");
      memory = Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
    } catch (failure) {
      if (!(failure instanceof SyntaxError)) broken = true;
      if (!broken) memory = [];
    }
    return memory;
  };
  return {
    read,
    dismiss(ids) {
      memory = withDismissed(read(), ids);
      if (!broken) {
        try {
          storage().setItem(DISMISSED_COVERAGE_KEY, JSON.stringify(memory));
        } catch {
          broken = true;
        }
      }
      return memory;
    },
  };
}

export const dismissalStorage = createDismissalStorage();
