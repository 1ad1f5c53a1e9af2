// The dashboard: a session list and a replay page per session. It runs in two places: served by the
// server (data from /api, pages under /dashboard/...) and as a static copy (data in window.VT_REPLAY,
// pages chosen by the URL fragment), so it never loads anything from outside.
(function () {
  "use strict";

  const STATIC = window.VT_REPLAY || null;

  // ---------- small helpers ----------

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null) continue;
      if (k === "class") node.className = v;
      else if (k === "style") node.style.cssText = v;
      else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    }
    for (const child of children.flat()) {
      if (child === undefined || child === null) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    return JSON.stringify(value);
  }

  function clock(seconds) {
    if (!isFinite(seconds) || seconds < 0) seconds = 0;
    const m = Math.floor(seconds / 60);
    const s = seconds - m * 60;
    return m + ":" + s.toFixed(1).padStart(4, "0");
  }

  function span(seconds) {
    if (!isFinite(seconds) || seconds <= 0) return "–";
    if (seconds < 60) return seconds.toFixed(1) + " s";
    return Math.floor(seconds / 60) + " min " + Math.round(seconds % 60) + " s";
  }

  function when(iso) {
    if (!iso) return "";
    const d = new Date(iso);
    return isNaN(d) ? iso : d.toISOString().replace("T", " ").replace(/\.\d+Z$/, " UTC");
  }

  function short(id) {
    return id ? String(id).slice(0, 8) + "…" : "";
  }

  function propsTable(rows) {
    const body = el("tbody");
    for (const [name, value] of rows) {
      if (value === undefined || value === null || value === "") continue;
      body.append(el("tr", {}, el("td", {}, name), el("td", { class: "mono" }, value)));
    }
    return el("table", {}, body);
  }

  // ---------- data and links ----------

  async function getJson(path) {
    if (STATIC) {
      let m;
      if (path === "/api/sessions") return { sessions: STATIC.sessions };
      if ((m = path.match(/^\/api\/sessions\?vid=(.+)$/)))
        return { sessions: STATIC.sessions.filter((s) => s.vid === decodeURIComponent(m[1])) };
      if ((m = path.match(/^\/api\/sessions\/([^/]+)$/))) return STATIC.details[m[1]] || null;
      if ((m = path.match(/^\/api\/visitors\/([^/]+)$/))) return STATIC.visitors[m[1]] || null;
      return null;
    }
    const response = await window.vtFetch(path);
    if (response.status === 404) return null;
    if (!response.ok) throw new Error(path + ": HTTP " + response.status);
    return response.json();
  }

  function link(kind, id) {
    const base = STATIC ? "#/" : "/dashboard/";
    if (kind === "list") return STATIC ? "#/" : "/dashboard";
    return base + kind + "/" + encodeURIComponent(id);
  }

  function route() {
    const path = STATIC ? (location.hash || "#/").slice(1) : location.pathname.replace(/^\/dashboard/, "");
    let m;
    if ((m = path.match(/^\/sessions\/([A-Za-z0-9_-]+)/))) return { page: "session", id: m[1] };
    if ((m = path.match(/^\/visitors\/([A-Za-z0-9_-]+)/))) return { page: "visitor", id: m[1] };
    return { page: "list" };
  }

  // ---------- session list ----------

  function deviceText(s) {
    const parts = [];
    if (s.device) parts.push(s.device);
    if (s.os) parts.push(s.os + (s.osVersion ? " " + s.osVersion : ""));
    if (s.deviceWidth && s.deviceHeight) parts.push(Math.round(s.deviceWidth) + "×" + Math.round(s.deviceHeight));
    return parts.join(", ");
  }

  function sessionList(sessions) {
    const body = el("tbody");
    for (const s of sessions) {
      body.append(
        el("tr", { "data-sid": s.sid },
          el("td", { class: "mono" }, el("a", { href: link("sessions", s.sid), class: "session-link" }, s.sid)),
          el("td", { class: "mono" }, s.vid ? el("a", { href: link("visitors", s.vid) }, short(s.vid)) : ""),
          el("td", {}, text(s.uid)),
          el("td", {}, when(s.startedAt || s.createdAt)),
          el("td", {}, span(s.duration / 1000)),  // the uploads' "duration", in ms
          el("td", {}, text(s.storedRecordings)),
          el("td", {}, deviceText(s))));
    }
    const table = el("table", { id: "vt-sessions" },
      el("thead", {}, el("tr", {}, ["session", "visitor", "user", "start", "duration", "segments", "device"]
        .map((h) => el("th", {}, h)))), body);
    return sessions.length ? table : el("p", { class: "muted" }, "No sessions recorded yet.");
  }

  // What sessions.js (the served list, deleting) draws with.
  const helpers = () => ({ el, text, when, span, short, deviceText, link });

  async function showList(main, vid) {
    if (!STATIC && !vid && window.VtSessions) return window.VtSessions.showList(main, helpers());
    const data = await getJson(vid ? "/api/sessions?vid=" + encodeURIComponent(vid) : "/api/sessions");
    main.replaceChildren();
    if (vid) {
      const visitor = await getJson("/api/visitors/" + vid);
      main.append(el("h2", {}, "Visitor " + vid));
      if (visitor) {
        main.append(el("div", { class: "props" }, propsTable([["user", text(visitor.uid)],
          ["first seen", when(visitor.createdAt)], ["last seen", when(visitor.updatedAt)],
          ...Object.entries(visitor.props || {}).map(([k, v]) => ["property " + k, text(v)])])));
      }
    }
    main.append(el("h2", {}, "Sessions"), sessionList(data ? data.sessions : []));
    document.body.dataset.sessions = String(data ? data.sessions.length : 0);
    document.body.dataset.ready = "list";
  }

  // The replay page is player.js's.
  window.VTDashboard = { el, text, clock, span, when, short, propsTable, getJson, link };

  async function showSession(main, sid) {
    if (!window.VTDashboard.showSession) throw new Error("the player script is missing");
    const shown = await window.VTDashboard.showSession(main, sid);
    if (!STATIC && window.VtSessions && document.body.dataset.ready === "session")
      window.VtSessions.sessionActions(main, { sid }, helpers());
    return shown;
  }

  // ---------- start ----------

  async function render() {
    if (window.vtAuth && window.vtAuth.isLoginPage()) return;  // login.js draws that page
    const main = document.getElementById("vt-main");
    const crumb = document.getElementById("vt-crumb");
    const brand = document.querySelector(".top .brand");
    if (brand) brand.setAttribute("href", link("list"));
    const r = route();
    if (crumb) crumb.textContent = STATIC ? "static copy · " + text(STATIC.generatedAt) : "";
    try {
      if (r.page === "session") await showSession(main, r.id);
      else await showList(main, r.page === "visitor" ? r.id : null);
    } catch (error) {
      main.replaceChildren(el("p", { class: "error" }, "Cannot load: " + error.message));
      document.body.dataset.ready = "error";
    }
  }

  if (STATIC) window.addEventListener("hashchange", () => location.reload());
  else for (const name of ["popstate", "vt-list-changed"]) window.addEventListener(name, render);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", render);
  else render();
})();
