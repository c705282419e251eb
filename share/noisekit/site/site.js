// site.js - the drawings and tables of the noise survey's static site (noisesurvey html): the
// network page, a channel's page and its day view, drawn in SVG and canvas from the data files
// the pages load with <script src> (window.NS_NETWORK, NS_MODELS, NS_CHANNEL, NS_DAYS, NS_DAY).
// Each page sets document.documentElement.dataset.drawn = "1" once it has drawn.
(function () {
  "use strict";
  const NS = {};
  window.NS = NS;
  const SVGNS = "http://www.w3.org/2000/svg";
  const DAY_S = 86400;
  const BAND_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#7f7f7f"];
  const GROUP_NAMES = { dead: "dead now", change: "changed", "was-dead": "dead days", above: "above the NHNM", ok: "steady" };

  // --- elements ----------------------------------------------------------------------------------

  function el(tag, attrs, parent, text) {
    const e = document.createElement(tag);
    for (const k in attrs || {}) if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, attrs[k]);
    if (text !== undefined && text !== null) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  function svg(tag, attrs, parent, text) {
    const e = document.createElementNS(SVGNS, tag);
    for (const k in attrs || {}) if (attrs[k] !== undefined && attrs[k] !== null) e.setAttribute(k, attrs[k]);
    if (text !== undefined && text !== null) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }
  function byId(id) { return document.getElementById(id); }
  function clear(e) { while (e.firstChild) e.removeChild(e.firstChild); return e; }
  function fmt(v, d) { return v === null || v === undefined || !isFinite(v) ? "\u2013" : v.toFixed(d === undefined ? 1 : d); }
  function signed(v, d) { return v === null || !isFinite(v) ? "\u2013" : (v > 0 ? "+" : "") + v.toFixed(d === undefined ? 1 : d); }
  function note(parent, text) { return el("div", { class: "note" }, parent, text); }
  function empty(parent, text) { return el("p", { class: "empty" }, parent, text); }
  // The drawn marker, with the milliseconds since the page's navigation began (the benchmark's figure).
  function drawn(yes) {
    document.documentElement.dataset.drawn = yes === false ? "0" : "1";
    if (yes !== false) document.documentElement.dataset.drawnMs = String(Math.round(performance.now()));
  }

  // Units as a seismologist writes them: (m/s^2)^2/Hz as (m/s²)²/Hz.
  function prettyUnits(u) { return (u || "no units named").replace(/\^2/g, "\u00b2"); }
  function dbLabel(units) { return "power (dB re 1 " + prettyUnits(units) + ")"; }
  function dayStart(day) { return Date.parse(day + "T00:00:00Z") / 1000; }
  function dayOf(seconds) { return new Date(seconds * 1000).toISOString().slice(0, 10); }
  function addDays(day, n) { return dayOf(dayStart(day) + n * DAY_S); }
  function utcText(iso) { return iso.replace("T", " ").replace("Z", " UTC"); }
  // The local time of an instant in a zone of the time zone database, "hh:mm".
  function localTime(iso, zone) {
    if (!zone || zone === "UTC") return "";
    try {
      return new Intl.DateTimeFormat("en-GB", { timeZone: zone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
        .format(new Date(iso));
    } catch (e) { return ""; }
  }

  const tip = {
    show(ev, text) {
      const t = byId("tooltip");
      if (!t) return;
      t.textContent = text;
      t.style.display = "block";
      t.style.left = (ev.clientX + 14) + "px";
      t.style.top = (ev.clientY + 12) + "px";
    },
    hide() { const t = byId("tooltip"); if (t) t.style.display = "none"; }
  };
  function hover(node, text) {
    node.addEventListener("mousemove", ev => tip.show(ev, typeof text === "function" ? text(ev) : text));
    node.addEventListener("mouseleave", tip.hide);
  }

  // The index of the period of `p` nearest the pointer on chart `c`.
  function nearestPeriod(c, p, ev) {
    const x = ev.clientX - c.svg.getBoundingClientRect().left;
    let best = 0;
    p.forEach((v, i) => { if (Math.abs(c.sx(v) - x) < Math.abs(c.sx(p[best]) - x)) best = i; });
    return best;
  }

  // Grey dots on `values` at the bands above the digital filters' -3 dB point (`cut`), and their
  // legend item.
  function cutMarks(c, p, cut, values, items) {
    if (!cut.some(Boolean)) return;
    p.forEach((x, i) => { if (cut[i] && values[i] !== null) svg("circle", { cx: c.sx(x), cy: c.sy(values[i]), r: 3, fill: "#888" }, c.plot); });
    items.push({ label: "above the filters' -3 dB point", colour: "#888", kind: "point" });
  }

  // --- charts ------------------------------------------------------------------------------------

  function niceStep(range, count) {
    const raw = range / Math.max(1, count), p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }
  function linearTicks(lo, hi, count) {
    const step = niceStep(hi - lo, count), out = [];
    for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return { ticks: out, step: step };
  }
  function logTicks(lo, hi) {
    const out = [];
    for (let e = Math.floor(Math.log10(lo)); e <= Math.ceil(Math.log10(hi)); e++)
      for (const m of [1, 2, 5]) {
        const v = m * Math.pow(10, e);
        if (v >= lo * 0.999 && v <= hi * 1.001) out.push({ v: v, major: m === 1 });
      }
    return out;
  }
  function periodText(v) { return v >= 1 ? String(Math.round(v * 100) / 100) : String(Number(v.toPrecision(2))); }
  // Ticks of a time axis in UTC (seconds since 1970): hours, days, weeks, months or years.
  function timeTicks(lo, hi) {
    const span = hi - lo, out = [];
    let step, label;
    if (span <= 3 * DAY_S) { step = 6 * 3600; label = t => new Date(t * 1000).toISOString().slice(5, 16).replace("T", " "); }
    else if (span <= 20 * DAY_S) { step = DAY_S; label = t => dayOf(t).slice(5); }
    else if (span <= 150 * DAY_S) { step = 7 * DAY_S; label = t => dayOf(t); }
    if (step) {
      for (let t = Math.ceil(lo / step) * step; t <= hi; t += step) out.push({ v: t, text: label(t) });
      return out;
    }
    const d = new Date(lo * 1000), monthly = span <= 3 * 366 * DAY_S;
    let y = d.getUTCFullYear(), m = monthly ? d.getUTCMonth() + 1 : 12;
    const every = span <= 400 * DAY_S ? 1 : span <= 800 * DAY_S ? 2 : 3;
    for (;;) {
      if (m >= 12) { y += 1; m -= 12; }
      const t = Date.UTC(y, m, 1) / 1000;
      if (t > hi) break;
      if (!monthly || m % every === 0) out.push({ v: t, text: monthly ? new Date(t * 1000).toISOString().slice(0, 7) : String(y) });
      m += monthly ? 1 : 12;
    }
    return out;
  }

  // A chart with axes, grid, title and legend.  o: width, height, title, x: {type: "log" | "linear"
  // | "time", min, max, label}, y: {min, max, label}, legend: [{label, colour, dash, width, kind}].
  function chart(parent, o) {
    const W = o.width || 900, H = o.height || 420;
    const m = { l: 74, r: o.legendWidth === undefined ? 210 : o.legendWidth, t: o.title ? 30 : 12, b: 48 };
    const pw = W - m.l - m.r, ph = H - m.t - m.b;
    const s = svg("svg", { class: "chart", width: W, height: H, viewBox: "0 0 " + W + " " + H, role: "img",
                            "aria-label": o.title || "" }, parent);
    const xlog = o.x.type === "log";
    const x0 = xlog ? Math.log10(o.x.min) : o.x.min, x1 = xlog ? Math.log10(o.x.max) : o.x.max;
    const sx = v => m.l + ((xlog ? Math.log10(v) : v) - x0) / (x1 - x0 || 1) * pw;
    const sy = v => m.t + (o.y.max - v) / (o.y.max - o.y.min || 1) * ph;
    if (o.title) svg("text", { x: m.l, y: 18, "font-weight": "bold" }, s, o.title);
    const grid = svg("g", { class: "grid" }, s), axis = svg("g", { class: "axis" }, s);
    const yt = linearTicks(o.y.min, o.y.max, Math.max(3, Math.round(ph / 45)));
    for (const v of yt.ticks) {
      svg("line", { x1: m.l, x2: m.l + pw, y1: sy(v), y2: sy(v) }, grid);
      svg("text", { x: m.l - 6, y: sy(v) + 4, "text-anchor": "end" }, axis, String(Math.round(v * 100) / 100));
    }
    let xt;
    if (xlog) xt = logTicks(o.x.min, o.x.max).map(t => ({ v: t.v, text: periodText(t.v), major: t.major }));
    else if (o.x.type === "time") xt = timeTicks(o.x.min, o.x.max).map(t => ({ v: t.v, text: t.text, major: true }));
    else xt = linearTicks(o.x.min, o.x.max, Math.max(3, Math.round(pw / 80))).ticks.map(v => ({ v: v, text: String(v), major: true }));
    for (const t of xt) {
      svg("line", { x1: sx(t.v), x2: sx(t.v), y1: m.t, y2: m.t + ph, "stroke-opacity": t.major ? 1 : 0.5 }, grid);
      svg("text", { x: sx(t.v), y: m.t + ph + 16, "text-anchor": "middle" }, axis, t.text);
    }
    svg("rect", { x: m.l, y: m.t, width: pw, height: ph, fill: "none", stroke: "#333" }, axis);
    svg("text", { x: m.l + pw / 2, y: H - 8, "text-anchor": "middle" }, axis, o.x.label);
    svg("text", { x: 14, y: m.t + ph / 2, "text-anchor": "middle",
                  transform: "rotate(-90 14 " + (m.t + ph / 2) + ")" }, axis, o.y.label);
    const id = "clip" + Math.random().toString(36).slice(2);
    const cp = svg("clipPath", { id: id }, svg("defs", {}, s));
    svg("rect", { x: m.l, y: m.t, width: pw, height: ph }, cp);
    const plot = svg("g", { "clip-path": "url(#" + id + ")" }, s);
    const c = { svg: s, plot: plot, sx: sx, sy: sy, m: m, pw: pw, ph: ph, W: W, H: H };
    if (o.legend) legend(c, o.legend);
    return c;
  }
  function legend(c, items) {
    const g = svg("g", { class: "legend" }, c.svg);
    const x = c.m.l + c.pw + 14;
    let y = c.m.t + 8;
    for (const it of items) {
      if (it.kind === "band") svg("rect", { x: x, y: y - 6, width: 26, height: 10, fill: it.colour, "fill-opacity": it.opacity || 0.35 }, g);
      else if (it.kind === "point") svg("circle", { cx: x + 13, cy: y - 1, r: 3, fill: it.colour }, g);
      else svg("line", { x1: x, x2: x + 26, y1: y - 1, y2: y - 1, stroke: it.colour, "stroke-width": it.width || 2,
                         "stroke-dasharray": it.dash || null }, g);
      const lines = String(it.label).split("\n");
      lines.forEach((l, k) => svg("text", { x: x + 32, y: y + 3 + k * 13 }, g, l));
      y += 8 + 13 * lines.length;
    }
  }
  // A line through the points that have a value; `gap` breaks it where x jumps further.
  function line(c, xs, ys, attrs, gap) {
    let d = "", pen = false, last = null;
    for (let i = 0; i < xs.length; i++) {
      const v = ys[i];
      if (v === null || v === undefined || !isFinite(v)) { pen = false; continue; }
      if (gap && last !== null && xs[i] - last > gap) pen = false;
      d += (pen ? "L" : "M") + c.sx(xs[i]).toFixed(1) + "," + c.sy(v).toFixed(1);
      pen = true;
      last = xs[i];
    }
    return svg("path", Object.assign({ d: d || "M0,0", fill: "none" }, attrs), c.plot);
  }
  // A band between two curves, broken where either has no value.
  function band(c, xs, lo, hi, attrs) {
    let runs = [], run = [];
    for (let i = 0; i < xs.length; i++) {
      if ([lo[i], hi[i]].some(v => v === null || v === undefined || !isFinite(v))) { if (run.length) runs.push(run); run = []; continue; }
      run.push(i);
    }
    if (run.length) runs.push(run);
    for (const r of runs) {
      let d = "";
      r.forEach((i, k) => { d += (k ? "L" : "M") + c.sx(xs[i]).toFixed(1) + "," + c.sy(hi[i]).toFixed(1); });
      r.slice().reverse().forEach(i => { d += "L" + c.sx(xs[i]).toFixed(1) + "," + c.sy(lo[i]).toFixed(1); });
      svg("path", Object.assign({ d: d + "Z", stroke: "none" }, attrs), c.plot);
    }
  }
  function range(arrays, pad) {
    let lo = Infinity, hi = -Infinity;
    for (const a of arrays) for (const v of a || []) if (v !== null && isFinite(v)) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    if (!isFinite(lo)) { lo = -200; hi = -50; }
    const p = pad === undefined ? 5 : pad;
    return { min: Math.floor((lo - p) / 5) * 5, max: Math.ceil((hi + p) / 5) * 5 };
  }
  // Peterson's models over the chart's periods, with their legend entries.
  function models(c, pmin, pmax) {
    const M = window.NS_MODELS;
    if (!M) return [];
    const xs = [], lo = [], hi = [];
    M.periods.forEach((p, i) => { if (p >= pmin / 1.2 && p <= pmax * 1.2) { xs.push(p); lo.push(M.nlnm[i]); hi.push(M.nhnm[i]); } });
    line(c, xs, lo, { stroke: "#2ca02c", "stroke-width": 2, "stroke-dasharray": "7 4" });
    line(c, xs, hi, { stroke: "#ff7f0e", "stroke-width": 2, "stroke-dasharray": "7 4" });
    return [{ label: "NLNM, Peterson (1993)", colour: "#2ca02c", dash: "7 4" },
            { label: "NHNM, Peterson (1993)", colour: "#ff7f0e", dash: "7 4" }];
  }
  function modelRange(pmin, pmax) {
    const M = window.NS_MODELS, out = [];
    if (!M) return out;
    M.periods.forEach((p, i) => { if (p >= pmin && p <= pmax) out.push(M.nlnm[i], M.nhnm[i]); });
    return out;
  }
  // Diverging colours for dB about a centre: blue below, white at it, red above (+-span).
  function diverging(v, span) {
    const t = Math.max(-1, Math.min(1, v / span));
    const a = Math.abs(t), c = t < 0 ? [33, 102, 172] : [178, 24, 43];
    const mix = k => Math.round(247 + (c[k] - 247) * a);
    return "rgb(" + mix(0) + "," + mix(1) + "," + mix(2) + ")";
  }
  // A sequential ramp (dark blue to yellow) for t in 0..1.
  function sequential(t) {
    const stops = [[49, 54, 149], [69, 117, 180], [116, 173, 209], [171, 217, 233], [254, 224, 144], [253, 174, 97], [244, 109, 67], [165, 0, 38]];
    const x = Math.max(0, Math.min(1, t)) * (stops.length - 1), i = Math.min(stops.length - 2, Math.floor(x)), f = x - i;
    const c = k => Math.round(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f);
    return "rgb(" + c(0) + "," + c(1) + "," + c(2) + ")";
  }
  function median(values) {
    const v = values.filter(x => x !== null && isFinite(x)).sort((a, b) => a - b);
    if (!v.length) return null;
    return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  }
  // A colour bar: `colour(v)` from lo to hi, with its label.
  function colourBar(parent, lo, hi, colour, label) {
    const W = 420, s = svg("svg", { class: "chart", width: W + 360, height: 46 }, parent);
    const n = 60;
    for (let i = 0; i < n; i++) svg("rect", { x: 10 + i * W / n, y: 4, width: W / n + 0.5, height: 12, fill: colour(lo + (hi - lo) * (i + 0.5) / n) }, s);
    for (const t of linearTicks(lo, hi, 6).ticks) {
      const x = 10 + (t - lo) / (hi - lo) * W;
      svg("line", { x1: x, x2: x, y1: 16, y2: 20, stroke: "#333" }, s);
      svg("text", { x: x, y: 31, "text-anchor": "middle" }, s, String(t));
    }
    svg("text", { x: 10, y: 44 }, s, label);
    return s;
  }

  // --- tables ------------------------------------------------------------------------------------

  // A table of `rows` by `columns` ({label, get, text (left-aligned), show (cell content), title});
  // sortable: a click on a heading sorts by it (again: the other way); null values go last.
  function table(parent, columns, rows, o) {
    o = o || {};
    const t = el("table", { class: "data" + (o.sortable ? " sortable" : ""), id: o.id }, parent);
    const head = el("tr", {}, el("thead", {}, t)), body = el("tbody", {}, t);
    const ths = columns.map((c, k) => {
      const th = el("th", { class: c.text || c.wrap ? "text" : null, title: c.title || null, "data-column": c.key }, head, c.label);
      if (o.sortable) th.addEventListener("click", () => sortBy(k));
      return th;
    });
    let sorted = { k: -1, dir: 1 };
    function render(order) {
      clear(body);
      for (const r of order) {
        const tr = el("tr", o.rowAttrs ? o.rowAttrs(r) : {}, body);
        for (const c of columns) {
          const td = el("td", { class: c.text ? "text" : c.wrap ? "wrap" : null }, tr);
          if (c.show) c.show(td, r); else td.textContent = c.format ? c.format(c.get(r)) : c.get(r);
        }
        if (o.onRow) o.onRow(tr, r);
      }
    }
    function sortBy(k) {
      const c = columns[k];
      const dir = sorted.k === k ? -sorted.dir : (c.firstDir || 1);
      sorted = { k: k, dir: dir };
      const key = r => c.sortKey ? c.sortKey(r) : c.get(r);
      const order = rows.slice().sort((a, b) => {
        const x = key(a), y = key(b);
        const nx = x === null || x === undefined || x === "", ny = y === null || y === undefined || y === "";
        if (nx || ny) return nx === ny ? 0 : nx ? 1 : -1;
        return (x < y ? -1 : x > y ? 1 : 0) * dir;
      });
      ths.forEach((th, j) => th.setAttribute("aria-sort", j === k ? (dir > 0 ? "ascending" : "descending") : "none"));
      render(order);
    }
    render(rows);
    return { table: t, sortBy: sortBy };
  }

  function attentionList(parent, items, withChannel, link) {
    if (!items.length) return empty(parent, "Nothing needs attention.");
    const cols = [{ key: "kind", label: "What", text: true, get: r => r.kind, show: (td, r) => el("span", { class: "tag " + r.kind }, td, r.kind) }];
    if (withChannel) cols.push({ key: "channel", label: "Channel", text: true, get: r => r.channel,
                                 show: (td, r) => { const h = link(r.channel); if (h) el("a", { href: h }, td, r.channel); else td.textContent = r.channel; } });
    cols.push({ key: "since", label: "Since", text: true, get: r => r.since },
              { key: "detail", label: "Detail", wrap: true, get: r => r.detail });
    table(parent, cols, items, { id: "attention-table", rowAttrs: r => ({ "data-channel": r.channel, "data-kind": r.kind }) });
  }

  // --- the network page --------------------------------------------------------------------------

  NS.network = function () {
    const N = window.NS_NETWORK;
    if (!N) { note(document.body, "data/network.js did not load: the site is incomplete."); return; }
    const chans = N.channels;
    const href = c => "ch/" + encodeURIComponent(c.id) + "/index.html";
    const byName = {};
    chans.forEach(c => { byName[c.channel] = c; });
    const days = N.days.count ? N.days.first + " to " + addDays(N.days.first, N.days.count - 1) : "no analysis";
    byId("summary").textContent = chans.length + " channels of the store " + N.store + "; days " + days +
      "; made " + utcText(N.made) + ". Days are each channel's local dates; times are UTC.";
    const notes = byId("notes");
    if (!N.analysis) note(notes, "Made without analysis files (--analysis): no dead days, changes, metrics or levels by day.");
    for (const m of N.missing) note(notes, "The analysis folder has no " + m + ".");
    for (const n of N.notes) note(notes, n);
    if (N.analysis) attentionList(byId("attention"), N.attention, true, ch => byName[ch] ? href(byName[ch]) : null);
    else empty(byId("attention"), "Not known without the analysis files.");

    const tail = r => r.dead_now ? "dead now" + (r.dead_because ? ": " + r.dead_because : "") : GROUP_NAMES[r.group];
    const columns = [
      { key: "rank", label: "#", get: r => r.rank, title: "order of attention" },
      { key: "net", label: "Network", text: true, get: r => r.net },
      { key: "sta", label: "Station", text: true, get: r => r.sta, show: (td, r) => el("a", { href: href(r) }, td, r.sta) },
      { key: "loc", label: "Location", text: true, get: r => r.loc, show: (td, r) => { td.textContent = r.loc === "" ? "--" : r.loc; } },
      { key: "cha", label: "Channel", text: true, get: r => r.cha, show: (td, r) => el("a", { href: href(r) }, td, r.cha) },
      { key: "days", label: "Days covered", get: r => r.days_covered, title: "local dates with an estimated window", firstDir: -1 },
      { key: "last", label: "Last day", text: true, get: r => r.last_day, firstDir: -1 },
      { key: "dead", label: "Dead days", get: r => r.dead_days, firstDir: -1 },
      { key: "change", label: "Latest change", text: true, firstDir: -1, sortKey: r => r.latest_change ? r.latest_change.first_day : null,
        get: r => r.latest_change ? r.latest_change.first_day : "",
        show: (td, r) => {
          const c = r.latest_change;
          if (!c) { td.textContent = r.changes ? "network only" : "\u2013"; return; }
          td.textContent = c.first_day + " " + c.kind + " " + signed(c.size_db) + " dB (" + c["class"] + ")";
          td.title = "in the period bands " + c.bands + " s, found in " + c.series;
        } },
      { key: "above", label: "Above NHNM (%)", get: r => r.above_pct, format: v => fmt(v), firstDir: -1,
        title: "share of the time above Peterson's high-noise model" },
      { key: "below", label: "Below NLNM (%)", get: r => r.below_pct, format: v => fmt(v), firstDir: -1,
        title: "share of the time below Peterson's low-noise model" },
      { key: "micro", label: "Microseism (dB)", get: r => r.microseism_db, format: v => fmt(v), firstDir: -1,
        title: "median daily microseism level, dB re 1 (m/s\u00b2)\u00b2/Hz" },
      { key: "state", label: "Standing", text: true, get: r => r.rank, show: (td, r) => el("span", { class: "tag " + r.group, title: tail(r) }, td, GROUP_NAMES[r.group]) }
    ];
    table(byId("channels"), columns, chans, {
      id: "channel-table", sortable: true,
      rowAttrs: r => ({ class: "group-" + r.group, "data-channel": r.channel, "data-group": r.group })
    });
    drawHeat(N, href);
    drawNetworkChanges(N);
    drawMap(N, href);
    drawn();
  };

  // The network's own changes: steps of the median of every channel's daily levels, natural rather
  // than faults, which the channels' changes are measured against.
  function drawNetworkChanges(N) {
    const host = byId("network-changes");
    if (!N.analysis) return empty(host, "Not known without the analysis files.");
    const rows = N.network_changes || [];
    if (!rows.length) return empty(host, "No change of the whole network.");
    table(host, [
      { key: "first", label: "First day", text: true, get: r => r.first_day },
      { key: "kind", label: "Kind", text: true, get: r => r.kind },
      { key: "size", label: "Size (dB)", get: r => r.size_db, format: v => signed(v) },
      { key: "before", label: "Before (dB)", get: r => r.before_db, format: v => fmt(v) },
      { key: "after", label: "After (dB)", get: r => r.after_db, format: v => fmt(v) },
      { key: "bands", label: "Period bands (s)", text: true, get: r => r.bands },
      { key: "series", label: "Found in", text: true, get: r => r.series }
    ], rows, { id: "network-change-table", rowAttrs: r => ({ "data-first-day": r.first_day }) });
  }

  function drawHeat(N, href) {
    const host = byId("heat"), select = byId("heat-band"), relative = byId("heat-relative");
    const rows = N.channels.filter(c => c.heat);
    if (!N.days.count || !rows.length) { empty(host, "No levels by day: they come from metrics.tsv of the analysis files."); return; }
    N.bands.forEach((b, i) => el("option", { value: i }, select, b + " s"));
    select.value = String(Math.min(1, N.bands.length - 1));
    const count = N.days.count, label = 190, W = Math.max(400, Math.min(1200, count * 14)), cw = W / count, rh = 18;
    const H = rows.length * rh + 44;
    function render() {
      clear(host);
      const b = Number(select.value), rel = relative.checked;
      const canvas = el("canvas", { width: label + W + 50, height: H, id: "heat-canvas", role: "img",
                                    "aria-label": "levels by day of every channel, " + N.bands[b] + " s" }, host);
      const g = canvas.getContext("2d");
      g.font = "12px system-ui, sans-serif";
      let lo = Infinity, hi = -Infinity;
      const centre = rows.map(r => median(r.heat.levels[b]));
      rows.forEach(r => r.heat.levels[b].forEach(v => { if (v !== null) { lo = Math.min(lo, v); hi = Math.max(hi, v); } }));
      const colour = (v, k) => rel ? diverging(v - centre[k], 10) : sequential((v - lo) / ((hi - lo) || 1));
      rows.forEach((r, k) => {
        const y = 4 + k * rh;
        g.fillStyle = "#222";
        g.textBaseline = "middle";
        g.fillText(r.channel, 4, y + rh / 2);
        g.fillStyle = "#eceff1";
        g.fillRect(label, y, W, rh - 2);
        r.heat.levels[b].forEach((v, i) => {
          if (v === null) return;
          g.fillStyle = colour(v, k);
          g.fillRect(label + (r.heat.first + i) * cw, y, Math.max(cw, 1), rh - 2);
        });
        g.fillStyle = "#111";
        for (const d of r.heat.dead) g.fillRect(label + d * cw, y, Math.max(cw, 1), rh - 2);
        for (const c of r.heat.changes) {
          const x = label + c.day * cw, x2 = label + (c.last + 1) * cw;
          g.strokeStyle = c["class"] === "network" ? "#777" : "#d0008a";
          g.lineWidth = 2;
          g.strokeRect(x + 1, y + 1, Math.max(x2 - x - 2, 2), rh - 4);
        }
      });
      // Months (or weeks) along the days.
      const y0 = 4 + rows.length * rh;
      g.fillStyle = "#222";
      g.strokeStyle = "#333";
      g.lineWidth = 1;
      for (const t of timeTicks(dayStart(N.days.first), dayStart(N.days.first) + count * DAY_S)) {
        const x = label + (t.v - dayStart(N.days.first)) / DAY_S * cw;
        g.beginPath(); g.moveTo(x, y0); g.lineTo(x, y0 + 5); g.stroke();
        g.textAlign = "center";
        g.fillText(t.text, x, y0 + 16);
      }
      g.textAlign = "left";
      g.fillText("local date", label + W / 2 - 30, y0 + 32);
      const at = ev => {
        const rect = canvas.getBoundingClientRect(), x = ev.clientX - rect.left, y = ev.clientY - rect.top;
        const k = Math.floor((y - 4) / rh), i = Math.floor((x - label) / cw);
        if (k < 0 || k >= rows.length || i < 0 || i >= count) return null;
        return { r: rows[k], k: k, i: i, day: addDays(N.days.first, i) };
      };
      canvas.addEventListener("mousemove", ev => {
        const p = at(ev);
        if (!p) return tip.hide();
        const j = p.i - p.r.heat.first, v = j >= 0 ? p.r.heat.levels[b][j] : null;
        let text = p.r.channel + "  " + p.day + "\n" + (v === null || v === undefined ? "no level" : v.toFixed(1) + " dB" +
                   (centre[p.k] !== null ? " (" + signed(v - centre[p.k]) + " dB from its median)" : ""));
        if (p.r.heat.dead.includes(p.i)) text += "\ndead";
        for (const c of p.r.heat.changes) if (p.i >= c.day && p.i <= c.last) text += "\n" + c.kind + " " + signed(c.size_db) + " dB (" + c["class"] + ")";
        tip.show(ev, text + "\nclick: the day's spectra");
      });
      canvas.addEventListener("mouseleave", tip.hide);
      canvas.addEventListener("click", ev => { const p = at(ev); if (p) location.href = href(p.r).replace("index.html", "day.html#" + p.day); });
      const keyRow = el("div", { class: "controls" }, host);
      if (rel) colourBar(keyRow, -10, 10, v => diverging(v, 10), "level minus the channel's median in this band (dB)");
      else colourBar(keyRow, Math.floor(lo), Math.ceil(hi), v => sequential((v - lo) / ((hi - lo) || 1)), dbLabel("(m/s^2)^2/Hz"));
      const k2 = el("div", { class: "caption" }, keyRow);
      k2.textContent = "Black: dead day. Magenta frame: a change (drifts over their days); grey frame: a change of the " +
        "whole network (natural). Light grey: no level that day. Median daily level of the " + N.bands[b] + " s band.";
    }
    select.addEventListener("change", render);
    relative.addEventListener("change", render);
    render();
  }

  function drawMap(N, href) {
    const host = byId("map");
    if (!N.places) { empty(host, "No station coordinates: the site was made without --stationxml."); return; }
    const stations = {};
    for (const c of N.channels) {
      const key = c.net + "." + c.sta;
      const s = stations[key] || (stations[key] = { name: key, channels: [], lat: null, lon: null, worst: 9 });
      s.channels.push(c);
      if (s.lat === null && c.lat !== null) { s.lat = c.lat; s.lon = c.lon; }
      s.worst = Math.min(s.worst, ["dead", "change", "was-dead", "above", "ok"].indexOf(c.group));
    }
    const all = Object.values(stations), placed = all.filter(s => s.lat !== null);
    if (!placed.length) { empty(host, "The StationXML document " + N.places + " gives the place of none of these channels."); return; }
    let la0 = Math.min(...placed.map(s => s.lat)), la1 = Math.max(...placed.map(s => s.lat));
    let lo0 = Math.min(...placed.map(s => s.lon)), lo1 = Math.max(...placed.map(s => s.lon));
    const padLa = Math.max(0.5, (la1 - la0) * 0.15), padLo = Math.max(0.5, (lo1 - lo0) * 0.15);
    la0 = Math.max(-90, la0 - padLa); la1 = Math.min(90, la1 + padLa); lo0 -= padLo; lo1 += padLo;
    const k = Math.cos((la0 + la1) / 2 * Math.PI / 180);
    const W = 760, Hmax = 520, sc = Math.min((W - 90) / ((lo1 - lo0) * k), (Hmax - 60) / (la1 - la0));
    const pw = (lo1 - lo0) * k * sc, ph = (la1 - la0) * sc, ml = 60, mt = 14;
    const s = svg("svg", { class: "chart", id: "map-svg", width: ml + pw + 250, height: mt + ph + 44, role: "img",
                           "aria-label": "map of the stations" }, host);
    const X = lon => ml + (lon - lo0) * k * sc, Y = lat => mt + (la1 - lat) * sc;
    const gstep = niceStep(Math.max(la1 - la0, lo1 - lo0), 5), grid = svg("g", { class: "grid" }, s), ax = svg("g", {}, s);
    for (let v = Math.ceil(la0 / gstep) * gstep; v <= la1; v += gstep) {
      svg("line", { x1: ml, x2: ml + pw, y1: Y(v), y2: Y(v) }, grid);
      svg("text", { x: ml - 6, y: Y(v) + 4, "text-anchor": "end" }, ax, Math.abs(v).toFixed(gstep < 1 ? 1 : 0) + "\u00b0" + (v < 0 ? "S" : "N"));
    }
    for (let v = Math.ceil(lo0 / gstep) * gstep; v <= lo1; v += gstep) {
      svg("line", { x1: X(v), x2: X(v), y1: mt, y2: mt + ph }, grid);
      svg("text", { x: X(v), y: mt + ph + 16, "text-anchor": "middle" }, ax, Math.abs(v).toFixed(gstep < 1 ? 1 : 0) + "\u00b0" + (v < 0 ? "W" : "E"));
    }
    svg("rect", { x: ml, y: mt, width: pw, height: ph, fill: "none", stroke: "#333" }, ax);
    svg("text", { x: ml + pw / 2, y: mt + ph + 36, "text-anchor": "middle" }, ax, "longitude, latitude (WGS84; graticule every " + gstep + "\u00b0)");
    const colours = ["#b3261e", "#c56a00", "#6d4c9f", "#9a7d00", "#2e7d32"];
    for (const st of placed) {
      const a = svg("a", { href: href(st.channels.slice().sort((p, q) => p.rank - q.rank)[0]), "data-station": st.name }, s);
      const dot = svg("circle", { cx: X(st.lon), cy: Y(st.lat), r: 6, fill: colours[st.worst] || "#555", stroke: "#fff", "stroke-width": 1.5 }, a);
      svg("text", { x: X(st.lon) + 9, y: Y(st.lat) + 4 }, a, st.name);
      hover(dot, st.name + "  " + st.lat.toFixed(4) + "\u00b0, " + st.lon.toFixed(4) + "\u00b0\n" +
            st.channels.map(c => c.loc + "." + c.cha + ": " + GROUP_NAMES[c.group]).join("\n"));
    }
    const lg = svg("g", {}, s);
    ["dead now", "changed", "dead days", "above the NHNM", "steady"].forEach((t, i) => {
      svg("circle", { cx: ml + pw + 24, cy: mt + 12 + i * 20, r: 6, fill: colours[i] }, lg);
      svg("text", { x: ml + pw + 36, y: mt + 16 + i * 20 }, lg, t);
    });
    svg("text", { x: ml + pw + 18, y: mt + 120 }, lg, "a station takes its worst channel");
    const missing = all.filter(s => s.lat === null).map(s => s.name);
    if (missing.length) el("p", { class: "muted" }, host, "Without a place in " + N.places + ": " + missing.join(", ") + ".");
  }

  // --- a channel's page --------------------------------------------------------------------------

  function channelHeader(C, what) {
    byId("title").textContent = C.channel + (what ? ": " + what : "");
    document.title = "Noise survey: " + C.channel + (what ? ", " + what : "");
  }

  NS.channel = function () {
    const C = window.NS_CHANNEL, D = window.NS_DAYS;
    if (!C || !D) { note(document.body, "channel.js or days.js did not load: the site is incomplete."); return; }
    channelHeader(C);
    const w = C.windows;
    byId("summary").textContent = prettyUnits(C.units) + "; " + C.first_day + " to " + C.last_day + " (local dates, " +
      C.zone + "); " + w.estimated + " windows estimated, " + w.constant + " constant, " + w.skipped +
      " skipped; settings " + C.settings + ". Times are UTC.";
    const notes = byId("notes");
    if (!C.analysis) note(notes, "Made without analysis files: no changes, dead days, metrics or weekday grid.");
    for (const m of C.missing) note(notes, "The analysis folder has no " + m + ".");
    if (!C.ground) note(notes, "Not ground motion (" + prettyUnits(C.units) + "): Peterson's models are not drawn.");
    if (C.analysis) attentionList(byId("attention"), C.attention, false);
    else empty(byId("attention"), "Not known without the analysis files.");
    drawChanges(C);
    drawDensity(C);
    drawSpectrogram(C);
    drawBandpower(C);
    drawGrid(C);
    drawCalendar(C, D);
    drawMetrics(C);
    drawn();
  };

  function drawChanges(C) {
    const host = byId("changes");
    if (!C.analysis) return empty(host, "Not known without the analysis files.");
    if (!C.changes.length) return empty(host, "No change found.");
    table(host, [
      { key: "kind", label: "Kind", text: true, get: r => r.kind },
      { key: "class", label: "Class", text: true, get: r => r["class"], title: "gain: all bands alike; cultural: working hours only; channel: this channel alone; network: the whole network (natural)" },
      { key: "first", label: "First day", text: true, get: r => r.first_day, show: (td, r) => el("a", { href: "day.html#" + r.first_day }, td, r.first_day) },
      { key: "last", label: "Last day", text: true, get: r => r.last_day },
      { key: "size", label: "Size (dB)", get: r => r.size_db, format: v => signed(v) },
      { key: "slope", label: "Slope (dB/30 d)", get: r => r.slope_db_per_30d, format: v => signed(v) },
      { key: "before", label: "Before (dB)", get: r => r.before_db, format: v => fmt(v) },
      { key: "after", label: "After (dB)", get: r => r.after_db, format: v => fmt(v) },
      { key: "bands", label: "Period bands (s)", text: true, get: r => r.bands },
      { key: "series", label: "Found in", text: true, get: r => r.series }
    ], C.changes, { id: "change-table", rowAttrs: r => ({ "data-first-day": r.first_day, "data-kind": r.kind, "data-class": r["class"] }) });
  }

  function drawDensity(C) {
    const host = byId("density"), S = C.stats;
    if (S) {
      const p = S.periods, pmin = Math.min(...p), pmax = Math.max(...p);
      const yr = range([S.p5, S.p95, C.ground ? modelRange(pmin, pmax) : []], 3);
      const items = [{ label: "5 to 95 %", colour: "#6baed6", kind: "band", opacity: 0.3 },
                     { label: "10 to 90 %", colour: "#2171b5", kind: "band", opacity: 0.35 },
                     { label: "median (50 %)", colour: "#08306b", width: 2.5 }];
      const c = chart(host, { title: C.channel + ": percentiles of " + C.windows.estimated + " robust estimates",
                              x: { type: "log", min: pmin, max: pmax, label: "period (s)" }, y: Object.assign(yr, { label: dbLabel(C.units) }) });
      c.svg.setAttribute("id", "percentile-chart");
      band(c, p, S.p5, S.p95, { fill: "#6baed6", "fill-opacity": 0.3 });
      band(c, p, S.p10, S.p90, { fill: "#2171b5", "fill-opacity": 0.35 });
      line(c, p, S.p50, { stroke: "#08306b", "stroke-width": 2.5 });
      cutMarks(c, p, p.map((x, i) => S.marks[i].indexOf("cut") >= 0), S.p50, items);
      legend(c, items.concat(C.ground ? models(c, pmin, pmax) : []));
      hover(c.svg, ev => {
        const best = nearestPeriod(c, p, ev);
        return periodText(p[best]) + " s: median " + fmt(S.p50[best]) + " dB, 10-90 % " + fmt(S.p10[best]) + " to " + fmt(S.p90[best]);
      });
    } else {
      empty(host, "No percentiles: " + (C.images.note || "the report found no estimated window."));
    }
    if (C.images.density) {
      const f = el("div", { class: "figure" }, host);
      el("img", { src: C.images.density, alt: "probability density of " + C.channel, width: 1000 }, f);
      el("div", { class: "caption" }, f, "The report's probability density: the share of windows in each 1 dB bin per band, " +
         "percentiles and Peterson's models (noisesurvey report).");
    }
  }

  function drawSpectrogram(C) {
    const host = byId("spectrogram");
    if (!C.images.spectrogram) return empty(host, "Not drawn" + (C.images.note ? ": " + C.images.note : "."));
    const f = el("div", { class: "figure" }, host);
    el("img", { src: C.images.spectrogram, alt: "spectrogram of " + C.channel, width: 1000 }, f);
    el("div", { class: "caption" }, f, "Robust estimates of every window over time (UTC), period on the left axis, " +
       "power in colour; white where windows are missing (noisesurvey report).");
  }

  function drawBandpower(C) {
    const host = byId("bandpower"), B = C.bandpower;
    if (!B || !B.t.length) return empty(host, "No band levels: " + (C.images.note || "no estimated window."));
    const xs = B.t.map(t => B.t0 + t);
    const x0 = xs[0], x1 = Math.max(xs[xs.length - 1] + 3600, x0 + DAY_S);
    const step = xs.length > 1 ? Math.min(...xs.slice(1).map((x, i) => x - xs[i]).filter(d => d > 0)) : 3600;
    const shown = B.bands.map(() => true);
    const controls = el("div", { class: "controls" }, host), area = el("div", {}, host);
    B.bands.forEach((b, i) => {
      const l = el("label", {}, controls);
      const box = el("input", { type: "checkbox", checked: "" }, l);
      l.appendChild(document.createTextNode(" " + b + " s"));
      box.addEventListener("change", () => { shown[i] = box.checked; render(); });
    });
    function render() {
      clear(area);
      const yr = range(B.v.filter((v, i) => shown[i]), 3);
      const c = chart(area, { width: 1150, height: 440, title: C.channel + ": power of period bands per window (robust estimates)",
                              x: { type: "time", min: x0, max: x1, label: "time (UTC)" }, y: Object.assign(yr, { label: dbLabel(C.units) }) });
      c.svg.setAttribute("id", "bandpower-chart");
      const items = [];
      // Changes: a step at its first day, a drift shaded over its days (the channel's local dates).
      for (const ch of C.changes || []) {
        const a = dayStart(ch.first_day), b = dayStart(ch.last_day) + DAY_S;
        const colour = ch["class"] === "network" ? "#888" : "#d0008a";
        const mark = svg("g", { class: "change-mark", "data-first-day": ch.first_day }, c.plot);
        if (ch.kind === "drift") svg("rect", { x: c.sx(a), y: c.m.t, width: Math.max(1, c.sx(b) - c.sx(a)), height: c.ph, fill: colour, "fill-opacity": 0.12 }, mark);
        svg("line", { x1: c.sx(a), x2: c.sx(a), y1: c.m.t, y2: c.m.t + c.ph, stroke: colour, "stroke-width": 2 }, mark);
        svg("text", { x: c.sx(a) + 4, y: c.m.t + 14, fill: colour }, mark, ch.kind + " " + signed(ch.size_db) + " dB");
        hover(mark, ch.kind + " from " + ch.first_day + (ch.kind === "drift" ? " to " + ch.last_day : "") + ": " +
              signed(ch.size_db) + " dB in " + ch.bands + " s (" + ch["class"] + ")");
      }
      if ((C.changes || []).length) items.push({ label: "change (step; drift shaded)", colour: "#d0008a" }, { label: "change of the network", colour: "#888" });
      C.epochs.forEach((e, i) => {
        if (i === 0) return;
        const t = Date.parse(e.t) / 1000, g = svg("g", { class: "epoch-mark" }, c.plot);
        svg("line", { x1: c.sx(t), x2: c.sx(t), y1: c.m.t, y2: c.m.t + c.ph, stroke: "#444", "stroke-width": 1.5, "stroke-dasharray": "3 3" }, g);
        svg("text", { x: c.sx(t) + 4, y: c.m.t + c.ph - 6, fill: "#444" }, g, "epoch " + (e.key || "none"));
        hover(g, "response epoch " + (e.key || "none") + " from " + utcText(e.t));
      });
      if (C.epochs.length > 1) items.push({ label: "new response epoch", colour: "#444", dash: "3 3", width: 1.5 });
      B.bands.forEach((b, i) => {
        if (!shown[i]) return;
        line(c, xs, B.v[i], { stroke: BAND_COLOURS[i % BAND_COLOURS.length], "stroke-width": 1.2 }, step * 1.5);
        items.unshift({ label: b + " s", colour: BAND_COLOURS[i % BAND_COLOURS.length] });
      });
      legend(c, items);
    }
    render();
    el("div", { class: "caption" }, host, "Each window's power in each period band, the mean in power of its unmarked " +
       "bands inside it; lines break where windows are missing.");
  }

  function drawGrid(C) {
    const host = byId("grid"), select = byId("grid-band");
    const bands = Object.keys((C.grid) || {});
    if (!bands.length) return empty(host, C.analysis ? "No weekday-by-hour grid in the analysis files." : "Not known without the analysis files.");
    bands.forEach(b => el("option", { value: b }, select, b + " s"));
    const DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
    function render() {
      clear(host);
      const G = C.grid[select.value], centre = median(G.median);
      const cw = 34, ch = 26, ml = 50, mt = 24;
      const s = svg("svg", { class: "chart", id: "grid-chart", width: ml + 24 * cw + 20, height: mt + 7 * ch + 44, role: "img",
                             "aria-label": "weekday by hour, " + select.value + " s" }, host);
      for (let d = 0; d < 7; d++) {
        svg("text", { x: ml - 8, y: mt + d * ch + ch / 2 + 4, "text-anchor": "end" }, s, DAYS[d]);
        for (let h = 0; h < 24; h++) {
          const v = G.median[d * 24 + h], n = G.windows[d * 24 + h];
          const r = svg("rect", { x: ml + h * cw, y: mt + d * ch, width: cw - 1, height: ch - 1,
                                  fill: v === null ? "#eceff1" : diverging(v - centre, 10) }, s);
          hover(r, DAYS[d] + " " + String(h).padStart(2, "0") + ":00 local (" + C.zone + ")\n" +
                (v === null ? "no window" : v.toFixed(1) + " dB, median of " + n + " windows (" + signed(v - centre) + " dB)"));
        }
      }
      for (let h = 0; h < 24; h += 2) svg("text", { x: ml + h * cw + cw / 2, y: mt - 6, "text-anchor": "middle" }, s, String(h));
      svg("text", { x: ml + 12 * cw, y: mt + 7 * ch + 18, "text-anchor": "middle" }, s, "local hour of the window's start (" + C.zone + ")");
      colourBar(host, -10, 10, v => diverging(v, 10), "median level minus its median over the week (dB), " + select.value + " s; median " + fmt(centre) + " dB");
    }
    select.addEventListener("change", render);
    render();
  }

  function drawCalendar(C, D) {
    const host = byId("days");
    if (!D.days.length) return empty(host, "No day.");
    el("p", { class: "muted" }, host, "Every local date (" + D.zone + ") with windows; a framed day (the last " +
       D.recent.length + ") shows each window's spectrum, older days their daily summary. Dark: no estimated window.");
    const jump = el("div", { class: "controls" }, host);
    const lab = el("label", {}, jump, "Go to the day ");
    const input = el("input", { type: "date", id: "day-input", min: D.days[0].d, max: D.days[D.days.length - 1].d,
                                value: D.days[D.days.length - 1].d }, lab);
    const go = el("a", { href: "day.html#" + input.value, id: "day-go" }, jump, "open");
    input.addEventListener("change", () => { go.setAttribute("href", "day.html#" + input.value); });
    const cal = el("div", { class: "calendar", id: "calendar" }, host);
    const have = {};
    D.days.forEach(d => { have[d.d] = d; });
    const recent = new Set(D.recent);
    let month = "", body = null;
    for (let day = D.days[0].d.slice(0, 8) + "01"; day <= D.days[D.days.length - 1].d; day = addDays(day, 1)) {
      if (day.slice(0, 7) !== month) {
        month = day.slice(0, 7);
        const box = el("div", { class: "month" }, cal, month);
        const t = el("table", {}, box);
        const hr = el("tr", {}, t);
        ["M", "T", "W", "T", "F", "S", "S"].forEach(x => el("th", {}, hr, x));
        body = t;
        const wd = (new Date(day + "T00:00:00Z").getUTCDay() + 6) % 7;
        body.appendChild(el("tr"));
        for (let k = 0; k < wd; k++) el("td", {}, body.lastChild);
      } else if ((new Date(day + "T00:00:00Z").getUTCDay() + 6) % 7 === 0) {
        body.appendChild(el("tr"));
      }
      const d = have[day];
      const td = el("td", { class: (d ? (d.e === 0 ? "dead" : "data") : "none") + (recent.has(day) ? " recent" : "") }, body.lastChild);
      if (d) el("a", { href: "day.html#" + day, title: day + ": " + d.e + " estimated, " + d.c + " constant, " + d.s + " skipped" }, td, String(Number(day.slice(8))));
      else td.textContent = String(Number(day.slice(8)));
    }
  }

  function drawMetrics(C) {
    const host = byId("metrics");
    if (!C.analysis || !C.metrics.rows.length) return empty(host, C.analysis ? "No rows for this channel in metrics.tsv." : "Not known without the analysis files.");
    const cols = [
      { key: "date", label: "Date", text: true, get: r => r[0], show: (td, r) => el("a", { href: "day.html#" + r[0] }, td, r[0]) },
      { key: "windows", label: "Estimated", get: r => r[1] }, { key: "constant", label: "Constant", get: r => r[2] },
      { key: "skipped", label: "Skipped", get: r => r[3] },
      { key: "coverage", label: "Coverage", get: r => r[4], format: v => fmt(v, 2) },
      { key: "above", label: "Above NHNM (%)", get: r => r[5], format: v => fmt(v) },
      { key: "below", label: "Below NLNM (%)", get: r => r[6], format: v => fmt(v) },
      { key: "micro", label: "Microseism (dB)", get: r => r[7], format: v => fmt(v) },
      { key: "dead", label: "Dead", text: true, get: r => r[8] ? r[9] : "" },
      { key: "epochs", label: "Epochs", text: true, get: r => r[10] }
    ];
    C.metrics.bands.forEach((b, i) => {
      cols.push({ key: "level" + i, label: b + " s (dB)", get: r => r[11][i], format: v => fmt(v),
                  title: "median level; day / night in the tooltip" });
    });
    const scroll = el("div", { class: "scroll" }, host);
    table(scroll, cols, C.metrics.rows, { id: "metrics-table", sortable: true,
      rowAttrs: r => ({ "data-date": r[0], title: C.metrics.bands.map((b, i) => b + " s: day " + fmt(r[12][i]) + ", night " + fmt(r[13][i]) + " dB").join("; ") }) });
    el("div", { class: "caption" }, host, "Local dates (" + C.zone + "). Levels: the day's median of the windows' band levels, dB re 1 " +
       prettyUnits(C.units) + "; coverage: share of the day inside estimated windows.");
  }

  // --- the day view ------------------------------------------------------------------------------

  NS.day = function () {
    const C = window.NS_CHANNEL, D = window.NS_DAYS;
    if (!C || !D) { note(document.body, "channel.js or days.js did not load: the site is incomplete."); return; }
    const index = {};
    D.days.forEach((d, i) => { index[d.d] = i; });
    let current = null, selected = 0;
    function show() {
      drawn(false);
      let day = decodeURIComponent(location.hash.slice(1));
      if (!(day in index)) day = D.recent.length ? D.recent[D.recent.length - 1] : D.days.length ? D.days[D.days.length - 1].d : "";
      current = day;
      channelHeader(C, day);
      const nav = clear(byId("daynav")), i = index[day];
      if (i > 0) el("a", { href: "#" + D.days[i - 1].d, id: "prev-day" }, nav, "\u2190 " + D.days[i - 1].d);
      el("b", {}, nav, day);
      if (i + 1 < D.days.length) el("a", { href: "#" + D.days[i + 1].d, id: "next-day" }, nav, D.days[i + 1].d + " \u2192");
      clear(byId("notes"));
      clear(byId("spectra"));
      clear(byId("windows"));
      if (!D.days.length) { empty(byId("spectra"), "No day."); drawn(); return; }
      const d = D.days[i];
      byId("summary").textContent = "Local date " + day + " (" + D.zone + "): " + d.e + " windows estimated, " + d.c +
        " constant, " + d.s + " skipped. Times are UTC" + (D.zone !== "UTC" ? ", local times (" + D.zone + ") beside them." : ".");
      if (D.recent.indexOf(day) >= 0) {
        byId("day-heading").textContent = "Each window's spectrum";
        const s = el("script", { src: "day/" + day + ".js", charset: "utf-8" });
        s.addEventListener("error", () => { note(byId("notes"), "day/" + day + ".js is missing from the site."); drawn(); });
        document.body.appendChild(s);
      } else {
        byId("day-heading").textContent = "The day's summary";
        empty(byId("windows"), "Days older than the last " + D.recent.length + " keep no window one by one.");
        summary(d);
        drawn();
      }
    }
    function summary(d) {
      const host = byId("spectra");
      note(byId("notes"), "Older than the last " + D.recent.length + " days: the day is kept as a summary of its windows " +
           "(median and 10 to 90 % of their robust estimates).");
      const p = D.periods;
      if (!d.p50) return empty(host, "No estimated window this day.");
      const pmin = Math.min(...p), pmax = Math.max(...p);
      const yr = range([d.p10, d.p90, C.ground ? modelRange(pmin, pmax) : []], 3);
      const c = chart(host, { title: C.channel + " on " + d.d + ": " + d.e + " robust estimates",
                              x: { type: "log", min: pmin, max: pmax, label: "period (s)" }, y: Object.assign(yr, { label: dbLabel(D.units) }) });
      c.svg.setAttribute("id", "day-chart");
      band(c, p, d.p10, d.p90, { fill: "#2171b5", "fill-opacity": 0.3 });
      line(c, p, d.p50, { stroke: "#08306b", "stroke-width": 2.5 });
      legend(c, [{ label: "10 to 90 % of the windows", colour: "#2171b5", kind: "band" },
                 { label: "median of the windows", colour: "#08306b", width: 2.5 }].concat(C.ground ? models(c, pmin, pmax) : []));
    }
    function windows(data) {
      const est = data.windows.filter(w => w.s === "estimated" && w.r);
      const host = byId("spectra"), list = byId("windows");
      selected = Math.min(selected, Math.max(0, est.length - 1));
      function render() {
        clear(host);
        if (!est.length) return empty(host, "No estimated window this day.");
        const w = est[selected], p = w.periods || D.periods, pmin = Math.min(...p), pmax = Math.max(...p);
        const units = w.units || D.units;
        const yr = range([w.lo, w.hi, w.p, C.ground ? modelRange(pmin, pmax) : []].concat(est.map(x => x.r)), 3);
        const c = chart(host, { title: C.channel + ", window of " + utcText(w.t) + (localTime(w.t, D.zone) ? " (" + localTime(w.t, D.zone) + " local)" : ""),
                                x: { type: "log", min: pmin, max: pmax, label: "period (s)" }, y: Object.assign(yr, { label: dbLabel(units) }) });
        c.svg.setAttribute("id", "day-chart");
        est.forEach((x, k) => { if (k !== selected && !x.periods) line(c, p, x.r, { stroke: "#b0b7bf", "stroke-width": 0.8 }); });
        const cut = p.map((x, i) => w.m && (w.m[i] & 1));
        const unmarked = a => a.map((v, i) => cut[i] ? null : v);
        band(c, p, unmarked(w.lo), unmarked(w.hi), { fill: "#6baed6", "fill-opacity": 0.45 });
        line(c, p, unmarked(w.p), { stroke: "#d62728", "stroke-width": 1.6 });
        line(c, p, unmarked(w.r), { stroke: "#08519c", "stroke-width": 2.4, id: "selected-robust" });
        const items = [{ label: "robust estimate", colour: "#08519c", width: 2.4 },
                       { label: "95 % jackknife limits", colour: "#6baed6", kind: "band", opacity: 0.45 },
                       { label: "plain average", colour: "#d62728", width: 1.6 },
                       { label: "the day's other windows\n(robust)", colour: "#b0b7bf", width: 1 }];
        cutMarks(c, p, cut, w.r, items);
        legend(c, items.concat(C.ground ? models(c, pmin, pmax) : []));
        hover(c.svg, ev => {
          const best = nearestPeriod(c, p, ev);
          return periodText(p[best]) + " s: robust " + fmt(w.r[best]) + " dB (" + fmt(w.lo[best]) + " to " + fmt(w.hi[best]) +
                 "), plain " + fmt(w.p[best]) + " dB";
        });
        list.querySelectorAll("tr[data-index]").forEach(tr => tr.classList.toggle("sel", Number(tr.dataset.index) === selected));
        list.querySelectorAll("tr[data-index] td").forEach(td => td.classList.toggle("sel", Number(td.parentNode.dataset.index) === selected));
      }
      const cols = [{ key: "t", label: "Start (UTC)", text: true, get: w => utcText(w.t) }];
      if (D.zone !== "UTC") cols.push({ key: "local", label: "Local (" + D.zone + ")", text: true, get: w => localTime(w.t, D.zone) });
      cols.push({ key: "s", label: "State", text: true, get: w => w.s },
                { key: "e", label: "Response epoch", text: true, get: w => w.e || "none" },
                { key: "cov", label: "Coverage", get: w => w.cov, format: v => fmt(v, 2) },
                { key: "sec", label: "Sections", get: w => w.sec });
      table(list, cols, data.windows, { id: "window-table", rowAttrs: w => {
        const k = est.indexOf(w);
        return k >= 0 ? { "data-index": k, class: "win" } : { class: "win-" + w.s };
      }, onRow: (tr, w) => {
        const k = est.indexOf(w);
        if (k >= 0) tr.addEventListener("click", () => { selected = k; render(); });
      } });
      el("div", { class: "caption" }, list, "Click an estimated window to draw its spectrum.");
      render();
      drawn();
    }
    window.NS_DAY = function (data) { if (data.d === current) windows(data); };
    window.addEventListener("hashchange", () => { selected = 0; show(); });
    show();
  };
})();
