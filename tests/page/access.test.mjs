// The page for people who use a screen reader, the keyboard alone, or a scaled display:
// what is announced, where the focus goes, contrast, and every screen at three scales.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as h from './harness.mjs';

let browser;
let tab;
before(async () => { browser = await h.launch(); tab = await h.newTab(browser); });
after(() => browser.close());

const START = '2026-03-05T14:00:00+01:00';
const CODE = 'K7Q-2M4';
const TECH = 'Giulia Ferri';
const said = page => page.evaluate(() => document.querySelector('#say').textContent);

test('the live region is polite, present from the start and readable by assistive technology', async (t) => {
  const page = await h.load(tab, t);
  const region = await page.evaluate(() => {
    const el = document.querySelector('#say');
    const style = getComputedStyle(el);
    return { role: el.getAttribute('role'), live: el.getAttribute('aria-live'), atomic: el.getAttribute('aria-atomic'),
      rendered: style.display !== 'none' && style.visibility !== 'hidden' && !el.closest('[aria-hidden="true"],[hidden]') };
  });
  assert.deepEqual(region, { role: 'status', live: 'polite', atomic: 'true', rendered: true });
});

// In showing order: the view, and what the live region then says (null: unchanged).
const ANNOUNCED = [
  ['sending', { screen: 'sending' }, 'Invio della richiesta…'],
  ['wait: the code, one character at a time', { screen: 'wait', code: CODE, office_open: true },
    'Richiesta inviata. Se ti chiamiamo, comunica questo codice: K 7 Q - 2 M 4'],
  ['the same wait view again', { screen: 'wait', code: CODE, office_open: true }, null],
  ['wait, now offline: the note shows, nothing is said again', { screen: 'wait', code: CODE, office_open: true, offline: true }, null],
  ['wait, office closed', { screen: 'wait', code: CODE, office_open: false },
    'Richiesta inviata. Se ti chiamiamo, comunica questo codice: K 7 Q - 2 M 4. Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.'],
  ['the technician arrives', { screen: 'connecting', code: CODE, technician: TECH },
    `Il tecnico ha preso in carico la richiesta. ${TECH}. Tecnico Quillo`],
  ['live', { screen: 'live', code: CODE, technician: TECH, started_at: START },
    `Sessione attiva. ${TECH}. Il tecnico vede il tuo schermo e può usare mouse e tastiera. Puoi terminare la sessione in qualsiasi momento.`],
  ['end', { screen: 'end', code: CODE, technician: TECH, message: 'stopped_by_you', started_at: START, ended_at: START },
    'Assistenza terminata. Il collegamento è chiuso e i file temporanei sono stati rimossi. Puoi cancellare Quillo Tervan oppure tenerlo per la prossima volta.'],
  ['error', { screen: 'error', message: 'queue_full' },
    'La richiesta non è partita. In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci.'],
  ['back to the form', { screen: 'form' }, 'Richiedi assistenza remota'],
];

test('screen changes, the request code and the technician are announced once each', async (t) => {
  const page = await h.load(tab, t);
  assert.equal(await said(page), 'Richiedi assistenza remota');
  for (const [name, view, want] of ANNOUNCED) {
    await page.evaluate(() => { document.querySelector('#say').textContent = ''; });
    await h.render(page, view);
    assert.equal(await said(page), want ?? '', name);
  }
});

// The focus ring of the element that has the focus: its colour, style and width.
function ring(page) {
  return page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
  });
}

async function assertRing(page, what) {
  const r = await ring(page);
  assert.ok(r.style !== 'none' && r.width >= 2, `${what}: focus ring ${JSON.stringify(r)}`);
  assert.ok(contrast(r.color, 'rgb(31, 34, 38)') >= 3, `${what}: ring colour ${r.color}`);
}

