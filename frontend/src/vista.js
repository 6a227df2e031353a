// Extraction mode: the preview of the processed documents (page image with
// its selectable word layer, zoom, navigation), the review actions (rotate,
// retry, assign a field from the words, export one) and the review session
// resumed after a reload or a restart.
import { llamar } from './puente.js';
import { $, crear, esc, preguntar, textoError } from './util.js';
import { estado } from './estado.js';
import { elegirSalida, mostrarSalida, sugerirPlantilla } from './campos.js';
import {
  avisarConservadas,
  campoActivo,
  contarCorrecciones,
  controlesRevision,
  dibujarPanel,
  iniciarRevision,
  llevarACampo,
  olvidarHistorial,
} from './revision.js';
import { actualizar, VEREDICTO } from './documento.js';
import { tecladoMenu } from './teclas.js';

const ZOOM_MIN = 1;
const ZOOM_MAX = 5;

let resultados = [];
let indice = 0;
let rutaLote = ''; // the input the batch shown was read from
let zoom = 1;
let menu = null;
let foco = 0; // the word of the page the keyboard is on

export function bloqueVista() {
  return crear(`<section class="panel solo-extraer" id="bloque-vista" hidden><div class="vista">
    <div class="vista-imagen-marco">
      <div class="vista-imagen" id="vista-area" aria-busy="false"><div class="vista-medida" id="vista-medida">
        <div class="vista-lienzo" id="vista-lienzo"><img id="vista-img" class="cargando" alt="" draggable="false">
          <div class="capa-palabras" id="capa" role="group" tabindex="0"
            aria-label="Palabras de la página: flechas para moverse, Intro para llevarla al último campo, menú contextual para elegir el campo, Alt+P para volver al campo"></div></div></div>
        <div class="vista-cargando" id="vista-cargando" hidden>Cargando la página…</div></div>
      <div class="vista-nav"><button class="secundario" id="vista-ant" aria-label="Documento anterior" title="Documento anterior">◀</button>
        <button class="secundario" id="vista-sig" aria-label="Documento siguiente" title="Documento siguiente">▶</button></div></div>
    <div class="vista-lateral">
      <div class="vista-nombre" id="vista-nombre"></div>
      <div class="fila compacta"><button class="secundario" id="zoom-menos" title="Alejar" aria-label="Alejar">🔍−</button>
        <button class="secundario" id="zoom-mas" title="Acercar" aria-label="Acercar">🔍+</button>
        <button class="secundario" id="zoom-uno" title="Restablecer zoom" aria-label="Restablecer zoom">1:1</button></div>
      <div class="fila compacta"><button class="secundario" id="rotar-izq" title="Rotar 90° a la izquierda" aria-label="Rotar 90° a la izquierda">↺</button>
        <button class="secundario" id="rotar-der" title="Rotar 90° a la derecha" aria-label="Rotar 90° a la derecha">↻</button></div>
      <div id="panel-campos"></div>${controlesRevision()}
      <div class="fila compacta"><button class="secundario" id="vista-reintentar">Reintentar</button>
        <button id="vista-exportar">Exportar</button></div>
    </div></div></section>`);
}

const actual = () => resultados[indice];
const estadoProceso = (t) => {
  $('#proc-estado').textContent = t;
};
// What the processing status says of one document, gone with that document.
let dichoDelDocumento = '';
const estadoDocumento = (t) => {
  dichoDelDocumento = t;
  estadoProceso(t);
};

// ---- Image and word layer ----

function aplicarZoom() {
  const img = $('#vista-img');
  $('#vista-lienzo').style.transform = `scale(${zoom})`;
  const medida = $('#vista-medida');
  medida.style.width = `${img.offsetWidth * zoom}px`;
  medida.style.height = `${img.offsetHeight * zoom}px`;
}

function fijarZoom(z) {
  zoom = Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z)) * 100) / 100;
  aplicarZoom();
}

