// Shared set-up of the page tests: a tiny local server for ui/ with the same
// content security policy as the shell, Debian's Chromium, and a stub of the
// shell's page interface whose replies each test scripts.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = process.env.RAVLO_UI_DIR || path.resolve(here, '../../ui');

// The shell's policy, with our own origin in place of its scheme.
const CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
  + "connect-src 'self'; base-uri 'none'; form-action 'none'";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// Each build embeds its own system's platform.js with the pages. A page
// opened under /windows/ gets the Windows build's, any other the Linux one's.
export const SYSTEMS = ['linux', 'windows'];

function fileFor(urlPath) {
  const parts = urlPath.split('/').filter((part) => part !== '');
  const name = parts.length > 0 ? parts[parts.length - 1] : '';
  if (name !== 'platform.js') return path.join(uiDir, path.basename(name));
  const system = parts.length > 1 && SYSTEMS.includes(parts[0]) ? parts[0] : 'linux';
  return path.join(uiDir, system, name);
}

export async function startServer() {
  const server = http.createServer((req, res) => {
    const file = fileFor(new URL(req.url, 'http://x').pathname);
    const name = path.basename(file);
    if (!fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
    });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.RAVLO_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // Playwright gives every launch a fresh temporary profile of its own.
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// Runs in the page before any of its scripts: the stand-in for the shell.
function installStub() {
  const stub = {
    calls: [],
    replies: {},
    deferred: {},
    waiting: {},
    listeners: {},
    visible: false,
    focused: false,
    closed: false,
    minimized: false,
    errors: [],
  };
  window.__stub = stub;
  window.addEventListener('error', (e) => stub.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => stub.errors.push('unhandled: ' + String(e.reason)));
  document.addEventListener('securitypolicyviolation', (e) => stub.errors.push('csp: ' + e.violatedDirective));
  stub.emit = (event, payload) => {
    for (const handler of stub.listeners[event] || []) handler({ event, payload });
  };
  stub.settle = (command, outcome) => {
    const entry = stub.waiting[command].shift();
    if ('error' in outcome) entry.reject(outcome.error);
    else entry.resolve(outcome.value);
  };
  window.ravlo = {
    invoke(command, args) {
      stub.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (stub.deferred[command]) {
        return new Promise((resolve, reject) => {
          (stub.waiting[command] = stub.waiting[command] || []).push({ resolve, reject });
        });
      }
      const reply = stub.replies[command];
      try {
        const value = typeof reply === 'function' ? reply(args) : reply;
        if (value && typeof value === 'object' && 'error' in value && Object.keys(value).length === 1) {
          return Promise.reject(value.error);
        }
        return Promise.resolve(value === undefined ? null : JSON.parse(JSON.stringify(value)));
      } catch (err) {
        return Promise.reject(String(err));
      }
    },
    listen(event, handler) {
      (stub.listeners[event] = stub.listeners[event] || []).push(handler);
      return () => {
        stub.listeners[event] = stub.listeners[event].filter((h) => h !== handler);
      };
    },
    window: {
      isVisible: () => Promise.resolve(stub.visible),
      show: () => { stub.visible = true; stub.calls.push({ command: 'window.show' }); return Promise.resolve(); },
      setFocus: () => { stub.focused = true; stub.calls.push({ command: 'window.setFocus' }); return Promise.resolve(); },
      minimize: () => { stub.minimized = true; return Promise.resolve(); },
      close: () => { stub.closed = true; stub.calls.push({ command: 'window.close' }); return Promise.resolve(); },
      startDragging: () => { stub.calls.push({ command: 'window.startDragging' }); return Promise.resolve(); },
    },
  };
}

// Opens a page with the stub in place. `setup` runs in the page before the
// page scripts, with `data`, and fills window.__stub.replies.
export async function openPage(browser, base, file, setup, data, { clock = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 720, height: 900 } });
  const page = await context.newPage();
  if (clock) {
    // Time stands still unless a test moves it.
    // The installed clock runs until paused, so pause well ahead of it even
    // on a slow machine.
    await page.clock.install({ time: new Date('2025-01-02T12:04:05') });
    await page.clock.pauseAt(new Date('2025-01-02T13:04:05'));
  }
  await page.addInitScript(installStub);
  await page.addInitScript(setup, data);
  await page.goto(base + file);
  return page;
}

export function calls(page, command) {
  return page.evaluate((c) => window.__stub.calls.filter((x) => x.command === c), command);
}

export function allCalls(page) {
  return page.evaluate(() => window.__stub.calls);
}

export function pageErrors(page) {
  return page.evaluate(() => window.__stub.errors);
}

const realDelay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls with real time (the page's clock may be frozen).
export async function waitFor(page, predicate, arg, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + predicate.toString());
    await realDelay(20);
  }
}

// Lets promise callbacks in the page run to their end.
export async function settle(page) {
  for (let i = 0; i < 5; i += 1) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await realDelay(30);
}

export const HOSTILE = '<img src=x onerror="window.__pwned=1">';

export const outDir = process.env.RAVLO_PAGES_OUT || path.join(here, 'test-results');

// Decodes the 8-bit RGB or RGBA, non-interlaced PNGs that Chromium's
// screenshots are, so tests can look at what was drawn.
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('ascii', offset + 4, offset + 8);
    const data = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, colour, , , interlace] = [data[8], data[9], data[10], data[11], data[12]];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) throw new Error('unsupported PNG');
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predicted = pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
      }
      pixels[y * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return {
    width,
    height,
    // [r, g, b] of the pixel at page coordinates (rounded down).
    at(x, y) {
      const i = Math.floor(y) * stride + Math.floor(x) * channels;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}
