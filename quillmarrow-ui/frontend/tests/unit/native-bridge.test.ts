import { beforeAll, describe, expect, it } from "vitest";

// A QWebChannel peer as Qt's publisher answers: methods and signals by index,
// replies by id, signal emissions once the client has connected.
const sent: Record<string, unknown>[] = [];
let deliver: (message: unknown) => void = () => undefined;
const transport = {
  onmessage: null as null | ((m: { data: string }) => void),
  send(text: string) {
    const message = JSON.parse(text);
    sent.push(message);
    deliver(message);
  },
};
const reply = (message: unknown) => queueMicrotask(() => transport.onmessage?.({ data: JSON.stringify(message) }));
const signal = (name: string, payload: unknown) => reply({ type: 1, object: "quillBridge", signal: 9, args: [name, JSON.stringify(payload)] });
let pendingReply: (() => void) | null = null;

deliver = (message) => {
  const m = message as { type: number; id?: number; method?: number; args?: string[] };
  if (m.type === 3) {
    reply({ type: 10, id: m.id, data: { quillBridge: { methods: [["invoke", 4], ["invoke(QString,QString)", 4], ["windowState", 5]], signals: [["nativeEvent", 9]], properties: [] } } });
  } else if (m.type === 6 && m.method === 4) {
    const [command] = m.args!;
    if (command === "slow") {
      reply({ type: 10, id: m.id, data: JSON.stringify({ pending: 77 }) });
      pendingReply = () => signal("bridge://reply", { callId: 77, ok: true, value: "later" });
    } else if (command === "bytes") reply({ type: 10, id: m.id, data: JSON.stringify({ ok: true, bytes: btoa("QM") }) });
    else if (command === "fails") reply({ type: 10, id: m.id, data: JSON.stringify({ ok: false, error: "Quillmarrow service is not connected." }) });
    else reply({ type: 10, id: m.id, data: JSON.stringify({ ok: true, value: JSON.parse(m.args![1]) }) });
  }
};

let bridge: typeof import("../../src/bridge/native-bridge");
beforeAll(async () => {
  (globalThis as { qt?: unknown }).qt = { webChannelTransport: transport };
  bridge = await import("../../src/bridge/native-bridge");
});

describe("the QWebChannel bridge", () => {
  it("passes the arguments as JSON text and unwraps the result", async () => {
    await expect(bridge.invoke("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    const call = sent.find((m) => m.type === 6) as { args: string[] };
    expect(call.args).toEqual(["echo", '{"a":1}']);
    expect(sent.some((m) => m.type === 4)).toBe(true);
  });
  it("rejects with the command's sentence and decodes base64 bytes", async () => {
    await expect(bridge.invoke("fails")).rejects.toBe("Quillmarrow service is not connected.");
    const bytes = await bridge.invoke<ArrayBuffer>("bytes");
    expect(new TextDecoder().decode(bytes)).toBe("QM");
  });
  it("waits for a deferred reply", async () => {
    const result = bridge.invoke("slow");
    await new Promise((r) => setTimeout(r, 10));
    pendingReply!();
    await expect(result).resolves.toBe("later");
  });
  it("delivers native events by name", async () => {
    const seen: unknown[] = [];
    await bridge.listen("service://event", (p) => seen.push(p));
    signal("service://event", { method: "x" });
    signal("other://event", { method: "y" });
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toEqual([{ method: "x" }]);
  });
});
