// Auxiliary pages (about, settings, gestures). The shell's start-up script mounts them by
// calling window.__dcSetProps(name, props); props.onClose closes the window, props.tab picks
// a section, and a new props.key asks for a fresh render (the settings may have changed).
(function () {
  "use strict";
  var en = !!(window.__VELDRA_NATIVE__ && window.__VELDRA_NATIVE__.lang === "en");
  document.documentElement.lang = en ? "en" : "zh-CN";
  var props = {};

  function render(name) {
    var page = (window.VELDRA_AUX_PAGES || {})[name];
    var host = document.querySelector("#dc-root>.sc-host");
    if (!page || !host) return;
    var texts = en ? page.en : page.zh;
    host.setAttribute("data-sc-name", name);
    host.innerHTML = "";
    var panel = document.createElement("div");
    panel.className = "aux-panel";
    var header = document.createElement("div");
    header.className = "aux-header";
    var title = document.createElement("span");
    title.textContent = texts.title;
    var close = document.createElement("button");
    close.setAttribute("data-close", "");
    close.setAttribute("aria-label", en ? "Close" : "关闭");
    close.addEventListener("click", function () {
      if (typeof props.onClose === "function") props.onClose();
    });
    header.appendChild(close);
    header.appendChild(title);
    var body = document.createElement("div");
    body.className = "aux-body";
    texts.lines.forEach(function (line) {
      var p = document.createElement("p");
      p.textContent = line;
      body.appendChild(p);
    });
    if (props.tab) {
      var tab = document.createElement("p");
      tab.className = "muted";
      tab.textContent = (en ? "Section: " : "分区：") + props.tab;
      body.appendChild(tab);
    }
    panel.appendChild(header);
    panel.appendChild(body);
    host.appendChild(panel);
  }

  window.__dcSetProps = function (name, next) {
    props = next || {};
    render(name);
  };

  // Opened outside the shell: render once with no properties.
  document.addEventListener("DOMContentLoaded", function () {
    var host = document.querySelector("#dc-root>.sc-host");
    if (host && !host.firstChild) render(host.getAttribute("data-sc-name"));
  });
})();
