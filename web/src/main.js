// The live board page: draws the board from the server's snapshot and event batches, and sends what a
// person does (press, touch, slide, type, pause, step) as intents. Instants are picoseconds as decimal
// strings, kept exact as BigInt.
import { Terminal } from "@xterm/xterm";

const $ = (id) => document.getElementById(id);
const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};

// The colours of the evaluation board's user LEDs.
const LED_COLOURS = { LED1: "#3b8cff", LED2: "#35d46a", LED3: "#ff4a3d" };

// Bytes arrive as characters 0..255; these turn them into bytes and back.
const toBytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
const fromBytes = (bytes) => String.fromCharCode(...bytes);
// Text as C escapes, as a part's text controls take it.
const cEscaped = (text) => Array.from(new TextEncoder().encode(text), (b) =>
  b === 0x5c ? "\\\\" : b === 13 ? "\\r" : b === 10 ? "\\n" : b >= 0x20 && b < 0x7f ? String.fromCharCode(b)
    : "\\x" + b.toString(16).padStart(2, "0")).join("");

function formatTime(ps) {
  const s = Number(ps) / 1e12;
  if (s >= 60) return `${Math.floor(s / 60)} min ${(s % 60).toFixed(3)} s`;
  return `${s.toFixed(6)} s`;
}

const board = {
  now: 0n,
  paused: false,
  parts: new Map(),
  pins: new Map(),       // pin -> level
  history: new Map(),    // pin -> [[t (BigInt), level], ...], watched pins only
  watched: new Set(),
  console: "",           // the console's bytes so far (bounded), as characters
  globals: new Map(),
  volts: new Map(),      // voltmeter pin -> [[t (BigInt), volts], ...]
  reached: 0n,           // the furthest instant of this branch: the timeline's end
  canRewind: true,
  snapshots: 0,
  batches: 0,
};
let socket = null;
let nextRef = 1;
const waiting = new Map();
let readyResolve;
const ready = new Promise((r) => (readyResolve = r));
const term = new Terminal({ convertEol: false, fontSize: 12, rows: 20, cols: 86, scrollback: 2000 });
let termOpened = false;

function log(line) {
  const box = $("log");
  box.textContent = (box.textContent + line + "\n").slice(-8000);
  box.scrollTop = box.scrollHeight;
}

function send(message) {
  if (player.active) return Promise.resolve(player.handle(message));
  const ref = nextRef++;
  const answer = new Promise((resolve) => waiting.set(ref, resolve));
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ ...message, ref }));
  return answer;
}
const setParam = (key, value) => send({ type: "set", key, value: String(value) }).then(shown);
const control = (part, name, value = "") => send({ type: "control", part, name, value }).then(shown);
function shown(answer) {
  if (answer.type === "refused") log(`refused: ${answer.error}`);
  return answer;
}

