import { describe, expect, it, vi } from "vitest";

type Handler = (payload: unknown) => void;
const { invoke, listen, handlers, writeLog } = vi.hoisted(() => {
  const handlers = new Map<string, Handler>();
  return {
    handlers,
    invoke: vi.fn(async (_command: string): Promise<unknown> => ({})),
    listen: vi.fn(async (event: string, handler: Handler) => {
      handlers.set(event, handler);
      return () => undefined;
    }),
    writeLog: vi.fn(async () => undefined),
  };
});
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen, writeLog }));

const { updateStore } = await import("../../src/stores/update-store");
const downloading = { installedVersion: "1.0.4", architecture: "x64", phase: "downloading", lastResult: "available", downloadedBytes: 100, totalBytes: 1000, percentage: 10 };

describe("the update store", () => {
  it("records a failed first read and logs it", async () => {
    invoke.mockRejectedValueOnce("Updates are not available in this build of Quillmarrow.");
    await updateStore.initialize();
    expect(updateStore.getSnapshot()).toMatchObject({ status: null, loading: false, error: "Updates are not available in this build of Quillmarrow." });
    expect(writeLog).toHaveBeenCalledWith("error", "Update operation failed: Updates are not available in this build of Quillmarrow.");
  });
  it("never moves the downloaded bytes back", () => {
    handlers.get("update://download-progress")!({ downloadedBytes: 5 });
    expect(updateStore.getSnapshot().status).toBeNull();
    handlers.get("update://status")!(downloading);
    expect(updateStore.getSnapshot()).toMatchObject({ error: "", loading: false });
    for (const [bytes, shown] of [[400, 400], [250, 400], [900, 900]]) {
      handlers.get("update://download-progress")!({ downloadedBytes: bytes, totalBytes: 1000, percentage: bytes / 10 });
      expect(updateStore.getSnapshot().status?.downloadedBytes).toBe(shown);
    }
    expect(updateStore.getSnapshot().status?.percentage).toBe(90);
  });
  it("records the operation of a failed check and passes the failure on", async () => {
    invoke.mockRejectedValueOnce("offline");
    await expect(updateStore.checkNow()).rejects.toBe("offline");
    expect(updateStore.getSnapshot()).toMatchObject({ error: "offline", lastOperation: "check" });
    expect(updateStore.getSnapshot().status?.phase).toBe("downloading");
    invoke.mockResolvedValueOnce({ ...downloading, phase: "idle", lastResult: "current" });
    await updateStore.downloadAndInstall();
    expect(updateStore.getSnapshot()).toMatchObject({ error: "", lastOperation: "download" });
  });
  it("reads unknown phases and wrong types with their defaults", async () => {
    invoke.mockResolvedValueOnce({ phase: "exploding", lastResult: 3, installedVersion: 7, downloadedBytes: "9", availableUpdate: { version: "" } });
    const status = await updateStore.checkNow();
    expect(status).toMatchObject({ phase: "idle", lastResult: "never", installedVersion: "", downloadedBytes: 0, availableUpdate: undefined });
  });
});
