/*
 * The one module that talks to the desktop program. Qt WebEngine hands the page
 * `qt.webChannelTransport`; over it this module speaks the QWebChannel protocol
 * (JSON messages) to one object registered on the channel under BRIDGE_OBJECT_NAME.
 *
 * The object's shape:
 *   invoke(command: string, argsJson: string) -> string
 *       argsJson is the argument object as JSON text ("{}" without arguments).
 *       The returned text is one JSON object:
 *         {"ok": true, "value": <any JSON value>}   result (a service reply is a JSON string
 *                                                   holding the reply's JSON text)
 *         {"ok": true, "bytes": "<base64>"}         binary result (traffic frames, snapshots)
 *         {"ok": false, "error": <JSON value>}      failure, normally one user-facing sentence
 *         {"pending": <number or text>}             the result follows later as the event
 *                                                   "bridge://reply" with the payload
 *                                                   {"callId": <the same>, "ok": ..., "value" | "bytes" | "error": ...}
 *       so a command that runs as a task need not block the Qt thread.
 *   windowState() -> string    JSON {"visible": bool, "minimized": bool, "focused": bool}
 *   bringWindowForward()       show, restore and focus the main window
 *   log(level: string, text: string)   level: trace, debug, info, warn, error
 *   signal nativeEvent(name: string, payloadJson: string)
 *       every native event ("service://event", "notification://action", ...) with its
 *       payload as JSON text ("null" when it has none); window changes arrive as
 *       "window://state" with the windowState() payload.
 */
export const BRIDGE_OBJECT_NAME = "quillBridge";

export type EventHandler = (payload: unknown) => void;

export interface WindowState {
  visible: boolean;
  minimized: boolean;
  focused: boolean;
}

const enum MessageType {
  Signal = 1,
  PropertyUpdate = 2,
  Init = 3,
  Idle = 4,
  InvokeMethod = 6,
  ConnectToSignal = 7,
  Response = 10,
}

interface Transport {
  send(message: string): void;
  onmessage: ((message: { data: unknown }) => void) | null;
}

interface ObjectInfo {
  methods?: [string, number][];
  signals?: [string, number][];
}

class ChannelClient {
  private nextId = 1;
  private readonly replies = new Map<number, (data: unknown) => void>();
  private methods = new Map<string, number>();
  private signals = new Map<string, number>();
  private readonly signalHandlers = new Map<number, ((args: unknown[]) => void)[]>();
  readonly ready: Promise<void>;

  constructor(private readonly transport: Transport) {
    transport.onmessage = (message) => this.receive(message.data);
    this.ready = new Promise((resolve, reject) => {
      this.exchange(MessageType.Init, {}).then((data) => {
        const info = (data as Record<string, ObjectInfo> | null)?.[BRIDGE_OBJECT_NAME];
        if (!info) {
          reject(new Error(`The desktop program registered no ${BRIDGE_OBJECT_NAME} object.`));
          return;
        }
        for (const [name, index] of info.methods ?? []) this.methods.set(name.replace(/\(.*$/, ""), index);
        for (const [name, index] of info.signals ?? []) this.signals.set(name.replace(/\(.*$/, ""), index);
        this.transport.send(JSON.stringify({ type: MessageType.Idle }));
        resolve();
      }, reject);
    });
  }

  async call(method: string, args: unknown[]): Promise<unknown> {
    await this.ready;
    const index = this.methods.get(method);
    if (index === undefined) throw new Error(`The desktop program's bridge has no method ${method}.`);
    return this.exchange(MessageType.InvokeMethod, { object: BRIDGE_OBJECT_NAME, method: index, args });
  }

  async connect(signal: string, handler: (args: unknown[]) => void): Promise<void> {
    await this.ready;
    const index = this.signals.get(signal);
    if (index === undefined) throw new Error(`The desktop program's bridge has no signal ${signal}.`);
    const handlers = this.signalHandlers.get(index);
    if (handlers) {
      handlers.push(handler);
      return;
    }
    this.signalHandlers.set(index, [handler]);
    this.transport.send(JSON.stringify({ type: MessageType.ConnectToSignal, object: BRIDGE_OBJECT_NAME, signal: index }));
  }

  private exchange(type: MessageType, body: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.replies.set(id, resolve);
      this.transport.send(JSON.stringify({ type, id, ...body }));
    });
  }

