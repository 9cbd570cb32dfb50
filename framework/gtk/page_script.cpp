// window.ravlo: what our pages see of the framework (see framework/README.md).
#include "framework/gtk/gtk_app.h"

namespace framework::gtk {

// The script returns at once if window.ravlo already exists, so injecting it twice into one
// document changes nothing. Each call name is the document token, a colon and a counter, so the
// third call is the token followed by ':3'. A successful answer carries JSON text, which is
// parsed; a parse failure rejects with its message. listen sends event:listen only for an event's
// first handler, and unlisten sends event:unlisten only when the last handler goes. A left press
// on a data-ravlo-drag-region element starts a drag on the first click and toggles maximise on the
// second.
const char* const kPageScript = R"JS(
(() => {
  'use strict';
  if (window.ravlo) return;
  const bridge = window.webkit.messageHandlers.ravlo;
  // Each call carries a name of its own; its answer comes back as an
  // 'ravlo:answer' event the program dispatches into the page. The name
  // starts with this document's own token, so an answer meant for the page
  // before a reload settles nothing here.
  const token = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
  const pending = new Map();
  let last_call = 0;
  window.addEventListener('ravlo:answer', (e) => {
    const call = e.detail && pending.get(e.detail.call);
    if (!call) return;
    pending.delete(e.detail.call);
    if (!e.detail.ok) { call.reject(String(e.detail.text)); return; }
    try { call.resolve(JSON.parse(e.detail.text)); }
    catch (error) { call.reject(error instanceof Error ? error.message : String(error)); }
  });
  const send = (message) => new Promise((resolve, reject) => {
    const call = `${token}:${++last_call}`;
    let text;
    // The name goes first: the program answers a text it cannot read by it.
    try { text = JSON.stringify(Object.assign({ call }, message)); }
    catch (error) { reject('malformed message'); return; }
    pending.set(call, { resolve, reject });
    bridge.postMessage(text);
  });
  const op = (name, args) => send({ kind: 'op', op: name, args: args || {} });

  const handlers = new Map();
  window.addEventListener('ravlo:event', (e) => {
    const set = handlers.get(e.detail.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler({ event: e.detail.event, payload: e.detail.payload }); }
      catch (error) { console.error(error); }
    }
  });

  const unlisten = (event, handler) => {
    const set = handlers.get(event);
    if (!set || !set.delete(handler)) return Promise.resolve();
    if (set.size === 0) {
      handlers.delete(event);
      return op('event:unlisten', { event });
    }
    return Promise.resolve();
  };

  const listen = (event, handler) => {
    let set = handlers.get(event);
    const first = !set;
    if (first) { set = new Set(); handlers.set(event, set); }
    set.add(handler);
    const done = () => () => { unlisten(event, handler); };
    return first ? op('event:listen', { event }).then(done) : Promise.resolve(done());
  };

  const label = __RAVLO_WINDOW_LABEL__;
  const win = Object.freeze({
    label,
    isVisible: () => op('window:is_visible'),
    show: () => op('window:show'),
    setFocus: () => op('window:set_focus'),
    minimize: () => op('window:minimize'),
    close: () => op('window:close'),
    startDragging: () => op('window:start_dragging'),
    toggleMaximize: () => op('window:toggle_maximize'),
  });

  Object.defineProperty(window, 'ravlo', {
    value: Object.freeze({
      invoke: (name, args) => send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args }),
      listen,
      unlisten,
      window: win,
    }),
    writable: false,
    configurable: false,
  });

  // The self-drawn title bar: press to move, double click to maximise.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-ravlo-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) op('window:toggle_maximize').catch(() => {});
    else if (e.detail === 1) op('window:start_dragging').catch(() => {});
  });
})();
)JS";

}  // namespace framework::gtk
