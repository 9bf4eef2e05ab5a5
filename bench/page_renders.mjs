// Page render benchmark: with 10,000 cues loaded, 1,000 "job-progress" events
// arrive; prints how often a cue row rendered (goal: never) and how often the
// status line did (once per event), with the time taken.
//
//   node bench/page_renders.mjs [cues] [events]
// Needs the page's packages (scripts/setup). The page's modules are compiled
// by Vite on the fly; the DOM is jsdom's.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '..', 'frontend');
const require = createRequire(path.join(frontend, 'package.json'));

const cues = Number(process.argv[2] ?? 10000);
const events = Number(process.argv[3] ?? 1000);

const { JSDOM } = require('jsdom');
const dom = new JSDOM('<!doctype html><html><body><div id="root"></div></body></html>', {
  url: 'http://localhost/',
  pretendToBeVisual: true,
});
for (const key of Object.getOwnPropertyNames(dom.window)) {
  if (!(key in globalThis)) globalThis[key] = dom.window[key];
}
globalThis.window = dom.window;
globalThis.document = dom.window.document;
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const { createServer } = await import(require.resolve('vite'));
const server = await createServer({
  root: frontend,
  configFile: path.join(frontend, 'vite.config.ts'),
  appType: 'custom',
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false, ws: false },
  // The benchmark lives outside the page's folder: its React is the page's own.
  resolve: { dedupe: ['react', 'react-dom'] },
});
try {
  const { measure } = await server.ssrLoadModule(path.join(here, 'page_renders.tsx'));
  const f = await measure(cues, events);
  console.log(`cues loaded:                 ${f.cues} (in ${f.loadMs.toFixed(0)} ms)`);
  console.log(`progress events:             ${f.events} (in ${f.eventsMs.toFixed(0)} ms, ${(f.eventsMs / f.events).toFixed(2)} ms each)`);
  console.log(`cue row renders meanwhile:   ${f.rowRenders} (goal: 0)`);
  console.log(`status line renders:         ${f.statusRenders} (one per event)`);
} finally {
  await server.close();
}