  private receive(raw: unknown): void {
    let message: { type?: unknown; id?: unknown; data?: unknown; object?: unknown; signal?: unknown; args?: unknown };
    try {
      message = typeof raw === "string" ? JSON.parse(raw) : (raw as typeof message);
    } catch {
      return;
    }
    if (!message || typeof message !== "object") return;
    if (message.type === MessageType.Response && typeof message.id === "number") {
      const resolve = this.replies.get(message.id);
      this.replies.delete(message.id);
      resolve?.(message.data);
    } else if (message.type === MessageType.Signal && message.object === BRIDGE_OBJECT_NAME && typeof message.signal === "number") {
      const args = Array.isArray(message.args) ? message.args : [];
      for (const handler of this.signalHandlers.get(message.signal) ?? []) handler(args);
    } else if (message.type === MessageType.PropertyUpdate) {
      this.transport.send(JSON.stringify({ type: MessageType.Idle }));
    }
  }
}

let client: ChannelClient | null = null;
const eventHandlers = new Map<string, Set<EventHandler>>();
let eventSignalConnected: Promise<void> | null = null;

function channel(): ChannelClient {
  if (client) return client;
  const transport = (globalThis as { qt?: { webChannelTransport?: Transport } }).qt?.webChannelTransport;
  if (!transport) throw new Error("Quillmarrow's desktop program is not available.");
  client = new ChannelClient(transport);
  return client;
}

function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return text;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function base64ToBytes(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

interface Envelope {
  ok?: unknown;
  value?: unknown;
  bytes?: unknown;
  error?: unknown;
  pending?: unknown;
  callId?: unknown;
}

const deferredReplies = new Map<string, (reply: Envelope) => void>();
// a reply that overtook its call's "pending" answer
const earlyReplies = new Map<string, Envelope>();
let deferredListener: Promise<unknown> | null = null;

// Connected before the first call, so that a deferred reply cannot arrive unheard.
function deferredRepliesReady(): Promise<unknown> {
  deferredListener ??= listen("bridge://reply", (payload) => {
    const reply = payload as Envelope | null;
    if (!reply || typeof reply !== "object") return;
    const key = String(reply.callId);
    const resolve = deferredReplies.get(key);
    deferredReplies.delete(key);
    if (resolve) resolve(reply);
    else earlyReplies.set(key, reply);
  });
  return deferredListener;
}

/** Calls a command; resolves with its result (an ArrayBuffer for binary results) or rejects with its error. */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  await deferredRepliesReady();
  let reply = parseJson(await channel().call("invoke", [command, JSON.stringify(args ?? {})])) as Envelope | null;
  if (reply && typeof reply === "object" && (typeof reply.pending === "number" || typeof reply.pending === "string")) {
    const callId = String(reply.pending);
    const early = earlyReplies.get(callId);
    earlyReplies.delete(callId);
    reply = early ?? (await new Promise<Envelope>((resolve) => deferredReplies.set(callId, resolve)));
  }
  if (!reply || typeof reply !== "object") throw new Error(`Invalid reply to ${command}.`);
  if (reply.ok !== true) throw reply.error ?? `Command ${command} failed.`;
  if (typeof reply.bytes === "string") return base64ToBytes(reply.bytes) as T;
  return (reply.value ?? null) as T;
}

/** Listens to a native event; resolves with a function that stops listening. */
export async function listen(event: string, handler: EventHandler): Promise<() => void> {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Set();
    eventHandlers.set(event, handlers);
  }
  handlers.add(handler);
  eventSignalConnected ??= channel().connect("nativeEvent", ([name, payload]) => {
    const listeners = typeof name === "string" ? eventHandlers.get(name) : undefined;
    if (!listeners || listeners.size === 0) return;
    const value = parseJson(payload);
    for (const listener of [...listeners]) listener(value);
  });
  await eventSignalConnected;
  return () => {
    handlers.delete(handler);
  };
}

export async function readWindowState(): Promise<WindowState> {
  const state = parseJson(await channel().call("windowState", [])) as Partial<WindowState> | null;
  return {
    visible: state?.visible === true,
    minimized: state?.minimized === true,
    focused: state?.focused === true,
  };
}

export async function bringWindowForward(): Promise<void> {
  await channel().call("bringWindowForward", []);
}

export async function writeLog(level: "trace" | "debug" | "info" | "warn" | "error", text: string): Promise<void> {
  await channel().call("log", [level, text]);
}
