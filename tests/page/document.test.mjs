// The page as a file: what the window host relies on before any browser runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE, PLACEHOLDER, textTable } from './harness.mjs';

test('the nonce placeholder occurs exactly once, inside a script constant', () => {
  assert.equal(SOURCE.split(PLACEHOLDER).length - 1, 1);
  assert.match(SOURCE, /const NONCE = '__TERVAN_NONCE__';/);
});

test('the page is self-contained: one strict inline script, the fixed security policy', () => {
  assert.equal((SOURCE.match(/<script\b/g) || []).length, 1);
  assert.match(SOURCE, /<script>\s*'use strict';/);
  assert.doesNotMatch(SOURCE, /<(link|img|iframe)\b|\bsrc=|\bhref=|url\(|@import|\son[a-z]+=/i);
  assert.ok(SOURCE.includes(`<meta http-equiv="Content-Security-Policy" content="default-src 'none'; `
    + `style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">`));
});

const GIVEN = {
  app: 'Quillo Tervan',
  app_short: 'Tervan',
  v_name: 'Inserisci nome e cognome (almeno 2 caratteri).',
  v_company: "Inserisci il nome dell'azienda (almeno 2 caratteri).",
  v_contact: 'Inserisci un telefono o una email (almeno 3 caratteri).',
  v_problem: 'Al massimo 500 caratteri.',
  invalid: 'Controlla i campi evidenziati.',
  wait_office_closed: 'Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.',
  offline: 'Collegamento con Quillo interrotto, sto riprovando…',
  since: 'Tecnico Quillo, collegato da ',
  end_done: 'Assistenza terminata',
  end_cancelled: 'Richiesta annullata',
  end_clean: 'Il collegamento è chiuso e i file temporanei sono stati rimossi. Puoi cancellare Quillo Tervan oppure tenerlo per la prossima volta.',
  end_cancel_text: 'Nessuno si è collegato e i file temporanei sono stati rimossi.',
  end_expired: 'La sessione ha raggiunto il tempo massimo ed è stata chiusa. I file temporanei sono stati rimossi.',
  end_tech_closed: 'Il tecnico ha chiuso la sessione. Il collegamento è chiuso e i file temporanei sono stati rimossi.',
  none_text: 'Siamo fuori orario o tutti i tecnici sono impegnati. La richiesta {code} resta registrata e ti ricontattiamo al recapito indicato.',
  e_network: 'Non riesco a raggiungere Quillo. Controlla la connessione a internet e riprova.',
  e_already_open: "Hai già una richiesta di assistenza aperta. Attendi il tecnico nella finestra in cui l'hai inviata, oppure chiamaci.",
  e_rate_limited: 'Troppe richieste, riprova più tardi oppure chiamaci.',
  e_queue_full: 'In questo momento ci sono troppe richieste in coda. Riprova tra poco oppure chiamaci.',
  e_server_error: 'Il servizio Quillo non ha risposto correttamente. Riprova tra poco.',
  e_unauthorized: 'La richiesta non è più valida. Aprine una nuova.',
  e_failed: 'La sessione è stata chiusa per un errore. Aprine una nuova.',
  e_rustdesk_already_running: 'RustDesk è già aperto su questo computer. Chiudilo (anche dalla barra dei menu) e riprova.',
  e_unsupported_platform: 'Questo sistema non è ancora supportato da Quillo Tervan. Chiamaci e ti aiutiamo in altro modo.',
  e_download_failed: 'Non riesco a scaricare il programma di collegamento. Controlla la connessione e riprova.',
  e_relay_unreachable: 'Il server di collegamento Quillo non risponde. Controlla che la rete non blocchi la connessione e riprova.',
  e_console_unreachable: 'Il collegamento con Quillo si è interrotto: per sicurezza la sessione è stata chiusa e i file temporanei rimossi. Se serve, apri una nuova richiesta.',
  e_teardown_incomplete: 'Non sono riuscito a chiudere del tutto il collegamento. Riavvia il computer e comunica al tecnico il codice {code}.',
  e_unsafe_ipc_dir: 'Il sistema non è in uno stato sicuro per avviare il collegamento. Riavvia il computer e riprova.',
  n_wayland: 'Stai usando una sessione Wayland: il tecnico vedrà lo schermo solo dopo il tuo consenso di sistema e potrebbe non poter usare mouse e tastiera. Se puoi, rientra scegliendo la sessione «X11» (o «Xorg»).',
  e_rustdesk_exited: 'Il programma di collegamento si è chiuso. La sessione è terminata.',
  e_generic: 'Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice {code}.',
  // The labels read as the text mode's prompts.
  f_name: 'Nome e cognome',
  f_company: 'Azienda',
  f_contact: 'Telefono o email',
  f_problem: 'Di cosa hai bisogno?',
  f_contact_hint: 'Ti richiamiamo qui se la connessione non parte.',
};

const OWN = ['form_title', 'form_lead', 'btn_request', 'perm_title', 'perm_lead', 'perm_screen', 'perm_ax',
  'perm_yes', 'perm_no', 'perm_note', 'perm_go_all', 'perm_go_view', 'perm_go_none', 'btn_open', 'btn_back',
  'sending_title', 'wait_title', 'wait_code_lead', 'wait_pulse', 'btn_cancel', 'connecting_title',
  'connecting_sub', 'connecting_pulse', 'live_badge', 'live_lead', 'k_code', 'k_ends', 'k_tech', 'k_duration',
  'btn_stop', 'btn_new', 'btn_close', 'btn_retry', 'none_title', 'error_title'];

// Added to the 74: the warning and the privacy lines of the form, the help desk's
// footer, the error headings by outcome, the error text for a request without code,
// and the notice of an earlier session whose cleanup is not complete.
const ADDED = ['n_cleanup_pending', 'form_scam', 'form_privacy', 'privacy_notice', 'desk_phone', 'error_title_refused',
  'error_title_ended', 'error_title_cleanup', 'generic_no_code'];

test('the text table has its 74 keys and the added ones, the fixed texts word for word', () => {
  const table = textTable();
  assert.equal(Object.keys(table).length, 74 + ADDED.length);
  assert.deepEqual(Object.keys(table).sort(), [...Object.keys(GIVEN), ...OWN, ...ADDED].sort());
  for (const [key, text] of Object.entries(GIVEN)) assert.equal(table[key], text, key);
  for (const key of [...OWN, ...ADDED]) assert.ok(table[key].trim().length > 1, key);
});

test('every text key the mark-up names is in the table', () => {
  const table = textTable();
  const named = [...SOURCE.matchAll(/data-t="([^"]+)"/g)].map(m => m[1]);
  assert.deepEqual(named.filter(k => !(k in table)), []);
});
