// The viewer's page in Debian's chromium, headless: zoom, pan, annotations, playback and screenshots
// against stored references, and the page's own timing of wheel zooms over a day.
//   node ViewBrowserTest.mjs STRM TEST_HELPER
// The browser is $STRM_CHROMIUM, else `chromium` on PATH. STRM_VIEW_UPDATE_REFERENCES=1 rewrites the
// reference screenshots instead of comparing with them.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const [strm, helper] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const referenceFolder = path.join(here, 'reference');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'strm-view-browser-'));
const env = { ...process.env, STRM_PEAK_CACHE_DIR: path.join(work, 'peaks') };
const WIDTH = 1600;
const HEIGHT = 900;
const SIDE = 220;        // the side panel
const LABEL = 180;       // the lanes' label column

function findChromium() {
  if (process.env.STRM_CHROMIUM)
    return process.env.STRM_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    if (fs.existsSync(candidate))
      return candidate;
  }
  throw new Error('chromium not found: install Debian\'s chromium or set STRM_CHROMIUM');
}

const servers = [];
let browser = null;

after(async () => {
  if (browser)
    await browser.close();
  for (const server of servers)
    server.kill('SIGINT');
  fs.rmSync(work, { recursive: true, force: true });
});

// Starts `strm view` and resolves with its address, the first line it prints.
function startServer(manifest) {
  const server = spawn(strm, ['view', manifest, '--no-browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(server);
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: server.stdout });
    lines.once('line', (line) => resolve(line));
    server.once('exit', (code) => reject(new Error('strm view ended with ' + code)));
  });
}

async function openBrowser() {
  if (browser)
    return browser;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    '--user-data-dir=' + fs.mkdtempSync(path.join(work, 'profile-')), '--window-size=' + WIDTH + ',' + HEIGHT,
    '--font-render-hinting=none', '--hide-scrollbars'];
  if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, ignoreDefaultArgs: true,
    defaultViewport: { width: WIDTH, height: HEIGHT, deviceScaleFactor: 1 } });
  return browser;
}

async function openPage(url) {
  const page = await (await openBrowser()).newPage();
  page.on('pageerror', (error) => { throw error; });
  page.on('console', (message) => {
    if (message.type() === 'error')
      console.log('page: ' + message.text());
  });
  await page.bringToFront();  // a background tab defers its media
  await page.goto(url);
  await page.waitForFunction(() => window.strmView && window.strmView.ready === true);
  await settle(page);
  return page;
}

const settle = (page) => page.evaluate(() => window.strmView.settled());

const view = (page) => page.evaluate(() => ({ from: window.strmView.state.from, to: window.strmView.state.to }));

// What the page drew in a lane for the current view, NaN as null.
function drawn(page, lane) {
  return page.evaluate((index) => {
    const d = window.strmView.drawn(index);
    return d && { ...d, values: d.values.map((v) => (Number.isFinite(v) ? v : null)) };
  }, lane);
}

// The library's own answer for the same view.
function libraryAnswer(manifest, lane, d) {
  return JSON.parse(execFileSync(helper, ['columns', manifest, String(lane), String(d.from), String(d.to),
    String(d.columns)], { env, encoding: 'utf8' }));
}

async function checkLaneAgainstLibrary(page, manifest, lane) {
  const d = await drawn(page, lane);
  assert.ok(d, 'lane ' + lane + ' drew the current view');
  const expected = libraryAnswer(manifest, lane, d);
  assert.equal(d.mode, expected.mode, 'lane ' + lane + ' mode');
  assert.deepEqual(d.values, expected.values, 'lane ' + lane + ' values for ' + d.from + '..' + d.to);
  return d;
}

// A point in the plot area of a lane, from the left edge of its plot.
async function plotPoint(page, lane, x) {
  const box = await page.evaluate((index) => {
    const r = document.querySelector('.lane[data-lane="' + index + '"]').getBoundingClientRect();
    return { top: r.top, height: r.height };
  }, lane);
  return { x: SIDE + LABEL + x, y: box.top + box.height / 2 };
}

// Compares a screenshot with its stored reference: the share of pixels that differ clearly must be small.
async function compareWithReference(page, name) {
  await page.mouse.move(5, HEIGHT - 5);
  await settle(page);
  const shot = await page.screenshot({ type: 'png' });
  const file = path.join(referenceFolder, name + '.png');
  if (process.env.STRM_VIEW_UPDATE_REFERENCES === '1' || !fs.existsSync(file)) {
    assert.ok(process.env.STRM_VIEW_UPDATE_REFERENCES === '1', 'no reference ' + file +
      ' (run with STRM_VIEW_UPDATE_REFERENCES=1 to write it)');
    fs.mkdirSync(referenceFolder, { recursive: true });
    fs.writeFileSync(file, shot);
    return;
  }
  const scratch = await browser.newPage();
  const share = await scratch.evaluate(async (a, b) => {
    const load = (data) => new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = reject;
      image.src = 'data:image/png;base64,' + data;
    });
    const [x, y] = await Promise.all([load(a), load(b)]);
    if (x.width !== y.width || x.height !== y.height)
      return 1;
    const pixels = (image) => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return ctx.getImageData(0, 0, image.width, image.height).data;
    };
    const p = pixels(x);
    const q = pixels(y);
    let differing = 0;
    for (let i = 0; i < p.length; i += 4) {
      const delta = Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2]));
      if (delta > 64)
        ++differing;
    }
    return differing / (p.length / 4);
  }, Buffer.from(shot).toString('base64'), fs.readFileSync(file).toString('base64'));
  await scratch.close();
  await page.bringToFront();  // a background tab defers its media
  assert.ok(share < 0.01, name + ': ' + (share * 100).toFixed(2) + '% of the pixels differ from the reference');
}

