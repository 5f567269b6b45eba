// What the page tells a customer about who is helping them: the help desk's number, the
// warning about callers posing as the help desk, what the request sends, and headings
// that say what went wrong.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

let browser;
let tab;
before(async () => { browser = await h.launch(); tab = await h.newTab(browser); });
after(() => browser.close());

const START = '2026-03-05T14:00:00+01:00';
const END = '2026-03-05T14:20:00+01:00';
const SCAM = 'Quillo non telefona mai per primo per farti installare questo programma: vai avanti solo se hai chiesto tu assistenza.';
const PRIVACY = 'Con la richiesta inviamo a Quillo i dati del modulo, il nome di questo computer e il suo sistema operativo: servono solo per questa richiesta.';

// One view per screen the host can show.
const SCREENS = [
  { screen: 'form', office_open: true },
  { screen: 'sending' },
  { screen: 'wait', code: 'K7Q2', office_open: true },
  { screen: 'connecting', code: 'K7Q2', technician: 'Luca Neri' },
  { screen: 'live', code: 'K7Q2', technician: 'Luca Neri', started_at: START, expires_at: END },
  { screen: 'end', code: 'K7Q2', message: 'stopped_by_you', technician: 'Luca Neri', started_at: START, ended_at: END },
  { screen: 'none', code: 'K7Q2' },
  { screen: 'error', code: 'K7Q2', message: 'network' },
];

test('the help desk number shows in the footer of every screen only when the build sets it', async (t) => {
  for (const [name, desk, want] of [
    ['not set', undefined, null],
    ['set', { phone: '+39 02 1234 5678' }, 'Assistenza Quillo: +39 02 1234 5678'],
    ['set with characters that mean something in mark-up and script', { phone: "800 & 'Q'" },
      "Assistenza Quillo: 800 & 'Q'"],
  ]) {
    await t.test(name, async (t) => {
      const page = await h.load(tab, t, { desk });
      for (const view of SCREENS) {
        await h.render(page, view);
        assert.equal(await h.seen(page, '#desk'), want, view.screen);
      }
      // Inserted as text: the footer holds no element of its own.
      assert.equal(await page.evaluate(() => document.querySelector('#desk').children.length), 0);
    });
  }
});

test('the build refuses help desk settings that are not a short printable line', () => {
  const refused = [
    ['phone as mark-up', { phone: '<b>800</b>' }, 'TERVAN_HELPDESK_PHONE'],
    ['phone with a line break', { phone: '800\n123' }, 'TERVAN_HELPDESK_PHONE'],
    ['phone with a quote', { phone: '800"123' }, 'TERVAN_HELPDESK_PHONE'],
    ['phone with a backslash', { phone: '800\\u0027' }, 'TERVAN_HELPDESK_PHONE'],
    ['phone too long', { phone: '1'.repeat(33) }, 'TERVAN_HELPDESK_PHONE'],
    ['phone with a leading blank', { phone: ' 800' }, 'TERVAN_HELPDESK_PHONE'],
    ['phone not ASCII', { phone: '800·123' }, 'TERVAN_HELPDESK_PHONE'],
    ['privacy too long', { privacy: 'https://quillo.it/' + 'p'.repeat(103) }, 'TERVAN_PRIVACY_URL'],
    ['privacy with a control character', { privacy: 'https://quillo.it/\u001b[31m' }, 'TERVAN_PRIVACY_URL'],
  ];
  for (const [name, desk, setting] of refused) {
    assert.throws(() => h.builtPage(desk), e => String(e.stderr).includes(setting), name);
  }
  // The longest accepted values still build.
  const page = h.builtPage({ phone: '1'.repeat(32), privacy: 'https://quillo.it/' + 'p'.repeat(102) });
  assert.ok(page.includes("phone: '" + '1'.repeat(32) + "'"));
});

test('the form warns about callers posing as the help desk, above the fields, before anything is sent', async (t) => {
  const page = await h.load(tab, t);
  assert.equal(await h.seen(page, h.inScreen('form', '[data-t="form_scam"]')), SCAM);
  const [warning, firstField] = await page.evaluate(() => ['[data-t="form_scam"]', '#f-name']
    .map(sel => document.querySelector(sel).getBoundingClientRect().toJSON()));
  assert.ok(warning.bottom <= firstField.top, 'the warning is read before the first field');
  assert.deepEqual((await h.calls(page)).map(c => c.name), ['tervanReady']);
});

