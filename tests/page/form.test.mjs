// The request form, its checks and what it sends; start-up; local behaviour of the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import * as h from './harness.mjs';

let browser;
let tab;
before(async () => { browser = await h.launch(); tab = await h.newTab(browser); });
after(() => browser.close());

const VALID = { name: 'Mario Rossi', company: 'Acme', contact: '333 1234567', problem: '' };

const STARTS = [
  ['from the host', {}],
  ['when the host yields nothing', { ready: null }],
  ['when the host call fails', { ready: 'reject' }],
  ['opened on its own, without a host', { bridge: false }],
];
for (const [label, opts] of STARTS) {
  test(`starts on the form with no notice, ${label}`, async (t) => {
    const page = await h.load(tab, t, opts);
    assert.equal(await h.visibleScreen(page), 'form');
    assert.equal(await h.seen(page, '#notice'), null);
    assert.equal(await page.title(), 'Quillo Tervan');
    assert.equal(await h.seen(page, 'header'), 'Tervan');
    const logo = await page.locator('#quillo-logo').boundingBox();
    assert.deepEqual([logo.width, logo.height], [80, 14]);
    assert.equal(await page.getAttribute('#quillo-logo', 'aria-label'), 'Quillo');
    assert.equal(await h.seen(page, 'label[for="f-contact"]'), 'Telefono o email');
    assert.equal(await h.seen(page, '[data-f="contact"] .hint'), 'Ti richiamiamo qui se la connessione non parte.');
    assert.equal(await h.focused(page), 'f-name');
    // The next screen only ever comes as a view; without a host, submitting quietly does nothing.
    await h.submitForm(page, VALID);
    assert.equal(await h.visibleScreen(page), 'form');
    if (opts.bridge !== false) assert.deepEqual(await h.lastCall(page, 'tervanReady'), { name: 'tervanReady', args: [h.NONCE] });
  });
}

test('shows the view the host yields at start, with its notice', async (t) => {
  const page = await h.load(tab, t, { ready: { screen: 'wait', code: 'K7Q2', office_open: true, notice: 'wayland' } });
  assert.equal(await h.visibleScreen(page), 'wait');
  assert.equal(await h.seen(page, h.inScreen('wait', '[data-bind="code"]')), 'K7Q2');
  assert.match(await h.seen(page, '#notice'), /^Stai usando una sessione Wayland/);
});

test('marks a one-letter name and company and a two-character contact, and sends nothing', async (t) => {
  const page = await h.load(tab, t);
  await h.submitForm(page, { name: 'A', company: ' B ', contact: '12', problem: 'x' });
  const errors = await h.look(page, ['name', 'company', 'contact', 'problem'].map(key => `[data-f="${key}"] .err`));
  assert.deepEqual(errors, [
    'Inserisci nome e cognome (almeno 2 caratteri).',
    "Inserisci il nome dell'azienda (almeno 2 caratteri).",
    'Inserisci un telefono o una email (almeno 3 caratteri).',
    null,
  ]);
  assert.equal(await page.getAttribute('#f-company', 'aria-invalid'), 'true');
  assert.deepEqual((await h.calls(page)).map(c => c.name), ['tervanReady']);

  await h.submitForm(page, VALID);
  await h.waitForCall(page, 'tervanSubmit');
  assert.equal(await h.seen(page, '[data-f="name"] .err'), null);
});

test('the problem field stops at 500 characters', async (t) => {
  const page = await h.load(tab, t);
  await page.focus('#f-problem');
  await page.keyboard.insertText('x'.repeat(501));
  assert.equal((await page.inputValue('#f-problem')).length, 500);
});

const CLEANING = [
  {
    name: 'a tab and spaces between two words become one space',
    typed: { ...VALID, name: 'Mario\t    Rossi' },
    sent: { ...VALID, name: 'Mario Rossi' },
  },
  {
    name: 'blanks, controls, zero-width and direction marks are cleaned from every field',
    typed: {
      name: '  Al\u200b ', company: '\u202eRossi\u2066  srl\u2069 ', contact: ' a@b\u200f',
      problem: '\tLa stampante\u0007non\n\n stampa\u2028più  ',
    },
    sent: { name: 'Al', company: 'Rossi srl', contact: 'a@b', problem: 'La stampante non stampa più' },
  },
];

for (const c of CLEANING) {
  test(`sends the cleaned form, nonce first: ${c.name}`, async (t) => {
    const page = await h.load(tab, t);
    await h.submitForm(page, c.typed);
    await h.waitForCall(page, 'tervanSubmit');
    assert.deepEqual((await h.calls(page)).slice(1), [
      { name: 'tervanPerm', args: [h.NONCE] },
      { name: 'tervanSubmit', args: [h.NONCE, c.sent] },
    ]);
  });
}

for (const perm of [{ supported: false }, { supported: true, screen: true, ax: true }, null]) {
  test(`submits straight away when the host reports permissions ${JSON.stringify(perm)}`, async (t) => {
    const page = await h.load(tab, t, { perm });
    await h.submitForm(page, VALID);
    await h.waitForCall(page, 'tervanSubmit');
    assert.equal(await h.visibleScreen(page), 'form');
  });
}

