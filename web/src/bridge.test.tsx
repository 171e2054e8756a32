import { afterEach, describe, expect, it } from "vitest";
import { InterfaceError, invoke, listen, toBase64Url } from "./bridge";
import { currentLanguage } from "./i18n";
import { I18nProvider } from "./i18n";
import { renderToStaticMarkup } from "react-dom/server";

type Call = { command: string; args: unknown; options: unknown; argc: number };

// A stand-in for the shell's window.__QUORVELLE__ that records calls and answers as told.
function installBridge(answer: (command: string) => Promise<unknown>) {
  const calls: Call[] = [];
  const handlers = new Map<string, (e: { event: string; id: number; payload: unknown }) => void>();
  const removed: string[] = [];
  const bridge = {
    invoke(...params: unknown[]) {
      const [command, args, options] = params as [string, unknown, unknown];
      calls.push({ command, args, options, argc: params.length });
      return answer(command);
    },
    listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) {
      handlers.set(event, handler);
      return Promise.resolve(() => {
        removed.push(event);
        handlers.delete(event);
      });
    },
  };
  (globalThis as { window?: unknown }).window = { __QUORVELLE__: bridge };
  return { calls, handlers, removed };
}

// The interface language is set by the language provider as it renders.
function useLanguage(language: "fr" | "en") {
  renderToStaticMarkup(<I18nProvider preference={language} systemLanguages={[]}>{null}</I18nProvider>);
  expect(currentLanguage()).toBe(language);
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
  useLanguage("fr");
});

describe("invoke", () => {
  it("passes the arguments, and the headers only when given", async () => {
    const { calls } = installBridge(async () => ({ status: "signed_out" }));
    expect(await invoke("auth_state")).toEqual({ status: "signed_out" });
    const bytes = new Uint8Array([1, 2, 3]);
    await invoke("set_profile_image", bytes, { "x-which": "avatar" });
    expect(calls[0]).toEqual({ command: "auth_state", args: {}, options: undefined, argc: 2 });
    expect(calls[1].args).toBe(bytes);
    expect(calls[1].options).toEqual({ headers: { "x-which": "avatar" } });
  });

  it.each([
    ["a command error keeps its code, its message in the language", { code: "network", message: "serveur injoignable" }, "network", "Le serveur ne répond pas."],
    ["a message outside the table is shown as it came", { code: "x", message: "Non connecté." }, "x", "Non connecté."],
    ["an argument error text is a bridge failure", "invalid args `id` for command `devices`", "unavailable", "invalid args `id` for command `devices`"],
    ["an unknown command is a bridge failure", "command nope not found", "unavailable", "command nope not found"],
    ["a thrown error is a bridge failure", new TypeError("Failed to fetch"), "unavailable", "Failed to fetch"],
    ["an object without a message is a bridge failure", { code: "x" }, "unavailable", "[object Object]"],
  ])("%s", async (_name, rejection, code, message) => {
    installBridge(() => Promise.reject(rejection));
    const error = await invoke("me").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(InterfaceError);
    expect(error).toMatchObject({ code, message });
  });

  it("translates a command error into the current interface language", async () => {
    useLanguage("en");
    installBridge(() => Promise.reject({ code: "lock_wrong", message: "Code incorrect." }));
    await expect(invoke("lock_open", { code: "0000" })).rejects.toMatchObject({ code: "lock_wrong", message: "Wrong code." });
    installBridge(() => Promise.reject("boom"));
    await expect(invoke("lock_open", { code: "0000" })).rejects.toMatchObject({ code: "unavailable", message: "boom" });
  });

  it("fails as unavailable when the page has no bridge", async () => {
    await expect(invoke("auth_state")).rejects.toMatchObject({ code: "unavailable" });
  });
});

describe("listen", () => {
  it("hands the payload to the handler and unsubscribes", async () => {
    const { handlers, removed } = installBridge(async () => null);
    const seen: unknown[] = [];
    const unsubscribe = await listen("update-progress", (payload) => seen.push(payload));
    handlers.get("update-progress")!({ event: "update-progress", id: 1, payload: [10, 100] });
    unsubscribe();
    expect(seen).toEqual([[10, 100]]);
    expect(removed).toEqual(["update-progress"]);
  });
});

describe("toBase64Url", () => {
  it.each([
    ["", ""],
    ["f", "Zg"],
    ["é", "w6k"],
    ["\u{1F600}?>", "8J-YgD8-"],
    ['{"name":"a b"}', "eyJuYW1lIjoiYSBiIn0"],
  ])("%j", (text, expected) => {
    expect(toBase64Url(text)).toBe(expected);
  });
});
