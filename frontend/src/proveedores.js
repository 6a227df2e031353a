// The suppliers the program remembers (a NIF and its name): listed, edited,
// forgotten, added by hand, and exported and imported as CSV.
import { llamar } from './puente.js';
import { $, abrirModal, crear, esc, preguntar, textoError } from './util.js';
import { nifValido } from './documento.js';

const ORIGENES = { qr: 'código QR', xml: 'factura electrónica', usuario: 'corregido por ti', importado: 'importado' };

function fila(p) {
  const origen = ORIGENES[String(p.origen || '').toLowerCase()] || p.origen || '';
  return `<tr data-nif="${esc(p.nif)}"><td>${esc(p.nif)}</td>
    <td><input type="text" class="p-nombre" value="${esc(p.nombre)}" aria-label="Nombre de ${esc(p.nif)}"></td>
    <td>${esc(origen)}</td>
    <td><button type="button" class="secundario p-guardar">Guardar</button>
      <button type="button" class="secundario p-olvidar" aria-label="Olvidar ${esc(p.nif)}">Olvidar</button></td></tr>`;
}

// The list as the register has it; false, with the reason said, when it cannot be read.
async function dibujar(fondo) {
  const cuerpo = $('tbody', fondo);
  const dicho = $('.p-estado', fondo);
  try {
    const lista = (await llamar('Proveedores')) || [];
    cuerpo.innerHTML = lista.length ? lista.map(fila).join('') : '<tr><td colspan="4">Aún no hay proveedores guardados.</td></tr>';
    return true;
  } catch (e) {
    cuerpo.innerHTML = '';
    dicho.textContent = `No se pudo leer la lista de proveedores: ${textoError(e)}`;
    return false;
  }
}

// Runs one change, shows the list again and then says how it went: what is
// announced is already on screen.
async function hacer(fondo, accion, bien) {
  const dicho = $('.p-estado', fondo);
  try {
    const r = await accion();
    if (await dibujar(fondo)) dicho.textContent = bien(r);
  } catch (e) {
    dicho.textContent = textoError(e);
  }
}

async function guardar(fondo, nif, nombre) {
  if (!nifValido(nif)) {
    $('.p-estado', fondo).textContent = `El NIF no es válido: ${nif}`;
    return;
  }
  if (!nombre.trim()) {
    $('.p-estado', fondo).textContent = 'Escribe el nombre del proveedor.';
    return;
  }
  await hacer(fondo, () => llamar('GuardarProveedor', nif, nombre.trim()), () => `Guardado: ${nif}.`);
}

async function olvidar(fondo, nif) {
  const si = await preguntar({ titulo: 'Olvidar proveedor', texto: `¿Olvidar el proveedor ${nif}?`, aceptar: 'Olvidar' });
  if (si) await hacer(fondo, () => llamar('OlvidarProveedor', nif), () => `Olvidado: ${nif}.`);
}

const resultado = (verbo) => (r) => (typeof r === 'number' ? `${verbo}: ${r} proveedor(es).` : r ? `${verbo}: ${r}` : 'Cancelado.');

export function abrirProveedores() {
  const fondo = crear(`<div class="fondo"><div class="modal ancho proveedores">
    <h3>Proveedores</h3>
    <p class="modal-texto">El nombre de cada NIF, aprendido de los códigos QR, las facturas electrónicas y tus correcciones. Se usa para rellenar o confirmar el emisor.</p>
    <div class="proveedores-tabla"><table><thead><tr><th>NIF</th><th>Nombre</th><th>Origen</th><th><span class="solo-lector">Acciones</span></th></tr></thead>
      <tbody></tbody></table></div>
    <div class="fila"><input type="text" class="p-nuevo-nif" placeholder="NIF" aria-label="NIF del proveedor nuevo">
      <input type="text" class="p-nuevo-nombre" placeholder="Nombre o razón social" aria-label="Nombre del proveedor nuevo">
      <button type="button" class="secundario p-anadir">Añadir</button></div>
    <p class="p-estado" role="status"></p>
    <div class="botones"><button type="button" class="secundario p-exportar">Exportar CSV</button>
      <button type="button" class="secundario p-importar">Importar CSV</button><button type="button" class="p-cerrar">Cerrar</button></div></div></div>`);
  fondo.addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-nif]');
    if (e.target === fondo || e.target.closest('.p-cerrar')) fondo.remove();
    else if (tr && e.target.closest('.p-guardar')) guardar(fondo, tr.dataset.nif, $('.p-nombre', tr).value);
    else if (tr && e.target.closest('.p-olvidar')) olvidar(fondo, tr.dataset.nif);
    else if (e.target.closest('.p-anadir')) guardar(fondo, $('.p-nuevo-nif', fondo).value.trim().toUpperCase(), $('.p-nuevo-nombre', fondo).value);
    else if (e.target.closest('.p-exportar')) hacer(fondo, () => llamar('ExportarProveedores'), resultado('Exportado'));
    else if (e.target.closest('.p-importar')) hacer(fondo, () => llamar('ImportarProveedores'), resultado('Importado'));
  });
  fondo.addEventListener('keydown', (e) => {
    const tr = e.target.closest('tr[data-nif]');
    if (e.key !== 'Enter' || !e.target.matches('.p-nombre') || !tr) return;
    e.preventDefault();
    guardar(fondo, tr.dataset.nif, e.target.value);
  });
  abrirModal(fondo, () => fondo.remove());
  $('.p-cerrar', fondo).focus();
  dibujar(fondo);
}