// ---- the parts, drawn by type ----
function panelView(part) {
  const canvas = el("canvas", { "data-testid": `panel-${part.id}` });
  const draw = (s) => {
    const w = 128 * s.scale + 2 * s.border, h = 64 * s.scale + 2 * s.border;
    if (canvas.width !== w) { canvas.width = w; canvas.height = h; }
    const ctx = canvas.getContext("2d");
    const img = ctx.createImageData(w, h);
    const rgb = (hex) => [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
    const bezel = rgb(s.bezel), glass = rgb(s.glass), on = rgb(s.on);
    const frame = Uint8Array.from(atob(s.frame), (c) => c.charCodeAt(0));
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        let c = bezel;
        const px = x - s.border, py = y - s.border;
        if (px >= 0 && py >= 0 && px < 128 * s.scale && py < 64 * s.scale) {
          const cx = Math.floor(px / s.scale), cy = Math.floor(py / s.scale);
          const gap = px % s.scale === s.scale - 1 || py % s.scale === s.scale - 1;
          const lit = (frame[(cy >> 3) * 128 + cx] >> (cy & 7)) & 1;
          c = lit && !gap ? on : glass;
        }
        const i = (y * w + x) * 4;
        img.data[i] = c[0]; img.data[i + 1] = c[1]; img.data[i + 2] = c[2]; img.data[i + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);
  };
  return { body: canvas, update: draw };
}

function ledView(part) {
  const led = el("div", { class: "led", "data-testid": `led-${part.id}` });
  led.style.setProperty("--glow", LED_COLOURS[part.id] ?? "#ffd23d");
  return { body: led, update: (s) => led.setAttribute("data-lit", s.lit ? "1" : "0"), pin: part.state.pin };
}

function switchView(part) {
  const bounce = el("input", { type: "checkbox", title: "the contact bounces" });
  let down = false;
  const press = (on) => {
    if (on === down) return;
    down = on;
    if (bounce.checked) control(part.id, "bounce", on ? "press" : "release");
    else setParam(`${part.id}.pressed`, on ? 1 : 0);
  };
  const button = el("button", {
    "data-testid": `switch-${part.id}`,
    onpointerdown: (e) => { e.preventDefault(); press(true); },
    onpointerup: () => press(false), onpointerleave: () => press(false),
  }, part.id);
  const box = el("div", {}, button, el("label", {}, " ", bounce, " bounce"));
  return { body: box, update: (s) => button.classList.toggle("down", s.pressed) };
}

function padsView(part) {
  const buttons = part.state.pads.map((p, n) => {
    const b = el("button", { class: "pad", "data-testid": `pad-${part.id}-${n}` }, `pad ${n}`);
    let held = false;
    const touch = (on) => { if (on !== held) { held = on; setParam(`${part.id}.${n}`, on ? 1 : 0); } };
    b.addEventListener("pointerdown", (e) => { e.preventDefault(); touch(true); });
    b.addEventListener("pointerup", () => touch(false));
    b.addEventListener("pointerleave", () => touch(false));
    return b;
  });
  return {
    body: el("div", { class: "strip" }, ...buttons),
    update: (s) => s.pads.forEach((p, n) => {
      buttons[n].classList.toggle("down", p.touched);
      buttons[n].title = `${p.pin}: count ${p.count}`;
    }),
  };
}

function analogView(part) {
  const rows = [];
  const box = el("div");
  for (let ch = 0; ch < part.state.volts.length; ch++) {
    if (!part.state.status.includes(`ch${ch}`)) continue;
    const value = el("span", {}, "");
    const slider = el("input", { type: "range", min: 0, max: part.state.max, step: 0.01, "data-testid": `analog-${part.id}-${ch}` });
    slider.addEventListener("change", () => setParam(`${part.id}.ch${ch}`, slider.value));
    rows.push({ ch, slider, value });
    box.append(el("div", {}, `ch${ch} `, slider, " ", value));
  }
  return {
    body: box,
    update: (s) => rows.forEach((r) => {
      r.value.textContent = `${s.volts[r.ch].toFixed(3)} V`;
      if (document.activeElement !== r.slider) r.slider.value = s.volts[r.ch];
    }),
  };
}

function chainView(part) {
  const leds = part.state.shown.map(() => el("span"));
  return {
    body: el("div", { class: "strip", "data-testid": `chain-${part.id}` }, ...leds),
    update: (s) => s.shown.forEach((c, n) => { leds[n].style.background = c; leds[n].dataset.colour = s.colours[n]; }),
  };
}

function moduleView(part) {
  const connected = el("input", { type: "checkbox", "data-testid": `connect-${part.id}` });
  connected.addEventListener("change", () => setParam(`${part.id}.connected`, connected.checked ? 1 : 0));
  const info = el("span");
  return {
    body: el("div", {}, el("label", {}, connected, " phone connected"), el("div", {}, info)),
    update: (s) => {
      connected.checked = s.connected;
      info.textContent = `${s.booted ? "up" : "down"}, ${s.baud} bit/s`;
    },
  };
}

function phoneView(part) {
  const input = el("input", { size: 24, "data-testid": `phone-text-${part.id}`, placeholder: "text the phone sends" });
  const sendIt = () => { control(part.id, "send", cEscaped(input.value)); input.value = ""; };
  input.addEventListener("keydown", (e) => { if (e.key === "Enter") sendIt(); });
  const received = el("pre", { class: "stream", "data-testid": `phone-received-${part.id}` });
  received.textContent = part.received ?? "";
  const view = {
    body: el("div", {}, input, " ", el("button", { "data-testid": `phone-send-${part.id}`, onclick: sendIt }, "Send"),
      el("div", {}, "received:"), received),
    update: () => {},
    append: (text) => {
      received.textContent = (received.textContent + text).slice(-16384);
      received.scrollTop = received.scrollHeight;
    },
  };
  return view;
}

function terminalView(part) {
  $("terminal-box").hidden = false;
  if (!termOpened) {
    term.open($("terminal"));
    term.onData((data) => send({ type: "type", text: fromBytes(new TextEncoder().encode(data)) }).then(shown));
    termOpened = true;
  }
  return { body: el("span", {}, "on the console at the right"), update: () => {} };
}

// A voltmeter: the level it reads now and a plot of it over the last span of virtual time, as the
// waveform view scrolls.
function voltmeterView(part) {
  const canvas = el("canvas", { class: "meter", width: 360, height: 110, "data-testid": `meter-${part.id}` });
  const reading = el("div", { "data-testid": `reading-${part.id}` });
  const view = {
    body: el("div", {}, reading, canvas),
    update: (s) => { reading.textContent = `${s.volts.toFixed(3)} V · ${s.levels} levels, ${s.changes} changes`; view.draw(); },
    draw: () => {
      const ctx = canvas.getContext("2d");
      const w = canvas.width, h = canvas.height, left = 34, top = 6, bottom = h - 14;
      ctx.fillStyle = "#0f1114"; ctx.fillRect(0, 0, w, h);
      const points = board.volts.get(part.state.pin) ?? [];
      const most = Math.max(3.3, ...points.map((p) => p[1]));
      // The span of the last 64 changes (a few periods of a fast waveform), the waveforms' at most.
      const end = Number(board.now);
      const recent = points.length > 64 ? end - Number(points[points.length - 64][0]) : wave.span;
      const span = Math.max(1e6, Math.min(wave.span, recent)), start = end - span;
      const y = (v) => bottom - (v / most) * (bottom - top);
      const x = (t) => left + ((Number(t) - start) / span) * (w - left - 4);
      ctx.fillStyle = "#9aa3ad"; ctx.font = "10px monospace";
      for (const v of [0, most / 2, most]) { ctx.fillText(v.toFixed(1), 2, y(v) + 3); }
      const spanText = span >= 1e12 ? `${(span / 1e12).toFixed(2)} s` : span >= 1e9 ? `${(span / 1e9).toFixed(2)} ms`
        : `${(span / 1e6).toFixed(1)} us`;
      ctx.textAlign = "right"; ctx.fillText(spanText, w - 4, h - 2); ctx.textAlign = "left";
      ctx.strokeStyle = "#ffb347"; ctx.beginPath();
      let level = part.state.volts;
      for (const [t, v] of points) { if (Number(t) <= start) level = v; }
      if (points.length && Number(points[0][0]) > start) level = part.state.initial ?? 0;
      ctx.moveTo(left, y(level));
      for (const [t, v] of points) {
        if (Number(t) <= start) continue;
        ctx.lineTo(x(t), y(level)); ctx.lineTo(x(t), y(v));
        level = v;
      }
      ctx.lineTo(w - 4, y(level));
      ctx.stroke();
    },
  };
  return view;
}

// A PWM meter: the frequency and duty of the train it measures now, and three of its periods drawn.
function pwmView(part) {
  const canvas = el("canvas", { class: "meter", width: 240, height: 50, "data-testid": `meter-${part.id}` });
  const reading = el("div", { "data-testid": `reading-${part.id}` });
  const hz = (f) => (f >= 1e6 ? `${(f / 1e6).toFixed(3)} MHz` : f >= 1e3 ? `${(f / 1e3).toFixed(3)} kHz` : `${f.toFixed(2)} Hz`);
  return {
    body: el("div", {}, reading, canvas),
    update: (s) => {
      reading.textContent = s.periods > 0 ? `${hz(s.frequency)} · duty ${(s.duty * 100).toFixed(1)} %`
        : `steady ${s.duty >= 1 ? "high" : "low"}`;
      const ctx = canvas.getContext("2d");
      const w = canvas.width, high = 8, low = 42;
      ctx.fillStyle = "#0f1114"; ctx.fillRect(0, 0, w, canvas.height);
      ctx.strokeStyle = "#7fd1ff"; ctx.beginPath();
      if (s.periods === 0) {
        ctx.moveTo(0, s.duty >= 1 ? high : low); ctx.lineTo(w, s.duty >= 1 ? high : low);
      } else {
        const period = w / 3;
        ctx.moveTo(0, low);
        for (let n = 0; n < 3; n++) {
          const rise = n * period, fall = rise + s.duty * period;
          ctx.lineTo(rise, low); ctx.lineTo(rise, high); ctx.lineTo(fall, high); ctx.lineTo(fall, low);
        }
        ctx.lineTo(w, low);
      }
      ctx.stroke();
    },
  };
}

const VIEWS = {
  voltmeter: voltmeterView, "pwm-meter": pwmView,
  "oled-panel": panelView, led: ledView, switch: switchView, "touch-pads": padsView, "analog-inputs": analogView,
  "ws2812-chain": chainView, "ble-module": moduleView, phone: phoneView, "serial-terminal": terminalView,
};

function buildBoard(snapshot) {
  const root = $("board");
  root.textContent = "";
  board.parts.clear();
  // LEDs first, in a row, as they sit on the board; then the other parts in the manifest's order.
  const ordered = [...snapshot.parts.filter((p) => p.type === "led"), ...snapshot.parts.filter((p) => p.type !== "led")];
  for (const part of ordered) {
    const make = VIEWS[part.type] ?? (() => ({ body: el("span"), update: () => {} }));
    const view = make(part);
    const status = el("div", { class: "status", "data-testid": `status-${part.id}` });
    const card = el("div", { class: "part", "data-part": part.id }, el("div", { class: "title" }, `${part.id} · ${part.type}`),
      view.body, status);
    view.status = status;
    root.append(card);
    board.parts.set(part.id, { ...part, view });
    updatePart(part.id, part.state);
  }
}

function updatePart(id, state) {
  const part = board.parts.get(id);
  if (!part) return;
  part.state = state;
  part.view.update(state);
  part.view.status.textContent = state.status;
}

// ---- the faults, and every part's settings (its misbehaviours among them) ----
function showFaults(snapshot) {
  const faults = $("faults"), settings = $("settings");
  faults.textContent = ""; settings.textContent = "";
  for (const f of snapshot.faults ?? []) {
    const name = f.key ?? `${f.part}.${f.control}`;
    const choice = el("select", { "data-testid": `fault-${name}` }, ...f.choices.map((c) => el("option", { value: c }, c)));
    const inject = el("button", { "data-testid": `inject-${name}`, onclick: () => (f.key
      ? setParam(f.key, choice.value) : control(f.part, f.control, choice.value)).then((a) => {
        if (a.type === "applied") log(`${name} ${choice.value} injected at ${formatTime(BigInt(a.at))}`);
      }) }, "Inject");
    faults.append(el("tr", { title: f.meaning }, el("td", {}, f.where), el("td", {}, choice), el("td", {}, inject),
      el("td", {}, f.meaning)));
  }
  for (const part of snapshot.parts) {
    for (const p of part.params) {
      const key = `${part.id}.${p.name}`;
      const value = el("input", { size: 10, placeholder: p.default, "data-testid": `setting-${key}` });
      const set = () => setParam(key, value.value).then((a) => {
        if (a.type === "applied") log(`${key}=${value.value} at ${formatTime(BigInt(a.at))}`);
      });
      value.addEventListener("keydown", (e) => { if (e.key === "Enter") set(); });
      settings.append(el("tr", {}, el("td", {}, key), el("td", {}, value, " ", el("button", { onclick: set }, "Set")),
        el("td", {}, `${p.unit ? `(${p.unit}) ` : ""}${p.meaning}`)));
    }
  }
  $("faults-box").hidden = faults.childElementCount === 0 && settings.childElementCount === 0;
}

// ---- a scenario watched (scenario FILE --web): its steps as they are applied, and how it ended ----
function showScenario(sc) {
  $("scenario-box").hidden = !sc;
  if (!sc) return;
  $("scenario-name").textContent = `${sc.name} (${sc.where})`;
  const list = $("scenario-steps");
  list.textContent = "";
  for (const step of sc.steps) {
    const at = step.at !== undefined ? ` at ${formatTime(BigInt(step.at))}` : "";
    list.append(el("li", { "data-state": step.state }, `${step.label}: ${step.state}${at}${step.message ? ` (${step.message})` : ""}`));
  }
  const result = $("scenario-result");
  result.dataset.state = sc.state;
  result.textContent = sc.state === "running" ? "running" : `${sc.state === "passed" ? "PASSED" : "FAILED"}: ${sc.message}`;
}

// ---- the timeline: rewinding to an earlier instant ----
// The slider counts microseconds: a day of them is still exact in a JavaScript number.
function showTimeline() {
  const line = $("timeline");
  line.max = String(board.reached / 1000000n);
  if (document.activeElement !== line) line.value = String(board.now / 1000000n);
  line.disabled = board.canRewind !== true || player.active;
  line.title = board.canRewind === true ? "" : board.canRewind;
  $("timeline-ends").textContent = `0 s to ${formatTime(board.reached)}`;
}
function rewind(ps) {
  $("branch").textContent = `rewinding to ${formatTime(ps)}...`;
  return send({ type: "rewind", to: ps.toString() }).then((a) => {
    if (a.type === "refused") { $("branch").textContent = ""; log(`refused: ${a.error}`); }
    return a;
  });
}
$("timeline").addEventListener("input", () => {
  $("timeline-ends").textContent = `to ${formatTime(BigInt($("timeline").value) * 1000000n)}`;
});
$("timeline").addEventListener("change", () => rewind(BigInt($("timeline").value) * 1000000n));
const goTo = () => {
  const ps = parseSpan($("goto").value.trim());
  if (ps === null) log(`not an instant: '${$("goto").value}' (such as 1.2s, 250ms)`);
  else rewind(ps);
};
$("goto-button").addEventListener("click", goTo);
$("goto").addEventListener("keydown", (e) => { if (e.key === "Enter") goTo(); });
function onBranch(m) {
  $("branch").textContent = `going on from ${formatTime(BigInt(m.at))} on a new branch` +
    (m.dropped > 0 ? ` (${m.dropped} later input${m.dropped === 1 ? "" : "s"} dropped)` : "");
}

// ---- pins and the waveform view ----
function setLevel(pin, level, t) {
  board.pins.set(pin, level);
  if (!board.watched.has(pin)) return;
  const h = board.history.get(pin) ?? [];
  h.push([t, level]);
  if (h.length > 4000) h.splice(0, h.length - 4000);
  board.history.set(pin, h);
}

function leds() {
  for (const [id, part] of board.parts) {
    if (part.type === "led") {
      part.view.update({ ...part.state, lit: board.pins.get(part.state.pin) === 1 });
    }
  }
}

const wave = { span: 2e12, marks: [] };
function drawWave() {
  const canvas = $("wave");
  const pins = [...board.watched];
  canvas.height = Math.max(40, pins.length * 26 + 16);
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#0f1114"; ctx.fillRect(0, 0, canvas.width, canvas.height);
  const left = 48, width = canvas.width - left - 4;
  const end = Number(board.now), start = end - wave.span;
  const x = (t) => left + ((Number(t) - start) / wave.span) * width;
  ctx.font = "11px monospace";
  pins.forEach((pin, row) => {
    const top = 8 + row * 26, high = top + 2, low = top + 18;
    ctx.fillStyle = "#9aa3ad"; ctx.fillText(pin, 2, top + 14);
    ctx.strokeStyle = "#7fd1ff"; ctx.beginPath();
    const h = board.history.get(pin) ?? [];
    let level = board.pins.get(pin) ?? 0;
    // The level before the window: that of the last edge before it.
    for (const [t, v] of h) { if (Number(t) <= start) level = v; }
    if (h.length && Number(h[0][0]) > start) level = 1 - h[0][1];
    let px = left;
    ctx.moveTo(px, level ? high : low);
    for (const [t, v] of h) {
      if (Number(t) <= start) continue;
      px = x(t);
      ctx.lineTo(px, level ? high : low); ctx.lineTo(px, v ? high : low);
      level = v;
    }
    ctx.lineTo(left + width, level ? high : low);
    ctx.stroke();
  });
  ctx.strokeStyle = "#ffcc66";
  for (const m of wave.marks) {
    const px = x(m);
    if (px >= left) { ctx.beginPath(); ctx.moveTo(px, 0); ctx.lineTo(px, canvas.height); ctx.stroke(); }
  }
}
$("wave").addEventListener("click", (e) => {
  const canvas = $("wave");
  const rect = canvas.getBoundingClientRect();
  const left = 48, width = canvas.width - left - 4;
  const fx = ((e.clientX - rect.left) * (canvas.width / rect.width) - left) / width;
  const t = Number(board.now) - wave.span + fx * wave.span;
  wave.marks = wave.marks.length >= 2 ? [t] : [...wave.marks, t];
  $("wave-measure").textContent = wave.marks.length === 2
    ? `cursor to cursor: ${(Math.abs(wave.marks[1] - wave.marks[0]) / 1e9).toFixed(3)} ms` : `cursor at ${formatTime(t)}`;
});
function showPins() {
  const box = $("wave-pins");
  box.textContent = "";
  for (const pin of board.pins.keys()) {
    box.append(el("span", { class: board.watched.has(pin) ? "on" : "", onclick: () => {
      if (board.watched.has(pin)) board.watched.delete(pin); else board.watched.add(pin);
      showPins();
    } }, pin));
  }
  const add = el("input", { size: 6, placeholder: "P104" });
  add.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    const pin = add.value.trim().toUpperCase();
    send({ type: "subscribe", pins: [pin] }).then((a) => {
      if (a.type !== "levels") return;
      for (const [p, v] of Object.entries(a.pins)) { board.pins.set(p, v); board.watched.add(p); }
      showPins();
    });
  });
  box.append(add);
}

