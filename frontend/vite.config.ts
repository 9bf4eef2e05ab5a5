/// <reference types="vitest/config" />
import { fileURLToPath, URL } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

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
    environment: "jsdom",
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