// Boxes in the image's displayed pixels, holding the words in transparent
// letters so that a selection over the image copies real text.
function dibujarCapa(doc) {
  const capa = $('#capa');
  const img = $('#vista-img');
  capa.replaceChildren();
  const palabras = doc.palabras || [];
  if (!doc.anchoImagen || !palabras.length) return;
  const r = img.offsetWidth / doc.anchoImagen;
  capa.style.width = `${img.offsetWidth}px`;
  capa.style.height = `${img.offsetHeight}px`;
  for (const [k, p] of palabras.entries()) {
    const s = document.createElement('span');
    s.className = 'palabra';
    s.id = `palabra-${k}`;
    s.textContent = p.texto;
    // Only the word the keyboard is on is read out, not hundreds of them.
    s.setAttribute('aria-hidden', 'true');
    const alto = Math.round(p.height * r);
    Object.assign(s.style, {
      left: `${Math.round(p.left * r)}px`,
      top: `${Math.round(p.top * r)}px`,
      width: `${Math.round(p.width * r)}px`,
      height: `${alto}px`,
      lineHeight: `${alto}px`,
      fontSize: `${Math.max(6, Math.round(alto * 0.85))}px`,
    });
    capa.append(s);
  }
  if (capa.contains(document.activeElement) || document.activeElement === capa) enfocarPalabra(foco);
}

// ---- The words from the keyboard ----

function enfocarPalabra(k) {
  const capa = $('#capa');
  const palabras = capa.children;
  if (!palabras.length) return;
  palabras[foco]?.classList.remove('palabra-foco');
  palabras[foco]?.setAttribute('aria-hidden', 'true');
  foco = Math.max(0, Math.min(palabras.length - 1, k));
  const p = palabras[foco];
  p.classList.add('palabra-foco');
  p.removeAttribute('aria-hidden');
  capa.setAttribute('aria-activedescendant', p.id);
  p.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// The word of the line above or below nearest across to the one the keyboard is on.
function palabraDeOtraLinea(paso) {
  const ps = [...$('#capa').children];
  const r = ps[foco].getBoundingClientRect();
  const centro = r.left + r.width / 2;
  const otras = ps.filter((p) => {
    const q = p.getBoundingClientRect();
    return paso > 0 ? q.top >= r.bottom - 2 : q.bottom <= r.top + 2;
  });
  if (!otras.length) return foco;
  const cercania = (p) => Math.abs(p.getBoundingClientRect().top - (paso > 0 ? r.bottom : r.top));
  const linea = Math.min(...otras.map(cercania));
  const enLinea = otras.filter((p) => cercania(p) - linea < r.height / 2);
  const medio = (p) => {
    const q = p.getBoundingClientRect();
    return Math.abs(q.left + q.width / 2 - centro);
  };
  return ps.indexOf(enLinea.reduce((a, b) => (medio(b) < medio(a) ? b : a)));
}

async function alTecladoCapa(e) {
  const palabras = $('#capa').children;
  if (e.altKey && (e.key === 'p' || e.key === 'P' || e.code === 'KeyP')) {
    // Back to the field the words were reached from.
    e.preventDefault();
    $(`#panel-campos .campo-valor[data-campo="${CSS.escape(campoActivo())}"]`)?.focus();
    return;
  }
  if (!palabras.length || e.ctrlKey || e.altKey) return;
  const destino = {
    ArrowRight: foco + 1,
    ArrowLeft: foco - 1,
    Home: 0,
    End: palabras.length - 1,
  }[e.key];
  if (destino !== undefined || e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    enfocarPalabra(destino ?? palabraDeOtraLinea(e.key === 'ArrowDown' ? 1 : -1));
    return;
  }
  const p = palabras[foco];
  if (!p) return;
  if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
    e.preventDefault();
    const r = p.getBoundingClientRect();
    abrirMenuPalabras(r.left, r.bottom, [p], true);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    await llevarPalabra(p.textContent);
  }
}

// Enter on a word: into the field the user was last in, or the choice of field.
async function llevarPalabra(texto) {
  const doc = actual();
  const nombre = campoActivo();
  if (!doc || doc.error) return;
  if (!nombre || !(doc.campos || []).some((c) => c.nombre === nombre)) {
    const p = $('#capa').children[foco];
    const r = p.getBoundingClientRect();
    abrirMenuPalabras(r.left, r.bottom, [p], true);
    return;
  }
  // The field takes the focus back, as after typing into it.
  if (await llevarACampo(nombre, texto)) $('#revision-estado').textContent = `«${texto}» llevado a ${nombre}.`;
}

