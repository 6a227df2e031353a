// Loading a folder by the folder button and converting it, as the user sees it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirNavegador, arrancar, capturaCompleta, carpetaTemporal, raiz } from './entorno.js';

let servidor;
let nav;
let entrada;
let destino;

before(async () => {
  entrada = carpetaTemporal('lecturnia-entrada-');
  for (const f of ['digital.pdf', 'escaneo.png']) {
    fs.copyFileSync(path.join(raiz, 'muestras', f), path.join(entrada, f));
  }
  destino = carpetaTemporal('lecturnia-destino-');
  // First the input folder (Elegir carpeta), then the output's parent folder.
  servidor = await arrancar({ carpetas: [entrada, destino], archivos: [], respuestas: [] });
  nav = await abrirNavegador();
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, destino]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

test('una carpeta elegida con el botón se analiza y se convierte', async () => {
  const page = await nav.contexto.newPage();
  const errores = [];
  page.on('pageerror', (e) => errores.push(e.message));
  let alAlertar;
  const alerta = new Promise((ok) => {
    alAlertar = ok;
  });
  page.on('dialog', (d) => {
    errores.push(`alerta: ${d.message()}`);
    d.dismiss();
    alAlertar();
  });
  await page.goto(servidor.url);

  // Conversion mode is the default: its panel shows, the extraction blocks do not.
  await page.locator('#conversion').waitFor();
  assert.equal(await page.locator('#procesar').isVisible(), false);
  assert.equal(await page.locator('#conv-boton').textContent(), 'Convertir a PDF buscable');

  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  const estado = page.locator('#zona-estado');
  const nombre = path.basename(entrada);
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  assert.equal(
    (await estado.innerText()).trim(),
    `✓ Carpeta cargada: ${nombre} — 2 archivos (1 PDF, 1 imagen)`,
  );
  const resumen = page.locator('#conv-resumen');
  await page.waitForFunction(() => document.querySelector('#conv-resumen').textContent.includes('archivo(s)'));
  assert.equal(
    await resumen.textContent(),
    '2 archivo(s): 1 imagen(es) → PDF buscable · 1 PDF con texto → ya son buscables (se copian tal cual; el TXT y el Word salen sin OCR)',
  );

  // With TXT added the button reads "Convertir".
  await page.getByLabel('TXT').check();
  assert.equal(await page.locator('#conv-boton').textContent(), 'Convertir');

  await page.locator('#conv-boton').click();
  const fin = page.waitForFunction(() => /^(Listo|Cancelado)/.test(document.querySelector('#conv-estado').textContent), null, {
    timeout: 120000,
  });
  await Promise.race([fin, alerta]);
  assert.deepEqual(errores, []);
  assert.equal(await page.locator('#conv-estado').textContent(), 'Listo: 2 convertido(s).');
  // No extraction batch yet: the folder created inside the chosen one is "OCR_salida".
  const salida = path.join(destino, 'OCR_salida');
  assert.match(await page.locator('#conv-resultado').innerText(), new RegExp(`Carpeta de salida: ${salida}`));
  assert.equal(await page.locator('#conv-pausar').isVisible(), false);
  assert.equal(await page.locator('#conv-barra').isVisible(), false);
  assert.equal(await page.locator('#conv-boton').isDisabled(), false);
  const escritos = fs.readdirSync(salida).sort();
  for (const f of ['digital.pdf', 'digital.txt', 'escaneo.pdf', 'escaneo.txt']) {
    assert.ok(escritos.includes(f), `falta ${f} en ${escritos}`);
  }
  assert.match(fs.readFileSync(path.join(salida, 'escaneo.txt'), 'utf8'), /\S/);

  // The output dialog proposed the folder name and was the only other dialog.
  const dialogos = servidor.dialogos();
  assert.deepEqual(
    dialogos.map((d) => d.tipo),
    ['carpeta', 'carpetaNueva'],
  );

  await capturaCompleta(page, 'conversion.png');
  assert.deepEqual(errores, []);
});
