// The page: a canvas over the whole window at its size in device pixels, the
// figure drawn into it by the worker, the address's settings, and the keys
// and clicks that end it.
'use strict';

const kMaxSeconds = 86400;
const canvas = document.getElementById('figure');
const context = canvas.getContext('2d', {alpha: false});
const line = document.getElementById('line');
// What the page is doing, on the root element's data attributes for anyone
// watching from outside (the tests, the benchmark): state (drawing, drawn,
// ended or failed), columns (finished columns shown), and of the last
// finished figure its size (drawn), when (drawnAt, in ms from navigation) and
// how many so far (draws).
const state = document.documentElement.dataset;

// Seconds as a plain decimal number, such as 2, 0.5 or 30, at most a day, to
// the millisecond, as the command line takes them. Returns milliseconds, or
// null for anything else.
function ParseSeconds(text) {
  const match = /^(\d*)(?:\.(\d*))?$/.exec(text);
  if (match === null || match[1].length + (match[2] || '').length === 0) return null;
  const whole = Number(match[1] || '0');
  const thousandths = Number(((match[2] || '') + '000').slice(0, 3));
  if (whole > kMaxSeconds || (whole === kMaxSeconds && thousandths > 0)) return null;
  return whole * 1000 + thousandths;
}

function Quoted(text) {
  const shown = [...text.slice(0, 64)].map((c) => (/[\x20-\x7e]/.test(c) ? c : '?'));
  return `'${shown.join('')}${text.length > 64 ? '...' : ''}'`;
}

// ?sweep=SECONDS&delay=SECONDS: the build-up's time (default 2, 0 as fast as
// it is computed) and how long the finished figure stays before it is drawn
// again (default 30, 0 never). The last of a repeated one counts; a bad
// value is named in the page's line, and its default kept.
function ReadSettings(search) {
  const settings = {sweepMs: 2000, delayMs: 30000, errors: []};
  const params = new URLSearchParams(search);
  for (const name of ['sweep', 'delay']) {
    const values = params.getAll(name);
    if (values.length === 0) continue;
    const value = values[values.length - 1];
    const ms = ParseSeconds(value);
    if (ms === null) {
      settings.errors.push(`bad ${name} ${Quoted(value)}: expected seconds from 0 to ` +
                           `86400, such as 2 or 0.5; kept the default, ${settings[name + 'Ms'] / 1000}`);
    } else {
      settings[name + 'Ms'] = ms;
    }
  }
  return settings;
}

const settings = ReadSettings(location.search);

// The worker, from the text the page carries, which works where the page
// is a file too. The site's page fetches and compiles the WebAssembly while
// the worker starts, and hands it over; the single file's is inside the
// worker's text.
function StartWorker() {
  const text = document.getElementById('figure-worker');
  const started = new Worker(URL.createObjectURL(
      new Blob([text.textContent], {type: 'text/javascript'})));
  if (!text.dataset.wasm) {
    started.postMessage({module: null});
    return started;
  }
  fetch(text.dataset.wasm)
      .then((reply) => {
        if (!reply.ok) throw new Error(`${text.dataset.wasm}: ${reply.status} ${reply.statusText}`);
        return reply.arrayBuffer();
      })
      .then((bytes) => WebAssembly.compile(bytes))
      .then((module) => started.postMessage({module}))
      .catch((error) => {
        ShowLine(`cannot load the figure: ${error.message}`);
        state.state = 'failed';
      });
  return started;
}

const worker = StartWorker();
let drawing = 0;     // the number of the drawing shown; messages of others are dropped
let running = true;  // false once a key or a click has ended it
let size = null;     // the canvas's size in device pixels, once known
let parts = [];      // what the worker sent since the last frame
let shown = 0;       // the finished columns on the canvas, from the left
let frameAsked = false;
let redraw = null;

function ShowLine(text, button) {
  line.textContent = text;
  if (button) line.append(button);
  line.hidden = text === '' && !button;
}

ShowLine(settings.errors.join('; '));

