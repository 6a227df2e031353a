// Extraction mode: starting and following a batch, exporting it and the AEAT
// received-invoices book.
import { alEvento, llamar } from './puente.js';
import { $, barraProgreso, crear, fijarProgreso, textoError } from './util.js';
import { estado } from './estado.js';
import { estadoZona } from './marco.js';
import { camposAEnviar, elegirSalida, errorCampos, perfilEnviado, sugerirPlantilla } from './campos.js';
import { confirmarReproceso, mostrarDocumentoDe, mostrarLote } from './vista.js';
import { nifValido } from './documento.js';
import { abrirProveedores } from './proveedores.js';
import { mostrarLista } from './lista.js';
import { paginasDe, seguirAvance } from './avance.js';

let cancelPedido = false;
let pausado = false;
let avance = null; // follows the progress of a batch on its bar

export function bloquesProceso() {
  const raiz = crear(`<div class="solo-extraer">
    <section class="panel" id="bloque-proceso">
      <div class="fila"><button id="procesar">Procesar</button>
        <button class="secundario" id="proc-pausar" hidden title="Deja de empezar documentos nuevos; lo que se está leyendo termina">Pausar</button>
        <button class="secundario" id="proc-cancelar" hidden title="Detiene el proceso. Lo ya leído se conserva y, al procesar la misma carpeta otra vez, continúa donde quedó">Cancelar</button>
        <span class="estado-texto" id="proc-estado" role="status"></span></div>
      <div class="aviso ambar" id="aviso-registro" role="status" hidden></div>
      <p class="nota" id="registro-en-uso"></p>
      <p class="nota">Lotes grandes van más rápido si cierras otros programas pesados mientras procesa (usa todos los núcleos del PC a propósito, por precisión).</p>
      <div id="proc-barra-sitio"></div></section>
    <div id="vista-sitio"></div>
    <section class="panel" id="bloque-exportar" hidden>
      <div class="fila"><select id="exp-formato" aria-label="Formato de exportación"><option value="excel">Excel</option><option value="txt">TXT</option>
        <option value="word">Word (.docx)</option><option value="pdf">PDF con OCR (buscable)</option></select>
      <select id="exp-modo" aria-label="Un archivo o uno por documento"><option value="unido">Todo unido</option><option value="individual">Cada archivo individual</option></select>
      <button id="exportar-todo">Exportar todo</button>
      <span class="estado-texto" id="exp-estado" role="status"></span></div></section>
    <section class="panel" id="bloque-aeat" hidden>
      <h2>Libro de facturas recibidas (AEAT)</h2>
      <div class="fila">
        <input type="number" id="aeat-ejercicio" min="2000" max="2100" placeholder="Ejercicio" aria-label="Ejercicio" title="Ejercicio del libro (año)">
        <input type="text" id="aeat-nif" placeholder="NIF del titular" aria-label="NIF del titular" title="NIF del titular del libro">
        <input type="text" id="aeat-nombre" class="ancho" placeholder="Nombre o razón social" aria-label="Nombre o razón social" title="Nombre o razón social del titular">
        <select id="aeat-periodo" aria-label="Periodo del libro" title="Un trimestre o el año entero">
          <option value="">Año completo</option><option value="1T">1T</option><option value="2T">2T</option>
          <option value="3T">3T</option><option value="4T">4T</option></select>
        <select id="aeat-tipo" aria-label="Tipo de libro" title="R: solo IVA. V: IVA + IRPF unificado. G: compras y gastos (IRPF).">
          <option value="R">Solo IVA (R)</option><option value="V">IVA + IRPF (V)</option>
          <option value="G">Compras y gastos (G)</option></select>
        <button id="aeat-generar">Generar libro AEAT</button>
        <button class="secundario" id="aeat-csv" title="Una línea por factura y tipo de IVA, para el programa de contabilidad">CSV contable</button>
        <button class="secundario" id="aeat-proveedores">Proveedores…</button>
        <span class="estado-texto" id="aeat-estado" role="status"></span></div>
      <div id="aeat-revisar" hidden><h3 id="aeat-revisar-titulo">Qué revisar antes de presentar el libro</h3>
        <ul tabindex="0" role="region" aria-labelledby="aeat-revisar-titulo"></ul></div></section>
  </div>`);
  const barra = barraProgreso('Progreso del proceso');
  barra.id = 'proc-barra';
  $('#proc-barra-sitio', raiz).replaceWith(barra);
  return raiz;
}

export function estadoProceso(texto) {
  $('#proc-estado').textContent = texto;
}

// ---- Processing ----

function lineaProgreso(p, texto) {
  let t = texto;
  if (p.reanudados > 0) t += ` (${p.reanudados} ya leídos de antes)`;
  if (p.archivoActual) t += ` — ${p.archivoActual}`;
  return t;
}

