// The field panel of the preview: every field an input the user corrects
// (Enter accepts, Escape cancels, "Vaciar" clears), undo and redo of the last
// corrections, the invoice's verdict as a badge, and the outline on the page
// image of the words a field came from. Doubt and the verdict are part of
// what a screen reader says, and their changes are announced.
import { llamar } from './puente.js';
import { $, crear, cuenta, esc, textoError } from './util.js';
import { actualizar, campo as valorDe, DESGLOSE, estadoDe as estadoRevision, importe, total, VEREDICTO } from './documento.js';
import { anadirTramo, explicar, leerTabla, quitarTramo, tablaDesglose, textoDeFilas } from './desglose.js';

const MAX_PASOS = 100;

// What the preview lends the panel: the document shown, a document by path,
// and how to redraw after a document changed.
let vista = { actual: () => null, buscar: () => null, alCambiar: () => {} };
const deshacer = [];
const rehacer = [];
const enVuelo = new Set(); // fields whose change is on its way (Enter and "change" both fire)
const rechazados = new Map(); // field -> the value refused last, not sent again on leaving its box
let ultimoCampo = ''; // the field the user was last in, where a word of the page goes
let conDesglose = true; // whether the back end takes a breakdown as rows

// ---- Drawing ----

function claseVeredicto(valor) {
  if (valor === 'Cuadra') return ['cuadra', 'Cuadra'];
  if (/^(No cuadra|Tipo de IVA)/.test(valor)) return ['no-cuadra', 'No cuadra'];
  return ['sin-comprobar', 'Sin comprobar'];
}

function filaVeredicto(c) {
  const [clase, texto] = claseVeredicto(c.valor);
  const detalle = c.valor && c.valor !== texto ? ` <span class="veredicto-detalle">${esc(c.valor)}</span>` : '';
  return `<div class="campo campo-veredicto" data-campo="${esc(c.nombre)}" role="group" aria-label="${esc(c.nombre)}: ${esc(c.valor || texto)}">
    <span class="campo-nombre">${esc(c.nombre)}:</span>
    <span class="veredicto ${clase}">${texto}</span>${detalle}</div>`;
}

function origen(o) {
  const titulo = o === 'proveedor' ? 'Nombre tomado de tus proveedores guardados' : `Dato exacto tomado del ${o} de la factura`;
  return `<span class="origen" title="${esc(titulo)}">${esc(o)}</span>`;
}

function filaCampo(c, i) {
  const id = `campo-${i}`;
  // Doubt and corrections are told by a sign and words too, not by colour alone.
  const marcas = [
    c.dudoso ? '<span class="marca-dudoso" title="Dudoso: revisar">⚠ dudoso<span class="solo-lector">, revisar</span></span>' : '',
    c.corregido ? '<span class="marca-corregido" title="Corregido por ti">✎ corregido</span>' : '',
    c.origen ? origen(c.origen) : '',
  ].join('');
  const clases = ['campo', c.dudoso ? 'dudoso' : '', c.corregido ? 'corregido' : ''].filter(Boolean).join(' ');
  if (c.nombre === DESGLOSE) return tablaDesglose(c, marcas, clases);
  const nombre = [c.nombre, c.dudoso ? 'dudoso, revisar' : '', c.corregido ? 'corregido por ti' : ''].filter(Boolean).join(', ');
  return `<div class="${clases}" data-campo="${esc(c.nombre)}">
    <label class="campo-nombre" for="${id}">${esc(c.nombre)}:</label>${marcas}
    <div class="campo-edicion"><input type="text" id="${id}" class="campo-valor" data-campo="${esc(c.nombre)}"
      value="${esc(c.valor)}" placeholder="(vacío)" autocomplete="off" aria-label="${esc(nombre)}">
      <button type="button" class="secundario vaciar" data-campo="${esc(c.nombre)}" aria-label="Vaciar ${esc(c.nombre)}" title="Vaciar el campo">Vaciar</button></div></div>`;
}

function avisoCalidad(doc) {
  if (doc.calidad === 'ilegible' || doc.calidad === 'dudosa') {
    const etiqueta = doc.calidad === 'ilegible' ? 'Documento ilegible' : 'Lectura dudosa';
    const clase = doc.calidad === 'ilegible' ? 'error' : 'ambar';
    const motivos = esc((doc.calidadMotivos || []).join('; '));
    return `<div class="aviso ${clase}"><b>${etiqueta}</b>: ${motivos}. Revisa los datos con la imagen.</div>`;
  }
  if ((doc.calidadMotivos || []).length) {
    // A good reading can still disagree with the invoice's QR code or XML.
    return `<div class="aviso ambar"><b>Revisar</b>: ${esc(doc.calidadMotivos.join('; '))}.</div>`;
  }
  return '';
}

