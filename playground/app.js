// The playground page: forms from the command's verb table, the work in a
// Web Worker, the result beside the original with the command line and the
// C++ calls that reproduce it.
'use strict';

const table = JSON.parse(document.getElementById('verb-table').textContent);
const $ = (id) => document.getElementById(id);

// ---- the worker --------------------------------------------------------------
let worker = null;
let nextId = 1;
const pending = new Map();
let lastHeap = 0;

function startWorker() {
  if (worker) worker.terminate();
  for (const p of pending.values()) p.reject(new Error('the worker was restarted'));
  pending.clear();
  worker = new Worker('worker.js');
  // ?history=BYTES bounds the snapshots kept for undo (beyond them undo replays the steps).
  const budget = new URLSearchParams(location.search).get('history');
  if (budget !== null && /^\d+$/.test(budget)) worker.postMessage({ id: 0, op: 'budget', bytes: Number(budget) });
  worker.onmessage = (e) => {
    const p = pending.get(e.data.id);
    if (!p) return;
    pending.delete(e.data.id);
    if (e.data.heap) lastHeap = e.data.heap;
    if (e.data.ok) p.resolve(e.data);
    else p.reject(new Error(e.data.error));
  };
  worker.onerror = (e) => {
    e.preventDefault();
    for (const p of pending.values()) p.reject(new Error(e.message || 'the worker failed'));
    pending.clear();
  };
}

function ask(msg, transfer) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    worker.postMessage(Object.assign({ id }, msg), transfer || []);
  });
}

// ---- state -----------------------------------------------------------------------
const state = {
  source: null,   // {kind: 'sample'|'file'|'pixels', name, size, note}
  steps: [],      // {tokens, files, cpp}
  busy: false,
};

let busyTimer = null;
function setBusy(what) {
  state.busy = !!what;
  $('progress').hidden = !what;
  for (const id of ['apply', 'undo', 'sample', 'file', 'download-png', 'download-bmp']) $(id).disabled = !!what;
  clearInterval(busyTimer);
  if (what) {
    const t0 = performance.now();
    const show = () => { $('status').textContent = what + ' … ' + ((performance.now() - t0) / 1000).toFixed(1) + ' s'; };
    show();
    busyTimer = setInterval(show, 100);
  } else {
    refreshButtons();
  }
}

function refreshButtons() {
  const have = !!state.source;
  $('apply').disabled = !have;
  $('undo').disabled = !have || state.steps.length === 0;
  $('download-png').disabled = !have;
  $('download-bmp').disabled = !have;
  $('sample').disabled = false;
  $('file').disabled = false;
}

function showRefusal(text) {
  const box = $('refusal');
  box.hidden = !text;
  box.textContent = text || '';
}

// Runs one request; a failure of the worker itself is shown, the worker
// restarted and the picture rebuilt, and the page stays usable.
async function work(label, msg, transfer) {
  setBusy(label);
  try {
    return await ask(msg, transfer);
  } catch (err) {
    showRefusal('The playground failed: ' + err.message + '. The library was restarted.');
    startWorker();
    state.source = null;
    state.steps = [];
    renderSteps();
    return null;
  } finally {
    setBusy(null);
  }
}

// ---- drawing ---------------------------------------------------------------------
// The canvases take bitmaps drawn in the worker: nothing is copied here.
function draw(canvasId, bitmap) {
  const c = $(canvasId);
  c.width = bitmap.width;
  c.height = bitmap.height;
  c.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
}

function drawHistogram(canvasId, hist, bits) {
  const c = $(canvasId);
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  if (!hist) return;
  const column = (k) => Array.from({ length: 256 }, (_, v) => hist[4 * v + k]);
  // Square roots, so that one crowded level does not flatten the rest.
  const scale = (n, m) => Math.sqrt(n / m) * c.height;
  const level = column(0);
  const max = Math.max(1, ...level);
  g.fillStyle = '#667';
  for (let v = 0; v < 256; ++v) {
    const h = Math.round(scale(level[v], max));
    g.fillRect(v, c.height - h, 1, h);
  }
  const colour = bits === 24 || level.some((n, v) => n !== column(1)[v]);
  if (!colour) return;
  [['#d22', 1], ['#2a2', 2], ['#22d', 3]].forEach(([style, k]) => {
    const col = column(k);
    const m = Math.max(1, ...col);
    g.strokeStyle = style;
    g.beginPath();
    col.forEach((n, v) => g.lineTo(v + 0.5, c.height - scale(n, m)));
    g.stroke();
  });
}

