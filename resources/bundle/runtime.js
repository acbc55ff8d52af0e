// The script side of the bridge: registers root components, makes and updates native
// views, calls native modules, and receives events, callbacks and timers from the host.
(function (global) {
  'use strict';

  const config = JSON.parse(__nativeConfig());
  const components = new Map();   // module name -> function(props, root)
  const eventHandlers = new Map(); // tag -> { propName: function }
  const callbacks = new Map();    // id -> function
  const timers = new Map();       // id -> { fn, interval }
  const keyListeners = new Set(); // functions taking a key name
  let nextTag = 2;                // 1 is the root view of the host
  let nextCallback = 1;
  let nextTimer = 1;

  function text(args) {
    return args.map((a) => (typeof a === 'string' ? a : safeJson(a))).join(' ');
  }
  function safeJson(v) {
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }

  const console = {
    log: (...a) => __nativeLog('log', text(a)),
    info: (...a) => __nativeLog('info', text(a)),
    warn: (...a) => __nativeLog('warn', text(a)),
    error: (...a) => __nativeLog('error', text(a)),
  };

  // Functions become event callbacks held here; the native side only learns that one is set.
  function encodeProps(tag, props) {
    const out = {};
    for (const key of Object.keys(props || {})) {
      const value = props[key];
      if (typeof value === 'function') {
        if (!eventHandlers.has(tag)) eventHandlers.set(tag, {});
        eventHandlers.get(tag)[key] = value;
        out[key] = true;
      } else if (value === null && eventHandlers.has(tag) && eventHandlers.get(tag)[key]) {
        delete eventHandlers.get(tag)[key];
        out[key] = false;
      } else {
        out[key] = value === undefined ? null : value;
      }
    }
    return out;
  }

  class NativeView {
    constructor(name, props, children) {
      if (!config.views[name]) throw new Error('no native view named "' + name + '"');
      this.name = name;
      this.tag = nextTag++;
      this.children = [];
      __nativeCreateView(this.tag, name, JSON.stringify(encodeProps(this.tag, props)));
      if (children && children.length) this.setChildren(children);
    }
    update(props) {
      __nativeUpdateView(this.tag, JSON.stringify(encodeProps(this.tag, props)));
      return this;
    }
    setChildren(children) {
      this.children = children.slice();
      __nativeSetChildren(this.tag, JSON.stringify(this.children.map((c) => c.tag)));
      return this;
    }
    call(method, ...args) {
      __nativeCallViewMethod(this.tag, method, JSON.stringify(args));
    }
    remove() {
      for (const c of this.children) c.remove();
      eventHandlers.delete(this.tag);
      __nativeDropView(this.tag);
    }
  }

  function createView(name, props, children) {
    return new NativeView(name, props, children);
  }

  // NativeModules.Name.method(...args, callback): the callback gets the native answer array spread.
  const NativeModules = {};
  for (const moduleName of Object.keys(config.modules)) {
    const mod = {};
    for (const method of config.modules[moduleName]) {
      mod[method] = (...args) => {
        let id = 0;
        if (args.length && typeof args[args.length - 1] === 'function') {
          id = nextCallback++;
          callbacks.set(id, args.pop());
        }
        __nativeCallModule(moduleName, method, JSON.stringify(args), id);
      };
    }
    NativeModules[moduleName] = mod;
  }

  function setTimer(fn, ms, interval) {
    const id = nextTimer++;
    timers.set(id, { fn, ms: Math.max(0, +ms || 0), interval });
    __nativeSetTimer(id, Math.max(0, +ms || 0));
    return id;
  }

  const AppRegistry = {
    registerComponent(name, component) {
      components.set(name, component);
    },
  };

  function runApplication(message) {
    const component = components.get(message.module);
    if (!component) throw new Error('no component registered as "' + message.module + '"');
    const root = {
      tag: message.rootTag,
      width: (message.rootSize || [0, 0])[0],
      height: (message.rootSize || [0, 0])[1],
      setChildren(children) {
        __nativeSetChildren(message.rootTag, JSON.stringify(children.map((c) => c.tag)));
      },
    };
    const mounted = component(message.props || {}, root, message.launchOptions || null);
    if (mounted instanceof NativeView) root.setChildren([mounted]);
    else if (Array.isArray(mounted)) root.setChildren(mounted);
  }

  global.__orvoDispatch = function (json) {
    const message = JSON.parse(json);
    switch (message.type) {
      case 'run':
        runApplication(message);
        break;
      case 'event': {
        const handlers = eventHandlers.get(message.tag);
        const fn = handlers && handlers[message.name];
        if (fn) fn({ nativeEvent: message.body, tag: message.tag });
        break;
      }
      case 'callback': {
        const fn = callbacks.get(message.id);
        callbacks.delete(message.id);
        if (fn) fn(...message.args);
        break;
      }
      case 'key':
        for (const fn of keyListeners) fn(message.key);
        break;
      case 'timer': {
        const t = timers.get(message.id);
        if (!t) break;
        if (t.interval) __nativeSetTimer(message.id, t.ms);
        else timers.delete(message.id);
        t.fn();
        break;
      }
    }
  };

  global.console = console;
  global.setTimeout = (fn, ms) => setTimer(fn, ms, false);
  global.setInterval = (fn, ms) => setTimer(fn, ms, true);
  global.clearTimeout = global.clearInterval = (id) => timers.delete(id);
  // Keys of the desktop window by name ("right", "o", "="); answers a function that stops listening.
  const Keyboard = {
    addListener(fn) {
      keyListeners.add(fn);
      return () => keyListeners.delete(fn);
    },
  };

  // The stock components, each a thin helper over createView:
  //   Text('Hello', { color, fontSize, fontWeight, textAlign, numberOfLines })
  //   Row({ padding, gap, alignItems, justifyContent }, children), Column(...) (a "Stack")
  //   Pressable({ onPress, disabled, ...stack props }, children)
  //   LibraryImage({ localIdentifier, contentMode })
  // Inside a Row or Column a view takes { flex, width, height }.
  function Text(text, props) {
    return createView('Text', Object.assign({ text: String(text) }, props || {}));
  }
  function stack(direction) {
    return (props, children) => createView('Stack', Object.assign({ direction }, props || {}), children || []);
  }
  function Pressable(props, children) {
    return createView('Pressable', props || {}, children || []);
  }
  function LibraryImage(props) {
    return createView('LibraryImage', props || {});
  }

  global.Orvo = {
    AppRegistry, NativeModules, Keyboard, createView, views: Object.keys(config.views),
    Text, Row: stack('row'), Column: stack('column'), Pressable, LibraryImage,
    // The key the window sends for the lens switch.
    LENS_SWITCH_KEY: 'lens',
  };
})(globalThis);