// ---- globals ----
function showGlobals(values) {
  for (const [name, value] of Object.entries(values)) board.globals.set(name, value);
  const table = $("globals");
  table.textContent = "";
  for (const [name, value] of board.globals) table.append(el("tr", {}, el("td", {}, name), el("td", { "data-global": name }, value)));
  $("globals-box").hidden = board.globals.size === 0;
}

// ---- the stream ----
function setNow(now, paused, rate, speed) {
  board.now = BigInt(now);
  board.paused = paused;
  const shownNow = $("now");
  shownNow.textContent = formatTime(board.now);
  shownNow.dataset.ps = now;
  $("state").textContent = paused ? "paused" : "running";
  if (speed !== undefined && document.activeElement !== $("speed")) {
    const select = $("speed");
    if (![...select.options].some((o) => Number(o.value) === speed)) select.append(el("option", { value: speed }, `${speed}x`));
    select.value = [...select.options].find((o) => Number(o.value) === speed).value;
  }
  if (rate !== undefined && paused) $("rate").textContent = "";
  else if (rate !== undefined) $("rate").textContent = `(${rate >= 100 ? rate.toFixed(0) : rate.toPrecision(3)}x${speed === 0 ? ", unpaced" : ""})`;
}

// "1.2s", "250ms", "90us" as picoseconds (BigInt), or null.
function parseSpan(text) {
  const match = /^([0-9]+)(?:\.([0-9]+))?\s*(ps|ns|us|ms|s|min|h)$/.exec(text ?? "");
  if (!match) return null;
  const scale = { ps: 1n, ns: 1000n, us: 1000000n, ms: 1000000000n, s: 1000000000000n, min: 60000000000000n,
    h: 3600000000000000n }[match[3]];
  const fraction = match[2] ?? "";
  return BigInt(match[1]) * scale + (BigInt(fraction || "0") * scale) / 10n ** BigInt(fraction.length);
}

