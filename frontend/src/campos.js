// Extraction mode: profile, output folder, subfolder notice, the custom
// fields with their templates, and the template suggestion after exports.
import { llamar } from './puente.js';
import { $, crear, cuenta, esc, preguntar, textoError } from './util.js';
import { alCargar, estado } from './estado.js';

const TIPOS = [
  ['texto', 'Texto libre'],
  ['fecha', 'Fecha'],
  ['monto', 'Monto'],
  ['email', 'Email'],
  ['telefono', 'Teléfono'],
  ['isbn', 'ISBN'],
  ['dni', 'DNI/NIE'],
  ['numero_factura', 'Número de factura'],
  ['edad', 'Edad'],
];

export const campos = []; // the field list, edited in place
const rechazadas = new Set(); // signatures the user declined to save

export function bloquesCampos() {
  return crear(`<div class="solo-extraer">
    <section class="panel" id="bloque-salida" hidden>
      <label>Carpeta de salida <input type="text" id="salida" readonly></label>
      <button class="secundario" id="salida-cambiar">Cambiar…</button></section>
    <section class="panel">
      <label><input type="checkbox" id="lectura-completa" checked> Lectura completa</label>
      <label id="personalizados-etiqueta"><input type="checkbox" id="personalizados"> Reconocimiento por campos personalizados</label>
      <div id="campos-controles" hidden>
        <div class="fila"><select id="predefinido" aria-label="Campo predefinido"></select>
          <button class="secundario" id="anadir-predefinido">+ añadir campo predefinido</button></div>
        <div id="lista-campos"></div>
        <button class="secundario" id="anadir-blanco">+ añadir campo en blanco</button>
        <div class="fila"><select id="plantillas" aria-label="Plantilla de campos"></select>
          <button id="cargar-plantilla">Cargar plantilla</button>
          <button class="secundario" id="borrar-plantilla">Borrar</button></div>
      </div></section>
    <div class="aviso ambar" id="aviso-subcarpetas" hidden><span id="aviso-subcarpetas-texto"></span>
      <button id="leer-todo">Sí, leer todo</button>
      <button class="secundario" id="solo-nivel">No, solo este nivel</button></div>
  </div>`);
}

// ---- Fields ----

export function personalizados() {
  return $('#personalizados').checked;
}

function usable(c) {
  return c.nombre.trim() !== '' && c.palabraClave.trim() !== '';
}

const validos = ` (tipos válidos: ${TIPOS.map(([v]) => v).join(', ')})`;

// Why a field row cannot be read, in the back end's words; '' when it can.
// A row left wholly blank is ignored.
function errorCampo(c) {
  const nombre = c.nombre.trim();
  const clave = c.palabraClave.split(',').some((f) => f.trim() !== '');
  if (!nombre && !c.palabraClave.trim()) return '';
  if (!nombre) return `un campo no tiene nombre${validos}`;
  if (c.tipo && !TIPOS.some(([v]) => v === c.tipo)) {
    return `tipo de campo desconocido en ${JSON.stringify(nombre)}: ${JSON.stringify(c.tipo)}${validos}`;
  }
  if (!clave) return `el campo ${JSON.stringify(nombre)} no tiene palabras clave${validos}`;
  return '';
}

// The first reason the fields to send cannot be read; '' when they all can.
export function errorCampos() {
  if (!personalizados()) return '';
  return campos.map(errorCampo).find((e) => e) || '';
}

// The fields to send: usable ones, only with custom fields switched on.
export function camposAEnviar() {
  return personalizados() ? campos.filter(usable) : [];
}

function firma(lista) {
  return JSON.stringify(lista.filter(usable).map((c) => [c.nombre.trim(), c.palabraClave.trim(), c.tipo]));
}