function info(s) { return s.width + ' × ' + s.height + ', ' + s.bits + ' bits'; }

function showResult(s) {
  if (s.bitmaps) {
    draw('result', s.bitmaps[s.bitmaps.length - 1]);
    drawHistogram('result-histogram', s.histogram, s.bits);
    $('result-info').textContent = info(s);
  } else if (s.width > 0) {
    $('result-info').textContent = info(s) + ' (too large to show; the BMP download has it)';
  }
  state.shown = !!s.bitmaps || !(s.width > 0);
  const out = $('output');
  out.hidden = !s.output;
  out.textContent = s.output || '';
}

function showOriginal(s) {
  if (s.bitmaps) draw('original', s.bitmaps[0]);
  drawHistogram('original-histogram', s.histogram, s.bits);
  $('original-info').textContent = info(s);
}

// ---- the verb forms --------------------------------------------------------------
const verbs = new Map(table.verbs.map((v) => [v.name, v]));

function fillVerbList() {
  const families = new Map();
  for (const v of table.verbs) {
    if (!families.has(v.family)) families.set(v.family, []);
    families.get(v.family).push(v);
  }
  const sel = $('verb');
  for (const [family, list] of [...families].sort((a, b) => a[0].localeCompare(b[0]))) {
    const group = document.createElement('optgroup');
    group.label = family;
    for (const v of list) group.appendChild(new Option(v.name, v.name));
    sel.appendChild(group);
  }
  sel.value = verbs.has('filters') ? 'filters' : table.verbs[0].name;
}

// The forms of the verb's arguments (rotation has two), each its positional
// arguments in order with whether each may be left out: the command's own
// description of them.
function forms(verb) {
  const positional = verb.args.filter((a) => !a.option);
  const ids = [...new Set(positional.map((a) => a.form).filter((f) => f !== 0))];
  return (ids.length ? ids : [0]).map((f) => positional.filter((a) => a.form === 0 || a.form === f)
    .map((a) => Object.assign({ optional: a.group !== 0 }, a)));
}

// What an argument is, as the command's help says it: "integer 0..2: 0 stretch, 1 clamp ...".
const meaning = (a) => a.kindWords + (a.words ? ': ' + a.words : '');
const takesFile = (a) => a.kind === 'file' || a.kind === 'image';
const namesFile = (a) => takesFile(a) || a.kind === 'output' || a.kind === 'text';

function buildForm() {
  const verb = verbs.get($('verb').value);
  $('synopsis').textContent = 'pictra INPUT ' + verb.name + (verb.synopsis ? ' ' + verb.synopsis : '');
  $('help').textContent = verb.help;
  const args = $('args');
  args.textContent = '';
  const alts = forms(verb);
  let chosen = alts[0];
  if (alts.length > 1) {
    const label = document.createElement('label');
    label.textContent = 'Form';
    const pick = document.createElement('select');
    pick.id = 'form-pick';
    alts.forEach((a, i) => pick.appendChild(new Option(a.map((x) => x.name).join(' ') || '(none)', String(i))));
    label.appendChild(pick);
    args.appendChild(label);
    pick.onchange = () => { fillArgs(verb, alts[Number(pick.value)]); };
  }
  const holder = document.createElement('div');
  holder.id = 'arg-fields';
  args.appendChild(holder);
  fillArgs(verb, chosen);

  const opts = $('options');
  opts.textContent = '';
  for (const o of verb.options) {
    const label = document.createElement('label');
    label.textContent = o.name;
    const input = document.createElement('input');
    input.dataset.option = o.name;
    if (o.takesValue) input.size = 12; else input.type = 'checkbox';
    label.appendChild(input);
    const value = verb.args.find((a) => a.option === o.name);
    if (value) {
      input.placeholder = value.name;
      const small = document.createElement('small');
      small.textContent = meaning(value);
      label.appendChild(small);
    }
    opts.appendChild(label);
  }
  const codes = $('codes');
  codes.textContent = '';
  verb.codes.forEach((c) => { const li = document.createElement('li'); li.textContent = c; codes.appendChild(li); });
  $('codes-box').hidden = verb.codes.length === 0;
  const eachChannel = table.globalOptions['--each-channel'] || verb.options.some((o) => o.name === '--each-channel');
  $('each-channel-label').hidden = !eachChannel || verb.options.some((o) => o.name === '--each-channel');
}

