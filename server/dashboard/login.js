// Access to the dashboard: the login page, the logout button, and vtFetch, the fetch every dashboard
// script uses for the API. vtFetch sends the session's CSRF token with changing calls (POST, DELETE,
// ...) and sends the user to the login page, and back afterwards, when the session has ended. In the
// static copy (window.VT_REPLAY) there is no server and no login: vtFetch is plain fetch.
(function () {
  "use strict";

  const STATIC = window.VT_REPLAY || null;
  const LOGIN_PATH = "/dashboard/login";

  function csrfToken() {
    const meta = document.querySelector('meta[name="vt-csrf"]');
    return meta ? meta.getAttribute("content") || "" : "";
  }

  // Only pages of this dashboard are places to come back to; anything else (another host, "//x") is not.
  function safeNext(next) {
    if (typeof next !== "string") return "/dashboard";
    if (!/^\/dashboard(?:[/?#]|$)/.test(next) || next.startsWith(LOGIN_PATH)) return "/dashboard";
    return next;
  }

  function goToLogin() {
    const here = location.pathname + location.search + location.hash;
    location.assign(LOGIN_PATH + "?next=" + encodeURIComponent(safeNext(here)));
  }

  // A login in another tab replaced this page's session, and with it the CSRF token: the current one
  // comes from the server (a same-origin read no other site can make).
  async function refreshCsrfToken() {
    const response = await fetch("/api/session", { credentials: "same-origin" }).catch(() => null);
    const answer = response && response.ok ? await response.json().catch(() => ({})) : {};
    if (!answer.csrfToken || answer.csrfToken === csrfToken()) return false;
    let meta = document.querySelector('meta[name="vt-csrf"]');
    if (!meta) {
      meta = el("meta", { name: "vt-csrf" });
      document.head.append(meta);
    }
    meta.setAttribute("content", answer.csrfToken);
    return true;
  }

  // fetch for the dashboard's API: same options as fetch, plus `loginRedirect: false` to see a 401.
  async function vtFetch(path, options) {
    const opts = Object.assign({}, options || {});
    const loginRedirect = opts.loginRedirect !== false;
    delete opts.loginRedirect;
    if (STATIC) return fetch(path, opts);
    const headers = new Headers(opts.headers || {});
    if (!headers.has("Accept")) headers.set("Accept", "application/json");
    const method = String(opts.method || "GET").toUpperCase();
    const changing = method !== "GET" && method !== "HEAD";
    if (changing) headers.set("X-CSRF-Token", csrfToken());
    opts.headers = headers;
    opts.credentials = "same-origin";
    let response = await fetch(path, opts);
    if (changing && response.status === 403) {
      const answer = await response.clone().json().catch(() => ({}));
      if (answer.error === "missing or wrong CSRF token" && (await refreshCsrfToken())) {
        headers.set("X-CSRF-Token", csrfToken());
        response = await fetch(path, opts);
      }
    }
    if (response.status === 401 && loginRedirect) goToLogin();
    return response;
  }

  async function logout() {
    try {
      await vtFetch("/api/logout", { method: "POST", loginRedirect: false });
    } finally {
      location.assign(LOGIN_PATH);
    }
  }

  function isLoginPage() {
    return !STATIC && location.pathname === LOGIN_PATH;
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    for (const child of children) node.append(child);
    return node;
  }

  function field(label, attrs) {
    return el("label", { class: "field" }, label, el("input", attrs));
  }

  async function signIn(body, next, message) {
    message.textContent = "";
    let response;
    try {
      response = await vtFetch("/api/login", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
        loginRedirect: false,
      });
    } catch (error) {
      message.textContent = "The server did not answer.";
      document.body.dataset.login = "error";
      return;
    }
    if (response.ok) {
      document.body.dataset.login = "done";
      location.replace(next);
      return;
    }
    const answer = await response.json().catch(() => ({}));
    message.textContent =
      response.status === 429
        ? "Too many failed logins; try again in " + (response.headers.get("Retry-After") || "a few") + " s."
        : answer.error || "Login failed (HTTP " + response.status + ").";
    document.body.dataset.login = "refused";
  }

  async function showLogin() {
    document.title = "Log in · Recorded sessions";
    const main = document.getElementById("vt-main");
    const next = safeNext(new URLSearchParams(location.search).get("next"));
    const message = el("p", { class: "error", id: "vt-login-message", role: "alert" });

    // A login link printed by the server carries its token in the fragment, which never reaches a log.
    const fragment = new URLSearchParams(location.hash.slice(1));
    if (fragment.get("token")) {
      const token = fragment.get("token");
      history.replaceState(null, "", location.pathname + location.search);
      main.replaceChildren(el("p", { class: "muted" }, "Logging in…"), message);
      await signIn({ token }, next, message);
      if (document.body.dataset.login === "done") return;
    }

    // Already logged in (a link from another site arrives without the Strict cookie): go on at once.
    const current = await fetch("/api/session", { credentials: "same-origin" }).catch(() => null);
    if (current && current.ok) {
      location.replace(next);
      return;
    }
    const info = current ? await current.json().catch(() => ({})) : {};
    const methods = Array.isArray(info.methods) ? info.methods : ["token"];

    const form = el("form", { id: "vt-login", class: "login" }, el("h2", {}, "Log in"));
    if (methods.includes("password")) {
      form.append(
        field("User", { name: "user", id: "vt-user", autocomplete: "username", required: "" }),
        field("Password", { name: "password", id: "vt-password", type: "password",
          autocomplete: "current-password", required: "" }));
    }
    if (methods.includes("token")) {
      if (methods.includes("password")) form.append(el("p", { class: "muted" }, "or"));
      form.append(field("Access token", { name: "token", id: "vt-token", type: "password",
        autocomplete: "off" }));
      form.append(el("p", { class: "muted hint" }, "The token is in the server's --dashboard-token-file or, " +
        "without one, in the \u201cdashboard login:\u201d link the server printed at its start."));
    }
    form.append(el("button", { type: "submit", id: "vt-login-button" }, "Log in"), message);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const data = new FormData(form);
      const token = String(data.get("token") || "");
      const body = token ? { token } : { user: String(data.get("user") || ""),
        password: String(data.get("password") || "") };
      signIn(body, next, message);
    });
    main.replaceChildren(form);
    document.body.dataset.ready = "login";
  }

  function addLogoutButton() {
    const top = document.querySelector(".top");
    if (!top || !csrfToken()) return;
    const button = el("button", { type: "button", id: "vt-logout", class: "logout" }, "Log out");
    button.addEventListener("click", logout);
    top.append(button);
  }

  window.vtFetch = vtFetch;
  window.vtAuth = { isLoginPage, logout, csrfToken };

  function start() {
    if (STATIC) return;
    if (isLoginPage()) showLogin();
    else addLogoutButton();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
