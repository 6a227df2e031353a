// The page frame: top bar with mode and OCR language, the input drop zone and
// loading, the component-preparation overlay and the integrity notice.
import { alEvento, enNavegador, llamar } from './puente.js';
import { $, crear, cuenta, esc, textoError } from './util.js';
import { avisarCarga, estado } from './estado.js';

export function barraSuperior() {
  return crear(`<header class="barra"><h1 class="barra-titulo">Lecturnia</h1>
    <div class="barra-controles">
      <label>Modo <select id="modo">
        <option value="convertir">Convertir a texto / PDF buscable</option>
        <option value="extraer">Extraer campos (facturas, fichas…)</option></select></label>
      <label class="solo-extraer">Perfil <select id="perfil"
        title="Genérico: campos que defines tú. Facturas: número, fecha, base, IVA y total con comprobación."></select></label>
      <label>Idioma de OCR <select id="idioma"></select></label>
      <span id="idioma-estado" class="estado-verde" role="status"></span>
      <button class="secundario" id="ayuda">Ayuda ▾</button>
    </div></header>`);
}

export function aplicarModo(modo) {
  document.body.classList.toggle('modo-convertir', modo === 'convertir');
}

export function iniciarModo() {
  const sel = $('#modo');
  sel.value = 'convertir';
  aplicarModo('convertir');
  sel.addEventListener('change', () => aplicarModo(sel.value));
}

// ---- OCR language ----

export async function llenarIdiomas() {
  const sel = $('#idioma');
  try {
    const c = await llamar('ObtenerConfigIdioma');
    sel.innerHTML = (c.disponibles || [])
      .map((i) => `<option value="${esc(i.codigo)}">${esc(i.nombre)}</option>`)
      .join('');
    sel.value = c.actual;
  } catch {
    // the selector stays as it was
  }
}

export function iniciarIdioma() {
  const sel = $('#idioma');
  const aviso = $('#idioma-estado');
  let borrar = null;
  sel.addEventListener('change', async () => {
    try {
      await llamar('GuardarIdioma', sel.value);
      aviso.textContent = 'Guardado ✓ (se usará en el próximo Procesar)';
    } catch (e) {
      aviso.textContent = `Error al guardar: ${textoError(e)}`;
    }
    clearTimeout(borrar);
    borrar = setTimeout(() => {
      aviso.textContent = '';
    }, 4000);
  });
}

// ---- Drop zone and loading ----

export function zonaEntrada() {
  return crear(`<section class="panel zona" data-soltar>
    <div class="zona-flecha">⇩</div>
    <div class="zona-titulo">Arrastra aquí una carpeta o un archivo</div>
    <div class="tenue">PDF, PNG, JPG o TIF</div>
    <div class="fila centrada"><button class="secundario" id="elegir-carpeta">Elegir carpeta</button>
      <button class="secundario" id="elegir-archivo">Elegir archivo</button></div>
    <div class="caja-estado" id="zona-estado" role="status" hidden></div></section>`);
}

// Shows `html` (already escaped) in the drop zone's status box; `tipo` is
// "", "ok", "aviso" or "error".
export function estadoZona(html, tipo = '') {
  const caja = $('#zona-estado');
  caja.hidden = false;
  caja.className = `caja-estado ${tipo}`;
  caja.innerHTML = html;
}

function textoCarga(info) {
  if (!info.esCarpeta) return [`<b>✓ Archivo cargado:</b> ${esc(info.nombre)}`, 'ok'];
  const nArchivos = (info.archivos || []).length;
  if (nArchivos === 0 && !(info.subcarpetas || []).length) {
    return [`La carpeta «${esc(info.nombre)}» no contiene PDF ni imágenes.`, 'aviso'];
  }
  const partes = [];
  if (info.pdfs) partes.push(cuenta(info.pdfs, 'PDF', 'PDF'));
  if (info.imagenes) partes.push(cuenta(info.imagenes, 'imagen', 'imágenes'));
  const detalle = partes.length ? ` (${partes.join(', ')})` : '';
  const archivos = cuenta(nArchivos, 'archivo', 'archivos');
  return [`<b>✓ Carpeta cargada:</b> ${esc(info.nombre)} — ${archivos}${detalle}`, 'ok'];
}

export async function cargar(ruta) {
  estadoZona('Leyendo…');
  let info;
  try {
    info = await llamar('CargarEntrada', ruta);
  } catch (e) {
    estado.ruta = '';
    estadoZona(esc(textoError(e).replace(/^Error: /, '')), 'error');
    avisarCarga(null);
    return;
  }
  estado.ruta = info.ruta;
  estado.recursivo = false;
  estadoZona(...textoCarga(info));
  avisarCarga(info);
}

