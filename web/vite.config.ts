/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// QV_FAKE_ROOM=1: the browser tests' build, with the stand-in room client in place of the real
// one (never the embedded build).
const fakeRoom = process.env.QV_FAKE_ROOM === "1";

// The page is served by the program from its embedded files (or, in a development build, from
// this dev server at http://127.0.0.1:1420/). Every asset is a file of its own: the page's policy
// admits fonts only from its own origin, so nothing may be inlined as a data URL.
export default defineConfig({
  base: "/",
  plugins: [react()],
  resolve: fakeRoom ? { alias: [{ find: /^\.\/livekit$/, replacement: fileURLToPath(new URL("./fake-room/livekit.ts", import.meta.url)) }] } : {},
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2021",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    emptyOutDir: true,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