const demoFolder = path.join(work, 'demo');
execFileSync(strm, ['demo', demoFolder], { env, stdio: 'ignore' });
const demoManifest = path.join(demoFolder, 'recording.json');

// A few seconds of camera film, recorded by the browser itself from a canvas of changing colours.
async function recordVideo(file, seconds) {
  const page = await (await openBrowser()).newPage();
  const data = await page.evaluate(async (ms) => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 120;
    const ctx = canvas.getContext('2d');
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm' });
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
    const start = performance.now();
    recorder.start();
    await new Promise((resolve) => {
      const frame = () => {
        const t = performance.now() - start;
        ctx.fillStyle = 'hsl(' + Math.floor(t / 10) % 360 + ', 60%, 50%)';
        ctx.fillRect(0, 0, 160, 120);
        if (t < ms)
          requestAnimationFrame(frame);
        else
          resolve();
      };
      frame();
    });
    recorder.stop();
    await stopped;
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let text = '';
    for (const byte of bytes)
      text += String.fromCharCode(byte);
    return btoa(text);
  }, seconds * 1000);
  await page.close();
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
}

// The demo gains a stream of an annotated EDF+, and its camera names its film and starts with the room
// audio, so that both play together.
async function completeDemo() {
  execFileSync(helper, ['annotate', demoManifest], { env });
  await recordVideo(path.join(demoFolder, 'camera.webm'), 4);
  const manifest = JSON.parse(fs.readFileSync(demoManifest, 'utf8'));
  const audio = manifest.streams.find((stream) => stream.kind === 'audio');
  const camera = manifest.streams.find((stream) => stream.kind === 'video');
  camera.file = 'camera.webm';
  camera.start = audio.start;
  fs.writeFileSync(demoManifest, JSON.stringify(manifest, null, 2));
}