test('under the form: what the request sends, and the privacy notice when the build sets it', async (t) => {
  for (const [name, desk, notice] of [
    ['no notice', undefined, null],
    ['notice', { privacy: "https://quillo.it/privacy?a=1&b='x'" }, "Informativa sulla privacy: https://quillo.it/privacy?a=1&b='x'"],
  ]) {
    await t.test(name, async (t) => {
      const page = await h.load(tab, t, { desk });
      assert.deepEqual(await h.look(page, ['[data-t="form_privacy"]', '#privacy']), [PRIVACY, notice]);
      // Scrolled to the end, where the request button rests in its own place.
      const [fields, line, button] = await page.evaluate(() => {
        const main = document.querySelector('main');
        main.scrollTop = main.scrollHeight;
        return ['[data-f="problem"]', '[data-t="form_privacy"]', '[data-t="btn_request"]']
          .map(sel => document.querySelector(sel).getBoundingClientRect().toJSON());
      });
      assert.ok(fields.bottom <= line.top && line.bottom <= button.top, 'between the last field and the request button');
      // Text, not a link: the page navigates nowhere.
      assert.equal(await page.evaluate(() => document.querySelectorAll('a').length), 0);
    });
  }
});

// Each case: an error view and the heading it gets.
const HEADINGS = [
  ['RustDesk already open, refused at once', { screen: 'error', message: 'rustdesk_already_running' }, 'La richiesta non è partita'],
  ['another request open', { screen: 'error', message: 'already_open' }, 'La richiesta non è partita'],
  ['help desk busy', { screen: 'error', message: 'queue_full' }, 'La richiesta non è partita'],
  ['no connection when sending', { screen: 'error', message: 'network' }, 'La richiesta non è partita'],
  ['help desk lost during the session', { screen: 'error', code: 'K7Q2', message: 'console_unreachable', technician: 'Luca Neri', started_at: START, ended_at: END }, 'La sessione si è interrotta'],
  ['RustDesk ended during the session', { screen: 'error', code: 'K7Q2', message: 'rustdesk_exited', started_at: START, ended_at: END }, 'La sessione si è interrotta'],
  ['session expired', { screen: 'error', code: 'K7Q2', message: 'expired', started_at: START, ended_at: END }, 'La sessione si è interrotta'],
  ['cleanup incomplete after a session', { screen: 'error', code: 'K7Q2', message: 'teardown_incomplete', started_at: START, ended_at: END }, 'Chiusura non completata'],
  ['cleanup incomplete before a session', { screen: 'error', code: 'K7Q2', message: 'teardown_incomplete' }, 'Chiusura non completata'],
  ['download failed', { screen: 'error', code: 'K7Q2', message: 'download_failed' }, 'Il collegamento non è riuscito'],
  ['RustDesk found open at launch', { screen: 'error', code: 'K7Q2', message: 'rustdesk_already_running' }, 'Il collegamento non è riuscito'],
  ['no text of its own, with a code', { screen: 'error', code: 'K7Q2', message: 'internal_error' }, 'Il collegamento non è riuscito'],
];

test('the error heading says what happened', async (t) => {
  const page = await h.load(tab, t);
  for (const [name, view, heading] of HEADINGS) {
    await h.render(page, view);
    assert.equal(await h.seen(page, h.inScreen('error', 'h1')), heading, name);
  }
});

test('the live screen reminds that the session can end at any moment, and its stop button stands out most', async (t) => {
  const page = await h.load(tab, t, { desk: { phone: '+39 02 1234 5678', privacy: 'https://quillo.it/privacy' } });
  await h.render(page, SCREENS[4]);
  assert.match(await h.seen(page, h.inScreen('live', '[data-t="live_lead"]')), /Puoi terminare la sessione in qualsiasi momento\.$/);
  const buttons = await page.evaluate(() => [...document.querySelectorAll('button')].filter(b => b.checkVisibility())
    .map(b => ({ key: b.dataset.t, primary: b.classList.contains('primary'), area: b.offsetWidth * b.offsetHeight })));
  assert.deepEqual(buttons.map(b => [b.key, b.primary]), [['btn_stop', true]]);
  // Nothing else on the screen is filled with the stop button's red.
  const red = await page.evaluate(() => [...document.querySelectorAll('body *')]
    .filter(e => e.checkVisibility() && getComputedStyle(e).backgroundColor === 'rgb(179, 38, 30)').map(e => e.dataset.t));
  assert.deepEqual(red, ['btn_stop']);
});
