// Extraction mode: starting and following a batch, exporting it and the AEAT
// received-invoices book.
import { alEvento, llamar } from './puente.js';
import { $, barraProgreso, crear, fijarProgreso, textoError } from './util.js';
import { estado } from './estado.js';
import { estadoZona } from './marco.js';
import { camposAEnviar, elegirSalida, errorCampos, sugerirPlantilla } from './campos.js';
import { confirmarReproceso, mostrarLote } from './vista.js';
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
        <select id="aeat-tipo" aria-label="Tipo de libro" title="R: solo IVA. V: IVA + IRPF unificado. G: compras y gastos (IRPF).">
          <option value="R">Solo IVA (R)</option><option value="V">IVA + IRPF (V)</option>
          <option value="G">Compras y gastos (G)</option></select>
        <button id="aeat-generar">Generar libro AEAT</button>
        <span class="estado-texto" id="aeat-estado" role="status"></span></div>
      <div id="aeat-revisar" hidden><h3>Qué revisar antes de presentar el libro</h3><ul></ul></div></section>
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
    const docs = await llamar('Procesar', estado.ruta, enviados, estado.recursivo, $('#lectura-completa').checked);
    mostrarLote(docs || []);
    mostrarLista(docs || []);
    const cuentas = await textoCuentas();
    const n = (docs || []).length;
    estadoProceso(
      cancelPedido
        ? `Cancelado: ${n} documento(s) leído(s)${cuentas}. Vuelve a pulsar Procesar para continuar donde quedó.`
        : `Listo: ${n} documento(s) procesado(s)${cuentas}.`,
    );
    $('#bloque-exportar').hidden = false;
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

async function llenarAEAT() {
  const anio = new Date().getFullYear();
  try {
    const d = await llamar('DatosAEATGuardados');
    $('#aeat-ejercicio').value = d.ejercicio || anio;
    $('#aeat-nif').value = d.nif || '';
    $('#aeat-nombre').value = d.nombre || '';
    $('#aeat-tipo').value = d.tipoLibro || 'R';
  } catch {
    $('#aeat-ejercicio').value = anio;
  }
}

// What the book left out or needs checking, listed on the page itself.
function mostrarRevisarAEAT(items) {
  const caja = $('#aeat-revisar');
  const lista = $('ul', caja);
  lista.replaceChildren(
    ...items.map((t) => {
      const li = document.createElement('li');
      li.textContent = t;
      return li;
    }),
  );
  caja.hidden = items.length === 0;
}

async function generarAEAT() {
  const st = $('#aeat-estado');
  st.textContent = 'Generando...';
  mostrarRevisarAEAT([]);
  try {
    if (!(await elegirSalida())) {
      st.textContent = 'Cancelado.';
      return;
    }
    const ejercicio = parseInt($('#aeat-ejercicio').value, 10) || 0;
    const r = await llamar(
      'ExportarLibroAEAT',
      ejercicio,
      $('#aeat-nif').value.trim(),
      $('#aeat-nombre').value.trim(),
      $('#aeat-tipo').value,
    );
    if (!r || !r.ruta) {
      st.textContent = 'Cancelado.';
      return;
    }
    const n = (r.revisar || []).length;
    st.textContent = `Listo: ${r.ruta}${n ? ` — ${n} cosa(s) a revisar (ver libro-aeat-revisar.csv)` : ''}`;
    mostrarRevisarAEAT(r.revisar || []);
  } catch (e) {
    st.textContent = '';
    alert(`Error al generar el libro: ${textoError(e)}`);
  }
}

export function iniciarProceso() {
  $('#procesar').addEventListener('click', procesar);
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
  llenarAEAT();
}