function filaCampo(c, i) {
  const fila = crear(`<div class="fila fila-campo">
    <label>Nombre de la columna <input type="text" class="c-nombre" placeholder="ej. Fecha" value="${esc(c.nombre)}"></label>
    <label>Palabra clave (separa por comas si hay varias formas, ej. "Monto, Costo, Coste")
      <input type="text" class="c-clave" placeholder="ej. Fecha" value="${esc(c.palabraClave)}"></label>
    <select class="c-tipo" aria-label="Tipo de dato">${TIPOS.map(([v, t]) => `<option value="${v}">${esc(t)}</option>`).join('')}</select>
    <button class="quitar" title="Quitar el campo" aria-label="Quitar el campo">x</button></div>`);
  $('.c-tipo', fila).value = c.tipo;
  $('.c-nombre', fila).addEventListener('input', (e) => {
    c.nombre = e.target.value;
  });
  $('.c-clave', fila).addEventListener('input', (e) => {
    c.palabraClave = e.target.value;
  });
  $('.c-tipo', fila).addEventListener('change', (e) => {
    c.tipo = e.target.value;
  });
  $('.quitar', fila).addEventListener('click', () => {
    campos.splice(i, 1);
    dibujarCampos();
  });
  return fila;
}

function dibujarCampos() {
  const lista = $('#lista-campos');
  lista.replaceChildren(...campos.map(filaCampo));
}

const copia = (c) => ({ nombre: c.nombre, palabraClave: c.palabraClave, tipo: c.tipo });

// ---- Templates ----

export async function cargarPlantillas() {
  estado.plantillas = await llamar('ListarPlantillas').catch(() => []);
  const sel = $('#plantillas');
  sel.innerHTML = estado.plantillas.length
    ? estado.plantillas.map((p, i) => `<option value="${i}">${esc(p.nombre)}</option>`).join('')
    : '<option value="">(sin plantillas guardadas)</option>';
}

async function cargarPredefinidos() {
  estado.predefinidos = await llamar('CamposPredefinidos').catch(() => []);
  $('#predefinido').innerHTML = estado.predefinidos
    .map((c, i) => `<option value="${i}">${esc(c.nombre)}</option>`)
    .join('');
}

function plantillaElegida() {
  const v = $('#plantillas').value;
  return v === '' ? null : estado.plantillas[Number(v)];
}

async function borrarPlantilla() {
  const p = plantillaElegida();
  if (!p) return;
  const si = await preguntar({
    titulo: 'Borrar plantilla',
    texto: `¿Borrar la plantilla «${p.nombre}»?`,
    aceptar: 'Borrar',
  });
  if (!si) return;
  await llamar('BorrarPlantilla', p.nombre).catch((e) => alert(textoError(e)));
  await cargarPlantillas();
}

// After a successful export: offer to keep the fields as a template, unless
// declined before or already saved.
export async function sugerirPlantilla() {
  const usables = campos.filter(usable);
  if (!personalizados() || !usables.length) return;
  const f = firma(campos);
  if (rechazadas.has(f) || estado.plantillas.some((p) => firma(p.campos || []) === f)) return;
  const si = await preguntar({
    titulo: '¿Guardar estos campos como plantilla?',
    texto: 'Así podrás cargarlos con un clic en otro lote o para otro cliente.',
    aceptar: 'Sí, guardar',
    cancelar: 'No',
  });
  if (!si) {
    rechazadas.add(f);
    return;
  }
  const nombre = await preguntar({ titulo: 'Nombre de la plantilla', texto: '', valor: '', aceptar: 'Guardar' });
  if (!nombre || !nombre.trim()) return;
  try {
    await llamar('GuardarPlantilla', nombre.trim(), usables.map(copia));
    await cargarPlantillas();
  } catch (e) {
    alert(`No se pudo guardar la plantilla: ${textoError(e)}`);
  }
}

// ---- Profile ----

let perfilFijado = Promise.resolve();
// Resolves once the back end has the profile chosen last: a batch started
// before would be read with the one before.
export const perfilEnviado = () => perfilFijado;