let documentoDicho = Promise.resolve(); // the last document shown, on its way to the back end

async function mostrarDocumento() {
  const doc = actual();
  if (!doc) return;
  // One after another, so that the back end keeps the last one shown.
  documentoDicho = documentoDicho.then(() => llamar('FijarDocumentoActual', doc.rutaOriginal)).catch(() => {});
  $('#vista-nombre').textContent = doc.nombreBase || '';
  zoom = 1;
  foco = 0;
  dibujarPanel(doc);
  const img = $('#vista-img');
  $('#capa').replaceChildren();
  $('#capa').removeAttribute('aria-activedescendant');
  // No broken-image sign while the page loads: the image shows once it has.
  // The document shown before may still finish loading: its handlers go first.
  img.onload = null;
  img.onerror = null;
  img.classList.add('cargando');
  img.removeAttribute('src');
  img.alt = doc.primeraPagina ? `Página 1 de ${doc.nombreBase || 'el documento'}` : '';
  aplicarZoom();
  cargando(Boolean(doc.primeraPagina));
  if (!doc.primeraPagina) return;
  if (!doc.palabras) doc.palabras = await llamar('PalabrasDocumento', doc.rutaOriginal).catch(() => []);
  const datos = await llamar('ObtenerImagenBase64', doc.primeraPagina).catch(() => '');
  if (doc !== actual()) return; // the user moved on while it loaded
  img.onload = () => {
    if (doc !== actual()) return;
    img.classList.remove('cargando');
    aplicarZoom();
    dibujarCapa(doc);
    cargando(false);
  };
  img.onerror = () => doc === actual() && cargando(false);
  if (datos) img.src = datos;
  else cargando(false);
}

// The page image is on its way: said on screen and to assistive technology
// (and waited on by whoever needs the page laid out).
function cargando(si) {
  $('#vista-area').setAttribute('aria-busy', String(si));
  $('#vista-cargando').hidden = !si;
}

export function mostrarLote(docs, primero = 0) {
  resultados = docs;
  indice = Math.min(Math.max(0, primero), Math.max(0, docs.length - 1));
  rutaLote = estado.ruta;
  olvidarHistorial();
  $('#bloque-vista').hidden = false;
  avisarConservadas(docs);
  mostrarDocumento();
}

// The position of the document on screen, and showing another one (the batch list).
export const indiceActual = () => indice;
export function mostrarIndice(i) {
  if (i < 0 || i >= resultados.length || i === indice) return;
  indice = i;
  // What was said of the document before goes with it.
  $('#revision-estado').textContent = '';
  if (dichoDelDocumento && $('#proc-estado').textContent === dichoDelDocumento) estadoProceso('');
  mostrarDocumento();
}

// Shows the document of that path or file name, if the batch has it.
export function mostrarDocumentoDe(nombre) {
  const i = resultados.findIndex((d) => d.rutaOriginal === nombre || d.nombreBase === nombre);
  if (i < 0) return false;
  mostrarIndice(i);
  $('#bloque-vista').scrollIntoView({ block: 'start' });
  return true;
}

// Processing the batch shown again keeps the user's corrections, but asks first.
export async function confirmarReproceso(ruta) {
  const n = contarCorrecciones(resultados);
  if (!n || ruta !== rutaLote) return true;
  return preguntar({
    titulo: 'Procesar de nuevo',
    texto: `Este lote tiene ${n} ${n === 1 ? 'corrección tuya' : 'correcciones tuyas'}. Se conservarán: la nueva lectura solo rellena los campos que no has corregido.`,
    aceptar: 'Procesar de nuevo',
  });
}

// The profile the batch was read with, so that processing it again reads it alike.
async function volverAlPerfil(id) {
  if (!id) return;
  await llamar('FijarPerfil', id).catch(() => {});
  const sel = $('#perfil');
  for (let i = 0; i < 100 && !sel.options.length; i += 1) await new Promise((ok) => setTimeout(ok, 50));
  if (sel.value === id || ![...sel.options].some((o) => o.value === id)) return;
  sel.value = id;
  sel.dispatchEvent(new Event('change'));
}

