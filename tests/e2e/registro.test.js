// A damaged register of processed invoices: the batch still completes, the
// page says what went wrong, and "Borrar datos locales" makes it usable again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, factura, hasta, pdfTexto, procesarLote } from './entorno.js';

let servidor;
let nav;
let entrada;
let datos;
let otra;

before(async () => {
  entrada = carpetaTemporal('lecturnia-registro-');
  fs.writeFileSync(path.join(entrada, 'alfa.pdf'), pdfTexto(factura('A-101', '14/01/2026', '100,00', '21,00', '121,00')));
  otra = carpetaTemporal('lecturnia-registro-otra-');
  fs.copyFileSync(path.join(entrada, 'alfa.pdf'), path.join(otra, 'copia.pdf'));
  datos = carpetaTemporal('lecturnia-datos-');
  fs.mkdirSync(path.join(datos, 'lecturnia'));
  fs.writeFileSync(path.join(datos, 'lecturnia/registro.sqlite'), 'esto no es una base de datos\n'.repeat(300));
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] }, { XDG_DATA_HOME: datos });
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, otra, datos]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const DANADO =
  'el registro de facturas está dañado y no se puede usar: los lotes siguen, pero sin buscar duplicados de lotes anteriores; «Borrar datos locales» lo vacía';

test('un registro dañado se avisa tras el lote, que termina, y «Borrar datos locales» lo rehace', async () => {
  let page;
  let vistos;
  ({ nav, page, vistos } = await abrirPagina(servidor));
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);
  await page.locator('#perfil').selectOption('facturas');
  const aviso = page.locator('#aviso-registro');
  assert.equal(await aviso.isHidden(), true);
  await procesarLote(page);
  await aviso.waitFor();
  assert.equal(await aviso.textContent(), DANADO);
  assert.equal(await aviso.getAttribute('role'), 'status');
  assert.deepEqual(await page.locator('#bloque-lista tbody td.c-estado .etiqueta').allTextContents(), ['correcta']);

  // The suppliers screen says why it has no list.
  await page.getByRole('button', { name: 'Proveedores…' }).click();
  const dialogo = page.getByRole('dialog', { name: 'Proveedores' });
  await hasta(async () => (await dialogo.locator('.p-estado').textContent()) !== '');
  assert.equal(await dialogo.locator('.p-estado').textContent(), `No se pudo leer la lista de proveedores: ${DANADO}`);
  await dialogo.getByRole('button', { name: 'Cerrar' }).click();

  // Emptied on the user's word: the damaged file is replaced by a new register.
  servidor.responder({ carpetas: [entrada], respuestas: [true] });
  await page.locator('#ayuda').click();
  await page.getByRole('menuitem', { name: 'Borrar datos locales' }).click();
  await page.getByRole('dialog', { name: 'Borrar datos locales' }).getByRole('button', { name: 'Borrar', exact: true }).click();
  await hasta(() => vistos.alertas.length === 1);
  assert.match(vistos.alertas[0], / Registro de facturas vaciado\.$/);
  assert.ok(servidor.dialogos().some((d) => d.tipo === 'pregunta' && d.titulo === 'Registro de facturas'));
  const cabecera = fs.readFileSync(path.join(datos, 'lecturnia/registro.sqlite')).subarray(0, 16).toString('latin1');
  assert.equal(cabecera, 'SQLite format 3\0');

  // The next batch is registered and the warning goes: a copy of its invoice
  // in another folder is found.
  await page.evaluate(() => (document.querySelector('#proc-estado').textContent = ''));
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent));
  await aviso.waitFor({ state: 'hidden' });
  servidor.responder({ carpetas: [otra] });
  await procesarLote(page);
  assert.deepEqual(await page.locator('#bloque-lista tbody td.c-estado').allTextContents(), ['duplicada de alfa.pdf']);
  assert.equal(await aviso.isHidden(), true);
  assert.deepEqual(vistos.errores, []);
  assert.equal(vistos.alertas.length, 1);
});
