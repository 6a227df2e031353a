// The progress line of a long run (extraction or conversion): documents and
// pages done of the total, time elapsed and an estimate of the time left.

// Pages of an input as the quick analysis counts them (a PDF it cannot open
// has none to read); 0 when it only looked at a sample.
export function paginasDe(resumen) {
  if (!resumen || resumen.muestra) return 0;
  return (resumen.paginas || 0) + (resumen.imagenes || 0);
}

export function nuevoAvance() {
  return { inicio: Date.now(), paginas: 0, paginasTotal: 0, primeros: null };
}

// Takes one progress record: `hecho` documents of `total`, `paginas` of the
// document just finished.
export function anotar(avance, p) {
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

export function textoAvance(avance, hecho, total) {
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
