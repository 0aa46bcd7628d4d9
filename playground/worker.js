// The library runs here, off the page's thread. Each message is one request
// {id, op, ...}; each answer {id, ok, ...} carries the picture's state.
'use strict';
importScripts('pictra.js');

let M = null;
const ready = createPictra().then((m) => { M = m; });

function withBytes(bytes, body) {
  const u8 = bytes instanceof Uint8ClampedArray ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length) : new Uint8Array(bytes);
  const p = M._malloc(Math.max(1, u8.length));
  if (!p) throw new Error('out of memory');
  try {
    M.HEAPU8.set(u8, p);
    return body(p, u8.length);
  } finally {
    M._free(p);
  }
}

function withString(s, body) {
  const n = M.lengthBytesUTF8(s) + 1;
  const p = M._malloc(n);
  if (!p) throw new Error('out of memory');
  try {
    M.stringToUTF8(s, p, n);
    return body(p);
  } finally {
    M._free(p);
  }
}

// The picture as the page shows it, drawn into bitmaps here so that the
// page's thread only puts them on its canvases; transfer lists what is moved
// along. copies: how many bitmaps of it the page needs (0 for none).
async function state(transfer, copies) {
  const s = {
    status: M._pg_status(), code: M._pg_code(),
    message: M.UTF8ToString(M._pg_message()), output: M.UTF8ToString(M._pg_output()),
    width: M._pg_width(), height: M._pg_height(), bits: M._pg_bits(),
    name: M.UTF8ToString(M._pg_name()), steps: M._pg_steps(), heap: M.HEAPU8.length,
  };
  if (copies && s.width > 0) {
    const p = M._pg_rgba();
    if (p) {
      const pixels = new ImageData(new Uint8ClampedArray(M.HEAPU8.slice(p, p + s.width * s.height * 4).buffer), s.width, s.height);
      M._pg_release_buffers();
      s.bitmaps = [];
      for (let i = 0; i < copies; ++i) s.bitmaps.push(await createImageBitmap(pixels));
      transfer.push(...s.bitmaps);
    }
    const h = M._pg_histogram();
    s.histogram = h ? Array.from(M.HEAP32.subarray(h >> 2, (h >> 2) + 1024)) : null;
  }
  return s;
}

function runStep(step) {
  for (const f of step.files || []) {
    const status = f.current
      ? withString(f.name, (n) => M._pg_put_current(n))
      : withString(f.name, (n) => withBytes(f.bytes, (p, len) => M._pg_put_file(n, p, len)));
    if (status) throw new Error('cannot hold ' + f.name);
  }
  return withString(step.tokens.join('\n'), (t) => M._pg_run(t));
}

const ops = {
  load(msg) {
    return withString(msg.name, (n) => withString(msg.size || '', (sz) =>
      withBytes(msg.bytes, (p, len) => M._pg_load(p, len, n, sz))));
  },
  // A picture the browser decodes (PNG, JPEG ...), handed over as pixels.
  async decode(msg) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([msg.bytes]), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    } catch (err) {
      return { undecodable: true };
    }
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(bitmap, 0, 0);
    bitmap.close();
    const pixels = g.getImageData(0, 0, c.width, c.height);
    return withString(msg.name, (n) => withBytes(pixels.data, (p) => M._pg_load_rgba(p, pixels.width, pixels.height, n)));
  },
  sample() { return M._pg_sample(); },
  run(msg) { return runStep(msg.step); },
  // Back to the picture after `keep` steps: from its snapshot when still
  // held, else from an earlier one with the steps after it replayed.
  async undo(msg, transfer) {
    let k = msg.keep;
    if (M._pg_restore(k) !== 0) {
      while (k > 0 && !M._pg_has_snapshot(k)) --k;
      M._pg_restore(k);
      for (let i = k; i < msg.keep && runStep(msg.steps[i]) === 0; ++i);
    }
    return Object.assign(await state(transfer, 1), { replayed: msg.keep - k });
  },
  free() { M._pg_free(); return 0; },
  budget(msg) { M._pg_set_history_budget(msg.bytes); return { budget: msg.bytes }; },
  bmp(msg, transfer) {
    const p = M._pg_bmp();
    const n = M._pg_bmp_size();
    if (!p || !n) return { bmp: null };
    const bmp = M.HEAPU8.slice(p, p + n).buffer;
    M._pg_release_buffers();
    transfer.push(bmp);
    return { bmp };
  },
};

onmessage = async (e) => {
  const msg = e.data;
  const transfer = [];
  try {
    await ready;
    const t0 = performance.now();
    const result = await ops[msg.op](msg, transfer);
    const ms = performance.now() - t0;
    const copies = msg.op === 'free' ? 0 : msg.op === 'load' || msg.op === 'decode' || msg.op === 'sample' ? 2 : 1;
    const answer = typeof result === 'object' ? result : await state(transfer, copies);
    answer.ms = ms;
    postMessage(Object.assign({ id: msg.id, ok: true }, answer), transfer);
  } catch (err) {
    // A fault of the module itself: the page starts a fresh worker.
    postMessage({ id: msg.id, ok: false, error: String(err && err.message || err) });
  }
};
