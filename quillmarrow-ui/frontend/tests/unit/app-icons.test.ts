import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const { iconPixelSize, iconCacheKey, iconFamilyKey, effectiveIconToken, isDefaultIconToken, isImageDataUrl } = await import("../../src/apps/icon-tokens");
const { defaultIconDataUrl } = await import("../../src/apps/default-icons");
const { BoundedCache } = await import("../../src/apps/bounded-cache");
const { getAppIconDataUrl } = await import("../../src/apps/app-icon-data-url");
const cache = await import("../../src/apps/icon-cache");

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const svgOf = (url: string) => atob(url.slice("data:image/svg+xml;base64,".length));

describe("icon tokens", () => {
  it.each([
    [24, 1.5, 36],
    [48, 8, 256],
    [16, undefined, 16],
    [16, 0.5, 16],
    [16, Number.NaN, 16],
    [24, 1.25, 30],
    [16, 1.1, 18],
    [20, 1.1, 22],
    [48, 2, 96],
  ])("layout %d at ratio %s is requested at %d pixels", (layout, ratio, pixels) => {
    expect(iconPixelSize(layout, ratio)).toBe(pixels);
  });

  it.each([
    ["app:42:3", 32, 3, "app:42:3:32:3", "app:42:32"],
    ["app:42:9", 32, undefined, "app:42:9:32:0", "app:42:32"],
    ["app:42:9", 48, Number.NaN, "app:42:9:48:0", "app:42:48"],
    ["app:42", 32, 1, "app:42:32:1", undefined],
    ["default:win32", 16, 0, "default:win32:16:0", undefined],
    ["file:7:1", 16, 2, "file:7:1:16:2", undefined],
  ])("%s at %d pixels, revision %s: key %s, family %s", (token, pixels, revision, key, family) => {
    expect(iconCacheKey(token, pixels, revision)).toBe(key);
    expect(iconFamilyKey(token, pixels)).toBe(family);
  });

  it("an empty or missing token stands for the unknown picture, which is never requested", () => {
    expect(effectiveIconToken("")).toBe("default:unknown");
    expect(effectiveIconToken(undefined)).toBe("default:unknown");
    expect(effectiveIconToken("app:1:2")).toBe("app:1:2");
    expect(isDefaultIconToken(effectiveIconToken(""))).toBe(true);
    expect(isDefaultIconToken("app:1:2")).toBe(false);
  });

  it.each([
    [PNG, true],
    ["data:image/svg+xml;base64,PHN2Zy8+", true],
    ["", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["javascript:alert(1)", false],
    [" data:image/png;base64,AA", false],
    [42, false],
  ])("reply %j is an image data URL: %s", (reply, accepted) => {
    expect(isImageDataUrl(reply)).toBe(accepted);
  });
});

describe("built-in pictures", () => {
  it.each([
    ["default:service", "#16a34a", "cy=\"12\" r=\"3\""],
    ["default:system", "#2563eb", "M2 19h20"],
    ["default:deleted", "#ef4444", "M9.5 12.5l5 5"],
    ["default:win32", "#2563eb", "M3 9h18"],
    ["default:store", "#16a34a", "M9 10V6"],
    ["default:unknown", "#64748b", "M12 17h.01"],
    ["app:4:1", "#64748b", "M12 17h.01"],
    ["__proto__", "#64748b", "M12 17h.01"],
  ])("%s is drawn in %s", (token, colour, glyph) => {
    const svg = svgOf(defaultIconDataUrl(token));
    expect(svg).toContain('viewBox="0 0 32 32"');
    expect(svg).toContain('<rect width="32" height="32" rx="6" fill="#64748b" fill-opacity="0.16"/>');
    expect(svg).toContain(`stroke="${colour}"`);
    expect(svg).toContain(glyph);
  });
  it("each picture is made once", () => {
    expect(defaultIconDataUrl("default:store")).toBe(defaultIconDataUrl("default:store"));
  });
});

describe("bounded cache", () => {
  it("drops the least recently used entries once past its budget", () => {
    const entries = new BoundedCache<string>(10, (v) => v.length);
    entries.set("a", "aaaa");
    entries.set("b", "bbbb");
    expect(entries.get("a")).toBe("aaaa");
    entries.set("c", "cccc");
    expect([entries.get("a"), entries.get("b"), entries.get("c")]).toEqual(["aaaa", undefined, "cccc"]);
    entries.set("c", "cc");
    entries.set("d", "dddd");
    expect(entries.size).toBe(3);
  });
  it("deletes with a value only while the entry still holds it", () => {
    const entries = new BoundedCache<string>(10);
    entries.set("a", "new");
    entries.delete("a", "old");
    expect(entries.get("a")).toBe("new");
    entries.delete("a", "new");
    expect(entries.get("a")).toBeUndefined();
  });
});

describe("icon cache", () => {
  beforeEach(() => {
    invoke.mockReset();
  });
  const iconCalls = () => invoke.mock.calls.filter(([command]) => command === "get_app_icon_data_url");

  it("asks with the token and size, 64 pixels unless told", async () => {
    invoke.mockResolvedValue(PNG);
    expect(await getAppIconDataUrl("app:1:1")).toBe(PNG);
    await getAppIconDataUrl("app:1:1", 36);
    expect(iconCalls().map(([, args]) => args)).toEqual([{ iconToken: "app:1:1", size: 64 }, { iconToken: "app:1:1", size: 36 }]);
  });

  it("icons asking for the same key at once share one request, and later ones use the cache", async () => {
    let answer: (value: unknown) => void = () => undefined;
    invoke.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const first = cache.loadIcon("app:2:1:16:0", "app:2:1", 16);
    const second = cache.loadIcon("app:2:1:16:0", "app:2:1", 16);
    answer(PNG);
    expect(await Promise.all([first, second])).toEqual([PNG, PNG]);
    expect(await cache.loadIcon("app:2:1:16:0", "app:2:1", 16)).toBe(PNG);
    expect(cache.cachedIcon("app:2:1:16:0")).toBe(PNG);
    expect(iconCalls()).toHaveLength(1);
  });

  it.each([
    ["a failure", 1, () => Promise.reject("Invalid icon token.")],
    ["an empty reply", 2, async () => ""],
    ["a reply that is no image", 3, async () => "data:text/html,<b>x</b>"],
    ["a reply that is too long", 4, async () => `data:image/png;base64,${"A".repeat(cache.MAX_ICON_URL_CHARS)}`],
  ])("after %s nothing is kept and the next icon asks again", async (_name, app, reply) => {
    invoke.mockImplementation(reply);
    const key = `app:3${app}:1:16:0`;
    expect(await cache.loadIcon(key, "app:3:1", 16)).toBeUndefined();
    expect(cache.cachedIcon(key)).toBeUndefined();
    invoke.mockResolvedValue(PNG);
    expect(await cache.loadIcon(key, "app:3:1", 16)).toBe(PNG);
    expect(iconCalls()).toHaveLength(2);
  });

  it("a picture that failed to display leaves the image and family caches", async () => {
    invoke.mockResolvedValue(PNG);
    await cache.loadIcon("app:5:1:24:0", "app:5:1", 24);
    cache.rememberFamilyIcon("app:5:24", PNG);
    cache.forgetIcon("app:5:1:24:0", PNG, "app:5:24");
    expect(cache.cachedIcon("app:5:1:24:0")).toBeUndefined();
    expect(cache.familyIcon("app:5:24")).toBeUndefined();
  });

  it("the family keeps the last good picture while another one is remembered", () => {
    cache.rememberFamilyIcon("app:6:24", PNG);
    cache.forgetIcon("app:6:2:24:0", "data:image/png;base64,other", "app:6:24");
    expect(cache.familyIcon("app:6:24")).toBe(PNG);
  });
});
