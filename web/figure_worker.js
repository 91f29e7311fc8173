// The page's worker: draws the figure with the library in WebAssembly and
// sends the page the set-up, then the finished columns as they fall due over
// the sweep, as the desktop program's drawing thread stores them.
'use strict';

// The build puts the figure's module (figure.js) ahead of this script. Its
// WebAssembly comes from the page, compiled, in the first message, or is
// inside the module in the single-file page (null then).
let moduleGiven = null;
const figureReady = new Promise((resolve) => { moduleGiven = resolve; }).then((module) =>
  ZimbrelFigure(module === null ? {} : {
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
  }));

// At most one message of columns per half of a 60 Hz frame: the page shows
// what came once per frame, whatever the sweep.
const kMinStepMs = 8;

let pacing = null;

// Columns [left, right) of the frame as the canvas takes them.
function Rgba(figure, left, right, height) {
  const start = figure._ZimbrelRgba(left, right);
  for (let y = 0; y < height; ++y) figure._ZimbrelRgbaRow(y);
  // Read after the calls: the memory may have grown in them.
  return new Uint8ClampedArray(
      figure.HEAPU8.slice(start, start + 4 * (right - left) * height).buffer);
}

// Copies columns [left, right) of an RGBA picture into a picture of their own.
function Columns(pixels, width, height, left, right) {
  const band = new Uint8ClampedArray(4 * (right - left) * height);
  for (let y = 0; y < height; ++y) {
    band.set(pixels.subarray(4 * (y * width + left), 4 * (y * width + right)),
             4 * (right - left) * y);
  }
  return band;
}

// Columns [left, left + width) of the picture; `setUp` for the set-up's
// picture, `done` with the finished figure's last columns.
function Send(drawing, left, width, height, pixels, {setUp = false, done = false}) {
  postMessage({drawing, left, width, height, pixels: pixels.buffer, setUp, done},
              [pixels.buffer]);
}

// Only the columns that can differ from black are sent: the canvas is black
// when it takes a new size, and stays black outside them.
async function Draw({drawing, width, height, sweepMs}) {
  const figure = await figureReady;
  clearTimeout(pacing);
  figure._ZimbrelSetUp(width, height);
  const left = figure._ZimbrelDrawnLeft();
  const right = figure._ZimbrelDrawnRight();
  if (sweepMs <= 0) {
    figure._ZimbrelShade();
    Send(drawing, left, right - left, height, Rgba(figure, left, right, height), {done: true});
    return;
  }
  Send(drawing, left, right - left, height, Rgba(figure, left, right, height), {setUp: true});
  const discLeft = figure._ZimbrelDiscLeft();
  const columns = Math.max(figure._ZimbrelDiscRight() - discLeft + 1, 1);
  figure._ZimbrelShade();
  const finished = Rgba(figure, left, right, height);
  // Column x falls due once (x - discLeft + 1) / columns of the sweep has
  // passed: the columns left of the disc at once, those right of it with the
  // last, as the desktop's sweep clock has it.
  const start = performance.now();
  let shown = left;
  const Step = () => {
    const elapsed = performance.now() - start;
    const done = Math.floor(elapsed * columns / sweepMs);
    const due = done >= columns ? width : Math.min(width, discLeft + done);
    const upTo = Math.min(due, right);
    if (upTo > shown || due === width) {
      Send(drawing, shown, upTo - shown, height,
           Columns(finished, right - left, height, shown - left, upTo - left),
           {done: due === width});
      shown = upTo;
    }
    if (due < width) {
      const next = sweepMs * (due - discLeft + 1) / columns;
      pacing = setTimeout(Step, Math.max(next - elapsed, kMinStepMs));
    }
  };
  Step();
}

// Requests come faster than figures while the window is being resized: only
// the latest waiting one is drawn.
let latest = null;

onmessage = ({data}) => {
  if ('module' in data) {
    moduleGiven(data.module);
    return;
  }
  if (data.stop) {
    clearTimeout(pacing);
    latest = null;
    return;
  }
  if (latest === null) setTimeout(DrawLatest);
  latest = data;
};

function DrawLatest() {
  const request = latest;
  latest = null;
  if (request === null) return;
  // A figure that cannot be had is said so, in place of a picture. The
  // library throws only std::bad_alloc, which reaches here as a number (the
  // build catches no C++ exceptions): a frame larger than the memory the
  // browser gives.
  Draw(request).catch((error) => postMessage({
    drawing: request.drawing,
    failed: typeof error === 'number' ? 'not enough memory' : String(error),
  }));
}
