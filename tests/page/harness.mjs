// Shared fixture for the assistance page tests: one chromium per test file, one tab that
// loads the page afresh for each test, and a stand-in for the window host's script bridge.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { runInNewContext } from 'node:vm';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const ROOT = fileURLToPath(new URL('../../', import.meta.url));
export const PAGE_FILE = new URL('../../src/app/assistance_page.html', import.meta.url);
export const PLACEHOLDER = '__TERVAN_NONCE__';
export const NONCE = 'ab'.repeat(32);
export const SOURCE = readFileSync(PAGE_FILE, 'utf8');

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The page as the build embeds it for a help desk's phone and privacy address, through
// the build's own page.cmake; throws with cmake's message when the build refuses them.
export function builtPage({ phone = '', privacy = '' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tervan-built-'));
  const out = join(dir, 'page_embed.cpp');
  execFileSync('cmake', [`-DPAGE=${fileURLToPath(PAGE_FILE)}`, `-DOUT=${out}`, `-DPHONE=${phone}`,
    `-DPRIVACY=${privacy}`, '-P', join(ROOT, 'src/app/page.cmake')], { stdio: 'pipe' });
  const cpp = readFileSync(out, 'utf8');
  return cpp.slice(cpp.indexOf('R"tervan_page(') + 14, cpp.lastIndexOf(')tervan_page"'));
}

// The page as the host loads it: the placeholder replaced with a nonce, a document of its
// own; desk: the help desk's settings the build puts in (none: the page as written).
const loaded = new Map();
function pageURL(desk) {
  const key = JSON.stringify(desk ?? null);
  if (!loaded.has(key)) {
    const dir = mkdtempSync(join(tmpdir(), 'tervan-page-'));
    loaded.set(key, pathToFileURL(join(dir, 'page.html')).href);
    writeFileSync(join(dir, 'page.html'), (desk ? builtPage(desk) : SOURCE).replace(PLACEHOLDER, NONCE));
  }
  return loaded.get(key);
}

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
}

// Runs in the page before its own script: defines the eight host functions, each
// recording its call and answering with a promise, as the real bridge does. The test
// passes its answers in the page address; without them the page has no host at all.
function standIn() {
  const given = new URLSearchParams(location.search).get('bridge');
  if (given === null) return;
  const bridge = { calls: [], ...JSON.parse(given) };
  window.__bridge = bridge;
  // ready 'reject' stands for a host call that fails.
  const answers = {
    tervanReady: () => (bridge.ready === 'reject' ? Promise.reject(new Error('host failed')) : bridge.ready),
    tervanPerm: () => bridge.perm,
  };
  for (const name of ['tervanReady', 'tervanSubmit', 'tervanCancel', 'tervanStop',
    'tervanRetry', 'tervanClose', 'tervanPerm', 'tervanOpenPane']) {
    window[name] = (...args) => {
      bridge.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return Promise.resolve(answers[name] ? answers[name]() : null);
    };
  }
}

// A tab in a 440 × 660 window, Italian, in Rome's time zone; clock: a start time for a
// fake clock that only the test moves on; size: another viewport and its scale.
export async function newTab(browser, { clock, size } = {}) {
  const context = await browser.newContext({
    viewport: size ? { width: size.width, height: size.height } : { width: 440, height: 660 },
    deviceScaleFactor: size?.scale ?? 1, locale: 'it-IT', timezoneId: 'Europe/Rome',
  });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', e => page.problems.push(String(e)));
  page.on('console', m => { if (m.type() === 'error' || m.type() === 'warning') page.problems.push(m.text()); });
  if (clock !== undefined) {
    await page.clock.install({ time: clock - 60000 });
    await page.clock.pauseAt(clock);
  }
  await page.addInitScript(standIn);
  return page;
}

// Loads the page in the tab. Options: ready (the view tervanReady yields), perm (what
// tervanPerm yields), bridge:false (no host functions), reducedMotion, desk (the help
// desk's phone and privacy address as the build sets them). The test fails if the page
// reports an error or a warning while it runs.
export async function load(page, t, { ready = { screen: 'form', office_open: true }, perm = { supported: false },
  bridge = true, reducedMotion = 'no-preference', desk } = {}) {
  page.problems.length = 0;
  t.after(() => assert.deepEqual(page.problems, [], 'the page reported errors'));
  await page.emulateMedia({ reducedMotion });
  const query = bridge ? `?bridge=${encodeURIComponent(JSON.stringify({ ready, perm }))}` : '';
  await page.goto(pageURL(desk) + query);
  return page;
}

export const render = (page, view) => page.evaluate(v => window.tervanRender(v), view);
export const calls = page => page.evaluate(() => window.__bridge.calls);
export const lastCall = async (page, name) => (await calls(page)).filter(c => c.name === name).at(-1);
export const waitForCall = (page, name) =>
  page.waitForFunction(n => window.__bridge.calls.some(c => c.name === n), name);
export const setPerm = (page, perm) => page.evaluate(p => { window.__bridge.perm = p; }, perm);

export function visibleScreen(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-v]')]
    .filter(s => !s.hidden).map(s => s.dataset.v).join(','));
}

// What a user reads in an element: its rendered text, or null when it is not shown.
export function seen(page, selector) {
  return look(page, [selector]).then(([text]) => text);
}

// The same for several elements at once, in one round trip.
export function look(page, selectors) {
  return page.evaluate(list => list.map(sel => {
    const el = document.querySelector(sel);
    return el && el.checkVisibility() ? el.innerText : null;
  }), selectors);
}

export const inScreen = (screen, inner) => `[data-v="${screen}"] ${inner}`;

export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    return el.dataset.t || el.dataset.act || el.id || el.tagName.toLowerCase();
  });
}

// Fills the four fields as a user would, then presses the request button.
export async function submitForm(page, fields) {
  for (const [key, value] of Object.entries(fields)) await page.fill(`[name="${key}"]`, value);
  await page.click('[data-t="btn_request"]');
}

// The page's text table, evaluated from its source as the object literal it is.
export function textTable() {
  const literal = /const T = Object\.freeze\((\{[\s\S]*?\n\})\);/.exec(SOURCE)[1];
  return runInNewContext(`(${literal})`);
}

// A tab of its own with a fake clock set to time, closed after the test.
export async function loadWithClock(browser, t, time, opts) {
  const page = await newTab(browser, { clock: time });
  t.after(() => page.context().close());
  return load(page, t, opts);
}
