// Every screen as the host's views show it: what the user reads, what the buttons do,
// where the focus goes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

let browser;
let tab;
before(async () => { browser = await h.launch(); tab = await h.newTab(browser); });
after(() => browser.close());

const START = '2026-03-05T14:00:00+01:00';
const at = (seconds) => new Date(Date.parse(START) + seconds * 1000).toISOString().replace('.000', '');
const OFFLINE = 'Collegamento con Quillo interrotto, sto riprovando…';
const CLOSED = 'Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.';
const CLEAN = 'Il collegamento è chiuso e i file temporanei sono stati rimossi. Puoi cancellare Quillo Tervan oppure tenerlo per la prossima volta.';
const GENERIC = 'Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice ';

// Each case: a view, and what chosen parts of its screen show (null: not shown).
const VIEWS = [
  ['sending', { screen: 'sending' }, { h1: 'Invio della richiesta…' }],
  ['wait, office closed', { screen: 'wait', code: 'K7Q2', office_open: false },
    { '[data-bind="code"]': 'K7Q2', '[data-show="closed"]': CLOSED, '[data-show="offline"]': null }],
  ['wait, office open', { screen: 'wait', code: 'K7Q2', office_open: true },
    { '[data-show="closed"]': null }],
  ['wait, office hours not told, offline', { screen: 'wait', code: 'K7Q2', offline: true },
    { '[data-show="closed"]': null, '[data-show="offline"]': OFFLINE }],
  ['connecting, three lower-case words', { screen: 'connecting', code: 'K7Q2', technician: 'anna maria rossi' },
    { '[data-bind="initials"]': 'AM', '[data-bind="technician"]': 'anna maria rossi', '[data-show="offline"]': null }],
  ['connecting, no technician name', { screen: 'connecting', code: 'K7Q2', technician: '  ', offline: true },
    { '[data-bind="initials"]': 'Q', '[data-show="offline"]': OFFLINE }],
  ['connecting, name as mark-up', { screen: 'connecting', technician: '<b>Luca</b> &amp;' },
    { '[data-bind="technician"]': '<b>Luca</b> &amp;', '[data-bind="initials"]': '<&' }],
  ['live, expiry with an offset', { screen: 'live', code: 'K7Q2', technician: 'Luca Neri', started_at: START, expires_at: '2026-03-05T16:07:09+01:00' },
    { '.live': 'SESSIONE ATTIVA', '[data-bind="ends"]': '16:07', '[data-bind="code"]': 'K7Q2', '[data-bind="initials"]': 'LN', '[data-show="offline"]': null }],
  ['live, expiry in UTC shown in local time', { screen: 'live', started_at: START, expires_at: '2026-07-01T10:30:00Z', offline: true },
    { '[data-bind="ends"]': '12:30', '[data-show="offline"]': OFFLINE }],
  ['live, unreadable expiry', { screen: 'live', started_at: START, expires_at: 'presto' },
    { '[data-bind="ends"]': '' }],
  ['end, cancelled before a start', { screen: 'end', code: 'K7Q2', message: 'cancelled' },
    { '[data-bind="end_title"]': 'Richiesta annullata', '[data-bind="end_text"]': 'Nessuno si è collegato e i file temporanei sono stati rimossi.', dl: null }],
  ['end, cancelled after a start', { screen: 'end', message: 'cancelled', technician: 'Luca Neri', started_at: START, ended_at: at(600) },
    { '[data-bind="end_title"]': 'Assistenza terminata', '[data-bind="end_text"]': CLEAN, '[data-bind="technician"]': 'Luca Neri', '[data-bind="duration"]': '10 minuti' }],
  ['end, 20 seconds', { screen: 'end', message: 'stopped_by_you', started_at: START, ended_at: at(20) },
    { '[data-bind="end_title"]': 'Assistenza terminata', '[data-bind="duration"]': '1 minuto' }],
  ['end, 90 seconds', { screen: 'end', message: 'closed_by_you', started_at: START, ended_at: at(90) },
    { '[data-bind="end_text"]': CLEAN, '[data-bind="duration"]': '2 minuti' }],
  ['end, expired', { screen: 'end', message: 'expired', started_at: START, ended_at: at(3600) },
    { '[data-bind="end_text"]': 'La sessione ha raggiunto il tempo massimo ed è stata chiusa. I file temporanei sono stati rimossi.', '[data-bind="duration"]': '60 minuti' }],
  ['end, closed by the technician', { screen: 'end', message: 'technician_closed', started_at: START, ended_at: at(149) },
    { '[data-bind="end_text"]': 'Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.', '[data-bind="duration"]': '2 minuti' }],
  ['none, a code with "$&" in it', { screen: 'none', code: 'A$&B$\'$1' },
    { '[data-bind="none_text"]': 'Siamo fuori orario o tutti i tecnici sono impegnati. La richiesta A$&B$\'$1 resta registrata e ti ricontattiamo al recapito indicato.' }],
  ['error, network', { screen: 'error', message: 'network' },
    { '[data-bind="error_text"]': 'Non riesco a raggiungere Quillo. Controlla la connessione a internet e riprova.' }],
  ['error, teardown incomplete with its code', { screen: 'error', code: 'K7Q2', message: 'teardown_incomplete' },
    { '[data-bind="error_text"]': 'Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer e comunica al tecnico il codice K7Q2.' }],
  ['error, no text of its own', { screen: 'error', code: 'K7Q2', message: 'internal_error' },
    { '[data-bind="error_text"]': `${GENERIC}K7Q2.` }],
  ['error, inherited object key as message, "$&" code', { screen: 'error', code: '$&', message: 'constructor' },
    { '[data-bind="error_text"]': `${GENERIC}$&.` }],
  // Without a request there is no code to quote: no "il codice ." with nothing in it.
  ['error, no code', { screen: 'error', message: 'launch_failed' },
    { '[data-bind="error_text"]': 'Il collegamento non è partito. Riprova.' }],
];