function Draw() {
  if (!running || size === null || size.width === 0 || size.height === 0) return;
  clearTimeout(redraw);
  drawing += 1;
  parts = [];
  shown = 0;
  canvas.width = size.width;
  canvas.height = size.height;
  state.state = 'drawing';
  worker.postMessage({drawing, width: size.width, height: size.height,
                      sweepMs: settings.sweepMs});
}

// Once per frame, what the worker sent goes onto the canvas.
function ShowParts() {
  frameAsked = false;
  let done = false;
  for (const part of parts) {
    if (part.width > 0) {
      const pixels = new Uint8ClampedArray(part.pixels);
      context.putImageData(new ImageData(pixels, part.width, part.height), part.left, 0);
      if (!part.setUp) shown = Math.max(shown, part.left + part.width);
    }
    done = done || part.done;
  }
  state.columns = shown;
  parts = [];
  if (!done) return;
  state.state = 'drawn';
  state.drawn = `${canvas.width}x${canvas.height}`;
  state.drawnAt = performance.now().toFixed(1);
  state.draws = Number(state.draws || 0) + 1;
  if (settings.delayMs > 0) redraw = setTimeout(Draw, settings.delayMs);
}

worker.onmessage = ({data}) => {
  if (data.drawing !== drawing || !running) return;
  if (data.failed) {
    ShowLine(`cannot draw the figure at ${canvas.width}x${canvas.height}: ${data.failed}`);
    state.state = 'failed';
    return;
  }
  parts.push(data);
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(ShowParts);
  }
};

worker.onerror = (event) => {
  ShowLine(`cannot draw the figure: ${event.message || 'its worker failed to start'}`);
  state.state = 'failed';
};

// The canvas's size in device pixels: exact where the browser reports it,
// else its size in CSS pixels times the device pixel ratio, rounded.
function DevicePixelSize(entry) {
  if (entry.devicePixelContentBoxSize) {
    const box = entry.devicePixelContentBoxSize[0];
    return {width: box.inlineSize, height: box.blockSize};
  }
  return {width: Math.round(entry.contentRect.width * devicePixelRatio),
          height: Math.round(entry.contentRect.height * devicePixelRatio)};
}

// A new size, from the window, a zoom or full screen, is drawn anew.
const observer = new ResizeObserver((entries) => {
  const next = DevicePixelSize(entries[entries.length - 1]);
  if (size !== null && next.width === size.width && next.height === size.height) return;
  size = next;
  Draw();
});
try {
  observer.observe(canvas, {box: 'device-pixel-content-box'});
} catch {
  observer.observe(canvas);
}

// Ends it: stops drawing, leaves full screen and offers to start again.
function End() {
  running = false;
  clearTimeout(redraw);
  worker.postMessage({stop: true});
  drawing += 1;
  canvas.hidden = true;
  state.state = 'ended';
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  const again = document.createElement('button');
  again.textContent = 'Start again, full screen';
  again.addEventListener('click', StartAgain);
  ShowLine('Zimbrel has ended.', again);
  again.focus();
}

// Full screen is allowed only in answer to a click or a key, such as this.
function StartAgain() {
  running = true;
  canvas.hidden = false;
  ShowLine('');
  const root = document.documentElement;
  if (root.requestFullscreen) root.requestFullscreen().catch(() => {});
  Draw();
}

// F10 and Alt, alone or with another key, are the system's, as on the
// desktop. The key that ends it is spent on that: End focuses the button,
// and what would follow (Enter's keypress, a held key's repeats) would
// press it.
addEventListener('keydown', (event) => {
  if (!running) {
    if (event.repeat) event.preventDefault();
    return;
  }
  if (event.key === 'F10' || event.key === 'Alt' || event.key === 'AltGraph' ||
      event.altKey) {
    return;
  }
  event.preventDefault();
  End();
});

// A left click, a tap or a pen's touch.
addEventListener('pointerdown', (event) => {
  if (running && event.button === 0 && event.target === canvas) End();
});
