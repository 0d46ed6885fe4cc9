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
const signal = (index: number, args: unknown[]) => reply({ type: 1, object: "bridge", signal: index, args });
const event = (name: string, payload: unknown) => signal(9, [name, JSON.stringify(payload)]);
const settle = (callId: string, ok: boolean, payload: unknown) => signal(8, [callId, ok, JSON.stringify(payload)]);
let slowCall: (() => void) | null = null;

deliver = (message) => {
  const m = message as { type: number; id?: number; method?: number; args?: string[] };
  if (m.type === 3) {
    reply({ type: 10, id: m.id, data: { bridge: { methods: [["invoke", 4], ["invoke(QString,QString,QString)", 4], ["log", 5]], signals: [["settled", 8], ["uiEvent", 9]], properties: [] } } });
  } else if (m.type === 6 && m.method === 4) {
    const [callId, command, argsJson] = m.args!;
    reply({ type: 10, id: m.id, data: null });
    if (command === "slow") slowCall = () => settle(callId, true, "later");
    else if (command === "bytes") settle(callId, true, { base64: btoa("QM") });
    else if (command === "bad-bytes") settle(callId, true, { base64: "QM*=" });
    else if (command === "fails") settle(callId, false, "Quillmarrow service is not connected.");
    else settle(callId, true, JSON.parse(argsJson));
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
    expect(call.args).toEqual(["1", "echo", '{"a":1}']);
    expect(sent.some((m) => m.type === 4)).toBe(true);
  });
  it("rejects with the command's sentence and decodes base64 bytes", async () => {
    await expect(bridge.invoke("fails")).rejects.toBe("Quillmarrow service is not connected.");
    const bytes = await bridge.invoke<ArrayBuffer>("bytes");
    expect(new TextDecoder().decode(bytes)).toBe("QM");
    await expect(bridge.invoke("bad-bytes")).rejects.toBe("The desktop program sent a malformed binary result.");
  });
  it("settles each call by its own id, in the order the native side settles them", async () => {
    const slow = bridge.invoke("slow");
    const fast = bridge.invoke("echo", { b: 2 });
    await expect(fast).resolves.toEqual({ b: 2 });
    slowCall!();
    await expect(slow).resolves.toBe("later");
  });
  it("delivers native events by name", async () => {
    const seen: unknown[] = [];
    await bridge.listen("service://event", (p) => seen.push(p));
    event("service://event", { method: "x" });
    event("other://event", { method: "y" });
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toEqual([{ method: "x" }]);
  });
});