test('every screen shows its view', async (t) => {
  const page = await h.load(tab, t);
  for (const [name, view, shows] of VIEWS) {
    await t.test(name, async () => {
      await h.render(page, view);
      const selectors = Object.keys(shows).map(sel => h.inScreen(view.screen, sel));
      const got = await h.look(page, [`[data-v="${view.screen}"]`, ...selectors]);
      assert.notEqual(got[0], null, `${view.screen} is shown`);
      assert.deepEqual(Object.fromEntries(Object.keys(shows).map((sel, i) => [sel, got[i + 1]])), shows);
    });
  }
});

test('the live line counts the time since the start, past the hour in minutes', async (t) => {
  const page = await h.loadWithClock(browser, t, Date.parse(START));
  const since = () => h.seen(page, h.inScreen('live', '[data-bind="since"]'));
  await h.render(page, { screen: 'live', technician: 'Luca Neri', started_at: START, expires_at: at(7200) });
  assert.equal(await since(), 'Tecnico Quillo, collegato da 00:00');
  await page.clock.runFor(1000);
  assert.equal(await since(), 'Tecnico Quillo, collegato da 00:01');
  // A later live view (the Console went offline) keeps one counter, on the same start.
  await h.render(page, { screen: 'live', technician: 'Luca Neri', started_at: START, offline: true });
  await page.clock.runFor(2000);
  assert.equal(await since(), 'Tecnico Quillo, collegato da 00:03');
  await page.clock.fastForward(75 * 60000 - 3000);
  assert.equal(await since(), 'Tecnico Quillo, collegato da 75:00');
});

test('the focus moves to the stop button when the live screen replaces connecting', async (t) => {
  const page = await h.load(tab, t);
  await h.render(page, { screen: 'connecting', code: 'K7Q2', technician: 'Luca Neri' });
  assert.equal(await h.focused(page), 'btn_cancel');
  await h.render(page, { screen: 'live', code: 'K7Q2', technician: 'Luca Neri', started_at: START });
  assert.equal(await h.focused(page), 'btn_stop');
});

const BUTTONS = [
  ['wait', 'btn_cancel', 'tervanCancel'],
  ['connecting', 'btn_cancel', 'tervanCancel'],
  ['live', 'btn_stop', 'tervanStop'],
  ['end', 'btn_new', 'tervanRetry'],
  ['end', 'btn_close', 'tervanClose'],
  ['none', 'btn_retry', 'tervanRetry'],
  ['none', 'btn_close', 'tervanClose'],
  ['error', 'btn_retry', 'tervanRetry'],
  ['error', 'btn_close', 'tervanClose'],
];

test('each button gives its command to the host, nonce first', async (t) => {
  const page = await h.load(tab, t);
  for (const [screen, key, command] of BUTTONS) {
    await h.render(page, { screen, code: 'K7Q2', message: 'network' });
    await page.click(h.inScreen(screen, `[data-t="${key}"]`));
    assert.deepEqual((await h.calls(page)).at(-1), { name: command, args: [h.NONCE] }, `${screen} ${key}`);
  }
});

test('motion only for those who have not asked the system to reduce it', async (t) => {
  for (const [reducedMotion, want] of [['no-preference', ['spin', 'pulse', 'pulse']], ['reduce', ['none', 'none', 'none']]]) {
    const page = await h.load(tab, t, { reducedMotion });
    const got = await page.evaluate(() => ['[data-v="sending"] .spin', '[data-v="wait"] .dot', '[data-v="connecting"] .dot']
      .map(sel => getComputedStyle(document.querySelector(sel)).animationName));
    assert.deepEqual(got, want, reducedMotion);
  }
});

test('only the fields and the request code can be selected', async (t) => {
  const page = await h.load(tab, t, { ready: { screen: 'wait', code: 'K7Q2' } });
  const got = await page.evaluate(() => Object.fromEntries(['h1', 'label', 'input', 'textarea', '[data-v="wait"] .code', 'button']
    .map(sel => [sel, getComputedStyle(document.querySelector(sel)).userSelect])));
  assert.deepEqual(got, { h1: 'none', label: 'none', input: 'text', textarea: 'text', '[data-v="wait"] .code': 'text', button: 'none' });
});
