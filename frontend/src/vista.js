// Extraction mode: the preview of the processed documents (page image with
// its selectable word layer, zoom, navigation), the review actions (rotate,
// retry, assign a field from the words, export one) and the review session
// resumed after a reload or a restart.
import { llamar } from './puente.js';
import { $, crear, esc, preguntar, textoError } from './util.js';
import { estado } from './estado.js';
import { elegirSalida, sugerirPlantilla } from './campos.js';
import {
  avisarConservadas,
  contarCorrecciones,
  controlesRevision,
  dibujarPanel,
  iniciarRevision,
  olvidarHistorial,
} from './revision.js';

const ZOOM_MIN = 1;
const ZOOM_MAX = 5;

let resultados = [];
let indice = 0;
let rutaLote = ''; // the input the batch shown was read from
let zoom = 1;
let menu = null;

export function bloqueVista() {
  return crear(`<section class="panel solo-extraer" id="bloque-vista" hidden><div class="vista">
    <div class="vista-imagen-marco">
      <div class="vista-imagen" id="vista-area"><div class="vista-medida" id="vista-medida">
        <div class="vista-lienzo" id="vista-lienzo"><img id="vista-img" alt="" draggable="false">
          <div class="capa-palabras" id="capa"></div></div></div></div>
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
  for (const p of palabras) {
    const s = document.createElement('span');
    s.className = 'palabra';
    s.textContent = p.texto;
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
}

async function mostrarDocumento() {
  const doc = actual();
  if (!doc) return;
  llamar('FijarDocumentoActual', doc.rutaOriginal).catch(() => {});
  $('#vista-nombre').textContent = doc.nombreBase || '';
  zoom = 1;
  dibujarPanel(doc);
  const img = $('#vista-img');
  $('#capa').replaceChildren();
  img.removeAttribute('src');
  aplicarZoom();
  if (!doc.primeraPagina) return;
  if (!doc.palabras) doc.palabras = await llamar('PalabrasDocumento', doc.rutaOriginal).catch(() => []);
  const datos = await llamar('ObtenerImagenBase64', doc.primeraPagina).catch(() => '');
  if (doc !== actual()) return; // the user moved on while it loaded
  img.onload = () => {
    aplicarZoom();
    dibujarCapa(doc);
  };
  if (datos) img.src = datos;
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
  mostrarDocumento();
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
  try {
    reemplazar(await llamar('ReintentarDocumento', doc.rutaOriginal));
  } catch (e) {
    alert(`Error al reintentar: ${textoError(e)}`);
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

async function asignar(doc, campo, texto) {
  cerrarMenu();
  const valor = texto.trim();
  if (!valor) return;
  try {
    const r = await llamar('AsignarCampo', doc.rutaOriginal, campo.nombre, valor);
    doc.campos = r.campos;
    if (doc === actual()) dibujarPanel(doc);
  } catch (e) {
    alert(`No se pudo añadir: ${textoError(e)}`);
  }
}

// The verdict is worked out, never assigned.
const asignables = (doc) => (doc.campos || []).filter((c) => c.nombre !== 'Comprobación');

function abrirMenu(x, y, texto, doc) {
  cerrarMenu();
  menu = crear(`<div class="menu-flotante menu-asignar"><div class="menu-titulo">Añadir a campo</div>
    <input type="text" class="menu-texto" aria-label="Texto de la selección" value="${esc(texto)}"><div class="menu-campos"></div></div>`);
  for (const c of asignables(doc)) {
    const b = crear(`<button class="entrada-menu">${esc(etiquetaCampo(c))}</button>`);
    b.addEventListener('click', () => asignar(doc, c, $('.menu-texto', menu).value));
    $('.menu-campos', menu).append(b);
  }
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') cerrarMenu();
  });
  document.body.append(menu);
  const izquierda = Math.max(4, Math.min(x, window.innerWidth - menu.offsetWidth - 8));
  const arriba = Math.max(4, Math.min(y, window.innerHeight - menu.offsetHeight - 8));
  Object.assign(menu.style, { left: `${izquierda}px`, top: `${arriba}px` });
  $('.menu-texto', menu).focus();
}

function alMenuContextual(e) {
  const doc = actual();
  if (!doc || doc.error || !asignables(doc).length) return;
  const palabras = palabrasElegidas(e);
  if (!palabras.length) return;
  e.preventDefault();
  const texto = palabras.map((s) => s.textContent).join(' ').trim();
  abrirMenu(e.clientX, e.clientY, texto, doc);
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
  $('#vista-ant').addEventListener('click', () => {
    if (indice > 0) {
      indice -= 1;
      mostrarDocumento();
    }
  });
  $('#vista-sig').addEventListener('click', () => {
    if (indice < resultados.length - 1) {
      indice += 1;
      mostrarDocumento();
    }
  });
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
  document.addEventListener('mousedown', (e) => {
    if (menu && !menu.contains(e.target)) cerrarMenu();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') cerrarMenu();
  });
}
