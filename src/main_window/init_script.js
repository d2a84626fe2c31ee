(function () {
  "use strict";
  var N = window.__VELDRA_NATIVE__;
  var B = window.__VELDRA_BRIDGE__;
  // Engine pages are plain http; the splash page is on the app's own scheme.
  var proto = location.protocol;
  if (!N || !B || typeof B.invoke !== "function" || (proto !== "http:" && proto !== "veldra:")) return;

  function invoke(cmd, args) {
    try {
      var p = B.invoke(cmd, args || {});
      if (p && typeof p.catch === "function") p.catch(function () {});
    } catch (e) {}
  }

  var KEYS = ["veldra-settings", "veldra-mac"];
  var sent = {};
  var SP = Storage.prototype;
  var ownSet = SP.setItem;
  // The document's storage object never changes; its getter is not free.
  var LS = null;
  try { LS = window.localStorage; } catch (e) {}

  // Seed this origin's storage once per session from the native snapshot.
  try {
    if (sessionStorage.getItem("veldra-native-seeded") !== "1") {
      var store = N.store || {};
      for (var sk in store) {
        if (Object.prototype.hasOwnProperty.call(store, sk)) ownSet.call(LS, sk, store[sk]);
      }
      ownSet.call(sessionStorage, "veldra-native-seeded", "1");
    }
    KEYS.forEach(function (k) { sent[k] = LS.getItem(k); });
  } catch (e) {}

  function push(k) {
    var v;
    try { v = LS.getItem(k); } catch (e) { return; }
    if (v !== null && v !== sent[k]) {
      sent[k] = v;
      invoke("settings_set", { key: k, json: v });
    }
  }

  SP.setItem = function (k, v) {
    var r = ownSet.apply(this, arguments);
    var key = String(k);
    if (LS !== null && this === LS && KEYS.indexOf(key) >= 0) push(key);
    return r;
  };

  window.addEventListener("veldra-settings", function () { KEYS.forEach(push); });
  window.addEventListener("storage", function (e) {
    if (KEYS.indexOf(e.key) >= 0) push(e.key);
  });

  var mq = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  function applyTheme() {
    var t = "light";
    try {
      var s = JSON.parse(LS.getItem("veldra-settings") || "{}");
      if (s && s.theme) t = s.theme;
    } catch (e) {}
    if (t === "auto") t = mq && mq.matches ? "dark" : "light";
    // Only a change of theme touches the attribute: a relay that keeps it costs the page nothing.
    var root = document.documentElement;
    if (root && root.getAttribute("data-theme") !== t) root.setAttribute("data-theme", t);
  }
  applyTheme();
  if (mq) {
    if (mq.addEventListener) mq.addEventListener("change", applyTheme);
    else if (mq.addListener) mq.addListener(applyTheme);
  }

  var remount = function () {};
  window.__veldraStore = function (k, v) {
    sent[k] = v;
    try { ownSet.call(LS, k, v); } catch (e) {}
    applyTheme();
    window.dispatchEvent(new Event("veldra-settings"));
    remount();
  };

  document.addEventListener("contextmenu", function (e) {
    var t = e.target;
    if (t && t.closest && t.closest("input,textarea")) return;
    e.preventDefault();
  });

  if (N.kind === "main") {
    // The shell owns Meta+O; the page never sees it.
    window.addEventListener("keydown", function (e) {
      if (e.metaKey && !e.ctrlKey && !e.altKey && !e.shiftKey &&
          String(e.key).toLowerCase() === "o") {
        e.stopImmediatePropagation();
      }
    }, true);
    return;
  }

  // Auxiliary pages.
  var seg = location.pathname.split("/").pop() || "";
  if (seg.slice(-8) === ".dc.html") seg = seg.slice(0, -8);
  var name = seg;
  try { name = decodeURIComponent(seg); } catch (e) {}
  var props = { onClose: function () { invoke("aux_close"); } };
  var tab = new URLSearchParams(location.search).get("tab");
  if (tab) props.tab = tab;

  function setProps(extra) {
    if (typeof window.__dcSetProps !== "function") return;
    var o = {}, k;
    for (k in props) o[k] = props[k];
    if (extra) for (k in extra) o[k] = extra[k];
    window.__dcSetProps(name, o);
  }
  if (typeof window.__dcSetProps === "function") {
    setProps();
  } else {
    var poll = setInterval(function () {
      if (typeof window.__dcSetProps === "function") {
        clearInterval(poll);
        setProps();
      }
    }, 20);
  }
  var generation = 0;
  remount = function () {
    generation += 1;
    setProps({ key: "r" + generation });
  };
  window.__veldraTab = function (t) {
    props.tab = t;
    remount();
  };

  var glass = N.opaque
    ? "html,body{background:var(--nglass)!important}" +
      ":root{--nglass:linear-gradient(180deg,#F7F7F9,#EFEFF2)}" +
      ":root[data-theme=\"dark\"]{--nglass:linear-gradient(180deg,#2C2C2F,#1E1E20)}"
    : "html,body{background:transparent!important}" +
      ":root{--nglass:linear-gradient(180deg,rgba(255,255,255,.46),rgba(246,246,248,.3))}" +
      ":root[data-theme=\"dark\"]{--nglass:linear-gradient(180deg,rgba(50,50,54,.46),rgba(30,30,32,.36))}";
  var cross = "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12'%3E" +
    "%3Cpath d='M3.5 3.5L8.5 8.5M8.5 3.5L3.5 8.5' stroke='%234D0000' stroke-width='1.2' " +
    "stroke-linecap='round'/%3E%3C/svg%3E\")";
  var panel = "#dc-root>.sc-host>div:first-child";
  var settingsPanel = "#dc-root>.sc-host[data-sc-name=\"MacSettings\"]>div:first-child";
  var css = glass +
    panel + "{width:100vw!important;border-radius:0!important;background:var(--nglass)!important;" +
    "backdrop-filter:none!important;-webkit-backdrop-filter:none!important;box-shadow:none!important;" +
    "min-height:100vh}" +
    settingsPanel + "{height:100vh;display:flex;flex-direction:column}" +
    settingsPanel + ">:nth-child(2){flex:1;min-height:0;max-height:none!important}" +
    "button[data-close]{position:relative}" +
    "button[data-close]::before{content:\"\";position:absolute;inset:-14px}" +
    "button[data-close]::after{content:\"\";position:absolute;inset:0;opacity:0;" +
    "background:" + cross + " center/12px 12px no-repeat}" +
    "button[data-close]:hover::after{opacity:1}" +
    "button[data-close]:active{filter:brightness(0.8)}" +
    ".w-dim button[data-close]{background:#D6D6D6!important;border-color:rgba(0,0,0,0.06)!important}" +
    ".w-dim[data-theme=\"dark\"] button[data-close]{background:#4A4A4C!important;" +
    "border-color:rgba(255,255,255,0.08)!important}";
  var style = document.createElement("style");
  style.textContent = css;
  document.documentElement.appendChild(style);

  function dim() {
    document.documentElement.classList.toggle("w-dim", !document.hasFocus());
  }
  window.addEventListener("focus", dim);
  window.addEventListener("blur", dim);
  dim();

  document.addEventListener("mousedown", function (e) {
    var t = e.target;
    if (e.button === 0 && e.detail === 1 && t && t.matches &&
        t.matches("#dc-root>.sc-host>div>div:first-child")) {
      e.preventDefault();
      invoke("plugin:window|start_dragging");
    }
  });
  window.addEventListener("keydown", function (e) {
    if (e.key === "Escape" && !e.defaultPrevented) invoke("aux_close");
  });
})();
