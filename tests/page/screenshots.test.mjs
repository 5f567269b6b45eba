// A picture of each of the nine screens as the 440 × 660 window shows it, for people to
// look at: build/artifacts/page/<screen>.png under the repository root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';

const OUT = join(h.ROOT, 'build', 'artifacts', 'page');
const START = '2026-03-05T14:00:00+01:00';
const CODE = 'K7Q-2M4';
const TECH = 'Giulia Ferri';

// In showing order; perm is reached through the form, as a user reaches it.
const VIEWS = [
  ['form', { screen: 'form', office_open: true }],
  ['perm', null],
  ['sending', { screen: 'sending', office_open: true }],
  ['wait', { screen: 'wait', code: CODE, office_open: false }],
  ['connecting', { screen: 'connecting', code: CODE, technician: TECH, office_open: true }],
  ['live', { screen: 'live', code: CODE, technician: TECH, office_open: true, started_at: START, expires_at: '2026-03-05T16:00:00+01:00' }],
  ['end', { screen: 'end', code: CODE, technician: TECH, office_open: true, message: 'stopped_by_you', started_at: START, ended_at: '2026-03-05T14:25:00+01:00' }],
  ['none', { screen: 'none', code: CODE, office_open: true }],
  ['error', { screen: 'error', code: CODE, office_open: true, message: 'teardown_incomplete' }],
];

let browser;
before(async () => { browser = await h.launch(); mkdirSync(OUT, { recursive: true }); });
after(() => browser.close());

test('each of the nine screens is pictured at 440 × 660', async (t) => {
  const page = await h.loadWithClock(browser, t, Date.parse(START) + (12 * 60 + 34) * 1000, {
    perm: { supported: true, screen: true, ax: false },
  });
  for (const [screen, view] of VIEWS) {
    if (view) await h.render(page, view);
    else await h.submitForm(page, { name: 'Mario Rossi', company: 'Rossi Impianti srl', contact: '333 123 4567', problem: 'La stampante non stampa.' });
    await page.waitForFunction(s => !document.querySelector(`[data-v="${s}"]`).hidden, screen);
    await page.mouse.move(0, 0);
    const file = join(OUT, `${screen}.png`);
    await page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
    const png = readFileSync(file);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [440, 660], screen);
  }
});
