// The suppliers screen against the real register: a supplier added, its name
// edited, the list exported and imported as CSV, and a supplier forgotten.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, hasta } from './entorno.js';

let servidor;
let nav;
let carpeta;

before(async () => {
  carpeta = carpetaTemporal('lecturnia-proveedores-');
  servidor = await arrancar({ carpetas: [], archivos: [], respuestas: [] });
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (carpeta) fs.rmSync(carpeta, { recursive: true, force: true });
});

const BOM = '\uFEFF';

test('proveedores: añadir, corregir el nombre, exportar, importar y olvidar', async () => {
  let page;
  let vistos;
  ({ nav, page, vistos } = await abrirPagina(servidor));
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);
  await page.locator('#perfil').selectOption('facturas');
  await page.getByRole('button', { name: 'Proveedores…' }).click();
  const dialogo = page.getByRole('dialog', { name: 'Proveedores' });
  const estado = dialogo.locator('.p-estado');
  const filas = () => dialogo.locator('tbody tr[data-nif]').evaluateAll((trs) => trs.map((tr) => [tr.dataset.nif, tr.querySelector('.p-nombre').value, tr.cells[2].textContent]));
  await dialogo.getByText('Aún no hay proveedores guardados.').waitFor();

  // Added by hand; a NIF with a wrong control character is refused on the page.
  const anadir = async (nif, nombre) => {
    await dialogo.getByLabel('NIF del proveedor nuevo').fill(nif);
    await dialogo.getByLabel('Nombre del proveedor nuevo').fill(nombre);
    await dialogo.getByRole('button', { name: 'Añadir' }).click();
  };
  await anadir('B1234567X', 'Mal SL');
  assert.equal(await estado.textContent(), 'El NIF no es válido: B1234567X');
  await anadir('b12345674', 'Ferretería López SL');
  await hasta(async () => (await estado.textContent()) === 'Guardado: B12345674.');
  assert.deepEqual(await filas(), [['B12345674', 'Ferretería López SL', 'corregido por ti']]);

  // The name edited in its row, kept by the back end.
  const nombre = dialogo.getByLabel('Nombre de B12345674');
  await nombre.fill('Ferretería López e Hijos SL');
  await estado.evaluate((e) => (e.textContent = ''));
  await nombre.press('Enter');
  await hasta(async () => (await estado.textContent()) === 'Guardado: B12345674.');
  assert.deepEqual(await servidor.llamar('Proveedores'), [{ nif: 'B12345674', nombre: 'Ferretería López e Hijos SL', origen: 'usuario' }]);

  // Exported to the folder chosen.
  servidor.responder({ carpetas: [carpeta] });
  await dialogo.getByRole('button', { name: 'Exportar CSV' }).click();
  const csv = path.join(carpeta, 'proveedores.csv');
  await hasta(async () => (await estado.textContent()) === `Exportado: ${csv}`);
  assert.equal(fs.readFileSync(csv, 'utf8'), `${BOM}NIF;Nombre;Origen\r\nB12345674;Ferretería López e Hijos SL;usuario\r\n`);

  // Imported from another computer's list: a name with ";" in quotes, a
  // changed name, and a line that is no supplier.
  const otra = path.join(carpeta, 'otra.csv');
  fs.writeFileSync(otra, `${BOM}NIF;Nombre;Origen\r\nA58818501;"Bar Central; Valladolid";usuario\r\nB12345674;Ferretería López SL;XML\r\nno;es;nada\r\n`);
  servidor.responder({ archivos: [otra] });
  await dialogo.getByRole('button', { name: 'Importar CSV' }).click();
  await hasta(async () => (await estado.textContent()) === 'Importado: 2 proveedor(es).');
  await hasta(async () => (await filas()).length === 2);
  assert.deepEqual((await filas()).map((f) => f.slice(0, 2)), [
    ['A58818501', 'Bar Central; Valladolid'],
    ['B12345674', 'Ferretería López SL'],
  ]);

  // Forgotten after a question; answering no keeps it.
  const olvidar = async (respuesta) => {
    await dialogo.getByRole('button', { name: 'Olvidar A58818501' }).click();
    const pregunta = page.getByRole('dialog', { name: 'Olvidar proveedor' });
    assert.equal(await pregunta.locator('.modal-texto').textContent(), '¿Olvidar el proveedor A58818501?');
    await pregunta.getByRole('button', { name: respuesta }).click();
  };
  await olvidar('Cancelar');
  assert.equal((await filas()).length, 2);
  await olvidar('Olvidar');
  await hasta(async () => (await estado.textContent()) === 'Olvidado: A58818501.');
  assert.deepEqual((await filas()).map((f) => f[0]), ['B12345674']);
  assert.deepEqual((await servidor.llamar('Proveedores')).map((p) => p.nif), ['B12345674']);

  await dialogo.getByRole('button', { name: 'Cerrar' }).click();
  await dialogo.waitFor({ state: 'detached' });
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});
