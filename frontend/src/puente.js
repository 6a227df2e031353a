// The page's one bridge to the back end. In the desktop window the shell has
// injected window.lecturnia; in browser mode calls are POSTs and events arrive
// as server-sent events, both carrying the per-run token.

const nativo = window.lecturnia;

// In a normal browser (browser mode) rather than the desktop window: drops
// carry no file paths there.
export const enNavegador = !nativo;
const token = new URLSearchParams(window.location.search).get('token') || '';
let fuente = null;

async function llamarHTTP(metodo, args) {
  const cabeceras = { 'Content-Type': 'application/json' };
  if (token) cabeceras['X-Lecturnia-Token'] = token;
  const r = await fetch(`/llamar/${metodo}`, {
    method: 'POST',
    headers: cabeceras,
    body: JSON.stringify(args),
  });
  if (!r.ok) throw new Error(await r.text());
  const cuerpo = await r.text();
  return cuerpo ? JSON.parse(cuerpo) : null;
}

// Calls a bound method by name; rejects with the back end's error text.
export function llamar(metodo, ...args) {
  return nativo ? nativo.llamar(metodo, ...args) : llamarHTTP(metodo, args);
}

// Calls `fn` with the record of every event of that name.
export function alEvento(nombre, fn) {
  if (nativo) {
    nativo.alEvento(nombre, fn);
    return;
  }
  if (!fuente) fuente = new EventSource(token ? `/eventos?token=${encodeURIComponent(token)}` : '/eventos');
  fuente.addEventListener(nombre, (e) => fn(JSON.parse(e.data)));
}

// Writes text to the clipboard; resolves to whether it worked.
export async function copiar(texto) {
  if (nativo) {
    nativo.copiar(texto);
    return true;
  }
  try {
    await navigator.clipboard.writeText(texto);
    return true;
  } catch {
    return false;
  }
}

// Opens the system mail program with a new message. The window hands mailto
// addresses to the system; a browser is sent there from a hidden frame, so that
// the page itself never starts to unload and its event stream stays open.
export function escribirCorreo(direccion) {
  const url = `mailto:${direccion}`;
  if (nativo) {
    window.location.href = url;
    return;
  }
  let marco = document.getElementById('marco-correo');
  if (!marco) {
    marco = document.createElement('iframe');
    marco.id = 'marco-correo';
    marco.hidden = true;
    document.body.append(marco);
  }
  marco.src = url;
}
