// Field readers shared by every request wrapper: a reply field counts only when it
// has the expected JSON type; anything else takes the caller's default.
export type JsonRecord = Record<string, unknown>;

export const asRecord = (value: unknown): JsonRecord =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as JsonRecord) : {};

export const isRecord = (value: unknown): value is JsonRecord =>
  value !== null && typeof value === "object" && !Array.isArray(value);

export const num = (value: unknown, fallback = 0): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export const text = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);

/** true only for the JSON value true */
export const flag = (value: unknown): boolean => value === true;

/** true unless the value is exactly false */
export const flagDefaultTrue = (value: unknown): boolean => value !== false;

export const parseJsonText = (reply: unknown): unknown => JSON.parse(typeof reply === "string" ? reply : String(reply));

/** A rejection as display text: an error's message, anything else as text. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}
