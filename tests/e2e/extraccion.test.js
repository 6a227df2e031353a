// Extraction as the user sees it: fields, a small batch of digital PDFs, the
// preview with its word layer, review actions, exports and the template offer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, capturaCompleta, carpetaTemporal, opciones, raiz, rutaCaptura } from './entorno.js';

let servidor;
let nav;
let entrada;
let destino;
let page;
let vistos;

const DOCS = ['dos-paginas.pdf', 'factura.pdf', 'recibo.pdf'];

before(async () => {
  entrada = carpetaTemporal('lecturnia-lote-');
  for (const f of DOCS) fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion', f), path.join(entrada, f));
  destino = carpetaTemporal('lecturnia-exportar-');
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor));
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, destino]) if (d) fs.rmSync(d, { recursive: true, force: true });
  if (entrada) fs.rmSync(path.join(path.dirname(entrada), `OCR_${path.basename(entrada)}`), { recursive: true, force: true });
});

const estadoProc = () => page.locator('#proc-estado').textContent();
const nombreVisto = () => page.locator('#vista-nombre').textContent();
const panel = () => page.locator('#panel-campos').innerText();

// Waits until the preview shows `nombre` with its image and word layer drawn.
async function esperarVista(nombre) {
  await page.waitForFunction(
    (n) =>
      document.querySelector('#vista-nombre').textContent === n &&
      document.querySelector('#vista-img').complete &&
      document.querySelector('#vista-img').naturalWidth > 0 &&
      document.querySelectorAll('#capa .palabra').length > 0,
    nombre,
  );
}

// Every word box inside the image's box, and the layer exactly over the image.
async function comprobarCapa() {
  const r = await page.evaluate(() => {
    const caja = (el) => {
      const b = el.getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    };
    return {
      img: caja(document.querySelector('#vista-img')),
      capa: caja(document.querySelector('#capa')),
      palabras: [...document.querySelectorAll('#capa .palabra')].map((s) => ({ t: s.textContent, ...caja(s) })),
    };
  });
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(r.img[k] - r.capa[k]) <= 1, `capa.${k} ${r.capa[k]} ≠ img ${r.img[k]}`);
  assert.ok(r.img.w > 100 && r.img.h > 100, `imagen sin tamaño: ${JSON.stringify(r.img)}`);
  for (const p of r.palabras) {
    assert.ok(p.w > 0 && p.h > 0, `palabra sin tamaño: ${p.t}`);
    assert.ok(
      p.x >= r.img.x - 1 && p.y >= r.img.y - 1 && p.x + p.w <= r.img.x + r.img.w + 1 && p.y + p.h <= r.img.y + r.img.h + 1,
      `la palabra «${p.t}» se sale de la imagen`,
    );
  }
  return r;
}

async function exportarTodo() {
  await page.locator('#exportar-todo').click();
  await page.waitForFunction(() => document.querySelector('#exp-estado').textContent !== 'Exportando...');
}

