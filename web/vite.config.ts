/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// QV_FAKE_ROOM=1: the browser tests' build, with the stand-in of web/fake-room in place of the
// room client package and its worker (never the embedded build).
const fakeRoom = process.env.QV_FAKE_ROOM === "1";
const fake = (file: string) => fileURLToPath(new URL(`./fake-room/${file}`, import.meta.url));

// The room client and the interface's module over it form one chunk, loaded when a call starts;
// its frame-encryption worker is a file of its own.
function manualChunks(id: string): string | undefined {
  if (/[\\/]node_modules[\\/]livekit-client[\\/]/.test(id) || /[\\/]src[\\/]calls[\\/]livekit\.ts$/.test(id)) return "livekit-client.esm";
  return undefined;
}

// The page is served by the program from its embedded files (or, in a development build, from
// this dev server at http://127.0.0.1:1420/). Every asset is a file of its own: the page's policy
// admits fonts only from its own origin, so nothing may be inlined as a data URL.
export default defineConfig({
  base: "/",
  plugins: [react()],
  resolve: fakeRoom
    ? {
        alias: [
          { find: /^livekit-client$/, replacement: fake("livekit-client.ts") },
          { find: /^livekit-client\/e2ee-worker$/, replacement: fake("e2ee-worker.ts") },
        ],
      }
    : {},
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2021",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    emptyOutDir: true,
    rollupOptions: { output: { manualChunks } },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