// A reloaded page, or the program started again, goes on with the batch under
// review. Gives the batch shown, or null when there is none to resume.
export async function reanudarSesion() {
  const s = await llamar('SesionActual').catch(() => null);
  if (!s?.documentos?.length || resultados.length) return null;
  estado.ruta = s.rutaEntrada;
  const modo = $('#modo');
  if (modo && modo.value !== 'extraer') {
    modo.value = 'extraer';
    modo.dispatchEvent(new Event('change'));
  }
  mostrarLote(s.documentos, s.actual);
  $('#bloque-exportar').hidden = false;
  await mostrarSalida(s.rutaEntrada);
  await volverAlPerfil(s.perfil);
  estadoProceso(`Sesión de revisión recuperada: ${s.documentos.length} documento(s), ${s.correcciones} corrección(es).`);
  return s.documentos;
}

function reemplazar(doc) {
  resultados[indice] = doc;
  avisarConservadas([doc]);
  mostrarDocumento();
}

// ---- Review actions ----

async function rotar(grados) {
  const doc = actual();
  if (!doc) return;
  estadoProceso('Rotando y volviendo a reconocer...');
  try {
    const nuevo = await llamar('RotarDocumento', doc.rutaOriginal, grados);
    reemplazar(nuevo);
    estadoProceso('');
  } catch (e) {
    estadoProceso('');
    alert(`Error al rotar: ${textoError(e)}`);
  }
}

async function reintentar() {
  const doc = actual();
  if (!doc) return;
  const boton = $('#vista-reintentar');
  boton.disabled = true;
  estadoDocumento(`Leyendo de nuevo «${doc.nombreBase}»...`);
  try {
    const nuevo = await llamar('ReintentarDocumento', doc.rutaOriginal);
    // The user may have moved on to another document meanwhile.
    const i = resultados.indexOf(doc);
    if (i === indice) reemplazar(nuevo);
    else if (i >= 0) resultados[i] = nuevo;
    estadoDocumento(`Leído de nuevo: «${doc.nombreBase}».`);
  } catch (e) {
    estadoDocumento('');
    alert(`Error al reintentar: ${textoError(e)}`);
  } finally {
    boton.disabled = false;
  }
}

async function exportarUno() {
  const doc = actual();
  if (!doc) return;
  try {
    if (!(await elegirSalida())) {
      estadoProceso('Exportación cancelada.');
      return;
    }
    if (!(await llamar('ExportarIndividual', doc.rutaOriginal, 'excel'))) {
      estadoProceso('Exportación cancelada.');
      return;
    }
  } catch (e) {
    alert(`Error al exportar: ${textoError(e)}`);
    return;
  }
  await sugerirPlantilla();
}

// ---- Assigning a field from the words ----

// The word boxes the selection touches, else the one under the pointer.
function palabrasElegidas(e) {
  const sel = window.getSelection();
  if (sel && sel.rangeCount && !sel.isCollapsed) {
    const rango = sel.getRangeAt(0);
    const tocadas = [...$('#capa').children].filter((s) => rango.intersectsNode(s));
    if (tocadas.length) return tocadas;
  }
  const bajo = e.target.closest('.palabra');
  return bajo ? [bajo] : [];
}

function cerrarMenu() {
  menu?.remove();
  menu = null;
}

function etiquetaCampo(c) {
  if (!c.valor) return `${c.nombre} (vacío)`;
  return `${c.nombre} (ahora: ${Array.from(c.valor).slice(0, 24).join('')})`;
}

// The word boxes taken, selected again: after a refusal the user tries again from them.
function seleccionar(palabras) {
  if (!palabras.length || !palabras.every((p) => p.isConnected)) return;
  const r = document.createRange();
  r.setStart(palabras[0], 0);
  r.setEnd(palabras.at(-1), palabras.at(-1).childNodes.length);
  window.getSelection().removeAllRanges();
  window.getSelection().addRange(r);
}

async function asignar(doc, campo, texto, palabras) {
  cerrarMenu();
  const valor = texto.trim();
  if (!valor) return;
  try {
    const r = await llamar('AsignarCampo', doc.rutaOriginal, campo.nombre, valor);
    actualizar(doc, r);
    if (doc === actual()) dibujarPanel(doc);
  } catch (e) {
    seleccionar(palabras);
    alert(`No se pudo añadir: ${textoError(e)}`);
  }
}

