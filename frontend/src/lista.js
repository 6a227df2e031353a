// Extraction mode: the list of the processed batch beside the page — name,
// issuer, NIF, date, total and state with its reason, a search and filters by
// period, supplier and state, sorting by any column, "n de N", totals of the
// rows shown — and the keyboard review: rows reached with the arrow keys,
// next and previous document, and marking one reviewed, which moves on to the
// next to review (marks are kept with the session by the back end).
import { llamar } from './puente.js';
import { $, crear, esc, textoError } from './util.js';
import { indiceActual, mostrarIndice } from './vista.js';
import { campo, emisor, esFactura, estadoDe, fechaISO, fechaVisible, formatoImporte, importe, motivoDe, nif, pendiente, revisado, total } from './documento.js';
import { escribiendo } from './teclas.js';

let docs = [];
let orden = { col: '', asc: true };
const filtro = { texto: '', periodo: '', proveedor: '', estado: '' };
let envios = Promise.resolve(); // marks reach the back end in the order they were made

const hayFacturas = () => docs.some(esFactura);
const sinAcentos = (t) => String(t).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
const claveProveedor = (d) => nif(d) || emisor(d);
const trimestre = (iso) => `${iso.slice(0, 4)}-${Math.floor((Number(iso.slice(5, 7)) - 1) / 3) + 1}T`;

// ---- The table ----

// The state beside the name, where a narrow list still shows it; the total
// last, kept in sight at the right edge.
const COLUMNAS = [
  { col: 'nombre', titulo: 'Documento', valor: (d) => (d.nombreBase || '').toLowerCase() },
  { col: 'estado', titulo: 'Estado', valor: (d) => ['error', 'duplicada', 'a revisar', 'correcta', 'revisada'].indexOf(estadoDe(d)) },
  { col: 'emisor', titulo: 'Emisor', factura: true, valor: (d) => sinAcentos(emisor(d)) },
  { col: 'nif', titulo: 'NIF', factura: true, valor: (d) => nif(d) },
  { col: 'fecha', titulo: 'Fecha', factura: true, valor: (d) => fechaISO(d) },
  { col: 'total', titulo: 'Total', factura: true, valor: (d) => total(d) },
];

export function bloqueLista() {
  return crear(`<section class="lista" id="bloque-lista" aria-label="Documentos del lote">
    <div class="lista-cabecera"><span id="lista-posicion" aria-live="polite"></span>
      <button type="button" class="secundario" id="lista-atajos" title="Atajos de teclado (?)" aria-label="Atajos de teclado">?</button></div>
    <div class="lista-filtros">
      <input type="search" id="lista-buscar" placeholder="Buscar: nombre, emisor, NIF, importe…" aria-label="Buscar en la lista">
      <select id="lista-periodo" aria-label="Periodo"></select>
      <select id="lista-proveedor" aria-label="Proveedor"></select>
      <select id="lista-estado" aria-label="Estado"></select></div>
    <div class="lista-tabla" id="lista-tabla" aria-busy="false"><table><thead><tr></tr></thead><tbody></tbody></table></div>
    <div class="lista-totales" id="lista-totales" aria-live="polite"></div>
    <p class="nota" id="lista-ayuda">Teclado: ↑ / ↓ en la lista · AvPág / RePág o Alt+→ / Alt+← documento siguiente o anterior · Alt+R marcar como revisado y pasar al siguiente · ? atajos</p>
  </section>`);
}

function coincide(d) {
  const f = filtro;
  const iso = fechaISO(d);
  if (f.periodo && !(iso && (iso.startsWith(f.periodo) || trimestre(iso) === f.periodo))) return false;
  if (f.proveedor && claveProveedor(d) !== f.proveedor) return false;
  if (f.estado === 'pendiente' ? !pendiente(d) : f.estado && estadoDe(d) !== f.estado) return false;
  if (!f.texto) return true;
  const t = Number.isNaN(total(d)) ? '' : formatoImporte(total(d));
  const texto = [d.nombreBase, emisor(d), nif(d), campo(d, 'Nº factura'), fechaVisible(iso), t, estadoDe(d), motivoDe(d)];
  return sinAcentos(texto.join(' ')).includes(sinAcentos(f.texto.trim()));
}

const filtrando = () => Object.values(filtro).some(Boolean);
const falta = (v) => v === '' || Number.isNaN(v);

