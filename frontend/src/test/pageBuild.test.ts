// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const root = resolve(__dirname, "../..");
let outDir: string;
let html: string;
let assets: string[];

// The native build passes its own output folder, as here.
beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "korvinta-page-"));
  await build({
    root,
    configFile: resolve(root, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
  html = readFileSync(join(outDir, "index.html"), "utf8");
  assets = readdirSync(join(outDir, "assets"));
}, 60_000);

/** The page's one style sheet, as built. */
const builtCss = () =>
  readFileSync(
    join(
      outDir,
      "assets",
      assets.find((f) => f.endsWith(".css"))!,
    ),
    "utf8",
  );

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("the built page", () => {
  it("has the frame: language, character set, icon, viewport, title and the static frame in the root", () => {
    expect(html).toMatch(/^<!doctype html>\s*<html lang="zh-CN">/i);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/logo.svg" />');
    expect(html).toContain(
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    );
    expect(html).toContain("<title>视频字幕</title>");
    expect(html).toMatch(
      /<div id="root">\s*<div\s+class="app-shell [^"]*"\s+data-static-shell\s*>/,
    );
  });

  it("sets the theme, then loads the page's module without holding up the frame, and has no inline script", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(2);
    for (const [, , body] of scripts) expect(body.trim()).toBe("");
    expect(scripts[0][1].trim()).toBe('src="/theme-start.js"');
    const [, attributes] = scripts[1];
    expect(attributes).toMatch(/type="module"/);
    expect(attributes).toMatch(/\basync\b/);
    expect(attributes).toMatch(/\bcrossorigin\b/);
    expect(attributes).toMatch(/src="\/assets\/index-[\w-]+\.js"/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
  });

  it("ships the static files and the seven Inter subsets", () => {
    const top = readdirSync(outDir).sort();
    expect(top).toEqual(
      [
        "assets",
        "index.html",
        "logo-dark.svg",
        "logo-norquill.svg",
        "logo.svg",
        "theme-start.js",
        "voice-capture-processor.js",
      ].sort(),
    );
    const fonts = assets
      .filter((f) => f.endsWith(".woff2"))
      .map((f) => f.replace(/-[\w-]{8}\.woff2$/, ""));
    expect(fonts.sort()).toEqual(
      ["cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext", "vietnamese"]
        .map((s) => `inter-${s}-wght-normal`)
        .sort(),
    );
    expect(assets.filter((f) => f.endsWith(".css"))).toHaveLength(1);
  });

  it("keeps the entry small: the rendered page comes in its own chunk, fetched while the first frame is drawn and run after it", () => {
    const scripts = assets.filter((f) => f.endsWith(".js")).sort();
    expect(scripts.map((f) => f.replace(/-[\w-]{8}\.js$/, ""))).toEqual(["index", "mount"]);
    const [entryName, mountName] = scripts;
    expect(html).toContain(`src="/assets/${entryName}"`);
    // Fetched (never run) from the head, in the same request mode as the
    // import, so that the import reuses it; nothing else is preloaded.
    const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*>/g)].map(([tag]) => tag);
    expect(preloads).toEqual([
      `<link rel="modulepreload" crossorigin href="/assets/${mountName}">`,
    ]);
    expect(html.indexOf(preloads[0])).toBeLessThan(html.indexOf("</head>"));
    expect(html).not.toMatch(new RegExp(`<script[^>]*${mountName}`));
    const entry = readFileSync(join(outDir, "assets", entryName), "utf8");
    const mount = readFileSync(join(outDir, "assets", mountName), "utf8");
    expect(entry).toContain(`import(\`./${mountName}\`)`);
    expect(entry).toContain("requestAnimationFrame");
    expect(entry).not.toContain("createRoot");
    expect(mount).toContain("createRoot");
  });

  it("puts the frame rules last, in their order", () => {
    const css = builtCss();
    const order = [
      "html,body,#root{height:100%}",
      "body{overscroll-behavior:none;overflow:hidden}",
      ".app-shell{-webkit-user-select:none;user-select:none}",
      ".app-selectable{-webkit-user-select:text;user-select:text}",
      "[data-drag-region=false]{app-region:no-drag;-webkit-app-region:no-drag}",
      ".window-controls .window-control-button{background-clip:border-box;border:none;border-radius:0;height:100%;min-height:100%}",
    ].map((rule) => css.indexOf(rule));
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    // Only the toolkit's custom-property registrations and animation keyframes may follow them.
    const rest = css.slice(css.indexOf(".window-controls"));
    const afterLast = rest
      .slice(rest.indexOf("}") + 1)
      .replace(/@property [\w-]+\{[^}]*\}/g, "")
      .replace(/@keyframes [\w-]+\{(?:[^{}]*\{[^}]*\})*\}/g, "");
    expect(afterLast.trim()).toBe("");
  });
});

describe("the colour swatches' edge", () => {
  it("is a theme colour far in lightness from the theme's surfaces and a swatch of their colour, and the swatches use it", () => {
    const css = builtCss();
    const lightness = (block: string, name: string) => {
      const found = new RegExp(`[{;]--${name}:oklch\\(([\\d.]+)%`).exec(block);
      expect(found, `--${name}`).not.toBeNull();
      return Number(found![1]);
    };
    for (const selector of [":root{", ".dark{"]) {
      const block = css.slice(css.indexOf(selector), css.indexOf("}", css.indexOf(selector)));
      const ring = lightness(block, "swatch-ring");
      const card = lightness(block, "card");
      const page = lightness(block, "background");
      // The swatch that vanishes is the one as light as the surface: white on
      // the light theme, black on the dark one.
      const likeSurface = page > 50 ? 100 : 0;
      for (const around of [card, page, likeSurface]) {
        expect(Math.abs(ring - around), `${selector} ${around}`).toBeGreaterThanOrEqual(30);
      }
    }
    expect(css).toContain(".border-swatch-ring{border-color:var(--swatch-ring)}");
    expect(css).toMatch(/::-webkit-color-swatch\{border-color:var\(--swatch-ring\)\}/);
  });
});

describe("the maker's logo", () => {
  const svg = readFileSync(resolve(root, "public/logo-norquill.svg"), "utf8");

  it("is a standalone 120 × 40 image with outlined text", () => {
    expect(svg).toMatch(
      /<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 120 40" width="120" height="40" role="img" aria-label="Norquill">/,
    );
    expect(svg).toContain("<title>Norquill</title>");
    expect(svg).not.toMatch(/<text\b|<image\b|<use\b|href=|url\(/);
    expect(svg).toContain('fill="#09090b"');
    expect(svg).toContain('fill="#71717a"');
  });
});
