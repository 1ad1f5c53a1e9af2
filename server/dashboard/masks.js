// Masking preview: where the SDK painted masks in the segment being played, drawn over the video.
// The SDK sends them in each segment's event_data as "masked_areas": runs of frames with the same
// rectangles, in video pixels, on the segment video's clock (ms).
(function () {
  "use strict";

  const STORE_KEY = "vt-show-masks";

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
      /* private windows: the toggle just is not remembered */
    }
  }

  // The ranges of a segment, checked once: numbers only, rectangles of four.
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

  // The rectangles shown at `ms` of the segment's video.
  function rectsAt(segment, ms) {
    for (const r of rangesOf(segment)) if (ms >= r.start && ms < r.end) return r.rects;
    return [];
  }

  const overlay = {
    attach(player) {
      this.on = stored();
      this.layer = document.createElement("div");
      this.layer.className = "masks";
      this.layer.id = "vt-masks";
      this.layer.dataset.count = "0";
      const screen = player.video.parentElement;
      if (screen) screen.append(this.layer);
      const box = document.createElement("input");
      box.type = "checkbox";
      box.id = "vt-show-masks";
      box.checked = this.on;
      box.addEventListener("change", () => {
        this.on = box.checked;
        remember(this.on);
        this.last = null;
        this.draw(player);
      });
      const label = document.createElement("label");
      label.className = "mask-toggle";
      label.title = "Outline the areas the SDK masked in the frame on screen";
      this.info = document.createElement("span");
      this.info.className = "muted";
      label.append(box, " show masked areas ", this.info);
      const controls = player.view.querySelector(".controls");
      (controls || player.view).append(label);
      this.last = null;
    },

    draw(player) {
      if (!this.layer) return;
      const s = player.segments[player.current];
      const rects = this.on && s ? rectsAt(s, (player.video.currentTime || 0) * 1000) : [];
      const total = s ? rangesOf(s).length : 0;
      this.info.textContent = s && !total ? "(none in this segment)" : s && s.maskTruncated ? "(summarised)" : "";
      const vw = (s && s.videoWidth) || player.video.videoWidth || 1;
      const vh = (s && s.videoHeight) || player.video.videoHeight || 1;
      // Redrawn only when what is shown changes; positions are shares of the video, so the layer
      // follows however the player scales or turns the video's box.
      const key = this.on + "|" + vw + "x" + vh + "|" + JSON.stringify(rects);
      if (key === this.last) return;
      this.last = key;
      this.layer.hidden = !this.on;
      this.layer.replaceChildren(...rects.map((r) => {
        const d = document.createElement("div");
        d.className = "mask-area";
        d.style.left = (100 * r.x) / vw + "%";
        d.style.top = (100 * r.y) / vh + "%";
        d.style.width = (100 * r.w) / vw + "%";
        d.style.height = (100 * r.h) / vh + "%";
        d.dataset.rect = [r.x, r.y, r.w, r.h].join(",");
        const tag = document.createElement("span");
        tag.textContent = "masked " + r.w + "×" + r.h;
        d.append(tag);
        return d;
      }));
      this.layer.dataset.count = String(rects.length);
    },
  };

  window.VT_PLAYER_OVERLAYS = (window.VT_PLAYER_OVERLAYS || []).concat([overlay]);
})();
