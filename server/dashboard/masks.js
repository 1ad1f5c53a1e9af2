// Masking preview: where the SDK painted masks in the frame on screen, outlined over the video. The
// SDK sends them in each segment's event_data as "masked_areas": runs of frames with the same
// rectangles, in pixels of the encoded video, on the segment video's clock (ms). Drawn through the
// player's hook into its video layer, which is the encoded frame's own box (turned with landscape
// segments), so positions are shares of the video and follow every scaling and rotation.
(function () {
  "use strict";

  const STORE_KEY = "vt-show-masks";
  if (!window.VTPlayer || !window.VTPlayer.onFrame) return;

  function stored() {
    try {
      return localStorage.getItem(STORE_KEY) === "1";
    } catch (e) {
      return false;
    }
  }

  function remember(on) {
    try {
      localStorage.setItem(STORE_KEY, on ? "1" : "0");
    } catch (e) {
      /* storage refused: the toggle is just not remembered */
    }
  }

  // The ranges of a segment, read once: numbers only, rectangles of four.
  function rangesOf(segment) {
    if (segment.maskRanges) return segment.maskRanges;
    const doc = (segment.eventData && segment.eventData.masked_areas) || {};
    const out = [];
    for (const r of Array.isArray(doc.ranges) ? doc.ranges : []) {
      const start = +r.start, end = +r.end;
      if (!isFinite(start) || !isFinite(end) || !Array.isArray(r.rects)) continue;
      const rects = r.rects.filter((q) => Array.isArray(q) && q.length >= 4 && q.every((v) => isFinite(+v)))
        .map((q) => ({ x: +q[0], y: +q[1], w: +q[2], h: +q[3] }));
      if (rects.length) out.push({ start, end, rects });
    }
    segment.maskRanges = out;
    segment.maskTruncated = !!doc.truncated;
    return out;
  }

  // Where a label goes in the encoded frame's box so that it reads upright at the outline's upright
  // top-left corner, by the player's turn of the segment (orientation 1: 90°, 2: 180°, 3: -90°).
  const LABEL = {
    0: { left: "0", top: "0", turn: 0 },
    1: { left: "0", top: "100%", turn: -90 },
    2: { left: "100%", top: "100%", turn: 180 },
    3: { left: "100%", top: "0", turn: 90 },
  };

  function rectsAt(segment, ms) {
    for (const r of rangesOf(segment)) if (ms >= r.start && ms < r.end) return r.rects;
    return [];
  }

  const preview = { on: stored(), layer: null, box: null, info: null, last: null, state: null };

  // The toggle beside the player's other controls, and a layer of its own in the video layer.
  function attach(state) {
    const player = state.video.closest(".vt-player");
    if (!preview.layer || !preview.layer.isConnected) {
      preview.layer = document.createElement("div");
      preview.layer.className = "masks";
      preview.layer.id = "vt-masks";
      preview.layer.dataset.count = "0";
      state.videoLayer.append(preview.layer);
      preview.last = null;
    }
    if (!preview.box || !preview.box.isConnected) {
      preview.box = document.createElement("input");
      preview.box.type = "checkbox";
      preview.box.id = "vt-show-masks";
      preview.box.checked = preview.on;
      preview.box.addEventListener("mousedown", (ev) => ev.preventDefault());  // keys stay with the player
      preview.box.addEventListener("change", () => {
        preview.on = preview.box.checked;
        remember(preview.on);
        preview.last = null;
        if (preview.state) draw(preview.state);
      });
      const label = document.createElement("label");
      label.className = "mask-toggle";
      label.title = "Outline the areas the SDK masked in the frame on screen";
      preview.info = document.createElement("span");
      preview.info.className = "muted";
      label.append(preview.box, " show masked areas ", preview.info);
      const controls = player && player.querySelector(".controls");
      (controls || state.videoLayer.parentElement).append(label);
    }
  }

  function draw(state) {
    preview.state = state;
    attach(state);
    const s = state.segment;
    const rects = preview.on ? rectsAt(s, state.segmentTime * 1000) : [];
    preview.info.textContent = !rangesOf(s).length ? "(none in this segment)" : s.maskTruncated ? "(summarised)" : "";
    const vw = s.videoWidth || state.video.videoWidth || 1;
    const vh = s.videoHeight || state.video.videoHeight || 1;
    // Redrawn only when what is shown changes.
    const label = LABEL[s.orientation] || LABEL[0];
    const key = preview.on + "|" + vw + "x" + vh + "|" + label.turn + "|" + JSON.stringify(rects);
    if (key === preview.last) return;
    preview.last = key;
    preview.layer.hidden = !preview.on;
    preview.layer.replaceChildren(...rects.map((r) => {
      const d = document.createElement("div");
      d.className = "mask-area";
      d.style.left = (100 * r.x) / vw + "%";
      d.style.top = (100 * r.y) / vh + "%";
      d.style.width = (100 * r.w) / vw + "%";
      d.style.height = (100 * r.h) / vh + "%";
      d.dataset.rect = [r.x, r.y, r.w, r.h].join(",");
      const tag = document.createElement("span");
      // The size as the picture is shown: upright.
      tag.textContent = "masked " + (Math.abs(label.turn) === 90 ? r.h + "×" + r.w : r.w + "×" + r.h);
      tag.style.left = label.left;
      tag.style.top = label.top;
      if (label.turn) tag.style.transform = "rotate(" + label.turn + "deg)";
      d.append(tag);
      return d;
    }));
    preview.layer.dataset.count = String(rects.length);
  }

  window.VTPlayer.onFrame(draw);
})();
