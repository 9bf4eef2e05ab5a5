import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath, URL } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";
import { configDefaults } from "vitest/config";

/**
 * The entry imports the rendered page's chunk ("mount") only once the static
 * frame is on screen; a module preload in the frame's head has WebKit fetch it
 * meanwhile, so the import finds it loaded.
 */
function preloadRenderedPage(): Plugin {
  return {
    name: "korvinta-preload-rendered-page",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        const mount = Object.values(bundle ?? {}).find(
          (output) => output.type === "chunk" && output.name === "mount",
        );
        if (!mount) return [];
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${mount.fileName}` },
            injectTo: "head",
          },
        ];
      },
    },
  };
}

/** The test files that need a process of their own (see `test.projects`). */
const testDir = new URL("./src/test/", import.meta.url);
const ownProcessTests = readdirSync(testDir)
  .filter((name) => /\.test\.tsx?$/.test(name))
  .filter((name) =>
    /from "vite"|drawFramesByHand|\bvi\.(do)?mock\(/.test(
      readFileSync(new URL(name, testDir), "utf8"),
    ),
  )
  .map((name) => `src/test/${name}`);

export default defineConfig({
  plugins: [react(), tailwindcss(), preloadRenderedPage()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    // The host serves the page with a content-security policy that only allows
    // scripts from the app origin, so the built frame must carry no inline script.
    modulePreload: { polyfill: false },
    // The output folder defaults to dist; the native build passes --outDir.
    outDir: "dist",
    assetsInlineLimit: 0,
  },
  test: {
    // Each test file gets a module registry of its own inside long-lived
    // workers (vmForks): a fresh process per file spent most of the run
    // setting up jsdom again. What a worker's files share (globals a test
    // stubs among them) is put back after every test (unstubGlobals). Two
    // kinds of file keep a process of their own: those that run Vite's
    // bundler, whose native binding refuses a VM context's objects, and those
    // that mock a module of the page or put the real one back behind the
    // setup's mock (frames.ts), which a worker's files would see from each
    // other.
    projects: [
      {
        extends: true,
        test: {
          name: "page",
          pool: "vmForks",
          exclude: [...ownProcessTests, ...configDefaults.exclude],
        },
      },
      { extends: true, test: { name: "own-process", pool: "forks", include: ownProcessTests } },
    ],
    environment: "jsdom",
    unstubGlobals: true,
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    // A test or hook that hangs fails in a few times what the slowest take on
    // a loaded two-core machine (about 5 s), not after the whole run.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    teardownTimeout: 30_000,
  },
});
