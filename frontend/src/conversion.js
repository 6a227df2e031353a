// The conversion mode's panel: options, the input summary, the run with its
// progress, pause and cancel, and the result.
import { alEvento, llamar } from './puente.js';
import { $, barraProgreso, crear, esc, fijarProgreso, textoError } from './util.js';
import { alCargar, estado } from './estado.js';
import { paginasDe, seguirAvance } from './avance.js';

const INICIAL = 'Elige o arrastra una carpeta o un archivo.';
let pausado = false;
let resumen = null; // the analysis of the loaded input, for the total of pages
let avance = null; // follows the progress of a run on its bar

export function panelConversion() {
  const panel = crear(`<section class="panel solo-convertir" id="conversion">
    <h2>Convertir documentos a texto</h2>
    <div class="caja-resumen" id="conv-resumen">${INICIAL}</div>
    <div class="fila"><span>Salidas:</span>
      <label><input type="checkbox" id="conv-pdf" checked> PDF buscable</label>
      <label><input type="checkbox" id="conv-txt"> TXT</label>
      <label><input type="checkbox" id="conv-word"> Word (.docx)</label></div>
    <div class="fila"><label>Resultado <select id="conv-unido">
        <option value="separado">Un archivo por documento (misma estructura de carpetas)</option>
        <option value="unido">Todo en un solo archivo</option></select></label>
      <label>Compresión del PDF <select id="conv-compresion">
        <option value="alta">Alta calidad (imagen original, pesa mucho más)</option>
        <option value="media" selected>Media (recomendada)</option>
        <option value="baja">Baja (muy pequeño)</option></select></label></div>
    <div class="fila">
      <label><input type="checkbox" id="conv-enderezar" checked> Enderezar las páginas automáticamente</label>
      <label><input type="checkbox" id="conv-recursivo" checked> Incluir subcarpetas</label></div>
    <div class="fila">
      <label title="Por defecto, un PDF que ya tiene texto se copia tal cual"><input type="checkbox" id="conv-forzar"> Hacer OCR aunque el PDF ya tenga texto</label>
      <label title="Si no, lo ya convertido en la carpeta de salida se salta (sirve para continuar un lote)"><input type="checkbox" id="conv-sobrescribir"> Volver a convertir lo ya convertido</label></div>
    <div class="fila"><button id="conv-boton">Convertir a PDF buscable</button>
      <button class="secundario" id="conv-pausar" hidden>Pausar</button>
      <button class="secundario" id="conv-cancelar" hidden
        title="Lo ya convertido se conserva; al volver a convertir la misma carpeta continúa donde quedó">Cancelar</button>
      <span class="estado-texto" id="conv-estado" role="status"></span></div>
    <div id="conv-barra-sitio"></div>
    <div class="caja-resultado" id="conv-resultado" hidden></div>
    <p class="nota">Word guarda el texto editable, con un salto de página por página, pero no copia el diseño (columnas, tablas, imágenes). Para conservar el aspecto original usa PDF buscable.</p>
  </section>`);
  const barra = barraProgreso('Progreso de la conversión');
  barra.id = 'conv-barra';
  $('#conv-barra-sitio', panel).replaceWith(barra);
  return panel;
}

function formatos() {
  return [
    ['pdf', '#conv-pdf'],
    ['txt', '#conv-txt'],
    ['word', '#conv-word'],
  ]
    .filter(([, sel]) => $(sel).checked)
    .map(([f]) => f);
}

function actualizarBoton() {
  const f = formatos();
  $('#conv-boton').textContent = f.length === 1 && f[0] === 'pdf' ? 'Convertir a PDF buscable' : 'Convertir';
}

function estadoConv(texto) {
  $('#conv-estado').textContent = texto;
}

// The sentence that sums up the analysed input.
export function textoResumen(r) {
  if (!r.archivos) return 'No hay PDF ni imágenes en la entrada.';
  const partes = [
    [r.imagenes, ' imagen(es) → PDF buscable'],
    [r.pdfEscaneados, ' PDF escaneado(s) → PDF buscable'],
    [r.pdfMixtos, ' PDF mixto(s) → OCR solo en las páginas sin texto'],
    [r.pdfDigitales, ' PDF con texto → ya son buscables (se copian tal cual; el TXT y el Word salen sin OCR)'],
    [r.pdfSinAnalizar, ' PDF sin clasificar'],
  ]
    .filter(([n]) => n)
    .map(([n, t]) => `${n}${t}`);
  let texto = `${r.archivos} archivo(s): ${partes.join(' · ')}`;
  if (r.muestra) {
    const clasificados = r.pdfDigitales + r.pdfEscaneados + r.pdfMixtos;
    texto += ` (clasificados los primeros ${clasificados})`;
  }
  return texto;
}

async function refrescarResumen() {
  const caja = $('#conv-resumen');
  if (!estado.ruta) {
    caja.textContent = INICIAL;
    return;
  }
  caja.textContent = 'Analizando…';
  resumen = null;
  try {
    const r = await llamar('AnalizarEntrada', estado.ruta, $('#conv-recursivo').checked);
    resumen = { ...r, recursivo: $('#conv-recursivo').checked };
    caja.textContent = textoResumen(r);
  } catch (e) {
    caja.textContent = `No se pudo analizar la entrada: ${textoError(e)}`;
  }
}

