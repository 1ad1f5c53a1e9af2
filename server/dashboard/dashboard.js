// The dashboard: a session list and a replay page per session. It runs in two places: served by the
// server (data from /api, pages under /dashboard/...) and as a static copy (data in window.VT_REPLAY,
// pages chosen by the URL fragment), so it never loads anything from outside.
(function () {
  "use strict";

  const STATIC = window.VT_REPLAY || null;

  const KINDS = {
    screen: { label: "screen", color: "#7b5cd6" },
    click: { label: "click", color: "#2f80ff" },
    focus: { label: "focus", color: "#26a6b8" },
    rage: { label: "rage click", color: "#d7263d" },
    touch: { label: "touch", color: "#ff8a00" },
    gesture: { label: "gesture", color: "#c77c00" },
    keyboard: { label: "keyboard", color: "#2e9d57" },
    custom: { label: "custom", color: "#c2185b" },
    network: { label: "network", color: "#5d6b82" },
    orientation: { label: "orientation", color: "#8d6e63" },
    mode: { label: "mode", color: "#9e9e9e" },
  };
  // Marker rows on the timeline, so busy kinds do not hide the others.
  const ROWS = { screen: 0, custom: 0, network: 1, keyboard: 1, orientation: 1, mode: 1, click: 2,
    focus: 2, rage: 2, touch: 2, gesture: 2 };
  const TOUCH_SHOWN_S = 0.6;  // how long a touch stays drawn on the video
  const FRAME_SHOWN_S = 0.8;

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

  function kindTag(kind) {
    const k = KINDS[kind] || KINDS.mode;
    return el("span", { class: "kind", style: "--c:" + k.color }, k.label);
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
    const response = await fetch(path, { headers: { Accept: "application/json" } });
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

  async function showList(main, vid) {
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

  // ---------- events of a segment ----------

  function frameOf(f) {
    if (!f || typeof f !== "object") return null;
    const r = { x: +f.x || 0, y: +f.y || 0, w: +f.w || 0, h: +f.h || 0 };
    return r.w > 0 && r.h > 0 ? r : null;
  }

  // One entry per recorded event: its kind, its time on the segment clock (ms), what to show.
  function segmentEvents(doc) {
    const out = [];
    const add = (kind, raw, name, extra) => {
      const time = Number(raw && raw.time);
      out.push(Object.assign({ kind, time: isFinite(time) ? time : 0, name: name || "", raw }, extra || {}));
    };
    const list = (key) => (Array.isArray(doc[key]) ? doc[key] : []);
    for (const e of list("vc_appear_events"))
      add("screen", e, text(e.vc_class_name) + (e.state === "stop" ? " (exit)" : ""), { screen: e.state !== "stop" ? text(e.vc_class_name) : null });
    for (const e of list("selector_events"))
      add(e.type === "focus" ? "focus" : "click", e,
        [text(e.selector_name), text(e.instance_class_name)].filter(Boolean).join(" · "), { frame: frameOf(e.view_frame || e.frame) });
    for (const e of list("rage_click_events")) add("rage", e, "rage click" + (e.vc_class_name ? " on " + e.vc_class_name : ""));
    for (const group of list("multi_touches")) {
      for (const t of Array.isArray(group.touches) ? group.touches : []) {
        const touch = Object.assign({}, t, { time: t.time !== undefined ? t.time : group.time });
        add("touch", touch, "touch " + text(t.id) + " at " + text(t.x) + "," + text(t.y), { x: +t.x, y: +t.y });
      }
    }
    for (const e of list("gestures"))
      add("gesture", e, text(e.type) + (e.name ? " " + e.name : ""), { frame: frameOf(e.frame) });
    for (const e of list("keyboard_events")) add("keyboard", e, "keyboard " + text(e.type), { keyboard: e.type === "hide" ? null : frameOf(e.frame) });
    for (const e of list("custom_events"))
      add("custom", e, text(e.name) + (e.duration !== undefined ? " (" + e.duration + " ms)" : ""));
    for (const e of list("requests"))
      add("network", e, text(e.method) + " " + text(e.url) + " → " + (e.status === "ok" ? text(e.statusCode) : text(e.status)));
    for (const e of list("orientation_events")) add("orientation", e, "orientation " + text(e.orientation));
    for (const e of list("rendering_mode_events")) add("mode", e, "rendering " + text(e.rendering_mode));
    for (const e of list("event_tracking_mode_events"))
      add("mode", e, "tracking " + (Array.isArray(e.event_tracking_modes) ? e.event_tracking_modes.join(", ") : ""));
    out.sort((a, b) => a.time - b.time);
    return out;
  }

  function isoSeconds(a, b) {
    const d = (Date.parse(b) - Date.parse(a)) / 1000;
    return isFinite(d) && d > 0 ? d : 0;
  }

  // The stored segments in play order, each with a first guess of its length; the videos' own
  // durations replace the guesses once their metadata is read.
  function buildSegments(detail) {
    const segments = [];
    // In the order they were recorded: a session continued in a later launch counts its indexes from 0 again.
    const startOf = (r) => {
      const t = Date.parse((r.documents && r.documents.record_data && r.documents.record_data.timeStart) || r.timeStart);
      return isFinite(t) ? t : Infinity;
    };
    const recordings = (detail.recordingList || []).slice()
      .sort((a, b) => (startOf(a) - startOf(b)) || ((+a.index || 0) - (+b.index || 0)));
    for (const r of recordings) {
      if (!r.videoUrl) continue;
      const docs = r.documents || {};
      const ev = docs.event_data || {};
      const rec = docs.record_data || {};
      const events = segmentEvents(ev);
      const lastEvent = events.length ? events[events.length - 1].time / 1000 : 0;
      const guess = (+r.duration > 0 ? r.duration / 1000 : 0) ||
        isoSeconds(rec.timeStart || r.timeStart, rec.timeClose || r.timeClose) || lastEvent || 1;
      segments.push({ rid: r.rid, index: r.index, url: r.videoUrl, record: r, eventData: ev, events,
        duration: guess, measured: false, offset: 0,
        videoWidth: +ev.videoWidth || 0, videoHeight: +ev.videoHeight || 0 });
    }
    layout(segments);
    return segments;
  }

  function layout(segments) {
    let offset = 0;
    for (const s of segments) {
      s.offset = offset;
      offset += s.duration;
      for (const e of s.events) e.at = s.offset + Math.min(Math.max(e.time / 1000, 0), s.duration);
    }
    return offset;
  }

  // ---------- replay page ----------

  async function showSession(main, sid) {
    const detail = await getJson("/api/sessions/" + sid);
    main.replaceChildren();
    if (!detail) {
      main.append(el("p", { class: "error" }, "Unknown session " + sid + "."), el("a", { href: link("list") }, "All sessions"));
      document.body.dataset.ready = "missing";
      return;
    }
    const visitor = detail.vid ? await getJson("/api/visitors/" + detail.vid) : null;
    const segments = buildSegments(detail);
    const allEvents = segments.flatMap((s) => s.events.map((e) => Object.assign(e, { segment: s })));
    allEvents.sort((a, b) => a.at - b.at);
    const player = new Player(segments, allEvents);

    const first = segments.length ? segments[0].eventData : {};
    const sessionRows = [
      ["session", detail.sid],
      ["visitor", detail.vid],
      ["user", text(detail.uid || (visitor && visitor.uid))],
      ["created", when(detail.createdAt)],
      ["updated", when(detail.updatedAt)],
      ["API key", text(detail.key)],
      ["segments", segments.length + " stored of " + text(detail.recordings)],
      ["video bytes", text(detail.bytes)],
      ["device size", detail.deviceWidth ? detail.deviceWidth + " × " + detail.deviceHeight : ""],
      ["user agent", text(detail.userAgent || first.user_agent)],
      ["platform", text(first.platform)],
      ["system", [first.os, first.os_version].filter(Boolean).join(" ")],
      ["device", text(first.device)],
      ["video size", first.videoWidth ? first.videoWidth + " × " + first.videoHeight : ""],
      ["SDK", [first.sdk_version, first.sdk_build].filter(Boolean).join(" build ")],
      ["analytics events", text(detail.analyticsEvents)],
    ];
    const userRows = [["user id", text(visitor ? visitor.uid : detail.uid)]];
    if (visitor) {
      for (const [k, v] of Object.entries(visitor.props || {})) userRows.push([k, text(v)]);
      for (const [k, v] of Object.entries(visitor.internalProps || {})) userRows.push(["internal " + k, text(v)]);
    }

    main.append(
      el("h2", {}, "Session ", el("span", { class: "mono" }, sid)),
      el("div", { class: "replay" },
        el("div", { class: "stage" }, player.view),
        el("div", {},
          el("div", { class: "props", id: "vt-session-props" }, el("h2", {}, "Session"), propsTable(sessionRows)),
          el("div", { class: "props", id: "vt-user-props", style: "margin-top:12px" }, el("h2", {}, "User"), propsTable(userRows)),
          el("div", { class: "props", style: "margin-top:12px" }, el("h2", {}, "Segments"), segmentTable(segments)))),
      el("section", { class: "wide" }, el("h2", {}, "Events (" + allEvents.length + ")"), player.table),
      el("section", { class: "wide" }, el("h2", {}, "Analytics"), analyticsTable(detail.analytics || [])));
    document.body.dataset.events = String(allEvents.length);
    document.body.dataset.segments = String(segments.length);
    document.body.dataset.ready = "session";
    player.start();
  }

  function segmentTable(segments) {
    return el("table", {},
      el("thead", {}, el("tr", {}, ["#", "start", "length", "rendering", "source", "events"].map((h) => el("th", {}, h)))),
      el("tbody", {}, segments.map((s) => el("tr", {},
        el("td", {}, text(s.index)), el("td", {}, when(s.record.timeStart)), el("td", { "data-rid": s.rid }, span(s.duration)),
        el("td", {}, text(s.record.renderingMethod)), el("td", {}, text(s.record.sourceType)), el("td", {}, s.events.length)))));
  }

  function analyticsTable(batches) {
    const body = el("tbody");
    for (const b of batches) {
      for (const e of Array.isArray(b.batch) ? b.batch : []) {
        body.append(el("tr", {}, el("td", {}, text(b.n)), el("td", {}, text(e.type)),
          el("td", {}, text(e.name || e.pageUrl || e.value)), el("td", { class: "mono" }, text(e.props))));
      }
    }
    if (!body.children.length) return el("p", { class: "muted" }, "No analytics events.");
    return el("table", {}, el("thead", {}, el("tr", {}, ["batch", "type", "name", "properties"].map((h) => el("th", {}, h)))), body);
  }

  // Plays the segments' videos one after another as one timeline and draws the events on it.
  class Player {
    constructor(segments, events) {
      this.segments = segments;
      this.events = events;
      this.total = layout(segments);
      this.current = -1;
      this.pendingSeek = null;
      this.wantPlay = true;
      this.advanced = 0;  // how far playback has moved, for anyone checking that it runs

      this.video = el("video", { id: "vt-video", muted: "", playsinline: "", preload: "auto" });
      this.video.muted = true;
      this.overlay = el("div", { class: "overlay", id: "vt-overlay" });
      this.timeText = el("span", { class: "mono", id: "vt-time" }, "0:00.0");
      this.playButton = el("button", { id: "vt-play", onclick: () => this.toggle() }, "Pause");
      this.speed = el("select", { onchange: () => (this.video.playbackRate = +this.speed.value) },
        ["1", "2", "4"].map((v) => el("option", { value: v }, v + "×")));
      this.timeline = el("div", { class: "timeline", id: "vt-timeline", onclick: (ev) => this.clickTimeline(ev) });
      this.playhead = el("div", { class: "playhead" });
      const usedKinds = [...new Set(events.map((e) => e.kind))];
      this.view = el("div", {},
        el("div", { class: "screen" }, this.video, this.overlay),
        el("div", { class: "controls" }, this.playButton, this.timeText, this.speed),
        this.timeline,
        el("div", { class: "legend" }, usedKinds.map((k) => el("span", { style: "--c:" + KINDS[k].color }, KINDS[k].label))));
      this.rows = [];
      this.table = this.eventTable();
      this.drawTimeline();
      // Overlays of their own scripts (masks.js): attach(player) once, draw(player, t) on every update.
      this.overlays = window.VT_PLAYER_OVERLAYS || [];
      for (const o of this.overlays) if (o.attach) o.attach(this);

      this.video.addEventListener("ended", () => this.next());
      this.video.addEventListener("loadedmetadata", () => this.onMetadata());
      this.video.addEventListener("timeupdate", () => this.update());
      this.video.addEventListener("play", () => this.update());
      this.video.addEventListener("pause", () => this.update());
      this.video.addEventListener("error", () => {
        document.body.dataset.videoError = this.segments[this.current] ? this.segments[this.current].rid : "?";
        this.next();
      });
      this.probe();
    }

    start() {
      if (!this.segments.length) {
        this.view.prepend(el("p", { class: "muted" }, "No stored video for this session."));
        this.update();
        return;
      }
      this.load(0, 0);
      const tick = () => {
        this.update();
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }

    // Reads every segment's real length without playing it.
    probe() {
      this.segments.forEach((s) => {
        const v = document.createElement("video");
        v.preload = "metadata";
        v.muted = true;
        v.addEventListener("loadedmetadata", () => {
          if (isFinite(v.duration) && v.duration > 0) this.setDuration(s, v.duration);
          v.removeAttribute("src");
          v.load();
        });
        v.src = s.url;
      });
    }

    setDuration(segment, seconds) {
      if (segment.measured && Math.abs(segment.duration - seconds) < 1e-3) return;
      segment.duration = seconds;
      segment.measured = true;
      this.total = layout(this.segments);
      this.events.sort((a, b) => a.at - b.at);
      this.drawTimeline();
      const cell = document.querySelector('td[data-rid="' + segment.rid + '"]');
      if (cell) cell.textContent = span(seconds);
    }

    load(i, at) {
      this.current = i;
      this.pendingSeek = at;
      this.video.src = this.segments[i].url;
      this.video.load();
    }

    onMetadata() {
      const s = this.segments[this.current];
      if (isFinite(this.video.duration) && this.video.duration > 0) this.setDuration(s, this.video.duration);
      if (this.pendingSeek) this.video.currentTime = Math.min(this.pendingSeek, Math.max(0, s.duration - 0.05));
      this.pendingSeek = null;
      if (this.wantPlay) this.play();
    }

    play() {
      const p = this.video.play();
      if (p && p.catch) p.catch(() => {});
    }

    toggle() {
      this.wantPlay = this.video.paused;
      if (this.wantPlay) {
        if (this.current === this.segments.length - 1 && this.video.ended) this.seek(0);
        else this.play();
      } else this.video.pause();
    }

    next() {
      if (this.current + 1 < this.segments.length) this.load(this.current + 1, 0);
      else this.wantPlay = false;
      this.update();
    }

    seek(t) {
      t = Math.max(0, Math.min(t, this.total));
      let i = this.segments.findIndex((s) => t < s.offset + s.duration);
      if (i < 0) i = this.segments.length - 1;
      if (i < 0) return;
      const local = t - this.segments[i].offset;
      if (i !== this.current) this.load(i, local);
      else this.video.currentTime = local;
      this.update();
    }

    clickTimeline(ev) {
      const box = this.timeline.getBoundingClientRect();
      this.seek(((ev.clientX - box.left) / box.width) * this.total);
    }

    now() {
      const s = this.segments[this.current];
      return s ? s.offset + (this.video.currentTime || 0) : 0;
    }

    drawTimeline() {
      const total = this.total || 1;
      const parts = this.segments.map((s) => el("div", { class: "segment", title: "segment " + text(s.index),
        style: "left:" + (100 * s.offset) / total + "%;width:" + (100 * s.duration) / total + "%" }));
      const markers = this.events.map((e) => el("div", { class: "marker", "data-kind": e.kind,
        title: clock(e.at) + " " + KINDS[e.kind].label + ": " + e.name,
        style: "left:" + (100 * e.at) / total + "%;top:" + (3 + 14 * (ROWS[e.kind] || 0)) + "px;background:" + KINDS[e.kind].color,
        onclick: (ev) => { ev.stopPropagation(); this.seek(e.at); } }));
      this.timeline.replaceChildren(...parts, ...markers, this.playhead);
      for (const e of this.events) if (e.row) e.row.firstChild.textContent = clock(e.at);
    }

    eventTable() {
      const body = el("tbody");
      this.rows = this.events.map((e) => (e.row = el("tr", { "data-kind": e.kind, onclick: () => this.seek(e.at) },
        el("td", { class: "mono" }, clock(e.at)), el("td", {}, text(e.segment.index)), el("td", {}, kindTag(e.kind)),
        el("td", {}, e.name), el("td", { class: "mono" }, details(e.raw)))));
      body.append(...this.rows);
      return el("table", { class: "events", id: "vt-events" },
        el("thead", {}, el("tr", {}, ["time", "segment", "kind", "what", "details"].map((h) => el("th", {}, h)))), body);
    }

    // Touches, clicked frames, the keyboard and the current screen, drawn over the video.
    drawOverlay(t) {
      const s = this.segments[this.current];
      const box = this.video.getBoundingClientRect();
      const vw = (s && s.videoWidth) || this.video.videoWidth || 1;
      const vh = (s && s.videoHeight) || this.video.videoHeight || 1;
      const sx = box.width / vw, sy = box.height / vh;
      const items = [];
      let screen = null, note = null;
      for (const e of this.events) {
        if (e.at > t + 0.001) break;
        if (e.segment !== s) continue;
        if (e.screen) screen = e.screen;
        const age = t - e.at;
        if (e.kind === "touch" && age <= TOUCH_SHOWN_S)
          items.push(el("div", { class: "touch", style: "left:" + e.x * sx + "px;top:" + e.y * sy + "px;opacity:" + (1 - age / TOUCH_SHOWN_S) }));
        if (e.frame && age <= FRAME_SHOWN_S)
          items.push(el("div", { class: "frame", style: "left:" + e.frame.x * sx + "px;top:" + e.frame.y * sy + "px;width:" + e.frame.w * sx + "px;height:" + e.frame.h * sy + "px" }));
        if (e.kind === "keyboard") note = e.keyboard ? e : null;
        if (e.kind === "rage" && age <= 1.5) items.push(el("div", { class: "banner note" }, e.name));
      }
      if (note && note.keyboard)
        items.push(el("div", { class: "keyboard", style: "left:" + note.keyboard.x * sx + "px;top:" + note.keyboard.y * sy + "px;width:" + note.keyboard.w * sx + "px;height:" + note.keyboard.h * sy + "px" }));
      if (screen) items.push(el("div", { class: "banner screen-name" }, screen));
      this.overlay.replaceChildren(...items);
      this.overlay.dataset.touches = String(this.overlay.querySelectorAll(".touch").length);
    }

    update() {
      const t = this.now();
      const before = Number(document.body.dataset.currentTime || 0);
      if (t > before) this.advanced += t - before;
      this.timeText.textContent = clock(t) + " / " + clock(this.total);
      this.playhead.style.left = (100 * t) / (this.total || 1) + "%";
      this.playButton.textContent = this.video.paused ? "Play" : "Pause";
      let last = null;
      for (const e of this.events) if (e.at <= t) last = e;
      if (last !== this.currentEvent) {
        if (this.currentEvent) this.currentEvent.row.classList.remove("current");
        if (last) last.row.classList.add("current");
        this.currentEvent = last;
      }
      this.drawOverlay(t);
      for (const o of this.overlays) if (o.draw) o.draw(this, t);
      const d = document.body.dataset;
      d.currentTime = t.toFixed(3);
      d.duration = this.total.toFixed(3);
      d.segmentIndex = String(this.current);
      d.videoDuration = isFinite(this.video.duration) ? this.video.duration.toFixed(3) : "0";
      d.videoTime = (this.video.currentTime || 0).toFixed(3);
      d.playing = String(!this.video.paused && !this.video.ended);
      d.advanced = this.advanced.toFixed(3);
      d.markers = String(this.timeline.querySelectorAll(".marker").length);
    }
  }

  function details(raw) {
    const rest = {};
    for (const [k, v] of Object.entries(raw || {})) if (k !== "time" && k !== "id") rest[k] = v;
    const s = JSON.stringify(rest);
    return s.length > 240 ? s.slice(0, 240) + "…" : s;
  }

  // ---------- start ----------

  async function render() {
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
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", render);
  else render();
})();
