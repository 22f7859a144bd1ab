// Bundles the page into the folder the server reads (argument 1, default ../build/web): index.html,
// app.js (the page and xterm.js) and app.css (its style and xterm's). Nothing is fetched.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? resolve(here, "../build/web"));
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [resolve(here, "src/main.js")], bundle: true, minify: true, format: "iife",
  target: "es2020", outfile: resolve(out, "app.js"), logLevel: "warning",
});
const css = readFileSync(resolve(here, "node_modules/@xterm/xterm/css/xterm.css"), "utf8") +
  readFileSync(resolve(here, "src/style.css"), "utf8");
writeFileSync(resolve(out, "app.css"), css);
copyFileSync(resolve(here, "index.html"), resolve(out, "index.html"));
