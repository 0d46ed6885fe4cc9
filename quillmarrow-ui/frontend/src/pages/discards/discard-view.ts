import type { DiscardFilters } from "../../discards/discard-records";

// The page's view and evidence as the history entry carries them; anything else counts as absent.

export type DiscardsMode = "overview" | "events";
export const OVERVIEW_SECTIONS = [
  "glance", "rules", "appsInbound", "appsOutbound", "sourcesInbound", "destinationsOutbound", "portsInbound", "portsOutbound", "icmp", "background",
] as const;
export type OverviewSection = (typeof OVERVIEW_SECTIONS)[number];

export interface DiscardsView {
  mode: DiscardsMode;
  section: OverviewSection;
}

export interface DiscardEvidence {
  securityEventId: number;
  filters: Partial<DiscardFilters>;
  windowSeconds: number;
  expectedRecords: number;
  attempts: number;
}

const record = (value: unknown) => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null);
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function readDiscardsView(value: unknown): DiscardsView {
  const view = record(value) ?? {};
  return {
    mode: view.mode === "events" ? "events" : "overview",
    section: OVERVIEW_SECTIONS.includes(view.section as OverviewSection) ? (view.section as OverviewSection) : "glance",
  };
}

export function readDiscardEvidence(value: unknown): DiscardEvidence | null {
  const evidence = record(value);
  if (!evidence) return null;
  return {
    securityEventId: count(evidence.securityEventId),
    filters: (record(evidence.filters) ?? {}) as Partial<DiscardFilters>,
    windowSeconds: count(evidence.windowSeconds) || 86400,
    expectedRecords: count(evidence.expectedRecords),
    attempts: count(evidence.attempts),
  };
}
