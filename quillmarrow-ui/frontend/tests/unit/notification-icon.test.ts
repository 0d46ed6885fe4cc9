import { afterEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const { composeNotificationIcon, pendingRequestIconDataUrl } = await import("../../src/shell/notification-icon");

const SVG = "data:image/svg+xml;base64,PHN2Zy8+";
const COMPOSED = "data:image/png;base64,Y29tcG9zZWQ=";

// A stand-in for the page's image decoding and canvas: `decodes` says whether images load.
function fakeCanvasPage({ context = true, decodes = true, drawFails = false } = {}) {
  const drawn: unknown[] = [];
  vi.stubGlobal(
    "Image",
    class {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_url: string) {
        queueMicrotask(() => (decodes ? this.onload?.() : this.onerror?.()));
      }
    },
  );
  vi.stubGlobal("Path2D", class {});
  const context2d = {
    drawImage: (...args: unknown[]) => {
      if (drawFails) throw new Error("draw failed");
      drawn.push(args.slice(1));
    },
    beginPath() {},
    arc: (...args: unknown[]) => drawn.push(["arc", ...args.slice(0, 3)]),
    fill() {},
    save() {},
    restore() {},
    translate() {},
    scale() {},
  };
  vi.stubGlobal("document", {
    createElement: () => ({ width: 0, height: 0, getContext: () => (context ? context2d : null), toDataURL: () => COMPOSED }),
  });
  return drawn;
}

afterEach(() => {
  vi.unstubAllGlobals();
  invoke.mockReset();
});

describe("notification icon", () => {
  it("draws the icon at the top left and the badge's two discs around one centre", async () => {
    const drawn = fakeCanvasPage();
    expect(await composeNotificationIcon(SVG)).toBe(COMPOSED);
    expect(drawn).toEqual([
      [0, 0, 90.24, 90.24],
      ["arc", 60.9792, 60.9792, 31.1808],
      ["arc", 60.9792, 60.9792, 27.84],
    ]);
  });

  it.each([
    ["no drawing context", { context: false }],
    ["an icon that cannot be decoded", { decodes: false }],
    ["a failing draw", { drawFails: true }],
  ])("with %s the icon itself is used", async (_case, page) => {
    fakeCanvasPage(page);
    expect(await composeNotificationIcon(SVG)).toBe(SVG);
  });

  it("only app: tokens are fetched, at 128 pixels", async () => {
    fakeCanvasPage();
    invoke.mockResolvedValue(SVG);
    expect(await pendingRequestIconDataUrl("default:win32")).toBeUndefined();
    expect(invoke).not.toHaveBeenCalled();
    expect(await pendingRequestIconDataUrl("app:7:2")).toBe(COMPOSED);
    expect(invoke.mock.calls).toEqual([["get_app_icon_data_url", { iconToken: "app:7:2", size: 128 }]]);
  });

  it.each([
    ["a failed fetch", () => Promise.reject("Invalid icon token."), {}],
    ["a reply that is no image", async () => "<svg onload=alert(1)>", {}],
    ["a picture that could not be redrawn as PNG", async () => SVG, { decodes: false }],
  ])("%s leaves the notification without an icon", async (_case, reply, page) => {
    fakeCanvasPage(page);
    invoke.mockImplementation(reply);
    expect(await pendingRequestIconDataUrl("app:7:2")).toBeUndefined();
  });
});
