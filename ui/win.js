// The editor page of a main window: tabs of the open documents, a plain-text editor, saving
// through the shell's save dialog, the recent list, tab dragging between windows, snapping,
// update notices and the settings panel.
(function () {
  "use strict";
  var N = window.__VELDRA_NATIVE__;
  var en = !!(N && N.lang === "en");
  var T = en ? {
    minimize: "Minimise", maximize: "Maximise", close: "Close", settings: "Settings",
    hint: "The stand-in document engine serves this folder.",
    theme: "Appearance", light: "Light", dark: "Dark", themeAuto: "System",
    lang: "Language", langAuto: "System", langNote: "Takes effect after a restart.",
    update: "Update automatically",
    open: "Open", save: "Save", saveAs: "Save As…", recent: "Recent",
    checkUpdate: "Check for Updates",
    newTab: "New document", closeTab: "Close", untitled: "Untitled",
    snap: ["Left half", "Right half", "Left third", "Middle third", "Right third", "Full screen"],
    noPreview: "There is no preview of this document in this interface.",
    openWith: "Open With…", cannotRead: "This document cannot be read", loading: "Loading…",
    saving: "Saving…", saved: "Saved ", notSaved: "Not saved.", saveFailed: "Saving failed",
    why: {
      "forbidden": "the document engine may not use this document.",
      "not-found": "the document is not there.",
      "not-utf8": "its name is not valid UTF-8, which this interface cannot open.",
      "too-large": "the document is larger than 64 MB.",
      "read-only": "the document or its folder is read-only.",
      "disk-full": "the disk is full.",
      "failed": "the document engine could not do it."
    },
    because: function (what, why) { return what + ": " + why; },
    unsaved: "This document has unsaved changes; close it again to discard them.",
    saveFirst: "Save this document before moving it.",
    recentEmpty: "No recent documents.", recentGone: "That document is no longer there.",
    checking: "Checking for updates…", noShell: "This needs the Veldra app.",
    files: "Documents in this folder", noFiles: "No documents in this folder.",
    ready: function (v) { return "Veldra " + v + " is ready and will be installed when you quit."; },
    latest: function (v) { return "You’re up to date (" + v + ")."; },
    whatsNew: function (v) { return "What’s new in Veldra " + v; }
  } : {
    minimize: "最小化", maximize: "最大化", close: "关闭", settings: "设置",
    hint: "此文件夹由替身文档引擎提供。",
    theme: "外观", light: "浅色", dark: "深色", themeAuto: "跟随系统",
    lang: "语言", langAuto: "跟随系统", langNote: "重新启动后生效。",
    update: "自动更新",
    open: "打开", save: "存储", saveAs: "另存为…", recent: "最近使用", checkUpdate: "检查更新",
    newTab: "新建文稿", closeTab: "关闭", untitled: "未命名",
    snap: ["左半屏", "右半屏", "左三分之一", "中间三分之一", "右三分之一", "全屏"],
    noPreview: "此界面不提供该文稿的预览。",
    openWith: "打开方式…", cannotRead: "无法读取此文稿", loading: "正在载入…",
    saving: "正在存储…", saved: "已存储 ", notSaved: "未存储。", saveFailed: "存储失败",
    why: {
      "forbidden": "文档引擎无权使用此文稿。",
      "not-found": "此文稿不存在。",
      "not-utf8": "文件名不是有效的 UTF-8，此界面无法打开它。",
      "too-large": "文稿大于 64 MB。",
      "read-only": "文稿或其所在文件夹是只读的。",
      "disk-full": "磁盘已满。",
      "failed": "文档引擎未能完成此操作。"
    },
    because: function (what, why) { return what + "：" + why; },
    unsaved: "此文稿有未存储的更改；再次关闭即放弃更改。",
    saveFirst: "请先存储此文稿，再移动它。",
    recentEmpty: "没有最近使用的文稿。", recentGone: "该文稿已不存在。",
    checking: "正在检查更新…", noShell: "此功能需要在 Veldra 应用中使用。",
    files: "此文件夹中的文稿", noFiles: "此文件夹中没有文稿。",
    ready: function (v) { return "Veldra " + v + " 已准备就绪，将在退出时安装。"; },
    latest: function (v) { return "已是最新版本（" + v + "）。"; },
    whatsNew: function (v) { return "Veldra " + v + " 的新内容"; }
  };
  var TEXT_KINDS = ["txt", "md", "markdown", "csv", "tsv", "html", "htm"];
  var SAVE_KINDS = ["md", "mm", "docx", "xlsx", "pptx"];
  var SNAPS = [[0, 0, 0.5, 1], [0.5, 0, 0.5, 1], [0, 0, 1 / 3, 1], [1 / 3, 0, 1 / 3, 1],
    [2 / 3, 0, 1 / 3, 1], [0, 0, 1, 1]];
  var KEY = "veldra-settings";
  var $ = function (id) { return document.getElementById(id); };

  // ---- Commands ----------------------------------------------------------------------

  // A command's Promise; outside the shell every call fails with a plain reason.
  function call(cmd, args) {
    var B = window.__VELDRA_BRIDGE__;
    if (!B || typeof B.invoke !== "function") return Promise.reject(new Error(T.noShell));
    try {
      return Promise.resolve(B.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  // Failures, commands this build lacks included, go to the status line and nowhere else.
  function showError(e) {
    setStatus(String(e && e.message !== undefined ? e.message : e));
  }
  function invoke(cmd, args) {
    return call(cmd, args).catch(showError);
  }
  function setStatus(text) {
    $("status").textContent = text || "";
    $("status").title = text || "";
  }

  // The token travels with every engine request, also where the cookie is not set yet.
  var query = new URLSearchParams(location.search);
  var auth = query.get("auth");
  function api(path, params) {
    var q = new URLSearchParams(params || {});
    if (auth) q.set("auth", auth);
    var s = q.toString();
    return path + (s ? "?" + s : "");
  }

  // The engine says why a request failed in a JSON "error"; older engines give the status only.
  var STATUS_REASONS = { 403: "forbidden", 404: "not-found", 413: "too-large" };
  function failure(r, what) {
    return r.json().catch(function () { return null; }).then(function (body) {
      var reason = body && typeof body.error === "string" && T.why[body.error] ? body.error
        : STATUS_REASONS[r.status] || "failed";
      throw new Error(T.because(what, T.why[reason]));
    });
  }

  // ---- Documents and tabs ------------------------------------------------------------

  var docs = [];  // {path (null until saved), name, text, state, error, dirty, closing, tab}
  var current = null;
  var info = { dir: null, name: "" };

  function lastComponent(p) {
    var parts = String(p).split(/[\\/]+/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : String(p);
  }
  function parentOf(p) {
    var i = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
    return i > 0 ? p.slice(0, i) : null;
  }
  function extOf(name) {
    var i = name.lastIndexOf(".");
    return i > 0 ? name.slice(i + 1).toLowerCase() : "";
  }
  function stemOf(name) {
    var i = name.lastIndexOf(".");
    return i > 0 ? name.slice(0, i) : name;
  }
  function isText(doc) { return !doc.path || TEXT_KINDS.indexOf(extOf(doc.name)) >= 0; }

  function find(path) {
    for (var i = 0; i < docs.length; i++) if (docs[i].path === path) return docs[i];
    return null;
  }

  function openPath(path) {
    if (typeof path !== "string" || !path) return;
    var doc = find(path);
    if (!doc) {
      doc = { path: path, name: lastComponent(path), text: "", state: "ready" };
      docs.push(doc);
      if (isText(doc)) load(doc);
    }
    select(doc);
  }

  function newDocument() {
    var doc = { path: null, name: T.untitled, text: "", state: "ready" };
    docs.push(doc);
    select(doc);
    $("editor").focus();
  }

  function load(doc) {
    doc.state = "loading";
    fetch(api("/api/doc", { path: doc.path }), { credentials: "same-origin" })
      .then(function (r) {
        return r.ok ? r.text() : failure(r, T.cannotRead);
      })
      .then(function (text) {
        doc.text = text;
        doc.state = "ready";
      }, function (e) {
        doc.state = "failed";
        doc.error = e.message;
      })
      .then(function () { if (doc === current) render(); });
  }

  function select(doc) {
    current = doc;
    render();
    report();
  }

  // Closing a tab with unsaved changes takes a second close, so nothing is lost by a slip.
  function closeDocument(doc, force) {
    if (!doc) return;
    if (doc.dirty && !doc.closing && !force) {
      doc.closing = true;
      setStatus(T.unsaved);
      return;
    }
    var i = docs.indexOf(doc);
    if (i < 0) return;
    docs.splice(i, 1);
    if (current === doc) current = docs[Math.min(i, docs.length - 1)] || null;
    render();
    report();
  }

  // Tabs are made once per document and kept: rebuilding the one being pressed would lose
  // its pointer capture in the middle of a drag.
  function makeTab(doc) {
    var tab = document.createElement("div");
    tab.className = "tab";
    tab.setAttribute("role", "tab");
    tab.innerHTML = '<span class="name"></span><span class="dirty">•</span><button type="button">' +
      '<svg viewBox="0 0 10 10"><path d="M2.5 2.5l5 5M7.5 2.5l-5 5"/></svg></button>';
    var x = tab.querySelector("button");
    x.title = T.closeTab;
    x.addEventListener("pointerdown", function (e) { e.stopPropagation(); });
    x.addEventListener("click", function () { closeDocument(doc); });
    watchDrag(tab, doc);
    return tab;
  }

  function renderTabs() {
    var strip = $("tabs");
    docs.forEach(function (doc, i) {
      var tab = doc.tab || (doc.tab = makeTab(doc));
      tab.classList.toggle("current", doc === current);
      tab.title = doc.path || doc.name;
      tab.querySelector(".name").textContent = doc.name;
      tab.querySelector(".dirty").hidden = !doc.dirty;
      if (strip.children[i] !== tab) strip.insertBefore(tab, strip.children[i] || null);
    });
    while (strip.children.length > docs.length) strip.removeChild(strip.lastChild);
    if (current && current.tab) showTab(current.tab);
  }

  // Scrolls the strip just enough to show tab whole.
  function showTab(tab) {
    var strip = $("tabs");
    var left = tab.offsetLeft, right = left + tab.offsetWidth;  // the strip is their offsetParent
    if (left < strip.scrollLeft) strip.scrollLeft = left;
    else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
  }
  $("tabs").addEventListener("wheel", function (e) {
    if (!e.deltaY || e.deltaX) return;
    this.scrollLeft += e.deltaY;
    e.preventDefault();
  }, { passive: false });

  function render() {
    renderTabs();
    var doc = current;
    var editable = !!doc && isText(doc) && doc.state === "ready";
    $("editor").hidden = !editable;
    $("preview").hidden = !doc || editable;
    $("empty").hidden = !!doc;
    $("save").disabled = !editable;
    $("save-as").disabled = !editable;
    if (editable) {
      if ($("editor").value !== doc.text) $("editor").value = doc.text;
    } else if (doc) {
      $("preview-name").textContent = doc.name;
      $("preview-text").textContent = doc.state === "loading" ? T.loading
        : doc.state === "failed" ? doc.error : T.noPreview;
      $("open-with").hidden = !(doc.path && extOf(doc.name) === "pdf");
      $("viewers").textContent = "";
    }
    document.title = titleText();
    guardUnsaved();
  }

  // The window title marks a document with unsaved changes.
  function titleText() {
    if (!current) return info.name || "Veldra";
    return (current.dirty ? "• " : "") + current.name;
  }

  // While anything is unsaved, closing the window asks first (the shell lets the page ask).
  var guarded = false;
  function keepUnsaved(e) {
    e.preventDefault();
    e.returnValue = "";
    return "";
  }
  function guardUnsaved() {
    var dirty = docs.some(function (d) { return d.dirty; });
    if (dirty === guarded) return;
    guarded = dirty;
    if (dirty) window.addEventListener("beforeunload", keepUnsaved);
    else window.removeEventListener("beforeunload", keepUnsaved);
  }

  $("editor").addEventListener("input", function () {
    if (!current) return;
    current.text = this.value;
    current.closing = false;
    if (!current.dirty) {
      current.dirty = true;
      render();
      report();
    }
  });

  // The shell's view of this page: its title, the current document and how many are open.
  var lastReport = null;
  function report() {
    var s = {
      title: current ? titleText() : info.name,
      path: current ? current.path : null,
      docs: docs.length
    };
    var text = JSON.stringify(s);
    if (text === lastReport) return;
    lastReport = text;
    invoke("shell_state", s);
  }

  // ---- Saving ------------------------------------------------------------------------

  // A document with a path is written in place; a new one, or Save As, goes through the shell's
  // dialog, which allows the engine to write where the user chose before it hands the path back.
  function save(saveAs) {
    var doc = current;
    if (!doc || !isText(doc) || doc.state !== "ready") return;
    var text = doc.text;
    setStatus(T.saving);
    var target = doc.path && !saveAs ? Promise.resolve(doc.path) : askWhere(doc);
    target.then(function (path) {
      if (typeof path !== "string" || !path) {
        setStatus(T.notSaved);
        return;
      }
      return fetch(api("/api/doc", { path: path }), {
        method: "PUT", credentials: "same-origin", body: text,
        headers: { "Content-Type": "application/octet-stream" }
      }).then(function (r) {
        if (!r.ok) return failure(r, T.saveFailed);
        var other = find(path);
        if (other && other !== doc) closeDocument(other, true);
        doc.path = path;
        doc.name = lastComponent(path);
        if (doc.text === text) doc.dirty = false;
        doc.closing = false;
        setStatus(T.saved + doc.name);
        render();
        report();
        listFiles();
      });
    }).catch(showError);
  }

  // A new document's dialog starts where the shell chooses (the user's documents), not in
  // the window's folder, which for new documents is the hidden drafts folder.
  function askWhere(doc) {
    var ext = extOf(doc.name);
    var args = { name: stemOf(doc.name), ext: SAVE_KINDS.indexOf(ext) >= 0 ? ext : "md" };
    var dir = doc.path ? parentOf(doc.path) : null;
    if (dir) args.dir = dir;
    return call("save_dialog", args);
  }

  // ---- Tab dragging ------------------------------------------------------------------

  // A tab pulled out of the strip is reported to the shell while it moves. Released over
  // another window's tab strip it docks there; released outside this window it tears off
  // into a window of its own. A window's only tab takes the whole window along instead.
  var drag = null;
  var DRAG_START = 6;  // pixels before a press becomes a drag

  function watchDrag(tab, doc) {
    // A press on a tab starts no text selection, in the strip or beyond it.
    tab.addEventListener("mousedown", function (e) { e.preventDefault(); });
    tab.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      document.body.classList.add("tab-dragging");
      if (doc !== current) select(doc);
      drag = { doc: doc, tab: tab, x: e.screenX, y: e.screenY, active: false, failed: false };
      try { tab.setPointerCapture(e.pointerId); } catch (err) {}
    });
    tab.addEventListener("pointermove", function (e) {
      if (!drag || drag.tab !== tab || drag.failed) return;
      if (!drag.active) {
        if (Math.abs(e.screenX - drag.x) + Math.abs(e.screenY - drag.y) < DRAG_START) return;
        if (!drag.doc.path || drag.doc.dirty) {
          drag.failed = true;
          setStatus(T.saveFirst);
          return;
        }
        drag.active = true;
        drag.carry = docs.length === 1;
        tab.classList.add("dragging");
        call("tab_drag", { phase: "start", carry: drag.carry }).catch(dragFailed);
        return;
      }
      moveDrag();
    });
    tab.addEventListener("pointerup", function (e) { endDrag(e, tab, true); });
    tab.addEventListener("pointercancel", function (e) { endDrag(e, tab, false); });
  }

  function dragFailed(e) {
    if (drag) drag.failed = true;
    showError(e);
  }

  // One move at a time: the shell moves the window and looks for a target on each.
  function moveDrag() {
    var d = drag;
    if (d.moving) {
      d.again = true;
      return;
    }
    d.moving = true;
    call("tab_drag", { phase: "move", carry: d.carry }).then(function () {
      d.moving = false;
      if (d.again && drag === d && !d.failed) {
        d.again = false;
        moveDrag();
      }
    }, dragFailed);
  }

  function endDrag(e, tab, dropped) {
    document.body.classList.remove("tab-dragging");
    var d = drag;
    if (!d || d.tab !== tab) return;
    drag = null;
    tab.classList.remove("dragging");
    if (!d.active) return;
    var outside = e.clientX < 0 || e.clientY < 0 || e.clientX >= window.innerWidth ||
      e.clientY >= window.innerHeight;
    var doc = d.doc;
    call("tab_drag", { phase: "end", carry: d.carry }).then(function (target) {
      if (!dropped || d.failed) return;
      if (typeof target === "string" && target) {
        return call("dock_tab", { path: doc.path, target: target }).then(function (moved) {
          if (!moved) return;
          closeDocument(doc, true);
          if (!docs.length) invoke("plugin:window|close");
        });
      }
      if (outside && !d.carry) {
        return call("tear_off", { path: doc.path }).then(function (moved) {
          if (moved) closeDocument(doc, true);
        });
      }
    }).catch(showError);
  }

  function setDockHint(on) {
    document.body.classList.toggle("dock-hint", !!on);
  }

  // ---- Recent list, files of the folder, open-with -----------------------------------

  function fileButton(path, label, note, onClick) {
    var li = document.createElement("li");
    var b = document.createElement("button");
    b.type = "button";
    b.title = path;
    b.textContent = label;
    if (note) {
      var where = document.createElement("div");
      where.className = "where muted";
      where.textContent = note;
      b.appendChild(where);
    }
    b.addEventListener("click", onClick);
    li.appendChild(b);
    return li;
  }

  function closePanels() {
    $("recent").hidden = true;
    $("settings").hidden = true;
  }
  // A press outside a panel, and outside the button that opens it, closes it.
  document.addEventListener("pointerdown", function (e) {
    [["recent", "recent-button"], ["settings", "gear"]].forEach(function (p) {
      var panel = $(p[0]);
      if (!panel.hidden && !panel.contains(e.target) && !$(p[1]).contains(e.target))
        panel.hidden = true;
    });
  }, true);

  function showRecent() {
    var panel = $("recent");
    if (!panel.hidden) {
      panel.hidden = true;
      return;
    }
    call("recent_files").then(function (paths) {
      var list = $("recent-list");
      list.textContent = "";
      (Array.isArray(paths) ? paths : []).forEach(function (p) {
        if (typeof p !== "string") return;
        list.appendChild(fileButton(p, lastComponent(p), parentOf(p), function () {
          panel.hidden = true;
          call("open_recent", { path: p }).then(function (opened) {
            if (opened === false) setStatus(T.recentGone);
          }).catch(showError);
        }));
      });
      if (!list.firstChild) {
        var li = document.createElement("li");
        li.className = "muted";
        li.textContent = T.recentEmpty;
        list.appendChild(li);
      }
      panel.hidden = false;
    }).catch(showError);
  }

  function listFiles() {
    fetch(api("/api/files"), { credentials: "same-origin" })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (files) {
        var list = $("files");
        list.textContent = "";
        files.forEach(function (f) {
          var rel = info.dir && f.path.indexOf(info.dir + "/") === 0
            ? f.path.slice(info.dir.length + 1) : f.name;
          list.appendChild(fileButton(f.path, rel, null, function () { openPath(f.path); }));
        });
        $("hint").textContent = files.length ? T.files : T.noFiles;
      })
      .catch(function () {});
  }

  // The shell lists its viewers; with only one, there is nothing to choose.
  function openWith() {
    var doc = current;
    if (!doc || !doc.path) return;
    var path = doc.path;
    var start = function (key) {
      call("open_with", { path: path, with: key }).then(function () { setStatus(""); }, showError);
    };
    call("open_with", { path: path, with: "apps" }).then(function (viewers) {
      viewers = (Array.isArray(viewers) ? viewers : []).filter(function (v) {
        return v && typeof v.key === "string";
      });
      if (viewers.length === 1) return start(viewers[0].key);
      var box = $("viewers");
      box.textContent = "";
      viewers.forEach(function (v) {
        var b = document.createElement("button");
        b.type = "button";
        b.textContent = v.label || v.key;
        b.addEventListener("click", function () { start(v.key); });
        box.appendChild(b);
      });
    }).catch(showError);
  }

  // ---- Update notices ----------------------------------------------------------------

  // The shell appends notices to window.__veldraUpdates and then calls __veldraUpdate.
  var noticesSeen = 0;
  function takeNotices() {
    var list = Array.isArray(window.__veldraUpdates) ? window.__veldraUpdates : [];
    if (list.length < noticesSeen) noticesSeen = 0;
    for (; noticesSeen < list.length; noticesSeen++) showNotice(list[noticesSeen]);
  }

  function showNotice(n) {
    if (!n || typeof n !== "object") return;
    var v = typeof n.version === "string" ? n.version : "";
    var title = n.kind === "ready" ? T.ready(v) : n.kind === "latest" ? T.latest(v)
      : n.kind === "new" ? T.whatsNew(v) : null;
    if (!title) return;
    var box = document.createElement("div");
    box.className = "notice";
    box.setAttribute("data-kind", n.kind);
    var body = document.createElement("div");
    body.className = "body";
    body.textContent = title;
    if (n.kind !== "latest" && typeof n.notes === "string" && n.notes) {
      var notes = document.createElement("p");
      notes.className = "notes";
      notes.textContent = n.notes;
      body.appendChild(notes);
    }
    var x = document.createElement("button");
    x.type = "button";
    x.title = T.close;
    x.textContent = "×";
    x.addEventListener("click", function () { box.remove(); });
    box.appendChild(body);
    box.appendChild(x);
    $("notices").appendChild(box);
    checkEnded();
  }

  // A check ends in a notice, or in the shell's failure dialog: that dialog takes the focus
  // from this window and gives it back once answered.
  var checking = false, checkLostFocus = false;
  function checkEnded() {
    checking = false;
    if ($("status").textContent === T.checking) setStatus("");
  }
  window.addEventListener("blur", function () { if (checking) checkLostFocus = true; });
  window.addEventListener("focus", function () { if (checking && checkLostFocus) checkEnded(); });

  // ---- Menu ids the shell forwards ---------------------------------------------------

  function menu(id) {
    if (id === "closeTab") closeDocument(current);
    else if (id === "new" || id === "newTab") newDocument();
  }

  // ---- Settings panel ----------------------------------------------------------------

  function readSettings() {
    try {
      var s = JSON.parse(localStorage.getItem(KEY) || "{}");
      return s && typeof s === "object" && !Array.isArray(s) ? s : {};
    } catch (e) {
      return {};
    }
  }

  // The same rule as the shell's start-up script, so a change shows at once in this page too.
  var mq = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  function applyTheme() {
    var t = readSettings().theme || "light";
    if (t === "auto") t = mq && mq.matches ? "dark" : "light";
    document.documentElement.setAttribute("data-theme", t);
  }

  function showSettings() {
    var s = readSettings();
    $("theme").value = ["light", "dark", "auto"].indexOf(s.theme) >= 0 ? s.theme : "light";
    $("lang").value = ["简体中文", "English", "auto"].indexOf(s.lang) >= 0 ? s.lang : "auto";
    $("autoUpdate").checked = s.autoUpdate !== false;
  }

  // Merge, so members this page does not know survive; setItem is what the shell relays.
  function writeSettings(change) {
    var s = readSettings();
    for (var k in change) s[k] = change[k];
    try { localStorage.setItem(KEY, JSON.stringify(s)); } catch (e) {}
    applyTheme();
  }

  function fill(select, options) {
    options.forEach(function (o) {
      var opt = document.createElement("option");
      opt.value = o[0];
      opt.textContent = o[1];
      select.appendChild(opt);
    });
  }

  // ---- Wiring ------------------------------------------------------------------------

  document.documentElement.lang = en ? "en" : "zh-CN";
  [["gear", T.settings], ["minimize", T.minimize], ["maximize", T.maximize], ["close", T.close],
    ["new-tab", T.newTab]].forEach(function (p) { $(p[0]).title = p[1]; });
  [["open", T.open], ["save", T.save], ["save-as", T.saveAs], ["recent-button", T.recent],
    ["check-update", T.checkUpdate], ["open-with", T.openWith], ["settings-title", T.settings],
    ["theme-label", T.theme], ["lang-label", T.lang], ["lang-note", T.langNote],
    ["update-label", T.update], ["hint", T.hint]].forEach(function (p) {
    $(p[0]).textContent = p[1];
  });
  fill($("theme"), [["light", T.light], ["dark", T.dark], ["auto", T.themeAuto]]);
  fill($("lang"), [["简体中文", "简体中文"], ["English", "English"], ["auto", T.langAuto]]);

  SNAPS.forEach(function (r, i) {
    var b = document.createElement("button");
    b.type = "button";
    b.title = T.snap[i];
    b.setAttribute("data-snap", String(i));
    b.innerHTML = '<svg viewBox="0 0 14 10"><rect x=".5" y=".5" width="13" height="9"/>' +
      '<rect class="part" x="' + (0.5 + r[0] * 13) + '" y=".5" width="' + r[2] * 13 +
      '" height="9"/></svg>';
    b.addEventListener("click", function () {
      invoke("snap_window", { x: r[0], y: r[1], w: r[2], h: r[3] });
    });
    $("snap").appendChild(b);
  });

  // Title bar. A drag swallows the first click's mouseup, so a double click may reach us only
  // as a second mousedown; the dblclick event covers the other case, without toggling twice.
  var lastToggle = -1e9;
  function toggleFromTitleBar(e) {
    if (e.timeStamp - lastToggle < 600) return;
    lastToggle = e.timeStamp;
    invoke("plugin:window|internal_toggle_maximize");
  }
  $("drag").addEventListener("mousedown", function (e) {
    if (e.button !== 0) return;
    if (e.detail === 1) {
      e.preventDefault();
      invoke("plugin:window|start_dragging");
    } else if (e.detail === 2) {
      toggleFromTitleBar(e);
    }
  });
  $("drag").addEventListener("dblclick", toggleFromTitleBar);
  $("minimize").addEventListener("click", function () { invoke("plugin:window|minimize"); });
  $("maximize").addEventListener("click", function () { invoke("plugin:window|toggle_maximize"); });
  $("close").addEventListener("click", function () { invoke("plugin:window|close"); });
  $("gear").addEventListener("click", function () {
    var panel = $("settings");
    if (panel.hidden) showSettings();
    panel.hidden = !panel.hidden;
  });
  $("new-tab").addEventListener("click", newDocument);
  $("open").addEventListener("click", function () { setStatus(""); invoke("open_files"); });
  $("save").addEventListener("click", function () { save(false); });
  $("save-as").addEventListener("click", function () { save(true); });
  $("recent-button").addEventListener("click", function () { setStatus(""); showRecent(); });
  $("check-update").addEventListener("click", function () {
    setStatus(T.checking);
    checking = true;
    checkLostFocus = false;
    invoke("check_update");
  });
  $("open-with").addEventListener("click", openWith);
  document.addEventListener("keydown", function (e) {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && String(e.key).toLowerCase() === "s") {
      e.preventDefault();
      save(e.shiftKey);
    } else if (e.key === "Escape") {
      closePanels();
    }
  });

  $("theme").addEventListener("change", function () { writeSettings({ theme: this.value }); });
  $("lang").addEventListener("change", function () { writeSettings({ lang: this.value }); });
  $("autoUpdate").addEventListener("change", function () { writeSettings({ autoUpdate: this.checked }); });

  // Another window changed the settings: the start-up script has stored the value (and calls
  // this event from window.__veldraStore); this page only reads it again.
  function refresh() {
    applyTheme();
    showSettings();
  }
  window.addEventListener(KEY, refresh);
  window.addEventListener("storage", function (e) { if (e.key === KEY) refresh(); });
  if (mq) {
    if (mq.addEventListener) mq.addEventListener("change", applyTheme);
    else if (mq.addListener) mq.addListener(applyTheme);
  }
  applyTheme();
  showSettings();

  // The page hooks, then the calls that came in while the page was loading.
  var hooks = {
    __veldraOpen: openPath, __veldraMenu: menu, __veldraDockHint: setDockHint,
    __veldraUpdate: takeNotices
  };
  var early = window.__veldraEarly || [];
  window.__veldraEarly = [];
  for (var name in hooks) window[name] = hooks[name];
  early.forEach(function (c) { if (hooks[c[0]]) hooks[c[0]].apply(null, c[1]); });
  takeNotices();
  render();
  report();

  // Folder name: the "dir" parameter when given, else the engine's own account of it.
  function setFolder(name, dir) {
    info.name = name || "";
    info.dir = dir || null;
    $("folder").textContent = info.name;
    $("name").textContent = info.name;
    render();
    report();
  }
  if (query.get("dir")) {
    setFolder(lastComponent(query.get("dir")), query.get("dir"));
    listFiles();
  } else {
    fetch(api("/api/info"), { credentials: "same-origin" })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (i) {
        setFolder(i && typeof i.name === "string" ? i.name : "", i && i.dir);
        listFiles();
      })
      .catch(function () {});
  }
})();