function fillArgs(verb, args) {
  const holder = $('arg-fields');
  holder.textContent = '';
  args.forEach((a, i) => {
    const label = document.createElement('label');
    const span = document.createElement('span');
    span.textContent = a.name + (a.optional ? ' (optional)' : '');
    label.appendChild(span);
    const input = document.createElement('input');
    input.dataset.arg = String(i);
    input.name = a.name;
    input.dataset.kind = a.kind;
    if (a.kind === 'record') input.placeholder = Array(a.count).fill('0').join(',');
    label.appendChild(input);
    const small = document.createElement('small');
    small.textContent = meaning(a);
    label.appendChild(small);
    // The filter catalogue by name: picking one fills TYPE and MODE.
    if (verb.name === 'filters' && i === 0 && table.catalogue) {
      const pick = document.createElement('select');
      pick.id = 'catalogue';
      pick.appendChild(new Option('by name…', ''));
      table.catalogue.forEach((c, t) => pick.appendChild(new Option(t + ': ' + c.name, String(t))));
      pick.onchange = () => {
        if (pick.value === '') return;
        input.value = pick.value;
        const mode = holder.querySelector('input[data-arg="1"]');
        if (mode) mode.value = String(table.catalogue[Number(pick.value)].mode);
      };
      input.oninput = () => { pick.value = table.catalogue[Number(input.value)] ? input.value : ''; };
      label.appendChild(pick);
    }
    if (a.kind === 'output') input.placeholder = 'file name';
    if (takesFile(a)) {
      input.placeholder = 'file name';
      const file = document.createElement('input');
      file.type = 'file';
      file.dataset.fileFor = String(i);
      file.onchange = () => { if (file.files[0]) input.value = file.files[0].name; };
      const now = document.createElement('button');
      now.type = 'button';
      now.textContent = 'this picture';
      now.onclick = () => { file.value = ''; input.value = 'current.bmp'; input.dataset.current = '1'; };
      input.oninput = () => { delete input.dataset.current; };
      const small = document.createElement('small');
      small.append(file, now);
      label.appendChild(small);
    }
    holder.appendChild(label);
  });
}

// A file argument becomes a file of the module's memory under its name: a
// picture in a format the command does not read is decoded by the browser
// and handed over as BMP.
async function fileArgs() {
  const files = [];
  for (const input of $('arg-fields').querySelectorAll('input[data-arg]')) {
    if (input.dataset.current && input.value) {
      files.push({ name: input.value, current: true });
      continue;
    }
    const chooser = $('arg-fields').querySelector('input[data-file-for="' + input.dataset.arg + '"]');
    const f = chooser && chooser.files[0];
    if (f && input.value === f.name) files.push({ name: f.name, bytes: await f.arrayBuffer() });
  }
  return files;
}

