// The viewer's page: lanes of min/max columns fetched from the server for exactly the view shown,
// a UTC time axis, pan and zoom, cursor values, selections, time bins, annotations and media playback;
// marking selections and annotations and scoring epochs, saved by the server as they change.
// Times are microseconds on the recording's common axis unless a name says otherwise.
'use strict';

(function () {
  const LABEL_WIDTH = 180;
  const TICK_LABEL_WIDTH = 46;  // the right part of a signal lane's label column: its value labels
  const SIGNAL_HEIGHT = 92;
  const SPAN_HEIGHT = 30;
  const ANNOTATION_HEIGHT = 44;
  const HYPNOGRAM_HEIGHT = 64;
  const MIN_LANE_HEIGHT = 24;
  const MAX_LANE_HEIGHT = 600;
  const MIN_SPAN = 100;  // µs: far below one sample of any signal, so single samples can be reached
  const ZOOM_STEP = 1.5;  // the span per wheel notch (100 units of deltaY) and per + or - key
  const SELECTION_COLOR = '#f39c12';

  const $ = (id) => document.getElementById(id);
  // Drawn at random for each load of the page, so that the server stops computing a redraw once this
  // page asks for a newer view, and no other page's views overtake it.
  // The API answers requests that carry the run's token in this header, which a page of another
  // origin cannot send; the server sends a load without it to the address with it.
  const apiHeaders = { 'X-Strm-Token': new URLSearchParams(location.search).get('token') || '' };
  const pageId = Array.from(crypto.getRandomValues(new Uint8Array(16)),
    (byte) => byte.toString(16).padStart(2, '0')).join('');
  const lanesBox = $('lanes');
  const stack = $('lane-stack');
  const axis = $('axis');
  const audio = $('audio');
  const video = $('video');

  const state = {
    recording: null,
    lanes: [],          // per lane: description, elements, height, shown, data
    from: 0,
    to: 1,
    cursor: null,       // the pinned cursor: where playback starts
    hover: null,
    request: null,      // the columns request in flight: { controller, key }
    views: 0,           // columns requests sent: each names its view by this number and the page by pageId
    timing: null,       // the wheel event being timed: { start, key }
    timings: [],        // ms from wheel event to the finished frame
    playing: false,
    clock: null,        // the media element playback follows, with its mapping to the axis
    videoMedia: null,
    drawQueued: false,
    fetchQueued: false,
    urlTimer: 0,
    marks: null,        // what GET api/marks answers: { columns, marks: list, files }
    fixedSelections: [],  // the manifest's selections by annotation pattern, not edited here
    chosen: null,       // the mark the editor shows
    undo: [],           // the marks before each change, as JSON
    saveTimer: 0,
    saving: false,
    saveAgain: false,
    unsaved: false,
    saves: 0,           // saves answered as done
    scoring: { on: false, epoch: 30e6, window: 30e6, states: [], at: 0 },
    filter: { hp: 0, lp: 0, notch: 0 },  // Hz, 0: off; of every lane without one of its own
    laneFilters: {},    // lane index → its own filter
  };

  // ---- time formatting and ticks -------------------------------------------------------------

  const pad = (n, width) => String(n).padStart(width, '0');

  function clockParts(absoluteUs) {
    const us = Math.round(absoluteUs);
    return { date: new Date(Math.floor(us / 1000)), micro: ((us % 1e6) + 1e6) % 1e6 };
  }

  function formatDate(date) {
    return date.getUTCFullYear() + '-' + pad(date.getUTCMonth() + 1, 2) + '-' + pad(date.getUTCDate(), 2);
  }

  // Rounded to its last decimal, halves up, as `strm info` and `render` round.
  function formatClock(absoluteUs, decimals) {
    const unit = Math.pow(10, 6 - decimals);
    const { date, micro } = clockParts(Math.floor(Math.round(absoluteUs) / unit + 0.5) * unit);
    let text = pad(date.getUTCHours(), 2) + ':' + pad(date.getUTCMinutes(), 2) + ':' + pad(date.getUTCSeconds(), 2);
    if (decimals > 0)
      text += '.' + pad(micro, 6).slice(0, decimals);
    return text;
  }

  function formatSpan(us) {
    const s = us / 1e6;
    if (s >= 3600)
      return (s / 3600).toFixed(s >= 36000 ? 1 : 2) + ' h';
    if (s >= 60)
      return (s / 60).toFixed(1) + ' min';
    if (s >= 1)
      return s.toFixed(2) + ' s';
    if (s >= 1e-3)
      return (s * 1e3).toFixed(2) + ' ms';
    return us.toFixed(0) + ' µs';
  }

  const TICK_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5,
    1e6, 2e6, 5e6, 1e7, 15e6, 3e7, 6e7, 12e7, 3e8, 6e8, 9e8, 18e8, 36e8, 72e8, 108e8, 216e8, 432e8, 864e8];

  function timeTicks(width) {
    const span = state.to - state.from;
    const maxTicks = Math.max(2, Math.floor(width / 110));
    let step = TICK_STEPS.find((s) => span / s <= maxTicks);
    if (step === undefined)
      step = 864e8 * Math.ceil(span / maxTicks / 864e8);
    const decimals = step >= 1e6 ? 0 : Math.min(6, Math.ceil(-Math.log10(step / 1e6) - 1e-9));
    const reference = state.recording.reference;
    const ticks = [];
    let lastDay = '';
    for (let abs = Math.ceil((reference + state.from) / step) * step; abs <= reference + state.to; abs += step) {
      // A relative axis counts from time 0 at the epoch: its days are counted, not dated.
      const day = state.recording.relative ? 'day ' + (Math.floor(abs / 864e8) + 1) : formatDate(clockParts(abs).date);
      let label = step >= 864e8 ? day : step >= 6e7 ? formatClock(abs, 0).slice(0, 5) : formatClock(abs, decimals);
      const sub = day !== lastDay && step < 864e8 && !(state.recording.relative && abs < 864e8) ? day : '';
      ticks.push({ t: abs - reference, label, sub });
      lastDay = day;
    }
    return ticks;
  }

  // ---- geometry --------------------------------------------------------------------------------

  function plotWidth() {
    return Math.max(1, Math.floor(lanesBox.clientWidth - LABEL_WIDTH));
  }

  const toX = (t, width) => (t - state.from) / (state.to - state.from) * width;
  const toTime = (x, width) => state.from + x / width * (state.to - state.from);

  function fullRange() {
    const r = state.recording;
    return r.to > r.from ? [r.from, r.to] : [r.from - 5e5, r.from + 5e5];
  }

  function setView(from, to) {
    const [lo, hi] = fullRange();
    const margin = (hi - lo) * 0.1;
    let span = Math.min(Math.max(to - from, MIN_SPAN), hi - lo + 2 * margin);
    from = Math.min(Math.max(from, lo - margin), hi + margin - span);
    state.from = from;
    state.to = from + span;
    viewChanged();
  }

  function zoomAbout(t, factor) {
    const span = (state.to - state.from) * factor;
    const fraction = (t - state.from) / (state.to - state.from);
    setView(t - fraction * span, t - fraction * span + span);
  }

  function pan(fraction) {
    const span = state.to - state.from;
    setView(state.from + fraction * span, state.to + fraction * span);
  }

  // ---- lanes -----------------------------------------------------------------------------------

  function defaultHeight(description) {
    return { span: SPAN_HEIGHT, annotations: ANNOTATION_HEIGHT, marks: ANNOTATION_HEIGHT,
      hypnogram: HYPNOGRAM_HEIGHT }[description.kind] || SIGNAL_HEIGHT;
  }

  function buildLanes() {
    const hidden = new Set(state.url.hide);
    // After the recording's own lanes: the marks made here, and the hypnogram over the whole recording.
    const descriptions = state.recording.lanes.concat([
      { kind: 'marks', name: 'Marks', subName: state.marks.files.events, color: '#1b4f72', bins: [] },
      { kind: 'hypnogram', name: 'Hypnogram', subName: 'the whole recording', color: '#1b4f72', bins: [] }]);
    descriptions.forEach((description, index) => {
      const lane = {
        index,
        d: description,
        height: state.url.heights[index] || defaultHeight(description),
        shown: !hidden.has(index),
        data: null,
        drawn: null,
      };
      const row = document.createElement('div');
      row.className = 'lane';
      row.dataset.lane = index;
      const label = document.createElement('div');
      label.className = 'label';
      label.innerHTML = '<div class="name"></div><div class="sub"></div><div class="unit"></div><div class="value"></div>' +
        '<div class="filter"></div>';
      label.querySelector('.name').textContent = description.name;
      label.querySelector('.name').style.color = description.color;
      label.querySelector('.sub').textContent = description.subName || '';
      label.querySelector('.unit').textContent = description.unit || description.note || '';
      if (description.kind === 'signal') {
        lane.tickCanvas = document.createElement('canvas');
        lane.tickCanvas.className = 'ticks';
        label.classList.add('with-ticks');
        label.append(lane.tickCanvas);
      }
      const canvas = document.createElement('canvas');
      const handle = document.createElement('div');
      handle.className = 'resize';
      handle.title = 'Drag to resize the lane';
      row.append(label, canvas, handle);
      stack.append(row);
      lane.row = row;
      lane.canvas = canvas;
      lane.valueBox = label.querySelector('.value');
      lane.filterBox = label.querySelector('.filter');
      attachResize(lane, handle);

      const item = document.createElement('li');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = lane.shown;
      box.id = 'show-lane-' + index;
      const text = document.createElement('label');
      text.htmlFor = box.id;
      text.textContent = description.name + (description.subName ? ' · ' + description.subName : '');
      box.addEventListener('change', () => {
        lane.shown = box.checked;
        layoutLanes();
        viewChanged();
      });
      item.append(box, text);
      $('lane-list').append(item);
      state.lanes.push(lane);
    });
    layoutLanes();
  }

  function layoutLanes() {
    for (const lane of state.lanes) {
      lane.row.classList.toggle('hidden', !lane.shown);
      lane.row.style.height = lane.height + 'px';
    }
  }

  function attachResize(lane, handle) {
    handle.addEventListener('pointerdown', (event) => {
      event.stopPropagation();
      handle.setPointerCapture(event.pointerId);
      const startY = event.clientY;
      const startHeight = lane.height;
      const move = (e) => {
        lane.height = Math.round(Math.min(Math.max(startHeight + e.clientY - startY, MIN_LANE_HEIGHT), MAX_LANE_HEIGHT));
        lane.row.style.height = lane.height + 'px';
        queueDraw();
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        viewChanged();
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
    });
  }

  // The shown lanes that lie, at least partly, in the scrolled viewport.
  function visibleLanes() {
    const top = lanesBox.scrollTop;
    const bottom = top + lanesBox.clientHeight;
    return state.lanes.filter((lane) => lane.shown && lane.row.offsetTop < bottom &&
      lane.row.offsetTop + lane.height > top);
  }

  // ---- fetching --------------------------------------------------------------------------------

  function viewKey(columns) {
    return Math.round(state.from) + ':' + Math.round(state.to) + ':' + columns + ':' + filterKey();
  }

  // ---- filters: high-pass, low-pass and notch, computed by the server from the samples read --------

  const FILTERS = ['hp', 'lp', 'notch'];
  const isOn = (filter) => FILTERS.some((name) => filter[name] > 0);
  // A lane's own filter where it has one, else the one of all lanes.
  const filterOf = (lane) => state.laneFilters[lane.index] || state.filter;

  // The filters of the lanes asked for: one value each for all of them, or one per lane.
  function filterQuery(lanes) {
    const own = lanes.some((lane) => state.laneFilters[lane.index]);
    let query = '';
    for (const name of FILTERS) {
      const values = (own ? lanes : lanes.slice(0, 1)).map((lane) => Math.round(filterOf(lane)[name] * 1000));
      if (values.some((value) => value > 0))
        query += '&' + name + '=' + values.join(',');
    }
    return query;
  }

  // Every setting at once, for the views' keys.
  const filterKey = () => JSON.stringify([state.filter, state.laneFilters]);

  function filterText(filter) {
    const parts = [];
    if (filter.hp > 0)
      parts.push('HP ' + filter.hp + ' Hz');
    if (filter.lp > 0)
      parts.push('LP ' + filter.lp + ' Hz');
    if (filter.notch > 0)
      parts.push('notch ' + filter.notch + ' Hz');
    return parts.join(', ');
  }

  const formatFilter = (filter) => FILTERS.filter((name) => filter[name] > 0)
    .map((name) => name + ':' + filter[name]).join(',');

  // hp:0.3,lp:35,notch:50, as the address keeps it.
  function parseFilter(text) {
    const filter = { hp: 0, lp: 0, notch: 0 };
    for (const item of (text || '').split(',')) {
      const [name, value] = item.split(':');
      const hz = Number(value);
      if (name in filter && hz > 0 && hz <= 1e6)
        filter[name] = hz;
    }
    return filter;
  }

  // The side panel edits the filter of all lanes, or of the lane chosen there.
  function editedFilter() {
    const lane = $('filter-lane').value;
    return lane === 'all' ? state.filter : state.laneFilters[lane] || state.filter;
  }

  function showFilter() {
    const filter = editedFilter();
    $('filter-hp').value = filter.hp || '';
    $('filter-lp').value = filter.lp || '';
    $('filter-notch').value = String(filter.notch || 0);
  }

  function attachFilterInput() {
    for (const lane of state.lanes) {
      if (lane.d.kind !== 'signal')
        continue;
      const option = document.createElement('option');
      option.value = String(lane.index);
      option.textContent = lane.d.name + (lane.d.subName ? ' · ' + lane.d.subName : '');
      $('filter-lane').append(option);
    }
    $('filter-lane').addEventListener('change', showFilter);
    for (const id of ['filter-hp', 'filter-lp', 'filter-notch']) {
      $(id).addEventListener('change', () => {
        const filter = parseFilter('hp:' + $('filter-hp').value + ',lp:' + $('filter-lp').value + ',notch:' +
          $('filter-notch').value);
        const lane = $('filter-lane').value;
        if (lane === 'all')
          state.filter = filter;
        else
          state.laneFilters[lane] = filter;
        showFilter();
        viewChanged();
      });
    }
    $('filter-reset').addEventListener('click', () => {
      delete state.laneFilters[$('filter-lane').value];
      showFilter();
      viewChanged();
    });
  }

  function viewChanged() {
    queueDraw();
    queueFetch();
    scheduleUrl();
    updateHeader();
  }

  // After the events of this task (a burst of wheel events asks once), without waiting for a frame.
  function queueFetch() {
    if (state.fetchQueued)
      return;
    state.fetchQueued = true;
    setTimeout(() => {
      state.fetchQueued = false;
      fetchColumns();
    }, 0);
  }

  // The answers of the last views, per lane, so that zooming back to a view draws it at once.
  const CACHED_VIEWS = 48;
  const cache = new Map();  // key → Map(lane index → data), oldest first

  function remember(data, lane) {
    let views = cache.get(data.key);
    if (!views) {
      views = new Map();
      cache.set(data.key, views);
      if (cache.size > CACHED_VIEWS)
        cache.delete(cache.keys().next().value);
    }
    views.set(lane.index, data);
  }

  function fetchColumns() {
    const columns = plotWidth();
    const key = viewKey(columns);
    const cached = cache.get(key);
    let found = false;
    for (const lane of visibleLanes()) {
      if (cached && cached.has(lane.index) && (!lane.data || lane.data.key !== key)) {
        lane.data = cached.get(lane.index);
        found = true;
      }
    }
    if (found)
      drawNow();
    const wanted = visibleLanes().filter((lane) => lane.d.kind === 'signal' && (!lane.data || lane.data.key !== key));
    if (state.request) {
      if (state.request.key === key && wanted.every((lane) => state.request.lanes.includes(lane)))
        return;
      state.request.controller.abort();  // overtaken by this view
      state.request = null;
    }
    if (wanted.length === 0) {
      finishTiming(key);
      return;
    }
    const controller = new AbortController();
    const request = { controller, key, lanes: wanted };
    state.request = request;
    const from = Math.round(state.from);
    const to = Math.max(Math.round(state.to), from + 1);
    const url = 'api/columns?from=' + from + '&to=' + to + '&columns=' + columns + '&lanes=' +
      wanted.map((lane) => lane.index).join(',') + filterQuery(wanted) + '&page=' + pageId + '&view=' + ++state.views;
    fetch(url, { signal: controller.signal, credentials: 'same-origin', headers: apiHeaders })
      .then((response) => {
        if (response.status === 409)
          return null;  // overtaken by a newer view, whose answer is on its way
        if (!response.ok)
          throw new Error('columns: HTTP ' + response.status);
        return response.arrayBuffer();
      })
      .then((buffer) => {
        if (state.request !== request)
          return;
        state.request = null;
        if (buffer === null)
          return;
        const view = new DataView(buffer);
        let offset = 0;
        for (const lane of wanted) {
          const raw = view.getUint32(offset, true);
          const mode = raw & 1;         // 1: samples, 0: columns
          const filtered = (raw & 2) !== 0;
          const unavailable = (raw & 4) !== 0;  // a montage lane over more samples than are summed
          const count = view.getUint32(offset + 4, true);
          offset += 8;
          const values = new Float64Array(2 * count);
          for (let i = 0; i < 2 * count; ++i)
            values[i] = view.getFloat64(offset + 8 * i, true);
          offset += 16 * count;
          lane.data = { key, from, to, columns, mode, filtered, unavailable, count, values };
          remember(lane.data, lane);
        }
        drawNow();
        finishTiming(key);
        queueFetch();  // lanes scrolled into view meanwhile
      })
      .catch((error) => {
        if (error.name !== 'AbortError' && state.request === request) {
          state.request = null;
          console.error(error);
        }
      });
  }

  function finishTiming(key) {
    if (state.timing && state.timing.key === key) {
      state.timings.push(performance.now() - state.timing.start);
      state.timing = null;
    }
  }

  // ---- drawing ---------------------------------------------------------------------------------

  function queueDraw() {
    if (state.drawQueued)
      return;
    state.drawQueued = true;
    requestAnimationFrame(() => {
      state.drawQueued = false;
      drawNow();
    });
  }

  function drawNow() {
    const width = plotWidth();
    const ticks = timeTicks(width);
    for (const lane of visibleLanes())
      drawLane(lane, width, ticks);
    drawAxis(width, ticks);
    placeLines(width);
  }

  function prepareCanvas(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    return ctx;
  }

  function drawLane(lane, width, ticks) {
    const height = lane.height - 1;
    const ctx = prepareCanvas(lane.canvas, width, height);
    ctx.fillStyle = '#e5e8e8';
    for (const tick of ticks)
      ctx.fillRect(Math.round(toX(tick.t, width)), 0, 1, height);
    if (lane.d.kind === 'hypnogram') {
      drawHypnogram(ctx, width, height);
      return;
    }
    drawSelections(ctx, width, height);
    drawEpoch(ctx, width, height);
    drawBins(ctx, lane, width, height);
    if (lane.d.kind === 'span')
      drawSpan(ctx, lane, width, height);
    else if (lane.d.kind === 'annotations')
      drawAnnotationLane(ctx, lane, width, height);
    else if (lane.d.kind === 'marks')
      drawMarksLane(ctx, lane, width, height);
    else
      drawSignal(ctx, lane, width, height);
    drawCurrentAnnotation(ctx, width, height);
  }

  // The selections marked here in their colours, and those the manifest gives by annotation pattern.
  function drawSelections(ctx, width, height) {
    const shade = (start, end, color, chosen) => {
      const x0 = toX(start, width);
      const x1 = Math.max(toX(end, width), x0 + 1);
      if (x1 < 0 || x0 > width)
        return;
      ctx.fillStyle = color;
      ctx.globalAlpha = 0.22;
      ctx.fillRect(x0, 0, x1 - x0, height);
      ctx.globalAlpha = 0.8;
      ctx.fillRect(Math.round(x0), 0, chosen ? 2 : 1, height);
      ctx.fillRect(Math.round(x1), 0, chosen ? 2 : 1, height);
      ctx.globalAlpha = 1;
    };
    for (const selection of state.fixedSelections)
      shade(selection.start, selection.end, SELECTION_COLOR, false);
    for (const mark of state.marks.list) {
      if (mark.mark === 'selection')
        shade(mark.onset, mark.onset + mark.duration, mark.color || SELECTION_COLOR, mark === state.chosen);
    }
  }

  function drawBins(ctx, lane, width, height) {
    lane.d.bins.forEach((bin, b) => {
      const x0 = toX(bin.start, width);
      const x1 = toX(bin.end, width);
      if (x1 < 0 || x0 > width)
        return;
      ctx.fillStyle = b % 2 === 0 ? 'rgba(93, 109, 126, 0.75)' : 'rgba(133, 146, 158, 0.75)';
      ctx.fillRect(x0, 1, Math.max(x1 - x0, 1), 4);
      ctx.fillStyle = 'rgba(93, 109, 126, 0.4)';
      for (const x of [x0, x1]) {
        for (let y = 5; y < height; y += 6)
          ctx.fillRect(Math.round(x), y, 1, 3);
      }
    });
  }

  function drawSpan(ctx, lane, width, height) {
    const x0 = toX(lane.d.start, width);
    const x1 = Math.max(toX(lane.d.end, width), x0 + 1);
    ctx.globalAlpha = 0.8;
    ctx.fillStyle = lane.d.color;
    ctx.fillRect(Math.max(x0, -1), 6, Math.min(x1, width + 1) - Math.max(x0, -1), height - 12);
    ctx.globalAlpha = 1;
    drawDroppedFrames(ctx, lane, width, height);
  }

  // A video's dropped frames on its lane: each gap between the frames either side of it, labelled
  // with the frames missing where it is wide enough.
  function drawDroppedFrames(ctx, lane, width, height) {
    const media = state.recording.media.find((m) => m.kind === 'video' && m.stream === lane.d.stream && m.frames);
    if (!media)
      return;
    const times = media.frames.times;
    ctx.font = '11px "DejaVu Sans", sans-serif';
    for (const [frame, missing] of media.frames.missing) {
      const x0 = toX(times[frame - 1], width);
      const x1 = Math.max(toX(times[frame], width), x0 + 2);
      if (x1 < -1 || x0 > width + 1)
        continue;
      ctx.fillStyle = '#c0392b';
      ctx.fillRect(x0, 4, x1 - x0, height - 8);
      const label = missing + ' dropped';
      if (ctx.measureText(label).width + 4 < x1 - x0 || media.frames.missing.length * 80 < width) {
        ctx.fillStyle = '#7b241c';
        ctx.fillText(label, x1 + 3, 14);
      }
    }
  }

  // The annotation chosen from the list, across every lane, drawn last.
  function drawCurrentAnnotation(ctx, width, height) {
    const annotation = state.currentAnnotation;
    if (!annotation)
      return;
    const x0 = toX(annotation.onset, width);
    const x1 = annotation.duration != null ? toX(annotation.onset + annotation.duration, width) : x0;
    if (x1 < -1 || x0 > width + 1)
      return;
    ctx.fillStyle = 'rgba(27, 79, 114, 0.12)';
    if (x1 > x0 + 1)
      ctx.fillRect(x0, 0, x1 - x0, height);
    ctx.fillStyle = '#1b4f72';
    ctx.fillRect(Math.round(x0), 0, 1, height);
  }

  // One annotation file, as `render` draws it: spans as bars and instants as markers, each labelled
  // where its label fits in one of two rows without touching another; more annotations than one per
  // four pixel columns become a density strip.
  function drawAnnotationLane(ctx, lane, width, height) {
    const visible = state.recording.annotations.filter((a) => a.source === lane.d.source &&
      a.onset + (a.duration || 0) >= state.from && a.onset <= state.to);
    drawAnnotations(ctx, visible, lane.d.color, width, height, null);
  }

  // Annotations in view (a file's, with a text, or marks, with a type), the chosen one in black.
  function drawAnnotations(ctx, visible, color, width, height, chosen) {
    ctx.fillStyle = color;
    if (visible.length * 4 > width) {
      const counts = new Float64Array(Math.ceil(width) + 1);
      for (const a of visible) {
        const c0 = Math.max(0, Math.floor(toX(a.onset, width)));
        const c1 = Math.min(counts.length - 1, Math.floor(toX(a.onset + (a.duration || 0), width)));
        for (let c = c0; c <= c1; ++c)
          ++counts[c];
      }
      const most = Math.max(1, ...counts);
      for (let c = 0; c < counts.length; ++c) {
        if (counts[c] > 0) {
          ctx.globalAlpha = 0.15 + 0.85 * counts[c] / most;
          ctx.fillRect(c, 16, 1, height - 20);
        }
      }
      ctx.globalAlpha = 1;
      ctx.fillStyle = '#909497';
      ctx.font = 'italic 11px "DejaVu Sans", sans-serif';
      ctx.fillText(visible.length.toLocaleString('en') + ' annotations: their density', 6, 12);
      return;
    }
    ctx.font = '11px "DejaVu Sans", sans-serif';
    const rowEnds = [-Infinity, -Infinity];
    for (const a of visible) {
      const x0 = toX(a.onset, width);
      const x1 = a.duration != null ? toX(a.onset + a.duration, width) : x0;
      ctx.fillStyle = a === chosen ? '#000000' : color;
      if (x1 - x0 >= 1) {
        ctx.globalAlpha = 0.7;
        ctx.fillRect(x0, height - 13, x1 - x0, 8);
        ctx.globalAlpha = 1;
      } else {
        ctx.fillRect(Math.round(x0) - 0.75, 2, 1.5, height - 4);
      }
      const text = a.text != null ? a.text : a.type;
      if (!text)
        continue;
      const x = Math.max(x0, 0) + 3;
      const label = text.length > 40 ? text.slice(0, 39) + '…' : text;
      const labelWidth = ctx.measureText(label).width;
      for (let row = 0; row < 2; ++row) {
        if (x < rowEnds[row] + 6 || x + labelWidth > width)
          continue;
        ctx.fillStyle = '#1c2833';
        ctx.fillText(label, x, 12 + 13 * row);
        rowEnds[row] = x + labelWidth;
        break;
      }
    }
  }

  // The values drawn in this lane: per column [min, max], or samples as [time, value].
  function drawSignal(ctx, lane, width, height) {
    const data = lane.data;
    lane.drawn = null;
    prepareCanvas(lane.tickCanvas, TICK_LABEL_WIDTH, height);
    lane.filterBox.textContent = !isOn(filterOf(lane)) || !data || data.unavailable ? ''
      : data.filtered ? 'filtered ' + filterText(filterOf(lane)) : 'unfiltered at this zoom';
    if (!data)
      return;
    const d = lane.d;
    const transform = (v) => (v - d.lift) * d.scale;
    const columnWidth = (data.to - data.from) / data.columns;
    const xOf = data.mode === 0
      ? (i) => ((data.from + (i + 0.5) * columnWidth) - state.from) / (state.to - state.from) * width
      : (i) => toX(data.values[2 * i], width);
    const lowOf = data.mode === 0 ? (i) => data.values[2 * i] : (i) => data.values[2 * i + 1];
    const highOf = (i) => data.values[2 * i + 1];

    // The value range of what is in view; between two samples, of the two the line joins.
    let low = Infinity;
    let high = -Infinity;
    for (const everything of [false, true]) {
      for (let i = 0; i < data.count; ++i) {
        const x = xOf(i);
        if ((!everything && (x < 0 || x > width)) || !Number.isFinite(highOf(i)) || !Number.isFinite(lowOf(i)))
          continue;
        low = Math.min(low, transform(lowOf(i)));
        high = Math.max(high, transform(highOf(i)));
      }
      if (low <= high || data.mode === 0)
        break;
    }
    if (low > high) {
      if (data.key === viewKey(width))
        lane.drawn = { from: data.from, to: data.to, columns: data.columns, mode: data.mode, values: Array.from(data.values) };
      ctx.fillStyle = '#909497';
      ctx.font = 'italic 11px "DejaVu Sans", sans-serif';
      ctx.textAlign = 'center';
      ctx.fillText(data.unavailable ? 'a montage lane is drawn once zoomed in' : 'no samples in this range', width / 2,
        height / 2 + 4);
      return;
    }
    if (d.audio) {
      high = Math.max(Math.abs(low), Math.abs(high), 1e-3);
      low = -high;
    }
    if (high - low <= Math.abs(high) * 1e-9) {
      const extra = Math.max(Math.abs(high) * 0.05, 1);
      low -= extra;
      high += extra;
    }
    const margin = (high - low) * 0.06;
    low -= margin;
    high += margin;
    const top = 4;
    const bottom = height - 4;
    const yOf = (v) => bottom - (transform(v) - low) / (high - low) * (bottom - top);
    drawValueTicks(ctx, lane, low, high, (v) => bottom - (v - low) / (high - low) * (bottom - top), width, height);

    ctx.fillStyle = d.color;
    ctx.strokeStyle = d.color;
    const paths = [];  // per path drawn: its columns' first and last index, or its samples' times
    if (data.mode === 0) {
      // Each run of columns with data as one shape: the maxima left to right, the minima back, as
      // `render` draws it; a column without valid samples breaks the run.
      ctx.lineWidth = 1;
      ctx.lineJoin = 'round';
      const pitch = width * columnWidth / (state.to - state.from);
      const finite = (i) => Number.isFinite(data.values[2 * i]) && Number.isFinite(data.values[2 * i + 1]);
      for (let begin = 0; begin < data.count;) {
        if (!finite(begin)) {
          ++begin;
          continue;
        }
        let end = begin;
        while (end < data.count && finite(end))
          ++end;
        ctx.beginPath();
        ctx.moveTo(xOf(begin), yOf(data.values[2 * begin + 1]));
        for (let i = begin + 1; i < end; ++i)
          ctx.lineTo(xOf(i), yOf(data.values[2 * i + 1]));
        for (let i = end - 1; i >= begin; --i)
          ctx.lineTo(xOf(i), yOf(data.values[2 * i]));
        ctx.closePath();
        ctx.globalAlpha = 0.55;
        if (pitch > 2) {
          ctx.fill();
        } else {
          // Columns a pixel or so apart: the inside as one bar per column, which the outline then
          // edges, since filling the shape itself costs a software renderer tens of milliseconds.
          for (let i = begin, x0 = Math.round(xOf(begin) - pitch / 2); i < end; ++i) {
            const x1 = Math.round(xOf(i) + pitch / 2);
            const top = yOf(data.values[2 * i + 1]);
            ctx.fillRect(x0, top, x1 - x0, yOf(data.values[2 * i]) - top);
            x0 = x1;
          }
        }
        ctx.globalAlpha = 1;
        ctx.stroke();
        paths.push([begin, end - 1]);
        begin = end;
      }
    } else {
      // Lines through the samples at their own times; an invalid sample breaks the line, and so does a
      // gap: a step of more than 1.5 sample periods where the samples have times of their own.
      const gap = d.uneven && d.rate > 0 ? 1.5e6 / d.rate : Infinity;
      ctx.lineWidth = 1.25;
      ctx.beginPath();
      let path = null;
      for (let i = 0; i < data.count; ++i) {
        const time = data.values[2 * i];
        const value = data.values[2 * i + 1];
        if (!Number.isFinite(value) || !Number.isFinite(time)) {
          path = null;
          continue;
        }
        if (path && time - path[path.length - 1] > gap)
          path = null;
        const x = xOf(i);
        const y = yOf(value);
        if (path) {
          ctx.lineTo(x, y);
          path.push(time);
        } else {
          ctx.moveTo(x, y);
          path = [time];
          paths.push(path);
        }
      }
      ctx.stroke();
      const spacing = data.count > 1 ? width / Math.max(1, (data.count - 1)) : width;
      const dot = spacing > 6 ? 2.5 : 1.5;
      for (let i = 0; i < data.count; ++i) {
        const value = data.values[2 * i + 1];
        if (Number.isFinite(value))
          ctx.fillRect(xOf(i) - dot, yOf(value) - dot, 2 * dot, 2 * dot);
      }
    }
    if (data.key === viewKey(width))
      lane.drawn = { from: data.from, to: data.to, columns: data.columns, mode: data.mode, values: Array.from(data.values),
        paths, filtered: data.filtered };
  }

  // A few round values up the lane, as grid lines, with their labels in the label column beside the
  // plot, where they hide no trace.
  function drawValueTicks(ctx, lane, low, high, yOfShown, width, height) {
    const labels = prepareCanvas(lane.tickCanvas, TICK_LABEL_WIDTH, height);
    const count = Math.max(2, Math.floor(height / 30));
    const raw = (high - low) / count;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
    const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    labels.font = '10px "DejaVu Sans", sans-serif';
    labels.textAlign = 'right';
    labels.fillStyle = '#7f8c8d';
    for (let v = Math.ceil(low / step) * step; v <= high; v += step) {
      const y = Math.round(yOfShown(v));
      if (y < 5 || y > height - 2)
        continue;
      ctx.fillStyle = '#eef0f0';
      ctx.fillRect(0, y, width, 1);
      labels.fillRect(TICK_LABEL_WIDTH - 4, y, 4, 1);
      labels.fillText(Math.abs(v) < step / 2 ? '0' : v.toFixed(decimals), TICK_LABEL_WIDTH - 6, y + 3.5);
    }
  }

  function drawAxis(width, ticks) {
    const total = axis.clientWidth;
    const ctx = prepareCanvas(axis, total, 44);
    ctx.font = '11px "DejaVu Sans", sans-serif';
    ctx.fillStyle = '#424949';
    ctx.textAlign = 'center';
    for (const tick of ticks) {
      const x = LABEL_WIDTH + toX(tick.t, width);
      ctx.fillRect(Math.round(x), 0, 1, 5);
      ctx.fillText(tick.label, Math.min(Math.max(x, LABEL_WIDTH + 30), total - 40), 18);
      if (tick.sub)
        ctx.fillText(tick.sub, Math.min(Math.max(x, LABEL_WIDTH + 30), total - 40), 33);
    }
    ctx.textAlign = 'left';
    ctx.fillStyle = '#566573';
    ctx.fillText(state.recording.relative ? 'h:m:s' : 'UTC', 8, 18);
  }

  function placeLines(width) {
    const place = (element, t) => {
      const x = t == null ? -1 : toX(t, width);
      element.classList.toggle('hidden', t == null || x < 0 || x > width);
      element.style.left = (LABEL_WIDTH + x) + 'px';
      element.style.top = lanesBox.scrollTop + 'px';
      element.style.height = lanesBox.clientHeight + 'px';
    };
    place($('cursor-line'), state.hover != null ? state.hover : state.cursor);
    place($('playhead'), state.playing ? state.playTime : null);
  }

  function updateHeader() {
    const r = state.recording;
    const span = formatClock(r.reference + state.from, 3) + ' – ' + formatClock(r.reference + state.to, 3);
    $('range').textContent = (r.relative ? span + ' from the start (no date-time)'
      : formatDate(clockParts(r.reference + state.from).date) + ' ' + span + ' UTC') + ' · ' +
      formatSpan(state.to - state.from);
  }

  // ---- cursor values ---------------------------------------------------------------------------

  let cursorBusy = false;
  let cursorWanted = null;

  function showCursorValues(t) {
    const r = state.recording;
    $('cursor-time').textContent = t == null ? '' : 'cursor ' + formatClock(r.reference + t, 6) + (r.relative ? '' : ' UTC');
    showFrame(t);
    cursorWanted = t;
    if (cursorBusy)
      return;
    const lanes = visibleLanes().filter((lane) => lane.d.kind === 'signal');
    if (t == null || lanes.length === 0) {
      for (const lane of state.lanes)
        lane.valueBox.textContent = '';
      return;
    }
    cursorBusy = true;
    const column = Math.round((state.to - state.from) / plotWidth());
    fetch('api/cursor?t=' + Math.round(t) + '&window=' + column + '&lanes=' + lanes.map((lane) => lane.index).join(','),
      { credentials: 'same-origin', headers: apiHeaders })
      .then((response) => response.ok ? response.json() : [])
      .then((answers) => {
        for (const answer of answers) {
          const lane = state.lanes[answer.lane];
          const unit = lane.d.audio || !lane.d.unit ? '' : ' ' + lane.d.unit;
          // The cursor reads the samples as they are, which a filter shown must say.
          const raw = isOn(filterOf(lane)) && answer.valid && !lane.d.audio ? ' (unfiltered)' : '';
          lane.valueBox.textContent = answer.text ? answer.text + (answer.valid ? unit : '') + raw : '';
        }
      })
      .catch(() => {})
      .finally(() => {
        cursorBusy = false;
        if (cursorWanted !== t)
          showCursorValues(cursorWanted);
      });
  }

  // ---- input -----------------------------------------------------------------------------------

  function eventTime(event) {
    const rect = lanesBox.getBoundingClientRect();
    return toTime(event.clientX - rect.left - LABEL_WIDTH, plotWidth());
  }

  function startTiming(event) {
    state.timing = { start: event.timeStamp, key: null };
  }

  function afterZoom() {
    if (state.timing && state.timing.key === null)
      state.timing.key = viewKey(plotWidth());
  }

  function attachInput() {
    lanesBox.addEventListener('wheel', (event) => {
      event.preventDefault();
      if (Math.abs(event.deltaX) > Math.abs(event.deltaY) && !event.ctrlKey) {
        pan(event.deltaX / plotWidth());
        return;
      }
      startTiming(event);
      const unit = event.deltaMode === 1 ? 33 : event.deltaMode === 2 ? 400 : 1;
      zoomAbout(eventTime(event), Math.pow(ZOOM_STEP, event.deltaY * unit / 100));
      afterZoom();
      fetchColumns();  // at once: the queued fetch then finds this request asking for the same view
    }, { passive: false });

    const pointers = new Map();
    let drag = null;
    lanesBox.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || event.clientX - lanesBox.getBoundingClientRect().left < LABEL_WIDTH)
        return;
      lanesBox.setPointerCapture(event.pointerId);
      pointers.set(event.pointerId, event.clientX);
      drag = { x: event.clientX, from: state.from, to: state.to, moved: false, pinch: null, pinched: false };
      if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        drag.pinched = true;
        drag.pinch = { distance: Math.abs(a - b) || 1, from: state.from, to: state.to,
          center: toTime((a + b) / 2 - lanesBox.getBoundingClientRect().left - LABEL_WIDTH, plotWidth()) };
      }
    });
    lanesBox.addEventListener('pointermove', (event) => {
      if (pointers.has(event.pointerId))
        pointers.set(event.pointerId, event.clientX);
      if (drag && drag.pinch && pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const factor = drag.pinch.distance / (Math.abs(a - b) || 1);
        const p = drag.pinch;
        const fraction = (p.center - p.from) / (p.to - p.from);
        const span = (p.to - p.from) * factor;
        setView(p.center - fraction * span, p.center - fraction * span + span);
        return;
      }
      if (drag && pointers.has(event.pointerId)) {
        const dx = event.clientX - drag.x;
        if (Math.abs(dx) > 2)
          drag.moved = true;
        if (drag.moved) {
          lanesBox.classList.add('dragging');
          const shift = -dx / plotWidth() * (drag.to - drag.from);
          setView(drag.from + shift, drag.to + shift);
        }
        return;
      }
      state.hover = eventTime(event);
      placeLines(plotWidth());
      showCursorValues(state.hover);
    });
    const release = (event) => {
      if (!pointers.has(event.pointerId))
        return;
      pointers.delete(event.pointerId);
      if (drag && !drag.moved && !drag.pinched)
        setCursor(eventTime(event));
      if (drag && drag.pinch && pointers.size === 1) {
        // The finger left drags on from the pinched view, not from the view before the pinch.
        const [x] = pointers.values();
        drag = { x, from: state.from, to: state.to, moved: false, pinch: null, pinched: true };
      }
      if (pointers.size === 0) {
        drag = null;
        lanesBox.classList.remove('dragging');
      }
    };
    lanesBox.addEventListener('pointerup', release);
    lanesBox.addEventListener('pointercancel', release);
    lanesBox.addEventListener('pointerleave', () => {
      state.hover = null;
      placeLines(plotWidth());
      showCursorValues(state.cursor);
    });
    lanesBox.addEventListener('scroll', () => {
      queueDraw();
      queueFetch();
    });
    window.addEventListener('resize', viewChanged);

    document.addEventListener('keydown', (event) => {
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement)
        return;
      if (markingKey(event)) {
        event.preventDefault();
        return;
      }
      if (event.altKey || event.metaKey || event.ctrlKey)
        return;
      const about = state.hover != null ? state.hover : state.cursor != null &&
        state.cursor >= state.from && state.cursor <= state.to ? state.cursor : (state.from + state.to) / 2;
      switch (event.key) {
        case 'ArrowLeft': pan(event.shiftKey ? -0.5 : -0.1); break;
        case 'ArrowRight': pan(event.shiftKey ? 0.5 : 0.1); break;
        case '+': case '=': zoomAbout(about, 1 / ZOOM_STEP); break;
        case '-': case '_': zoomAbout(about, ZOOM_STEP); break;
        case '0': setView(...fullRange()); break;
        case ' ': togglePlay(); break;
        default: return;
      }
      event.preventDefault();
    });
    const center = () => (state.cursor != null && state.cursor >= state.from && state.cursor <= state.to
      ? state.cursor : (state.from + state.to) / 2);
    $('zoom-in').addEventListener('click', () => zoomAbout(center(), 1 / ZOOM_STEP));
    $('zoom-out').addEventListener('click', () => zoomAbout(center(), ZOOM_STEP));
    $('zoom-all').addEventListener('click', () => setView(...fullRange()));
    $('play').addEventListener('click', togglePlay);
  }

  function setCursor(t) {
    state.cursor = t;
    placeLines(plotWidth());
    showCursorValues(t);
    if (!state.playing)
      seekMedia(t);
    scheduleUrl();
  }

  // ---- annotations -----------------------------------------------------------------------------

  function buildAnnotationList() {
    const list = $('annotation-list');
    const annotations = state.recording.annotations;
    $('annotation-count').textContent = annotations.length ? '(' + annotations.length + ')' : '';
    annotations.forEach((annotation, index) => {
      const item = document.createElement('li');
      item.dataset.annotation = index;
      const onset = document.createElement('span');
      onset.className = 'onset';
      onset.textContent = formatClock(state.recording.reference + annotation.onset, 3);
      item.append(onset, document.createTextNode(annotation.text));
      item.title = annotation.text;
      item.addEventListener('click', () => jumpToAnnotation(index));
      list.append(item);
    });
  }

  function jumpToAnnotation(index) {
    const annotation = state.recording.annotations[index];
    state.currentAnnotation = annotation;
    for (const item of $('annotation-list').children)
      item.classList.toggle('current', Number(item.dataset.annotation) === index);
    let span = state.to - state.from;
    if (annotation.duration != null && annotation.duration * 1.5 > span)
      span = annotation.duration * 1.5;
    // Centred on the annotation, but not past either end of the recording where the view fits in it.
    const middle = annotation.onset + (annotation.duration || 0) / 2;
    const [lo, hi] = fullRange();
    let from = middle - span / 2;
    if (span <= hi - lo)
      from = Math.min(Math.max(from, lo), hi - span);
    setView(from, from + span);
    setCursor(annotation.onset);
  }

  // ---- marks: selections, annotations and scored epochs, saved beside the recording ---------------

  const EDGE_PIXELS = 4;  // a press this near an edge of a mark resizes it
  const UNDO_DEPTH = 100;
  const SAVE_DELAY = 300;  // ms after the last change
  const DEFAULT_STATES = 'W:w N1:1 N2:2 N3:3 R:r';
  const UNSCORED_KEY = 'u';

  const marksOf = (kind) => state.marks.list.filter((mark) => mark.mark === kind);
  const endOf = (mark) => mark.onset + (mark.duration || 0);

  function newMark(onset, duration, type, kind) {
    return { onset: Math.round(onset), duration: duration == null ? null : Math.round(duration), type, mark: kind,
      color: '', extra: state.marks.columns.map(() => '') };
  }

  // Every change goes through here: it can be undone, and it is saved a moment later.
  function change(apply) {
    state.undo.push(JSON.stringify(state.marks.list.map((mark) => ({ ...mark, chosen: mark === state.chosen }))));
    if (state.undo.length > UNDO_DEPTH)
      state.undo.shift();
    apply();
    marksChanged();
  }

  function undo() {
    if (state.undo.length === 0)
      return;
    state.marks.list = JSON.parse(state.undo.pop());
    state.chosen = state.marks.list.find((mark) => mark.chosen) || null;
    for (const mark of state.marks.list)
      delete mark.chosen;
    marksChanged();
  }

  function marksChanged() {
    state.marks.list.sort((a, b) => a.onset - b.onset);
    showEditor();
    showCounts();
    queueDraw();
    clearTimeout(state.saveTimer);
    state.saveTimer = setTimeout(saveMarks, SAVE_DELAY);
    state.unsaved = true;
  }

  function marksBody() {
    return JSON.stringify({ columns: state.marks.columns, marks: state.marks.list.map((mark) => ({
      onset: mark.onset, duration: mark.duration, type: mark.type, mark: mark.mark, color: mark.color,
      extra: mark.extra })) });
  }

  // One save at a time; a change meanwhile saves again once it is done.
  function saveMarks(keepalive) {
    clearTimeout(state.saveTimer);
    if (state.saving && !keepalive) {
      state.saveAgain = true;
      return;
    }
    state.saving = true;
    state.unsaved = false;
    $('save-state').textContent = 'saving…';
    fetch('api/marks', { method: 'POST', credentials: 'same-origin', keepalive: !!keepalive,
      headers: { ...apiHeaders, 'Content-Type': 'application/json' }, body: marksBody() })
      .then((response) => response.ok ? response.text() : response.text().then((text) => {
        throw new Error(text.trim() || 'HTTP ' + response.status);
      }))
      .then(() => {
        state.saves += 1;
        $('save-state').textContent = 'saved ' + new Date().toLocaleTimeString('en-GB');
      })
      .catch((error) => {
        state.unsaved = true;
        $('save-state').textContent = 'not saved: ' + error.message;
      })
      .finally(() => {
        state.saving = false;
        if (state.saveAgain) {
          state.saveAgain = false;
          saveMarks();
        }
      });
  }

  function drawMarksLane(ctx, lane, width, height) {
    const visible = state.marks.list.filter((mark) => mark.mark === 'annotation' && endOf(mark) >= state.from &&
      mark.onset <= state.to);
    drawAnnotations(ctx, visible, lane.d.color, width, height, state.chosen);
  }

  // The scoring epoch, across every lane.
  function drawEpoch(ctx, width, height) {
    if (!state.scoring.on)
      return;
    const x0 = toX(state.scoring.at, width);
    const x1 = toX(state.scoring.at + state.scoring.epoch, width);
    ctx.fillStyle = 'rgba(27, 79, 114, 0.06)';
    ctx.fillRect(x0, 0, x1 - x0, height);
    ctx.fillStyle = 'rgba(27, 79, 114, 0.5)';
    ctx.fillRect(Math.round(x0), 0, 1, height);
    ctx.fillRect(Math.round(x1), 0, 1, height);
  }

  // The scored states as levels over the whole recording (the first state on top), the view as a box.
  function drawHypnogram(ctx, width, height) {
    const [lo, hi] = fullRange();
    const xOf = (t) => (t - lo) / (hi - lo) * width;
    const states = state.scoring.states;
    const rowHeight = (height - 8) / Math.max(1, states.length);
    ctx.font = '9px "DejaVu Sans", sans-serif';
    ctx.fillStyle = '#909497';
    states.forEach((s, row) => ctx.fillText(s.name, 2, 4 + rowHeight * (row + 0.5) + 3));
    ctx.fillStyle = '#1b4f72';
    for (const mark of marksOf('score')) {
      const row = states.findIndex((s) => s.name === mark.type);
      const x0 = xOf(mark.onset);
      const x1 = Math.max(xOf(endOf(mark)), x0 + 1);
      const y = 4 + rowHeight * (row < 0 ? states.length - 0.5 : row + 0.25);
      ctx.fillRect(x0, y, x1 - x0, Math.max(2, rowHeight * 0.5));
    }
    ctx.strokeStyle = 'rgba(192, 57, 43, 0.9)';
    ctx.lineWidth = 1;
    const v0 = xOf(state.from);
    ctx.strokeRect(Math.round(v0) + 0.5, 0.5, Math.max(1, Math.round(xOf(state.to) - v0)), height - 1);
  }

  // Which mark a press at x (pixels in the plot) in a lane takes, and how: 'start' or 'end' near an
  // edge, else 'move'.
  function markAt(list, x, width) {
    let found = null;
    for (const mark of list) {
      const x0 = toX(mark.onset, width);
      const x1 = toX(endOf(mark), width);
      if (mark.duration && Math.abs(x - x1) <= EDGE_PIXELS)
        found = { mark, part: 'end' };
      else if (mark.duration && Math.abs(x - x0) <= EDGE_PIXELS)
        found = { mark, part: 'start' };
      else if (!found && x >= x0 - EDGE_PIXELS && x <= x1 + EDGE_PIXELS)
        found = { mark, part: 'move' };
    }
    return found;
  }

  // Pressing and dragging in a strip that marks (the time axis for selections, the marks lane for
  // annotations): on a mark it moves or resizes it, elsewhere it makes a new one.
  function attachMarking(element, kind, xOffset) {
    element.addEventListener('pointerdown', (event) => {
      if (event.button !== 0)
        return;
      const rect = element.getBoundingClientRect();
      const x = event.clientX - rect.left - xOffset;
      if (x < 0)
        return;
      event.stopPropagation();
      event.preventDefault();
      element.setPointerCapture(event.pointerId);
      lanesBox.focus({ preventScroll: true });
      const width = plotWidth();
      const t0 = toTime(x, width);
      const hit = markAt(marksOf(kind), x, width);
      let drag = null;
      const move = (e) => {
        const t = toTime(e.clientX - rect.left - xOffset, width);
        if (!drag) {
          if (Math.abs(e.clientX - event.clientX) <= 2)
            return;
          const original = hit ? { ...hit.mark } : null;
          drag = { original };
          change(() => {
            if (!hit) {
              drag.mark = newMark(t0, 0, kind === 'selection' ? 'selection' : '', kind);
              state.marks.list.push(drag.mark);
            } else {
              drag.mark = hit.mark;
            }
            state.chosen = drag.mark;
          });
        }
        const mark = drag.mark;
        if (!hit) {
          mark.onset = Math.round(Math.min(t0, t));
          mark.duration = Math.round(Math.abs(t - t0));
        } else if (hit.part === 'move') {
          mark.onset = Math.round(drag.original.onset + t - t0);
        } else {
          const fixed = hit.part === 'end' ? drag.original.onset : endOf(drag.original);
          mark.onset = Math.round(Math.min(fixed, t));
          mark.duration = Math.round(Math.abs(t - fixed));
        }
        showEditor();
        queueDraw();
      };
      const up = () => {
        element.removeEventListener('pointermove', move);
        element.removeEventListener('pointerup', up);
        element.removeEventListener('pointercancel', up);
        if (drag) {
          marksChanged();
        } else {
          state.chosen = hit ? hit.mark : null;
          showEditor();
          queueDraw();
        }
      };
      element.addEventListener('pointermove', move);
      element.addEventListener('pointerup', up);
      element.addEventListener('pointercancel', up);
    });
  }

  function attachMarksInput() {
    const marksLane = state.lanes.find((lane) => lane.d.kind === 'marks');
    attachMarking(marksLane.canvas, 'annotation', 0);
    attachMarking(axis, 'selection', LABEL_WIDTH);
    // A double click in the marks lane makes an annotation without duration there.
    marksLane.canvas.addEventListener('dblclick', (event) => {
      const x = event.clientX - marksLane.canvas.getBoundingClientRect().left;
      if (markAt(marksOf('annotation'), x, plotWidth()))
        return;
      change(() => {
        state.chosen = newMark(toTime(x, plotWidth()), null, '', 'annotation');
        state.marks.list.push(state.chosen);
      });
      $('mark-type').focus();
    });
    const hypnogram = state.lanes.find((lane) => lane.d.kind === 'hypnogram');
    hypnogram.canvas.addEventListener('pointerdown', (event) => {
      event.stopPropagation();
      const [lo, hi] = fullRange();
      const t = lo + (event.clientX - hypnogram.canvas.getBoundingClientRect().left) / plotWidth() * (hi - lo);
      if (state.scoring.on)
        showEpoch(epochStart(t));
      else
        setView(t - (state.to - state.from) / 2, t + (state.to - state.from) / 2);
    });
    for (const [id, field] of [['mark-type', 'type'], ['mark-onset', 'onset'], ['mark-duration', 'duration'],
      ['mark-color', 'color']]) {
      $(id).addEventListener('change', () => {
        const mark = state.chosen;
        if (!mark)
          return;
        const text = $(id).value;
        let value = text;
        if (field === 'onset' || field === 'duration') {
          const seconds = Number(text);
          if (text.trim() === '' && field === 'duration' && mark.mark === 'annotation')
            value = null;
          else if (!Number.isFinite(seconds) || (field === 'duration' && seconds < 0))
            return showEditor();
          else
            value = Math.round(seconds * 1e6);
        }
        change(() => { mark[field] = value; });
      });
    }
    $('mark-delete').addEventListener('click', deleteChosen);
    for (const id of ['epoch-seconds', 'window-seconds', 'scoring-states'])
      $(id).addEventListener('change', readScoringSettings);
    $('scoring').addEventListener('click', toggleScoring);
    $('help-button').addEventListener('click', () => $('help').classList.toggle('hidden'));
  }

  function deleteChosen() {
    const mark = state.chosen;
    if (!mark)
      return;
    change(() => {
      state.marks.list = state.marks.list.filter((m) => m !== mark);
      state.chosen = null;
    });
  }

  // The side panel's fields for the chosen mark.
  function showEditor() {
    const mark = state.chosen;
    $('mark-editor').classList.toggle('hidden', !mark);
    if (!mark)
      return;
    const seconds = (us) => (us / 1e6).toFixed(6).replace(/\.?0+$/, '');
    $('mark-kind').textContent = mark.mark;
    $('mark-type').value = mark.type;
    $('mark-onset').value = seconds(mark.onset);
    $('mark-duration').value = mark.duration == null ? '' : seconds(mark.duration);
    $('mark-color').value = mark.color || SELECTION_COLOR;
    $('mark-color-row').classList.toggle('hidden', mark.mark !== 'selection');
  }

  // ---- scoring -----------------------------------------------------------------------------------

  function parseStates(text) {
    const states = [];
    for (const item of text.split(/[\s,]+/)) {
      const [name, key] = item.split(':');
      if (name && key && key.length === 1 && key !== UNSCORED_KEY && !states.some((s) => s.key === key))
        states.push({ name, key });
    }
    return states;
  }

  function readScoringSettings() {
    const epoch = Number($('epoch-seconds').value);
    const windowSeconds = Number($('window-seconds').value);
    const states = parseStates($('scoring-states').value);
    if (epoch > 0 && epoch <= 86400)
      state.scoring.epoch = Math.round(epoch * 1e6);
    state.scoring.window = windowSeconds > 0 ? Math.round(windowSeconds * 1e6) : state.scoring.epoch;
    if (states.length)
      state.scoring.states = states;
    showScoringSettings();
    if (state.scoring.on)
      showEpoch(epochStart(state.scoring.at));
    scheduleUrl();
  }

  function showScoringSettings() {
    $('epoch-seconds').value = state.scoring.epoch / 1e6;
    $('window-seconds').value = state.scoring.window / 1e6;
    $('scoring-states').value = state.scoring.states.map((s) => s.name + ':' + s.key).join(' ');
    showCounts();
  }

  // Epochs are counted from the recording's start.
  function epochStart(t) {
    const lo = fullRange()[0];
    return lo + Math.max(0, Math.floor((t - lo) / state.scoring.epoch)) * state.scoring.epoch;
  }

  // The display window about the epoch (its own length, settable apart from the epoch's).
  function showEpoch(at) {
    state.scoring.at = at;
    const window = Math.max(state.scoring.window, state.scoring.epoch);
    const from = at - (window - state.scoring.epoch) / 2;
    setView(from, from + window);
  }

  function toggleScoring() {
    state.scoring.on = !state.scoring.on;
    $('scoring').classList.toggle('on', state.scoring.on);
    $('scoring-panel').classList.toggle('hidden', !state.scoring.on);
    if (state.scoring.on)
      showEpoch(epochStart(state.cursor != null ? state.cursor : state.from));
    queueDraw();
    scheduleUrl();
  }

  // Scores the epoch shown (or clears it, for no state) and steps to the next.
  function score(name) {
    const at = state.scoring.at;
    const end = at + state.scoring.epoch;
    change(() => {
      state.marks.list = state.marks.list.filter((mark) => mark.mark !== 'score' || endOf(mark) <= at ||
        mark.onset >= end);
      if (name != null)
        state.marks.list.push(newMark(at, state.scoring.epoch, name, 'score'));
    });
    const hi = fullRange()[1];
    if (end < hi)
      showEpoch(end);
  }

  function showCounts() {
    const counts = new Map(state.scoring.states.map((s) => [s.name, 0]));
    for (const mark of marksOf('score'))
      counts.set(mark.type, (counts.get(mark.type) || 0) + 1);
    const list = $('state-counts');
    list.textContent = '';
    for (const [name, count] of counts) {
      const item = document.createElement('li');
      const s = state.scoring.states.find((x) => x.name === name);
      item.dataset.state = name;
      item.textContent = name + (s ? ' (' + s.key + ')' : '') + ': ' + count + ' · ' +
        (count * state.scoring.epoch / 6e7).toFixed(1) + ' min';
      list.append(item);
    }
  }

  // Keys of the marks and of scoring; true when the key was theirs.
  function markingKey(event) {
    if (event.key === 'z' && (event.ctrlKey || event.metaKey)) {
      undo();
      return true;
    }
    if (event.ctrlKey || event.metaKey || event.altKey)
      return false;
    if (event.key === 'Delete' || event.key === 'Backspace') {
      deleteChosen();
      return true;
    }
    if (event.key === 's') {
      toggleScoring();
      return true;
    }
    if (event.key === '?') {
      $('help').classList.toggle('hidden');
      return true;
    }
    if (event.key === 'Escape') {
      $('help').classList.add('hidden');
      state.chosen = null;
      showEditor();
      queueDraw();
      return true;
    }
    if (!state.scoring.on)
      return false;
    const chosen = state.scoring.states.find((s) => s.key === event.key);
    if (chosen || event.key === UNSCORED_KEY) {
      score(chosen ? chosen.name : null);
      return true;
    }
    const step = { PageDown: 1, PageUp: -1, ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (step) {
      showEpoch(epochStart(state.scoring.at + step * state.scoring.epoch + state.scoring.epoch / 2));
      return true;
    }
    return false;
  }

  // ---- media -----------------------------------------------------------------------------------

  function mediaTimeOf(media, t) {
    return (t - media.offset) / media.stretch / 1e6;
  }

  function axisTimeOf(media, seconds) {
    return media.offset + seconds * 1e6 * media.stretch;
  }

  function setUpMedia() {
    const media = state.recording.media;
    const sound = media.find((m) => m.kind === 'audio');
    const picture = media.find((m) => m.kind === 'video');
    if (sound) {
      audio.src = sound.url;
      state.clock = { element: audio, media: sound };
    }
    if (picture) {
      video.src = picture.url;
      state.videoMedia = picture;
      $('video-panel').classList.remove('hidden');
      if (!state.clock)
        state.clock = { element: video, media: picture };
    }
    $('play').disabled = !state.clock;
    for (const element of [audio, video])
      element.addEventListener('ended', () => stopPlaying());
  }

  // The frame shown at axis time t: the last whose time lies at or before it, by the video's frame
  // index (-1 before the first); null without one.
  function frameAt(media, t) {
    const times = media.frames && media.frames.times;
    if (!times || times.length === 0)
      return null;
    let below = -1;
    let above = times.length;
    while (above - below > 1) {
      const middle = (below + above) >> 1;
      if (times[middle] <= t)
        below = middle;
      else
        above = middle;
    }
    return below;
  }

  function showFrame(t) {
    const media = state.videoMedia;
    const frame = media && t != null ? frameAt(media, t) : null;
    $('video-frame').textContent = frame == null ? '' : frame < 0 ? 'before the first frame'
      : 'frame ' + frame.toLocaleString('en') + ' of ' + media.frames.times.length.toLocaleString('en');
    return frame;
  }

  function seekMedia(t) {
    if (t == null)
      return;
    for (const [element, media] of [[audio, state.clock && state.clock.element === audio ? state.clock.media : null],
      [video, state.videoMedia]]) {
      if (!media || !element.src)
        continue;
      // A video with a frame index is put on the cursor's own frame, a millisecond into it.
      const frame = element === video ? showFrame(t) : null;
      const seconds = frame != null && frame >= 0 ? mediaTimeOf(media, media.frames.times[frame]) + 0.001
        : mediaTimeOf(media, t);
      const duration = Number.isFinite(element.duration) ? element.duration : Infinity;
      if (seconds >= 0 && seconds <= duration)
        element.currentTime = seconds;
    }
  }

  function togglePlay() {
    if (state.playing)
      stopPlaying();
    else
      startPlaying();
  }

  function startPlaying() {
    if (!state.clock)
      return;
    const clock = state.clock;
    const element = clock.element;
    const duration = Number.isFinite(element.duration) ? element.duration : Infinity;
    let seconds = mediaTimeOf(clock.media, state.cursor != null ? state.cursor : state.from);
    if (!(seconds >= 0 && seconds < duration))
      seconds = 0;
    element.currentTime = seconds;
    if (state.videoMedia && element !== video)
      video.currentTime = Math.max(0, mediaTimeOf(state.videoMedia, axisTimeOf(clock.media, seconds)));
    const started = element.play();
    if (state.videoMedia && element !== video)
      video.play().catch(() => {});
    state.playing = true;
    state.playTime = axisTimeOf(clock.media, seconds);
    $('play').innerHTML = '&#10074;&#10074; Pause';
    Promise.resolve(started).then(followPlayback, (error) => {
      console.error(error);
      stopPlaying();
    });
  }

  function stopPlaying() {
    if (!state.playing)
      return;
    state.playing = false;
    audio.pause();
    video.pause();
    state.cursor = state.playTime;
    $('play').innerHTML = '&#9654; Play';
    placeLines(plotWidth());
  }

  // The playhead follows the media clock; the video is kept within a frame or so of it.
  function followPlayback() {
    if (!state.playing)
      return;
    const clock = state.clock;
    state.playTime = axisTimeOf(clock.media, clock.element.currentTime);
    if (state.videoMedia && clock.element !== video) {
      const wanted = mediaTimeOf(state.videoMedia, state.playTime);
      if (wanted >= 0 && Math.abs(video.currentTime - wanted) > 0.15)
        video.currentTime = wanted;
    }
    if (state.playTime > state.to) {
      const span = state.to - state.from;
      setView(state.playTime - span * 0.1, state.playTime + span * 0.9);
    }
    placeLines(plotWidth());
    requestAnimationFrame(followPlayback);
  }

  // ---- the view in the URL ---------------------------------------------------------------------

  function readUrl() {
    const params = new URLSearchParams(location.hash.slice(1));
    const url = { hide: [], heights: {}, from: null, to: null, cursor: null,
      epoch: Number(params.get('epoch')) || 30, window: Number(params.get('window')) || 0,
      states: params.get('states') || DEFAULT_STATES, scoring: params.get('scoring') === '1',
      filter: parseFilter(params.get('filter')), laneFilters: {} };
    for (const [name, value] of params) {
      const lane = /^filter-(\d+)$/.exec(name);
      if (lane)
        url.laneFilters[lane[1]] = parseFilter(value);
    }
    const view = (params.get('view') || '').split(',').map(Number);
    if (view.length === 2 && view.every(Number.isFinite) && view[1] > view[0]) {
      url.from = view[0];
      url.to = view[1];
    }
    const cursor = Number(params.get('cursor'));
    if (params.has('cursor') && Number.isFinite(cursor))
      url.cursor = cursor;
    url.hide = (params.get('hide') || '').split(',').filter((s) => s !== '').map(Number).filter(Number.isInteger);
    for (const pair of (params.get('heights') || '').split(',')) {
      const [lane, height] = pair.split(':').map(Number);
      if (Number.isInteger(lane) && height >= MIN_LANE_HEIGHT && height <= MAX_LANE_HEIGHT)
        url.heights[lane] = height;
    }
    return url;
  }

  function scheduleUrl() {
    clearTimeout(state.urlTimer);
    state.urlTimer = setTimeout(writeUrl, 250);
  }

  function writeUrl() {
    const params = new URLSearchParams();
    params.set('view', Math.round(state.from) + ',' + Math.round(state.to));
    if (state.cursor != null)
      params.set('cursor', String(Math.round(state.cursor)));
    const hidden = state.lanes.filter((lane) => !lane.shown).map((lane) => lane.index);
    if (hidden.length)
      params.set('hide', hidden.join(','));
    const heights = state.lanes.filter((lane) => lane.height !== defaultHeight(lane.d))
      .map((lane) => lane.index + ':' + lane.height);
    if (heights.length)
      params.set('heights', heights.join(','));
    if (isOn(state.filter))
      params.set('filter', formatFilter(state.filter));
    for (const [lane, filter] of Object.entries(state.laneFilters))
      params.set('filter-' + lane, formatFilter(filter));
    params.set('epoch', String(state.scoring.epoch / 1e6));
    if (state.scoring.window !== state.scoring.epoch)
      params.set('window', String(state.scoring.window / 1e6));
    params.set('states', state.scoring.states.map((s) => s.name + ':' + s.key).join(' '));
    if (state.scoring.on)
      params.set('scoring', '1');
    history.replaceState(null, '', location.pathname + location.search + '#' + params.toString());
  }

  // ---- start -----------------------------------------------------------------------------------

  // For tests and scripts: the state, what each lane drew for the current view, the wheel timings.
  window.strmView = {
    state,
    setView: (from, to) => setView(from, to),
    drawn: (lane) => state.lanes[lane] && state.lanes[lane].drawn,
    // Resolves once every visible signal lane has drawn the current view.
    settled: () => new Promise((resolve) => {
      const check = () => {
        const key = viewKey(plotWidth());
        const done = !state.request && !state.fetchQueued && !state.drawQueued &&
          visibleLanes().every((lane) => lane.d.kind !== 'signal' || (lane.data && lane.data.key === key));
        if (done)
          resolve();
        else
          setTimeout(check, 10);
      };
      check();
    }),
    jumpToAnnotation,
    togglePlay,
    marks: () => state.marks.list.map((mark) => ({ ...mark })),
    // Resolves once every change is saved.
    saved: () => new Promise((resolve) => {
      const check = () => (!state.unsaved && !state.saving ? resolve(state.saves) : setTimeout(check, 20));
      check();
    }),
  };

  const getJson = (what) => fetch('api/' + what, { credentials: 'same-origin', headers: apiHeaders }).then((response) => {
    if (!response.ok)
      throw new Error(what + ': HTTP ' + response.status);
    return response.json();
  });
  Promise.all([getJson('recording'), getJson('marks')])
    .then(([recording, marks]) => {
      state.recording = recording;
      state.marks = { columns: marks.columns, list: marks.marks, files: marks.files };
      // The manifest's selections not among the marks are its annotation patterns'.
      state.fixedSelections = recording.selections.filter((s) => !marks.marks.some((m) => m.mark === 'selection' &&
        m.onset === s.start && m.onset + m.duration === s.end));
      state.url = readUrl();
      state.scoring.epoch = Math.round(Math.min(Math.max(state.url.epoch, 1), 86400) * 1e6);
      state.scoring.window = state.url.window > 0 ? Math.round(state.url.window * 1e6) : state.scoring.epoch;
      state.scoring.states = parseStates(state.url.states);
      if (state.scoring.states.length === 0)
        state.scoring.states = parseStates(DEFAULT_STATES);
      $('lane-notes').textContent = recording.notes.join('; ');
      $('save-files').textContent = [marks.files.events, marks.files.annotations, marks.files.manifest]
        .filter((name) => name).join(', ');
      document.title = recording.title + ' — strm view';
      $('title').textContent = recording.title;
      buildLanes();
      buildAnnotationList();
      setUpMedia();
      attachInput();
      attachMarksInput();
      attachFilterInput();
      state.filter = state.url.filter;
      state.laneFilters = state.url.laneFilters;
      showFilter();
      showScoringSettings();
      window.addEventListener('pagehide', () => {
        if (state.unsaved)
          saveMarks(true);
      });
      state.cursor = state.url.cursor;
      if (state.url.from != null)
        setView(state.url.from, state.url.to);
      else
        setView(...fullRange());
      if (state.url.scoring)
        toggleScoring();
      window.strmView.ready = true;
    })
    .catch((error) => {
      $('title').textContent = 'The recording cannot be shown: ' + error.message;
    });
})();
