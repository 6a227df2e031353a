// The help menu and its dialogs: about, contact, embedded texts, logs,
// diagnostics, the feedback package and deleting local data.
import { copiar, escribirCorreo, llamar } from './puente.js';
import { $, abrirModal, crear, dialogoTexto, esc, preguntar, textoError } from './util.js';
import { leerEstadoApp } from './marco.js';
import { cargarPlantillas } from './campos.js';
import { mostrarAtajos, tecladoMenu } from './teclas.js';

/* global LECTURNIA_VERSION, LECTURNIA_CONTACTO */
const VERSION = LECTURNIA_VERSION;
const CONTACTO = LECTURNIA_CONTACTO;

const ANCHO_MENU = 230;

const ENTRADAS = [
  ['Acerca de', acercaDe],
  ['Atajos de teclado', mostrarAtajos],
  ['Contacto', contacto],
  ['Privacidad', () => textoLegal('privacidad', 'Aviso de privacidad')],
  ['Licencias de terceros', () => textoLegal('terceros', 'Licencias de terceros')],
  ['Novedades', () => textoLegal('cambios', 'Novedades')],
  ['Ver registros', verRegistros],
  ['Ver qué se envía', verQueSeEnvia],
  ['Preparar informe de error', informeError],
  ['Borrar datos locales', borrarDatos],
];

export function iniciarAyuda() {
  const boton = $('#ayuda');
  boton.setAttribute('aria-haspopup', 'menu');
  boton.setAttribute('aria-expanded', 'false');
  let menu = null;
  const cerrar = (devolverFoco) => {
    menu?.remove();
    menu = null;
    boton.setAttribute('aria-expanded', 'false');
    if (devolverFoco) boton.focus();
  };
  const abrir = (enfocar) => {
    menu = crear('<div class="menu-flotante menu-ayuda" role="menu" aria-label="Ayuda"></div>');
    ENTRADAS.forEach(([etiqueta, accion]) => {
      const b = crear(`<button class="entrada-menu" role="menuitem" tabindex="-1">${esc(etiqueta)}</button>`);
      b.addEventListener('click', () => {
        cerrar(false);
        accion();
      });
      menu.append(b);
    });
    tecladoMenu(menu, () => cerrar(true));
    const caja = boton.getBoundingClientRect();
    const izquierda = Math.max(4, Math.min(caja.left, window.innerWidth - 240));
    Object.assign(menu.style, { left: `${izquierda}px`, top: `${caja.bottom + 4}px`, width: `${ANCHO_MENU}px` });
    document.body.append(menu);
    boton.setAttribute('aria-expanded', 'true');
    const entradas = menu.querySelectorAll('.entrada-menu');
    if (enfocar) entradas[enfocar > 0 ? 0 : entradas.length - 1].focus();
  };
  // A click opens it; from the keyboard the focus goes into it.
  boton.addEventListener('click', (e) => (menu ? cerrar(false) : abrir(e.detail === 0 ? 1 : 0)));
  boton.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    if (menu) cerrar(false);
    abrir(e.key === 'ArrowDown' ? 1 : -1);
  });
  document.addEventListener('mousedown', (e) => {
    if (menu && !menu.contains(e.target) && !boton.contains(e.target)) cerrar(false);
  });
}

async function acercaDe() {
  await leerEstadoApp();
  const lineas = [`Lecturnia ${VERSION}`, '', 'Todo funciona en tu equipo: el programa no se conecta a internet ni envía tus documentos.'];
  const id = await llamar('IDInstalacion').catch(() => '');
  if (id) lineas.push('', `Identificador de instalación: ${id}`);
  const huella = await llamar('HuellaPrograma').catch(() => null);
  const acciones = [];
  if (huella) {
    lineas.push(
      '',
      'Huella SHA-256 de este programa (lecturnia):',
      huella,
      'Compárala con la huella publicada o con el archivo SHA256.txt que acompaña al programa.',
    );
    const texto = lineas.join('\n');
    acciones.push({
      etiqueta: 'Copiar huella',
      accion: async (bloque) => {
        await copiar(huella);
        bloque.textContent = `Huella copiada.\n\n${texto}`;
      },
    });
  }
  dialogoTexto({ titulo: 'Acerca de Lecturnia', texto: lineas.join('\n'), acciones });
}

function contacto() {
  const texto = `¿Tienes dudas, has encontrado un error o quieres darnos tu opinión? Escríbenos:\n\n${CONTACTO}`;
  dialogoTexto({
    titulo: 'Contacto',
    texto,
    acciones: [
      { etiqueta: `Escribir a ${CONTACTO}`, accion: () => escribirCorreo(CONTACTO) },
      {
        etiqueta: `Copiar ${CONTACTO}`,
        accion: async (bloque) => {
          const ok = await copiar(CONTACTO);
          bloque.textContent = ok ? `Copiado: ${CONTACTO}` : `No se pudo copiar. Escríbelo a mano: ${CONTACTO}`;
        },
      },
    ],
  });
}