// The rows shown, as indices into the batch: filtered, then sorted.
function mostradas() {
  const filas = docs.map((_, i) => i).filter((i) => coincide(docs[i]));
  const c = COLUMNAS.find((x) => x.col === orden.col);
  if (!c) return filas;
  const signo = orden.asc ? 1 : -1;
  const comparar = (a, b) => {
    const [va, vb] = [c.valor(docs[a]), c.valor(docs[b])];
    if (falta(va) || falta(vb)) return falta(va) - falta(vb) || a - b; // rows without a value last, either way
    return (va < vb ? -1 : va > vb ? 1 : 0) * signo || a - b;
  };
  return filas.sort(comparar);
}

function cabecera(columnas) {
  return columnas
    .map((c) => {
      const sort = orden.col === c.col ? (orden.asc ? 'ascending' : 'descending') : 'none';
      const flecha = sort === 'ascending' ? ' ▲' : sort === 'descending' ? ' ▼' : '';
      return `<th class="c-${c.col}" aria-sort="${sort}"><button class="lista-orden" data-col="${c.col}">${c.titulo}${flecha}</button></th>`;
    })
    .join('');
}

function celdaEstado(d) {
  const e = estadoDe(d);
  const otro = d.duplicadaDe ? docs.findIndex((x) => x.rutaOriginal === d.duplicadaDe) : -1;
  let motivo = esc(motivoDe(d));
  if (e === 'duplicada' && d.duplicadaDe) {
    const nombre = otro >= 0 ? docs[otro].nombreBase : d.duplicadaDe.split(/[\\/]/).pop();
    motivo = otro >= 0
      ? `de <button type="button" class="enlace" data-ir="${otro}">${esc(nombre)}</button>`
      : `de ${esc(nombre)}`;
  }
  // A long reason shows its first lines; the whole of it on hover.
  const entero = esc(motivoDe(d));
  return `<span class="etiqueta ${e.replace(' ', '-')}">${esc(e)}</span>${motivo ? ` <span class="motivo" title="${entero}">${motivo}</span>` : ''}`;
}

function fila(i, columnas, actual) {
  const d = docs[i];
  const t = total(d);
  const celdas = {
    nombre: esc(d.nombreBase),
    emisor: esc(emisor(d)),
    nif: esc(nif(d)),
    fecha: esc(fechaVisible(fechaISO(d))),
    total: Number.isNaN(t) ? '' : formatoImporte(t),
    estado: celdaEstado(d),
  };
  const tds = columnas
    .map((c) => `<td class="c-${c.col}"${c.col === 'nombre' || c.col === 'emisor' ? ` title="${celdas[c.col]}"` : ''}>${celdas[c.col]}</td>`)
    .join('');
  return `<tr data-i="${i}" tabindex="-1"${i === actual ? ' class="actual" aria-current="true"' : ''}>${tds}</tr>`;
}

// Base, VAT and total of the rows shown; the amounts that do not read as
// numbers are counted apart instead of being taken as zero, and duplicates
// are left out as the book leaves them.
function pie(filas) {
  const suma = { Base: 0, IVA: 0, Total: 0 };
  let sinImporte = 0;
  const sumadas = filas.filter((i) => !docs[i].duplicadaDe);
  for (const i of sumadas) {
    const d = docs[i];
    const valores = { Base: campo(d, 'Base imponible'), IVA: campo(d, 'IVA'), Total: d.total ?? campo(d, 'Total') };
    for (const [k, v] of Object.entries(valores)) {
      if (v === '' || v === null) continue;
      const n = typeof v === 'number' ? v : importe(v);
      if (Number.isNaN(n)) sinImporte += 1;
      else suma[k] += n;
    }
  }
  const partes = Object.entries(suma).map(([k, v]) => `${k}: <b>${formatoImporte(v)}</b>`);
  let aviso = sinImporte ? ` · ${sinImporte} importe(s) ilegible(s) sin sumar` : '';
  if (sumadas.length < filas.length) aviso += ` · ${filas.length - sumadas.length} duplicada(s) sin sumar`;
  return `Suma de ${sumadas.length} fila(s): ${partes.join(' · ')}${aviso}`;
}

