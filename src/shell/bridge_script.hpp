// The page side of the script bridge, injected at document start into the
// top frame of pages of the app's own origin.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::shell {

// `window.__ZORVI__` = { invoke(command, args) -> Promise, listen(event, handler)
// -> Promise<unlisten> }. Replies come back through the message handler; events
// through the dispatch function the host calls with evaluate_javascript. An event
// that arrives before anyone listens to its name is kept and handed to the first
// listener, because the host may emit while the page's modules are still loading.
//
// Every message carries the launch's key, which only this script knows: the
// message handler is visible to every frame of the view, but a frame of another
// origin cannot read the top frame's closure. The functions it needs are taken
// before any page script runs.
inline constexpr std::string_view kBridgeKeyPlaceholder = "__ZORVI_BRIDGE_KEY__";
inline constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__zorvi;
  if (!channel || window.__ZORVI__) return;
  const key = '__ZORVI_BRIDGE_KEY__';
  const stringify = JSON.stringify;
  const send = channel.postMessage.bind(channel);
  const post = (message) => send(stringify({ key, ...message }));
  const errorText = (error) =>
    typeof error === 'string' ? error : error && typeof error.message === 'string' ? error.message : String(error);
  const invoke = (command, args) =>
    post({ kind: 'invoke', command: String(command), args: args === undefined || args === null ? {} : args }).then(
      (reply) => JSON.parse(reply),
      (error) => Promise.reject(errorText(error)),
    );
  const listeners = new Map();
  const unheard = [];
  const UNHEARD_LIMIT = 100;
  const call = (handler, payload) => {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  };
  const dispatch = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      unheard.push([event, payload]);
      if (unheard.length > UNHEARD_LIMIT) unheard.shift();
      return;
    }
    for (const handler of [...handlers]) call(handler, payload);
  };
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Set()));
    handlers.add(handler);
    const earlier = [];
    for (let i = 0; i < unheard.length; ) {
      if (unheard[i][0] === name) earlier.push(unheard.splice(i, 1)[0][1]);
      else i += 1;
    }
    for (const payload of earlier) queueMicrotask(() => call(handler, payload));
    return Promise.resolve(() => {
      handlers.delete(handler);
    });
  };
  const lock = (name, value) => Object.defineProperty(window, name, { value, writable: false, configurable: false });
  lock('__ZORVI__', Object.freeze({ invoke, listen }));
  lock('__ZORVI_DISPATCH__', dispatch);
  post({ kind: 'ready' }).catch(() => {});
})();)JS";

// The script with this launch's key (hex digits, so it needs no quoting).
inline std::string bridge_script(std::string_view key) {
    std::string script = kBridgeScript;
    script.replace(script.find(kBridgeKeyPlaceholder), kBridgeKeyPlaceholder.size(), key);
    return script;
}

}  // namespace zorvi::shell