async function textoLegal(clave, titulo) {
  const texto = await llamar('TextoLegal', clave).catch(textoError);
  dialogoTexto({ titulo, texto });
}

async function verRegistros() {
  let texto;
  try {
    texto = (await llamar('VerRegistros')) || '(el registro está vacío)';
  } catch (e) {
    texto = textoError(e);
  }
  dialogoTexto({
    titulo: 'Registros (sin contenido de documentos; los nombres de archivo se sustituyen por un identificador)',
    texto,
    acciones: [
      {
        etiqueta: 'Borrar registros',
        accion: async (bloque) => {
          try {
            const n = await llamar('BorrarRegistros');
            bloque.textContent = `(registro borrado: ${n} archivo(s))`;
          } catch (e) {
            bloque.textContent = textoError(e);
          }
        },
      },
    ],
  });
}

async function verQueSeEnvia() {
  const texto = await llamar('VerQueSeEnvia').catch(textoError);
  dialogoTexto({ titulo: 'Qué se envía (diagnóstico)', texto });
}

async function borrarDatos() {
  const si = await preguntar({
    titulo: 'Borrar datos locales',
    texto:
      'Se borrarán los ajustes, las plantillas, los registros y los lotes sin terminar guardados en este equipo. Tus documentos y los archivos exportados no se tocan.',
    aceptar: 'Borrar',
  });
  if (!si) return;
  try {
    alert(await llamar('BorrarDatosLocales'));
    await cargarPlantillas();
  } catch (e) {
    alert(`No se pudo borrar: ${textoError(e)}`);
  }
}

// ---- Feedback package ----

function lineaLotes(linea, n) {
  if (n <= 0) {
    linea.textContent = 'No hay lotes sin terminar guardados en este equipo.';
    return;
  }
  linea.innerHTML = `Hay ${n} lote(s) sin terminar guardados en este equipo (contienen el texto leído de tus documentos; se borran solos a los 3 días). <button class="secundario">Descartarlos ahora</button>`;
  $('button', linea).addEventListener('click', async () => {
    try {
      const borrados = await llamar('DescartarLotesPendientes');
      lineaLotes(linea, Math.max(0, n - borrados));
    } catch (e) {
      alert(textoError(e));
    }
  });
}

async function informeError() {
  const fondo = crear(`<div class="fondo"><div class="modal ancho">
    <h3>Preparar informe de error</h3>
    <p class="tenue">No se envía nada automáticamente: se crea un archivo .zip que puedes mandarnos por correo electrónico si quieres.</p>
    <textarea rows="6" id="op-texto" aria-label="Qué pasó" placeholder="Qué estabas haciendo, qué esperabas y qué pasó…"></textarea>
    <label><input type="checkbox" id="op-registro" checked> Incluir información del sistema y el registro técnico (sin el contenido de los documentos; los nombres de archivo se sustituyen por un identificador)</label>
    <div><button class="secundario" id="op-ver">Ver el contenido exacto del informe</button></div>
    <pre class="bloque-texto pequeno" id="op-vista" hidden></pre>
    <hr>
    <div id="op-lotes"></div>
    <div class="botones"><button class="secundario" id="op-cerrar">Cerrar</button>
      <button id="op-guardar">Guardar el informe</button></div>
    <div id="op-resultado"></div></div></div>`);
  const cerrar = () => fondo.remove();
  fondo.addEventListener('click', (e) => {
    if (e.target === fondo) cerrar();
  });
  $('#op-cerrar', fondo).addEventListener('click', cerrar);
  $('#op-ver', fondo).addEventListener('click', async () => {
    const vista = $('#op-vista', fondo);
    vista.textContent = (await llamar('VistaPreviaRegistro').catch(textoError)) || '(vacío)';
    vista.hidden = false;
  });
  $('#op-guardar', fondo).addEventListener('click', async () => {
    const res = $('#op-resultado', fondo);
    try {
      const ruta = await llamar('GuardarOpiniones', $('#op-texto', fondo).value, $('#op-registro', fondo).checked);
      res.textContent = ruta
        ? `Guardado: ${ruta}. Envía ese archivo por correo electrónico para que podamos verlo.`
        : 'Cancelado.';
    } catch (e) {
      res.textContent = `No se pudo guardar: ${textoError(e)}`;
    }
  });
  abrirModal(fondo, cerrar);
  $('#op-texto', fondo).focus();
  const n = await llamar('LotesPendientes').catch(() => 0);
  lineaLotes($('#op-lotes', fondo), n || 0);
}
