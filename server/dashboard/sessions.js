// The session list of the served dashboard: a filter form, sortable columns and pages, all kept in
// the page's own URL (the same parameters as /api/sessions), so a filtered list can be shared or
// bookmarked; and deleting a session, from the list or from its replay page. dashboard.js calls in
// here with its helpers; the static copy keeps its plain list.
(function () {
  "use strict";

  const FILTERS = ["uid", "vid", "device", "os", "appVersion", "from", "to", "screen", "rage", "netError"];
  const PAGING = ["sort", "order", "offset", "limit"];
  const SIZES = [25, 50, 100, 200];
  // Columns and the sort key each header sorts by (none: not sortable).
  const COLUMNS = [
    ["session"], ["visitor"], ["user", "user"], ["start", "start"], ["duration", "duration"],
    ["segments", "segments"], ["device"], ["app version"], ["issues", "rageClicks"], [""],
  ];

  function currentParams() {
    const from = new URLSearchParams(location.search);
    const out = new URLSearchParams();
    for (const [k, v] of from) if ((FILTERS.includes(k) || PAGING.includes(k)) && v !== "") out.append(k, v);
    return out;
  }

  function go(params) {
    const query = params.toString();
    history.pushState(null, "", "/dashboard" + (query ? "?" + query : ""));
    window.dispatchEvent(new Event("vt-list-changed"));
  }

  async function fetchJson(path, options) {
    const send = window.vtFetch || fetch;  // login.js: the CSRF token with changing calls, the login page on a 401
    const response = await send(path, Object.assign({ headers: { Accept: "application/json" } }, options || {}));
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok) throw new Error((body && body.error) || "HTTP " + response.status);
    return body;
  }

  // DELETE is not a request another site's page can make here; the answer says what happened.
  async function deleteSession(sid) {
    return fetchJson("/api/sessions/" + encodeURIComponent(sid), { method: "DELETE" });
  }

  // A delete button that asks once, in place, before it deletes.
  function deleteControl(h, sid, onDeleted) {
    const box = h.el("span", { class: "vt-delete", "data-sid": sid });
    const ask = () => {
      box.replaceChildren(
        h.el("span", { class: "vt-confirm-text" }, "Delete this session and its recordings? "),
        h.el("button", { class: "vt-confirm-delete danger", type: "button", onclick: async () => {
          box.replaceChildren(h.el("span", { class: "muted" }, "deleting…"));
          try {
            await deleteSession(sid);
            onDeleted();
          } catch (error) {
            box.replaceChildren(h.el("span", { class: "error" }, "Not deleted: " + error.message + " "), button());
          }
        } }, "Delete"),
        " ",
        h.el("button", { class: "vt-cancel-delete", type: "button", onclick: () => box.replaceChildren(button()) }, "Cancel"));
    };
    const button = () => h.el("button", { class: "vt-delete-button", type: "button", onclick: ask }, "Delete");
    box.append(button());
    return box;
  }

  function field(h, label, name, params, attrs) {
    return h.el("label", {}, label,
      h.el("input", Object.assign({ name, value: params.get(name) || "" }, attrs || {})));
  }

  function tri(h, label, name, params) {
    const value = params.get(name) || "";
    const select = h.el("select", { name },
      [["", "any"], ["1", "yes"], ["0", "no"]].map(([v, t]) => h.el("option", { value: v }, t)));
    select.value = value === "true" ? "1" : value === "false" ? "0" : value;
    return h.el("label", {}, label, select);
  }

  function datalist(h, id, values) {
    return h.el("datalist", { id }, (values || []).map((f) => h.el("option", { value: f.value })));
  }

  function filterForm(h, params, facets) {
    const form = h.el("form", { id: "vt-filters", class: "vt-filters" },
      field(h, "user id", "uid", params, { placeholder: "exact user id" }),
      field(h, "visitor", "vid", params, { placeholder: "visitor id" }),
      field(h, "device", "device", params, { list: "vt-devices" }),
      field(h, "system", "os", params, { list: "vt-os" }),
      field(h, "app version", "appVersion", params, { list: "vt-app-versions" }),
      field(h, "from", "from", params, { type: "date" }),
      field(h, "to", "to", params, { type: "date" }),
      field(h, "screen visited", "screen", params, { list: "vt-screens" }),
      tri(h, "rage click", "rage", params),
      tri(h, "network errors", "netError", params),
      h.el("span", { class: "vt-buttons" },
        h.el("button", { type: "submit", id: "vt-apply" }, "Filter"),
        h.el("button", { type: "button", id: "vt-clear", onclick: () => go(new URLSearchParams()) }, "Clear")),
      datalist(h, "vt-devices", facets.devices), datalist(h, "vt-os", facets.os),
      datalist(h, "vt-app-versions", facets.appVersions), datalist(h, "vt-screens", facets.screens));
    form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      const next = new URLSearchParams();
      for (const [k, v] of new FormData(form)) if (String(v).trim() !== "") next.append(k, String(v).trim());
      for (const k of ["sort", "order", "limit"]) if (params.get(k)) next.set(k, params.get(k));
      go(next);  // a new filter starts at the first page
    });
    return form;
  }

  function issues(h, s) {
    const out = [];
    if (s.rageClicks > 0) out.push(h.el("span", { class: "vt-badge rage" }, "rage click" + (s.rageClicks > 1 ? " ×" + s.rageClicks : "")));
    if (s.networkErrors > 0) out.push(h.el("span", { class: "vt-badge network" }, "network error" + (s.networkErrors > 1 ? "s ×" + s.networkErrors : "")));
    return out;
  }

  function header(h, params) {
    const sort = params.get("sort") || "start";
    const order = params.get("order") || "desc";
    return h.el("thead", {}, h.el("tr", {}, COLUMNS.map(([label, key]) => {
      if (!key) return h.el("th", {}, label);
      const active = key === sort;
      const next = new URLSearchParams(params);
      next.set("sort", key);
      next.set("order", active ? (order === "desc" ? "asc" : "desc") : key === "user" ? "asc" : "desc");
      next.delete("offset");
      const arrow = active ? (order === "desc" ? " ▼" : " ▲") : "";
      return h.el("th", { class: "sortable" + (active ? " sorted" : ""), "data-sort": key },
        h.el("a", { href: "/dashboard?" + next.toString(), onclick: (ev) => { ev.preventDefault(); go(next); } }, label + arrow));
    })));
  }

  function pager(h, params, page) {
    const offset = page.offset, limit = page.limit, total = page.total;
    const to = (o) => {
      const next = new URLSearchParams(params);
      if (o > 0) next.set("offset", String(o));
      else next.delete("offset");
      return next;
    };
    const size = h.el("select", { id: "vt-page-size", onchange: () => {
      const next = to(0);
      next.set("limit", size.value);
      go(next);
    } }, SIZES.map((n) => h.el("option", { value: String(n) }, n + " a page")));
    size.value = String(limit);
    const shown = total === 0 ? "no sessions" :
      (offset + 1) + "–" + Math.min(offset + limit, total) + " of " + total + " session" + (total === 1 ? "" : "s");
    return h.el("div", { class: "vt-pager", id: "vt-pager" },
      h.el("button", { type: "button", id: "vt-prev", disabled: offset > 0 ? null : "", onclick: () => go(to(Math.max(0, offset - limit))) }, "‹ Previous"),
      h.el("span", { id: "vt-shown" }, shown),
      h.el("button", { type: "button", id: "vt-next", disabled: offset + limit < total ? null : "", onclick: () => go(to(offset + limit)) }, "Next ›"),
      size);
  }

  async function showList(main, h) {
    document.body.dataset.ready = "loading";
    const params = currentParams();
    const deleted = new URLSearchParams(location.search).get("deleted");
    const [page, facets] = await Promise.all([
      fetchJson("/api/sessions" + (params.toString() ? "?" + params.toString() : "")).catch((e) => ({ error: e.message })),
      fetchJson("/api/facets").catch(() => ({})),
    ]);
    main.replaceChildren(h.el("h2", {}, "Sessions"), filterForm(h, params, facets || {}));
    if (deleted) main.append(h.el("p", { class: "muted", id: "vt-deleted" }, "Session " + deleted + " was deleted."));
    if (page.error) {
      main.append(h.el("p", { class: "error", id: "vt-list-error" }, "Cannot list sessions: " + page.error));
      document.body.dataset.total = "0";
      document.body.dataset.sessions = "0";
      document.body.dataset.ready = "list";
      return;
    }
    const body = h.el("tbody");
    for (const s of page.sessions) {
      body.append(h.el("tr", { "data-sid": s.sid },
        h.el("td", { class: "mono" }, h.el("a", { href: h.link("sessions", s.sid), class: "session-link" }, s.sid)),
        h.el("td", { class: "mono" }, s.vid ? h.el("a", { href: h.link("visitors", s.vid) }, h.short(s.vid)) : ""),
        h.el("td", {}, s.uid ? h.el("a", { href: "/dashboard?uid=" + encodeURIComponent(s.uid), class: "vt-user-link",
          title: "this user's sessions" }, h.text(s.uid)) : ""),
        h.el("td", {}, h.when(s.startedAt || s.createdAt)),
        h.el("td", {}, h.span(s.duration / 1000)),
        h.el("td", {}, h.text(s.storedRecordings)),
        h.el("td", {}, h.deviceText(s)),
        h.el("td", {}, h.text(s.appVersion)),
        h.el("td", {}, issues(h, s)),
        h.el("td", {}, deleteControl(h, s.sid, () => window.dispatchEvent(new Event("vt-list-changed"))))));
    }
    const filtered = FILTERS.some((k) => params.has(k));
    main.append(
      page.sessions.length
        ? h.el("table", { id: "vt-sessions", class: "vt-list" }, header(h, params), body)
        : h.el("p", { class: "muted", id: "vt-empty" }, filtered || page.total ? "No session matches." : "No sessions recorded yet."),
      pager(h, params, page));
    document.body.dataset.total = String(page.total);
    document.body.dataset.sessions = String(page.sessions.length);
    document.body.dataset.ready = "list";
  }

  // On the replay page: the session can be deleted there too; then the list is shown.
  function sessionActions(main, detail, h) {
    main.append(h.el("section", { class: "wide vt-actions", id: "vt-session-actions" },
      h.el("h2", {}, "Delete"),
      h.el("p", { class: "muted" }, "Removes the session's videos, documents and analytics from this server."),
      deleteControl(h, detail.sid, () => {
        location.href = "/dashboard?deleted=" + encodeURIComponent(detail.sid);
      })));
  }

  window.VtSessions = { showList, sessionActions, deleteSession };
})();
