// The interface's own dictionaries, loaded through Vite as the page loads them, so that a test
// finds a control by the very text the page shows; and the environment that makes a UI host's
// core, and with it the page, French.
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

export const webDir = fileURLToPath(new URL("..", import.meta.url));
const server = await createServer({ root: webDir, configFile: false, logLevel: "silent", appType: "custom", server: { middlewareMode: true, hmr: false } });
const i18n = await server.ssrLoadModule("/src/i18n/index.ts");
await server.close();

export const { translate, translateNative } = i18n;
export const fr = (key, values) => translate("fr", key, values);
export const french = { LANGUAGE: "fr_FR", LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined };
