// A batch of invoices with one of them twice, against the real register:
// the copy marked with a link to the other, left out of the totals, the book
// and the accounting file until the user says it is no duplicate.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, factura, hasta, pdfTexto, procesarLote } from './entorno.js';

let servidor;
let nav;
let page;
let vistos;
let entrada;
let salida;

before(async () => {
  entrada = carpetaTemporal('lecturnia-duplicadas-');
  const alfa = pdfTexto(factura('A-101', '14/01/2026', '100,00', '21,00', '121,00'));
  fs.writeFileSync(path.join(entrada, 'alfa.pdf'), alfa);
  fs.writeFileSync(path.join(entrada, 'beta.pdf'), pdfTexto(factura('B-202', '03/02/2026', '200,00', '42,00', '242,00')));
  // The same invoice saved again under another name.
  fs.writeFileSync(path.join(entrada, 'copia.pdf'), alfa);
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor));
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);
  await page.locator('#perfil').selectOption('facturas');
  await procesarLote(page);
  salida = await page.locator('#salida').inputValue();
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, salida]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const fila = (nombre) => page.locator(`#bloque-lista tbody tr:has(td.c-nombre:text-is("${nombre}"))`);
const estados = () => page.locator('#bloque-lista tbody td.c-estado').allTextContents();
const totales = () => page.locator('#lista-totales').innerText();
const verVista = (nombre) =>
  page.waitForFunction(
    (n) => document.querySelector('#vista-nombre').textContent === n && document.querySelector('#vista-area').getAttribute('aria-busy') === 'false',
    nombre,
  );

// The accounting file of the batch, written anew, as its lines.
async function csvContable() {
  const ruta = path.join(salida, 'contable.csv');
  // A file from before is replaced only when the user says so.
  servidor.responder({ respuestas: [true] });
  const antes = fs.existsSync(ruta) ? fs.statSync(ruta).mtimeMs : 0;
  await page.evaluate(() => (document.querySelector('#aeat-estado').textContent = ''));
  await page.getByRole('button', { name: 'CSV contable' }).click();
  await page.waitForFunction(() => /^Listo: /.test(document.querySelector('#aeat-estado').textContent));
  assert.equal(await page.locator('#aeat-estado').textContent(), `Listo: ${ruta}`);
  assert.ok(fs.statSync(ruta).mtimeMs >= antes);
  const texto = fs.readFileSync(ruta, 'utf8');
  assert.ok(texto.startsWith('\uFEFF'), 'sin BOM');
  return texto.slice(1).split('\r\n');
}

const CABECERA = 'Fecha;Número;NIF;Nombre;Base;Tipo;Cuota;Recargo;Retención;Total';

test('la copia se marca como duplicada, con un enlace que abre la otra, y no se suma', async () => {
  assert.deepEqual(await estados(), ['correcta', 'correcta', 'duplicada de alfa.pdf']);
  assert.equal(await totales(), 'Suma de 2 fila(s): Base: 300,00 · IVA: 63,00 · Total: 363,00 · 1 duplicada(s) sin sumar');
  await fila('copia.pdf').locator('.enlace', { hasText: 'alfa.pdf' }).click();
  await verVista('alfa.pdf');
  assert.equal(await page.locator('#bloque-lista tr.actual td.c-nombre').textContent(), 'alfa.pdf');
  // The copy's own panel says so.
  await fila('copia.pdf').click();
  await verVista('copia.pdf');
  assert.match(await page.locator('#panel-campos .aviso').first().innerText(), /^Duplicada de alfa\.pdf: no cuenta en los totales ni en el libro\./);
  assert.deepEqual(vistos.errores, []);
});

test('el libro y el CSV contable dejan fuera la copia, y la lista del libro la enlaza', async () => {
  await page.locator('#aeat-ejercicio').fill('2026');
  await page.locator('#aeat-nif').fill('A58818501');
  await page.locator('#aeat-nombre').fill('Bar Central SL');
  await page.getByRole('button', { name: 'Generar libro AEAT' }).click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#aeat-estado').textContent));
  const revisar = page.locator('#aeat-revisar li');
  assert.deepEqual(await revisar.allInnerTexts(), ['copia.pdf: duplicada de alfa.pdf: no se anota otra vez']);
  await fila('alfa.pdf').click();
  await verVista('alfa.pdf');
  await revisar.locator('.enlace').click();
  await verVista('copia.pdf');

  assert.deepEqual(await csvContable(), [
    CABECERA,
    '14/01/2026;A-101;B12345674;FERRETERIA LOPEZ S.L.;100,00;21,00;21,00;0,00;0,00;121,00',
    '03/02/2026;B-202;B12345674;FERRETERIA LOPEZ S.L.;200,00;21,00;42,00;0,00;0,00;242,00',
    '',
  ]);
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});

test('«No es duplicada» la devuelve a la lista, a los totales y al CSV contable', async () => {
  await fila('copia.pdf').click();
  await verVista('copia.pdf');
  await page.getByRole('button', { name: 'No es duplicada' }).click();
  await hasta(async () => (await fila('copia.pdf').locator('td.c-estado').textContent()) === 'correcta');
  assert.equal(await page.getByRole('button', { name: 'No es duplicada' }).count(), 0);
  assert.equal(await totales(), 'Suma de 3 fila(s): Base: 400,00 · IVA: 84,00 · Total: 484,00');
  const lineas = await csvContable();
  assert.equal(lineas.length, 5);
  assert.equal(lineas.filter((l) => l.startsWith('14/01/2026;A-101;')).length, 2);
  // The register keeps the user's word for the next run of the batch.
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent));
  assert.deepEqual(await estados(), ['correcta', 'correcta', 'correcta']);
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});