test('the whole path works with the keyboard alone, with a visible focus ring', async (t) => {
  const page = await h.load(tab, t);
  const kb = page.keyboard;
  // The form takes the focus on its first field; Tab walks the fields, then the button.
  const typed = { name: 'Mario Rossi', company: 'Rossi Impianti', contact: '333 123 4567', problem: 'La stampante' };
  for (const [key, text] of Object.entries(typed)) {
    assert.equal(await page.evaluate(() => document.activeElement.name), key);
    await assertRing(page, key);
    await kb.type(text);
    await kb.press('Tab');
  }
  assert.equal(await h.focused(page), 'btn_request');
  await assertRing(page, 'request button');
  await kb.press('Enter');
  await h.waitForCall(page, 'tervanSubmit');
  assert.deepEqual((await h.lastCall(page, 'tervanSubmit')).args, [h.NONCE, typed]);

  // Sending has no button: its heading takes the focus, so it is not lost on a hidden screen.
  await h.render(page, { screen: 'sending' });
  assert.equal(await h.focused(page), 'sending_title');
  await h.render(page, { screen: 'wait', code: CODE, office_open: true });
  assert.equal(await h.focused(page), 'btn_cancel');
  await assertRing(page, 'cancel');
  await kb.press('Enter');
  assert.deepEqual((await h.calls(page)).at(-1), { name: 'tervanCancel', args: [h.NONCE] });

  await h.render(page, { screen: 'connecting', code: CODE, technician: TECH });
  await h.render(page, { screen: 'live', code: CODE, technician: TECH, started_at: START });
  assert.equal(await h.focused(page), 'btn_stop');
  await assertRing(page, 'stop');
  await kb.press('Space');
  assert.deepEqual((await h.calls(page)).at(-1), { name: 'tervanStop', args: [h.NONCE] });

  // The end screen: Tab and Shift+Tab move between its two buttons.
  await h.render(page, { screen: 'end', code: CODE, message: 'stopped_by_you', started_at: START, ended_at: START });
  const stops = [await h.focused(page)];
  await kb.press('Tab');
  stops.push(await h.focused(page));
  await assertRing(page, 'close');
  await kb.press('Shift+Tab');
  stops.push(await h.focused(page));
  assert.deepEqual(stops, ['btn_new', 'btn_close', 'btn_new']);
});