function onSnapshot(s) {
  board.snapshots++;
  document.title = `vboard: ${s.program}`;
  $("program").textContent = s.program;
  $("summary").textContent = s.summary;
  // A board rewound to an instant had the same past up to it: what the views drew of it stays.
  const rewound = s.rewound !== undefined ? BigInt(s.rewound) : null;
  const kept = (h) => (rewound === null ? [] : (h ?? []).filter(([t]) => t <= rewound));
  const watched = board.watched;
  board.pins = new Map(Object.entries(s.pins));
  board.watched = rewound === null ? new Set(board.pins.keys()) : new Set([...watched].filter((p) => board.pins.has(p)));
  const history = board.history;
  board.history = new Map();
  for (const [pin, v] of board.pins) board.history.set(pin, [...kept(history.get(pin)), [BigInt(s.now), v]]);
  const volts = board.volts;
  board.volts = new Map();
  for (const part of s.parts) {
    if (part.type === "voltmeter") board.volts.set(part.state.pin, [...kept(volts.get(part.state.pin)), [BigInt(s.now), part.state.volts]]);
  }
  board.reached = BigInt(s.reached ?? s.now);
  board.canRewind = s.rewind ?? "a recording is played, not run";
  $("branch").textContent = rewound === null ? "" : `rewound to ${formatTime(rewound)}: resume or step to go on from here ` +
    "(inputs made after it are then dropped: a new branch)";
  buildBoard(s);
  leds();
  board.console = s.console ?? "";
  if (termOpened) { term.reset(); term.write(toBytes(board.console)); }
  board.globals = new Map();
  showGlobals(Object.fromEntries(s.globals.map((g) => [g.name, g.value])));
  setNow(s.now, s.paused, undefined, s.speed);
  showPins();
  showFaults(s);
  showScenario(s.scenario);
  // A scenario's inputs are its steps: nothing to inject, nowhere to go back to.
  if (s.scenario) $("faults-box").hidden = true;
  $("timeline-box").hidden = !!s.scenario;
  showTimeline();
  drawWave();
  readyResolve();
}

