import { afterEach, describe, expect, it, vi } from "vitest";

const { writeLog } = vi.hoisted(() => ({ writeLog: vi.fn(async (_level: string, _text: string) => undefined) }));
vi.mock("../../src/bridge/native-bridge", () => ({ writeLog }));
const { logError, logWarn } = await import("../../src/lib/log-bridge");

afterEach(() => vi.useRealTimers());

describe("log rate limit", () => {
  it("lets 20 warnings through per 10 seconds, reports the rest once and never drops errors", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    for (let i = 0; i < 25; i++) {
      logWarn(`warning ${i}`);
      if (i === 22) logError("boom");
      vi.advanceTimersByTime(20);
    }
    expect(writeLog.mock.calls.filter(([level]) => level === "warn")).toHaveLength(20);
    expect(writeLog.mock.calls.filter(([level]) => level === "error")).toHaveLength(1);
    vi.advanceTimersByTime(10_000);
    expect(writeLog.mock.calls.at(-1)).toEqual(["warn", "Log rate limit: suppressed 5 message(s)"]);
  });
});