// The total of pages comes from a quick count that runs beside the batch.
function empezarAvance() {
  const fijarPaginas = avance.empezar();
  llamar('AnalizarEntrada', estado.ruta, estado.recursivo)
    .then((r) => fijarPaginas(paginasDe(r)))
    .catch(() => {});
}

function enMarcha(si) {
  $('#proc-pausar').hidden = !si;
  $('#proc-cancelar').hidden = !si;
  $('#procesar').disabled = si;
  if (si) {
    fijarProgreso($('#proc-barra'), 0, '');
    empezarAvance();
  } else {
    avance.parar();
    $('#proc-barra').hidden = true;
    $('#proc-pausar').textContent = 'Pausar';
    pausado = false;
  }
}

// A register that could not be read or written does not stop the batch:
// what went wrong is said after it.
async function avisoRegistro() {
  const aviso = await llamar('AvisoRegistro').catch(() => '');
  const caja = $('#aviso-registro');
  caja.textContent = aviso || '';
  caja.hidden = !aviso;
  registroEnUso();
}

// Which register duplicates are looked for in: this computer's or the office's.
async function registroEnUso() {
  $('#registro-en-uso').textContent = await llamar('RegistroEnUso').catch(() => '');
}

async function textoCuentas() {
  try {
    const r = await llamar('ResumenLote');
    return ` — ${r.correctos} correcto(s), ${r.revisar} a revisar, ${r.errores} con error`;
  } catch {
    return '';
  }
}

async function procesar() {
  if (!estado.ruta) {
    estadoZona('Primero elige o arrastra una carpeta o archivo.', 'error');
    return;
  }
  const mal = errorCampos();
  if (mal) {
    alert(`Error al procesar: ${mal}`);
    return;
  }
  if (!(await confirmarReproceso(estado.ruta))) return;
  const enviados = camposAEnviar();
  estadoProceso('Procesando...');
  cancelPedido = false;
  enMarcha(true);
  try {
    await perfilEnviado();
    const docs = await llamar('Procesar', estado.ruta, enviados, estado.recursivo, $('#lectura-completa').checked);
    // The answer can overtake the last progress event: a finished batch is complete.
    const n = (docs || []).length;
    if (!cancelPedido && n && $('#proc-barra').getAttribute('aria-valuenow') !== '100') avance.anotar({ hecho: n, total: n });
    mostrarLote(docs || []);
    mostrarLista(docs || []);
    const cuentas = await textoCuentas();
    estadoProceso(
      cancelPedido
        ? `Cancelado: ${n} documento(s) leído(s)${cuentas}. Vuelve a pulsar Procesar para continuar donde quedó.`
        : `Listo: ${n} documento(s) procesado(s)${cuentas}.`,
    );
    $('#bloque-exportar').hidden = false;
    avisoRegistro();
    // The review fills the window below the bar: bring it into view.
    $('#bloque-vista').scrollIntoView({ block: 'start' });
  } catch (e) {
    alert(`Error al procesar: ${textoError(e)}`);
  } finally {
    enMarcha(false);
  }
}

// ---- Export ----

async function exportarTodo() {
  const st = $('#exp-estado');
  st.textContent = 'Exportando...';
  try {
    if (!(await elegirSalida())) {
      st.textContent = 'Exportación cancelada.';
      return;
    }
    const ruta = await llamar('ExportarTodo', $('#exp-formato').value, $('#exp-modo').value === 'unido');
    if (!ruta) {
      st.textContent = 'Exportación cancelada.';
      return;
    }
    st.textContent = '';
  } catch (e) {
    st.textContent = '';
    alert(`Error al exportar: ${textoError(e)}`);
    return;
  }
  await sugerirPlantilla();
}

// ---- AEAT book ----

// This year at once, then the holder saved last time; what the user typed
// meanwhile stays.
async function llenarAEAT() {
  const campos = { ejercicio: $('#aeat-ejercicio'), nif: $('#aeat-nif'), nombre: $('#aeat-nombre'), tipoLibro: $('#aeat-tipo') };
  campos.ejercicio.value = new Date().getFullYear();
  const antes = Object.fromEntries(Object.entries(campos).map(([k, c]) => [k, c.value]));
  const d = await llamar('DatosAEATGuardados').catch(() => ({}));
  for (const [k, c] of Object.entries(campos)) if (d?.[k] && c.value === antes[k]) c.value = d[k];
}

