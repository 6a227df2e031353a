// What the page reads from one processed document: issuer, NIF, date, total
// and review state with its reason. The back end sends them as keys of their
// own; a back end that does not falls back to the fields as printed.

const MESES = ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre'];

export const VEREDICTO = 'Comprobación';
export const DESGLOSE = 'Desglose IVA';

export const campo = (doc, nombre) => (doc.campos || []).find((c) => c.nombre === nombre)?.valor || '';

// An amount as printed in Spanish ("1.234,56 €", "-12,5", "1.046"): a number,
// or NaN when it is not one.
export function importe(texto) {
  let t = String(texto ?? '').replace(/[^\d.,-]/g, '');
  if (!/\d/.test(t)) return NaN;
  if (t.includes(',')) t = t.replace(/\./g, '').replace(',', '.');
  else if (/^-?\d{1,3}(\.\d{3})+$/.test(t)) t = t.replace(/\./g, '');
  return /^-?\d+(\.\d+)?$/.test(t) ? Number(t) : NaN;
}

// 1234.5 → "1.234,50": two decimals and thousands marks, as the user writes them.
export function formatoImporte(n) {
  const [entero, dec] = Math.abs(n).toFixed(2).split('.');
  return `${n < 0 ? '-' : ''}${entero.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${dec}`;
}

// A date as printed ("23/03/2026", "23.03.26", "14 de enero de 2026") as
// "yyyy-mm-dd"; empty when it is not a date.
export function fechaISODe(texto) {
  const t = String(texto ?? '').toLowerCase();
  let m = t.match(/(\d{1,2})[/.-](\d{1,2})[/.-](\d{2,4})/);
  let d, mes, a;
  if (m) [, d, mes, a] = m.map(Number);
  else if ((m = t.match(/(\d{1,2})\s+de\s+([a-zñ]+)\s+(?:de|del)\s+(\d{4})/))) {
    [d, mes, a] = [Number(m[1]), MESES.indexOf(m[2].replace('setiembre', 'septiembre')) + 1, Number(m[3])];
  } else if ((m = t.match(/(\d{4})-(\d{2})-(\d{2})/))) {
    [, a, mes, d] = m.map(Number);
  } else return '';
  if (a < 100) a += 2000;
  if (!(mes >= 1 && mes <= 12 && d >= 1 && d <= 31)) return '';
  return `${a}-${String(mes).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}

export const fechaISO = (doc) => (typeof doc.fechaISO === 'string' ? doc.fechaISO : fechaISODe(campo(doc, 'Fecha')));
export const fechaVisible = (iso) => (iso ? iso.split('-').reverse().join('/') : '');
export const emisor = (doc) => doc.emisor ?? campo(doc, 'Emisor');
export const nif = (doc) => doc.nif ?? campo(doc, 'NIF emisor');

export function total(doc) {
  if (doc.total === null) return NaN;
  if (typeof doc.total === 'number') return doc.total;
  return importe(campo(doc, 'Total'));
}

export const esFactura = (doc) => (doc.campos || []).some((c) => c.nombre === 'Total');
export const revisado = (doc) => doc.revisado === true;

// "correcta", "revisada", "a revisar", "duplicada" or "error": a duplicate
// stays one until the user says it is none (the workbook and the book keep it
// out), then the user's mark; a mark taken away leaves the state the reading gave.
export function estadoDe(doc) {
  if (doc.estadoRevision === 'duplicada') return 'duplicada';
  if (revisado(doc)) return 'revisada';
  if (doc.error) return 'error';
  const e = doc.estadoRevision;
  if (e && e !== 'revisada') return e;
  return doc.estado === 'correcto' ? 'correcta' : doc.estado === 'error' ? 'error' : 'a revisar';
}

// Why a document needs a look, in a few words; a document that could not be
// read keeps saying why after it was marked.
export function motivoDe(doc) {
  const e = estadoDe(doc);
  if (doc.error) return doc.error;
  if (e === 'correcta' || e === 'revisada') return '';
  if (doc.motivo) return doc.motivo;
  const partes = [];
  const veredicto = campo(doc, VEREDICTO);
  if (veredicto && veredicto !== 'Cuadra') partes.push(veredicto);
  const dudosos = (doc.campos || []).filter((c) => c.dudoso && c.nombre !== VEREDICTO).map((c) => c.nombre);
  if (dudosos.length) partes.push(`dudoso: ${dudosos.join(', ')}`);
  if (!partes.length && (doc.calidadMotivos || []).length) partes.push(doc.calidadMotivos[0]);
  return partes.join('; ');
}

// Still to be looked at: neither right as read nor marked by the user.
export const pendiente = (doc) => !revisado(doc) && !['correcta', 'revisada'].includes(estadoDe(doc));

// What the back end leaves out of a document when it does not apply: a new
// reading without it takes it away.
const SI_APLICA = ['estadoRevision', 'duplicadaDe', 'error', 'calidadMotivos'];

// Takes the back end's new reading of a document into the page's copy,
// keeping the words already fetched.
export function actualizar(doc, nuevo) {
  for (const [k, v] of Object.entries(nuevo || {})) {
    if (k === 'palabras' && !v) continue;
    doc[k] = v;
  }
  for (const k of SI_APLICA) if (!(k in (nuevo || {}))) delete doc[k];
  return doc;
}

// ---- Spanish tax identifiers ----

const LETRAS_NIF = 'TRWAGMYFPDXBNJZSQVHLCKE';

function cifValido(l) {
  let suma = 0;
  for (let i = 1; i <= 7; i += 1) {
    const d = Number(l[i]);
    suma += i % 2 === 0 ? d : Math.floor((2 * d) / 10) + ((2 * d) % 10);
  }
  const control = (10 - (suma % 10)) % 10;
  const digito = String(control);
  const letra = 'JABCDEFGHI'[control];
  if ('ABEH'.includes(l[0])) return l[8] === digito;
  if ('KLMNPQRSW'.includes(l[0])) return l[8] === letra;
  return l[8] === digito || l[8] === letra;
}

// Whether a DNI, NIE or CIF is well formed and its control character right;
// blanks, dots and dashes and a leading "ES" are ignored.
export function nifValido(texto) {
  let l = String(texto ?? '').toUpperCase().replace(/[\s.\-/]/g, '');
  if (l.length === 11 && l.startsWith('ES')) l = l.slice(2);
  if (/^\d{8}[A-Z]$/.test(l)) return LETRAS_NIF[Number(l.slice(0, 8)) % 23] === l[8];
  if (/^[XYZ]\d{7}[A-Z]$/.test(l)) return LETRAS_NIF[Number('XYZ'.indexOf(l[0]) + l.slice(1, 8)) % 23] === l[8];
  if (/^[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]$/.test(l)) return cifValido(l);
  return false;
}