test('a form view that arrives while typing keeps the focus and the typed text', async (t) => {
  const page = await h.load(tab, t);
  await page.click('#f-name');
  await page.keyboard.type('Ma');
  await h.render(page, { screen: 'form', office_open: true, message: 'invalid', fields: ['contact'] });
  assert.equal(await h.focused(page), 'f-name');
  assert.equal(await page.inputValue('#f-name'), 'Ma');
  assert.equal(await h.seen(page, '[data-f="contact"] .err'), 'Inserisci un telefono o una email (almeno 3 caratteri).');
  assert.equal(await h.seen(page, '[data-show="message"]'), 'Controlla i campi evidenziati.');
  // A message without a text of its own falls back to the same note; a plain form clears it.
  await h.render(page, { screen: 'form', message: 'queue_full' });
  assert.equal(await h.seen(page, '[data-show="message"]'), 'Controlla i campi evidenziati.');
  assert.equal(await h.seen(page, '[data-f="contact"] .err'), null);
  await h.render(page, { screen: 'form' });
  assert.equal(await h.seen(page, '[data-show="message"]'), null);
});

test('a file dropped on the window leaves the page in place', async (t) => {
  const page = await h.load(tab, t);
  await page.fill('#f-name', 'Mario');
  const url = page.url();
  // Listens after the page's own handlers: a drop whose default is not cancelled would
  // let the web-view navigate to the dropped file.
  await page.evaluate(() => {
    window.__drops = [];
    for (const type of ['dragover', 'drop']) {
      window.addEventListener(type, e => window.__drops.push(`${type}:${e.defaultPrevented}`));
    }
  });
  // A real drop through the browser's input pipeline, as a user's mouse would make it.
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: [fileURLToPath(h.PAGE_FILE)], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', { type, x: 220, y: 400, data });
  }
  await page.waitForFunction(() => window.__drops.some(d => d.startsWith('drop')));
  assert.deepEqual([...new Set(await page.evaluate(() => window.__drops))], ['dragover:true', 'drop:true']);
  assert.equal(page.url(), url);
  assert.equal(await h.visibleScreen(page), 'form');
  assert.equal(await page.inputValue('#f-name'), 'Mario');
});

test('a view with an unknown screen changes only the notice bar', async (t) => {
  const page = await h.load(tab, t, { ready: { screen: 'wait', code: 'K7Q2', office_open: true } });
  for (const [notice, bar] of [['wayland', /^Stai usando/], ['no_such_notice', /^$/], [undefined, null]]) {
    await h.render(page, { screen: 'mystery', code: 'ZZZZ', notice });
    assert.equal(await h.visibleScreen(page), 'wait');
    assert.equal(await h.seen(page, h.inScreen('wait', '[data-bind="code"]')), 'K7Q2');
    const shown = await h.seen(page, '#notice');
    if (bar) assert.match(shown, bar); else assert.equal(shown, null);
  }
});

test('the permission panel paints the host state, polls it and continues with the form', async (t) => {
  const page = await h.loadWithClock(browser, t, 0, { perm: { supported: true, screen: false } });
  const badge = async (key) => {
    const sel = `[data-bind="badge_${key}"]`;
    return `${await h.seen(page, sel)} ${await page.$eval(sel, el => getComputedStyle(el).color)}`;
  };
  const AMBER = 'Da concedere rgb(224, 180, 74)';
  const GREEN = 'Concesso rgb(76, 195, 138)';
  await h.submitForm(page, VALID);
  await page.waitForFunction(() => !document.querySelector('[data-v="perm"]').hidden);
  assert.deepEqual([await badge('screen'), await badge('ax')], [AMBER, AMBER]);
  assert.equal(await h.seen(page, '[data-act="perm-continue"]'), 'Continua senza permessi');
  assert.equal(await h.focused(page), 'perm-continue');

  const STEPS = [
    [{ supported: true, screen: true, ax: false }, [GREEN, AMBER], 'Continua con la sola visione'],
    [{ supported: true, screen: true, ax: true }, [GREEN, GREEN], 'Continua'],
  ];
  for (const [state, badges, go] of STEPS) {
    await h.setPerm(page, state);
    await page.clock.runFor(1500);
    assert.deepEqual([await badge('screen'), await badge('ax')], badges);
    assert.equal(await h.seen(page, '[data-act="perm-continue"]'), go);
  }

  await page.click('[data-act="pane:screen"]');
  await page.click('[data-act="pane:ax"]');
  await page.click('[data-act="perm-continue"]');
  const sent = (await h.calls(page)).filter(c => c.name !== 'tervanPerm' && c.name !== 'tervanReady');
  assert.deepEqual(sent, [
    { name: 'tervanOpenPane', args: [h.NONCE, 'screen'] },
    { name: 'tervanOpenPane', args: [h.NONCE, 'ax'] },
    { name: 'tervanSubmit', args: [h.NONCE, VALID] },
  ]);

  await page.click('[data-act="back"]');
  assert.equal(await h.visibleScreen(page), 'form');
  assert.equal(await page.inputValue('#f-contact'), VALID.contact);
  const polls = (await h.calls(page)).length;
  await page.clock.runFor(4500);
  assert.equal((await h.calls(page)).length, polls, 'the panel stopped polling');
});