function onEvents(batch) {
  board.batches++;
  for (const e of batch.events) {
    const t = BigInt(e.t);
    if (e.k === "pin") setLevel(e.pin, e.v, t);
    else if (e.k === "dropped") for (const [p, v] of Object.entries(e.pins)) setLevel(p, v, t);
    else if (e.k === "console") {
      board.console = (board.console + e.data).slice(-262144);
      if (termOpened) term.write(toBytes(e.data));
    } else if (e.k === "part") updatePart(e.id, e.state);
    else if (e.k === "phone") board.parts.get(e.id)?.view.append?.(e.data);
    else if (e.k === "globals") showGlobals(e.values);
    else if (e.k === "volts") {
      const h = board.volts.get(e.pin) ?? [];
      h.push([t, e.v]);
      if (h.length > 4000) h.splice(0, h.length - 4000);
      board.volts.set(e.pin, h);
    }
  }
  if (batch.reached !== undefined) board.reached = BigInt(batch.reached);
  for (const part of board.parts.values()) part.view.draw?.();
  leds();
  setNow(batch.now, batch.paused, batch.rate, batch.speed);
  showTimeline();
  drawWave();
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onopen = () => { document.body.classList.remove("disconnected"); };
  socket.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.type === "snapshot") onSnapshot(msg);
    else if (msg.type === "events") onEvents(msg);
    else if (msg.type === "branch") onBranch(msg);
    else if (msg.type === "scenario") showScenario(msg.scenario);
    else if (msg.ref !== undefined && waiting.has(msg.ref)) { waiting.get(msg.ref)(msg); waiting.delete(msg.ref); }
  };
  socket.onclose = () => {
    document.body.classList.add("disconnected");
    $("state").textContent = "the run has ended (or the server went away)";
    for (const resolve of waiting.values()) resolve({ type: "refused", error: "disconnected" });
    waiting.clear();
  };
}

