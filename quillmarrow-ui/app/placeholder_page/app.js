// The program's own page: reaches the native side through QWebChannel,
// shows the service connection and one service reply, and times a series
// of command round trips (page -> bridge -> service -> page).
"use strict";

const ROUND_TRIPS = 50;

function connectBridge() {
  return new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => resolve(channel.objects.bridge));
  });
}

function makeInvoker(bridge) {
  const pending = new Map();
  let next = 1;
  bridge.settled.connect((callId, ok, payload) => {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    const value = JSON.parse(payload);
    if (ok) call.resolve(value);
    else call.reject(value);
  });
  return (name, args) =>
    new Promise((resolve, reject) => {
      const callId = String(next++);
      pending.set(callId, { resolve, reject });
      bridge.invoke(callId, name, JSON.stringify(args || {}));
    });
}

function show(id, text, good) {
  const element = document.getElementById(id);
  element.textContent = text;
  element.className = good === undefined ? "" : good ? "ok" : "bad";
}

async function waitConnected(invoke) {
  for (;;) {
    const state = await invoke("get_service_connection_state");
    show("connection", state.connected ? "connected" : `${state.status} ${state.errorMessage}`, state.connected);
    if (state.connected) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function main() {
  requestAnimationFrame(() => requestAnimationFrame(() => bridgeReady.then((b) => b.log("info", `first frame painted at ${Date.now()}`))));
  const bridge = await bridgeReady;
  const invoke = makeInvoker(bridge);
  try {
    await waitConnected(invoke);
    const reply = await invoke("get_emergency_stop");
    show("reply", reply, true);
    bridge.log("info", `service reply shown: ${reply}`);
    const started = performance.now();
    for (let i = 0; i < ROUND_TRIPS; i++) await invoke("get_emergency_stop");
    const micros = ((performance.now() - started) * 1000) / ROUND_TRIPS;
    show("timing", `${Math.round(micros)} µs per call over ${ROUND_TRIPS} calls`);
    bridge.log("info", `page round trip ${micros.toFixed(1)} us over ${ROUND_TRIPS} calls`);
  } catch (failure) {
    show("reply", String(failure), false);
    bridge.log("error", `command failed: ${failure}`);
  }
}

const bridgeReady = connectBridge();
main();
