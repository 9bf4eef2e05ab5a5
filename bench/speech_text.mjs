// Speech text benchmark: the page's cutting of a typed text into segments and
// its character count, for texts of 50,000 and 200,000 characters in four
// shapes (Chinese without any mark, Latin words without any mark, clauses
// between commas, short sentences). Prints the best and median time of each beside a
// baseline of one pass of the string iterator over the same text, and how the
// time grows from 50,000 to 200,000 characters (4× is linear, 16× quadratic).
//
//   node bench/speech_text.mjs [runs, default 31]
// Needs the page's packages (scripts/setup); the page's modules are compiled by
// Vite on the fly. bench/speech_page.mjs measures the same text typed in the
// real window.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '..', 'frontend');
const require = createRequire(path.join(frontend, 'package.json'));
const runs = Number(process.argv[2] ?? 31);

// The texts as a user pastes them: `size` characters (UTF-16 code units).
const shapes = {
  'Chinese, no marks': (size) => '字'.repeat(size),
  'Latin words, no marks': (size) => 'lorem ipsum '.repeat(Math.ceil(size / 12)).slice(0, size),
  'clauses between commas': (size) => '今天天气很好，'.repeat(Math.ceil(size / 7)).slice(0, size),
  'short sentences': (size) => '今天天气很好。'.repeat(Math.ceil(size / 7)).slice(0, size),
};

// The best and the median time of `runs` runs: on a loaded machine the best
// is the work's own cost, the median what a user meets.
function timeMs(work) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    work();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { best: times[0], median: times[Math.floor(times.length / 2)] };
}

const { createServer } = await import(require.resolve('vite'));
const server = await createServer({
  root: frontend,
  configFile: path.join(frontend, 'vite.config.ts'),
  appType: 'custom',
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false, ws: false },
});
try {
  const { splitSpeechText } = await server.ssrLoadModule(path.join(frontend, 'src/lib/speech.ts'));
  const { speechTextFigures } = await server.ssrLoadModule(path.join(frontend, 'src/pages/speech/speechRules.ts'));
  const onePass = (text) => {
    let n = 0;
    for (const _ of text) n++;
    return n;
  };
  const ms = (v) => `${v.toFixed(2)} ms`;
  const both = (t) => `${ms(t.best)} (median ${ms(t.median)})`;
  console.log(`best of ${runs} runs each (median beside it); baseline: one pass of the string iterator over the text`);
  for (const [name, make] of Object.entries(shapes)) {
    const figures = {};
    for (const size of [50_000, 200_000]) {
      const text = make(size);
      // Warm the engine on this shape before timing it.
      for (let i = 0; i < 3; i++) speechTextFigures(text);
      const split = timeMs(() => splitSpeechText(text));
      const page = timeMs(() => speechTextFigures(text));
      const base = timeMs(() => onePass(text));
      figures[size] = split.best;
      console.log(
        `${name.padEnd(24)} ${String(size).padStart(7)} chars: split ${both(split)}, ${(split.best / base.best).toFixed(1)}× ` +
          `baseline ${ms(base.best)}; count and split ${both(page)}; ${splitSpeechText(text).length} segments`,
      );
    }
    console.log(`${''.padEnd(24)} growth from 50,000 to 200,000: ${(figures[200_000] / figures[50_000]).toFixed(1)}× (linear 4×)`);
  }
  console.log('before the one-pass split: 0.9 s per split of 50,000 Chinese characters without marks (the rest was copied');
  console.log('for every segment); 200,000 overflowed the argument limit in this engine and froze the window about 14 s');
} finally {
  await server.close();
}