const SIN_RUTAS = 'El navegador no indica dónde está lo que sueltas: usa «Elegir carpeta» o «Elegir archivo».';

// A browser hands the page the dropped files' contents but not their paths,
// which is all the back end can load: say so instead of loading nothing silently.
function soltadoEnNavegador(zona, e) {
  const archivos = [...(e.dataTransfer?.types || [])].includes('Files');
  if (enNavegador && archivos && zona.contains(e.target)) estadoZona(esc(SIN_RUTAS), 'aviso');
}

export function iniciarZona() {
  const zona = $('.zona');
  $('#elegir-carpeta').addEventListener('click', () => elegir('SeleccionarCarpeta'));
  $('#elegir-archivo').addEventListener('click', () => elegir('SeleccionarArchivo'));
  zona.addEventListener('lecturnia-soltar', (e) => {
    const rutas = e.detail || [];
    if (rutas.length) cargar(rutas[0]);
  });
  // Highlight while anything is dragged over the window; the counter pairs
  // the enter and leave events of nested elements.
  let dentro = 0;
  const resaltar = (si) => zona.classList.toggle('arrastrando', si);
  window.addEventListener('dragenter', (e) => {
    e.preventDefault();
    dentro += 1;
    resaltar(true);
  });
  window.addEventListener('dragleave', () => {
    dentro = Math.max(0, dentro - 1);
    if (dentro === 0) resaltar(false);
  });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault(); // never let the window navigate to the dropped file
    dentro = 0;
    resaltar(false);
    soltadoEnNavegador(zona, e);
  });
  zona.addEventListener('lecturnia-soltar', () => {
    dentro = 0;
    resaltar(false);
  });
  // A path the program was started with ("Abrir con" in the file manager)
  // loads as a drop onto the zone would.
  const entrada = window.lecturnia?.entrada;
  if (entrada) zona.dispatchEvent(new CustomEvent('lecturnia-soltar', { detail: [entrada] }));
}

async function elegir(metodo) {
  try {
    const ruta = await llamar(metodo);
    if (ruta) await cargar(ruta);
  } catch (e) {
    estadoZona(esc(textoError(e)), 'error');
  }
}

// ---- Component preparation ----

export async function comprobarRecursos() {
  let faltan;
  try {
    faltan = await llamar('RecursosFaltantes');
  } catch {
    return;
  }
  if (!faltan || !faltan.length) return;
  const capa = crear(`<div class="preparacion"><div class="preparacion-tarjeta">
    <h2>Preparando Lecturnia</h2>
    <p>Primera ejecución: se descargan los componentes de lectura (solo una vez, hace falta internet).</p>
    <div class="pista"><div class="pista-relleno"></div></div>
    <p class="preparacion-estado">Iniciando…</p>
    <p class="tenue">Componentes que faltan: ${esc(faltan.join(', '))}</p>
    <button id="reintentar-recursos" hidden>Reintentar</button></div></div>`);
  document.body.append(capa);
  const linea = $('.preparacion-estado', capa);
  const boton = $('#reintentar-recursos', capa);
  boton.addEventListener('click', () => {
    boton.hidden = true;
    linea.classList.remove('texto-rojo');
    linea.textContent = 'Reintentando…';
    llamar('ReintentarRecursos').catch(() => {});
  });
  alEvento('recursos', (e) => {
    if (!capa.isConnected) return;
    $('.pista-relleno', capa).style.width = `${e.pct || 0}%`;
    if (e.error) {
      linea.textContent = `No se pudo completar: ${e.error}`;
      linea.classList.add('texto-rojo');
      boton.hidden = false;
    } else {
      linea.textContent = e.texto || '';
    }
    if (e.listo) {
      capa.remove();
      llenarIdiomas();
    }
  });
}

// ---- Integrity notice ----

export async function leerEstadoApp() {
  try {
    estado.app = await llamar('EstadoApp');
  } catch {
    return;
  }
  const lista = estado.app.integridad || [];
  $('#aviso-integridad')?.remove();
  if (!lista.length) return;
  const mas = lista.length > 3 ? '…' : '';
  const lista3 = esc(lista.slice(0, 3).join(', ')) + mas;
  const aviso = crear(
    `<div class="aviso error" id="aviso-integridad">Algún componente de Lecturnia se ha modificado o falta (${lista3}). Puede que no funcione bien: reinstala la aplicación.</div>`,
  );
  $('#contenido').prepend(aviso);
}
