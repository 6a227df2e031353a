// The progress line of a long run (extraction or conversion): documents and
// pages done of the total, time elapsed and an estimate of the time left.
import { fijarProgreso } from './util.js';

// Pages of an input as the quick analysis counts them (a PDF it cannot open
// has none to read); 0 when it only looked at a sample.
export function paginasDe(resumen) {
  if (!resumen || resumen.muestra) return 0;
  return (resumen.paginas || 0) + (resumen.imagenes || 0);
}

function nuevoAvance() {
  return { inicio: Date.now(), paginas: 0, paginasTotal: 0, primeros: null };
}

// Takes one progress record: `hecho` documents of `total`, `paginas` of the
// document just finished.
function anotar(avance, p) {
  if (avance.primeros === null) avance.primeros = p.hecho; // resumed or skipped: not timed
  avance.paginas += p.paginas || 0;
}

function duracion(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// What is left, from the pace of this run: by pages when their total is
// known, else by documents; null until there is a pace to go by.
function restante(avance, hecho, total, transcurrido) {
  const paginasTotal = Math.max(avance.paginasTotal, avance.paginas);
  if (paginasTotal && avance.paginas) return ((paginasTotal - avance.paginas) * transcurrido) / avance.paginas;
  const hechosAqui = hecho - (avance.primeros ?? hecho);
  if (hechosAqui > 0) return ((total - hecho) * transcurrido) / hechosAqui;
  return null;
}

function textoAvance(avance, hecho, total) {
  const transcurrido = Date.now() - avance.inicio;
  const partes = [`${hecho} / ${total} documentos`];
  const paginasTotal = Math.max(avance.paginasTotal, avance.paginas);
  partes.push(paginasTotal ? `${avance.paginas} / ${paginasTotal} páginas` : `${avance.paginas} páginas`);
  partes.push(`${duracion(transcurrido)} transcurrido`);
  if (hecho < total) {
    const falta = restante(avance, hecho, total, transcurrido);
    partes.push(falta === null ? 'calculando lo que falta…' : `quedan unos ${duracion(falta)}`);
  }
  return partes.join(' · ');
}

// Follows one run at a time on `barra`; `linea(p, texto)` adds the run's own
// details to the common line. The line is drawn again every second, so that
// the times move between records.
export function seguirAvance(barra, linea) {
  let avance = null;
  let ultimo = null;
  let reloj = 0;
  const pintar = () => {
    if (!avance || !ultimo) return;
    const pct = Math.round((ultimo.hecho / ultimo.total) * 100);
    fijarProgreso(barra, pct, linea(ultimo, textoAvance(avance, ultimo.hecho, ultimo.total)));
  };
  return {
    // Starts a run; answers a function that sets this run's total of pages.
    empezar() {
      const propio = nuevoAvance();
      avance = propio;
      ultimo = null;
      clearInterval(reloj);
      reloj = setInterval(pintar, 1000);
      return (paginas) => {
        propio.paginasTotal = paginas;
        if (propio === avance) pintar();
      };
    },
    anotar(p) {
      if (!p.total || !avance) return;
      anotar(avance, p);
      ultimo = p;
      pintar();
    },
    parar() {
      clearInterval(reloj);
      avance = null;
    },
  };
}