// A duplicate is left out of the totals and the book until the user says it is not one.
function avisoDuplicada(doc) {
  if (estadoRevision(doc) !== 'duplicada') return '';
  const otro = doc.duplicadaDe ? ` de ${esc(doc.duplicadaDe.split(/[\\/]/).pop())}` : '';
  return `<div class="aviso ambar"><b>Duplicada${otro}</b>: no cuenta en los totales ni en el libro.
    <button type="button" class="secundario" id="no-duplicada">No es duplicada</button></div>`;
}

async function confirmarNoDuplicada() {
  const doc = vista.actual();
  if (!doc) return;
  try {
    actualizar(doc, await llamar('ConfirmarNoDuplicada', doc.rutaOriginal));
    vista.alCambiar(doc);
    anunciar(`Estado: ${estadoRevision(doc)}`);
  } catch (e) {
    alert(`No se pudo confirmar: ${textoError(e)}`);
  }
}

export function dibujarPanel(doc) {
  const panel = $('#panel-campos');
  quitarMarco();
  if (doc.error) {
    panel.innerHTML = `<div class="texto-rojo">Error: ${esc(doc.error)}</div>`;
    return;
  }
  const campos = doc.campos || [];
  let html = avisoDuplicada(doc) + avisoCalidad(doc);
  if (campos.length) {
    html += `<p class="ayuda-revision">Escribe en un campo para corregirlo (Intro acepta, Esc cancela) o haz clic derecho en una palabra de la imagen para llevarla a un campo (con el teclado: Alt+P desde el campo, flechas e Intro).</p>`;
  }
  html += campos.map((c, i) => (c.nombre === VEREDICTO ? filaVeredicto(c) : filaCampo(c, i))).join('');
  panel.innerHTML = html;
  const desglose = $('.campo-desglose', panel);
  if (desglose) explicar(desglose, total(doc));
  botonesHistorial();
}

// Said by a screen reader without moving the focus.
function anunciar(texto) {
  const zona = $('#revision-anuncio');
  zona.textContent = '';
  if (texto) setTimeout(() => (zona.textContent = texto), 50);
}

// What changed for the user in one document: the verdict, the state, and
// the doubt of the field corrected.
function cambiosDichos(antes, doc, nombre) {
  const dudoso = (d) => Boolean((d.campos || []).find((c) => c.nombre === nombre)?.dudoso);
  const partes = [];
  if (valorDe(antes, VEREDICTO) !== valorDe(doc, VEREDICTO)) partes.push(`${VEREDICTO}: ${valorDe(doc, VEREDICTO) || 'sin comprobar'}`);
  if (dudoso(antes) !== dudoso(doc)) partes.push(`${nombre}: ${dudoso(doc) ? 'dudoso' : 'ya no es dudoso'}`);
  if (estadoRevision(antes) !== estadoRevision(doc)) partes.push(`Estado: ${estadoRevision(doc)}`);
  return partes.join('. ');
}

function botonesHistorial() {
  $('#revision-deshacer').disabled = !deshacer.length;
  $('#revision-rehacer').disabled = !rehacer.length;
}

// ---- The words a field came from ----

function quitarMarco() {
  for (const m of document.querySelectorAll('.marco-campo')) m.remove();
}

