import { defineConfig } from "vite";

// The build output is compiled into the program as exactly four files (page, script, stylesheet,
// character image), so nothing else may be emitted.
export default defineConfig({
  publicDir: false,
  oxc: {
    jsx: { runtime: "automatic" },
  },
  build: {
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    copyPublicDir: false,
    reportCompressedSize: false,
  },
});
