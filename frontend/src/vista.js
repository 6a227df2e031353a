// Extraction mode: the preview of the processed documents (page image with
// its selectable word layer, zoom, navigation), the field panel and the
// review actions (rotate, retry, assign a field from the words, export one).
import { llamar } from './puente.js';
import { $, crear, esc, textoError } from './util.js';
import { elegirSalida, sugerirPlantilla } from './campos.js';

const ZOOM_MIN = 1;
const ZOOM_MAX = 5;

let resultados = [];
let indice = 0;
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
      <div id="panel-campos"></div>
      <div class="fila compacta"><button class="secundario" id="vista-reintentar">Reintentar</button>
        <button id="vista-exportar">Exportar</button></div>
    </div></div></section>`);
}

const actual = () => resultados[indice];
const estadoProceso = (t) => {
  $('#proc-estado').textContent = t;
};

// ---- Field panel ----

function dibujarPanel(doc) {
  const panel = $('#panel-campos');
  if (doc.error) {
    panel.innerHTML = `<div class="texto-rojo">Error: ${esc(doc.error)}</div>`;
    return;
  }
  let html = '';
  if (doc.calidad === 'ilegible' || doc.calidad === 'dudosa') {
    const etiqueta = doc.calidad === 'ilegible' ? 'Documento ilegible' : 'Lectura dudosa';
    const clase = doc.calidad === 'ilegible' ? 'error' : 'ambar';
    const motivos = esc((doc.calidadMotivos || []).join('; '));
    html += `<div class="aviso ${clase}"><b>${etiqueta}</b>: ${motivos}. Revisa los datos con la imagen.</div>`;
  } else if ((doc.calidadMotivos || []).length) {
    // A good reading can still disagree with the invoice's QR code or XML.
    html += `<div class="aviso ambar"><b>Revisar</b>: ${esc(doc.calidadMotivos.join('; '))}.</div>`;
  }
  for (const c of doc.campos || []) {
    const valor = c.valor ? esc(c.valor) : '(vacío)';
    // An exact value (from the invoice's QR code or XML) says where it came from.
    const origen = c.origen
      ? ` <span class="origen" title="Dato exacto tomado del ${esc(c.origen)} de la factura">${esc(c.origen)}</span>`
      : '';
    // Doubt is told by a sign and words too, not by colour alone.
    const marca = c.dudoso
      ? ' <span class="marca-dudoso" title="Dudoso: revisar">⚠<span class="solo-lector"> (dudoso, revisar)</span></span>'
      : '';
    html += `<div class="campo${c.dudoso ? ' dudoso' : ''}"><b>${esc(c.nombre)}:</b> ${valor}${origen}${marca}</div>`;
  }
  panel.innerHTML = html;
}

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

export function mostrarLote(docs) {
  resultados = docs;
  indice = 0;
  $('#bloque-vista').hidden = false;
  mostrarDocumento();
}

// The position of the document on screen, and showing another one (the batch list).
export const indiceActual = () => indice;
export function mostrarIndice(i) {
  if (i < 0 || i >= resultados.length || i === indice) return;
  indice = i;
  mostrarDocumento();
}

function reemplazar(doc) {
  resultados[indice] = doc;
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

function abrirMenu(x, y, texto, doc) {
  cerrarMenu();
  menu = crear(`<div class="menu-flotante menu-asignar"><div class="menu-titulo">Añadir a campo</div>
    <input type="text" class="menu-texto" aria-label="Texto de la selección" value="${esc(texto)}"><div class="menu-campos"></div></div>`);
  for (const c of doc.campos) {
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
  if (!doc || doc.error || !(doc.campos || []).length) return;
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
