import { writeLog } from "../bridge/native-bridge";

// Non-error lines are limited to 20 per 10 seconds; error lines always go through.
const WINDOW_MS = 10_000;
const LINES_PER_WINDOW = 20;

type Level = "trace" | "debug" | "info" | "warn" | "error";

const limiter = { windowStart: 0, passed: 0, suppressed: 0, timer: null as ReturnType<typeof setTimeout> | null };
let sending = false;

function send(level: Level, line: string): void {
  sending = true;
  try {
    writeLog(level, line).catch(() => undefined);
  } catch {
    // a missing bridge must never fail the caller
  } finally {
    sending = false;
  }
}

function flush(): void {
  limiter.timer = null;
  if (limiter.suppressed === 0) return;
  const count = limiter.suppressed;
  limiter.suppressed = 0;
  send("warn", `Log rate limit: suppressed ${count} message(s)`);
}

function allowed(now: number): boolean {
  if (now - limiter.windowStart > WINDOW_MS) {
    flush();
    limiter.windowStart = now;
    limiter.passed = 0;
  }
  if (limiter.passed >= LINES_PER_WINDOW) {
    limiter.suppressed++;
    limiter.timer ??= setTimeout(flush, WINDOW_MS);
    return false;
  }
  limiter.passed++;
  return true;
}

function write(level: Level, line: string): void {
  if (level !== "error" && !allowed(Date.now())) return;
  send(level, line);
}

export const logDebug = (line: string) => write("debug", line);
export const logWarn = (line: string) => write("warn", line);
export const logError = (line: string) => write("error", line);

export function errorText(value: unknown): string {
  if (value instanceof Error) return value.stack ?? `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

let installed = false;

export function installLogHooks(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("error", (event) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
    const detail = event.error !== undefined && event.error !== null ? errorText(event.error) : event.message;
    logError(`Uncaught error${where}: ${detail}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    logError(`Unhandled promise rejection: ${errorText(event.reason)}`);
  });
  for (const [channel, level] of [["error", "error"], ["warn", "warn"]] as const) {
    const original = console[channel].bind(console);
    console[channel] = (...args: unknown[]) => {
      original(...args);
      if (!sending) write(level, args.map(errorText).join(" "));
    };
  }
}
