// The field panel of the preview: every field an input the user corrects
// (Enter accepts, Escape cancels, "Vaciar" clears), undo and redo of the last
// corrections, the invoice's verdict as a badge, and the outline on the page
// image of the words a field came from.
import { llamar } from './puente.js';
import { $, crear, cuenta, esc, textoError } from './util.js';

const VEREDICTO = 'Comprobación';
const MAX_PASOS = 100;

// What the preview lends the panel: the document shown, a document by path,
// and how to redraw after a document changed.
let vista = { actual: () => null, buscar: () => null, alCambiar: () => {} };
const deshacer = [];
const rehacer = [];
const enVuelo = new Set(); // fields whose change is on its way (Enter and "change" both fire)

// ---- Drawing ----

function claseVeredicto(valor) {
  if (valor === 'Cuadra') return ['cuadra', 'Cuadra'];
  if (/^(No cuadra|Tipo de IVA)/.test(valor)) return ['no-cuadra', 'No cuadra'];
  return ['sin-comprobar', 'Sin comprobar'];
}

function filaVeredicto(c) {
  const [clase, texto] = claseVeredicto(c.valor);
  const detalle = c.valor && c.valor !== texto ? ` <span class="veredicto-detalle">${esc(c.valor)}</span>` : '';
  return `<div class="campo campo-veredicto" data-campo="${esc(c.nombre)}"><span class="campo-nombre">${esc(c.nombre)}:</span>
    <span class="veredicto ${clase}">${texto}</span>${detalle}</div>`;
}

function filaCampo(c, i) {
  const id = `campo-${i}`;
  // Doubt and corrections are told by a sign and words too, not by colour alone.
  const marcas = [
    c.dudoso ? '<span class="marca-dudoso" title="Dudoso: revisar">⚠ dudoso<span class="solo-lector">, revisar</span></span>' : '',
    c.corregido ? '<span class="marca-corregido" title="Corregido por ti">✎ corregido</span>' : '',
    c.origen ? `<span class="origen" title="Dato exacto tomado del ${esc(c.origen)} de la factura">${esc(c.origen)}</span>` : '',
  ].join('');
  const clases = ['campo', c.dudoso ? 'dudoso' : '', c.corregido ? 'corregido' : ''].filter(Boolean).join(' ');
  return `<div class="${clases}" data-campo="${esc(c.nombre)}">
    <label class="campo-nombre" for="${id}">${esc(c.nombre)}:</label>${marcas}
    <div class="campo-edicion"><input type="text" id="${id}" class="campo-valor" data-campo="${esc(c.nombre)}"
      value="${esc(c.valor)}" placeholder="(vacío)" autocomplete="off">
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

export function dibujarPanel(doc) {
  const panel = $('#panel-campos');
  quitarMarco();
  if (doc.error) {
    panel.innerHTML = `<div class="texto-rojo">Error: ${esc(doc.error)}</div>`;
    return;
  }
  const campos = doc.campos || [];
  let html = avisoCalidad(doc);
  if (campos.length) {
    html += `<p class="ayuda-revision">Escribe en un campo para corregirlo (Intro acepta, Esc cancela) o haz clic derecho en una palabra de la imagen para llevarla a un campo.</p>`;
  }
  html += campos.map((c, i) => (c.nombre === VEREDICTO ? filaVeredicto(c) : filaCampo(c, i))).join('');
  panel.innerHTML = html;
  botonesHistorial();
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

// Applies one change on the back end and shows the document as it now reads.
async function cambiar(ruta, campo, paso) {
  const r =
    paso.corregido === false
      ? await llamar('QuitarCorreccion', ruta, campo)
      : await llamar('CorregirCampo', ruta, campo, paso.valor);
  const doc = vista.buscar(ruta);
  if (doc) {
    doc.campos = r.campos;
    vista.alCambiar(doc);
  }
}

function enfocar(campo) {
  const input = [...document.querySelectorAll('#panel-campos .campo-valor')].find((i) => i.dataset.campo === campo);
  input?.focus();
}

async function corregir(campo, valor) {
  const doc = vista.actual();
  if (!doc) return;
  const antes = estadoDe(doc, campo);
  const clave = `${doc.rutaOriginal}\n${campo}`;
  if (antes.valor === valor.trim() || enVuelo.has(clave)) return;
  const despues = { valor: valor.trim(), corregido: true };
  enVuelo.add(clave);
  try {
    await cambiar(doc.rutaOriginal, campo, despues);
  } catch (e) {
    alert(`No se pudo corregir: ${textoError(e)}`);
    return;
  } finally {
    enVuelo.delete(clave);
  }
  deshacer.push({ ruta: doc.rutaOriginal, campo, antes, despues });
  if (deshacer.length > MAX_PASOS) deshacer.shift();
  rehacer.length = 0;
  botonesHistorial();
  enfocar(campo);
}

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
    <div id="revision-estado" class="revision-estado" role="status"></div>`;
}

export function iniciarRevision(v) {
  vista = v;
  const panel = $('#panel-campos');
  panel.addEventListener('keydown', (e) => {
    const input = e.target.closest('.campo-valor');
    if (!input) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      corregir(input.dataset.campo, input.value);
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      input.value = input.defaultValue;
    }
  });
  panel.addEventListener('change', (e) => {
    const input = e.target.closest('.campo-valor');
    if (input) corregir(input.dataset.campo, input.value);
  });
  panel.addEventListener('click', (e) => {
    const b = e.target.closest('.vaciar');
    if (b) corregir(b.dataset.campo, '');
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