// WCAG 2 contrast ratio of two computed CSS colours.
function contrast(a, b) {
  const lum = css => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map(v => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('input and secondary button borders reach 3:1 against what surrounds them', async (t) => {
  const page = await h.load(tab, t, { perm: { supported: true, screen: false, ax: false } });
  await h.submitForm(page, { name: 'Mario Rossi', company: 'ACME', contact: '333 123 4567' });
  await page.waitForFunction(() => !document.querySelector('[data-v="perm"]').hidden);
  await page.evaluate(() => document.activeElement.blur());
  const got = await page.evaluate(() => {
    const bg = el => {
      for (let e = el.parentElement; e; e = e.parentElement) {
        const c = getComputedStyle(e).backgroundColor;
        if (c !== 'rgba(0, 0, 0, 0)') return c;
      }
      return getComputedStyle(document.body).backgroundColor;
    };
    const sel = ['#f-name', '#f-problem', '[data-act="back"]', '[data-act="pane:screen"]'];
    for (const el of document.querySelectorAll('[data-v]')) el.hidden = false;
    return sel.map(s => {
      const el = document.querySelector(s);
      const st = getComputedStyle(el);
      return [s, st.borderTopColor, st.backgroundColor, bg(el)];
    });
  });
  for (const [sel, border, fill, around] of got) {
    const inside = fill === 'rgba(0, 0, 0, 0)' ? around : fill;
    assert.ok(contrast(border, around) >= 3, `${sel}: border ${border} on ${around}: ${contrast(border, around).toFixed(2)}`);
    assert.ok(contrast(border, inside) >= 3, `${sel}: border ${border} on ${inside}: ${contrast(border, inside).toFixed(2)}`);
  }
});

// The window's client area at 100 %, and the same window at 150 % and 200 %: the page
// then has fewer CSS pixels, drawn at a higher device scale.
const SIZES = [
  ['100', { width: 424, height: 621, scale: 1 }],
  ['150', { width: 283, height: 414, scale: 1.5 }],
  ['200', { width: 212, height: 310, scale: 2 }],
];

const END = '2026-03-05T14:25:00+01:00';
const LONG_TECH = 'Maria Antonietta Bevilacqua-Santangelo';
const VIEWS = [
  ['form', { screen: 'form', message: 'invalid', fields: ['name', 'company', 'contact'], office_open: true }],
  ['perm', null],
  ['sending', { screen: 'sending', office_open: true }],
  ['wait', { screen: 'wait', code: CODE, office_open: false, offline: true }],
  ['connecting', { screen: 'connecting', code: CODE, technician: LONG_TECH, office_open: true }],
  ['live', { screen: 'live', code: CODE, technician: LONG_TECH, office_open: true, offline: true, started_at: START, expires_at: '2026-03-05T16:00:00+01:00' }],
  ['end', { screen: 'end', code: CODE, technician: LONG_TECH, office_open: true, message: 'technician_closed', started_at: START, ended_at: END }],
  ['none', { screen: 'none', code: CODE, office_open: true }],
  ['error', { screen: 'error', code: CODE, office_open: true, message: 'console_unreachable', technician: TECH, started_at: START, ended_at: END }],
];

// What does not fit: elements wider than the window or whose text spills out of them,
// and the screen's buttons when any of them is outside the window or covered.
function unfit(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('[data-v]')].find(s => !s.hidden);
    const width = document.documentElement.clientWidth;
    const out = [];
    const name = el => el.dataset.t || el.dataset.bind || el.id || el.className || el.tagName;
    if (document.documentElement.scrollWidth > width) out.push('page scrolls sideways');
    for (const el of [shown, ...shown.querySelectorAll('*'), document.querySelector('header'), document.querySelector('#desk')]) {
      if (!el.checkVisibility() || el.closest('.sr')) continue;
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.right > width + 0.5) out.push(`${name(el)} is cut at the side`);
      const st = getComputedStyle(el);
      if (st.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} spills sideways`);
      if (el.tagName === 'BUTTON' && el.scrollHeight > el.clientHeight + 1) out.push(`${name(el)} text spills`);
    }
    for (const b of shown.querySelectorAll('.acts button')) {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (r.top < 0 || r.bottom > window.innerHeight || !(hit === b || b.contains(hit))) out.push(`${name(b)} is not in view`);
    }
    return out;
  });
}

test('every screen at 100, 150 and 200 % scale: nothing cut off, its buttons in view; pictured', async (t) => {
  for (const [label, size] of SIZES) {
    await t.test(`${label} %`, async (t) => {
      const dir = join(h.ROOT, 'build', 'artifacts', 'page', label);
      mkdirSync(dir, { recursive: true });
      const page = await h.newTab(browser, { size, clock: Date.parse(START) + 754000 });
      t.after(() => page.context().close());
      await h.load(page, t, { desk: { phone: '+39 02 1234 5678', privacy: 'https://www.quillo.it/privacy' },
        perm: { supported: true, screen: true, ax: false } });
      for (const [screen, view] of VIEWS) {
        if (view) await h.render(page, view);
        else await h.submitForm(page, { name: 'Mario Rossi', company: 'Rossi Impianti srl', contact: '333 123 4567' });
        await page.waitForFunction(s => !document.querySelector(`[data-v="${s}"]`).hidden, screen);
        await page.mouse.move(0, 0);
        assert.deepEqual(await unfit(page), [], `${screen} at ${label} %`);
        const file = join(dir, `${screen}.png`);
        await page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
        const png = readFileSync(file);
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)],
          [Math.round(size.width * size.scale), Math.round(size.height * size.scale)], screen);
      }
    });
  }
});
