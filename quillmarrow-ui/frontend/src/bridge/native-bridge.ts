/*
 * The one module that talks to the desktop program. Qt WebEngine hands the page
 * `qt.webChannelTransport`; over it this module speaks the QWebChannel protocol
 * (JSON messages) to one object registered on the channel under BRIDGE_OBJECT_NAME.
 *
 * The object's shape:
 *   invoke(callId: string, name: string, argsJson: string)
 *       argsJson is the argument object as JSON text ("{}" without arguments). The call
 *       is answered later, always after invoke returned, by the signal
 *       settled(callId, ok, payload): payload is JSON text; with ok true it is the result
 *       (a service reply is a JSON string holding the reply's JSON text; a binary result
 *       is {"base64": "..."}), with ok false the error, normally one user-facing sentence.
 *   log(level: string, message: string)   level: trace, debug, info, warn, error
 *   signal uiEvent(name: string, payloadJson: string)
 *       every native event ("service://event", "notification://action", ...) with its
 *       payload as JSON text ("null" when it has none).
 * The native side emits no window events: the page's own visibility (which the web
 * engine hides while the window is minimised or hidden) tells whether it is seen.
 */
import { decodeBase64 } from "../lib/base64";
export const BRIDGE_OBJECT_NAME = "bridge";

export type EventHandler = (payload: unknown) => void;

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

interface Settlement {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

const unsettled = new Map<string, Settlement>();
let nextCallId = 1;
let settledListener: Promise<void> | null = null;

function isBytes(value: unknown): value is { base64: string } {
  return !!value && typeof value === "object" && typeof (value as { base64?: unknown }).base64 === "string" &&
    Object.keys(value).length === 1;
}

// Connected before the first call, so that no settlement can arrive unheard.
function settlementsReady(): Promise<void> {
  settledListener ??= channel().connect("settled", ([callId, ok, payload]) => {
    const key = String(callId);
    const call = unsettled.get(key);
    if (!call) return;
    unsettled.delete(key);
    const value = parseJson(payload);
    if (ok !== true) call.reject(value ?? "Command failed.");
    else if (!isBytes(value)) call.resolve(value);
    else {
      const bytes = decodeBase64(value.base64);
      if (bytes) call.resolve(bytes);
      else call.reject("The desktop program sent a malformed binary result.");
    }
  });
  return settledListener;
}

/** Calls a command; resolves with its result (an ArrayBuffer for binary results) or rejects with its error. */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  await settlementsReady();
  const callId = String(nextCallId++);
  const result = new Promise<T>((resolve, reject) => unsettled.set(callId, { resolve: resolve as (v: unknown) => void, reject }));
  await channel().call("invoke", [callId, command, JSON.stringify(args ?? {})]);
  return result;
}

/** Listens to a native event; resolves with a function that stops listening. */
export async function listen(event: string, handler: EventHandler): Promise<() => void> {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Set();
    eventHandlers.set(event, handlers);
  }
  handlers.add(handler);
  eventSignalConnected ??= channel().connect("uiEvent", ([name, payload]) => {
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

export async function writeLog(level: "trace" | "debug" | "info" | "warn" | "error", text: string): Promise<void> {
  await channel().call("log", [level, text]);
}