// The verdict is worked out, never assigned.
const asignables = (doc) => (doc.campos || []).filter((c) => c.nombre !== VEREDICTO);

// The menu for these word boxes, when the document can take them; from the
// keyboard the focus comes back to the page's words when it closes.
function abrirMenuPalabras(x, y, palabras, teclado) {
  const doc = actual();
  if (!doc || doc.error || !asignables(doc).length || !palabras.length) return false;
  const texto = palabras.map((s) => s.textContent).join(' ').trim();
  abrirMenu(x, y, texto, doc, teclado, palabras);
  return true;
}

function abrirMenu(x, y, texto, doc, teclado, palabras) {
  cerrarMenu();
  menu = crear(`<div class="menu-flotante menu-asignar"><div class="menu-titulo">Añadir a campo</div>
    <input type="text" class="menu-texto" aria-label="Texto de la selección" value="${esc(texto)}"><div class="menu-campos"></div></div>`);
  for (const c of asignables(doc)) {
    const b = crear(`<button class="entrada-menu">${esc(etiquetaCampo(c))}</button>`);
    b.addEventListener('click', () => asignar(doc, c, $('.menu-texto', menu).value, palabras));
    $('.menu-campos', menu).append(b);
  }
  tecladoMenu(menu, () => {
    cerrarMenu();
    if (teclado) $('#capa').focus();
  });
  document.body.append(menu);
  const izquierda = Math.max(4, Math.min(x, window.innerWidth - menu.offsetWidth - 8));
  const arriba = Math.max(4, Math.min(y, window.innerHeight - menu.offsetHeight - 8));
  Object.assign(menu.style, { left: `${izquierda}px`, top: `${arriba}px` });
  $('.menu-texto', menu).focus();
}

function alMenuContextual(e) {
  if (e.target === $('#capa') && e.button !== 2) {
    if (menu) e.preventDefault(); // the keyboard's menu key, handled on keydown
    return;
  }
  if (abrirMenuPalabras(e.clientX, e.clientY, palabrasElegidas(e), false)) e.preventDefault();
}

// Copying a selection of word boxes gives their texts separated by blanks.
function alCopiar(e) {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed) return;
  const rango = sel.getRangeAt(0);
  const tocadas = [...$('#capa').children].filter((s) => rango.intersectsNode(s));
  if (!tocadas.length) return;
  e.preventDefault();
  e.clipboardData.setData('text/plain', tocadas.map((s) => s.textContent).join(' '));
}

export function iniciarVista() {
  iniciarRevision({
    actual,
    buscar: (ruta) => resultados.find((d) => d.rutaOriginal === ruta),
    alCambiar: (doc) => {
      if (doc === actual()) dibujarPanel(doc);
    },
  });
  $('#vista-ant').addEventListener('click', () => mostrarIndice(indice - 1));
  $('#vista-sig').addEventListener('click', () => mostrarIndice(indice + 1));
  $('#zoom-mas').addEventListener('click', () => fijarZoom(zoom + 0.25));
  $('#zoom-menos').addEventListener('click', () => fijarZoom(zoom - 0.25));
  $('#zoom-uno').addEventListener('click', () => fijarZoom(1));
  $('#vista-area').addEventListener(
    'wheel',
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      fijarZoom(zoom + (e.deltaY < 0 ? 0.15 : -0.15));
    },
    { passive: false },
  );
  $('#rotar-izq').addEventListener('click', () => rotar(-90));
  $('#rotar-der').addEventListener('click', () => rotar(90));
  $('#vista-reintentar').addEventListener('click', reintentar);
  $('#vista-exportar').addEventListener('click', exportarUno);
  $('#capa').addEventListener('contextmenu', alMenuContextual);
  $('#capa').addEventListener('copy', alCopiar);
  $('#capa').addEventListener('keydown', alTecladoCapa);
  $('#capa').addEventListener('focus', () => enfocarPalabra(foco));
  document.addEventListener('mousedown', (e) => {
    if (menu && !menu.contains(e.target)) cerrarMenu();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') cerrarMenu();
  });
}