// The status line after a run.
export function textoInforme(inf) {
  if (inf.cancelado) {
    return `Cancelado: ${inf.convertidos} convertido(s). Vuelve a convertir la misma carpeta para continuar donde quedó.`;
  }
  const partes = [`${inf.convertidos} convertido(s)`];
  if (inf.omitidos) partes.push(`${inf.omitidos} ya estaban hechos`);
  const errores = (inf.errores || []).length;
  const revisar = (inf.revisar || []).length;
  if (errores) partes.push(`${errores} con error`);
  if (revisar) partes.push(`${revisar} de lectura dudosa o ilegible`);
  return `Listo: ${partes.join(' · ')}.`;
}

// Where the outputs went, what failed and why (each "file: reason"), and a
// button to open the folder that says so when it cannot.
function mostrarResultado(inf, carpeta) {
  const caja = $('#conv-resultado');
  const salida = inf.salida || carpeta;
  const errores = inf.errores || [];
  caja.innerHTML = `<div>Carpeta de salida: ${esc(salida)}</div>
    <div class="fila compacta"><button class="secundario" id="conv-abrir">Abrir carpeta</button>
      <span class="texto-rojo" id="conv-abrir-estado" role="status"></span></div>
    ${errores.length ? `<div id="conv-errores"><b>No se pudieron convertir:</b><ul>${errores.map((e) => `<li>${esc(e)}</li>`).join('')}</ul></div>` : ''}
    ${inf.informe ? '<div>Hay archivos con error o de lectura dudosa: revisa informe-conversion.csv en esa carpeta.</div>' : ''}`;
  $('#conv-abrir', caja).addEventListener('click', async () => {
    const aviso = $('#conv-abrir-estado', caja);
    aviso.textContent = '';
    try {
      await llamar('AbrirCarpeta', salida);
    } catch (e) {
      aviso.textContent = `No se pudo abrir la carpeta: ${textoError(e).replace(/^no se pudo abrir la carpeta: /, '')}`;
    }
  });
  caja.hidden = false;
}

function opciones(carpeta) {
  return {
    entrada: estado.ruta,
    salida: carpeta,
    recursivo: $('#conv-recursivo').checked,
    idioma: '',
    formatos: formatos(),
    unido: $('#conv-unido').value === 'unido',
    compresion: $('#conv-compresion').value,
    forzarOCR: $('#conv-forzar').checked,
    enderezar: $('#conv-enderezar').checked,
    sobrescribir: $('#conv-sobrescribir').checked,
  };
}

function enMarcha(si) {
  $('#conv-pausar').hidden = !si;
  $('#conv-cancelar').hidden = !si;
  $('#conv-boton').disabled = si;
  if (si) {
    fijarProgreso($('#conv-barra'), 0, '');
    const fijarPaginas = avance.empezar();
    fijarPaginas(resumen && $('#conv-recursivo').checked === resumen.recursivo ? paginasDe(resumen) : 0);
  } else {
    avance.parar();
    $('#conv-barra').hidden = true;
    $('#conv-pausar').textContent = 'Pausar';
    pausado = false;
  }
}

async function convertir() {
  if (!estado.ruta) return estadoConv('Primero elige o arrastra una carpeta o un archivo.');
  if (!formatos().length) return estadoConv('Elige al menos una salida (PDF buscable, TXT o Word).');
  try {
    const carpeta = await llamar('ElegirCarpetaSalida');
    if (!carpeta) return estadoConv('Conversión cancelada.');
    $('#conv-resultado').hidden = true;
    estadoConv('Convirtiendo…');
    enMarcha(true);
    const inf = await llamar('Convertir', opciones(carpeta));
    estadoConv(textoInforme(inf));
    mostrarResultado(inf, carpeta);
  } catch (e) {
    estadoConv('');
    alert(`Error al convertir: ${textoError(e)}`);
  } finally {
    enMarcha(false);
  }
}

// The bar's line for one progress record.
function lineaProgreso(p, texto) {
  let t = texto;
  if (p.omitidos) t += ` · ${p.omitidos} ya existían`;
  if (p.errores) t += ` · ${p.errores} con error`;
  if (p.archivo) t += ` — ${p.archivo}`;
  return t;
}

export function iniciarConversion() {
  for (const id of ['#conv-pdf', '#conv-txt', '#conv-word']) {
    $(id).addEventListener('change', actualizarBoton);
  }
  $('#conv-recursivo').addEventListener('change', () => {
    if (estado.ruta) refrescarResumen();
  });
  $('#conv-boton').addEventListener('click', convertir);
  $('#conv-pausar').addEventListener('click', async () => {
    const boton = $('#conv-pausar');
    pausado = !pausado;
    boton.textContent = pausado ? 'Continuar' : 'Pausar';
    estadoConv(pausado ? 'En pausa (termina lo que se estaba leyendo)…' : 'Convirtiendo…');
    await llamar(pausado ? 'PausarProceso' : 'ReanudarProceso').catch(() => {});
  });
  $('#conv-cancelar').addEventListener('click', () => {
    estadoConv('Cancelando…');
    llamar('CancelarProceso').catch(() => {});
  });
  avance = seguirAvance($('#conv-barra'), lineaProgreso);
  alEvento('convertir', (p) => avance.anotar(p));
  alCargar(() => refrescarResumen());
}