function mostrarMarco(nombre) {
  quitarMarco();
  const doc = vista.actual();
  const img = $('#vista-img');
  const campo = (doc?.campos || []).find((c) => c.nombre === nombre);
  if (!campo?.cajas?.length || !doc.anchoImagen || !img.offsetWidth) return;
  const r = img.offsetWidth / doc.anchoImagen;
  for (const k of campo.cajas) {
    const m = crear('<div class="marco-campo" aria-hidden="true"></div>');
    Object.assign(m.style, {
      left: `${Math.round(k.left * r) - 2}px`,
      top: `${Math.round(k.top * r) - 2}px`,
      width: `${Math.round(k.width * r) + 4}px`,
      height: `${Math.round(k.height * r) + 4}px`,
    });
    $('#vista-lienzo').append(m);
  }
  document.querySelector('.marco-campo').scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// ---- Corrections ----

function estadoDe(doc, nombre) {
  const c = (doc.campos || []).find((x) => x.nombre === nombre) || {};
  return { valor: c.valor || '', corregido: Boolean(c.corregido) };
}

// A breakdown as rows, to a back end that takes them; null when it does not.
async function corregirDesglose(ruta, filas) {
  if (!filas || !conDesglose) return null;
  try {
    return await llamar('CorregirDesglose', ruta, filas);
  } catch (e) {
    if (!/^método desconocido/.test(textoError(e))) throw e;
    conDesglose = false;
    return null;
  }
}

// Applies one change on the back end and shows the document as it now reads.
async function cambiar(ruta, campo, paso) {
  let r = await corregirDesglose(ruta, paso.filas);
  if (!r) {
    r =
      paso.corregido === false
        ? await llamar('QuitarCorreccion', ruta, campo)
        : await llamar('CorregirCampo', ruta, campo, paso.valor);
  }
  const doc = vista.buscar(ruta);
  if (doc) {
    const antes = { ...doc };
    actualizar(doc, r);
    vista.alCambiar(doc);
    anunciar(cambiosDichos(antes, doc, campo));
  }
}

function enfocar(campo) {
  if (campo === DESGLOSE) {
    $('#panel-campos .campo-desglose input')?.focus();
    return;
  }
  const input = [...document.querySelectorAll('#panel-campos .campo-valor')].find((i) => i.dataset.campo === campo);
  input?.focus();
}

// False when the back end refused the value (the user has been told why).
async function corregir(campo, valor, filas) {
  const doc = vista.actual();
  if (!doc) return false;
  const antes = estadoDe(doc, campo);
  const clave = `${doc.rutaOriginal}\n${campo}`;
  if (antes.valor === valor.trim() || enVuelo.has(clave)) return true;
  const despues = { valor: valor.trim(), corregido: true, ...(filas ? { filas } : {}) };
  enVuelo.add(clave);
  try {
    await cambiar(doc.rutaOriginal, campo, despues);
  } catch (e) {
    rechazados.set(clave, despues.valor);
    alert(`No se pudo corregir: ${textoError(e)}`);
    return false;
  } finally {
    enVuelo.delete(clave);
  }
  deshacer.push({ ruta: doc.rutaOriginal, campo, antes, despues });
  if (deshacer.length > MAX_PASOS) deshacer.shift();
  rehacer.length = 0;
  botonesHistorial();
  enfocar(campo);
  return true;
}

// The value in a field's box was refused and not edited since: leaving the
// box does not ask again (Enter does).
const claveDe = (input) => `${vista.actual()?.rutaOriginal}\n${input.dataset.campo}`;
const yaRechazado = (input) => rechazados.get(claveDe(input)) === input.value.trim();

// The breakdown as typed. A back end that takes only its text gets the base
// and VAT the rows add up to as well, so that the verdict follows at once.
async function aplicarDesglose() {
  const caja = $('#panel-campos .campo-desglose');
  const doc = vista.actual();
  if (!caja || !doc) return;
  const { filas, error } = leerTabla(caja);
  if (error) {
    explicar(caja, total(doc));
    return;
  }
  await corregir(DESGLOSE, textoDeFilas(filas), filas);
  if (conDesglose) return;
  const coma = (n) => n.toFixed(2).replace('.', ',');
  const sumas = { 'Base imponible': 'base', IVA: 'cuota' };
  for (const [nombre, k] of Object.entries(sumas)) {
    const suma = filas.reduce((s, f) => s + f[k], 0);
    if (Math.abs(importe(valorDe(doc, nombre)) - suma) >= 0.005 || !valorDe(doc, nombre)) await corregir(nombre, coma(suma));
  }
  enfocar(DESGLOSE);
}

// The field a word of the page goes to: the one the user was last in (or
// came to the words from with Alt+P).
export const campoActivo = () => ultimoCampo;
export const llevarACampo = (campo, texto) => corregir(campo, texto);

async function moverPaso(de, a, lado) {
  const paso = de.pop();
  if (!paso) return;
  try {
    await cambiar(paso.ruta, paso.campo, paso[lado]);
  } catch (e) {
    de.push(paso);
    alert(`No se pudo ${lado === 'antes' ? 'deshacer' : 'rehacer'}: ${textoError(e)}`);
    return;
  }
  a.push(paso);
  botonesHistorial();
  $('#revision-estado').textContent = `${lado === 'antes' ? 'Deshecho' : 'Rehecho'}: ${paso.campo}.`;
  if (vista.actual()?.rutaOriginal === paso.ruta) enfocar(paso.campo);
}

// A new batch starts a history of its own.
export function olvidarHistorial() {
  deshacer.length = 0;
  rehacer.length = 0;
  botonesHistorial();
}

export const deshacerCorreccion = () => moverPaso(deshacer, rehacer, 'antes');
export const rehacerCorreccion = () => moverPaso(rehacer, deshacer, 'despues');

// A text box with an edit of its own keeps the browser's undo.
function edicionPropia(el) {
  if (!el || !(el.matches('input, textarea') || el.isContentEditable)) return false;
  return !el.classList.contains('campo-valor') || el.value !== el.defaultValue;
}

function alTeclear(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || edicionPropia(document.activeElement)) return;
  const tecla = e.key.toLowerCase();
  if (tecla === 'z' && !e.shiftKey) deshacerCorreccion();
  else if ((tecla === 'z' && e.shiftKey) || tecla === 'y') rehacerCorreccion();
  else return;
  e.preventDefault();
}