// One entry of what to review, with a link that opens its document when the
// batch has it: {archivo, ruta, motivo}, or a line "file: reason" from a back
// end that sends only texts.
function lineaRevisar(item) {
  const li = document.createElement('li');
  let { archivo, ruta, motivo } = typeof item === 'string' ? {} : item;
  if (typeof item === 'string') {
    const corte = item.indexOf(': ');
    [archivo, motivo] = corte > 0 ? [item.slice(0, corte), item.slice(corte + 2)] : ['', item];
  }
  if (!archivo) {
    li.textContent = motivo;
    return li;
  }
  const enlace = crear('<button type="button" class="enlace"></button>');
  enlace.textContent = archivo;
  enlace.title = `Abrir ${archivo}`;
  enlace.addEventListener('click', () => {
    if (!mostrarDocumentoDe(ruta || archivo)) alert(`«${archivo}» no está en el lote que se revisa.`);
  });
  li.append(enlace, document.createTextNode(`: ${motivo}`));
  return li;
}

// What the book left out or needs checking, listed on the page itself; the
// list scrolls by keyboard too.
function mostrarRevisarAEAT(items) {
  const caja = $('#aeat-revisar');
  $('ul', caja).replaceChildren(...items.map(lineaRevisar));
  caja.hidden = items.length === 0;
}

// A back end that does not know periods yet takes the year's book only.
async function llamarLibro(args, periodo) {
  try {
    return await llamar('ExportarLibroAEAT', ...args, periodo);
  } catch (e) {
    if (periodo || !/se esperaban 4 argumento/.test(textoError(e))) throw e;
    return llamar('ExportarLibroAEAT', ...args);
  }
}

async function generarAEAT() {
  const st = $('#aeat-estado');
  const nif = $('#aeat-nif').value.trim();
  mostrarRevisarAEAT([]);
  // Checked before any folder is asked for: the book and its name carry it.
  if (!nifValido(nif)) {
    st.textContent = nif ? `El NIF del titular no es válido: ${nif}. Revisa sus letras y cifras.` : 'Escribe el NIF del titular.';
    $('#aeat-nif').setAttribute('aria-invalid', 'true');
    $('#aeat-nif').focus();
    return;
  }
  $('#aeat-nif').removeAttribute('aria-invalid');
  st.textContent = 'Generando...';
  try {
    if (!(await elegirSalida())) {
      st.textContent = 'Cancelado.';
      return;
    }
    const ejercicio = parseInt($('#aeat-ejercicio').value, 10) || 0;
    const args = [ejercicio, nif, $('#aeat-nombre').value.trim(), $('#aeat-tipo').value];
    const r = await llamarLibro(args, $('#aeat-periodo').value);
    if (!r || !r.ruta) {
      st.textContent = 'Cancelado.';
      return;
    }
    const n = (r.revisar || []).length;
    st.textContent = `Listo: ${r.ruta}${n ? ` — ${n} cosa(s) a revisar (ver libro-aeat-revisar.csv)` : ''}`;
    mostrarRevisarAEAT(r.incidencias || r.revisar || []);
  } catch (e) {
    st.textContent = '';
    alert(`Error al generar el libro: ${textoError(e)}`);
  }
}

// The amounts for the accounting program, in the batch's output folder.
async function exportarCSVContable() {
  const st = $('#aeat-estado');
  st.textContent = 'Exportando...';
  try {
    if (!(await elegirSalida())) {
      st.textContent = 'Cancelado.';
      return;
    }
    const ruta = await llamar('ExportarCSVContable');
    st.textContent = ruta ? `Listo: ${ruta}` : 'Cancelado.';
  } catch (e) {
    st.textContent = '';
    alert(`Error al exportar: ${textoError(e)}`);
  }
}

export function iniciarProceso() {
  $('#procesar').addEventListener('click', procesar);
  registroEnUso();
  $('#proc-pausar').addEventListener('click', () => {
    pausado = !pausado;
    $('#proc-pausar').textContent = pausado ? 'Continuar' : 'Pausar';
    estadoProceso(pausado ? 'En pausa (termina lo que se estaba leyendo)...' : 'Procesando...');
    llamar(pausado ? 'PausarProceso' : 'ReanudarProceso').catch(() => {});
  });
  $('#proc-cancelar').addEventListener('click', () => {
    cancelPedido = true;
    estadoProceso('Cancelando...');
    llamar('CancelarProceso').catch(() => {});
  });
  avance = seguirAvance($('#proc-barra'), lineaProgreso);
  alEvento('progreso', (p) => avance.anotar(p));
  $('#exportar-todo').addEventListener('click', exportarTodo);
  $('#aeat-generar').addEventListener('click', generarAEAT);
  $('#aeat-proveedores').addEventListener('click', abrirProveedores);
  $('#aeat-csv').addEventListener('click', exportarCSVContable);
  llenarAEAT();
}
