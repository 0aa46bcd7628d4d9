// Assembles the page: copies its files next to the module and puts the
// command's verb table, read from the module itself, into index.html and
// verbs.json. Each verb also gets the library member it calls, found in the
// header by the command's naming rule (kebab case of the name after fnPIC_).
// Usage: node assemble.js SOURCE_DIR SITE_DIR PICTRA_H
'use strict';
const fs = require('fs');
const path = require('path');

const [src, site, header] = process.argv.slice(2);
const createPictra = require(path.resolve(site, 'pictra.js'));

createPictra({ wasmBinary: fs.readFileSync(path.join(site, 'pictra.wasm')), print() {}, printErr() {} }).then((M) => {
  const table = JSON.parse(M.UTF8ToString(M._pg_verbs_json()));
  const members = new Map();
  for (const m of fs.readFileSync(header, 'utf8').matchAll(/\bfnPIC_(\w+)\s*\(/g)) members.set(m[1].toLowerCase(), m[1]);
  for (const v of table.verbs) v.member = members.get(v.name.replace(/-/g, '')) || null;

  const json = JSON.stringify(table);
  fs.writeFileSync(path.join(site, 'verbs.json'), JSON.stringify(table, null, 1) + '\n');
  for (const f of ['app.js', 'worker.js', 'style.css']) fs.copyFileSync(path.join(src, f), path.join(site, f));
  const page = fs.readFileSync(path.join(src, 'index.html'), 'utf8');
  if (!page.includes('/*VERBS*/')) throw new Error('index.html has no place for the verb table');
  // Inside a script element "<" must not open a tag.
  fs.writeFileSync(path.join(site, 'index.html'), page.replace('/*VERBS*/', () => json.replace(/</g, '\\u003c')));
  console.log('playground: ' + table.verbs.length + ' verbs, ' + table.verbs.filter((v) => v.member).length + ' with their member');
}).catch((err) => {
  console.error('playground: ' + err.message);
  process.exit(1);
});