// The user's corrections kept in these documents, as the page tells it.
export function avisarConservadas(docs) {
  const n = contarCorrecciones(docs);
  $('#revision-estado').textContent = n
    ? `Se ${n === 1 ? 'ha' : 'han'} conservado ${cuenta(n, 'corrección tuya', 'correcciones tuyas')}.`
    : '';
}

export function contarCorrecciones(docs) {
  return docs.reduce((s, d) => s + (d.campos || []).filter((c) => c.corregido).length, 0);
}

export function controlesRevision() {
  return `<div class="fila compacta historial"><button type="button" class="secundario" id="revision-deshacer" disabled
      title="Deshacer la última corrección (Ctrl+Z)">Deshacer</button>
    <button type="button" class="secundario" id="revision-rehacer" disabled
      title="Rehacer la corrección deshecha (Ctrl+Mayús+Z)">Rehacer</button></div>
    <div id="revision-estado" class="revision-estado" role="status"></div>
    <div id="revision-anuncio" class="solo-lector" role="status"></div>`;
}

// Enter applies the rows typed, Escape puts back the breakdown as it was.
function tecladoDesglose(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    aplicarDesglose();
  } else if (e.key === 'Escape') {
    e.stopPropagation();
    const doc = vista.actual();
    if (doc) dibujarPanel(doc);
    enfocar(DESGLOSE);
  }
}

// Enter accepts a field, Escape cancels what was typed, Alt+P goes to the
// page's words to bring one back into this field with Enter.
function alTeclearPanel(e) {
  if (e.target.closest('.campo-desglose input')) {
    tecladoDesglose(e);
    return;
  }
  const input = e.target.closest('.campo-valor');
  if (!input) return;
  if (e.altKey && (e.key === 'p' || e.key === 'P' || e.code === 'KeyP')) {
    e.preventDefault();
    ultimoCampo = input.dataset.campo;
    $('#capa').focus();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    corregir(input.dataset.campo, input.value);
  } else if (e.key === 'Escape') {
    e.stopPropagation();
    input.value = input.defaultValue;
  }
}

// The breakdown table's buttons, and what its rows add up to told as they change.
function iniciarDesglose(panel) {
  const explicarDe = (caja) => explicar(caja, total(vista.actual() || {}));
  panel.addEventListener('click', (e) => {
    const caja = e.target.closest('.campo-desglose');
    if (!caja) return;
    if (e.target.closest('#desglose-anadir')) anadirTramo(caja);
    else if (e.target.closest('.d-quitar')) quitarTramo(caja, e.target.closest('.d-quitar'));
    else if (e.target.closest('#desglose-aplicar')) aplicarDesglose();
    else return;
    explicarDe(caja);
  });
  panel.addEventListener('input', (e) => {
    const caja = e.target.closest('.campo-desglose');
    if (caja) explicarDe(caja);
  });
}

export function iniciarRevision(v) {
  vista = v;
  const panel = $('#panel-campos');
  panel.addEventListener('keydown', alTeclearPanel);
  panel.addEventListener('change', (e) => {
    const input = e.target.closest('.campo-valor');
    if (input && !yaRechazado(input)) corregir(input.dataset.campo, input.value);
  });
  panel.addEventListener('input', (e) => {
    const input = e.target.closest('.campo-valor');
    if (input) rechazados.delete(claveDe(input));
  });
  panel.addEventListener('click', (e) => {
    const b = e.target.closest('.vaciar');
    if (b) corregir(b.dataset.campo, '');
    if (e.target.closest('#no-duplicada')) confirmarNoDuplicada();
  });
  iniciarDesglose(panel);
  panel.addEventListener('focusin', (e) => {
    const fila = e.target.closest('.campo[data-campo]');
    if (fila && !fila.matches('.campo-veredicto, .campo-desglose')) ultimoCampo = fila.dataset.campo;
  });
  for (const tipo of ['mouseover', 'focusin']) {
    panel.addEventListener(tipo, (e) => {
      const fila = e.target.closest('.campo');
      if (fila && !fila.contains(e.relatedTarget)) mostrarMarco(fila.dataset.campo);
    });
  }
  for (const tipo of ['mouseout', 'focusout']) {
    panel.addEventListener(tipo, (e) => {
      const fila = e.target.closest('.campo');
      if (fila && !fila.contains(e.relatedTarget) && !fila.contains(document.activeElement)) quitarMarco();
    });
  }
  $('#revision-deshacer').addEventListener('click', deshacerCorreccion);
  $('#revision-rehacer').addEventListener('click', rehacerCorreccion);
  document.addEventListener('keydown', alTeclear);
}
