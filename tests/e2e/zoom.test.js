// Zooming the preview with its buttons and with Ctrl + wheel keeps the word
// layer over the image's words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, procesarLote, raiz, rutaCaptura } from './entorno.js';

let servidor;
let nav;
let entrada;
let page;
let vistos;
let base; // the image and the words at zoom 1

before(async () => {
  entrada = carpetaTemporal('lecturnia-zoom-');
  fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion/factura.pdf'), path.join(entrada, 'factura.pdf'));
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor));
  await procesarLote(page);
  base = await medir();
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (entrada) fs.rmSync(entrada, { recursive: true, force: true });
});

// Boxes on screen: the image, the layer, and each word relative to the image.
function medir() {
  return page.evaluate(() => {
    const img = document.querySelector('#vista-img').getBoundingClientRect();
    const capa = document.querySelector('#capa').getBoundingClientRect();
    const palabras = [...document.querySelectorAll('#capa .palabra')].map((s) => {
      const b = s.getBoundingClientRect();
      return { t: s.textContent, x: b.left - img.left, y: b.top - img.top, w: b.width, h: b.height };
    });
    return {
      img: { x: img.left, y: img.top, w: img.width, h: img.height },
      capa: { x: capa.left, y: capa.top, w: capa.width, h: capa.height },
      palabras,
    };
  });
}

// The picture is `z` times its size at zoom 1 and every word box scaled with it.
async function comprobar(z, donde) {
  const r = await medir();
  const cerca = (a, b, msg) => assert.ok(Math.abs(a - b) <= 2, `${donde}, zoom ${z}: ${msg} ${a} ≠ ${b}`);
  cerca(r.img.w, base.img.w * z, 'ancho de la imagen');
  cerca(r.img.h, base.img.h * z, 'alto de la imagen');
  for (const k of ['x', 'y', 'w', 'h']) cerca(r.capa[k], r.img[k], `capa.${k}`);
  assert.equal(r.palabras.length, base.palabras.length);
  r.palabras.forEach((p, i) => {
    const q = base.palabras[i];
    for (const k of ['x', 'y', 'w', 'h']) cerca(p[k], q[k] * z, `«${p.t}».${k}`);
  });
}

test('los botones de zoom van de 1 a 5 y la capa de palabras sigue a la imagen', async () => {
  assert.ok(base.img.w > 100 && base.palabras.length > 3, JSON.stringify(base.img));
  const mas = page.getByTitle('Acercar');
  for (let i = 1; i <= 16; i++) {
    await mas.click();
    if (i % 4 === 0) await comprobar(1 + i * 0.25, 'Acercar');
  }
  // At 5 it stops; the view scrolls to the far corner and the layer is still aligned.
  await mas.click();
  await comprobar(5, 'Acercar en el máximo');
  await page.locator('#vista-area').evaluate((a) => a.scrollTo(a.scrollWidth, a.scrollHeight));
  const r = await medir();
  assert.ok(r.img.x < base.img.x - 100 && r.img.y < base.img.y - 100, 'no se desplazó');
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(r.capa[k] - r.img[k]) <= 2, `desplazada: capa.${k}`);
  await page.screenshot({ path: rutaCaptura('zoom-5.png') });

  await page.getByTitle('Alejar').click();
  await comprobar(4.75, 'Alejar');
  await page.getByTitle('Restablecer zoom').click();
  await comprobar(1, '1:1');
  await page.getByTitle('Alejar').click();
  await comprobar(1, 'Alejar en el mínimo');
  assert.deepEqual(vistos.errores, []);
});

test('Ctrl + rueda amplía y reduce sin desplazar, entre 1 y 5', async () => {
  await page.getByTitle('Restablecer zoom').click();
  const area = await page.locator('#vista-area').boundingBox();
  await page.mouse.move(area.x + 100, area.y + 100);
  await page.keyboard.down('Control');
  const rueda = async (dy, veces) => {
    for (let i = 0; i < veces; i++) await page.mouse.wheel(0, dy);
  };
  await rueda(-100, 10);
  await comprobar(2.5, 'rueda arriba');
  assert.equal(await page.locator('#vista-area').evaluate((a) => a.scrollTop), 0, 'con Ctrl la rueda desplazó');
  await rueda(-100, 20);
  await comprobar(5, 'rueda arriba hasta el máximo');
  await rueda(100, 4);
  await comprobar(4.4, 'rueda abajo');
  await rueda(100, 40);
  await comprobar(1, 'rueda abajo hasta el mínimo');
  await page.keyboard.up('Control');
  // Without Ctrl the wheel scrolls and leaves the zoom alone.
  // At the largest zoom, so that even a wide page overflows the frame downwards.
  for (let i = 0; i < 16; i++) await page.getByTitle('Acercar').click();
  await page.mouse.move(area.x + 100, area.y + 100);
  await page.mouse.wheel(0, 200);
  await page.waitForFunction(() => document.querySelector('#vista-area').scrollTop > 0);
  await comprobar(5, 'rueda sin Ctrl');
  assert.deepEqual(vistos.errores, []);
});
