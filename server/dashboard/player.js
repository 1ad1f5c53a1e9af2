// The replay page of one session: a player over all its segments (one timeline, launch gaps, idle
// stretches skipped, landscape turned upright), the events beside it following playback, the network
// requests, the analytics events. Runs after dashboard.js, whose helpers it uses (window.VTDashboard).
//
// Other scripts can draw over the video: window.VTPlayer.onFrame(fn) calls fn(state) on every drawn
// frame, where state holds
//   segment      the segment shown: rid, index, record (the API's recording entry, with documents),
//                eventData, videoWidth, videoHeight, orientation (0 portrait, 1/3 landscape, 2 upside down)
//   segmentTime  seconds on that segment's video; time: seconds on the whole timeline
//   video        the <video> element; videoBox: its box on the page (getBoundingClientRect, as drawn)
//   videoLayer   an element over the video in the video's own frame (rotated with it), scale CSS px
//                per video pixel: a rectangle of the encoded frame goes at (x * scale, y * scale)
//   uprightLayer an element over the upright picture, in the app's coordinates (where touches are),
//                uprightScale CSS px per app pixel
// It returns a function that removes fn.
(function () {
  "use strict";

  const { el, text, clock, span, when, propsTable, getJson, link } = window.VTDashboard;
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
  // What counts as the user (or the app) doing something; stretches without any are idle.
  const ACTIVE = new Set(["screen", "click", "focus", "rage", "touch", "gesture", "keyboard", "custom"]);
  const IDLE_MIN_S = 5;       // a quiet stretch at least this long is idle
  const IDLE_MARGIN_S = 1;    // played before and after the activity around it
  const GAP_MIN_MS = 2000;    // recording paused longer than this between segments: a gap on the timeline
  const STEP_S = 10;
  const SPEEDS = [0.5, 1, 2, 4, 8];
  const TOUCH_SHOWN_S = 0.6;  // how long a touch stays drawn on the video
  const FRAME_SHOWN_S = 0.8;
  const ORIENTATION_NAMES = { 0: "portrait", 1: "landscape", 2: "portrait upside down", 3: "landscape" };
  // The encoded frame is always portrait: landscape content is turned into it (left 1, right 3).
  const ROTATION = { 1: 90, 2: 180, 3: -90 };

  const hooks = [];
  window.VTPlayer = {
    onFrame(fn) {
      hooks.push(fn);
      return () => { const i = hooks.indexOf(fn); if (i >= 0) hooks.splice(i, 1); };
    },
    player: null,
  };

  // ---------- events of a segment ----------

  function frameOf(f) {
    if (!f || typeof f !== "object") return null;
    const r = { x: +f.x || 0, y: +f.y || 0, w: +f.w || 0, h: +f.h || 0 };
    return r.w > 0 && r.h > 0 ? r : null;
  }

  // "UIButton signIn: on LoginController": the control, its action, the screen it is on.
  function controlName(e) {
    // A focus event names the view twice (its class is its "selector").
    const what = [...new Set([text(e.instance_class_name), text(e.selector_name)])].filter(Boolean).join(" ");
    const on = e.vc_class_name ? " on " + text(e.vc_class_name) : "";
    if (e.type === "focus")
      return "focus " + (what || "view") + (e.duration !== undefined ? " (" + span(e.duration / 1000) + ")" : "") + on;
    return (what || "click") + on;
  }

  function networkFailed(e) {
    return (e.status !== undefined && e.status !== "ok") || Number(e.statusCode) >= 400;
  }

  function networkStatus(e) {
    if (e.status !== undefined && e.status !== "ok") return text(e.status) + (e.error ? ": " + text(e.error) : "");
    return text(e.statusCode);
  }

  // One entry per recorded event: its kind, its time on the segment clock (ms), what to show.
  function segmentEvents(doc) {
    const out = [];
    const add = (kind, raw, name, extra) => {
      const time = Number(raw && raw.time);
      out.push(Object.assign({ kind, time: isFinite(time) ? time : 0, name: name || "", raw }, extra || {}));
    };
    const list = (key) => (Array.isArray(doc[key]) ? doc[key].filter((e) => e && typeof e === "object") : []);
    for (const e of list("vc_appear_events"))
      add("screen", e, text(e.vc_class_name) + (e.state === "stop" ? " (exit)" : ""), { screen: e.state !== "stop" ? text(e.vc_class_name) : null });
    for (const e of list("selector_events"))
      add(e.type === "focus" ? "focus" : "click", e, controlName(e), { frame: frameOf(e.view_frame || e.frame) });
    for (const e of list("rage_click_events")) add("rage", e, "rage click" + (e.vc_class_name ? " on " + text(e.vc_class_name) : ""));
    for (const group of list("multi_touches")) {
      for (const t of Array.isArray(group.touches) ? group.touches : []) {
        const touch = Object.assign({}, t, { time: t.time !== undefined ? t.time : group.time });
        add("touch", touch, "touch " + text(t.id) + " at " + text(t.x) + "," + text(t.y), { x: +t.x, y: +t.y });
      }
    }
    for (const e of list("gestures"))
      add("gesture", e, text(e.type) + (e.name ? " " + text(e.name) : ""), { frame: frameOf(e.frame) });
    for (const e of list("keyboard_events")) add("keyboard", e, "keyboard " + text(e.type), { keyboard: e.type === "hide" ? null : frameOf(e.frame) });
    for (const e of list("custom_events"))
      add("custom", e, text(e.name));  // a timed event's duration is in its details
    for (const e of list("requests"))
      add("network", e, text(e.method) + " " + text(e.url) + " → " + networkStatus(e), { failed: networkFailed(e) });
    for (const e of list("orientation_events")) {
      const o = Number(e.orientation) || 0;
      add("orientation", e, "orientation " + (ORIENTATION_NAMES[o] || text(e.orientation)), { orientation: o });
    }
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

  // The stored segments in the order they were recorded (a session continued in a later launch counts
  // its indexes from 0 again), each with a first guess of its length; the videos' own durations
  // replace the guesses once their metadata is read.
  function buildSegments(detail) {
    const startOf = (r) => {
      const t = Date.parse((r.documents && r.documents.record_data && r.documents.record_data.timeStart) || r.timeStart);
      return isFinite(t) ? t : Infinity;
    };
    const recordings = (detail.recordingList || []).slice()
      .sort((a, b) => (startOf(a) - startOf(b)) || ((+a.index || 0) - (+b.index || 0)));
    const segments = [];
    for (const r of recordings) {
      if (!r.videoUrl) continue;
      const docs = r.documents || {};
      const ev = docs.event_data || {};
      const rec = docs.record_data || {};
      const events = segmentEvents(ev);
      const lastEvent = events.length ? events[events.length - 1].time / 1000 : 0;
      const guess = (+r.duration > 0 ? r.duration / 1000 : 0) ||
        isoSeconds(rec.timeStart || r.timeStart, rec.timeClose || r.timeClose) || lastEvent || 1;
      const index = Number(rec.index !== undefined ? rec.index : r.index);
      segments.push({ rid: r.rid, index: isFinite(index) ? index : 0, url: r.videoUrl, record: r, eventData: ev, events,
        duration: guess, measured: false, offset: 0, wallStart: startOf(r),
        initialOrientation: Number(ev.initial_orientation) || 0,
        videoWidth: +ev.videoWidth || 0, videoHeight: +ev.videoHeight || 0 });
    }
    return segments;
  }

  // Segment offsets on the timeline, event positions, the gaps between launches and the idle stretches.
  function layout(segments, events) {
    let offset = 0;
    const gaps = [];
    segments.forEach((s, i) => {
      s.offset = offset;
      if (i > 0) {
        const prev = segments[i - 1];
        const paused = s.wallStart - (prev.wallStart + prev.duration * 1000);
        const relaunch = s.index <= prev.index;
        if (relaunch || paused > GAP_MIN_MS)
          gaps.push({ at: offset, segment: i, relaunch, ms: isFinite(paused) ? Math.max(0, paused) : NaN });
      }
      offset += s.duration;
      for (const e of s.events) e.at = s.offset + Math.min(Math.max(e.time / 1000, 0), s.duration);
    });
    events.sort((a, b) => a.at - b.at);
    const idle = [];
    let last = 0;
    const quiet = (from, to) => {
      if (to - from >= IDLE_MIN_S) idle.push({ from: from + (from > 0 ? IDLE_MARGIN_S : 0), to: to - IDLE_MARGIN_S });
    };
    for (const e of events) {
      if (!ACTIVE.has(e.kind)) continue;
      quiet(last, e.at);
      last = Math.max(last, e.at);
    }
    quiet(last, offset + IDLE_MARGIN_S);
    // Without a single sign of activity there is nothing to skip to: all of it plays.
    const active = events.some((e) => ACTIVE.has(e.kind));
    return { total: offset, gaps, idle: active ? idle.filter((s) => s.to - s.from > 0.5) : [] };
  }

  function timeParameter() {
    const search = STATIC ? ((location.hash.split("?")[1]) || "") : location.search.slice(1);
    const value = new URLSearchParams(search).get("time");
    if (value === null || !/^\d+$/.test(value.trim())) return null;
    return Number(value);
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
    const player = new Player(sid, segments, allEvents, detail.analytics || []);
    window.VTPlayer.player = player;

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
      el("div", { class: "vt-replay" }, el("div", { class: "stage" }, player.view), player.side),
      el("section", { class: "wide" }, el("h2", {}, "Analytics"), player.analytics),
      el("div", { class: "vt-facts" },
        el("div", { class: "props", id: "vt-session-props" }, el("h2", {}, "Session"), propsTable(sessionRows)),
        el("div", { class: "props", id: "vt-user-props" }, el("h2", {}, "User"), propsTable(userRows)),
        el("div", { class: "props" }, el("h2", {}, "Segments"), player.segmentTable())));
    document.body.dataset.events = String(allEvents.length);
    document.body.dataset.segments = String(segments.length);
    document.body.dataset.ready = "session";
    player.start(timeParameter());
  }

  // What the name does not say already.
  const SAID = new Set(["time", "id", "request_headers", "response_headers", "view_frame", "vc_class_name", "selector_name",
    "instance_class_name", "name", "url", "method", "status", "statusCode", "state", "orientation", "rendering_mode",
    "event_tracking_modes", "protocol", "cached", "x", "y"]);
  function details(raw) {
    const rest = {};
    for (const [k, v] of Object.entries(raw || {})) {
      if (SAID.has(k) || (k === "props" && v && typeof v === "object" && !Object.keys(v).length)) continue;
      if (k === "type" && ["click", "view_controller"].includes(v)) continue;
      if (k === "frame" && v && typeof v === "object") rest[k] = [v.x, v.y, v.w, v.h].map((n) => Math.round(+n || 0)).join(",");
      else if (k === "duration" && raw.url !== undefined) rest[k] = Math.round(Number(v) * 10) + " ms";
      else if (k === "duration" && isFinite(Number(v))) rest[k] = span(Number(v) / 1000);
      else if (Array.isArray(v) && v.every((x) => typeof x === "string")) rest[k] = v.join(" › ");
      else rest[k] = v;
    }
    const s = Object.entries(rest).map(([k, v]) => k + " " + text(v)).join(" · ");
    return s.length > 160 ? s.slice(0, 160) + "…" : s;
  }

  function headerTable(title, headers) {
    const rows = (Array.isArray(headers) ? headers : []).map((h) => el("tr", {},
      el("td", { class: "mono" }, text(h && h.name)),
      // As recorded: a value the app masked is the empty string, shown as such.
      h && h.value === "" ? el("td", { class: "mono muted" }, "\"\"") : el("td", { class: "mono" }, text(h && h.value))));
    return el("div", { class: "vt-headers" }, el("h3", {}, title + " (" + rows.length + ")"),
      rows.length ? el("table", {}, el("tbody", {}, rows)) : el("p", { class: "muted" }, "none recorded"));
  }

  // Plays the segments' videos one after another as one timeline and draws the events on it.
  class Player {
    constructor(sid, segments, events, batches) {
      this.sid = sid;
      this.segments = segments;
      this.events = events;
      this.batches = batches;
      this.current = -1;
      this.pendingSeek = null;
      this.wantPlay = true;
      this.rate = 1;
      this.skipIdle = true;
      this.exempt = null;     // the idle stretch an explicit seek landed in: played, not skipped
      this.skips = 0;
      this.hidden = new Set();
      this.advanced = 0;      // how far playback has moved, for anyone checking that it runs
      this.shape = layout(segments, events);
      this.total = this.shape.total;

      this.video = el("video", { id: "vt-video", muted: "", playsinline: "", preload: "auto" });
      this.video.muted = true;
      this.videoLayer = el("div", { class: "vt-video-layer" });
      this.canvas = el("div", { class: "vt-canvas" }, this.video, this.videoLayer);
      this.overlay = el("div", { class: "overlay", id: "vt-overlay" });
      this.upright = el("div", { class: "vt-upright", id: "vt-upright" }, this.canvas, this.overlay);
      this.screenBox = el("div", { class: "vt-screen" }, this.upright);

      const noFocus = (ev) => ev.preventDefault();  // keys stay with the player, not the last button
      const button = (attrs, label) => el("button", Object.assign({ type: "button", onmousedown: noFocus }, attrs), label);
      this.timeText = el("span", { class: "mono vt-time", id: "vt-time" }, "0:00.0");
      this.playButton = button({ id: "vt-play", onclick: () => this.toggle(), title: "Play / pause (space)" }, "Pause");
      this.speedButtons = SPEEDS.map((v) => button({ class: "vt-speed", "data-speed": String(v), title: "Speed (↑ ↓)",
        onclick: () => this.setSpeed(v) }, v + "×"));
      this.skipBox = el("input", { type: "checkbox", id: "vt-skip", onmousedown: noFocus, onchange: () => this.setSkip(this.skipBox.checked) });
      this.skipBox.checked = true;
      this.shareText = el("input", { type: "text", id: "vt-share-url", readonly: "", class: "mono", hidden: "" });
      this.timeline = el("div", { class: "timeline", id: "vt-timeline", onclick: (ev) => this.clickTimeline(ev),
        onmousemove: (ev) => {
          const box = this.timeline.getBoundingClientRect();
          this.timeline.title = clock(this.timeOfX((ev.clientX - box.left) / box.width));
        } });
      this.playhead = el("div", { class: "playhead" });
      const usedKinds = Object.keys(KINDS).filter((k) => events.some((e) => e.kind === k));
      this.legend = el("div", { class: "legend", id: "vt-legend" }, usedKinds.map((k) => el("button", {
        type: "button", "data-kind": k, "aria-pressed": "true", style: "--c:" + KINDS[k].color, onmousedown: noFocus,
        title: "Show or hide " + KINDS[k].label + " events", onclick: () => this.toggleKind(k) }, KINDS[k].label)));
      this.view = el("div", { class: "vt-player" },
        this.screenBox,
        el("div", { class: "controls" }, this.playButton,
          button({ id: "vt-back", onclick: () => this.step(-STEP_S), title: "Back 10 s (←)" }, "−10 s"),
          button({ id: "vt-forward", onclick: () => this.step(STEP_S), title: "Forward 10 s (→)" }, "+10 s"),
          this.timeText,
          el("span", { class: "vt-speeds" }, this.speedButtons),
          el("label", { class: "vt-skip", onmousedown: noFocus, title: "Jump over stretches where nothing happens" }, this.skipBox, " skip inactivity"),
          button({ id: "vt-share", onclick: () => this.share(), title: "A link that opens here" }, "Share link")),
        this.shareText,
        this.timeline,
        this.legend,
        el("p", { class: "muted vt-keys" }, "Keys: space play / pause · ← → 10 s · ↑ ↓ speed · the legend shows or hides a kind"));

      this.eventBody = el("tbody");
      this.rows = events.map((e) => (e.row = el("tr", { "data-kind": e.kind, class: e.failed ? "failed" : null,
        onclick: () => this.seek(e.at) },
        el("td", { class: "mono" }, clock(e.at)), el("td", {}, kindTag(e.kind)),
        el("td", {}, el("div", {}, e.name), el("div", { class: "mono muted vt-detail" }, details(e.raw))))));
      this.eventBody.append(...this.rows);
      this.eventList = el("div", { class: "vt-list", id: "vt-event-list" },
        el("table", { class: "events", id: "vt-events" },
          el("thead", {}, el("tr", {}, ["time", "kind", "what"].map((h) => el("th", {}, h)))), this.eventBody));
      this.network = events.filter((e) => e.kind === "network");
      this.networkList = el("div", { class: "vt-list", id: "vt-network-list", hidden: "" }, this.networkTable());
      const tab = (name, label, list) => el("button", { type: "button", class: "vt-tab", "data-tab": name, onmousedown: noFocus,
        onclick: () => this.showTab(name) }, label + " (" + list.length + ")");
      this.tabs = el("div", { class: "vt-tabs" }, tab("events", "Events", events), tab("network", "Network", this.network));
      this.side = el("div", { class: "vt-side" }, this.tabs, this.eventList, this.networkList);
      this.showTab("events");
      this.analytics = this.analyticsTable();

      this.setSpeed(1);
      this.drawTimeline();
      this.video.addEventListener("ended", () => this.next());
      this.video.addEventListener("loadedmetadata", () => this.onMetadata());
      this.video.addEventListener("timeupdate", () => this.update());
      this.video.addEventListener("play", () => this.update());
      this.video.addEventListener("pause", () => this.update());
      this.video.addEventListener("error", () => {
        document.body.dataset.videoError = this.segments[this.current] ? this.segments[this.current].rid : "?";
        this.next();
      });
      document.addEventListener("keydown", (ev) => this.onKey(ev));
      window.addEventListener("resize", () => this.fit());
      this.probe();
    }

    start(timeMs) {
      if (!this.segments.length) {
        this.view.prepend(el("p", { class: "muted" }, "No stored video for this session."));
        this.update();
        return;
      }
      if (timeMs !== null && timeMs !== undefined) {
        // A shared link: open paused at its moment.
        this.linkedMs = timeMs;
        this.wantPlay = false;
        const t = this.timeOfSessionMs(timeMs);
        const i = this.segmentAt(t);
        this.exempt = this.idleAt(t);
        this.load(i, t - this.segments[i].offset);
      } else this.load(0, 0);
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
      const before = this.now();
      segment.duration = seconds;
      segment.measured = true;
      this.shape = layout(this.segments, this.events);
      this.total = this.shape.total;
      if (this.exempt) this.exempt = this.idleAt(before);  // the stretch being played, as measured now
      this.drawTimeline();
      for (const e of this.events) e.row.firstChild.textContent = clock(e.at);
      const cell = document.querySelector('td[data-rid="' + segment.rid + '"]');
      if (cell) cell.textContent = span(seconds);
      if (this.linkedMs !== undefined) {
        // The link's moment moves with the measured lengths until the user moves on.
        const t = this.timeOfSessionMs(this.linkedMs);
        if (Math.abs(t - before) > 0.05) this.seek(t, false, true);
      }
    }

    // ----- time -----

    segmentAt(t) {
      let i = this.segments.findIndex((s) => t < s.offset + s.duration);
      if (i < 0) i = this.segments.length - 1;
      return i;
    }

    // The SDK's links carry "time": milliseconds since the session started (the first segment's start).
    sessionMsAt(t) {
      const i = this.segmentAt(t);
      const s = this.segments[i], origin = this.segments[0].wallStart;
      if (!s || !isFinite(origin) || !isFinite(s.wallStart)) return Math.round(t * 1000);
      return Math.max(0, Math.round(s.wallStart - origin + (t - s.offset) * 1000));
    }

    timeOfSessionMs(ms) {
      const origin = this.segments[0].wallStart;
      if (!isFinite(origin)) return Math.min(ms / 1000, this.total);
      const wall = origin + ms;
      for (const s of this.segments) {
        if (!isFinite(s.wallStart)) continue;
        if (wall < s.wallStart) return s.offset;  // in a gap: where recording went on
        if (wall < s.wallStart + s.duration * 1000) return s.offset + (wall - s.wallStart) / 1000;
      }
      return this.total;
    }

    now() {
      const s = this.segments[this.current];
      if (!s) return 0;
      return s.offset + (this.pendingSeek !== null ? this.pendingSeek : this.video.currentTime || 0);
    }

    idleAt(t) {
      return this.shape.idle.find((st) => t >= st.from && t < st.to) || null;
    }

    // x on the timeline (0..1): segments share the width by length, each gap takes a fixed piece.
    gapWidth() {
      return this.shape.gaps.length ? Math.min(0.04, 0.25 / this.shape.gaps.length) : 0;
    }

    xOf(t) {
      const g = this.gapWidth();
      const before = this.shape.gaps.filter((gap) => gap.at <= t + 1e-9).length;
      return ((1 - g * this.shape.gaps.length) * t) / (this.total || 1) + g * before;
    }

    timeOfX(x) {
      const g = this.gapWidth();
      const scale = (1 - g * this.shape.gaps.length) / (this.total || 1);
      let consumed = 0;
      for (const gap of this.shape.gaps) {
        const start = gap.at * scale + consumed;
        if (x < start) break;
        if (x < start + g) return gap.at;  // on the gap: the next launch's start
        consumed += g;
      }
      return Math.max(0, Math.min(this.total, (x - consumed) / scale));
    }

    // ----- playing -----

    load(i, at) {
      this.current = i;
      this.pendingSeek = at;
      this.video.src = this.segments[i].url;
      this.video.load();
      this.fit();
    }

    onMetadata() {
      const s = this.segments[this.current];
      if (isFinite(this.video.duration) && this.video.duration > 0) this.setDuration(s, this.video.duration);
      if (this.pendingSeek) this.video.currentTime = Math.min(this.pendingSeek, Math.max(0, s.duration - 0.05));
      this.pendingSeek = null;
      this.video.playbackRate = this.rate;
      this.fit();
      if (this.wantPlay) this.play();
    }

    play() {
      const p = this.video.play();
      if (p && p.catch) p.catch(() => {});
    }

    toggle() {
      delete this.linkedMs;
      this.wantPlay = this.video.paused;
      if (this.wantPlay) {
        if (this.current === this.segments.length - 1 && this.video.ended) this.seek(0);
        else this.play();
      } else this.video.pause();
      this.update();
    }

    next() {
      if (this.current + 1 < this.segments.length) this.load(this.current + 1, 0);
      else this.wantPlay = false;
      this.update();
    }

    seek(t, automatic, linked) {
      if (!this.segments.length) return;
      if (!linked) delete this.linkedMs;
      t = Math.max(0, Math.min(t, this.total - 0.001));
      if (!automatic) this.exempt = this.idleAt(t);
      const i = this.segmentAt(t);
      const local = t - this.segments[i].offset;
      if (i !== this.current) this.load(i, local);
      else if (this.pendingSeek !== null) this.pendingSeek = local;
      else this.video.currentTime = local;
      if (this.wantPlay && this.video.paused && i === this.current) this.play();
      this.update();
    }

    step(seconds) {
      this.seek(this.now() + seconds);
    }

    setSpeed(v) {
      this.rate = v;
      this.video.defaultPlaybackRate = v;
      this.video.playbackRate = v;
      for (const b of this.speedButtons) b.classList.toggle("on", Number(b.dataset.speed) === v);
      document.body.dataset.speed = String(v);
    }

    setSkip(on) {
      this.skipIdle = on;
      this.skipBox.checked = on;
      this.drawTimeline();
    }

    // Jumps over the idle stretch playback has just run into.
    skip(t) {
      if (this.exempt && !(t >= this.exempt.from && t < this.exempt.to)) this.exempt = null;
      if (!this.skipIdle || this.video.paused || this.pendingSeek !== null) return false;
      const stretch = this.idleAt(t);
      if (!stretch || stretch === this.exempt) return false;
      this.skips++;
      this.exempt = stretch;  // the last stretch ends the session: it is jumped to once
      document.body.dataset.lastSkip = stretch.from.toFixed(3) + "-" + stretch.to.toFixed(3);
      this.seek(stretch.to, true);
      return true;
    }

    onKey(ev) {
      if (ev.defaultPrevented || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      const target = ev.target;
      const typing = target && (target.isContentEditable || /^(TEXTAREA|SELECT)$/.test(target.tagName) ||
        (target.tagName === "INPUT" && !/^(checkbox|radio|button|submit|reset|range|color)$/.test(target.type)));
      if (typing) return;
      const at = SPEEDS.indexOf(this.rate);
      if (ev.key === " " || ev.code === "Space") this.toggle();
      else if (ev.key === "ArrowLeft") this.step(-STEP_S);
      else if (ev.key === "ArrowRight") this.step(STEP_S);
      else if (ev.key === "ArrowUp") this.setSpeed(SPEEDS[Math.min(SPEEDS.length - 1, at + 1)]);
      else if (ev.key === "ArrowDown") this.setSpeed(SPEEDS[Math.max(0, at - 1)]);
      else return;
      ev.preventDefault();
    }

    share() {
      const ms = this.sessionMsAt(this.now());
      let url;
      if (STATIC) {
        url = location.href.split("#")[0] + "#/sessions/" + encodeURIComponent(this.sid) + "?time=" + ms;
      } else {
        const params = new URLSearchParams(location.search);
        params.set("time", String(ms));
        url = location.origin + location.pathname + "?" + params.toString();
      }
      this.shareText.value = url;
      this.shareText.hidden = false;
      this.shareText.select();
      if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(url).catch(() => {});
      document.body.dataset.shareUrl = url;
      return url;
    }

    clickTimeline(ev) {
      const box = this.timeline.getBoundingClientRect();
      this.seek(this.timeOfX((ev.clientX - box.left) / box.width));
    }

    toggleKind(kind) {
      if (this.hidden.has(kind)) this.hidden.delete(kind);
      else this.hidden.add(kind);
      const shown = !this.hidden.has(kind);
      const button = this.legend.querySelector('button[data-kind="' + kind + '"]');
      if (button) button.setAttribute("aria-pressed", String(shown));
      for (const e of this.events) if (e.kind === kind) e.row.hidden = !shown;
      for (const m of this.timeline.querySelectorAll('.marker[data-kind="' + kind + '"]')) m.hidden = !shown;
      this.currentEvent = undefined;
      this.update();
    }

    showTab(name) {
      this.eventList.hidden = name !== "events";
      this.networkList.hidden = name !== "network";
      for (const b of this.tabs.children) b.classList.toggle("on", b.dataset.tab === name);
    }

    // ----- drawing -----

    // Sizes the picture to the room there is: a phone's video scaled up to the viewport's height,
    // turned upright when the segment was recorded in landscape.
    fit() {
      const s = this.segments[this.current];
      if (!s) return;
      const vw = this.video.videoWidth || s.videoWidth || 240, vh = this.video.videoHeight || s.videoHeight || 480;
      const rotation = ROTATION[this.orientationAt(s, this.now() - s.offset)] || 0;
      const sideways = Math.abs(rotation) === 90;
      const uw = sideways ? vh : vw, uh = sideways ? vw : vh;
      const top = this.screenBox.getBoundingClientRect().top + window.scrollY;  // on the page: scrolling changes nothing
      // What the controls, the timeline and the legend under the picture take, measured.
      const below = Math.max(90, this.view.offsetHeight - this.screenBox.offsetHeight) + 24;
      const roomH = Math.max(240, window.innerHeight - Math.min(top, 140) - below);
      const roomW = this.stageWidth(roomH);
      const scale = Math.min(roomW / uw, roomH / uh, 4);
      const key = [vw, vh, rotation, scale.toFixed(3)].join();
      if (key === this.fitted) return;
      this.fitted = key;
      this.scale = scale;
      this.upright.style.width = uw * scale + "px";
      this.upright.style.height = uh * scale + "px";
      this.canvas.style.width = vw * scale + "px";
      this.canvas.style.height = vh * scale + "px";
      this.canvas.style.transform = "translate(-50%, -50%) rotate(" + rotation + "deg)";
      // Flat wireframes stay sharp scaled up; photos of the screen look better smoothed.
      const method = text(s.record.renderingMethod || (s.record.documents && s.record.documents.record_data &&
        s.record.documents.record_data.renderingMethod));
      this.video.style.imageRendering = /wireframe/.test(method) || scale >= 2 ? "pixelated" : "auto";
      const d = document.body.dataset;
      d.rotation = String(rotation);
      d.scale = scale.toFixed(3);
    }

    // The player's column is as wide as its widest segment needs at this height (up to 60% of the
    // page), so a portrait session leaves the room beside it to the events; at least wide enough for
    // the controls to stay on two rows, or their height would shrink the picture that sizes the column.
    stageWidth(roomH) {
      const grid = this.view.closest(".vt-replay");
      const page = grid ? grid.clientWidth : 1000;
      if (window.innerWidth <= 900) {  // one column: the style sheet's
        if (grid) grid.style.gridTemplateColumns = "";
        this.stageColumn = null;
        return Math.max(200, page - 28);
      }
      let need = 0;
      for (const s of this.segments) {
        const vw = s.videoWidth || 240, vh = s.videoHeight || 480;
        const sideways = s.events.some((e) => e.kind === "orientation" && Math.abs(ROTATION[e.orientation] || 0) === 90) ||
          Math.abs(ROTATION[s.initialOrientation] || 0) === 90;
        need = Math.max(need, ((sideways ? Math.max(vw, vh) : vw) * roomH) / (sideways ? Math.min(vw, vh) : vh));
      }
      const width = Math.round(Math.max(Math.min(600, page * 0.6), Math.min(need + 28, page * 0.6)));
      if (grid && this.stageColumn !== width) {
        grid.style.gridTemplateColumns = width + "px minmax(320px, 1fr)";
        this.stageColumn = width;
      }
      return width - 28;
    }

    orientationAt(s, local) {
      let o = s.initialOrientation;
      for (const e of s.events) {
        if (e.kind !== "orientation") continue;
        if (e.time / 1000 > local + 0.001) break;
        o = e.orientation;
      }
      return o;
    }

    drawTimeline() {
      const pct = (x) => (100 * x).toFixed(3) + "%";
      const parts = this.segments.map((s) => el("div", { class: "segment", title: "segment " + text(s.index),
        style: "left:" + pct(this.xOf(s.offset)) + ";width:" + pct(this.xOf(s.offset + s.duration - 1e-6) - this.xOf(s.offset)) }));
      const g = this.gapWidth();
      const gaps = this.shape.gaps.map((gap) => el("div", { class: "gap", "data-relaunch": String(gap.relaunch),
        title: (gap.relaunch ? "app launched again" : "not recording") + (isFinite(gap.ms) ? " after " + span(gap.ms / 1000) : ""),
        style: "left:" + pct(this.xOf(gap.at) - g) + ";width:" + pct(g) }, "//"));
      const idle = [];
      for (const st of this.shape.idle) {
        // Drawn per segment run, so a stretch never covers a gap.
        let from = st.from;
        for (const gap of this.shape.gaps.filter((gp) => gp.at > st.from && gp.at < st.to)) {
          idle.push([from, gap.at]);
          from = gap.at;
        }
        idle.push([from, st.to]);
      }
      const stretches = idle.map(([a, b]) => el("div", { class: "idle" + (this.skipIdle ? " skipped" : ""),
        title: "inactive " + span(b - a) + (this.skipIdle ? ", skipped" : ""),
        style: "left:" + pct(this.xOf(a)) + ";width:" + pct(this.xOf(b) - this.xOf(a)) }));
      const markers = this.events.map((e) => el("div", { class: "marker", "data-kind": e.kind, hidden: this.hidden.has(e.kind) ? "" : null,
        title: clock(e.at) + " " + KINDS[e.kind].label + ": " + e.name,
        style: "left:" + pct(this.xOf(e.at)) + ";top:" + (3 + 14 * (ROWS[e.kind] || 0)) + "px;background:" + KINDS[e.kind].color,
        onclick: (ev) => { ev.stopPropagation(); this.seek(e.at); } }));
      this.timeline.replaceChildren(...parts, ...stretches, ...gaps, ...markers, this.playhead);
      const d = document.body.dataset;
      d.gaps = String(this.shape.gaps.length);
      d.idle = this.shape.idle.map((st) => st.from.toFixed(3) + "-" + st.to.toFixed(3)).join(" ");
    }

    networkTable() {
      if (!this.network.length) return el("p", { class: "muted" }, "No network requests recorded.");
      const body = el("tbody");
      for (const e of this.network) {
        const r = e.raw;
        const more = el("tr", { class: "vt-request-detail", hidden: "" }, el("td", { colspan: "5" },
          el("div", { class: "vt-header-pair" }, headerTable("Request headers", r.request_headers),
            headerTable("Response headers", r.response_headers)),
          el("p", { class: "muted mono" }, [r.initiator, r.error].filter(Boolean).map(text).join(" · "))));
        const row = el("tr", { class: "vt-request" + (e.failed ? " failed" : ""), "data-status": text(r.status),
          title: "Show the headers and go to this request",
          onclick: () => { more.hidden = !more.hidden; this.seek(e.at); } },
          el("td", { class: "mono" }, clock(e.at)),
          el("td", { class: "mono" }, text(r.method)),
          el("td", { class: "vt-url mono" }, text(r.url)),
          el("td", { class: "mono" }, networkStatus(r)),
          // Recorded in hundredths of a second.
          el("td", { class: "mono" }, r.duration !== undefined && isFinite(Number(r.duration)) ? Math.round(Number(r.duration) * 10) + " ms" : ""));
        e.networkRow = row;
        body.append(row, more);
      }
      return el("table", { class: "events", id: "vt-network" },
        el("thead", {}, el("tr", {}, ["time", "method", "URL", "status", "duration"].map((h) => el("th", {}, h)))), body);
    }

    // Analytics events at their place on the timeline: those kept with a recording carry the time of
    // its segment's clock, the others the session's.
    analyticsTable() {
      const byRid = new Map(this.segments.map((s) => [s.rid, s]));
      const rows = [];
      for (const b of this.batches) {
        for (const e of Array.isArray(b.batch) ? b.batch : []) {
          if (!e || typeof e !== "object") continue;
          const ms = Number(e.time);
          const s = byRid.get(b.rid);
          let at = null;
          if (isFinite(ms) && this.segments.length)
            at = s ? s.offset + Math.min(Math.max(ms / 1000, 0), s.duration) : this.timeOfSessionMs(ms);
          rows.push({ at, b, e });
        }
      }
      if (!rows.length) return el("p", { class: "muted" }, "No analytics events.");
      rows.sort((x, y) => (x.at === null) - (y.at === null) || x.at - y.at || x.b.n - y.b.n);
      const name = (e) => e.type === "click" || e.type === "focus"
        ? [text(e.value), e.pageUrl ? "on " + text(e.pageUrl) : ""].filter(Boolean).join(" ")
        : text(e.name || e.pageUrl || e.value);
      const body = el("tbody", {}, rows.map(({ at, b, e }) => el("tr", { onclick: at === null ? null : () => this.seek(at) },
        el("td", { class: "mono", title: "recorded time " + text(e.time) + " ms" }, at === null ? "" : clock(at)),
        el("td", {}, text(b.n)), el("td", {}, text(e.type)), el("td", {}, name(e)),
        el("td", { class: "mono" }, text(e.props)))));
      return el("table", { class: "events", id: "vt-analytics" },
        el("thead", {}, el("tr", {}, ["time", "batch", "type", "name", "properties"].map((h) => el("th", {}, h)))), body);
    }

    segmentTable() {
      return el("table", {},
        el("thead", {}, el("tr", {}, ["#", "start", "length", "rendering", "source", "events"].map((h) => el("th", {}, h)))),
        el("tbody", {}, this.segments.map((s) => el("tr", { onclick: () => this.seek(s.offset) },
          el("td", {}, text(s.index)), el("td", { class: "mono vt-nowrap", title: when(s.record.timeStart) }, timeOfDay(s.record.timeStart)), el("td", { "data-rid": s.rid }, span(s.duration)),
          el("td", {}, text(s.record.renderingMethod)), el("td", {}, text(s.record.sourceType)), el("td", {}, s.events.length)))));
    }

    // Touches, clicked frames, the keyboard and the current screen, drawn over the upright picture.
    drawOverlay(t) {
      const s = this.segments[this.current];
      const rotation = ROTATION[s ? this.orientationAt(s, t - s.offset) : 0] || 0;
      const sideways = Math.abs(rotation) === 90;
      const vw = (s && s.videoWidth) || this.video.videoWidth || 1;
      const vh = (s && s.videoHeight) || this.video.videoHeight || 1;
      const uw = sideways ? vh : vw, uh = sideways ? vw : vh;
      const sx = this.upright.clientWidth / uw, sy = this.upright.clientHeight / uh;
      const box = (r, cls) => el("div", { class: cls, style: "left:" + r.x * sx + "px;top:" + r.y * sy + "px;width:" + r.w * sx + "px;height:" + r.h * sy + "px" });
      const items = [];
      let screen = null, keyboard = null;
      for (const e of this.events) {
        if (e.at > t + 0.001) break;
        if (e.segment !== s) continue;
        if (e.screen) screen = e.screen;
        const age = t - e.at;
        if (e.kind === "touch" && age <= TOUCH_SHOWN_S && !this.hidden.has("touch"))
          items.push(el("div", { class: "touch", style: "left:" + e.x * sx + "px;top:" + e.y * sy + "px;opacity:" + (1 - age / TOUCH_SHOWN_S) }));
        if (e.frame && age <= FRAME_SHOWN_S && !this.hidden.has(e.kind)) items.push(box(e.frame, "frame"));
        if (e.kind === "keyboard") keyboard = e.keyboard;
        if (e.kind === "rage" && age <= 1.5) items.push(el("div", { class: "banner note" }, e.name));
      }
      if (keyboard) items.push(box(keyboard, "keyboard"));
      if (screen) items.push(el("div", { class: "banner screen-name" }, screen));
      this.overlay.replaceChildren(...items);
      this.overlay.dataset.touches = String(this.overlay.querySelectorAll(".touch").length);
      if (hooks.length && s) {
        const state = { segment: Object.assign(s, { orientation: this.orientationAt(s, t - s.offset) }),
          segmentTime: t - s.offset, time: t, video: this.video, videoBox: this.video.getBoundingClientRect(),
          videoLayer: this.videoLayer, scale: this.scale || 1, uprightLayer: this.overlay, uprightScale: sx };
        for (const fn of hooks.slice()) {
          try { fn(state); } catch (error) { console.error(error); }
        }
      }
    }

    update() {
      const t = this.now();
      if (this.skip(t)) return;  // the seek drew the new position already
      const before = Number(document.body.dataset.currentTime || 0);
      if (t > before) this.advanced += t - before;
      this.timeText.textContent = clock(t) + " / " + clock(this.total);
      this.playhead.style.left = (100 * this.xOf(t)).toFixed(3) + "%";
      this.playButton.textContent = this.video.paused ? "Play" : "Pause";
      let last = null;
      for (const e of this.events) {
        if (e.at > t + 0.001) break;
        if (!this.hidden.has(e.kind)) last = e;
      }
      if (last !== this.currentEvent) {
        for (const row of this.eventBody.querySelectorAll("tr.current")) row.classList.remove("current");
        if (last) {
          last.row.classList.add("current");
          this.follow(this.eventList, last.row);
        }
        this.currentEvent = last;
      }
      let lastRequest = null;
      for (const e of this.network) if (e.at <= t + 0.001) lastRequest = e;
      if (lastRequest !== this.currentRequest) {
        if (this.currentRequest) this.currentRequest.networkRow.classList.remove("current");
        if (lastRequest) {
          lastRequest.networkRow.classList.add("current");
          this.follow(this.networkList, lastRequest.networkRow);
        }
        this.currentRequest = lastRequest;
      }
      this.fit();
      this.drawOverlay(t);
      const d = document.body.dataset;
      d.currentTime = t.toFixed(3);
      d.duration = this.total.toFixed(3);
      d.segmentIndex = String(this.current);
      d.videoDuration = isFinite(this.video.duration) ? this.video.duration.toFixed(3) : "0";
      d.videoTime = (this.video.currentTime || 0).toFixed(3);
      d.playing = String(!this.video.paused && !this.video.ended);
      d.advanced = this.advanced.toFixed(3);
      d.markers = String(this.timeline.querySelectorAll(".marker").length);
      d.skips = String(this.skips);
      d.skipIdle = String(this.skipIdle);
      d.playbackRate = String(this.video.playbackRate);
      d.currentEvent = last ? last.kind + " " + last.at.toFixed(3) : "";
    }

    // Keeps the current row in view inside its list, without moving the page.
    follow(list, row) {
      if (list.hidden || row.hidden) return;
      if (!list.dataset.watched) {
        // Someone reading the list is left alone for a while.
        for (const type of ["wheel", "touchmove", "mousedown"])
          list.addEventListener(type, () => (this.readingUntil = performance.now() + 4000), { passive: true });
        list.dataset.watched = "1";
      }
      if (this.readingUntil && performance.now() < this.readingUntil) return;
      const top = row.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
      if (top < list.scrollTop || top + row.offsetHeight > list.scrollTop + list.clientHeight)
        list.scrollTop = Math.max(0, top - list.clientHeight / 3);
    }
  }

  function timeOfDay(iso) {
    const d = new Date(iso);
    return isNaN(d) ? text(iso) : d.toISOString().slice(11, 23);
  }

  function kindTag(kind) {
    const k = KINDS[kind] || KINDS.mode;
    return el("span", { class: "kind", style: "--c:" + k.color }, k.label);
  }

  window.VTDashboard.showSession = showSession;
})();
