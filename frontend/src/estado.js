// What the page keeps in memory while the window is open.

export const estado = {
  ruta: '', // the loaded input; empty until a load succeeds
  recursivo: false, // extraction: read subfolders too
  app: null, // the latest EstadoApp
  predefinidos: [],
  plantillas: [],
};

const alCargarFns = [];

// Registers what to do after each successful load (with the EntradaInfo).
export function alCargar(fn) {
  alCargarFns.push(fn);
}

export function avisarCarga(info) {
  for (const fn of alCargarFns) fn(info);
}
