import { afterEach, describe, expect, it } from "vitest";
import { readFlag } from "../../src/shell/persisted-flag";

const withStorage = (getItem: (key: string) => string | null) => {
  (globalThis as { localStorage?: unknown }).localStorage = { getItem, setItem: () => undefined };
};

describe("a flag kept in local storage", () => {
  afterEach(() => delete (globalThis as { localStorage?: unknown }).localStorage);
  it.each([
    ["true", false, true],
    ["false", true, false],
    ["yes", true, false],
    [null, true, true],
    [null, false, false],
  ])("stored %j with default %s reads %s", (stored, fallback, expected) => {
    withStorage(() => stored);
    expect(readFlag("quillmarrow-x", fallback)).toBe(expected);
  });
  it("takes the default when storage fails", () => {
    withStorage(() => {
      throw new Error("denied");
    });
    expect(readFlag("quillmarrow-x", true)).toBe(true);
  });
});
