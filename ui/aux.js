// Auxiliary pages (about, settings, gestures). The shell's start-up script mounts them by
// calling window.__dcSetProps(name, props); props.onClose closes the window, props.tab names
// the section to show (the shell's window.__veldraTab sets it), and a new props.key asks for
// a fresh render (the settings may have changed). A tab that names no section shows the
// page's first one.
(function () {
  "use strict";
  var en = !!(window.__VELDRA_NATIVE__ && window.__VELDRA_NATIVE__.lang === "en");
  document.documentElement.lang = en ? "en" : "zh-CN";
  var props = {};
  var shown = null;  // the section on screen, also after a click on its tab

  function sectionOf(page, tab) {
    for (var i = 0; i < page.sections.length; i++) if (page.sections[i].id === tab) return tab;
    return page.sections[0].id;
  }

  function render(name) {
    var page = (window.VELDRA_AUX_PAGES || {})[name];
    var host = document.querySelector("#dc-root>.sc-host");
    if (!page || !host) return;
    var texts = en ? page.en : page.zh;
    var current = sectionOf(page, shown);
    host.setAttribute("data-sc-name", name);
    host.setAttribute("data-tab", current);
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
    panel.appendChild(header);

    if (page.sections.length > 1) {
      var bar = document.createElement("div");
      bar.className = "aux-tabs";
      bar.setAttribute("role", "tablist");
      page.sections.forEach(function (s) {
        var b = document.createElement("button");
        b.type = "button";
        b.setAttribute("role", "tab");
        b.setAttribute("data-tab", s.id);
        b.setAttribute("aria-selected", s.id === current ? "true" : "false");
        b.textContent = texts.sections[s.id].name;
        b.addEventListener("click", function () {
          shown = s.id;
          render(name);
        });
        bar.appendChild(b);
      });
      panel.appendChild(bar);
    }

    page.sections.forEach(function (s) {
      var body = document.createElement("section");
      body.className = "aux-body";
      body.setAttribute("data-section", s.id);
      body.hidden = s.id !== current;
      texts.sections[s.id].lines.forEach(function (line) {
        var p = document.createElement("p");
        p.textContent = line;
        body.appendChild(p);
      });
      panel.appendChild(body);
    });
    host.appendChild(panel);
  }

  window.__dcSetProps = function (name, next) {
    props = next || {};
    shown = typeof props.tab === "string" ? props.tab : null;
    render(name);
  };

  // Opened outside the shell: render once, the tab taken from the address.
  document.addEventListener("DOMContentLoaded", function () {
    var host = document.querySelector("#dc-root>.sc-host");
    if (!host || host.firstChild) return;
    shown = new URLSearchParams(location.search).get("tab");
    render(host.getAttribute("data-sc-name"));
  });
})();