function stepTokens() {
  const verb = verbs.get($('verb').value);
  const tokens = [verb.name];
  const fields = [...$('arg-fields').querySelectorAll('input[data-arg]')];
  const values = fields.map((i) => i.value.trim());
  while (values.length && values[values.length - 1] === '') values.pop();  // optional ones left out
  const kinds = fields.slice(0, values.length).map((i) => i.dataset.kind);
  tokens.push(...values);
  for (const input of $('options').querySelectorAll('input[data-option]')) {
    if (input.type === 'checkbox') { if (input.checked) tokens.push(input.dataset.option); }
    else if (input.value.trim() !== '') tokens.push(input.dataset.option, input.value.trim());
  }
  if (!$('each-channel-label').hidden && $('each-channel').checked) tokens.push('--each-channel');
  const seed = $('seed').value.trim();
  if (seed !== '') tokens.push('--seed', seed);
  return { verb, tokens, values, kinds };
}

// ---- reproducing it ----------------------------------------------------------------
function shellWord(s) { return /^[A-Za-z0-9_.,:=+\/-]+$/.test(s) ? s : "'" + s.replace(/'/g, "'\\''") + "'"; }

function cppValue(s) {
  if (/^-?\d+(\.\d+)?$/.test(s)) return s;
  if (/^-?\d+(,-?\d+)+$/.test(s)) return '{' + s.split(',').join(', ') + '}';
  return JSON.stringify(s);
}

function stem(name) { return name.replace(/\.[^.]*$/, '') || 'picture'; }

// pictra reads PNG, JPEG, WebP and the rest itself; only a format it has no
// reader of (GIF, say) needs saving as BMP first.
const commandReads = /\.(png|jpe?g|jpe|webp|tiff?|bmp|dib|pgm|ppm|pbm|pnm|raw)$/i;

function inputName() {
  const src = state.source;
  if (src.kind === 'sample') return 'card.bmp';
  return src.kind === 'file' || commandReads.test(src.name) ? src.name : stem(src.name) + '.bmp';
}

// The message is rendered from the outcome, its code in it: only the exit status is added.
function refusalText(s) {
  return s.message + ' (exit status ' + s.status + ')';
}

function renderReproduce() {
  if (!state.source) { $('command').textContent = ''; $('cpp').textContent = ''; return; }
  const src = state.source;
  const lines = [];
  if (src.kind === 'sample') lines.push('pictra sample -o card.bmp');
  if (src.kind === 'pixels' && !commandReads.test(src.name)) lines.push('# ' + src.name + ' was decoded by the browser: save it as ' + inputName() + ' first');
  else if (src.kind === 'pixels') lines.push('# the browser decoded ' + src.name + ' here; pictra reads it with its own decoder');
  const words = ['pictra', shellWord(inputName())];
  if (src.size) words.push('--size', src.size);
  for (const s of state.steps) words.push(...s.tokens.map(shellWord));
  words.push('-o', 'result.bmp');
  lines.push(words.join(' '));
  $('command').textContent = lines.join('\n');

  const cpp = ['#include "Pictra.h"', '', 'CPictra image;'];
  if (src.kind === 'sample') cpp.push('// card.bmp: pictra sample -o card.bmp');
  const ext = inputName().split('.').pop().toLowerCase();
  const loader = ext === 'raw' ? 'LoadRAW' : ext === 'pgm' ? 'LoadPGM' : ['bmp', 'dib'].includes(ext) ? 'LoadBMP' : null;
  const size = src.size ? src.size.split(/x/i) : null;
  if (loader) cpp.push('image.fnPIC_' + loader + '("' + inputName() + '"' + (size ? ', ' + size[0] + ', ' + size[1] : '') + ');');
  else cpp.push('PictraLoadImage(image, "' + inputName() + '");  // the formats add-on, PictraIO.h');
  for (const s of state.steps) cpp.push(s.cpp);
  cpp.push('image.fnPIC_SaveBMP("result.bmp");');
  $('cpp').textContent = cpp.join('\n');
}

function cppCall(verb, values, kinds, tokens) {
  const seed = tokens.indexOf('--seed');
  const pre = seed >= 0 ? 'PictraSetRandomSeed(' + tokens[seed + 1] + '); ' : '';
  if (!verb.member) return pre + '// ' + tokens.join(' ') + ' (no single member)';
  const extra = tokens.slice(1 + values.length).filter((t, i, all) => t.startsWith('--') && t !== '--seed' && all[i - 1] !== '--seed');
  // Numbers, records and names pass as they are; a kernel or an element the
  // command turns into the member's arguments.
  const translated = values.some((v, i) => kinds[i] === 'matrix' ||
    (!/^-?\d+(\.\d+)?$|^-?\d+(,-?\d+)+$/.test(v) && !namesFile({ kind: kinds[i] })));
  const notes = [...extra, ...(translated ? ['its argument text'] : [])];
  const note = notes.length ? '  // as the command translates ' + notes.join(', ') : '';
  return pre + 'image.fnPIC_' + verb.member + '(' + values.map(cppValue).join(', ') + ');' + note;
}

function renderSteps() {
  const list = $('steps');
  list.textContent = '';
  for (const s of state.steps) {
    const li = document.createElement('li');
    li.textContent = s.tokens.join(' ') + (s.ms !== undefined ? '  (' + s.ms.toFixed(0) + ' ms)' : '');
    list.appendChild(li);
  }
  renderReproduce();
  refreshButtons();
}

// ---- actions -----------------------------------------------------------------------
function loaded(s, source) {
  if (!s) return;
  if (s.status) {
    showRefusal(refusalText(s));
    $('status').textContent = 'The picture was not loaded.';
    return;
  }
  showRefusal('');
  state.source = source;
  state.steps = [];
  showOriginal(s);
  showResult(s);
  renderSteps();
  $('status').textContent = 'Loaded ' + source.name + ': ' + info(s) + '.';
}

// A new picture: the old one's memory is let go, and a worker whose memory
// grew large is replaced, since WebAssembly memory never shrinks.
async function beforeNewPicture() {
  state.source = null;
  state.steps = [];
  if (lastHeap > (256 << 20)) startWorker();
  else await work('Freeing the old picture', { op: 'free' });
  for (const id of ['original', 'result']) { $(id).width = 1; $(id).height = 1; $(id).getContext('bitmaprenderer').transferFromImageBitmap(null); }
}

async function loadSample() {
  await beforeNewPicture();
  loaded(await work('Making the test card', { op: 'sample' }), { kind: 'sample', name: 'the test card' });
}

async function loadFile(file) {
  if (!file || state.busy) return;
  await beforeNewPicture();
  const ext = file.name.split('.').pop().toLowerCase();
  const bytes = await file.arrayBuffer();
  const head = new Uint8Array(bytes, 0, Math.min(2, bytes.byteLength));
  const ours = ['raw', 'pgm', 'bmp', 'dib'].includes(ext) || (head[0] === 0x42 && head[1] === 0x4d) || (head[0] === 0x50 && head[1] === 0x35);
  if (ours) {
    const size = ext === 'raw' ? $('raw-size').value.trim() : '';
    const s = await work('Reading ' + file.name, { op: 'load', name: file.name, size, bytes });
    // A BMP the library refuses (compressed, say) may still be one the browser decodes.
    if (!(s && s.status && ['bmp', 'dib'].includes(ext))) {
      loaded(s, { kind: 'file', name: file.name, size: size || null });
      return;
    }
  }
  const s = await work('Decoding ' + file.name, { op: 'decode', name: file.name, bytes }, [bytes]);
  if (s && s.undecodable) {
    showRefusal('The browser cannot decode ' + file.name + ', and the command reads only BMP, RAW and PGM.');
    return;
  }
  loaded(s, { kind: 'pixels', name: file.name });
}

async function apply(e) {
  e.preventDefault();
  if (!state.source || state.busy) return;
  const { verb, tokens, values, kinds } = stepTokens();
  const files = await fileArgs();
  const transfer = files.filter((f) => f.bytes).map((f) => f.bytes);
  const s = await work('Running ' + tokens.join(' '), { op: 'run', step: { tokens, files } }, transfer);
  if (!s) return;
  if (s.status) {
    showRefusal(refusalText(s));
    $('status').textContent = 'Refused; the picture is as it was.';
    const out = $('output');
    out.hidden = !s.output;
    out.textContent = s.output || '';
    return;
  }
  showRefusal('');
  // Files were handed over once; a replay names them again from memory.
  state.steps.push({ tokens, files: files.map((f) => ({ name: f.name, current: !!f.current })), cpp: cppCall(verb, values, kinds, tokens), ms: s.ms });
  showResult(s);
  renderSteps();
  $('status').textContent = tokens.join(' ') + ': done in ' + s.ms.toFixed(0) + ' ms; ' + info(s) + '.';
}

async function undo() {
  if (!state.steps.length || state.busy) return;
  const keep = state.steps.length - 1;
  const steps = state.steps.slice(0, keep).map((s) => ({ tokens: s.tokens, files: s.files.filter((f) => f.current) }));
  const s = await work('Undoing ' + state.steps[keep].tokens.join(' '), { op: 'undo', keep, steps });
  if (!s) return;
  state.steps.pop();
  showRefusal(s.status ? s.message : '');
  showResult(s);
  renderSteps();
  $('status').textContent = 'Undone' + (s.replayed ? ' (' + s.replayed + ' steps replayed)' : '') + '; ' + state.steps.length +
    ' step' + (state.steps.length === 1 ? '' : 's') + ' left.';
}

function save(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function resultName(ext) { return stem(state.source ? inputName() : 'picture') + '-result.' + ext; }

function downloadPng() {
  if (!state.shown) {
    showRefusal('The result is too large for a canvas: take the BMP download.');
    return Promise.resolve();
  }
  return new Promise((resolve) => $('result').toBlob((blob) => {
    if (blob) {
      save(blob, resultName('png'));
      $('status').textContent = 'Wrote ' + resultName('png') + ' (' + blob.size + ' bytes).';
    }
    resolve();
  }, 'image/png'));
}

async function downloadBmp() {
  const s = await work('Writing the BMP', { op: 'bmp' });
  if (s && s.bmp) {
    save(new Blob([s.bmp], { type: 'image/bmp' }), resultName('bmp'));
    $('status').textContent = 'Wrote ' + resultName('bmp') + ' (' + s.bmp.byteLength + ' bytes).';
  }
}

// ---- wiring ------------------------------------------------------------------------
// Each finished action is counted on the body, for the browser test.
function action(f) {
  return async (...a) => {
    try {
      await f(...a);
    } finally {
      document.body.dataset.actions = String(Number(document.body.dataset.actions || 0) + 1);
    }
  };
}

function init() {
  fillVerbList();
  buildForm();
  $('verb').onchange = buildForm;
  $('step').onsubmit = action(apply);
  $('undo').onclick = action(undo);
  $('sample').onclick = action(loadSample);
  $('file').onchange = action(() => loadFile($('file').files[0]));
  $('download-png').onclick = action(downloadPng);
  $('download-bmp').onclick = action(downloadBmp);
  const drop = $('drop');
  drop.ondragover = (e) => { e.preventDefault(); drop.classList.add('over'); };
  drop.ondragleave = () => drop.classList.remove('over');
  drop.ondrop = action((e) => {
    e.preventDefault();
    drop.classList.remove('over');
    return loadFile(e.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === 'z' && !/INPUT|SELECT/.test(document.activeElement.tagName)) { e.preventDefault(); action(undo)(); }
  });
  if (location.protocol === 'file:') {
    showRefusal('Browsers start no worker from a file: serve this folder, e.g. python3 -m http.server --bind 127.0.0.1 8000, and open http://127.0.0.1:8000/');
    $('status').textContent = 'Not started.';
    return;
  }
  startWorker();
  ask({ op: 'free' }).then(() => {
    $('status').textContent = 'Ready: ' + table.verbs.length + ' operations of pictra ' + table.version + '. Drop a picture or take the test card.';
    document.body.dataset.ready = '1';
    refreshButtons();
  }, (err) => { showRefusal('The library did not start: ' + err.message); });
}

init();
