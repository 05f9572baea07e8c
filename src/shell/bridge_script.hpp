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
// origin cannot read the top frame's closure, and the top frame's own scripts
// never see it either (the message is serialised without it and the key is
// joined to the text). The functions it needs are taken before any page
// script runs.
inline constexpr std::string_view kBridgeKeyPlaceholder = "__ZORVI_BRIDGE_KEY__";
inline constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__zorvi;
  if (!channel || window.__ZORVI__) return;
  const key = '__ZORVI_BRIDGE_KEY__';
  const stringify = JSON.stringify;
  const sliceText = Function.prototype.call.bind(String.prototype.slice);
  const send = channel.postMessage.bind(channel);
  // The key never enters a value that the serialiser is given: it calls any
  // `toJSON` it finds, also one a page put on Object.prototype, with that value.
  const post = (message) => {
    const body = stringify(message);
    if (typeof body !== 'string' || body[0] !== '{') return Promise.reject('the message cannot be serialised');
    return send('{"key":"' + key + '"' + (body === '{}' ? '}' : ',' + sliceText(body, 1)));
  };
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

// Injected at document start into every frame: a frame inside a page gets
// no microphone unless its element's `allow` attribute grants it, also when
// it is of the page's own origin (the browser's default lets those use it).
inline constexpr const char* kFrameCaptureScript = R"JS((() => {
  if (window === window.top) return;
  let allowed = false;
  try {
    const element = window.frameElement;
    const allow = element ? String(element.getAttribute('allow') || '') : '';
    allowed = allow.split(';').some((entry) => entry.trim().split(/\s+/)[0] === 'microphone');
  } catch (error) {
    allowed = false;
  }
  if (allowed) return;
  const refuse = () =>
    Promise.reject(new DOMException('the microphone is not allowed in this frame', 'NotAllowedError'));
  const seal = (target, name, value) => {
    if (target && name in target) {
      Object.defineProperty(target, name, { value, writable: false, configurable: false });
    }
  };
  if (window.MediaDevices) seal(window.MediaDevices.prototype, 'getUserMedia', refuse);
  seal(window.Navigator && window.Navigator.prototype, 'webkitGetUserMedia', () => {
    throw new DOMException('the microphone is not allowed in this frame', 'NotAllowedError');
  });
  seal(window.Navigator && window.Navigator.prototype, 'getUserMedia', () => {
    throw new DOMException('the microphone is not allowed in this frame', 'NotAllowedError');
  });
})();)JS";

// The script with this launch's key (hex digits, so it needs no quoting).
inline std::string bridge_script(std::string_view key) {
    std::string script = kBridgeScript;
    script.replace(script.find(kBridgeKeyPlaceholder), kBridgeKeyPlaceholder.size(), key);
    return script;
}

}  // namespace zorvi::shell
