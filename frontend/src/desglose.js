// The VAT breakdown of an invoice as a small table the user corrects: one row
// per rate with its base, cuota and recargo, a live check of what the rows add
// up to against the invoice's total, and the rows sent back as a whole.
import { $, esc } from './util.js';
import { formatoImporte, importe } from './documento.js';

const TIPOS = [21, 10, 5, 4, 0];

// "21%: 1.000,00 → 210,00 (+ recargo 52,00); 10%: …" as rows of texts; a rate
// that was not read ("?%", "varios%") stays empty.
export function filasDeTexto(texto) {
  if (!texto) return [];
  return texto.split('; ').map((tramo) => {
    const m = tramo.match(/^([^%]*)%:\s*(.*?)\s*→\s*(.*?)(?:\s*\(\+ recargo (.*)\))?$/);
    if (!m) return { tipo: '', base: '', cuota: '', recargo: '' };
    const tipo = /^\d+([.,]\d+)?$/.test(m[1].trim()) ? m[1].trim() : '';
    return { tipo, base: m[2], cuota: m[3], recargo: m[4] || '' };
  });
}

const coma = (n) => n.toFixed(2).replace('.', ',');

// The rows as the back end reads a breakdown, and as numbers.
export function textoDeFilas(filas) {
  return filas
    .map((f) => `${String(f.tipo).replace('.', ',')}%: ${coma(f.base)} → ${coma(f.cuota)}${f.recargo ? ` (+ recargo ${coma(f.recargo)})` : ''}`)
    .join('; ');
}

function leerFila(tr) {
  const valor = (clase) => $(`.${clase}`, tr).value.trim();
  const numero = (clase) => (valor(clase) === '' ? 0 : importe(valor(clase)));
  return { tipo: importe(valor('d-tipo')), base: numero('d-base'), cuota: numero('d-cuota'), recargo: numero('d-recargo') };
}

// What the table holds now: the rows as numbers, or the first problem found;
// a cuota that is not its rate of the base is told but can be kept.
export function leerTabla(caja) {
  const filas = [...caja.querySelectorAll('tbody tr')].map(leerFila);
  if (!filas.length) return { error: 'Añade al menos un tramo.' };
  let aviso = '';
  for (const [i, f] of filas.entries()) {
    const n = i + 1;
    if ([f.base, f.cuota, f.recargo].some(Number.isNaN)) return { error: `Tramo ${n}: un importe no es un número.` };
    if (Number.isNaN(f.tipo) || !TIPOS.includes(f.tipo)) return { error: `Tramo ${n}: el tipo de IVA debe ser 21, 10, 5, 4 o 0.` };
    if (!aviso && Math.abs((f.base * f.tipo) / 100 - f.cuota) > 0.015) {
      aviso = `Tramo ${n}: la cuota (${formatoImporte(f.cuota)}) no es el ${f.tipo} % de la base (${formatoImporte(f.base)}).`;
    }
  }
  return { filas, aviso };
}

function filaTabla(f, i) {
  const n = i + 1;
  const celda = (clase, valor, nombre) =>
    `<td><input type="text" class="${clase}" value="${esc(valor)}" inputmode="decimal" autocomplete="off" aria-label="${nombre} del tramo ${n}"></td>`;
  return `<tr>${celda('d-tipo', f.tipo, 'Tipo de IVA (%)')}${celda('d-base', f.base, 'Base')}${celda('d-cuota', f.cuota, 'Cuota')}${celda('d-recargo', f.recargo, 'Recargo')}
    <td><button type="button" class="secundario d-quitar" aria-label="Quitar el tramo ${n}" title="Quitar el tramo">×</button></td></tr>`;
}

export function tablaDesglose(c, marcas, clases) {
  const filas = filasDeTexto(c.valor);
  return `<div class="${clases} campo-desglose" data-campo="${esc(c.nombre)}" role="group" aria-labelledby="desglose-nombre">
    <span class="campo-nombre" id="desglose-nombre">${esc(c.nombre)}:${c.dudoso ? '<span class="solo-lector"> dudoso, revisar</span>' : ''}</span>${marcas}
    <table class="desglose"><thead><tr><th>Tipo %</th><th>Base</th><th>Cuota</th><th>Recargo</th><th><span class="solo-lector">Quitar</span></th></tr></thead>
      <tbody>${filas.map(filaTabla).join('')}</tbody></table>
    <div class="fila compacta"><button type="button" class="secundario" id="desglose-anadir">+ tramo</button>
      <button type="button" id="desglose-aplicar">Aplicar desglose</button></div>
    <p class="desglose-espera" id="desglose-espera" aria-live="polite"></p></div>`;
}

// What the rows add up to, next to what the invoice says: told while typing.
export function explicar(caja, totalFactura) {
  const espera = $('#desglose-espera', caja);
  const { filas, error, aviso } = leerTabla(caja);
  const pide = 'Una fila por tipo de IVA (21, 10, 5, 4 o 0) con su base y su cuota, y el recargo de equivalencia si lo hay.';
  if (error) {
    espera.textContent = `${pide} ${error}`;
    return;
  }
  const suma = (k) => filas.reduce((s, f) => s + f[k], 0);
  const total = suma('base') + suma('cuota') + suma('recargo');
  const frente = Number.isNaN(totalFactura)
    ? 'la factura no tiene total leído.'
    : `la factura dice ${formatoImporte(totalFactura)}: ${Math.abs(total - totalFactura) < 0.005 * filas.length + 0.001 ? 'cuadra' : 'no cuadra'}.`;
  espera.textContent = `${pide} Suman: base ${formatoImporte(suma('base'))} + cuota ${formatoImporte(suma('cuota'))}${
    suma('recargo') ? ` + recargo ${formatoImporte(suma('recargo'))}` : ''
  } = ${formatoImporte(total)}; ${frente}${aviso ? ` ${aviso}` : ''}`;
}

export function anadirTramo(caja) {
  const tbody = $('tbody', caja);
  tbody.insertAdjacentHTML('beforeend', filaTabla({ tipo: '21', base: '', cuota: '', recargo: '' }, tbody.rows.length));
  $('tr:last-child .d-base', tbody).focus();
}

export function quitarTramo(caja, boton) {
  boton.closest('tr').remove();
  const tbody = $('tbody', caja);
  [...tbody.rows].forEach((tr, i) => {
    for (const input of tr.querySelectorAll('input')) input.setAttribute('aria-label', input.getAttribute('aria-label').replace(/\d+$/, String(i + 1)));
    $('.d-quitar', tr).setAttribute('aria-label', `Quitar el tramo ${i + 1}`);
  });
  ($('tbody tr:last-child .d-base', caja) || $('#desglose-anadir', caja)).focus();
}