test('lote de extracción: campos, vista previa, revisión y exportaciones', async () => {
  // Extraction mode with one predefined and one blank field.
  await page.locator('#modo').selectOption('extraer');
  assert.equal(await page.locator('#conversion').isVisible(), false);
  await page.getByLabel('Reconocimiento por campos personalizados').check();
  await page.waitForFunction(() => document.querySelectorAll('#predefinido option').length === 14);
  await page.locator('#predefinido').selectOption({ label: 'Importe' });
  await page.getByRole('button', { name: '+ añadir campo predefinido' }).click();
  await page.getByRole('button', { name: '+ añadir campo en blanco' }).click();
  const filas = page.locator('#lista-campos .fila-campo');
  assert.equal(await filas.count(), 2);
  assert.equal(await filas.nth(0).locator('.c-clave').inputValue(), 'Monto, Costo, Coste, Valor, Importe, Precio, Total');
  assert.equal(await filas.nth(0).locator('.c-tipo').inputValue(), 'monto');
  await filas.nth(1).locator('.c-nombre').fill('Taller');
  await filas.nth(1).locator('.c-clave').fill('Recibo');

  // The folder: three PDFs, no subfolders.
  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  assert.equal(
    (await page.locator('#zona-estado').innerText()).trim(),
    `✓ Carpeta cargada: ${path.basename(entrada)} — 3 archivos (3 PDF)`,
  );
  assert.equal(await page.locator('#bloque-salida').isVisible(), true);
  assert.notEqual(await page.locator('#salida').inputValue(), '');
  assert.equal(await page.locator('#aviso-subcarpetas').isVisible(), false);

  // A field with a name and no keyword is refused in the back end's words, and nothing runs.
  await filas.nth(1).locator('.c-clave').fill(' , ');
  await page.locator('#procesar').click();
  await vistos.alerta;
  assert.deepEqual(vistos.alertas.splice(0), [
    'Error al procesar: el campo "Taller" no tiene palabras clave (tipos válidos: texto, fecha, monto, email, telefono, isbn, dni, numero_factura, edad)',
  ]);
  await filas.nth(1).locator('.c-clave').fill('Recibo');

  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^(Listo|Cancelado)/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 120000,
  });
  assert.match(await estadoProc(), /^Listo: 3 documento\(s\) procesado\(s\) — \d+ correcto\(s\), \d+ a revisar, \d+ con error\.$/);
  assert.equal(await page.locator('#procesar').isDisabled(), false);
  assert.equal(await page.locator('#proc-pausar').isVisible(), false);
  assert.equal(await page.locator('#bloque-exportar').isVisible(), true);

  // The preview: first document, its fields and the word layer over the image.
  await esperarVista(DOCS[0]);
  assert.match(await panel(), /Importe:/);
  assert.match(await panel(), /Taller:/);
  await comprobarCapa();
  await capturaCompleta(page, 'extraccion-vista.png');

  // Walking the batch: nothing happens past either end.
  await page.locator('#vista-ant').click();
  assert.equal(await nombreVisto(), DOCS[0]);
  for (const n of DOCS.slice(1)) {
    await page.locator('#vista-sig').click();
    await esperarVista(n);
  }
  await page.locator('#vista-sig').click();
  assert.equal(await nombreVisto(), DOCS[2]);

  // Three words selected across the first line, right-clicked, edited and assigned.
  const capa = await comprobarCapa();
  const i = capa.palabras.findIndex((p) => p.t === 'Recibo');
  assert.ok(i >= 0, `no está «Recibo» en ${capa.palabras.map((p) => p.t)}`);
  await page.evaluate((k) => {
    const s = document.querySelectorAll('#capa .palabra');
    const r = document.createRange();
    r.setStart(s[k].firstChild, 0);
    r.setEnd(s[k + 2].firstChild, s[k + 2].textContent.length);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(r);
  }, i);
  const medio = page.locator('#capa .palabra').nth(i + 1);
  await medio.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  const p = await medio.boundingBox();
  await page.mouse.click(p.x + p.width / 2, p.y + p.height / 2, { button: 'right' });
  const menu = page.locator('.menu-asignar');
  await menu.waitFor();
  assert.equal(await menu.locator('.menu-titulo').textContent(), 'Añadir a campo');
  assert.equal(await menu.locator('.menu-texto').inputValue(), 'Recibo del Taller');
  const etiquetas = await menu.locator('.entrada-menu').allTextContents();
  assert.equal(etiquetas.length, 2);
  assert.match(etiquetas[0], /^Importe \((vacío|ahora: .{1,24})\)$/u);
  assert.match(etiquetas[1], /^Taller \((vacío|ahora: .{1,24})\)$/u);
  await page.screenshot({ path: rutaCaptura('extraccion-menu.png') });
  await menu.locator('.menu-texto').fill('Taller Martinez');
  await menu.getByRole('button', { name: /^Taller/ }).click();
  assert.equal(await menu.count(), 0);
  await page.waitForFunction(() => document.querySelector('#panel-campos input[data-campo="Taller"]')?.value === 'Taller Martinez');

  // Rotating re-reads the page: the new image is the old one turned.
  const antes = await page.evaluate(() => [document.querySelector('#vista-img').naturalWidth, document.querySelector('#vista-img').naturalHeight]);
  await page.locator('#rotar-der').click();
  await page.waitForFunction(() => document.querySelector('#proc-estado').textContent === '', null, { timeout: 60000 });
  await page.waitForFunction(
    ([w, h]) => {
      const img = document.querySelector('#vista-img');
      return img.complete && img.naturalWidth === h && img.naturalHeight === w;
    },
    antes,
  );
  assert.equal(await nombreVisto(), DOCS[2]);
  await capturaCompleta(page, 'extraccion-rotado.png');

  // Retrying reads the document again and shows it; until the new reading
  // arrives the old one stays on screen, so the word that it has is waited for.
  await page.locator('#vista-reintentar').click();
  await page.waitForFunction((n) => document.querySelector('#proc-estado').textContent === `Leído de nuevo: «${n}».`, DOCS[2], {
    timeout: 60000,
  });
  await esperarVista(DOCS[2]);
  await comprobarCapa();
  assert.match(await panel(), /Importe:/);

  // Export all to Excel: the template offer comes after it; declining it.
  servidor.responder({ carpetas: [destino] });
  await page.locator('#exp-formato').selectOption('excel');
  await exportarTodo();
  const oferta = page.locator('.modal', { hasText: '¿Guardar estos campos como plantilla?' });
  await oferta.waitFor();
  assert.match(await oferta.innerText(), /Así podrás cargarlos con un clic en otro lote o para otro cliente\./);
  await page.screenshot({ path: rutaCaptura('extraccion-plantilla.png') });
  await oferta.getByRole('button', { name: 'No' }).click();
  // The export went to the folder shown, without asking for one again.
  const registro = servidor.dialogos();
  assert.equal(registro.filter((d) => d.tipo === 'carpetaNueva').length, 0);
  const salida = await page.locator('#salida').inputValue();
  assert.equal(salida, path.join(path.dirname(entrada), `OCR_${path.basename(entrada)}`));
  assert.ok(fs.existsSync(path.join(salida, 'resultado.xlsx')), `sin resultado.xlsx en ${salida}`);
  const aviso = registro.at(-1);
  assert.equal(aviso.tipo, 'informacion');
  assert.equal(aviso.titulo, 'Exportación completada');
  assert.equal(await page.locator('#exp-estado').textContent(), '');

  // Again: the file exists; "No" keeps it and nothing is offered.
  const previo = fs.statSync(path.join(salida, 'resultado.xlsx')).mtimeMs;
  servidor.responder({ carpetas: [destino], respuestas: [false] });
  await exportarTodo();
  assert.equal(await page.locator('#exp-estado').textContent(), 'Exportación cancelada.');
  assert.deepEqual(
    servidor.dialogos().slice(-2).map((d) => [d.tipo, d.titulo]),
    [['informacion', 'Exportación completada'], ['pregunta', 'Ya existe un archivo']],
  );
  assert.equal(fs.statSync(path.join(salida, 'resultado.xlsx')).mtimeMs, previo);
  // "Yes" replaces it; the declined fields are not offered again.
  servidor.responder({ carpetas: [destino], respuestas: [true] });
  await exportarTodo();
  assert.equal(await page.locator('#exp-estado').textContent(), '');
  assert.equal(servidor.dialogos().at(-1).titulo, 'Exportación completada');
  assert.equal(await page.locator('.modal').count(), 0);

  // Changing a field asks again; one document to Excel, then saving the template.
  await filas.nth(1).locator('.c-tipo').selectOption('texto');
  await filas.nth(1).locator('.c-clave').fill('Recibo, Taller');
  const escritosAntes = fs.readdirSync(salida).length;
  servidor.responder({ carpetas: [destino], respuestas: [true] });
  await page.locator('#vista-exportar').click();
  await oferta.waitFor();
  assert.ok(fs.readdirSync(salida).length > escritosAntes, `nada nuevo en ${fs.readdirSync(salida)}`);
  await oferta.getByRole('button', { name: 'Sí, guardar' }).click();
  const nombre = page.locator('.modal', { hasText: 'Nombre de la plantilla' });
  await nombre.locator('input').fill('  Recibos de taller ');
  await nombre.getByRole('button', { name: 'Guardar' }).click();
  await page.waitForFunction(() => document.querySelector('#plantillas').textContent.includes('Recibos de taller'));
  assert.deepEqual(await opciones(page, '#plantillas'), ['Recibos de taller']);

  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});