// ---- a recording (--web-record) played back by virtual time, without a board ----
const player = {
  active: false, lines: [], next: 0, now: 0n, end: 0n, paused: false, speed: 1, stepTo: null, wall: 0,
  load(text) {
    const messages = text.split("\n").filter((l) => l.trim() !== "").map((l) => JSON.parse(l));
    if (messages[0]?.type !== "snapshot") throw new Error("not a recording of the board page (no snapshot first)");
    // Each event at its own instant, and each batch's heartbeat at its end, in order of virtual time.
    let items = [];
    for (const m of messages) {
      // A rewind: what was recorded after its instant is of a branch given up; the run went on from there.
      if (m.type === "snapshot" && m.rewound !== undefined) items = items.filter((i) => BigInt(i.now) <= BigInt(m.rewound));
      if (m.type === "snapshot") items.push(m);
      if (m.type === "scenario") items.push({ ...m, now: m.scenario.at });
      if (m.type !== "events") continue;
      for (const e of m.events) items.push({ ...m, now: e.t, events: [e] });
      items.push({ ...m, events: [] });
    }
    this.lines = items.map((m, i) => [BigInt(m.now), i, m]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] - b[1]))
      .map((x) => x[2]);
    this.active = true;
    this.next = 0;
    this.now = BigInt(this.lines[0].now);
    this.end = BigInt(this.lines.at(-1).now);
    this.paused = false;
    this.stepTo = null;
    this.apply();
    this.wall = performance.now();
    if (!this.timer) this.timer = setInterval(() => this.tick(), 16);
  },
  apply() {
    while (this.next < this.lines.length && BigInt(this.lines[this.next].now) <= this.now) {
      const m = this.lines[this.next++];
      if (m.type === "snapshot") onSnapshot(m);
      else if (m.type === "events") onEvents(m);
      else if (m.type === "scenario") showScenario(m.scenario);
    }
    setNow(this.now.toString(), this.paused || this.next >= this.lines.length, undefined, this.speed);
    $("state").textContent = this.next >= this.lines.length ? "recording played to its end"
      : this.paused ? "paused (recording)" : "playing the recording";
  },
  tick() {
    const wall = performance.now(), dt = (wall - this.wall) / 1000;
    this.wall = wall;
    if (this.paused && this.stepTo === null) return;
    if (this.stepTo !== null) { this.now = this.stepTo; this.stepTo = null; this.paused = true; }
    else if (this.speed === 0) this.now = this.end;
    else this.now += BigInt(Math.round(dt * this.speed * 1e12));
    if (this.now > this.end) this.now = this.end;
    this.apply();
  },
  handle(m) {
    const ok = { type: "applied", at: this.now.toString() };
    if (m.type === "pause") this.paused = true;
    else if (m.type === "resume") this.paused = false;
    else if (m.type === "speed") this.speed = m.factor;
    else if (m.type === "step") {
      const match = /^([0-9.]+)\s*(ps|ns|us|ms|s|min|h)$/.exec(m.span ?? "");
      if (!match) return { type: "refused", error: `bad step '${m.span}'` };
      const scale = { ps: 1, ns: 1e3, us: 1e6, ms: 1e9, s: 1e12, min: 60e12, h: 3600e12 }[match[2]];
      this.stepTo = this.now + BigInt(Math.round(Number(match[1]) * scale));
      this.paused = true;
    } else return { type: "refused", error: "a recording takes no input" };
    return ok;
  },
};