// Scrolls the list, and only the list, so that the row is in sight.
function aLaVista(tr) {
  const caja = tr.closest('.lista-tabla');
  const c = caja.getBoundingClientRect();
  const r = tr.getBoundingClientRect();
  const arriba = c.top + $('thead', caja).offsetHeight;
  if (r.top < arriba) caja.scrollTop -= arriba - r.top;
  else if (r.bottom > c.bottom) caja.scrollTop += r.bottom - c.bottom;
}

// ---- Filters ----

function opcionesSelector(sel, opciones) {
  const antes = sel.value;
  sel.innerHTML = opciones.map(([v, t]) => `<option value="${esc(v)}">${esc(t)}</option>`).join('');
  sel.value = opciones.some(([v]) => v === antes) ? antes : '';
}

function llenarFiltros() {
  const periodos = new Set();
  for (const d of docs) {
    const iso = fechaISO(d);
    if (iso) periodos.add(iso.slice(0, 4)).add(trimestre(iso));
  }
  // The latest year first, each followed by its quarters in order.
  const etiquetaPeriodo = (p) => (p.endsWith('T') ? `${p.slice(5)} ${p.slice(0, 4)}` : `Año ${p}`);
  const enOrden = [...periodos].sort((a, b) => b.slice(0, 4).localeCompare(a.slice(0, 4)) || a.localeCompare(b));
  opcionesSelector($('#lista-periodo'), [['', 'Todos los periodos'], ...enOrden.map((p) => [p, etiquetaPeriodo(p)])]);
  const proveedores = new Map();
  for (const d of docs) {
    const k = claveProveedor(d);
    if (k && !proveedores.has(k)) proveedores.set(k, emisor(d) && nif(d) ? `${emisor(d)} (${nif(d)})` : k);
  }
  const ordenados = [...proveedores].sort((a, b) => a[1].localeCompare(b[1], 'es'));
  opcionesSelector($('#lista-proveedor'), [['', 'Todos los proveedores'], ...ordenados]);
  const estados = ['correcta', 'a revisar', 'revisada', 'duplicada', 'error'].filter((e) => docs.some((d) => estadoDe(d) === e));
  opcionesSelector($('#lista-estado'), [['', 'Todos los estados'], ['pendiente', 'Por revisar'], ...estados.map((e) => [e, e])]);
  for (const k of ['periodo', 'proveedor', 'estado']) filtro[k] = $(`#lista-${k}`).value;
  for (const id of ['#lista-periodo', '#lista-proveedor']) $(id).hidden = !hayFacturas();
}

function dibujarLista() {
  const bloque = $('#bloque-lista');
  if (!bloque) return;
  const teniaFoco = $('tbody', bloque).contains(document.activeElement);
  llenarFiltros();
  const columnas = COLUMNAS.filter((c) => !c.factura || hayFacturas());
  const filas = mostradas();
  const actual = indiceActual();
  $('thead tr', bloque).innerHTML = cabecera(columnas);
  $('tbody', bloque).innerHTML = filas.map((i) => fila(i, columnas, actual)).join('');
  $('#lista-totales').innerHTML = hayFacturas() ? pie(filas) : '';
  $('#lista-totales').hidden = !hayFacturas();
  const aRevisar = docs.filter(pendiente).length;
  const mostrados = filtrando() ? ` · ${filas.length} mostrado(s)` : '';
  $('#lista-posicion').textContent = docs.length ? `${actual + 1} de ${docs.length} · ${aRevisar} a revisar${mostrados}` : '';
  // One row in the tab order: the document shown, else the first.
  const tr = $('tr.actual', bloque) || $('tbody tr', bloque);
  if (!tr) return;
  tr.tabIndex = 0;
  aLaVista(tr);
  if (teniaFoco) tr.focus();
}

// ---- Moving and marking ----

// Next (+1) or previous (-1) among the rows shown; from a document that is not
// shown, the first (or last) row.
function mover(paso) {
  const filas = mostradas();
  if (!filas.length) return;
  const k = filas.indexOf(indiceActual());
  const destino = k < 0 ? (paso > 0 ? 0 : filas.length - 1) : k + paso;
  if (destino >= 0 && destino < filas.length) mostrarIndice(filas[destino]);
}

// The next document still to review after the one shown, in the list's
// order, going round to the top; -1 when none is left.
function siguientePendiente() {
  const filas = mostradas();
  const k = filas.indexOf(indiceActual());
  const resto = [...filas.slice(k + 1), ...filas.slice(0, Math.max(0, k))];
  return resto.find((i) => pendiente(docs[i])) ?? -1;
}