function aplicarPerfil(id) {
  const facturas = id === 'facturas';
  const caja = $('#personalizados');
  if (facturas && caja.checked) {
    caja.checked = false;
    caja.dispatchEvent(new Event('change'));
  }
  caja.disabled = facturas;
  $('#personalizados-etiqueta').hidden = facturas;
  $('#bloque-aeat').hidden = !facturas;
}

async function iniciarPerfil() {
  const sel = $('#perfil');
  // The page follows the choice at once; the back end is told after.
  sel.addEventListener('change', () => {
    aplicarPerfil(sel.value);
    perfilFijado = llamar('FijarPerfil', sel.value).catch(() => {});
  });
  // The choices and the current one arrive together: a profile the user picks
  // as soon as the choices show is never put back to the one before.
  try {
    const [perfiles, actual] = await Promise.all([llamar('ListarPerfiles'), llamar('PerfilActual').catch(() => '')]);
    sel.innerHTML = perfiles.map((p) => `<option value="${esc(p.id)}">${esc(p.nombre)}</option>`).join('');
    if (actual) sel.value = actual;
  } catch {
    // keeps whatever the selector shows
  }
  aplicarPerfil(sel.value);
}

// ---- Output folder and subfolders ----

async function cambiarSalida() {
  const carpeta = await llamar('ElegirCarpetaSalida');
  if (carpeta) $('#salida').value = carpeta;
  return carpeta;
}

// A batch resumed after a reload or a restart shows the folder its exports
// go to, as a load does: the session's own, else the one for its input.
export async function mostrarSalida(ruta) {
  let carpeta = await llamar('CarpetaSalidaActual').catch(() => '');
  if (!carpeta && ruta) carpeta = await llamar('SalidaPrevista', ruta).catch(() => '');
  if (!carpeta) return;
  $('#salida').value = carpeta;
  $('#bloque-salida').hidden = false;
}

// The folder an export writes to: the one shown, without asking again; the
// folder dialog only when none is shown.
export async function elegirSalida() {
  const mostrada = $('#salida').value;
  if (!mostrada) return cambiarSalida();
  await llamar('FijarCarpetaSalida', mostrada);
  return mostrada;
}

function alCargarEntrada(info) {
  if (!info) return;
  $('#salida').value = info.salidaPorDefecto || '';
  $('#bloque-salida').hidden = false;
  const aviso = $('#aviso-subcarpetas');
  const subcarpetas = (info.subcarpetas || []).length;
  aviso.hidden = !subcarpetas;
  if (subcarpetas) {
    const n = cuenta(subcarpetas, 'subcarpeta', 'subcarpetas');
    $('#aviso-subcarpetas-texto').textContent = `Hay ${n} más aquí. ¿Las leo también?`;
  }
}

export function iniciarCampos() {
  iniciarPerfil();
  cargarPredefinidos();
  cargarPlantillas();
  $('#personalizados').addEventListener('change', () => {
    $('#campos-controles').hidden = !personalizados();
  });
  $('#anadir-blanco').addEventListener('click', () => {
    campos.push({ nombre: '', palabraClave: '', tipo: 'texto' });
    dibujarCampos();
  });
  $('#anadir-predefinido').addEventListener('click', () => {
    const c = estado.predefinidos[Number($('#predefinido').value)];
    if (!c) return;
    campos.push(copia(c));
    dibujarCampos();
  });
  $('#cargar-plantilla').addEventListener('click', () => {
    const p = plantillaElegida();
    if (!p) return;
    campos.splice(0, campos.length, ...(p.campos || []).map(copia));
    dibujarCampos();
  });
  $('#borrar-plantilla').addEventListener('click', borrarPlantilla);
  $('#salida-cambiar').addEventListener('click', () => cambiarSalida().catch((e) => alert(textoError(e))));
  $('#leer-todo').addEventListener('click', () => {
    estado.recursivo = true;
    $('#aviso-subcarpetas').hidden = true;
  });
  $('#solo-nivel').addEventListener('click', () => {
    estado.recursivo = false;
    $('#aviso-subcarpetas').hidden = true;
  });
  alCargar(alCargarEntrada);
}
