import { describe, expect, it } from "vitest";
import { resolveSystemLanguage } from "../../src/languages";
import { parseColorChoice, oklchToHex, defaultColorChoice } from "../../src/colors";

describe("language tags", () => {
  it.each([
    ["pt-PT", "pt-BR"], ["zh-TW", "zh-Hans"], ["en_GB", "en"], ["DE", "de"], ["PT-br", "pt-BR"], ["nl", "en"], ["ar-EG", "ar"], [undefined, "en"],
  ])("%s resolves to %s", (tag, code) => expect(resolveSystemLanguage(tag)).toBe(code));
});

describe("colour choice", () => {
  it.each([
    ['{"accent":"teal","inbound":"mauve"}', { accent: "teal", inbound: "emerald", outbound: "violet" }],
    ['["blue"]', defaultColorChoice],
    ["not json", defaultColorChoice],
    [null, defaultColorChoice],
  ])("stored %s reads as expected", (stored, choice) => expect(parseColorChoice(stored)).toEqual(choice));

  it("converts the ramps to sRGB for Chromium 102", () => {
    expect(oklchToHex("oklch(48.8% 0.243 264.376)")).toBe("#1447e6");
    expect(oklchToHex("oklch(97% 0.014 254.604)")).toBe("#eff6ff");
  });
});