test('the demo recording: zoom to single samples, pan, annotations, playback of audio and video, screenshots', async (t) => {
  await completeDemo();
  const page = await openPage(await startServer(demoManifest));
  const lanes = await page.evaluate(() => window.strmView.state.recording.lanes);
  const signalLanes = lanes.map((lane, index) => (lane.kind === 'signal' ? index : -1)).filter((i) => i >= 0);

  await t.test('the whole recording is drawn as the library answers, every lane', async () => {
    for (const lane of signalLanes)
      await checkLaneAgainstLibrary(page, demoManifest, lane);
    await compareWithReference(page, 'demo-whole');
  });

  await t.test('wheel zoom down to single samples draws what the library answers at every step', async () => {
    const point = await plotPoint(page, 0, 700);
    await page.mouse.move(point.x, point.y);
    let d = null;
    let steps = 0;
    let sawColumns = false;
    do {
      await page.mouse.wheel({ deltaY: -100 });
      await settle(page);
      d = await checkLaneAgainstLibrary(page, demoManifest, 0);
      sawColumns = sawColumns || d.mode === 0;
      ++steps;
      if (steps === 12) {
        await compareWithReference(page, 'demo-zoomed');
        await page.mouse.move(point.x, point.y);
      }
    } while ((d.mode === 0 || d.values.length > 2 * 12) && steps < 60);
    assert.ok(sawColumns, 'columns were drawn on the way');
    assert.equal(d.mode, 1, 'single samples at the end');
    assert.ok(d.values.length <= 2 * 12, 'a dozen samples or fewer in view');
    const times = d.values.filter((_, i) => i % 2 === 0);
    assert.ok(times.every((time, i) => i === 0 || time > times[i - 1]), 'samples at their own, rising times');
    await compareWithReference(page, 'demo-samples');
    // The uneven heart-rate lane at its own times too.
    await checkLaneAgainstLibrary(page, demoManifest, 3);
  });

  await t.test('columns and samples are the samples by their own times; no path crosses a gap', async () => {
    // The discontinuous EDF+ (4 Hz, its pause from 315 s to 375 s) and the uneven heart rate (lane 3).
    const events = signalLanes[signalLanes.length - 1];
    const gapless = (d) => {
      if (d.mode === 0) {
        for (const [begin, end] of d.paths) {
          for (let i = begin; i <= end; ++i)
            assert.ok(d.values[2 * i] !== null, 'a path runs over an empty column ' + i);
        }
        return;
      }
      for (const path of d.paths) {
        for (let i = 1; i < path.length; ++i)
          assert.ok(path[i] - path[i - 1] <= 1.5 * 250e3, 'a line from ' + path[i - 1] + ' to ' + path[i]);
      }
    };
    for (const [from, to] of [[0, 615e6], [280e6, 410e6], [313e6, 377e6], [314.2e6, 316.1e6], [100e6, 1100e6]]) {
      await page.evaluate((a, b) => window.strmView.setView(a, b), from, to);
      await settle(page);
      for (const lane of [3, events]) {
        const d = await checkLaneAgainstLibrary(page, demoManifest, lane);
        if (lane === events)
          gapless(d);
      }
    }
    await page.evaluate(() => window.strmView.setView(0, 615e6));
    await settle(page);
    const whole = await drawn(page, events);
    assert.equal(whole.mode, 0);
    assert.ok(whole.paths.length >= 2, 'the pause breaks the whole view\'s envelope');
    await page.evaluate(() => window.strmView.setView(300e6, 390e6));
    await settle(page);
    const near = await drawn(page, events);
    assert.equal(near.mode, 1);
    assert.equal(near.paths.length, 2, 'one line on each side of the pause');
  });

  await t.test('a high-pass and a notch filter at deep zoom are what SciPy computes from the same samples', async (t2) => {
    const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    try {
      execFileSync(python, ['-c', 'import scipy.signal'], { stdio: 'ignore' });
    } catch {
      t2.skip(python + ' cannot import scipy');
      return;
    }
    await page.click('#filter-hp', { clickCount: 3 });
    await page.keyboard.type('0.5');
    await page.keyboard.press('Tab');
    await page.select('#filter-notch', '50');
    // Far more samples than the server reads, so that SciPy's edges lie far outside the views compared.
    const long = JSON.parse(execFileSync(helper, ['samples', demoManifest, '0', String(140e6), String(300e6)],
      { env, encoding: 'utf8', maxBuffer: 1 << 28 }));
    const script = 'import sys, json\nimport numpy as np\nfrom scipy import signal\n' +
      'd = json.load(sys.stdin)\nfs = 256.0\n' +
      'sos = np.vstack([signal.butter(2, 0.5, "highpass", fs=fs, output="sos"), ' +
      'signal.tf2sos(*signal.iirnotch(50.0, 30.0, fs=fs))])\n' +
      'print(json.dumps(list(signal.sosfiltfilt(sos, np.array(d["values"])))))\n';
    const reference = JSON.parse(execFileSync(python, ['-c', script], { input: JSON.stringify(long),
      encoding: 'utf8', maxBuffer: 1 << 28 }));
    const at = new Map(long.times.map((time, i) => [time, reference[i]]));
    const spread = Math.max(...reference) - Math.min(...reference);
    for (const [from, to] of [[220e6, 222e6], [200e6, 230e6]]) {
      await page.evaluate((a, b) => window.strmView.setView(a, b), from, to);
      await settle(page);
      const d = await drawn(page, 0);
      assert.ok(d.filtered, 'filtered at ' + from);
      const close = (got, want, what) => assert.ok(Math.abs(got - want) <= 1e-6 * spread, what + ': ' + got +
        ' against ' + want);
      if (d.mode === 1) {
        for (let i = 0; i < d.values.length; i += 2)
          close(d.values[i + 1], at.get(d.values[i]), 'sample at ' + d.values[i]);
        continue;
      }
      const edge = (c) => d.from + Math.round(c * (d.to - d.from) / d.columns);
      let column = 0;
      const low = new Array(d.columns).fill(Infinity);
      const high = new Array(d.columns).fill(-Infinity);
      long.times.forEach((time, i) => {
        while (column < d.columns && time >= edge(column + 1))
          ++column;
        if (time >= d.from && column < d.columns) {
          low[column] = Math.min(low[column], reference[i]);
          high[column] = Math.max(high[column], reference[i]);
        }
      });
      for (let c = 0; c < d.columns; ++c) {
        close(d.values[2 * c], low[c], 'column ' + c + ' minimum');
        close(d.values[2 * c + 1], high[c], 'column ' + c + ' maximum');
      }
    }
    const note = (lane) => page.$eval('.lane[data-lane="' + lane + '"] .filter', (e) => e.textContent);
    assert.equal(await note(0), 'filtered HP 0.5 Hz, notch 50 Hz');
    // A lane of its own filter, the others keeping the one of every lane; then every lane's again.
    await page.select('#filter-lane', '1');
    await page.click('#filter-hp', { clickCount: 3 });
    await page.keyboard.type('1');
    await page.keyboard.press('Tab');
    await settle(page);
    assert.equal(await note(1), 'filtered HP 1 Hz, notch 50 Hz');
    assert.equal(await note(0), 'filtered HP 0.5 Hz, notch 50 Hz');
    await page.click('#filter-reset');
    await settle(page);
    assert.equal(await note(1), 'filtered HP 0.5 Hz, notch 50 Hz');
    await page.select('#filter-lane', 'all');
    // The whole demo is few enough samples to filter too (a night is not: its lanes say so).
    await page.evaluate(() => window.strmView.setView(0, 615e6));
    await settle(page);
    assert.ok((await drawn(page, 0)).filtered, 'the whole demo filtered');
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.match(await page.evaluate(() => location.hash), /filter=hp%3A0\.5%2Cnotch%3A50/);
    await page.click('#filter-hp', { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Tab');
    await page.select('#filter-notch', '0');
    await page.evaluate(() => document.activeElement.blur());
    await settle(page);
    await checkLaneAgainstLibrary(page, demoManifest, 0);
  });

  await t.test('keys and dragging pan the view', async () => {
    await page.evaluate(() => window.strmView.setView(100e6, 160e6));
    await settle(page);
    const before = await view(page);
    await page.keyboard.press('ArrowRight');
    await settle(page);
    const right = await view(page);
    assert.ok(Math.abs(right.from - (before.from + 0.1 * (before.to - before.from))) < 1, 'ArrowRight pans a tenth');
    const start = await plotPoint(page, 1, 800);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x - 300, start.y, { steps: 5 });
    await page.mouse.up();
    await settle(page);
    const dragged = await view(page);
    const width = await page.evaluate(() => document.getElementById('lanes').clientWidth - 180);
    const expected = right.from + 300 / width * (right.to - right.from);
    assert.ok(Math.abs(dragged.from - expected) < (right.to - right.from) / width, 'a drag moves the view with it');
    for (const lane of signalLanes)
      await checkLaneAgainstLibrary(page, demoManifest, lane);
    // Back to the whole recording, drawn again from the columns kept since the start.
    const asked = [];
    const onRequest = (request) => request.url().includes('api/columns') && asked.push(request.url());
    page.on('request', onRequest);
    await page.keyboard.press('0');
    await settle(page);
    page.off('request', onRequest);
    assert.deepEqual(asked, [], 'no request for a view already fetched');
    await checkLaneAgainstLibrary(page, demoManifest, 0);
  });

  await t.test('lanes are hidden and resized, and the URL keeps both', async () => {
    await page.click('#show-lane-2');
    const handle = await page.$('.lane[data-lane="1"] .resize');
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + 300, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, box.y + box.height / 2 + 50, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    const lanes = await page.evaluate(() => [...document.querySelectorAll('.lane')].map((lane) => ({
      hidden: lane.classList.contains('hidden'), height: lane.getBoundingClientRect().height })));
    assert.ok(lanes[2].hidden, 'lane 2 hidden');
    assert.equal(lanes[1].height, 92 + 50, 'lane 1 taller by the drag');
    await checkLaneAgainstLibrary(page, demoManifest, 1);
    await new Promise((resolve) => setTimeout(resolve, 400));
    const hash = new URLSearchParams((await page.evaluate(() => location.hash)).slice(1));
    assert.equal(hash.get('hide'), '2');
    assert.equal(hash.get('heights'), '1:142');
    await page.click('#show-lane-2');
    await settle(page);
    await checkLaneAgainstLibrary(page, demoManifest, 2);
  });

  await t.test('the view survives a reload through the URL', async () => {
    await page.evaluate(() => window.strmView.setView(222e6, 233e6));
    await settle(page);
    await new Promise((resolve) => setTimeout(resolve, 400));
    await page.reload();
    await page.waitForFunction(() => window.strmView && window.strmView.ready === true);
    await settle(page);
    const restored = await view(page);
    assert.equal(Math.round(restored.from), 222e6);
    assert.equal(Math.round(restored.to), 233e6);
  });

  await t.test('an annotation chosen from the list brings it into view', async () => {
    const annotations = await page.evaluate(() => window.strmView.state.recording.annotations);
    assert.ok(annotations.length > 0, 'the recording has annotations');
    const pick = Math.floor(annotations.length / 2);
    await page.click('#annotation-list li[data-annotation="' + pick + '"]');
    await settle(page);
    const shown = await view(page);
    const { cursor } = await page.evaluate(() => ({ cursor: window.strmView.state.cursor }));
    assert.ok(shown.from <= annotations[pick].onset && annotations[pick].onset <= shown.to);
    assert.equal(cursor, annotations[pick].onset);
    // From the whole recording, the first annotation does not scroll the view before the recording.
    await page.keyboard.press('0');
    await page.click('#annotation-list li[data-annotation="0"]');
    await settle(page);
    const first = await view(page);
    const recording = await page.evaluate(() => window.strmView.state.recording);
    assert.ok(first.from >= recording.from && first.to <= recording.to, JSON.stringify(first));
    // Its onset is listed to the millisecond.
    assert.match(await page.$eval('#annotation-list li[data-annotation="0"] .onset', (e) => e.textContent),
      /^\d\d:\d\d:\d\d\.\d{3}$/);
  });

  await t.test('a pinch zooms about its centre, and the finger left then pans the pinched view', async () => {
    await page.evaluate(() => window.strmView.setView(100e6, 160e6));
    await settle(page);
    const before = await view(page);
    const { cursor } = await page.evaluate(() => ({ cursor: window.strmView.state.cursor }));
    const width = await page.evaluate(() => document.getElementById('lanes').clientWidth - 180);
    const centre = await plotPoint(page, 1, 700);
    // Two fingers 200 px apart spread to 400 px: twice the zoom, the time under their centre kept there.
    const left = await page.touchscreen.touchStart(centre.x - 100, centre.y);
    const right = await page.touchscreen.touchStart(centre.x + 100, centre.y);
    for (let step = 1; step <= 5; ++step) {
      await left.move(centre.x - 100 - 20 * step, centre.y);
      await right.move(centre.x + 100 + 20 * step, centre.y);
    }
    await right.end();
    await settle(page);
    const pinched = await view(page);
    const span = before.to - before.from;
    const timeAtCentre = before.from + 700 / width * span;
    assert.ok(Math.abs((pinched.to - pinched.from) - span / 2) < 1, 'twice the zoom: ' + JSON.stringify(pinched));
    assert.ok(Math.abs(pinched.from + 700 / width * (pinched.to - pinched.from) - timeAtCentre) < 1,
      'the time under the pinch centre stays there');
    for (const lane of signalLanes)
      await checkLaneAgainstLibrary(page, demoManifest, lane);
    // The finger left drags the pinched view along, not the one from before the pinch.
    for (let step = 1; step <= 5; ++step)
      await left.move(centre.x - 200 - 20 * step, centre.y);
    await left.end();
    await settle(page);
    const dragged = await view(page);
    const shift = 100 / width * (pinched.to - pinched.from);
    assert.ok(Math.abs(dragged.from - (pinched.from + shift)) < 1 && Math.abs(dragged.to - (pinched.to + shift)) < 1,
      'the finger left pans: ' + JSON.stringify({ pinched, dragged }));
    assert.equal(await page.evaluate(() => window.strmView.state.cursor), cursor, 'a pinch sets no cursor');
    await checkLaneAgainstLibrary(page, demoManifest, 1);
    // A touchpad's pinch arrives as a wheel event with the control key: it zooms about the pointer too.
    await page.mouse.move(centre.x, centre.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up('Control');
    await settle(page);
    const wheeled = await view(page);
    const timeAtPointer = dragged.from + 700 / width * (dragged.to - dragged.from);
    assert.ok(Math.abs((wheeled.to - wheeled.from) * 1.5 - (dragged.to - dragged.from)) < 1, 'zoomed in by a step');
    assert.ok(Math.abs(wheeled.from + 700 / width * (wheeled.to - wheeled.from) - timeAtPointer) < 1,
      'the time under the pointer stays there');
    await checkLaneAgainstLibrary(page, demoManifest, 1);
  });

  await t.test('the cursor shows every lane\'s value, the audio level in dBFS', async () => {
    const media = await page.evaluate(() => window.strmView.state.recording.media.find((m) => m.kind === 'audio'));
    await page.evaluate((m) => window.strmView.setView(m.offset - 10e6, m.offset + 50e6), media);
    await settle(page);
    const point = await plotPoint(page, 0, 600);
    await page.mouse.move(point.x, point.y);
    // the values of a hover arrive lane by lane: wait for the ones checked below
    await page.waitForFunction(() => {
      const values = [...document.querySelectorAll('.lane .value')];
      return values.length >= 6 && [0, 4, 5].every((lane) => values[lane].textContent);
    });
    const values = await page.evaluate(() => [...document.querySelectorAll('.lane')].map((lane) =>
      lane.querySelector('.value').textContent));
    assert.match(values[0], /^-?[0-9]+ uV$/);
    for (const lane of [4, 5])
      assert.match(values[lane], /^RMS -?[0-9]+\.[0-9] dBFS, peak -?[0-9]+\.[0-9] dBFS$/);
  });

  await t.test('only lanes in view are asked for, and overtaken requests are cancelled', async () => {
    const asked = [];
    const numbered = [];
    const cancelled = [];
    const onRequest = (request) => {
      if (request.url().includes('api/columns')) {
        const params = new URL(request.url()).searchParams;
        asked.push(params.get('lanes'));
        numbered.push({ page: params.get('page'), view: Number(params.get('view')) });
      }
    };
    const onFailure = (request) => {
      if (request.url().includes('api/columns'))
        cancelled.push(request.url());
    };
    page.on('request', onRequest);
    page.on('requestfailed', onFailure);
    const url = page.url().split('#')[0];
    await page.goto(url + '#view=0,615000000&heights=0:600,1:600');
    await page.reload();  // a new hash alone does not load the page again
    await page.waitForFunction(() => window.strmView && window.strmView.ready === true);
    await settle(page);
    assert.ok(asked.length > 0 && asked.every((lanes) => lanes.split(',').every((l) => l === '0' || l === '1')),
      'with two tall lanes on top only they are asked for: ' + asked.join(' | '));
    await page.evaluate(() => { document.getElementById('lanes').scrollTop = 1200; });
    await settle(page);
    assert.ok(asked.some((lanes) => lanes.split(',').includes('3')), 'lanes scrolled into view are asked for');
    // Wheel events faster than the answers: the older requests give way to the newest, in the page and
    // on the server, and the view of the last step is drawn as the library answers it.
    const point = await plotPoint(page, 3, 500);
    await page.mouse.move(point.x, point.y);
    const before = await view(page);
    const overtaken = [];
    const onResponse = (response) => response.url().includes('api/columns') && response.status() === 409 &&
      overtaken.push(response.url());
    page.on('response', onResponse);
    numbered.length = 0;
    for (let i = 0; i < 12; ++i)
      page.mouse.wheel({ deltaY: -60 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await settle(page);
    page.off('response', onResponse);
    const after = await view(page);
    const expectedSpan = (before.to - before.from) * Math.pow(1.5, -0.6 * 12);
    assert.ok(Math.abs((after.to - after.from) / expectedSpan - 1) < 1e-6, 'the view of the last wheel step');
    const shown = await page.evaluate(() => {
      const box = document.getElementById('lanes');
      return window.strmView.state.lanes.filter((lane) => lane.d.kind === 'signal' && lane.shown &&
        lane.row.offsetTop < box.scrollTop + box.clientHeight && lane.row.offsetTop + lane.height > box.scrollTop)
        .map((lane) => lane.index);
    });
    assert.ok(shown.includes(3), 'lane 3 in view: ' + shown);
    for (const lane of shown)
      await checkLaneAgainstLibrary(page, demoManifest, lane);
    page.off('request', onRequest);
    page.off('requestfailed', onFailure);
    assert.ok(numbered.length > 0 && numbered.every((n) => /^[0-9a-f]{32}$/.test(n.page) &&
      n.page === numbered[0].page),
      'one page id in every columns request');
    assert.ok(numbered.every((n, i) => i === 0 || n.view > numbered[i - 1].view), 'rising view numbers');
    console.log('columns requests while zooming fast: ' + cancelled.length + ' cancelled by the page, ' +
      overtaken.length + ' answered as overtaken');
    await page.goto(url + '#view=0,615000000');
    await page.reload();
    await page.waitForFunction(() => window.strmView && window.strmView.ready === true);
    await settle(page);
  });

  await t.test('playback moves the playhead with the media clock', async () => {
    const media = await page.evaluate(() => window.strmView.state.recording.media.find((m) => m.kind === 'audio'));
    await page.evaluate((m) => {
      window.strmView.setView(m.offset - 20e6, m.offset + 40e6);
      window.strmView.state.cursor = m.offset + 2e6;
    }, media);
    await settle(page);
    await page.click('#play');
    // Playing has begun once the media clock runs past where it was started.
    await page.waitForFunction(() => document.getElementById('audio').currentTime > 2.05, { timeout: 10000 });
    const sample = () => page.evaluate(() => {
      const audio = document.getElementById('audio');
      const video = document.getElementById('video');
      const s = window.strmView.state;
      const playhead = document.getElementById('playhead');
      const m = s.clock.media;
      const v = s.videoMedia;
      return { media: audio.currentTime, mapped: m.offset + audio.currentTime * 1e6 * m.stretch, playTime: s.playTime,
        video: video.currentTime, videoWanted: (s.playTime - v.offset) / v.stretch / 1e6, videoPaused: video.paused,
        left: parseFloat(playhead.style.left), hidden: playhead.classList.contains('hidden'),
        x: 180 + (s.playTime - s.from) / (s.to - s.from) * (document.getElementById('lanes').clientWidth - 180) };
    });
    const first = await sample();
    await new Promise((resolve) => setTimeout(resolve, 1200));
    const second = await sample();
    await page.click('#play');
    for (const s of [first, second]) {
      assert.ok(!s.hidden, 'the playhead shows: ' + JSON.stringify(s));
      assert.ok(Math.abs(s.playTime - s.mapped) < 100e3, 'the playhead is within a frame or two of the media clock');
      assert.ok(Math.abs(s.left - s.x) < 1.5, 'the playhead is drawn at its time');
      assert.ok(!s.videoPaused && Math.abs(s.video - s.videoWanted) < 0.3, 'the video plays in step: ' +
        JSON.stringify(s));
    }
    const advanced = second.media - first.media;
    assert.ok(advanced > 0.6 && advanced < 2.5, 'the media clock ran: ' + advanced + ' s');
    assert.ok(Math.abs((second.playTime - first.playTime) / 1e6 - advanced) < 0.15, 'the playhead ran with it');
  });

  await t.test('selections and annotations are made, edited, moved, resized and deleted by mouse and keys', async () => {
    await page.evaluate(() => window.strmView.setView(100e6, 160e6));
    await settle(page);
    const width = await page.evaluate(() => document.getElementById('lanes').clientWidth - 180);
    const timeAt = (x) => 100e6 + x / width * 60e6;
    const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 60e6 / width, what + ': ' + a + ' against ' + b);
    const marks = () => page.evaluate(() => window.strmView.marks());
    const blur = () => page.evaluate(() => document.activeElement && document.activeElement.blur());
    const drag = async (from, to, y) => {
      await page.mouse.move(from, y);
      await page.mouse.down();
      await page.mouse.move(to, y, { steps: 5 });
      await page.mouse.up();
    };
    const initial = await marks();
    const count = initial.length;
    const isNew = (m) => !initial.some((old) => old.onset === m.onset && old.mark === m.mark);
    // A selection dragged on the time axis, named, moved and resized there.
    const axis = await page.$eval('#axis', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top }; });
    const ax = (x) => axis.x + 180 + x;
    await drag(ax(200), ax(400), axis.y + 20);
    let made = (await marks()).filter((m) => m.mark === 'selection' && isNew(m));
    assert.equal(made.length, 1, 'one new selection');
    near(made[0].onset, timeAt(200), 'its start');
    near(made[0].onset + made[0].duration, timeAt(400), 'its end');
    assert.equal(made[0].type, 'selection', 'named as such until renamed');
    await page.click('#mark-type', { clickCount: 3 });
    await page.keyboard.type('Artefact');
    await page.keyboard.press('Enter');
    await blur();
    await drag(ax(300), ax(350), axis.y + 20);  // inside: moves it
    await drag(ax(450), ax(500), axis.y + 20);  // its end edge, now at 450: resizes it
    made = (await marks()).filter((m) => m.type === 'Artefact');
    assert.equal(made.length, 1);
    near(made[0].onset, timeAt(250), 'moved start');
    near(made[0].onset + made[0].duration, timeAt(500), 'resized end');
    await page.keyboard.press('Delete');
    assert.equal((await marks()).filter((m) => m.type === 'Artefact').length, 0, 'deleted');
    await page.keyboard.down('Control');
    await page.keyboard.press('z');
    await page.keyboard.up('Control');
    assert.equal((await marks()).filter((m) => m.type === 'Artefact').length, 1, 'undone');

    // Annotations in the Marks lane: one without duration by a double click, one dragged out, moved.
    const marksLane = lanes.length;
    await page.$eval('.lane[data-lane="' + marksLane + '"]', (row) => row.scrollIntoView({ block: 'nearest' }));
    const lane = await plotPoint(page, marksLane, 0);
    await page.mouse.click(lane.x + 600, lane.y, { clickCount: 2 });
    await page.keyboard.type('Spindle');
    await page.keyboard.press('Enter');
    await blur();
    const instant = (await marks()).find((m) => m.type === 'Spindle');
    assert.ok(instant && instant.duration === null && instant.mark === 'annotation', JSON.stringify(instant));
    near(instant.onset, timeAt(600), 'the instant');
    await drag(lane.x + 700, lane.x + 800, lane.y);
    await page.click('#mark-type', { clickCount: 3 });
    await page.keyboard.type('K-complex');
    await page.keyboard.press('Enter');
    await blur();
    await drag(lane.x + 750, lane.x + 850, lane.y);
    const span = (await marks()).find((m) => m.type === 'K-complex');
    near(span.onset, timeAt(800), 'the moved span');
    near(span.duration, timeAt(100) - 100e6, 'its length');
    // The editor sets an exact onset.
    await page.click('#mark-onset', { clickCount: 3 });
    await page.keyboard.type('130.25');
    await page.keyboard.press('Enter');
    await blur();
    assert.equal((await marks()).find((m) => m.type === 'K-complex').onset, 130250000);
    await page.mouse.click(lane.x + 600, lane.y);
    await page.keyboard.press('Delete');
    assert.ok(!(await marks()).some((m) => m.type === 'Spindle'), 'the instant deleted');
    assert.equal((await marks()).length, count + 2, 'the selection and the span remain');
  });

  await t.test('scoring ten epochs by keys: each scored and the next shown, counted, in the hypnogram', async () => {
    await page.evaluate(() => { window.strmView.state.cursor = 1e6; });
    await page.keyboard.press('s');
    await settle(page);
    const start = await page.evaluate(() => window.strmView.state.scoring.at);
    const shown = await view(page);
    assert.equal(shown.from, start, 'the display window is the epoch');
    assert.equal(shown.to - shown.from, 30e6);
    const keys = ['w', '1', '2', '2', '3', '3', 'r', '2', '1', 'w'];
    const names = { w: 'W', 1: 'N1', 2: 'N2', 3: 'N3', r: 'R' };
    for (const key of keys)
      await page.keyboard.press(key);
    await settle(page);
    const scores = (await page.evaluate(() => window.strmView.marks())).filter((m) => m.mark === 'score');
    assert.deepEqual(scores.map((m) => [m.onset, m.duration, m.type]),
      keys.map((key, i) => [start + i * 30e6, 30e6, names[key]]));
    assert.equal(await page.evaluate(() => window.strmView.state.scoring.at), start + 10 * 30e6, 'on to the eleventh');
    const counts = await page.$$eval('#state-counts li', (items) => items.map((item) => item.textContent));
    assert.ok(counts.includes('N2 (2): 3 · 1.5 min'), counts.join(' | '));
    // Scoring an epoch again replaces its state; u leaves it unscored.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('u');
    assert.equal((await page.evaluate(() => window.strmView.marks())).filter((m) => m.mark === 'score').length, 9);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('w');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('2');
    const rescored = (await page.evaluate(() => window.strmView.marks())).filter((m) => m.mark === 'score');
    assert.deepEqual(rescored.map((m) => m.type), ['W', 'N1', 'N2', 'N2', 'N3', 'N3', 'R', 'N2', 'N2', 'W']);
    // A click on the hypnogram goes to the epoch there.
    const hypnogram = lanes.length + 1;
    await page.$eval('.lane[data-lane="' + hypnogram + '"]', (row) => row.scrollIntoView());
    const point = await plotPoint(page, hypnogram, 0);
    const width = await page.evaluate(() => document.getElementById('lanes').clientWidth - 180);
    const range = await page.evaluate(() => [window.strmView.state.recording.from, window.strmView.state.recording.to]);
    await page.mouse.click(point.x + width / 2, point.y);
    const middle = range[0] + (range[1] - range[0]) / 2;
    const at = await page.evaluate(() => window.strmView.state.scoring.at);
    assert.ok(at <= middle && middle < at + 30e6 && (at - range[0]) % 30e6 === 0, 'the epoch clicked: ' + at);
    await page.keyboard.press('s');
  });

  await t.test('the marks are saved, shown again on the next open, and read back by strm and MNE', async () => {
    const marks = await page.evaluate(() => window.strmView.saved().then(() => window.strmView.marks()));
    const again = await openPage(await startServer(demoManifest));
    assert.deepEqual(await again.evaluate(() => window.strmView.marks()), marks);
    await again.close();
    const rows = (file) => execFileSync(strm, ['annotations', path.join(demoFolder, file), '--csv'],
      { env, encoding: 'utf8' }).trim().split('\n').slice(1);
    const text = (type) => (/[",]/.test(type) ? '"' + type.replace(/"/g, '""') + '"' : type);
    const expected = marks.map((m) => (m.onset / 1e6).toFixed(6) + ',' +
      (m.duration == null ? '' : (m.duration / 1e6).toFixed(6)) + ',' + text(m.type || 'n/a'));
    assert.deepEqual(rows('recording.events.tsv'), expected);
    assert.deepEqual(rows('recording.annotations.edf'), expected.map((row) => row.replace(/,n\/a$/, ',')));
    // MNE reads the EDF+ file to the same events (an annotation without duration has 0 there).
    const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    let mne = false;
    try {
      execFileSync(python, ['-c', 'import mne'], { stdio: 'ignore' });
      mne = true;
    } catch {
      console.log(python + ' cannot import mne: the check of the saved files through MNE is skipped');
    }
    if (mne) {
      const script = 'import sys, mne\n' +
        'a = mne.read_annotations(sys.argv[1])\n' +
        'print("\\n".join("%.6f,%.6f,%s" % (o, d, t) for o, d, t in zip(a.onset, a.duration, a.description)))\n';
      const read = execFileSync(python, ['-c', script, path.join(demoFolder, 'recording.annotations.edf')],
        { encoding: 'utf8' }).trim().split('\n');
      // MNE orders ties its own way.
      assert.deepEqual(read.sort(), marks.map((m) => (m.onset / 1e6).toFixed(6) + ',' +
        ((m.duration || 0) / 1e6).toFixed(6) + ',' + m.type).sort());
    }
    // A change made just before the tab closes is saved as it goes.
    const quick = await openPage(await startServer(demoManifest));
    await quick.evaluate(() => window.strmView.setView(100e6, 160e6));
    await quick.$eval('.lane[data-lane="' + lanes.length + '"]', (row) => row.scrollIntoView({ block: 'nearest' }));
    const spot = await plotPoint(quick, lanes.length, 0);
    await quick.mouse.click(spot.x + 100, spot.y, { clickCount: 2 });
    await quick.keyboard.type('Closed at once');
    await quick.keyboard.press('Enter');
    await quick.close({ runBeforeUnload: true });
    let saved = '';
    for (let wait = 0; wait < 50 && !saved.includes('Closed at once'); ++wait) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      saved = fs.readFileSync(path.join(demoFolder, 'recording.events.tsv'), 'utf8');
    }
    assert.ok(saved.includes('\tClosed at once\tannotation\t'), 'saved as the tab closed');
  });

  await page.close();
});

test('a day of eight signals and 50,000 annotations: wheel zoom from the whole day to one second in 30 steps', async () => {
  const manifest = execFileSync(helper, ['long', path.join(work, 'day')], { env, encoding: 'utf8' }).trim();
  // 50,000 marks saved beside it before: annotations of 0.5 s every 1.728 s, shown in the Marks lane.
  let events = 'onset\tduration\ttrial_type\tmark\tcolor\n';
  for (let i = 0; i < 50000; ++i)
    events += (i * 1.728).toFixed(6) + '\t0.500000\tevent ' + i + '\tannotation\tn/a\n';
  fs.writeFileSync(path.join(path.dirname(manifest), 'recording.events.tsv'), events);
  const page = await openPage(await startServer(manifest));
  assert.equal(await page.evaluate(() => window.strmView.marks().length), 50000);
  const whole = await view(page);
  const point = await plotPoint(page, 0, 600);
  await page.mouse.move(point.x, point.y);
  // Thirty equal wheel steps from the span shown to one second.
  const deltaY = -100 * Math.log((whole.to - whole.from) / 1e6) / 30 / Math.log(1.5);
  await page.evaluate(() => { window.strmView.state.timings.length = 0; });
  for (let step = 0; step < 30; ++step) {
    await page.mouse.wheel({ deltaY });
    await settle(page);
    if (step % 10 === 9)
      await checkLaneAgainstLibrary(page, manifest, 7);
  }
  const end = await view(page);
  assert.ok(Math.abs((end.to - end.from) / 1e6 - 1) < 0.01, 'one second in view at the end');
  const timings = await page.evaluate(() => window.strmView.state.timings.slice());
  assert.equal(timings.length, 30, 'every step was timed');
  const sorted = [...timings].sort((a, b) => a - b);
  const median = (sorted[14] + sorted[15]) / 2;
  console.log('wheel event to finished frame over 30 steps, day to 1 s, 8 lanes and 50,000 annotations: median ' + median.toFixed(1) +
    ' ms, worst ' + sorted[29].toFixed(1) + ' ms; by step: ' + timings.map((v) => v.toFixed(0)).join(' '));
  await page.close();
});

// A page whose every text drawn on a canvas (the time axis' and the lanes' among them) is kept in
// window.drawnTexts.
async function openPageKeepingTexts(url) {
  const page = await (await openBrowser()).newPage();
  await page.evaluateOnNewDocument(() => {
    window.drawnTexts = [];
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      window.drawnTexts.push(String(text));
      return fillText.call(this, text, ...rest);
    };
  });
  await page.goto(url);
  await page.waitForFunction(() => window.strmView && window.strmView.ready === true);
  await settle(page);
  return page;
}

test('an audio file given as it is lies on a relative axis: seconds from its start, no date', async () => {
  const page = await openPageKeepingTexts(await startServer(path.join(demoFolder, 'room.wav')));
  const header = await page.$eval('#range', (e) => e.textContent);
  assert.match(header, /^00:00:00\.000 – 00:02:00\.000 from the start \(no date-time\)/);
  const texts = await page.evaluate(() => window.drawnTexts);
  assert.ok(texts.includes('00:01:00'), 'a minute from the start on the axis: ' + texts.join(' '));
  assert.ok(!texts.some((text) => text.includes('1970') || text === 'UTC'), 'no date nor zone: ' + texts.join(' '));
  await page.close();
});

test('a video read from its file: the frame at the cursor shown and sought, its dropped frames on its lane', async () => {
  const folder = path.join(work, 'film');
  fs.mkdirSync(folder);
  // 4 s at 25 frames/s with frames 20 and 21 dropped: frame 20 of the file is the 22nd filmed.
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=gray:s=64x48:r=25:d=4',
    '-vf', "select='not(eq(n\\,20)+eq(n\\,21))'", '-fps_mode', 'passthrough', '-c:v', 'libvpx',
    path.join(folder, 'film.webm')]);
  fs.writeFileSync(path.join(folder, 'pulse.csv'), '# start: 2024-01-01T00:00:00Z\ntime,v\n0,1\n1,2\n2,3\n3,4\n');
  fs.writeFileSync(path.join(folder, 'film.json'), JSON.stringify({ reference: '2024-01-01T00:00:00Z', streams: [
    { kind: 'phys', name: 'pulse', files: ['pulse.csv'] }, { kind: 'video', name: 'camera', file: 'film.webm' }] }));
  const page = await openPageKeepingTexts(await startServer(path.join(folder, 'film.json')));
  await page.evaluate(() => window.strmView.setView(0, 4e6));
  await settle(page);
  const times = await page.evaluate(() => window.strmView.state.recording.media[0].frames.times);
  assert.equal(times.length, 98);
  assert.equal(times[20] - times[19], 120000, 'the gap of the two dropped frames');
  assert.ok((await page.evaluate(() => window.drawnTexts)).includes('2 dropped'), 'the gap drawn on the lane');
  // A click on the first lane places the cursor; the panel names the frame shown then, by own times.
  for (const x of [90, 300, 700]) {
    const point = await plotPoint(page, 0, x);
    await page.mouse.click(point.x, point.y);
    const cursor = await page.evaluate(() => window.strmView.state.cursor);
    const frame = times.filter((t) => t <= cursor).length - 1;
    assert.equal(await page.$eval('#video-frame', (e) => e.textContent), 'frame ' + frame + ' of 98', 'at ' + cursor);
    await page.waitForFunction((want) => Math.abs(document.getElementById('video').currentTime - want) < 1e-6,
      { timeout: 5000 }, times[frame] / 1e6 + 0.001);
  }
  await page.close();
});