// Shown at once; taken back, with a word, when the back end could not keep it.
// Marking moves on to the next document to review; unmarking stays.
function marcarRevisado() {
  const doc = docs[indiceActual()];
  if (!doc) return;
  const marca = !revisado(doc);
  doc.revisado = marca;
  const siguiente = marca ? siguientePendiente() : -1;
  dibujarLista();
  if (siguiente >= 0) mostrarIndice(siguiente);
  // The list is busy while marks are on their way: leaving the page then would lose them.
  const tabla = $('#lista-tabla');
  tabla.setAttribute('aria-busy', 'true');
  const este = (envios = envios
    .then(() => llamar('MarcarRevisado', doc.rutaOriginal, marca))
    .catch((e) => {
      doc.revisado = !marca;
      dibujarLista();
      alert(`No se pudo guardar la marca de revisado: ${textoError(e)}`);
    })
    .finally(() => {
      if (envios === este) tabla.setAttribute('aria-busy', 'false');
    }));
}

function alTeclado(e) {
  if (!docs.length || $('#bloque-vista').hidden || document.querySelector('.fondo, .menu-flotante')) return;
  const alt = e.altKey && !e.ctrlKey && !e.metaKey;
  const libre = !e.altKey && !e.ctrlKey && !escribiendo(e.target);
  let accion = null;
  if (alt && e.key === 'ArrowRight') accion = () => mover(1);
  else if (alt && e.key === 'ArrowLeft') accion = () => mover(-1);
  else if (alt && (e.key === 'r' || e.key === 'R' || e.code === 'KeyR')) accion = marcarRevisado;
  else if (libre && e.key === 'PageDown') accion = () => mover(1);
  else if (libre && e.key === 'PageUp') accion = () => mover(-1);
  if (!accion) return;
  e.preventDefault();
  accion();
}

// Arrow keys walk the rows of the list, showing each document; the row
// keeps the focus.
function alTecladoFilas(e) {
  const tr = e.target.closest('tr[data-i]');
  if (!tr || e.target !== tr || e.altKey || e.ctrlKey) return;
  const filas = [...$('#bloque-lista tbody').rows];
  const k = filas.indexOf(tr);
  const destino = { ArrowDown: k + 1, ArrowUp: k - 1, Home: 0, End: filas.length - 1 }[e.key];
  if (destino === undefined) {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      mostrarIndice(Number(tr.dataset.i));
    }
    return;
  }
  e.preventDefault();
  const otra = filas[Math.max(0, Math.min(filas.length - 1, destino))];
  otra.focus();
  mostrarIndice(Number(otra.dataset.i));
}

// The batch the vista shows: the same array, so that rotating or reading a
// document again shows up here too.
export function mostrarLista(lista) {
  docs = lista;
  dibujarLista();
}

export function iniciarLista() {
  const bloque = $('#bloque-lista');
  $('thead', bloque).addEventListener('click', (e) => {
    const b = e.target.closest('.lista-orden');
    if (!b) return;
    orden = { col: b.dataset.col, asc: orden.col === b.dataset.col ? !orden.asc : true };
    dibujarLista();
    $(`.lista-orden[data-col="${orden.col}"]`, bloque).focus();
  });
  $('tbody', bloque).addEventListener('click', (e) => {
    const ir = e.target.closest('[data-ir]');
    const tr = e.target.closest('tr[data-i]');
    if (ir) mostrarIndice(Number(ir.dataset.ir));
    else if (tr) mostrarIndice(Number(tr.dataset.i));
  });
  $('tbody', bloque).addEventListener('keydown', alTecladoFilas);
  $('#lista-buscar').addEventListener('input', (e) => {
    filtro.texto = e.target.value;
    dibujarLista();
  });
  for (const k of ['periodo', 'proveedor', 'estado']) {
    $(`#lista-${k}`).addEventListener('change', (e) => {
      filtro[k] = e.target.value;
      dibujarLista();
    });
  }
  document.addEventListener('keydown', alTeclado);
  // The vista redraws its name and field panel whenever the document or its
  // fields change: the list follows.
  const seguir = new MutationObserver(() => dibujarLista());
  seguir.observe($('#vista-nombre'), { childList: true, characterData: true, subtree: true });
  seguir.observe($('#panel-campos'), { childList: true, subtree: true });
}