$("pause").addEventListener("click", () => send({ type: "pause" }));
$("resume").addEventListener("click", () => send({ type: "resume" }));
$("step").addEventListener("click", () => send({ type: "step", span: $("step-span").value.trim() }));
$("speed").addEventListener("change", () => send({ type: "speed", factor: Number($("speed").value) }));

// What the tests (and a curious person at the console) can ask of the page.
window.vboard = {
  ready, board, send,
  now: () => board.now.toString(),
  terminalText: () => {
    const lines = [];
    const buffer = term.buffer.active;
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join("\n");
  },
};
// Served by `vboard view FILE` (?view), or opened from the disk: a recording, else the live board.
const viewing = new URLSearchParams(location.search).has("view");
if (viewing) {
  fetch("recording.jsonl").then((r) => r.text()).then((t) => player.load(t)).catch((e) => log(String(e)));
} else if (location.protocol === "file:") {
  const pick = el("input", { type: "file", accept: ".jsonl,.json,.txt", "data-testid": "recording-file" });
  pick.addEventListener("change", async () => {
    try { player.load(await pick.files[0].text()); } catch (e) { log(String(e)); }
  });
  $("controls").prepend(el("label", {}, "recording ", pick));
  $("state").textContent = "open a recording (--web-record FILE)";
} else {
  connect();
}
